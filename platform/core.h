// The window manager's own state: windows, classes, menus, device contexts,
// tasks and their queues. Shared by the files of the window manager only
// (system, window, message, paint, menu, msgbox); other areas go through
// platform/internal.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/host.h"
#include "platform/internal.h"

namespace win16 {

struct MenuItem {
  std::string text;
  UINT id = 0;
  UINT flags = 0;  // MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_SEPARATOR, MF_POPUP
  HMENU popup;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct WindowClass {
  std::string name;
  WNDCLASS wc{};
  std::string menuName;  // empty when the class has no menu
  WORD menuId = 0;       // a menu named by number
  const ModuleDef* module = nullptr;
  ATOM atom = 0;
};

struct Window {
  HWND hwnd;
  HWND parent;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  std::string title;
  DWORD style = 0;
  int id = 0;
  HINSTANCE instance;
  int task = 0;
  std::uint64_t serial = 0;  // creation order

  bool visible = false;
  bool iconic = false;
  bool maximized = false;
  bool acceptsFiles = false;
  bool destroying = false;
  unsigned paintsBegun = 0;  // BeginPaint calls, so a dispatch can tell

  RECT normalRect{};  // restored placement: screen, or parent client
  RECT iconRect{};    // where the icon of an iconic top-level window sits
  int iconSlot = -1;

  HMENU menu;
  HMENU sysMenu;  // the window's own copy; 0 while it uses the default
  std::shared_ptr<void> control;

  Surface surface;
  bool updatePending = false;
  bool erasePending = false;
  RECT update{};

  std::vector<HWND> children;  // z-order, top first
};

struct DeviceContext {
  HWND hwnd;
  RECT clip{};
  bool paint = false;
};

struct Task {
  int id = 0;
  HINSTANCE instance;
  const ModuleDef* module = nullptr;
  std::deque<MSG> queue;
  bool quit = false;
  int quitCode = 0;
};

struct Instance {
  const ModuleDef* module = nullptr;
  HINSTANCE handle;
};

struct System::Impl {
  explicit Impl(Host& h) : host(h) {}

  Host& host;
  std::map<std::type_index, std::shared_ptr<void>> parts;
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::map<WORD, Window> windows;
  std::vector<HWND> topLevel;  // creation order
  HWND active;                 // the active top-level window, if any
  std::map<WORD, Menu> menus;
  std::map<WORD, DeviceContext> dcs;
  std::vector<std::unique_ptr<Task>> tasks;  // running tasks, innermost last
  std::map<WORD, Instance> instances;

  WORD nextWindow = 0x0100;
  WORD nextMenu = 0x0100;
  WORD nextDc = 0x0100;
  WORD nextInstance = 0x0100;
  ATOM nextAtom = 0xC000;
  int nextTask = 0;
  std::uint64_t nextSerial = 1;
  DWORD clock = 0;
  unsigned defaultPlacements = 0;
  Surface empty;
  System* previous = nullptr;  // the System current before this one
};

namespace core {

// Non-client metrics of the layer's windows.
constexpr int kIconSize = 32;
constexpr int kCaptionHeight = 18;
constexpr int kMenuBarHeight = 18;
constexpr int kThickFrame = 4;
constexpr int kThinBorder = 1;
constexpr int kIconSpacing = 72;

// The desktop colour, as the platform reports it (0x00BBGGRR).
constexpr COLORREF kDesktopColour =
    0x00808000;  // teal: red 0, green 128, blue 128

System::Impl* sys();        // null when no System exists
Window* window(HWND hwnd);  // null for an invalid handle or no System
Menu* menu(HMENU hmenu);
DeviceContext* dc(HDC hdc);
Task& currentTask();
Task* task(int id);

WORD allocate(WORD& next, auto&& inUse) {
  for (;;) {
    WORD v = next++;
    if (next == 0) next = 0x0100;
    if (v != 0 && !inUse(v)) return v;
  }
}

std::uint32_t argbOf(COLORREF c, bool desktop);
RECT clientRect(const Window& w);
RECT currentRect(const Window& w);
void resizeSurface(Window& w);
void invalidateAll(HWND hwnd, bool erase, bool children);
bool visibleOnScreen(
    const Window& w);  // shown, and no ancestor hidden or iconic

// Sends WM_SIZE (and WM_MOVE) for the window's present state.
void sendSize(HWND hwnd);
void destroyMenuTree(HMENU hmenu);
HMENU copyDefaultSystemMenu();
HMENU systemMenuFor(HWND hwnd, bool create);
bool menuContains(HMENU root, HMENU target);
MenuItem* findItem(HMENU hmenu, UINT id, UINT flags, HMENU* owner = nullptr);
void notifyMenuOwners(HMENU hmenu);
void releaseDcsOf(HWND hwnd);
// Fills the DC's area with the window's class brush; false when it has none.
bool eraseWithClassBrush(HWND hwnd, HDC hdc);
void destroyWindowTree(HWND hwnd);
// Delivers WM_PAINT to windows with an update region; `taskId` < 0: all.
bool paintOne(int taskId, HWND filter);

}  // namespace core
}  // namespace win16
