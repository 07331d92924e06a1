// Messages: per-task queues, the loop's calls, WM_PAINT synthesis and the
// default window procedure.
#include <algorithm>
#include <cstring>

#include "platform/core.h"
#include "platform/files/views.h"

namespace win16 {
namespace {

// Moves messages from senders to window procedures. Posted messages wait in the queue of the task
// that owns the window, while sent ones call the procedure at once. GetMessage and PeekMessage
// share one search, which falls back to a quit flag and then to a WM_PAINT made up from a window's
// pending update. A program's loop fetches, may translate a key into a further posted WM_CHAR, and
// dispatches; what a procedure leaves alone it can hand to DefWindowProc. Handles are looked up
// afresh on each call, since a procedure may destroy windows.
bool inRange(UINT msg, UINT min, UINT max) {
  if (min == 0 && max == 0) return true;
  return msg >= min && msg <= max;
}

// Picks the pending window with the lowest serial, whatever order the map yields. A negative
// `taskId` accepts windows of every task, and a null `filter` any window.
HWND paintCandidate(int taskId, HWND filter) {
  System::Impl& s = *core::sys();
  const Window* best = nullptr;
  for (const auto& [value, w] : s.windows) {
    if (!w.updatePending || w.destroying) continue;
    if (taskId >= 0 && w.task != taskId) continue;
    if (filter && w.hwnd != filter) continue;
    if (!core::visibleOnScreen(w)) continue;
    if (!best || w.serial < best->serial) best = &w;
  }
  return best ? best->hwnd : HWND();
}

// How a message is looked for: GetMessage's way (WM_QUIT whatever the
// filter, and taken), or PeekMessage's (the filter for all, taken only when
// asked).
struct Look {
  bool get;
  bool remove;
};

// The task's next message within the filter: a posted one, then WM_QUIT,
// then a WM_PAINT for a window that needs one. False when there is none.
bool nextMessage(System::Impl& s, Task& t, int taskId, HWND hWnd, UINT min,
                 UINT max, Look look, MSG* out) {
  for (auto it = t.queue.begin(); it != t.queue.end(); ++it) {
    bool quit = it->message == WM_QUIT;
    // A queued WM_QUIT passes the window filter for both callers; only GetMessage also lets it
    // pass the message range below.
    if (hWnd && it->hwnd != hWnd && !quit) continue;
    if (!(look.get && quit) && !inRange(it->message, min, max)) continue;
    *out = *it;
    if (look.remove) t.queue.erase(it);
    return true;
  }
  // Checked after the queue, so matching posted messages are delivered before the quit. A peek
  // that does not remove leaves the flag set for the next call.
  if (t.quit && (look.get || inRange(WM_QUIT, min, max))) {
    if (look.remove) t.quit = false;
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(t.quitCode);
    out->time = s.clock;
    return true;
  }
  if (inRange(WM_PAINT, min, max)) {
    // Nothing is taken off here, even when removal is asked: the window stays a candidate until
    // its pending update is cleared.
    if (HWND h = paintCandidate(taskId, hWnd)) {
      *out = MSG{};
      out->hwnd = h;
      out->message = WM_PAINT;
      out->time = s.clock;
      return true;
    }
  }
  return false;
}

void systemCommand(HWND hWnd, WPARAM command) {
  // The low four bits are not part of the command: 0xF063 masks to 0xF060, which is SC_CLOSE.
  switch (command & 0xFFF0) {
    case SC_CLOSE:
      SendMessage(hWnd, WM_CLOSE, 0, 0);
      break;
    case SC_MINIMIZE:
      ShowWindow(hWnd, SW_MINIMIZE);
      break;
    case SC_MAXIMIZE:
      ShowWindow(hWnd, SW_SHOWMAXIMIZED);
      break;
    case SC_RESTORE:
      ShowWindow(hWnd, SW_RESTORE);
      break;
    case SC_SIZE:
    case SC_MOVE:
      if (Window* w = core::window(hWnd); w && !w->parent)
        core::sys()->host.beginMoveSize(hWnd, (command & 0xFFF0) == SC_SIZE);
      break;
    default:
      break;  // the task list and the rest: nothing on this platform
  }
}

}  // namespace

namespace core {

bool paintOne(int taskId, HWND filter) {
  HWND h = paintCandidate(taskId, filter);
  if (!h) return false;
  MSG m{};
  m.hwnd = h;
  m.message = WM_PAINT;
  DispatchMessage(&m);
  return true;
}

}  // namespace core
}  // namespace win16

using namespace win16;

BOOL GetMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  System::Impl* s = core::sys();
  if (!s || !lpMsg) return FALSE;
  int taskId = core::currentTask().id;
  for (;;) {
    // Looked up on every pass, because code run during the wait may end the task. A task that is
    // gone reads as WM_QUIT, so the program's loop ends.
    Task* t = core::task(taskId);
    if (!t) {
      *lpMsg = MSG{};
      lpMsg->message = WM_QUIT;
      return FALSE;
    }
    if (nextMessage(*s, *t, taskId, hWnd, wMsgFilterMin, wMsgFilterMax,
                    Look{true, true}, lpMsg))
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    detail::syncProfiles();
    // Until input comes, or the file services have a late change due.
    if (std::optional<detail::ViewClock::time_point> due = detail::viewsDue())
      s->host.waitForInputUntil(*due);
    else
      s->host.waitForInput();
    // Messages posted during the wait were stamped before this step, so they carry the earlier
    // time.
    ++s->clock;
  }
}

BOOL PeekMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                 UINT wRemoveMsg) {
  System::Impl* s = core::sys();
  if (!s || !lpMsg) return FALSE;
  int taskId = core::currentTask().id;
  // Polled before the task is looked up, so input the host posts now can be found by this same
  // call.
  if (!(wRemoveMsg & PM_NOYIELD)) s->host.poll();
  Task* t = core::task(taskId);
  if (!t) return FALSE;
  return nextMessage(*s, *t, taskId, hWnd, wMsgFilterMin, wMsgFilterMax,
                     Look{false, (wRemoveMsg & PM_REMOVE) != 0}, lpMsg);
}

// Posts the character behind whatever is already queued. Letters come out in lower case, as no
// shift state is consulted: 0x41 gives 0x61.
BOOL TranslateMessage(const MSG* lpMsg) {
  if (!lpMsg || lpMsg->message != WM_KEYDOWN) return FALSE;
  WPARAM vk = lpMsg->wParam;
  char c = 0;
  if (vk == VK_RETURN)
    c = '\r';
  else if (vk == VK_ESCAPE)
    c = 0x1B;
  else if (vk == VK_SPACE)
    c = ' ';
  else if (vk >= '0' && vk <= '9')
    c = static_cast<char>(vk);
  else if (vk >= 'A' && vk <= 'Z')
    c = static_cast<char>(vk - 'A' + 'a');
  if (!c) return FALSE;
  return PostMessage(lpMsg->hwnd, WM_CHAR, static_cast<WPARAM>(c),
                     lpMsg->lParam);
}

LRESULT DispatchMessage(const MSG* lpMsg) {
  if (!lpMsg) return 0;
  Window* w = core::window(lpMsg->hwnd);
  if (!w) return 0;
  // Noted before the call, as `w` may dangle once the procedure has run.
  unsigned begun = w->paintsBegun;
  LRESULT r =
      w->proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  if (lpMsg->message == WM_PAINT) {
    // A window procedure that neither painted nor passed the message on
    // would be asked again forever; its region counts as painted.
    Window* again = core::window(lpMsg->hwnd);
    if (again && again->paintsBegun == begun) {
      again->updatePending = false;
      again->erasePending = false;
      again->update = {};
    }
  }
  return r;
}

BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  System::Impl* s = core::sys();
  if (!s) return FALSE;
  Task* t = nullptr;
  if (!hWnd) {
    // Without a window the message goes to the running task, and a search filtered by window
    // passes it over.
    t = &core::currentTask();
  } else {
    Window* w = core::window(hWnd);
    if (!w) return FALSE;
    t = core::task(w->task);
    if (!t) return FALSE;
  }
  MSG m{};
  m.hwnd = hWnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = s->clock;
  t->queue.push_back(m);
  return TRUE;
}

// Runs the procedure nested in the caller, ahead of anything queued, and returns its result.
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = core::window(hWnd);
  if (!w || !w->proc) return 0;
  return w->proc(hWnd, msg, wParam, lParam);
}

void PostQuitMessage(int nExitCode) {
  if (!core::sys()) return;
  Task& t = core::currentTask();
  // Queues nothing: nextMessage builds the WM_QUIT from this flag and the exit code.
  t.quit = true;
  t.quitCode = nExitCode;
}

LRESULT DefWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = core::window(hWnd);
  if (!w) return 0;
  switch (msg) {
    case WM_SYSCOMMAND:
      systemCommand(hWnd, wParam);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_ERASEBKGND:
      return core::eraseWithClassBrush(hWnd, HDC(wParam)) ? 1 : 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Draws nothing itself; the pair marks the window as painted, so the search stops offering
      // WM_PAINT for it.
      BeginPaint(hWnd, &ps);
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_QUERYENDSESSION:
      // A window that does not handle the question agrees to the end of the session.
      return TRUE;
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      w->title = text ? text : "";
      detail::notifyHost(hWnd, kTitle);
      return TRUE;
    }
    case WM_GETTEXT: {
      char* buf = reinterpret_cast<char*>(lParam);
      // A zero size must leave here, or `wParam - 1u` below would wrap to a huge limit.
      if (!buf || wParam == 0) return 0;
      // `wParam` counts the terminator: "TRASH" with a size of 4 copies "TRA", adds the zero and
      // returns 3.
      std::size_t n = std::min<std::size_t>(w->title.size(), wParam - 1u);
      std::memcpy(buf, w->title.data(), n);
      buf[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->title.size());
    default:
      return 0;
  }
}
