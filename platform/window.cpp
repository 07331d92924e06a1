// Window classes and windows: creation, destruction, placement, state,
// text, and the WM_SIZE rules.
#include <algorithm>
#include <cstring>

#include "platform/core.h"
#include "platform/text.h"

namespace win16 {
namespace {

bool sameName(const std::string& a, const char* b) {
  return text::sameFolded(a, b);
}

// A string matches without regard to ASCII case; a number is taken as the atom RegisterClass
// returned. Callers get a shared pointer, so a window keeps its class alive after runModule drops
// it from the list.
std::shared_ptr<WindowClass> findClass(LPCSTR name) {
  System::Impl* s = core::sys();
  if (!s || !name) return nullptr;
  if (IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
    for (auto& c : s->classes)
      if (c->atom == atom) return c;
    return nullptr;
  }
  for (auto& c : s->classes)
    if (sameName(c->name, name)) return c;
  return nullptr;
}

int frameOf(DWORD style) {
  if (style & WS_THICKFRAME) return core::kThickFrame;
  if (style & WS_BORDER) return core::kThinBorder;
  return 0;
}

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

// Takes the lowest slot no other minimised top-level window holds: with 0 and 2 in use, slot 1.
// Slots fill rows from the bottom left upwards, so with five to a row slot 7 lands in column 2 of
// row 1, both counted from 0.
void placeIcon(Window& w) {
  System::Impl& s = *core::sys();
  std::vector<int> used;
  for (HWND h : s.topLevel)
    if (Window* o = core::window(h); o && o != &w && o->iconic)
      used.push_back(o->iconSlot);
  int slot = 0;
  while (std::find(used.begin(), used.end(), slot) != used.end()) ++slot;
  w.iconSlot = slot;
  RECT area = s.host.desktopArea();
  int perRow = std::max(1, width(area) / core::kIconSpacing);
  int col = slot % perRow;
  int row = slot / perRow;
  int left = area.left + col * core::kIconSpacing +
             (core::kIconSpacing - core::kIconSize) / 2;
  int top = area.bottom - (row + 1) * core::kIconSpacing + 8;
  w.iconRect = {left, top, left + core::kIconSize, top + core::kIconSize};
}

// Changes the window's state, with its WM_SIZE, a new surface and a repaint.
void setState(HWND hwnd, bool iconic, bool maximized) {
  Window* w = core::window(hwnd);
  if (!w || (w->iconic == iconic && w->maximized == maximized)) return;
  if (iconic && !w->iconic && !w->parent) placeIcon(*w);
  w->iconic = iconic;
  w->maximized = maximized;
  core::resizeSurface(*w);
  detail::notifyHost(hwnd, kState | kGeometry | kSurface);
  core::invalidateAll(hwnd, true, !iconic);
  core::sendSize(hwnd);
}

bool setVisible(HWND hwnd, bool visible) {
  Window* w = core::window(hwnd);
  if (!w) return false;
  bool was = w->visible;
  if (was == visible) return was;
  w->visible = visible;
  if (visible)
    w->style |= WS_VISIBLE;
  else
    w->style &= ~WS_VISIBLE;
  SendMessage(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  if (!core::window(hwnd)) return was;
  detail::notifyHost(hwnd, kShown);
  if (visible) core::invalidateAll(hwnd, true, true);
  return was;
}

}  // namespace

namespace core {

// Minimised and maximised places apply only to top-level windows, and minimised wins if both flags
// are set. normalRect keeps the restored place meanwhile.
RECT currentRect(const Window& w) {
  if (!w.parent) {
    if (w.iconic) return w.iconRect;
    if (w.maximized) return sys()->host.desktopArea();
  }
  return w.normalRect;
}

// The origin is always 0,0; the size is the window's less its frame, caption and menu bar. With a
// frame of 4, a 100 x 60 child gets 92 x 52. A window smaller than its frame gets 0, never a
// negative size.
RECT clientRect(const Window& w) {
  if (w.iconic) return {0, 0, kIconSize, kIconSize};
  RECT r = currentRect(w);
  int frame = frameOf(w.style);
  int top = frame;
  if (!w.parent) {
    // WS_CAPTION is two bits, one of them WS_BORDER, so both must be tested; a plain border would
    // otherwise count as a caption.
    if ((w.style & WS_CAPTION) == WS_CAPTION) top += kCaptionHeight;
    if (w.menu) top += kMenuBarHeight;
  }
  int cx = std::max(0, width(r) - 2 * frame);
  int cy = std::max(0, height(r) - top - frame);
  return {0, 0, cx, cy};
}

void resizeSurface(Window& w) {
  RECT c = clientRect(w);
  // A list box has no pixels: every host shows it from its lines, so what
  // is painted on it is clipped away.
  bool drawn = w.cls->name != "listbox";
  int width = drawn ? c.right : 0;
  int height = drawn ? c.bottom : 0;
  // An unchanged size keeps the pixels already drawn; a new size discards them all for the desktop
  // colour.
  if (w.surface.width == width && w.surface.height == height) return;
  w.surface.width = width;
  w.surface.height = height;
  w.surface.pixels.assign(
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
      argbOf(kDesktopColour, true));
}

bool visibleOnScreen(const Window& w) {
  if (!w.visible) return false;
  // The window's own iconic flag doesn't count, as its icon is still on the screen; a minimised
  // ancestor does hide it.
  const Window* p = window(w.parent);
  while (p) {
    if (!p->visible || p->iconic) return false;
    p = window(p->parent);
  }
  return true;
}

void sendSize(HWND hwnd) {
  Window* w = window(hwnd);
  if (!w) return;
  RECT c = clientRect(*w);
  WPARAM kind = w->iconic      ? SIZE_MINIMIZED
                : w->maximized ? SIZE_MAXIMIZED
                               : SIZE_RESTORED;
  RECT r = currentRect(*w);
  SendMessage(
      hwnd, WM_SIZE, kind,
      MAKELONG(static_cast<WORD>(c.right), static_cast<WORD>(c.bottom)));
  SendMessage(hwnd, WM_MOVE, 0,
              MAKELONG(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
}

// WM_DESTROY reaches a parent before its children and WM_NCDESTROY after they are gone. The
// destroying flag turns a nested call from either handler into a no-op, and the window is looked
// up again after each of these messages.
void destroyWindowTree(HWND hwnd) {
  Window* w = window(hwnd);
  if (!w || w->destroying) return;
  w->destroying = true;
  if (w->visible) {
    w->visible = false;
    detail::notifyHost(hwnd, kShown);
  }
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  if ((w = window(hwnd)) == nullptr) return;
  // A copy, because each child erases itself from its parent's list.
  std::vector<HWND> kids = w->children;
  for (HWND k : kids) destroyWindowTree(k);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  if ((w = window(hwnd)) == nullptr) return;

  System::Impl& s = *sys();
  if (w->menu && !w->parent) destroyMenuTree(w->menu);
  if (w->sysMenu) destroyMenuTree(w->sysMenu);
  releaseDcsOf(hwnd);
  if (Window* p = window(w->parent)) std::erase(p->children, hwnd);
  std::erase(s.topLevel, hwnd);
  // Queued messages go too, or a later window given the same handle value could receive them.
  for (auto& t : s.tasks)
    std::erase_if(t->queue, [&](const MSG& m) { return m.hwnd == hwnd; });
  if (s.active == hwnd) s.active = HWND();
  s.windows.erase(hwnd.value);
  detail::notifyHost(hwnd, kDestroyed);
}

}  // namespace core
}  // namespace win16

using namespace win16;

ATOM RegisterClass(const WNDCLASS* lpWndClass) {
  System::Impl* s = core::sys();
  if (!s || !lpWndClass || !lpWndClass->lpfnWndProc ||
      !lpWndClass->lpszClassName || IS_INTRESOURCE(lpWndClass->lpszClassName) ||
      !*lpWndClass->lpszClassName)
    return 0;
  // One list serves the whole System, so a name already registered by any module, in any case, is
  // refused with 0.
  if (findClass(lpWndClass->lpszClassName)) return 0;
  auto c = std::make_shared<WindowClass>();
  c->name = lpWndClass->lpszClassName;
  c->wc = *lpWndClass;
  // The caller's strings may not outlive this call, so the copied pointers are cleared and the
  // names kept in the class's own fields.
  c->wc.lpszClassName = nullptr;
  c->wc.lpszMenuName = nullptr;
  if (LPCSTR m = lpWndClass->lpszMenuName) {
    if (IS_INTRESOURCE(m))
      c->menuId = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(m));
    else
      c->menuName = m;
  }
  c->module = detail::moduleOf(lpWndClass->hInstance);
  c->atom = s->nextAtom++;
  s->classes.push_back(c);
  return c->atom;
}

// Builds the window hidden, tells the host, then sends WM_CREATE, WM_SIZE and WM_MOVE before
// showing it. A handler may destroy the window on the way, so the later stages check for it and
// return an empty handle.
HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x,
                  int y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                  HINSTANCE hInstance, LPVOID lpParam) {
  System::Impl* s = core::sys();
  if (!s) return HWND();
  std::shared_ptr<WindowClass> cls = findClass(lpClassName);
  if (!cls) return HWND();
  bool child = (dwStyle & WS_CHILD) != 0;
  Window* parent = core::window(hWndParent);
  if (child && !parent) return HWND();
  // Only a WS_CHILD window keeps a parent; the empty handle is what marks a window as top-level.
  if (!child) hWndParent = HWND();

  if (child) {
    if (x == CW_USEDEFAULT) x = y = 0;
    if (nWidth == CW_USEDEFAULT) nWidth = nHeight = 0;
  } else {
    RECT area = s->host.desktopArea();
    if (x == CW_USEDEFAULT || nWidth == CW_USEDEFAULT) {
      // One cascade step per window, even if both place and size are defaulted, starting over
      // after eight. For n = 2 on a desktop 1024 wide at left 0, x is 24 + 48 = 72 and the width
      // 768 - 48 = 720.
      unsigned n = s->defaultPlacements++ % 8;
      if (x == CW_USEDEFAULT) {
        x = area.left + 24 + static_cast<int>(n) * 24;
        y = area.top + 24 + static_cast<int>(n) * 24;
      }
      if (nWidth == CW_USEDEFAULT) {
        nWidth = std::max(160, width(area) * 3 / 4 - static_cast<int>(n) * 24);
        nHeight =
            std::max(120, height(area) * 3 / 4 - static_cast<int>(n) * 24);
      }
    }
  }

  HWND hwnd(core::allocate(s->nextWindow,
                           [&](WORD v) { return s->windows.count(v) != 0; }));
  Window& w = s->windows[hwnd.value];
  w.hwnd = hwnd;
  w.parent = hWndParent;
  w.cls = cls;
  w.proc = cls->wc.lpfnWndProc;
  w.title = lpWindowName ? lpWindowName : "";
  // These three states live in flags of their own. WS_VISIBLE comes back through setVisible at the
  // end, so WM_SHOWWINDOW follows WM_CREATE.
  w.style = dwStyle & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
  w.instance = hInstance;
  w.task = core::currentTask().id;
  w.serial = s->nextSerial++;
  w.normalRect = {x, y, x + std::max(0, nWidth), y + std::max(0, nHeight)};
  if (child) {
    w.id = hMenu.value;
    // The newest child goes first, while top-level windows are appended; GetWindow walks both
    // lists in that order.
    parent->children.insert(parent->children.begin(), hwnd);
  } else {
    s->topLevel.push_back(hwnd);
    if (hMenu && core::menu(hMenu)) {
      w.menu = hMenu;
    } else if (!cls->menuName.empty() || cls->menuId) {
      // Without a menu of its own the window gets its class's, looked up in the creating instance
      // first and then in the one that registered the class.
      LPCSTR name = cls->menuName.empty() ? MAKEINTRESOURCE(cls->menuId)
                                          : cls->menuName.c_str();
      HMENU m = LoadMenu(hInstance, name);
      if (!m) m = LoadMenu(cls->wc.hInstance, name);
      if (Window* again = core::window(hwnd)) again->menu = m;
    }
  }
  Window* pw = core::window(hwnd);
  if (!child && (dwStyle & WS_MINIMIZE)) {
    placeIcon(*pw);
    pw->iconic = true;
  } else if (!child && (dwStyle & WS_MAXIMIZE)) {
    pw->maximized = true;
  }
  // Menu, iconic and maximized must be settled by now, because clientRect takes the size from
  // them.
  core::resizeSurface(*pw);
  pw->updatePending = true;
  pw->erasePending = true;
  pw->update = {0, 0, pw->surface.width, pw->surface.height};
  detail::notifyHost(hwnd, kCreated);

  // The coordinates are the resolved ones, not CW_USEDEFAULT, while style is still as the caller
  // gave it. The struct is local: a handler must copy what it wants to keep.
  CREATESTRUCT cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = child ? hMenu : pw->menu;
  cs.hwndParent = hWndParent;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  LRESULT r = SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
  if (r == -1) {
    core::destroyWindowTree(hwnd);
    return HWND();
  }
  if (!core::window(hwnd)) return HWND();
  core::sendSize(hwnd);
  if (!core::window(hwnd)) return HWND();
  if (dwStyle & WS_VISIBLE) setVisible(hwnd, true);
  if (!core::window(hwnd)) return HWND();
  return hwnd;
}

BOOL DestroyWindow(HWND hWnd) {
  Window* w = core::window(hWnd);
  if (!w) return FALSE;
  // Already on its way out, for example when a WM_DESTROY handler calls this again.
  if (w->destroying) return TRUE;
  core::destroyWindowTree(hWnd);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) { return core::window(hWnd) ? TRUE : FALSE; }

HWND GetWindow(HWND hWnd, UINT uCmd) {
  Window* w = core::window(hWnd);
  if (!w) return HWND();
  System::Impl& s = *core::sys();
  const std::vector<HWND>* siblings = &s.topLevel;
  if (Window* p = core::window(w->parent)) siblings = &p->children;
  switch (uCmd) {
    case GW_CHILD:
      return w->children.empty() ? HWND() : w->children.front();
    case GW_HWNDFIRST:
      return siblings->empty() ? HWND() : siblings->front();
    case GW_HWNDNEXT: {
      auto it = std::find(siblings->begin(), siblings->end(), hWnd);
      if (it == siblings->end() || ++it == siblings->end()) return HWND();
      return *it;
    }
    default:
      return HWND();
  }
}

HWND GetParent(HWND hWnd) {
  Window* w = core::window(hWnd);
  return w ? w->parent : HWND();
}

WORD GetWindowWord(HWND hWnd, int nIndex) {
  Window* w = core::window(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GWW_HINSTANCE:
      return w->instance.value;
    case GWW_ID:
      return static_cast<WORD>(w->id);
    default:
      return 0;
  }
}

// Makes `hwnd` the active window (or none), telling the host of both.
static void activate(HWND hwnd) {
  System::Impl* s = core::sys();
  if (!s || s->active == hwnd) return;
  HWND old = s->active;
  // Set before either call, so a host that asks for a WindowView while being told sees the new
  // active window.
  s->active = hwnd;
  if (old) detail::notifyHost(old, kState);
  if (hwnd) detail::notifyHost(hwnd, kState);
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  Window* w = core::window(hWnd);
  if (!w) return FALSE;
  // Read now, because the messages sent below may destroy the window; the result is the visibility
  // before the call, not success.
  bool was = w->visible;
  bool topLevel = !w->parent;
  // Every command but the "no activate" one activates a top-level window it
  // shows; minimising or hiding the active window leaves none active.
  bool activates = false;
  switch (nCmdShow) {
    case SW_HIDE:
      setVisible(hWnd, false);
      break;
    case SW_SHOW:
      setVisible(hWnd, true);
      activates = true;
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      setVisible(hWnd, true);
      if (topLevel) setState(hWnd, false, false);
      activates = true;
      break;
    case SW_SHOWMINIMIZED:
      setVisible(hWnd, true);
      if (topLevel) setState(hWnd, true, false);
      activates = true;
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      setVisible(hWnd, true);
      if (topLevel) setState(hWnd, true, false);
      break;
    case SW_SHOWMAXIMIZED:
      setVisible(hWnd, true);
      if (topLevel) setState(hWnd, false, true);
      activates = true;
      break;
    default:
      setVisible(hWnd, true);
      break;
  }
  if (topLevel && core::window(hWnd)) {
    System::Impl* s = core::sys();
    if (activates)
      activate(hWnd);
    else if (s->active == hWnd &&
             (nCmdShow == SW_HIDE || nCmdShow == SW_MINIMIZE))
      activate(HWND());
  }
  return was ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) {
  Window* w = core::window(hWnd);
  return w && w->iconic ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  Window* w = core::window(hWnd);
  if (!w) return FALSE;
  // Unlike in visibleOnScreen, a minimised parent doesn't make its children count as hidden.
  for (Window* p = w; p; p = core::window(p->parent))
    if (!p->visible) return FALSE;
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int x, int y, int nWidth, int nHeight,
                BOOL bRepaint) {
  Window* w = core::window(hWnd);
  if (!w) return FALSE;
  RECT before = core::clientRect(*w);
  RECT place = core::currentRect(*w);
  w->normalRect = {x, y, x + std::max(0, nWidth), y + std::max(0, nHeight)};
  bool placed = !(!w->parent && (w->iconic || w->maximized));
  if (!placed) return TRUE;  // takes effect when the window is restored
  RECT after = core::clientRect(*w);
  // Size is judged on the client area and position on the outer corner, each with its own message.
  // Moving a 200 x 100 window from 0,0 to 10,0 sends just WM_MOVE.
  bool sized = before.right != after.right || before.bottom != after.bottom;
  bool moved = place.left != x || place.top != y;
  core::resizeSurface(*w);
  if (sized || moved) detail::notifyHost(hWnd, kGeometry | kSurface);
  if (bRepaint && (sized || moved)) core::invalidateAll(hWnd, true, true);
  if (sized) {
    RECT c = after;
    SendMessage(
        hWnd, WM_SIZE, SIZE_RESTORED,
        MAKELONG(static_cast<WORD>(c.right), static_cast<WORD>(c.bottom)));
  }
  // WM_SIZE may have destroyed the window; x and y come from the arguments, so w isn't needed.
  if (moved && core::window(hWnd))
    SendMessage(hWnd, WM_MOVE, 0,
                MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y)));
  return TRUE;
}

void SetWindowText(HWND hWnd, LPCSTR lpString) {
  if (!core::window(hWnd)) return;
  SendMessage(hWnd, WM_SETTEXT, 0,
              reinterpret_cast<LPARAM>(lpString ? lpString : ""));
}

int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (!core::window(hWnd) || !lpString || nMaxCount <= 0) return 0;
  // The count is capped at the 16-bit maximum: 70,000 is sent as 65,535, so the buffer's size is
  // never overstated.
  return static_cast<int>(SendMessage(
      hWnd, WM_GETTEXT, static_cast<WPARAM>(std::min(nMaxCount, 0xFFFF)),
      reinterpret_cast<LPARAM>(lpString)));
}

void GetClientRect(HWND hWnd, RECT* lpRect) {
  if (!lpRect) return;
  Window* w = core::window(hWnd);
  *lpRect = w ? core::clientRect(*w) : RECT{};
}

void DragAcceptFiles(HWND hWnd, BOOL fAccept) {
  Window* w = core::window(hWnd);
  if (!w) return;
  bool accept = fAccept != FALSE;
  if (w->acceptsFiles == accept) return;
  w->acceptsFiles = accept;
  detail::notifyHost(hWnd, kAcceptFiles);
}
