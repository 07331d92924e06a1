#include "hosts/qt/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vumble::qt {
namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  if (g_signalPipe[1] >= 0) {
    ssize_t ignored = write(g_signalPipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

xcb_connection_t* x11Connection() {
  auto* x11 =
      qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
              : nullptr;
  return x11 ? x11->connection() : nullptr;
}

bool isSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

std::optional<std::string> missingDisplay() {
  if (isSet("QT_QPA_PLATFORM")) return std::nullopt;  // the user chose
  if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return std::nullopt;
  return "no display to show the can on (DISPLAY and WAYLAND_DISPLAY are "
         "unset)";
}

bool desktopBlendsWindows() {
  if (QGuiApplication::platformName() == QLatin1String("wayland")) return true;
  xcb_connection_t* c = x11Connection();
  if (!c) return false;
  // The screen Qt opened: the one DISPLAY names after its dot, else 0.
  int screen = 0;
  const char* display = std::getenv("DISPLAY");
  const char* colon = display ? std::strrchr(display, ':') : nullptr;
  if (const char* dot = colon ? std::strchr(colon, '.') : nullptr)
    screen = std::atoi(dot + 1);
  std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c,
      xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (!atom) return false;
  bool owned = false;
  if (atom->atom != XCB_ATOM_NONE) {
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, atom->atom), nullptr);
    owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
  }
  std::free(atom);
  return owned;
}

void flushDisplay() {
  if (xcb_connection_t* c = x11Connection()) xcb_flush(c);
}

TerminationSignals::TerminationSignals() {
  if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_signalPipe[0] = g_signalPipe[1] = -1;
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  notifier_ =
      std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    while (read(g_signalPipe[0], &byte, 1) == 1) emit received(byte);
  });
}

TerminationSignals::~TerminationSignals() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  notifier_.reset();
}

}  // namespace vumble::qt
