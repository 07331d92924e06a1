// The program on the desktop host, set up as the desktop's main sets it up,
// that hands a drop of the files named on its command line to the host's
// drop path as soon as the can is shown, and says "dropped". It ends on
// SIGTERM. The Wayland tests run it where no person can drag.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/qt/application.h"
#include "hosts/qt/desktop.h"
#include "hosts/qt/icon_window.h"
#include "hosts/qt/qt_host.h"
#include "platform/host.h"
#include "resources/vumble_module.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vumble::qt::nameApplication();
  std::vector<std::string> paths;
  for (const QString& a : app.arguments().mid(1))
    paths.push_back(a.toLocal8Bit().toStdString());

  vumble::qt::QtHost host;
  vumble::qt::TerminationSignals termination;
  QObject::connect(&termination, &vumble::qt::TerminationSignals::received,
                   &host, [&host](int) { host.terminate(); });
  int code = 0;
  {
    win16::System system(host);
    host.attach(system);
    bool dropped = false;
    host.setIdleHook([&] {
      if (dropped) return;
      for (HWND h : system.topLevelWindows()) {
        vumble::qt::IconWindow* icon = host.iconWindow(h);
        if (!icon || !icon->isVisible()) continue;
        dropped = true;
        QTimer::singleShot(0, &host, [&host, &paths, h] {
          bool taken = host.dropFiles(h, paths, QPoint(16, 16));
          std::printf("%s\n", taken ? "dropped" : "refused");
          std::fflush(stdout);
        });
        return;
      }
    });
    code = system.runModule(vumbleModule(), "", SW_SHOWNORMAL);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
