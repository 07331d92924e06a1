#include "hosts/qt/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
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

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}

// The screen Qt opened: the one DISPLAY names after its dot, else 0.
int screenNumber() {
  const char* display = std::getenv("DISPLAY");
  const char* colon = display ? std::strrchr(display, ':') : nullptr;
  const char* dot = colon ? std::strchr(colon, '.') : nullptr;
  return dot ? std::atoi(dot + 1) : 0;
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
  std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber());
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

void keepOutOfTaskbar(QWidget& window) {
  xcb_connection_t* c = x11Connection();
  if (!c || !window.windowHandle()) return;
  auto id = static_cast<xcb_window_t>(window.winId());
  xcb_atom_t state = atom(c, "_NET_WM_STATE");
  xcb_atom_t skip[2] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                        atom(c, "_NET_WM_STATE_SKIP_PAGER")};
  if (state == XCB_ATOM_NONE || skip[0] == XCB_ATOM_NONE) return;
  // Read when the window manager takes the window on; Qt sets the other
  // states just before mapping.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 2,
                      skip);
  // And asked for, in case the window manager has the window already.
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = screenNumber(); i > 0 && it.rem > 1; --i) xcb_screen_next(&it);
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = id;
  ev.type = state;
  ev.data.data32[0] = 1;  // add
  ev.data.data32[1] = skip[0];
  ev.data.data32[2] = skip[1];
  ev.data.data32[3] = 1;  // from an application
  xcb_send_event(
      c, 0, it.data->root,
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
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
