// The one interface between the platform and a host.
//
// The platform keeps every window's state and applies every rule; a host
// shows that state to a person (or to a test) and turns what the person does
// into the input calls of System. Out: `Host` is told of every visible change
// at once, asked to show message boxes, and asked to wait for input. In: the
// host calls System's input functions, which post or send the messages the
// original platform would.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/module.h"
#include "platform/windows.h"

namespace win16 {

// A window's pixels: 0xAARRGGBB, not premultiplied, row after row. Pixels
// filled with the desktop colour carry alpha 0, so a host that can show the
// desktop through a window may do so; every other pixel is opaque. A host that
// cannot show through paints the RGB value as it is.
struct Surface {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) *
                      static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// What changed about a window; a host is told at once, also in the middle of
// a long operation when no message loop runs.
enum Change : unsigned {
  kCreated = 1u << 0,
  kDestroyed = 1u << 1,  // told once the window is gone: only the handle
  kShown = 1u << 2,      // shown or hidden
  kState = 1u << 3,      // iconic, restored or maximised
  kGeometry = 1u << 4,   // moved or sized
  kTitle = 1u << 5,
  kSurface = 1u << 6,   // pixels drawn
  kContents = 1u << 7,  // a control's contents: list box lines or selection
  kMenu = 1u << 8,      // the window's menu bar or system menu changed
  kAcceptFiles = 1u << 9,
};

struct WindowView {
  HWND hwnd;
  HWND parent;            // 0 for a top-level window
  std::string className;  // as registered, e.g. "TRASH", "listbox"
  std::string title;
  DWORD style = 0;
  int id = 0;  // child identifier
  bool visible = false;
  bool iconic = false;
  bool maximized = false;
  bool acceptsFiles = false;
  bool active = false;  // the active window: shown with activation, not
                        // with SW_SHOWMINNOACTIVE
  RECT rect{};          // screen (top-level) or parent client coordinates
  RECT clientRect{};    // client area, origin 0,0
  HMENU menu;           // menu bar of a top-level window
  HINSTANCE instance;   // the instance that created the window
};

struct MenuItemView {
  std::string text;  // with its "&" mnemonic marks
  UINT id = 0;
  bool separator = false;
  bool grayed = false;
  HMENU popup;  // the popup menu of a popup item
};

struct ListBoxView {
  std::vector<std::string> lines;  // left empty by listBoxState
  int count = 0;
  int selection = -1;  // -1 when no line is selected
  bool notify = false;
  bool sorted = false;
};

struct MessageBoxRequest {
  HWND owner;
  std::string text;
  std::string caption;  // "Error" when the program gave none
  UINT flags = 0;
};

// The buttons of a box with `flags`, as answers in the order they stand:
// OK; OK, Cancel; Yes, No, Cancel; Yes, No. Any other type is OK, Cancel.
std::vector<int> messageBoxButtons(UINT flags);
// The answer of a box left without a choice (Escape, or nobody there to
// choose): Cancel where the box has it, else No, else OK.
int messageBoxEscape(UINT flags);

class Host {
 public:
  virtual ~Host() = default;

  // A window changed in a way a person could see (a mask of Change).
  virtual void windowChanged(HWND hwnd, unsigned changes) = 0;

  // Show a modal message box and return the button chosen (IDOK, IDCANCEL,
  // IDYES, IDNO). While it waits, the host calls System::pumpModal() so the
  // program's windows keep repainting.
  virtual int messageBox(const MessageBoxRequest& box) = 0;

  // The program waits for input: block until at least one input call has
  // been made (or there is nothing more to feed: then the host ends the
  // program as a person would, by closing its windows).
  virtual void waitForInput() = 0;
  // The same, where the platform has work of its own due at `wake` (file
  // managers' views to bring up to date): a host returns by then, with or
  // without input. One that cannot leaves that work to the next input or
  // the end of the program.
  virtual void waitForInputUntil(std::chrono::steady_clock::time_point wake) {
    (void)wake;
    waitForInput();
  }

  // The program is busy and lets the host in (PeekMessage): it takes what
  // input it has without waiting (posted, for after the program's work),
  // redraws what was uncovered and answers the window manager, so that the
  // program is not taken for hung.
  virtual void poll() {}

  // SC_MOVE and SC_SIZE: the host runs an interactive move or size and
  // reports the outcome with System::userMoved.
  virtual void beginMoveSize(HWND hwnd, bool size) = 0;

  // The screen the windows live on, for default positions and sizes.
  virtual RECT desktopArea() const = 0;
};

class System {
 public:
  explicit System(Host& host);
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // The system the API functions act on; null when none exists.
  static System* current();

  // Loads `module` as a new instance and runs its entry point to its end;
  // returns the exit code. Called again while an instance of the same module
  // runs (from a host's input), the new instance sees that one as
  // hPrevInstance.
  int runModule(const ModuleDef& module, const char* cmdLine, int nCmdShow);
  // The instance whose entry point runs innermost now; 0 when none runs.
  HINSTANCE runningInstance() const;

  // -- Input, as a person gives it. Each returns false when it did nothing
  // (no such window, a grayed item, a window that accepts no files).
  bool dropFiles(HWND target, const std::vector<std::string>& paths, POINT pt);
  bool systemCommand(HWND hwnd, WPARAM command);  // posts WM_SYSCOMMAND
  // Opens a menu: sends WM_INITMENU with the top-level menu first and only
  // then reads the items, so they carry the states the program just set.
  std::vector<MenuItemView> openMenuBar(HWND hwnd);
  std::vector<MenuItemView> openSystemMenu(HWND hwnd);
  bool chooseMenuItem(HWND hwnd, UINT id);        // posts WM_COMMAND
  bool chooseSystemMenuItem(HWND hwnd, UINT id);  // posts WM_SYSCOMMAND
  bool clickListLine(HWND list, int index);
  bool doubleClickListLine(HWND list, int index);  // -1: below the last line
  bool keyDown(HWND hwnd, WPARAM virtualKey);
  bool userMoved(HWND hwnd, const RECT& rect);
  // Asks every top-level window WM_QUERYENDSESSION; when none refuses, sends
  // WM_ENDSESSION and returns true.
  bool endSession();

  // Delivers pending paints while a modal box is up.
  void pumpModal();

  // -- What a person sees.
  std::vector<HWND> topLevelWindows() const;
  std::vector<HWND> children(HWND hwnd) const;
  bool exists(HWND hwnd) const;
  WindowView window(HWND hwnd) const;
  const Surface& surface(HWND hwnd) const;
  ListBoxView listBox(HWND hwnd) const;
  // The same without a copy of the lines, for a host that reads the few it
  // shows: line `index` (empty past the last), or each in turn.
  ListBoxView listBoxState(HWND hwnd) const;
  std::string listBoxLine(HWND hwnd, int index) const;
  void forEachListBoxLine(
      HWND hwnd, const std::function<void(std::string_view)>& take) const;
  std::vector<MenuItemView> menuItems(HMENU menu) const;
  HMENU systemMenuOf(HWND hwnd) const;
  COLORREF desktopColour() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace win16
