#include "hosts/qt/restored_window.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "hosts/qt/drop.h"
#include "hosts/qt/elide.h"
#include "hosts/qt/qt_host.h"

namespace vumble::qt {

// Negative sizes are clamped to 0; a surface without width or height gives a null image, which
// paints nothing.
QImage imageOf(const win16::Surface& surface) {
  QImage image(std::max(surface.width, 0), std::max(surface.height, 0),
               QImage::Format_RGB32);
  for (int y = 0; y < surface.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // The top byte is replaced by 0xFF, which Format_RGB32 expects: 0x00808000 becomes 0xFF808000.
    for (int x = 0; x < surface.width; ++x)
      line[x] = 0xFF000000u | (surface.at(x, y) & 0x00FFFFFFu);
  }
  return image;
}

// -- ClientArea

ClientArea::ClientArea(QtHost& host, HWND hwnd, QWidget* parent)
    : QWidget(parent), host_(host), hwnd_(hwnd) {
  // Qt no longer clears the background before a paint, so paintEvent must cover the whole widget
  // itself; its fillRect does that where the surface is smaller.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ClientArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const win16::Surface& s = host_.system().surface(hwnd_);
  if (s.width > 0 && s.height > 0 && !host_.system().window(hwnd_).iconic)
    p.drawImage(QPoint(0, 0), imageOf(s));
}

void ClientArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  host_.placeChildren(hwnd_);
}

// -- RestoredWindow

RestoredWindow::RestoredWindow(QtHost& host, HWND hwnd)
    : QWidget(nullptr, Qt::Window),
      host_(host),
      hwnd_(hwnd),
      menuBar_(new QMenuBar(this)),
      client_(new ClientArea(host, hwnd, this)) {
  // With no margins or spacing, the window's height is exactly menu bar plus client area, which
  // the sum in applyGeometry relies on.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(menuBar_);
  layout->addWidget(client_, 1);
  // Keeps the bar inside the window, where its height counts, even on desktops with a global menu
  // bar.
  menuBar_->setNativeMenuBar(false);
  menuBar_->hide();
}

void RestoredWindow::rebuildMenuBar(HMENU menu) {
  std::vector<win16::MenuItemView> items;
  if (menu) items = host_.system().menuItems(menu);
  // Only the bar's own items make the bar; its popups are filled when they
  // open. The program changes item states on WM_INITMENU while a popup
  // opens, which must not pull the bar from under it.
  std::vector<BarItem> bar;
  for (const win16::MenuItemView& item : items)
    if (!item.separator)
      bar.push_back({item.text, item.popup.value, item.id, item.grayed});
  if (bar == bar_) return;
  bar_ = bar;
  for (QMenu* old : popups_) {
    if (!old) continue;
    old->hide();
    old->deleteLater();
  }
  popups_.clear();
  menuBar_->clear();
  for (const BarItem& item : bar_) {
    QString text = QString::fromLocal8Bit(item.text);
    if (item.popup) {
      QMenu* popup = menuBar_->addMenu(text);
      popups_.push_back(popup);
      popup->menuAction()->setEnabled(!item.grayed);
      // A popup holds its items only while it is open: their states are
      // the program's once it has had WM_INITMENU, and a closed menu shows
      // no others (to a screen reader either). Emptied once the chosen
      // item, if any, has been carried out.
      HMENU handle(item.popup);
      connect(popup, &QMenu::aboutToShow, this, [this, handle, popup] {
        host_.fillMenuBarPopup(hwnd_, handle, *popup, true);
      });
      connect(popup, &QMenu::aboutToHide, popup, [popup] {
        QTimer::singleShot(0, popup, [popup] {
          if (!popup->isVisible()) popup->clear();
        });
      });
    } else {
      QAction* action = menuBar_->addAction(text);
      action->setEnabled(!item.grayed);
      UINT id = item.id;
      connect(action, &QAction::triggered, this,
              [this, id] { host_.chooseMenuItem(hwnd_, id); });
    }
  }
  menuBar_->setVisible(!bar_.empty());
}

void RestoredWindow::applyGeometry(const win16::WindowView& view) {
  if (view.iconic || view.maximized) return;
  applying_ = true;
  // isVisibleTo is also true for a bar in a window not yet shown, where isVisible would lose its
  // height. A 300 by 200 client under a 22 pixel bar makes a 300 by 222 window.
  int menuHeight =
      menuBar_->isVisibleTo(this) ? menuBar_->sizeHint().height() : 0;
  QSize size(view.clientRect.right, view.clientRect.bottom + menuHeight);
  if (size != this->size()) resize(size);
  // A hidden window is moved even if pos() already matches, so that Qt takes the position as asked
  // for when it is first shown.
  if (!isVisible() || pos() != QPoint(view.rect.left, view.rect.top))
    move(view.rect.left, view.rect.top);
  applying_ = false;
}

void RestoredWindow::applyState(const win16::WindowView& view) {
  applying_ = true;
  // Read before the show calls change it: only a newly shown window is raised and activated, while
  // one already on screen keeps its place in the stack.
  bool wasVisible = isVisible();
  if (view.maximized) {
    if (!isMaximized() || !wasVisible) showMaximized();
  } else if (isMaximized() || isMinimized() || !wasVisible) {
    showNormal();
  }
  if (!wasVisible) {
    raise();
    activateWindow();
  }
  applying_ = false;
}

void RestoredWindow::keyPressEvent(QKeyEvent* event) {
  // Alt+Space: the system menu, under the window's top-left corner.
  if (event->key() == Qt::Key_Space &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
    host_.openSystemMenu(hwnd_, mapToGlobal(QPoint(0, 0)));
    return;
  }
  QWidget::keyPressEvent(event);
}

// Qt delivers drags only with setAcceptDrops; the kept flag is what the drag handlers pass to
// takeDrag.
void RestoredWindow::setAcceptsFiles(bool accepts) {
  acceptsFiles_ = accepts;
  setAcceptDrops(accepts);
}

void RestoredWindow::reportGeometry() {
  if (applying_ || !isVisible() || isMinimized() || isMaximized()) return;
  win16::WindowView view = host_.system().window(hwnd_);
  if (!view.hwnd || view.iconic || view.maximized) return;
  // The platform's frame size is added back to Qt's client size. With a rect 308 wide and a client
  // 300 wide, extraW is 8, so a client dragged to 320 is reported as 328 wide.
  int extraW = (view.rect.right - view.rect.left) - view.clientRect.right;
  int extraH = (view.rect.bottom - view.rect.top) - view.clientRect.bottom;
  RECT r{x(), y(), x() + client_->width() + extraW,
         y() + client_->height() + extraH};
  // Stops events that merely confirm the platform's own placement from being reported as a move.
  if (r.left == view.rect.left && r.top == view.rect.top &&
      r.right == view.rect.right && r.bottom == view.rect.bottom)
    return;
  host_.userMoved(hwnd_, r);
}

void RestoredWindow::closeEvent(QCloseEvent* event) {
  // The window manager's close button is the system menu's Close; the
  // program decides whether and when the window goes.
  event->ignore();
  host_.systemCommand(hwnd_, SC_CLOSE);
}

void RestoredWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || applying_) return;
  win16::WindowView view = host_.system().window(hwnd_);
  if (!view.hwnd || !view.visible) return;
  // Only a difference from the platform's state is sent on. A maximised window that is minimised
  // carries both flags; minimised wins, so it sends SC_MINIMIZE.
  Qt::WindowStates state = windowState();
  if ((state & Qt::WindowMinimized) && !view.iconic)
    host_.systemCommand(hwnd_, SC_MINIMIZE);
  else if ((state & Qt::WindowMaximized) && !(state & Qt::WindowMinimized) &&
           !view.maximized)
    host_.systemCommand(hwnd_, SC_MAXIMIZE);
  else if (!(state & (Qt::WindowMinimized | Qt::WindowMaximized)) &&
           view.maximized)
    host_.systemCommand(hwnd_, SC_RESTORE);
}

void RestoredWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  reportGeometry();
}

void RestoredWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  reportGeometry();
}

void RestoredWindow::dragEnterEvent(QDragEnterEvent* event) {
  takeDrag(event, acceptsFiles_);
}

void RestoredWindow::dragMoveEvent(QDragMoveEvent* event) {
  takeDrag(event, acceptsFiles_);
}

void RestoredWindow::dropEvent(QDropEvent* event) {
  if (!takeDrag(event, acceptsFiles_)) return;
  // The event counts from the window's top, menu bar included: under a 22 pixel bar, y 50 becomes
  // 28 in the client area.
  QPoint at = client_->mapFrom(this, event->position().toPoint());
  host_.dropFiles(hwnd_, localFilePaths(event->mimeData()), at);
}

// -- ListBoxWidget

namespace {

// Characters drawn in the list's own font and in the fallback that is
// tallest on a desktop (a CJK one), with the marks and descenders that reach
// farthest up and down. Every script named here costs the fallback face it
// loads (some MB each, with the window open), so only the tall one is.
constexpr char16_t kTallLine[] = u"\u00c5g_jpqy|\u30c6_\u6f22";

// A line too long for the list shows its folders elided in the middle and
// its last name whole; its tooltip holds it all. Every line is as high as
// the tallest the list's font and its fallbacks draw, whichever line comes
// first: the list sizes all its lines from one.
class PathDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (option.font != heightFont_ || tallHeight_ < 0) {
      QStyleOptionViewItem tall = option;
      initStyleOption(&tall, index);
      tall.text = QString::fromUtf16(kTallLine);
      const QWidget* view = option.widget;
      QStyle* style = view ? view->style() : QApplication::style();
      tallHeight_ =
          style->sizeFromContents(QStyle::CT_ItemViewItem, &tall, QSize(), view)
              .height();
      heightFont_ = option.font;
    }
    size.setHeight(std::max(size.height(), tallHeight_));
    return size;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option,
                       const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QWidget* view = option->widget;
    QStyle* style = view ? view->style() : QApplication::style();
    int margin =
        (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) *
        2;
    option->text = elidePath(option->text, option->fontMetrics,
                             option->rect.width() - margin);
  }

 private:
  mutable QFont heightFont_;
  mutable int tallHeight_ = -1;
};

}  // namespace

// The lines as Qt's views ask for them, each read from the platform when it
// is shown. What it keeps is a hash of each line, enough to tell which lines
// a change added or took away, so that the others (and the view's place in
// them) stay as they are.
class ListBoxModel : public QAbstractListModel {
 public:
  ListBoxModel(QtHost& host, HWND hwnd, QObject* parent)
      : QAbstractListModel(parent), host_(host), hwnd_(hwnd) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(hashes_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
      return {};
    return QString::fromLocal8Bit(
        host_.system().listBoxLine(hwnd_, index.row()));
  }

  void sync() {
    std::vector<std::size_t> now;
    now.reserve(hashes_.size());
    host_.system().forEachListBoxLine(hwnd_, [&](std::string_view line) {
      now.push_back(std::hash<std::string_view>{}(line));
    });
    std::size_t shown = hashes_.size();
    std::size_t wanted = now.size();
    std::size_t head = 0;
    while (head < shown && head < wanted && hashes_[head] == now[head]) ++head;
    std::size_t tail = 0;
    while (tail < shown - head && tail < wanted - head &&
           hashes_[shown - 1 - tail] == now[wanted - 1 - tail])
      ++tail;
    auto at = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
    if (shown - tail > head) {
      beginRemoveRows(QModelIndex(), static_cast<int>(head),
                      static_cast<int>(shown - tail - 1));
      hashes_.erase(hashes_.begin() + at(head),
                    hashes_.begin() + at(shown - tail));
      endRemoveRows();
    }
    if (wanted - tail > head) {
      beginInsertRows(QModelIndex(), static_cast<int>(head),
                      static_cast<int>(wanted - tail - 1));
      hashes_.insert(hashes_.begin() + at(head), now.begin() + at(head),
                     now.begin() + at(wanted - tail));
      endInsertRows();
    }
  }

 private:
  QtHost& host_;
  HWND hwnd_;
  std::vector<std::size_t> hashes_;
};

ListBoxWidget::ListBoxWidget(QtHost& host, HWND hwnd, QWidget* parent)
    : QListView(parent),
      host_(host),
      hwnd_(hwnd),
      model_(new ListBoxModel(host, hwnd, this)) {
  setModel(model_);
  setItemDelegate(new PathDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setAcceptDrops(false);
  viewport()->setAcceptDrops(false);
  setTextElideMode(Qt::ElideMiddle);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ListBoxWidget::sync(const win16::ListBoxView& view, DWORD style) {
  setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                  : Qt::ScrollBarAlwaysOff);
  setFrameShape((style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
  model_->sync();
  if (view.selection >= 0 && view.selection < count()) {
    QModelIndex line = model_->index(view.selection);
    selectionModel()->setCurrentIndex(line,
                                      QItemSelectionModel::ClearAndSelect);
    scrollTo(line);
  } else {
    selectionModel()->setCurrentIndex(QModelIndex(),
                                      QItemSelectionModel::Clear);
  }
}

// A line of a list that is not on the screen (its window is iconic) has
// no place there: screen readers take its lines as neither showing nor
// visible, as they are.
QRect ListBoxWidget::visualRect(const QModelIndex& index) const {
  if (!isVisible()) return {};
  return QListView::visualRect(index);
}

void ListBoxWidget::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  // Scrolled to while hidden, when the line had no place yet.
  if (currentIndex().isValid()) scrollTo(currentIndex());
}

int ListBoxWidget::count() const { return model_->rowCount(); }

QString ListBoxWidget::lineText(int row) const {
  return model_->index(row).data().toString();
}

int ListBoxWidget::selectedRow() const {
  QModelIndexList rows = selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

QRect ListBoxWidget::lineRect(int row) const {
  return visualRect(model_->index(row));
}

// The base class is not called, so Qt never selects by itself; the highlight follows in sync. A
// press below the last line only takes the focus.
void ListBoxWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  int row = indexAt(event->position().toPoint()).row();
  if (row >= 0) host_.clickListLine(hwnd_, row);
  event->accept();
}

void ListBoxWidget::mouseMoveEvent(QMouseEvent* event) {
  // Dragging with the button down moves the selection along, as a click.
  if (!(event->buttons() & Qt::LeftButton)) return;
  int row = indexAt(event->position().toPoint()).row();
  if (row >= 0 && row != currentIndex().row()) host_.clickListLine(hwnd_, row);
  event->accept();
}

void ListBoxWidget::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void ListBoxWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  int row = indexAt(event->position().toPoint()).row();
  host_.doubleClickListLine(hwnd_, row);
  event->accept();
}

void ListBoxWidget::keyPressEvent(QKeyEvent* event) {
  WPARAM key = 0;
  switch (event->key()) {
    case Qt::Key_Up:
      key = VK_UP;
      break;
    case Qt::Key_Down:
      key = VK_DOWN;
      break;
    case Qt::Key_Home:
      key = VK_HOME;
      break;
    case Qt::Key_End:
      key = VK_END;
      break;
    case Qt::Key_PageUp:
      key = VK_PRIOR;
      break;
    case Qt::Key_PageDown:
      key = VK_NEXT;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      key = VK_RETURN;  // the list box takes it as a double-click
      break;
    default:
      // An ignored key goes on to the parent widgets, which is how Alt+Space reaches
      // RestoredWindow.
      event->ignore();
      return;
  }
  host_.keyDown(hwnd_, key);
  event->accept();
}

void ListBoxWidget::focusInEvent(QFocusEvent* event) {
  // Not the item view's own focus-in, which makes the first line current
  // although the platform has no line selected.
  QAbstractScrollArea::focusInEvent(event);
  // The lines are painted on the viewport, so it is repainted to show the focus change.
  viewport()->update();
}

// -- SurfaceWidget

SurfaceWidget::SurfaceWidget(QtHost& host, HWND hwnd, QWidget* parent)
    : QWidget(parent), host_(host), hwnd_(hwnd) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void SurfaceWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  // Needs no size check, as an empty surface gives a null image and leaves just the background.
  p.drawImage(QPoint(0, 0), imageOf(host_.system().surface(hwnd_)));
}

}  // namespace vumble::qt
