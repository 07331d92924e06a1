#include "hosts/qt/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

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

bool windowsHaveShapes() { return x11Connection() != nullptr; }

void flushDisplay() {
  if (xcb_connection_t* c = x11Connection()) xcb_flush(c);
}

namespace {

xcb_screen_t* rootScreen(xcb_connection_t* c) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = screenNumber(); i > 0 && it.rem > 1; --i) xcb_screen_next(&it);
  return it.data;
}

// The atoms of a window's property, empty where it has none.
std::vector<xcb_atom_t> atomsOf(xcb_connection_t* c, xcb_window_t w,
                                xcb_atom_t property, xcb_atom_t type) {
  std::vector<xcb_atom_t> atoms;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
  if (reply && reply->format == 32) {
    auto* data = static_cast<xcb_atom_t*>(xcb_get_property_value(reply));
    atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return atoms;
}

// Where a window is on the screen; empty when it is gone.
QRect rootGeometry(xcb_connection_t* c, xcb_window_t w, xcb_window_t root) {
  xcb_get_geometry_reply_t* g =
      xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
  QRect r;
  if (g && t) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
  std::free(g);
  std::free(t);
  return r;
}

void sendToRoot(xcb_connection_t* c, xcb_window_t w, xcb_atom_t type,
                std::initializer_list<std::uint32_t> data) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = type;
  int i = 0;
  for (std::uint32_t d : data) ev.data.data32[i++] = d;
  xcb_send_event(
      c, 0, rootScreen(c)->root,
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&ev));
}

// Puts `w` back above the windows of the desktop's kind that the window
// manager stacks over it and that cover it.
void riseAboveDesktopWindows(xcb_connection_t* c, xcb_window_t w) {
  xcb_window_t root = rootScreen(c)->root;
  xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
  xcb_atom_t desktop = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
  std::vector<xcb_atom_t> stacking =
      atomsOf(c, root, atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  auto self = std::find(stacking.begin(), stacking.end(), w);
  if (self == stacking.end()) return;  // no window manager stacks it
  QRect mine = rootGeometry(c, w, root);
  xcb_window_t over = XCB_WINDOW_NONE;
  for (auto it = self + 1; it != stacking.end(); ++it) {
    std::vector<xcb_atom_t> kinds = atomsOf(c, *it, type, XCB_ATOM_ATOM);
    if (!kinds.empty() && kinds.front() == desktop &&
        rootGeometry(c, *it, root).intersects(mine))
      over = *it;
  }
  if (over == XCB_WINDOW_NONE) return;
  // As a pager asks (source 2): window managers restack on such a request
  // without weighing it against focus.
  sendToRoot(c, w, atom(c, "_NET_RESTACK_WINDOW"),
             {2, over, XCB_STACK_MODE_ABOVE});
  xcb_flush(c);
}

// Watches the desktop icons' windows for being covered.
class CoverWatch : public QAbstractNativeEventFilter {
 public:
  static CoverWatch& instance() {
    static CoverWatch* watch = [] {
      auto* w = new CoverWatch;
      qApp->installNativeEventFilter(w);
      return w;
    }();
    return *watch;
  }

  void watch(xcb_connection_t* c, xcb_window_t w) {
    if (!windows_.insert(w).second) return;
    // Qt's own event mask stays; visibility changes are added to it.
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, w), nullptr);
    if (!a) return;
    std::uint32_t mask = a->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(a);
    xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
  }

  bool nativeEventFilter(const QByteArray& type, void* message,
                         qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_VISIBILITY_NOTIFY) return false;
    auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
    if (v->state != XCB_VISIBILITY_UNOBSCURED && windows_.count(v->window))
      if (xcb_connection_t* c = x11Connection())
        riseAboveDesktopWindows(c, v->window);
    return false;
  }

 private:
  std::set<xcb_window_t> windows_;
};

}  // namespace

void showOnDesktop(QWidget& window) {
  xcb_connection_t* c = x11Connection();
  if (!c) {
    window.show();
    return;
  }
  auto id = static_cast<xcb_window_t>(window.winId());
  // The window's kind and workspace are read when the window manager takes
  // the window on, at its mapping: set before it is shown.
  xcb_atom_t desktopType = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id,
                      atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                      &desktopType);
  std::uint32_t everyWorkspace = 0xFFFFFFFF;
  xcb_atom_t workspace = atom(c, "_NET_WM_DESKTOP");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, workspace,
                      XCB_ATOM_CARDINAL, 32, 1, &everyWorkspace);
  window.show();
  // Qt writes its own states (below) as it maps the window; these are added
  // to them, and asked for, in case the window manager has the window
  // already.
  xcb_atom_t state = atom(c, "_NET_WM_STATE");
  xcb_atom_t states[3] = {atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                          atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                          atom(c, "_NET_WM_STATE_STICKY")};
  if (state == XCB_ATOM_NONE || states[0] == XCB_ATOM_NONE) return;
  // Only those the property does not list yet: a window manager that took
  // the window on at once may have written them itself (xfwm4 does, for a
  // window of the desktop's kind). The server waits meanwhile, so that it
  // cannot write them in between.
  xcb_grab_server(c);
  std::vector<xcb_atom_t> listed = atomsOf(c, id, state, XCB_ATOM_ATOM);
  std::vector<xcb_atom_t> missing;
  for (xcb_atom_t s : states)
    if (std::find(listed.begin(), listed.end(), s) == listed.end())
      missing.push_back(s);
  if (!missing.empty())
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(missing.size()),
                        missing.data());
  xcb_ungrab_server(c);
  sendToRoot(c, id, state, {1, states[0], states[1], 1});  // 1: add
  sendToRoot(c, id, state, {1, states[2], 0, 1});
  sendToRoot(c, id, workspace, {everyWorkspace, 1});
  CoverWatch::instance().watch(c, id);
  xcb_flush(c);
}

void passActivationToken(QWidget& window, const QByteArray& token) {
  if (token.isEmpty()) return;
  xcb_connection_t* c = x11Connection();
  if (!c) {
    // Qt's Wayland platform hands this token to the compositor with the
    // next activation, and then forgets it.
    qputenv("XDG_ACTIVATION_TOKEN", token);
    return;
  }
  auto id = static_cast<xcb_window_t>(window.winId());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_STARTUP_ID"),
                      atom(c, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(token.size()),
                      token.constData());
  // The start that was given the token has ended without a window: its
  // launch is over, which the launcher is told so that its busy feedback
  // stops ("remove", in 20-byte pieces, as startup notification has it).
  std::string message = "remove: ID=";
  for (char ch : token) {
    if (ch == ' ' || ch == '"' || ch == '\\') message += '\\';
    message += ch;
  }
  message += '\0';
  xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN");
  xcb_atom_t more = atom(c, "_NET_STARTUP_INFO");
  for (std::size_t at = 0; at < message.size(); at += 20) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 8;
    ev.window = id;
    ev.type = at == 0 ? begin : more;
    std::memcpy(ev.data.data8, message.data() + at,
                std::min<std::size_t>(20, message.size() - at));
    xcb_send_event(c, 0, rootScreen(c)->root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&ev));
  }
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
