/*
 * Drives the test program through the real Qt event loop. The run loop takes one step from the
 * list each time the host reports idle, then sends a close command to the top-level windows once
 * the list is used up. Steps act through synthetic mouse and key events, delivered synchronously,
 * and look up widgets on the screen afresh. Waits are timers owned by the host, so they also fire
 * inside the nested loops of menus and boxes.
 */
#include "tests/qt/harness.h"

#include <QKeyEvent>
#include <memory>

#include "hosts/qt/restored_window.h"

namespace qttest {
namespace {

vumble::qt::HostOptions testOptions() {
  vumble::qt::HostOptions options;
  options.iconScale = 2;
  return options;
}

}  // namespace

HostTest::HostTest() : HostTest(testOptions()) {}

// host_ is declared before system_, so it exists when system_ is built on it; attach then gives
// the host its link back.
HostTest::HostTest(vumble::qt::HostOptions options)
    : host_(options), system_(host_) {
  resetRecord();
  host_.attach(system_);
}

void HostTest::longCaptionOnAsk() {
  // The count lives in the closure: calls 0, 2, 4 set the long caption, calls 1, 3, 5 the short
  // one.
  record().onCommand = [next = 0](HWND hWnd, UINT id) mutable {
    if (id == kAsk)
      SetWindowText(hWnd, next++ % 2 == 0 ? kLongCaption : "Test Can");
  };
}

int HostTest::run(std::vector<std::function<void()>> steps) {
  std::size_t next = 0;
  bool queued = false;
  bool closing = false;
  host_.setIdleHook([&] {
    // Keeps at most one step pending, however often the hook is called before the timer fires.
    if (queued) return;
    queued = true;
    QTimer::singleShot(0, &host_, [&] {
      // Cleared before the step runs, as is the increment of next: a step that opens a menu may
      // not return until a later step closes it.
      queued = false;
      if (next < steps.size()) {
        steps[next++]();
        return;
      }
      if (closing) return;
      closing = true;
      for (HWND h : system_.topLevelWindows()) host_.systemCommand(h, SC_CLOSE);
    });
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, &host_, [&] {
    ADD_FAILURE() << "the program did not end; it was at step " << next
                  << " of " << steps.size();
    host_.terminate();
  });
  watchdog.start(20000);
  int code = system_.runModule(testModule(), "", SW_SHOWNORMAL);
  // The hook refers to locals of this function, so it must go before they do.
  host_.setIdleHook(nullptr);
  // No event loop runs after this, so objects awaiting deleteLater are destroyed here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}

void HostTest::whenReady(std::function<bool()> ready,
                         std::function<void()> then) {
  auto* timer = new QTimer(&host_);
  auto waited = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, &host_, [=, this] {
    if (ready()) {
      // Stopped before then(), which may enter a nested loop where another tick would run it
      // twice.
      timer->stop();
      timer->deleteLater();
      then();
      return;
    }
    // At 10 ms a tick, 500 failed polls are allowed; the 501st gives up, after about five seconds.
    if (++*waited > 500) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "waited five seconds for the screen to change";
      host_.terminate();
    }
  });
  timer->start(10);
}

void HostTest::afterDoubleClickTime(std::function<void()> then) {
  QTimer::singleShot(QApplication::doubleClickInterval() + 100, &host_,
                     std::move(then));
}

vumble::qt::ListBoxWidget* HostTest::list() const {
  std::vector<HWND> kids = system_.children(mainWindow());
  if (kids.empty()) return nullptr;
  return qobject_cast<vumble::qt::ListBoxWidget*>(host_.childWidget(kids[0]));
}

QMenu* HostTest::openMenu() {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  return menu && menu->isVisible() ? menu : nullptr;
}

QMessageBox* HostTest::openBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
      return box;
  return nullptr;
}

// Sends the left button's event of `type` at `at`; `down` is whether the
// button is held afterwards.
static void sendLeftButton(QWidget* w, QEvent::Type type, QPoint at,
                           bool down) {
  QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)),
                    Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}

void HostTest::click(QWidget* w, QPoint at) {
  sendLeftButton(w, QEvent::MouseButtonPress, at, true);
  sendLeftButton(w, QEvent::MouseButtonRelease, at, false);
}

void HostTest::doubleClick(QWidget* w, QPoint at) {
  // Qt's order for a double-click is press, release, double-click, release, with no second press.
  click(w, at);
  sendLeftButton(w, QEvent::MouseButtonDblClick, at, true);
  sendLeftButton(w, QEvent::MouseButtonRelease, at, false);
}

void HostTest::key(QWidget* w, int k, Qt::KeyboardModifiers mods) {
  QKeyEvent press(QEvent::KeyPress, k, mods);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, k, mods);
  QCoreApplication::sendEvent(w, &release);
}

void HostTest::choose(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) {
      // Return triggers the active action, so the highlight must come first.
      menu->setActiveAction(a);
      key(menu, Qt::Key_Return);
      return;
    }
  ADD_FAILURE() << "no item " << text.toStdString() << " in the menu";
  // Closing the menu ends its loop, so the run can go on after the failure.
  menu->close();
}

}  // namespace qttest
