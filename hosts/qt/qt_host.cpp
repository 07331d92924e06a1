/*
 * Mirrors the platform's windows as Qt widgets and carries a person's input back to the System.
 * Changes come in through windowChanged, which makes the widgets on first sight and hands the
 * change bits to the update methods. Input methods raise inputMade_ and call the System; that flag
 * or terminating_ ends the loop in waitFor, where the program spends its idle time. List contents
 * are only marked stale when they change and are read later in syncLists. attach() must come
 * before any of this, since most methods use system_ unchecked.
 */
#include "hosts/qt/qt_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "hosts/qt/accessible.h"
#include "hosts/qt/desktop.h"
#include "hosts/qt/icon_window.h"
#include "hosts/qt/message_box.h"
#include "hosts/qt/restored_window.h"

namespace vumble::qt {

using win16::kAcceptFiles;
using win16::kContents;
using win16::kCreated;
using win16::kDestroyed;
using win16::kGeometry;
using win16::kMenu;
using win16::kShown;
using win16::kState;
using win16::kSurface;
using win16::kTitle;

// SC_MOVE and SC_SIZE: the window follows the pointer (or the arrow keys)
// until a click or Enter; Escape puts it back.
class MoveSizeTracker : public QObject {
 public:
  // The pointer is put on the anchor, the bottom right pixel for sizing or the middle for moving,
  // so that the offset starts at zero. Without that the first mouse move would make the window
  // jump by the distance between the two.
  MoveSizeTracker(QWidget& target, bool size, std::function<void()> done)
      : target_(&target),
        size_(size),
        startPos_(target.pos()),
        startSize_(target.size()),
        done_(std::move(done)) {
    anchor_ = target.mapToGlobal(
        size ? QPoint(target.width() - 1, target.height() - 1)
             : target.rect().center());
    QCursor::setPos(anchor_);
    target.grabMouse();
    target.grabKeyboard();
    // Installed on the application, the filter sees each event before the widget it is meant for,
    // and can swallow it.
    qApp->installEventFilter(this);
  }
  ~MoveSizeTracker() override {
    qApp->removeEventFilter(this);
    // The target can be destroyed during a move; the QPointer is null then and there is no grab
    // left to release.
    if (target_) {
      target_->releaseMouse();
      target_->releaseKeyboard();
    }
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!target_ || finished_) return false;
    switch (event->type()) {
      case QEvent::MouseMove:
        // Measured from the fixed anchor instead of summed up from single moves, so merged or
        // skipped mouse events leave no error behind.
        offset_ = QCursor::pos() - anchor_;
        apply();
        return true;
      case QEvent::MouseButtonPress:
        finish();
        return true;
      case QEvent::MouseButtonRelease:
      // Swallowed, so that the rest of a click does not reach the window as input of its own.
      case QEvent::MouseButtonDblClick:
        return true;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
          case Qt::Key_Left:
            offset_.rx() -= kStep;
            break;
          case Qt::Key_Right:
            offset_.rx() += kStep;
            break;
          case Qt::Key_Up:
            offset_.ry() -= kStep;
            break;
          case Qt::Key_Down:
            offset_.ry() += kStep;
            break;
          case Qt::Key_Return:
          case Qt::Key_Enter:
            finish();
            return true;
          case Qt::Key_Escape:
            // apply() works from the starting geometry, so a zero offset is all it takes to put
            // the window back.
            offset_ = {};
            apply();
            finish();
            return true;
          default:
            return true;
        }
        apply();
        return true;
      }
      case QEvent::KeyRelease:
        return true;
      default:
        return false;
    }
  }

 private:
  static constexpr int kStep = 8;

  // Adds the whole offset to the starting geometry: a window 300 x 200 with an offset of (-20, 8)
  // becomes 280 x 208. minimumSizeHint() may be invalid, with negative sides, so 1 x 1 is a second
  // lower bound.
  void apply() {
    if (size_)
      target_->resize((startSize_ + QSize(offset_.x(), offset_.y()))
                          .expandedTo(target_->minimumSizeHint())
                          .expandedTo(QSize(1, 1)));
    else
      target_->move(startPos_ + offset_);
  }
  // done_ destroys this tracker, which must not happen inside its own eventFilter, so it runs from
  // the event loop afterwards. Until then finished_ makes the filter let everything pass.
  void finish() {
    finished_ = true;
    QTimer::singleShot(0, qApp, done_);
  }

  QPointer<QWidget> target_;
  bool size_;
  QPoint startPos_;
  QSize startSize_;
  QPoint anchor_;
  QPoint offset_;
  bool finished_ = false;
  std::function<void()> done_;
};

QtHost::QtHost(HostOptions options) : options_(options) {
  installAccessibility();
}

QtHost::~QtHost() {
  // The tracker goes first, while its target still exists, so that it can give back the mouse and
  // keyboard grabs.
  tracker_.reset();
  // Deleting a widget also deletes the widgets inside it; their QPointers turn null, so a nested
  // child reached later is not deleted twice.
  for (auto& [key, child] : children_) delete child.data();
  for (auto& [key, peer] : topLevels_) {
    delete peer.icon.data();
    delete peer.restored.data();
  }
}

// -- Peers

void QtHost::createPeer(HWND hwnd) {
  win16::WindowView view = system_->window(hwnd);
  if (!view.hwnd) return;
  if (!view.parent) {
    TopLevel peer;
    // Both faces are made together and neither is shown here; updateTopLevel picks the one to show
    // from the window's state.
    peer.icon = new IconWindow(*this, hwnd);
    peer.restored = new RestoredWindow(*this, hwnd);
    topLevels_[hwnd.value] = peer;
    return;
  }
  QWidget* parent = clientAreaOf(view.parent);
  // A child can be reported before its parent has a widget. The parent is then made first,
  // climbing as far as needed, and looked up again.
  if (!parent) {
    createPeer(view.parent);
    parent = clientAreaOf(view.parent);
    if (!parent) return;
  }
  QWidget* widget = nullptr;
  if (QString::fromStdString(view.className)
          .compare(QLatin1String("listbox"), Qt::CaseInsensitive) == 0)
    widget = new ListBoxWidget(*this, hwnd, parent);
  else
    widget = new SurfaceWidget(*this, hwnd, parent);
  // An explicit hide() keeps Qt from showing the child along with its parent; updateChild sets the
  // visibility the platform has.
  widget->hide();
  children_[hwnd.value] = widget;
}

// The entries leave the maps at once, so lookups give null from here on, but the widgets die
// later: the call may come from within an event one of them is still handling. waitFor frees them.
void QtHost::destroyPeer(HWND hwnd) {
  if (auto it = children_.find(hwnd.value); it != children_.end()) {
    if (QWidget* w = it->second) {
      w->hide();
      w->deleteLater();
    }
    children_.erase(it);
  }
  if (auto it = topLevels_.find(hwnd.value); it != topLevels_.end()) {
    for (QWidget* w : {static_cast<QWidget*>(it->second.icon.data()),
                       static_cast<QWidget*>(it->second.restored.data())}) {
      if (!w) continue;
      w->hide();
      w->deleteLater();
    }
    topLevels_.erase(it);
  }
}

// Children of a top-level window live in the client area of its restored face, even while the icon
// is showing; deeper ones live directly in their parent's widget.
QWidget* QtHost::clientAreaOf(HWND parent) const {
  if (RestoredWindow* r = restoredWindow(parent)) return r->clientArea();
  return childWidget(parent);
}

IconWindow* QtHost::iconWindow(HWND hwnd) const {
  auto it = topLevels_.find(hwnd.value);
  return it == topLevels_.end() ? nullptr : it->second.icon.data();
}

RestoredWindow* QtHost::restoredWindow(HWND hwnd) const {
  auto it = topLevels_.find(hwnd.value);
  return it == topLevels_.end() ? nullptr : it->second.restored.data();
}

QWidget* QtHost::childWidget(HWND hwnd) const {
  auto it = children_.find(hwnd.value);
  return it == children_.end() ? nullptr : it->second.data();
}

QWidget* QtHost::ownerWidget(HWND hwnd) const {
  if (!system_ || !system_->exists(hwnd)) return nullptr;
  HWND top = hwnd;
  // Climbs to the outermost window, as only that one has faces: for a list in an iconic window the
  // result is the icon.
  for (HWND p = system_->window(top).parent; p; p = system_->window(p).parent)
    top = p;
  win16::WindowView view = system_->window(top);
  if (!view.visible) return nullptr;
  if (view.iconic) return iconWindow(top);
  return restoredWindow(top);
}

namespace {

// A rectangle of `size` next to the icon window that does not cover it:
// under it where there is room, else over it, else to its right or left;
// `gap` pixels away, on the icon's screen.
QRect besideIcon(QSize size, const IconWindow& icon, int gap) {
  // QRect's right() and bottom() are the last pixels inside, hence the added ones. On a 1920 x
  // 1080 screen, with an icon of 40 x 60 at (1880, 1000) and a gap of 8, a 300 x 150 box under it
  // would start at 1068 and end too low. It goes above at 842, with its left edge clamped to 1620.
  QRect can = icon.frameGeometry();
  QScreen* screen =
      icon.screen() ? icon.screen() : QGuiApplication::primaryScreen();
  QRect area = screen ? screen->availableGeometry() : QRect(can);
  auto clampX = [&](int x) {
    // The inner max() covers a box wider than the screen: std::clamp needs an upper bound that is
    // not below the lower one.
    return std::clamp(x, area.left(),
                      std::max(area.left(), area.right() + 1 - size.width()));
  };
  auto clampY = [&](int y) {
    return std::clamp(y, area.top(),
                      std::max(area.top(), area.bottom() + 1 - size.height()));
  };
  QRect r(QPoint(clampX(can.left()), can.bottom() + 1 + gap), size);
  if (r.bottom() <= area.bottom()) return r;
  r.moveTop(can.top() - gap - size.height());
  if (r.top() >= area.top()) return r;
  r.moveTopLeft(QPoint(can.right() + 1 + gap, clampY(can.top())));
  if (r.right() <= area.right()) return r;
  r.moveLeft(can.left() - gap - size.width());
  return r;
}

}  // namespace

void QtHost::placeBesideIcon(QWidget& box, const IconWindow& icon) const {
  // Room for the window manager's frame round the box.
  constexpr int kFrame = 32;
  // The frame is counted as 16 pixels on each side: a 300 x 150 box is given a place of 332 x 182
  // and put 16 pixels in from its corner.
  QRect r = besideIcon(box.size() + QSize(kFrame, kFrame), icon, 8);
  box.move(r.topLeft() + QPoint(kFrame / 2, kFrame / 2));
}

// -- Host

void QtHost::windowChanged(HWND hwnd, unsigned changes) {
  // Comes before the exists() test, which could otherwise drop the notice for a window that is
  // already gone and leave its widgets behind.
  if (changes & kDestroyed) {
    destroyPeer(hwnd);
    return;
  }
  if (!system_ || !system_->exists(hwnd)) return;
  if (!topLevels_.count(hwnd.value) && !children_.count(hwnd.value)) {
    createPeer(hwnd);
    changes = ~kDestroyed;  // a new peer shows everything
  }
  if (auto it = topLevels_.find(hwnd.value); it != topLevels_.end())
    updateTopLevel(hwnd, it->second, changes);
  else if (QWidget* child = childWidget(hwnd))
    updateChild(hwnd, *child, changes);
}

void QtHost::updateTopLevel(HWND hwnd, TopLevel& peer, unsigned changes) {
  IconWindow* icon = peer.icon;
  RestoredWindow* restored = peer.restored;
  // Qt may have deleted a face on its own; with one missing nothing is updated.
  if (!icon || !restored) return;
  win16::WindowView view = system_->window(hwnd);

  if (changes & kTitle) {
    QString title = QString::fromLocal8Bit(view.title);
    icon->setCaption(title);
    restored->setWindowTitle(title);
    // Follows setCaption(), because the accessible name is built from the icon's caption.
    updateAccessibleNames(hwnd);
  }
  if (changes & kMenu) restored->rebuildMenuBar(view.menu);
  if (changes & kAcceptFiles) {
    icon->setAcceptsFiles(view.acceptsFiles);
    restored->setAcceptsFiles(view.acceptsFiles);
  }
  if (changes & kSurface) {
    // Only the face in use is told. The other one catches up when it is shown, which is why the
    // icon is given the surface again before it appears.
    if (view.iconic)
      icon->setSurface(system_->surface(hwnd));
    else
      restored->clientArea()->update();
  }
  if (changes & (kCreated | kShown | kState | kGeometry)) {
    if (!view.visible) {
      icon->hide();
      restored->hide();
    } else if (view.iconic) {
      if (restored->isVisible()) restored->hide();
      // The platform's position is used for the first showing only; later geometry changes leave
      // the icon where it stands.
      if (!peer.iconPlaced) {
        peer.iconPlaced = true;
        QScreen* screen = QGuiApplication::primaryScreen();
        QRect area = screen ? screen->availableGeometry() : QRect();
        icon->placePicture(QPoint(view.rect.left, view.rect.top));
        if (area.isValid()) {
          QRect g = icon->frameGeometry();
          QPoint at = g.topLeft();
          // Keeps the whole icon window on the screen, caption included: with an area of 0 to 1919
          // and a window 80 wide, x ends at 1840 at most.
          at.setX(
              std::clamp(at.x(), area.left(),
                         std::max(area.left(), area.right() - g.width() + 1)));
          at.setY(
              std::clamp(at.y(), area.top(),
                         std::max(area.top(), area.bottom() - g.height() + 1)));
          icon->move(at);
        }
      }
      if (!icon->isVisible()) {
        icon->setSurface(system_->surface(hwnd));
        showOnDesktop(*icon);
        windowShown_ = true;
      }
    } else {
      if (icon->isVisible()) icon->hide();
      if (!icon->cutOut().isNull())
        restored->setWindowIcon(QIcon(QPixmap::fromImage(icon->cutOut().scaled(
            64, 64, Qt::IgnoreAspectRatio, Qt::FastTransformation))));
      // The lists are filled before the window takes its geometry and state. placeChildren comes
      // last because a child that fills a maximised window is sized from the client area, which
      // the calls before it may change.
      syncLists();
      restored->applyGeometry(view);
      restored->applyState(view);
      windowShown_ = true;
      placeChildren(hwnd);
    }
  }
  // Drawn now, also in the middle of a long operation that runs no loop.
  if ((changes & (kSurface | kTitle)) && view.iconic && icon->isVisible()) {
    // repaint() draws before it returns, where update() would only queue a paint event for a loop
    // that may not run for a while.
    icon->repaint();
    flushDisplay();
  } else if ((changes & kTitle) && restored->isVisible()) {
    flushDisplay();  // the window manager draws the new title
  }
}

void QtHost::updateChild(HWND hwnd, QWidget& widget, unsigned changes) {
  win16::WindowView view = system_->window(hwnd);
  if (changes & (kCreated | kGeometry)) widget.setGeometry(childGeometry(view));
  // A list is entered once however often it changes: 500 lines added in a row leave one entry and
  // cost one sync.
  if ((changes & (kCreated | kContents)) &&
      qobject_cast<ListBoxWidget*>(&widget) &&
      std::find(staleLists_.begin(), staleLists_.end(), hwnd) ==
          staleLists_.end())
    staleLists_.push_back(hwnd);
  if (changes & kSurface) widget.update();
  // Visibility comes after geometry, so that a new child appears in its proper place.
  if (changes & (kCreated | kShown)) widget.setVisible(view.visible);
}

QRect QtHost::childGeometry(const win16::WindowView& child) const {
  QRect r(child.rect.left, child.rect.top, child.rect.right - child.rect.left,
          child.rect.bottom - child.rect.top);
  win16::WindowView parent = system_->window(child.parent);
  RestoredWindow* restored = restoredWindow(child.parent);
  // The platform's idea of a maximised client area can differ from the real one. If it says 1024 x
  // 700 and the child covers exactly that, the child gets the real rectangle; a child at (10, 10)
  // keeps its own.
  if (restored && parent.maximized &&
      r == QRect(0, 0, parent.clientRect.right, parent.clientRect.bottom))
    return restored->clientArea()->rect();
  return r;
}

void QtHost::placeChildren(HWND parent) {
  if (!system_ || !system_->exists(parent)) return;
  for (HWND h : system_->children(parent))
    if (QWidget* w = childWidget(h))
      w->setGeometry(childGeometry(system_->window(h)));
}

void QtHost::syncLists() {
  // The entries are moved out first, so that a list marked stale during the loop waits for the
  // next round instead of changing the vector being walked.
  std::vector<HWND> stale;
  stale.swap(staleLists_);
  // A handle whose widget has gone meanwhile gives a null pointer, which the cast passes on, and
  // it is skipped.
  for (HWND h : stale)
    if (auto* list = qobject_cast<ListBoxWidget*>(childWidget(h))) {
      list->sync(system_->listBoxState(h), system_->window(h).style);
      if (system_->exists(h)) updateAccessibleNames(system_->window(h).parent);
    }
}

// The icon says what a person sees on it: the caption, and whether its
// list (the trash) holds anything, as the full or empty can shows.
void QtHost::updateAccessibleNames(HWND hwnd) {
  IconWindow* icon = iconWindow(hwnd);
  if (!icon) return;
  // -1 means no list child was found, and the name then gets neither suffix. With a list, 0 lines
  // adds ", empty" and 3 lines adds ", full" and the description "3 files in the trash".
  int lines = -1;
  for (HWND h : system_->children(hwnd))
    if (auto* list = qobject_cast<ListBoxWidget*>(childWidget(h))) {
      lines = system_->listBoxState(h).count;
      list->setAccessibleName(QStringLiteral("Trashed files"));
      break;
    }
  QString name =
      icon->caption().isEmpty() ? QStringLiteral("Trash can") : icon->caption();
  if (lines == 0) name += QStringLiteral(", empty");
  if (lines > 0) name += QStringLiteral(", full");
  icon->setAccessibleName(name);
  icon->setAccessibleDescription(
      lines == 1  ? QStringLiteral("1 file in the trash")
      : lines > 1 ? QStringLiteral("%1 files in the trash").arg(lines)
                  : QStringLiteral("Nothing in the trash"));
}

int QtHost::messageBox(const win16::MessageBoxRequest& request) {
  if (!windowShown_ && options_.startupLog) {
    std::string line = request.text;
    // Line breaks and tabs become spaces, so that one box makes one line of the log.
    for (char& c : line)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    std::fprintf(options_.startupLog, "vumble: %s\n", line.c_str());
    std::fflush(options_.startupLog);
  }
  // Told before the early return below, so the hook also hears of boxes that are answered without
  // being shown.
  if (boxHook_) boxHook_(request.text);
  if (terminating_ || !interactive_) return escapeAnswer(request.flags);
  tracker_.reset();  // a move in progress gives way to the question
  syncLists();
  // exec() runs an event loop in which the owner, and the box with it, can be destroyed; both are
  // held by QPointer and tested again afterwards.
  QPointer<QWidget> owner = ownerWidget(request.owner);
  auto* placed = new PlacedMessageBox;
  QPointer<QMessageBox> box = placed;
  setUpMessageBox(*box, request, owner);
  // A box of the icon's stands beside it: the picture and the caption the
  // program changes while it asks stay in sight.
  if (auto* icon = qobject_cast<IconWindow*>(owner.data()))
    placed->place = [this, icon = QPointer<IconWindow>(icon)](QWidget& w) {
      if (icon) placeBesideIcon(w, *icon);
    };
  // The program's windows keep painting while the box waits.
  QTimer pump;
  // The program is stuck in this call until the box closes, so a timer inside the box's own loop
  // lets the System work about 66 times a second.
  pump.setInterval(15);
  connect(&pump, &QTimer::timeout, this, [this] { system_->pumpModal(); });
  pump.start();
  // While listed here the box can be answered by terminate(), and its presence holds back the
  // system menu and the notice that a menu-bar popup opens.
  openBoxes_.push_back(box);
  box->exec();
  // If the box has been destroyed, its entry and `box` are both null and still compare equal, so
  // the entry is removed all the same.
  openBoxes_.erase(std::remove(openBoxes_.begin(), openBoxes_.end(), box),
                   openBoxes_.end());
  // Stands when no button was clicked or the box no longer exists.
  int answer = escapeAnswer(request.flags);
  if (box) {
    if (QAbstractButton* clicked = box->clickedButton())
      answer = answerOf(box->standardButton(clicked), request.flags);
    delete box.data();
  }
  // Activation goes back to the owner, as it came from it.
  if (owner && owner->isVisible()) owner->activateWindow();
  // An answer counts as input: a box opened from an event inside waitFor has to let that wait end,
  // so that the program sees the result.
  inputMade_ = true;
  return answer;
}

void QtHost::waitForInput() { waitFor(nullptr); }

void QtHost::waitForInputUntil(std::chrono::steady_clock::time_point wake) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      wake - std::chrono::steady_clock::now());
  bool woke = false;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::CoarseTimer);
  connect(&timer, &QTimer::timeout, this, [&woke] { woke = true; });
  // A moment already past gives a wait of 0, and the timer then fires on the first round of
  // events.
  timer.start(static_cast<int>(std::max<long long>(0, left.count())));
  waitFor(&woke);
}

void QtHost::waitFor(const bool* woke) {
  // processEvents() does not carry out deleteLater() when called in a loop like this one, so
  // widgets dropped by destroyPeer are freed here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Cleared before the idle hook runs, so that input made by the hook ends the wait without
  // blocking.
  inputMade_ = false;
  syncLists();
  if (!terminating_ && idleHook_) idleHook_();
  while (!inputMade_ && !terminating_ && !(woke && *woke)) {
    // A menu open from the menu bar, or a move of the window, is the
    // person's until it ends.
    bool personBusy = tracker_ || QApplication::activePopupWidget();
    if (waitHook_ && !personBusy && waitHook_()) break;
    // Blocks until something arrives, then all the conditions are looked at again; the wake-up
    // timer's timeout also comes through here.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  // The program's own loop ends on the quit message, and each further wait while terminating posts
  // it again.
  if (terminating_) PostQuitMessage(0);
}

void QtHost::poll() {
  // What a person does with the mouse and the keys (and a window manager's
  // close) waits until the program is done; exposes, the window manager's
  // pings, drops and timers are dealt with now.
  // The lists are read as they are painted: they first take in what the
  // program changed meanwhile.
  syncLists();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtHost::beginMoveSize(HWND hwnd, bool size) {
  win16::WindowView view = system_->window(hwnd);
  QWidget* target = nullptr;
  // A maximised window has no target and the request is dropped.
  if (view.iconic)
    target = iconWindow(hwnd);
  else if (!view.maximized)
    target = restoredWindow(hwnd);
  if (!target || !target->isVisible()) return;
  bool icon = view.iconic;
  // An icon has a fixed size, so a request to size it is carried out as a move.
  tracker_ = std::make_unique<MoveSizeTracker>(
      *target, size && !icon, [this, hwnd, icon] { endMoveSize(hwnd, icon); });
}

void QtHost::endMoveSize(HWND hwnd, bool icon) {
  // Releases the grabs before the new place is reported. Only the icon's is reported from here.
  tracker_.reset();
  inputMade_ = true;
  if (icon) iconMoved(hwnd);
}

RECT QtHost::desktopArea() const {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return RECT{0, 0, 1024, 768};
  QRect a = screen->availableGeometry();
  // A RECT's right and bottom lie one past the last pixel, so they come from the width and height:
  // an area 1920 wide from 0 gives 1920, where QRect's right() would give 1919.
  return RECT{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
}

// -- Input

// The program handles input at once, within the event; the lists take in
// what it changed before anything else of theirs is painted.
bool QtHost::delivered(bool done) {
  syncLists();
  return done;
}

bool QtHost::dropFiles(HWND target, const std::vector<std::string>& paths,
                       QPoint clientPos) {
  // Raised even for an empty drop, so the program's wait ends whatever comes of it.
  inputMade_ = true;
  if (paths.empty()) return false;
  return delivered(
      system_->dropFiles(target, paths, POINT{clientPos.x(), clientPos.y()}));
}

bool QtHost::systemCommand(HWND hwnd, WPARAM command) {
  inputMade_ = true;
  return delivered(system_->systemCommand(hwnd, command));
}

bool QtHost::iconMoved(HWND hwnd) {
  inputMade_ = true;
  IconWindow* icon = iconWindow(hwnd);
  if (!icon) return false;
  // Brought back onto the screen first, so that the place reported is the final one. The platform
  // is told where the picture is, not the window round it, and at 32 x 32 whatever the drawing
  // scale: a picture at (100, 200) gives 100, 200, 132, 232.
  icon->move(icon->keptOnScreen(icon->pos()));
  QPoint at = icon->mapToGlobal(icon->pictureRect().topLeft());
  return system_->userMoved(hwnd,
                            RECT{at.x(), at.y(), at.x() + 32, at.y() + 32});
}

bool QtHost::chooseMenuItem(HWND hwnd, UINT id) {
  inputMade_ = true;
  return delivered(system_->chooseMenuItem(hwnd, id));
}

bool QtHost::chooseSystemMenuItem(HWND hwnd, UINT id) {
  inputMade_ = true;
  return delivered(system_->chooseSystemMenuItem(hwnd, id));
}

void QtHost::openOnRequest(const QByteArray& activationToken) {
  inputMade_ = true;
  if (terminating_) return;
  // Only the first visible top-level window is opened or raised; the return at the end of the loop
  // body skips the rest.
  for (HWND h : system_->topLevelWindows()) {
    win16::WindowView view = system_->window(h);
    if (!view.visible) continue;
    RestoredWindow* restored = restoredWindow(h);
    // Handed over before the window is restored or activated, and also while the icon shows, since
    // the restored face is the one about to come up.
    if (restored) passActivationToken(*restored, activationToken);
    if (view.iconic) {
      system_->systemCommand(h, SC_RESTORE);
    } else if (restored) {
      restored->raise();
      restored->activateWindow();
    }
    return;
  }
}

bool QtHost::clickListLine(HWND list, int index) {
  inputMade_ = true;
  return delivered(system_->clickListLine(list, index));
}

bool QtHost::doubleClickListLine(HWND list, int index) {
  inputMade_ = true;
  return delivered(system_->doubleClickListLine(list, index));
}

bool QtHost::keyDown(HWND hwnd, WPARAM virtualKey) {
  inputMade_ = true;
  return delivered(system_->keyDown(hwnd, virtualKey));
}

bool QtHost::userMoved(HWND hwnd, const RECT& rect) {
  inputMade_ = true;
  return system_->userMoved(hwnd, rect);
}

void QtHost::fillMenu(QMenu& menu,
                      const std::vector<win16::MenuItemView>& items,
                      const std::function<void(UINT)>& choose) {
  // clear() removes the actions but not the submenu objects, which are children of the menu and
  // would pile up with each refill. One of them may still be delivering a click, so they are
  // deleted later.
  for (QMenu* sub : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
    sub->deleteLater();
  menu.clear();
  for (const win16::MenuItemView& item : items) {
    if (item.separator) {
      menu.addSeparator();
      continue;
    }
    QString text = QString::fromLocal8Bit(item.text);
    if (item.popup) {
      QMenu* sub = menu.addMenu(text);
      sub->menuAction()->setEnabled(!item.grayed);
      // Nested popups are filled at once and share `choose`, so an item reports its id the same
      // way at any depth.
      fillMenu(*sub, system_->menuItems(item.popup), choose);
      continue;
    }
    QAction* action = menu.addAction(text);
    action->setEnabled(!item.grayed);
    action->setData(static_cast<int>(item.id));
    UINT id = item.id;
    // The function and the id are copied into the connection, because the item list may be gone by
    // the time the person clicks.
    connect(action, &QAction::triggered, this, [choose, id] { choose(id); });
  }
}

void QtHost::fillMenuBarPopup(HWND hwnd, HMENU popup, QMenu& menu,
                              bool opening) {
  // With a box up, the program is not told and its wait is not ended; the menu is still filled
  // with the items as they stand.
  if (opening && openBoxes_.empty()) {
    system_->openMenuBar(hwnd);
    inputMade_ = true;
  }
  fillMenu(menu, system_->menuItems(popup),
           [this, hwnd](UINT id) { chooseMenuItem(hwnd, id); });
}

void QtHost::openSystemMenu(HWND hwnd, QPoint globalPos) {
  inputMade_ = true;
  // A box of the program's own waits for its answer first.
  if (terminating_ || !openBoxes_.empty() || !system_->exists(hwnd)) return;
  std::vector<win16::MenuItemView> items = system_->openSystemMenu(hwnd);
  if (items.empty()) return;
  QMenu menu(ownerWidget(hwnd));
  fillMenu(menu, items,
           [this, hwnd](UINT id) { chooseSystemMenuItem(hwnd, id); });
  IconWindow* icon = iconWindow(hwnd);
  // Beside an icon the given position is dropped: the menu opens touching the icon without
  // covering it.
  if (icon && icon->isVisible() && system_->window(hwnd).iconic)
    globalPos = besideIcon(menu.sizeHint(), *icon, 0).topLeft();
  // Returns once the menu has closed; a choice has by then gone through chooseSystemMenuItem.
  menu.exec(globalPos);
}

bool QtHost::endSession(bool interactionAllowed) {
  inputMade_ = true;
  // Lowered for this call only: messageBox then gives the Escape answer at once instead of showing
  // a box.
  interactive_ = interactionAllowed;
  bool agreed = system_->endSession();
  interactive_ = true;
  return agreed;
}

void QtHost::terminate() {
  // Set first, so that a box the program opens while it winds down is answered without being
  // shown.
  terminating_ = true;
  tracker_.reset();
  // Closing a submenu can leave its parent as the active popup, so it takes several rounds; the
  // limit ends the loop if a popup refuses to close.
  for (int i = 0; i < 32; ++i) {
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) break;
    popup->close();
  }
  for (const QPointer<QMessageBox>& box : openBoxes_) {
    if (!box) continue;
    // Clicking only tells the box's loop to end. messageBox goes on, and removes its entry from
    // openBoxes_, after this method has returned, so the vector does not change under the loop.
    if (QAbstractButton* escape = box->escapeButton())
      escape->click();
    else
      box->reject();
  }
}

}  // namespace vumble::qt
