// What the host needs to know of the desktop it runs on, and the signals
// that end it.
#pragma once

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

// Sends what was drawn to the display server now, without running the
// event loop.
void flushDisplay();

// Asks the window manager to keep a shown window out of the taskbar and the
// pager (on X11; elsewhere the window's kind has to do).
void keepOutOfTaskbar(QWidget& window);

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
