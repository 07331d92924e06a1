// qt_probe: what the end-to-end benchmark measures of the Qt host on an X
// display (Xvfb).
//
//   qt_probe VUMBLE CONFIG_HOME HOME [--open | DROP_LIST]
//
// Starts the desktop host VUMBLE with the given XDG_CONFIG_HOME and HOME,
// and reports, one "NAME VALUE" line each:
//   paint_ms  the time from its start until the can's lid is first on the
//             screen (the screen read every few milliseconds);
//   start_mb  its resident memory (VmRSS) once it has settled after the
//             start;
// with --open, the window opened the way a user opens it from a launcher, by
// starting VUMBLE a second time, which asks the running can to open it:
//   open_ms   the time from that second start until a new top-level window
//             is on the screen;
//   open_mb   the can's resident memory once it has settled with the window
//             open;
// with DROP_LIST (NUL-separated paths), those files dropped on the icon
// through the desktop's drag and drop protocol (XDND, version 5, as a file
// manager does it):
//   drop_files, drop_ms  how many, and the time until all were recorded;
//   drop_mb   its resident memory after that;
// then ends it with SIGTERM.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The host started, ended with the probe when it gives up.
pid_t host = 0;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "qt_probe: %s\n", what.c_str());
  if (host > 0) {
    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
  }
  std::exit(1);
}

// A window can go between the moment it is listed and the moment it is
// asked about: the request fails and the probe goes on.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
int lostDisplay(Display*) { die("lost the display"); }

// Only the child changes its environment, so the probe's own XDG_CONFIG_HOME and HOME stay as they
// were. Standard input and output go to /dev/null, which keeps the host's output out of the
// printed figures, while its standard error stays that of the probe.
pid_t start(const char* exe, const char* config, const char* home) {
  pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    setenv("XDG_CONFIG_HOME", config, 1);
    setenv("HOME", home, 1);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    execl(exe, exe, static_cast<char*>(nullptr));
    // Reached only when execl failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and main sees the early end through waitpid.
    _exit(127);
  }
  return pid;
}

// Takes the number after "VmRSS:", which the kernel gives in kB, so 51200 becomes 50.0. Returns -1
// when the status file cannot be opened or has no such line.
double residentMb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

struct Point {
  int x, y;
};

// Where the lid of the can is on the screen: a row of at least 27 dark grey
// (128, 128, 128) pixels, as every picture of the can has at any scale.
std::optional<Point> findLid(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes wa;
  XGetWindowAttributes(dpy, root, &wa);
  XImage* img = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(wa.width),
                          static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
  // A failed read counts as no lid, so main simply looks again.
  if (img == nullptr) return std::nullopt;
  std::optional<Point> found;
  // With this layout a pixel can be read straight from the row as 0xRRGGBB; other layouts go
  // through XGetPixel, one call per pixel.
  bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 &&
                img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
  for (int y = 0; y < img->height && !found; ++y) {
    int run = 0;
    // Rows are bytes_per_line apart, which may be more than the width needs.
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        img->data + static_cast<std::ptrdiff_t>(y) * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      unsigned long px = direct ? row[x] : XGetPixel(img, x, y);
      // The mask drops the top byte, which carries no colour. A pixel of another colour starts the
      // count again.
      run = (px & 0xFFFFFF) == 0x808080 ? run + 1 : 0;
      // At the 27th pixel of the run, x - 13 is its middle: a run from 100 to 126 gives 113.
      if (run == 27) {
        found = Point{x - 13, y};
        break;
      }
    }
  }
  XDestroyImage(img);
  return found;
}

std::string uriList(const std::vector<std::string>& paths) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const std::string& p : paths) {
    out += "file://";
    // The bytes must be unsigned: a negative char would be out of range for isalnum and would give
    // a negative index into hex.
    for (unsigned char c : p) {
      if (std::isalnum(c) || std::strchr("/-._~", c)) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    out += "\r\n";
  }
  return out;
}

// The top-level window at a point of the screen that takes drops.
Window dropTarget(Display* dpy, Point at, Atom aware) {
  Window root = DefaultRootWindow(dpy);
  Window w = root;
  for (;;) {
    int x, y;
    Window child = 0;
    // Each round finds the child of w that holds the point and goes one level down. The search has
    // to descend because a window manager may wrap the program's window in a frame that lacks the
    // property.
    XTranslateCoordinates(dpy, root, w, at.x, at.y, &x, &y, &child);
    if (child == 0) return 0;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // Only the presence of the property matters, not its value. The call also succeeds when the
    // property is missing and then leaves data null, hence both tests.
    if (XGetWindowProperty(dpy, child, aware, 0, 1, False, AnyPropertyType,
                           &type, &format, &n, &after, &data) == Success &&
        data != nullptr) {
      XFree(data);
      return child;
    }
    if (data) XFree(data);
    w = child;
  }
}

// Drops `paths` at `at` the way a file manager does; true once the target
// says it has finished with them.
bool dropFiles(Display* dpy, Point at, const std::vector<std::string>& paths) {
  Atom aware = XInternAtom(dpy, "XdndAware", False);
  Atom enter = XInternAtom(dpy, "XdndEnter", False);
  Atom position = XInternAtom(dpy, "XdndPosition", False);
  Atom status = XInternAtom(dpy, "XdndStatus", False);
  Atom drop = XInternAtom(dpy, "XdndDrop", False);
  Atom finished = XInternAtom(dpy, "XdndFinished", False);
  Atom selection = XInternAtom(dpy, "XdndSelection", False);
  Atom copy = XInternAtom(dpy, "XdndActionCopy", False);
  Atom uris = XInternAtom(dpy, "text/uri-list", False);
  Atom targets = XInternAtom(dpy, "TARGETS", False);

  Window target = dropTarget(dpy, at, aware);
  if (target == 0) {
    std::fprintf(stderr, "qt_probe: no window takes drops at the icon\n");
    return false;
  }
  Window root = DefaultRootWindow(dpy);
  // This window is never mapped; it exists to own the selection and to receive the target's
  // messages.
  Window source = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
  // Must come before the property change below, or no PropertyNotify would arrive and the loop
  // waiting for it would not end.
  XSelectInput(dpy, source, PropertyChangeMask);
  // A server time stamp, for the selection and the protocol's messages.
  XChangeProperty(dpy, source, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("qt_probe"), 8);
  XEvent ev;
  Time now = CurrentTime;
  for (;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == PropertyNotify) {
      now = ev.xproperty.time;
      break;
    }
  }
  XSetSelectionOwner(dpy, selection, source, now);
  const std::string data = uriList(paths);

  // Slot 0 names the source window in every message, so the target knows where to send its
  // answers.
  auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.display = dpy;
    m.xclient.window = target;
    m.xclient.message_type = type;
    m.xclient.format = 32;
    m.xclient.data.l[0] = static_cast<long>(source);
    m.xclient.data.l[1] = l1;
    m.xclient.data.l[2] = l2;
    m.xclient.data.l[3] = l3;
    m.xclient.data.l[4] = l4;
    XSendEvent(dpy, target, False, NoEventMask, &m);
    XFlush(dpy);
  };
  // The top byte holds the protocol version. The lowest bit stays clear, meaning the types are all
  // in this message: here just text/uri-list.
  send(enter, 5L << 24, static_cast<long>(uris), 0, 0);
  // The screen position is packed with x in the high 16 bits: x 300 and y 200 give 19661000.
  send(position, 0, (static_cast<long>(at.x) << 16) | at.y,
       static_cast<long>(now), static_cast<long>(copy));

  bool dropped = false;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    // XNextEvent would block on an empty queue and the deadline would go unchecked, so it is
    // called only when an event is waiting.
    if (!XPending(dpy)) {
      sleepMs(1);
      continue;
    }
    XNextEvent(dpy, &ev);
    // Bit 0 of the second slot says whether the target accepts. The drop is sent once, on the
    // first acceptance; status messages after that are ignored.
    if (ev.type == ClientMessage && ev.xclient.message_type == status &&
        !dropped) {
      if (!(ev.xclient.data.l[1] & 1)) {
        std::fprintf(stderr, "qt_probe: the icon refused the drop\n");
        return false;
      }
      send(drop, 0, static_cast<long>(now), 0, 0);
      dropped = true;
    } else if (ev.type == SelectionRequest) {
      // The target fetches the paths by asking the selection's owner, so this loop has to keep
      // serving requests between the drop and the finished message.
      XSelectionRequestEvent& r = ev.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      // None tells the requestor that the conversion was refused; it stays so for any type other
      // than the two handled below.
      reply.xselection.property = None;
      if (r.target == uris) {
        XChangeProperty(dpy, r.requestor, r.property, uris, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
        reply.xselection.property = r.property;
      } else if (r.target == targets) {
        // Xlib takes format 32 data as an array of long, which is the size of Atom, and counts
        // elements rather than bytes.
        Atom list[2] = {targets, uris};
        XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list), 2);
        reply.xselection.property = r.property;
      }
      // Sent after the property is written, so the data is in place when the requestor hears of
      // it.
      XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
      XFlush(dpy);
    } else if (ev.type == ClientMessage &&
               ev.xclient.message_type == finished) {
      XDestroyWindow(dpy, source);
      XFlush(dpy);
      return true;
    }
  }
  std::fprintf(stderr, "qt_probe: the drop did not finish\n");
  return false;
}

// The top-level windows that are on the screen.
std::vector<Window> viewableWindows(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  Window parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  std::vector<Window> out;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes wa;
    if (XGetWindowAttributes(dpy, children[i], &wa) &&
        wa.map_state == IsViewable && wa.width > 1 && wa.height > 1)
      out.push_back(children[i]);
  }
  if (children) XFree(children);
  return out;
}

// Opens the running can's window by a second start of `exe`; the time from
// that start until a top-level window that was not on the screen before is,
// or a negative time when none came within 20 s.
double openWindow(Display* dpy, const char* exe, const char* config,
                  const char* home) {
  const std::vector<Window> before = viewableWindows(dpy);
  Clock::time_point t0 = Clock::now();
  pid_t second = start(exe, config, home);
  bool ended = false;  // and reaped
  double shown = -1;
  while (msSince(t0) < 20000) {
    int st;
    if (!ended && waitpid(second, &st, WNOHANG) == second) ended = true;
    for (Window w : viewableWindows(dpy)) {
      bool old = false;
      for (Window b : before) old = old || b == w;
      if (!old) shown = msSince(t0);
    }
    if (shown >= 0) break;
    sleepMs(1);
  }
  // The second start ends once the running can has taken its request.
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = waitpid(second, nullptr, WNOHANG) == second;
    if (!ended) sleepMs(50);
  }
  if (!ended) {
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
  }
  return shown;
}

// The number of key lines in the record file.
std::size_t recordedKeys(const std::string& configHome) {
  // A record that cannot be opened, such as one not yet created, counts as 0 keys.
  std::ifstream f(configHome + "/vumble/VUMBLE.INI", std::ios::binary);
  std::size_t n = 0;
  for (std::string line; std::getline(f, line);)
    if (line.find('=') != std::string::npos) ++n;
  return n;
}

// Resident memory once it stops growing (or after `ms` at most).
double settledResidentMb(pid_t pid, int ms) {
  // Samples every 200 ms and stops at the first one at most 0.05 MB above the one before; a fall
  // also counts as settled. Samples of 40.0, 46.0 and 46.03 return 46.03.
  double last = residentMb(pid);
  for (int waited = 0; waited < ms; waited += 200) {
    sleepMs(200);
    double now = residentMb(pid);
    if (now <= last + 0.05) return now;
    last = now;
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr,
                 "usage: qt_probe VUMBLE CONFIG_HOME HOME [--open | "
                 "DROP_LIST]\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) die("cannot open the display");
  XSetErrorHandler(ignoreXError);
  XSetIOErrorHandler(lostDisplay);

  Clock::time_point t0 = Clock::now();
  pid_t pid = start(argv[1], argv[2], argv[3]);
  host = pid;
  std::optional<Point> lid;
  while (!lid && msSince(t0) < 20000) {
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      host = 0;
      die("the Qt host ended at once (another can on this display and record?)");
    }
    lid = findLid(dpy);
    if (!lid) sleepMs(2);
  }
  if (!lid) die("no icon was painted within 20 s");
  std::printf("paint_ms %.1f\n", msSince(t0));
  std::printf("start_mb %.1f\n", settledResidentMb(pid, 3000));
  std::fflush(stdout);

  int code = 0;
  if (argc == 5 && std::strcmp(argv[4], "--open") == 0) {
    double ms = openWindow(dpy, argv[1], argv[2], argv[3]);
    if (ms < 0) {
      std::fprintf(stderr, "qt_probe: no window opened within 20 s\n");
      code = 1;
    } else {
      std::printf("open_ms %.1f\n", ms);
      std::printf("open_mb %.1f\n", settledResidentMb(pid, 5000));
    }
  } else if (argc == 5) {
    std::ifstream f(argv[4], std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)),
                    std::istreambuf_iterator<char>());
    std::vector<std::string> paths;
    for (std::size_t from = 0; from < all.size();) {
      std::size_t nul = all.find('\0', from);
      if (nul == std::string::npos) nul = all.size();
      paths.push_back(all.substr(from, nul - from));
      from = nul + 1;
    }
    const std::size_t before = recordedKeys(argv[2]);
    Clock::time_point d0 = Clock::now();
    if (dropFiles(dpy, Point{lid->x, lid->y}, paths)) {
      while (recordedKeys(argv[2]) < before + paths.size() &&
             msSince(d0) < 120000)
        sleepMs(5);
      std::printf("drop_files %zu\n", paths.size());
      std::printf("drop_ms %.1f\n", msSince(d0));
      std::printf("drop_mb %.1f\n", settledResidentMb(pid, 5000));
    } else {
      code = 1;
    }
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      XCloseDisplay(dpy);
      return code;
    }
    sleepMs(50);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  XCloseDisplay(dpy);
  return code;
}
