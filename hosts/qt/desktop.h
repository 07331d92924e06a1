// What the host needs to know of the desktop it runs on, and the signals
// that end it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace vumble::qt {

// Before Qt is started: why there is no display to show windows on, or
// nothing when there may be one.
std::optional<std::string> missingDisplay();

// Whether translucent windows are blended with what lies behind them: a
// compositing manager runs (always on Wayland).
bool desktopBlendsWindows();

// Whether a window can be cut to a shape of its own (on X11).
bool windowsHaveShapes();

// Sends what was drawn to the display server now, without running the
// event loop.
void flushDisplay();

// Shows a window the way desktop icons are shown (on X11; elsewhere it is
// only shown): of the desktop's kind, so that "Show desktop" leaves it in
// place, below other windows, on every workspace, out of the taskbar and
// the pager. Where a window of the same kind (a file manager's desktop)
// comes over it, it puts itself back above that one.
void showOnDesktop(QWidget& window);

// Hands the token another start was given by its launcher to the window
// about to be raised, so the window manager lets it come up (an empty token
// does nothing).
void passActivationToken(QWidget& window, const QByteArray& token);

// SIGTERM, SIGINT and SIGHUP, caught and turned into a Qt signal that fires
// from the event loop (through a pipe the handler writes to).
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  TerminationSignals();
  ~TerminationSignals() override;

 signals:
  void received(int signal);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vumble::qt
