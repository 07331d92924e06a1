// The program's main on the desktop: Qt for the windows, the platform for
// everything they show.
#include <QApplication>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/qt/application.h"
#include "hosts/qt/command_line.h"
#include "hosts/qt/desktop.h"
#include "hosts/qt/qt_host.h"
#include "hosts/qt/requester.h"
#include "hosts/qt/requests.h"
#include "hosts/qt/single_instance.h"
#include "platform/host.h"
#include "platform/windows.h"
#include "resources/vumble_module.h"

namespace {

// While Qt connects to the display it may only complain; a fatal complaint
// (no display to connect to, no platform plugin) becomes one line and a
// non-zero exit instead of a crash.
void startupMessages(QtMsgType type, const QMessageLogContext&,
                     const QString& message) {
  if (type != QtFatalMsg) return;
  std::string text = message.section(QLatin1Char('\n'), 0, 0).toStdString();
  std::fprintf(stderr, "vumble: cannot open the display: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// The session manager's last word (a quit of the whole application) ends
// the program the way a termination signal does, without closing windows
// one by one with questions.
class QuitFilter : public QObject {
 public:
  explicit QuitFilter(vumble::qt::QtHost& host) : host_(host) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::Quit) {
      host_.terminate();
      return true;
    }
    return false;
  }

 private:
  vumble::qt::QtHost& host_;
};

}  // namespace

int main(int argc, char** argv) {
  // Before Qt: --help and --version need no display.
  vumble::qt::QtChoices chosen;
  vumble::qt::Request request;
  if (auto code = vumble::qt::answerCommandLine(argc, argv, stdout, stderr,
                                                &chosen, &request))
    return *code;
  // Files, --list, --restore, --empty: for the user's can.
  if (request.asked != vumble::qt::Asked::kRun)
    return vumble::qt::carryRequest(request, chosen, argv[0]);
  // A can started to carry a request only listens.
  bool quiet = qEnvironmentVariableIsSet("VUMBLE_QUIET_START");
  qunsetenv("VUMBLE_QUIET_START");
  // A display or a platform named on the command line is Qt's to try.
  if (auto missing = vumble::qt::missingDisplay();
      missing && !chosen.display && !chosen.platform) {
    std::fprintf(stderr, "vumble: %s\n", missing->c_str());
    return 1;
  }
  vumble::qt::preferXWayland(chosen.platform);
  // Read before Qt, which takes the start-up token out of the environment.
  QByteArray token = vumble::qt::activationToken();

  QtMessageHandler previous = qInstallMessageHandler(startupMessages);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  vumble::qt::nameApplication();

  vumble::qt::HostOptions options;
  options.seeThrough = vumble::qt::desktopBlendsWindows();
  options.shaped = vumble::qt::windowsHaveShapes();
  vumble::qt::QtHost host(options);
  vumble::qt::TerminationSignals termination;
  QObject::connect(&termination, &vumble::qt::TerminationSignals::received,
                   &host, [&host](int) { host.terminate(); });
  QuitFilter quitFilter(host);
  app.installEventFilter(&quitFilter);
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &host,
                   [&host](QSessionManager& manager) {
                     bool interactive = manager.allowsInteraction();
                     if (!host.endSession(interactive)) manager.cancel();
                     if (interactive) manager.release();
                   });

  int code = 0;
  {
    win16::System system(host);
    host.attach(system);
    // One can per display and record: a can that is up already opens its
    // window instead.
    vumble::qt::SingleInstance instance;
    if (auto socket = vumble::qt::canSocket(chosen.displayName))
      if (!instance.claim(*socket, token, quiet)) return 0;
    QObject::connect(&instance, &vumble::qt::SingleInstance::openRequested,
                     &host, &vumble::qt::QtHost::openOnRequest);
    vumble::qt::RequestDesk desk(host);
    QObject::connect(&instance, &vumble::qt::SingleInstance::requested, &desk,
                     &vumble::qt::RequestDesk::take);
    // The program takes no command line and comes up as an icon whatever
    // it is asked; it is given an ordinary start. What later starts ask of
    // it reaches it as a person's input does.
    code = system.runModule(vumbleModule(), "", SW_SHOWNORMAL);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
