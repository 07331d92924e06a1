#include "hosts/qt/icon_window.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "hosts/qt/drop.h"
#include "hosts/qt/elide.h"
#include "hosts/qt/qt_host.h"

namespace vumble::qt {
namespace {

constexpr int kPicture = 32;
constexpr int kPlateRadius = 3;

// A COLORREF has red in its lowest byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor colourOf(COLORREF c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

// 96 dpi gives 2 and 144 dpi gives 3; lower densities, or no screen, stay at 2.
int scaleFor(const QScreen* screen) {
  if (!screen) return 2;
  double density = screen->logicalDotsPerInch() / 96.0;
  return std::max(2, static_cast<int>(std::lround(2.0 * density)));
}

// The logical pixels that cover `device`, a rectangle of device pixels.
QRect coveringLogical(const QRect& device, qreal dpr) {
  QPoint topLeft(static_cast<int>(std::floor(device.left() / dpr)),
                 static_cast<int>(std::floor(device.top() / dpr)));
  QPoint end(static_cast<int>(std::ceil((device.right() + 1) / dpr)),
             static_cast<int>(std::ceil((device.bottom() + 1) / dpr)));
  return QRect(topLeft, end - QPoint(1, 1));
}

}  // namespace

IconWindow::IconWindow(QtHost& host, HWND hwnd)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint),
      host_(host),
      hwnd_(hwnd),
      picture_(kPicture, kPicture, QImage::Format_ARGB32) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  if (host.options().seeThrough) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  setFocusPolicy(Qt::StrongFocus);
  picture_.fill(colourOf(host.system().desktopColour()));
  scale_ = host.options().iconScale > 0
               ? host.options().iconScale
               : scaleFor(QGuiApplication::primaryScreen());
  clickTimer_.setSingleShot(true);
  clickTimer_.setInterval(QApplication::doubleClickInterval());
  connect(&clickTimer_, &QTimer::timeout, this, &IconWindow::openMenu);
  relayout();
  updateShape();
}

void IconWindow::setSurface(const win16::Surface& surface) {
  QColor desktop = colourOf(host_.system().desktopColour());
  bool seeThrough = host_.options().seeThrough;
  picture_.fill(seeThrough ? QColor(Qt::transparent) : desktop);
  cutOut_ = QImage(kPicture, kPicture, QImage::Format_ARGB32);
  cutOut_.fill(Qt::transparent);
  int w = std::min(surface.width, kPicture);
  int h = std::min(surface.height, kPicture);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture_.scanLine(y));
    auto* cut = reinterpret_cast<QRgb*>(cutOut_.scanLine(y));
    for (int x = 0; x < w; ++x) {
      std::uint32_t p = surface.at(x, y);
      cut[x] = p;
      if ((p >> 24) == 0)
        line[x] = seeThrough ? 0u : (0xFF000000u | (p & 0x00FFFFFFu));
      else
        line[x] = p;
    }
  }
  updateShape();
  update();
}

void IconWindow::setCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  setWindowTitle(caption);
  relayout();
  updateShape();
  update();
}

void IconWindow::setAcceptsFiles(bool accepts) {
  acceptsFiles_ = accepts;
  setAcceptDrops(accepts);
}

// The picture sits at the top, the caption under it on a plate of its own,
// so it reads on any wallpaper. Long captions (a path while the trash
// empties) are shortened in the middle. The window is as wide as the
// caption; near the edge of the screen the caption moves aside, never the
// picture.
QRect IconWindow::pictureRect() const {
  return QRect(pictureLeft_, scale_, side(), side());
}

// Whole screen pixels per icon pixel, also where a logical pixel is not a
// whole number of them.
int IconWindow::devicePixelsPerIconPixel() const {
  // Scale 2 at a device pixel ratio of 1.25 is 2.5, rounded to 3.
  return std::max(1,
                  static_cast<int>(std::lround(scale_ * devicePixelRatioF())));
}

// Rounded up so that the last device pixels still fit: 3 per icon pixel at ratio 1.25 make 96 /
// 1.25 = 76.8, so 77.
int IconWindow::side() const {
  return static_cast<int>(
      std::ceil(kPicture * devicePixelsPerIconPixel() / devicePixelRatioF()));
}

int IconWindow::captionWidth() const {
  QFontMetrics fm(font());
  int maxWidth = std::max(side() * 3, fm.averageCharWidth() * 36);
  int textWidth = std::min(fm.horizontalAdvance(caption_), maxWidth);
  return textWidth + fm.averageCharWidth() * 2;
}

QRect IconWindow::captionRect() const {
  QFontMetrics fm(font());
  // The limit to width() also keeps the upper bound of the clamp below from going negative.
  int w = std::min(captionWidth(), width());
  QRect pic = pictureRect();
  // QRect::center() of a picture 64 wide starting at 0 is 31; the added 1 gives the true middle,
  // 32.
  int left = std::clamp(pic.center().x() + 1 - w / 2, 0, width() - w);
  return QRect(left, pic.bottom() + 1 + scale_ * 2, w, fm.height() + 4);
}

void IconWindow::relayout() {
  QFontMetrics fm(font());
  int side = this->side();
  int w = std::max(side + 2 * scale_, captionWidth());
  w += (w - side) % 2;  // centred, the picture stays on whole pixels
  int h =
      scale_ + side + scale_ * 2 + (caption_.isEmpty() ? 0 : fm.height() + 4);
  // Only a window that is visible or has been moved has a position to keep; before that the
  // picture is simply centred.
  bool placed = isVisible() || testAttribute(Qt::WA_Moved);
  // From the widget's own geometry: mapToGlobal() of a hidden window goes by
  // where it was last shown, not where it has been moved since.
  QPoint picture = geometry().topLeft() + pictureRect().topLeft();
  int left = picture.x() - (w - side) / 2;
  if (placed) {
    if (QScreen* s = screen()) {
      QRect area = s->availableGeometry();
      left = std::clamp(left, area.left(),
                        std::max(area.left(), area.right() + 1 - w));
    }
  }
  // The picture takes up what the clamp shifted. With the work area starting at 0, a picture 64
  // wide at x 10 and a window 164 wide, centring gives left -40, clamped to 0, and the picture
  // starts at 10 in the window: the same place on the screen.
  int pictureLeft =
      placed ? std::clamp(picture.x() - left, 0, w - side) : (w - side) / 2;
  if (w == width() && h == height() && pictureLeft == pictureLeft_) return;
  // Stored before the move below, since pictureRect() reads it there to put the picture's corner
  // back at the point saved above.
  pictureLeft_ = pictureLeft;
  setFixedSize(w, h);
  if (placed) move(picture - pictureRect().topLeft());
}

// The window is cut to the picture's own pixels and the caption's plate
// (the X11 SHAPE extension, through Qt's widget mask), so that the desktop
// shows round the can as round a desktop icon, whether or not a compositor
// blends windows. Each icon pixel is a block of device pixels; at a
// fractional scale the mask covers each block whole.
QRegion IconWindow::shape() const {
  QRegion region;
  if (!host_.options().shaped) return region;
  if (!cutOut_.isNull()) {
    qreal dpr = devicePixelRatioF();
    int k = devicePixelsPerIconPixel();
    QRect pic = pictureRect();
    QPoint origin(static_cast<int>(std::lround(pic.left() * dpr)),
                  static_cast<int>(std::lround(pic.top() * dpr)));
    for (int y = 0; y < kPicture; ++y) {
      auto* line = reinterpret_cast<const QRgb*>(cutOut_.constScanLine(y));
      for (int x = 0; x < kPicture;) {
        if (qAlpha(line[x]) == 0) {
          ++x;
          continue;
        }
        int start = x;
        while (x < kPicture && qAlpha(line[x]) != 0) ++x;
        QRect device(origin + QPoint(start * k, y * k),
                     QSize((x - start) * k, k));
        region += coveringLogical(device, dpr);
      }
    }
  }
  if (!caption_.isEmpty()) {
    QPainterPath plate;
    plate.addRoundedRect(captionRect(), kPlateRadius, kPlateRadius);
    region += QRegion(plate.toFillPolygon().toPolygon());
  }
  return region;
}

void IconWindow::updateShape() {
  if (!host_.options().shaped) return;
  QRegion region = shape();
  if (region != mask()) setMask(region);
}

void IconWindow::placePicture(QPoint topLeft) {
  move(topLeft - pictureRect().topLeft());
}

// Only the picture is held inside; the caption may hang over the edge. On a work area 1920 wide
// from 0, a picture 64 wide at x 1900 is shifted by -44 to 1856.
QPoint IconWindow::keptOnScreen(QPoint windowPos) const {
  QRect pic = pictureRect().translated(windowPos);
  QScreen* s = QGuiApplication::screenAt(pic.center());
  if (!s) s = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!s) return windowPos;
  QRect area = s->availableGeometry();
  QPoint shift(
      std::clamp(pic.left(), area.left(),
                 std::max(area.left(), area.right() + 1 - pic.width())) -
          pic.left(),
      std::clamp(pic.top(), area.top(),
                 std::max(area.top(), area.bottom() + 1 - pic.height())) -
          pic.top());
  return windowPos + shift;
}

void IconWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (host_.options().seeThrough) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  } else {
    p.fillRect(rect(), colourOf(host_.system().desktopColour()));
  }
  // The picture in screen pixels, from a whole screen pixel, each icon
  // pixel a square block of them.
  p.save();
  qreal dpr = devicePixelRatioF();
  p.scale(1 / dpr, 1 / dpr);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  QRect pic = pictureRect();
  int k = devicePixelsPerIconPixel();
  p.drawImage(QRect(static_cast<int>(std::lround(pic.left() * dpr)),
                    static_cast<int>(std::lround(pic.top() * dpr)),
                    kPicture * k, kPicture * k),
              picture_);
  p.restore();

  if (!caption_.isEmpty()) {
    QRect plate = captionRect();
    if (host_.options().seeThrough) {
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, hasFocus() ? 200 : 150));
      p.drawRoundedRect(plate, kPlateRadius, kPlateRadius);
    } else {
      // Opaque, as desktop icons' captions are where nothing blends; the
      // window's shape rounds its corners.
      p.fillRect(plate, hasFocus() ? QColor(0, 0, 0) : QColor(48, 48, 48));
    }
    p.setPen(Qt::white);
    QString shown = elidePath(caption_, fontMetrics(), plate.width() - 4);
    p.drawText(plate, Qt::AlignCenter, shown);
  }
  painted_ = picture_;
  ++paintCount_;
}

void IconWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  dragging_ = false;
  pressGlobal_ = event->globalPosition().toPoint();
  // The grip point inside the window, subtracted on each move so that the window does not jump to
  // the pointer.
  pressOffset_ = pressGlobal_ - pos();
}

void IconWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_) return;
  QPoint global = event->globalPosition().toPoint();
  if (!dragging_ && (global - pressGlobal_).manhattanLength() >=
                        QApplication::startDragDistance()) {
    // On Wayland a window cannot place itself: the compositor moves it.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        windowHandle() && windowHandle()->startSystemMove()) {
      // The press is over for this class, so a later release cannot start the click timer.
      pressed_ = false;
      return;
    }
    dragging_ = true;
  }
  if (dragging_) move(keptOnScreen(global - pressOffset_));
}

void IconWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  if (dragging_) {
    dragging_ = false;
    host_.iconMoved(hwnd_);
    return;
  }
  clickTimer_.start();
}

void IconWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  clickTimer_.stop();
  // The release that ends a double-click finds no press and so does not start the timer again.
  pressed_ = false;
  host_.systemCommand(hwnd_, SC_RESTORE);
}

void IconWindow::contextMenuEvent(QContextMenuEvent* event) {
  // Drops a pending click, which would otherwise open the menu a second time.
  clickTimer_.stop();
  event->accept();
  openMenu();
}

void IconWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && (event->modifiers() & Qt::AltModifier)) {
    openMenu();
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    host_.systemCommand(hwnd_, SC_RESTORE);
  } else if (event->key() == Qt::Key_Menu) {
    openMenu();
  } else {
    QWidget::keyPressEvent(event);
  }
}

void IconWindow::openMenu() {
  QRect pic = pictureRect();
  // bottomLeft() is still inside the picture's last row; one further down puts the menu just below
  // it.
  host_.openSystemMenu(hwnd_, mapToGlobal(pic.bottomLeft() + QPoint(0, 1)));
}

void IconWindow::dragEnterEvent(QDragEnterEvent* event) {
  takeDrag(event, acceptsFiles_);
}

void IconWindow::dragMoveEvent(QDragMoveEvent* event) {
  takeDrag(event, acceptsFiles_);
}

void IconWindow::dropEvent(QDropEvent* event) {
  if (!takeDrag(event, acceptsFiles_)) return;
  // From widget coordinates to icon pixels: at ratio 1 and scale 2, a drop 30 right and 20 down
  // from the picture's corner is pixel (15, 10). The clamp gives a drop on the caption the bottom
  // row, 31.
  QPointF at = (event->position() - QPointF(pictureRect().topLeft())) *
               devicePixelRatioF() / devicePixelsPerIconPixel();
  QPoint pixel(std::clamp(static_cast<int>(at.x()), 0, kPicture - 1),
               std::clamp(static_cast<int>(at.y()), 0, kPicture - 1));
  host_.dropFiles(hwnd_, localFilePaths(event->mimeData()), pixel);
}

}  // namespace vumble::qt
