// A small program for the window manager's tests, written the way a
// program for the platform is: WinMain, a message loop, a window procedure
// with a list box child. Tests hook into its procedure and read its log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hosts/headless/headless.h"
#include "platform/host.h"
#include "platform/module.h"
#include "platform/windows.h"

namespace coretest {

constexpr UINT kDoId = 201;
constexpr UINT kExitId = 202;
constexpr UINT kSysItemId = 0x0650;

struct Logged {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// What the program does and saw; reset by every test.
struct ProgramState {
  std::vector<Logged> log;
  HINSTANCE instance;
  HINSTANCE prevInstance;
  ATOM registered = 0;
  int createResult = 0;  // WM_CREATE's answer
  int paints = 0;
  bool ignoreClose = false;  // WM_CLOSE neither destroys nor quits
  DWORD style = WS_OVERLAPPEDWINDOW | WS_MINIMIZE;
  int showCmd = SW_SHOWMINNOACTIVE;
  // Runs for every message before the procedure's own handling; returning
  // true means handled, with `result`.
  std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)> hook;

  std::vector<Logged> messages(UINT msg) const {
    std::vector<Logged> out;
    for (const Logged& l : log)
      if (l.msg == msg) out.push_back(l);
    return out;
  }
};

inline ProgramState& state() {
  static ProgramState s;
  return s;
}

inline void reset() { state() = ProgramState{}; }

// A pixel filled with the desktop colour: its RGB, with alpha 0.
inline std::uint32_t desktopArgb(COLORREF c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// A 32 x 32 picture: a red square at 8..23 with a white top row, the rest
// transparent.
inline win16::IconResource makeIcon(const char* name) {
  win16::IconResource icon{};
  icon.name = name;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
      icon.opaque[y][x] = inside;
      icon.colour[y][x] = static_cast<std::uint8_t>(
          y == 8 ? win16::IconColour::White : win16::IconColour::Red);
    }
  return icon;
}

inline LRESULT WndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ProgramState& s = state();
  s.log.push_back({hWnd, msg, wParam, lParam});
  if (s.hook) {
    LRESULT result = 0;
    if (s.hook(hWnd, msg, wParam, lParam, result)) return result;
  }
  switch (msg) {
    case WM_CREATE: {
      if (s.createResult) return s.createResult;
      auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
      CreateWindow("listbox", nullptr,
                   WS_CHILD | WS_VISIBLE | WS_BORDER | LBS_NOTIFY | LBS_SORT, 0,
                   0, 0, 0, hWnd, HMENU(1), cs->hInstance, nullptr);
      return 0;
    }
    case WM_SIZE:
      MoveWindow(GetWindow(hWnd, GW_CHILD), 0, 0, LOWORD(lParam),
                 HIWORD(lParam), TRUE);
      return 0;
    case WM_PAINT: {
      ++s.paints;
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hWnd, &ps);
      if (IsIconic(hWnd))
        DrawIcon(
            hdc, 0, 0,
            LoadIcon(HINSTANCE(GetWindowWord(hWnd, GWW_HINSTANCE)), "BOX"));
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_CLOSE:
      if (s.ignoreClose) return 0;
      DestroyWindow(hWnd);
      PostQuitMessage(0);
      return 0;
    case WM_COMMAND:
      if (wParam == kExitId) PostMessage(hWnd, WM_CLOSE, 0, 0);
      return 0;
    default:
      return DefWindowProc(hWnd, msg, wParam, lParam);
  }
}

inline int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR, int) {
  ProgramState& s = state();
  s.instance = hInstance;
  s.prevInstance = hPrevInstance;
  if (!hPrevInstance) {
    WNDCLASS wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursor(HINSTANCE(), IDC_ARROW);
    wc.hbrBackground = HBRUSH(COLOR_BACKGROUND + 1);
    wc.lpszMenuName = "TESTMENU";
    wc.lpszClassName = "TestWnd";
    s.registered = RegisterClass(&wc);
  }
  HWND hWnd =
      CreateWindow("TESTWND", "Test", s.style, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                   0, HWND(), HMENU(), hInstance, nullptr);
  if (!hWnd) return 2;
  ShowWindow(hWnd, s.showCmd);
  DragAcceptFiles(hWnd, TRUE);
  MSG m;
  while (GetMessage(&m, HWND(), 0, 0)) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
  return static_cast<int>(m.wParam);
}

inline const win16::ModuleDef& module() {
  static const win16::ModuleDef m = [] {
    win16::ModuleDef d;
    d.name = "TESTPROG";
    d.description = "testprog.exe";
    d.entry = WinMain;
    d.icons.push_back(makeIcon("BOX"));
    win16::MenuResource menu;
    menu.name = "TESTMENU";
    win16::MenuItemResource file;
    file.text = "&File";
    file.flags = MF_POPUP;
    file.items.push_back({"&Do", kDoId, MF_GRAYED, {}});
    file.items.push_back({"", 0, MF_SEPARATOR, {}});
    file.items.push_back({"E&xit", kExitId, 0, {}});
    menu.items.push_back(file);
    d.menus.push_back(menu);
    d.strings.push_back({1, "Test string"});
    d.exports.push_back({"WNDPROC", WndProc});
    return d;
  }();
  return m;
}

// A host for tests that drive the System themselves: records what the
// platform tells it and answers boxes with a fixed button.
class RecordingHost : public win16::Host {
 public:
  std::vector<std::pair<HWND, unsigned>> changes;
  std::vector<win16::MessageBoxRequest> boxes;
  std::vector<std::pair<HWND, bool>> moveSizes;
  int answer = IDOK;
  std::function<void()> onBox;
  std::function<void()> onWait;
  int polls = 0;
  std::function<void()> onPoll;

  void poll() override {
    ++polls;
    if (onPoll) onPoll();
  }
  void windowChanged(HWND hwnd, unsigned c) override {
    changes.emplace_back(hwnd, c);
  }
  int messageBox(const win16::MessageBoxRequest& box) override {
    boxes.push_back(box);
    if (onBox) onBox();
    return answer;
  }
  void waitForInput() override {
    if (onWait) onWait();
  }
  void beginMoveSize(HWND hwnd, bool size) override {
    moveSizes.emplace_back(hwnd, size);
  }
  RECT desktopArea() const override { return {0, 0, 800, 600}; }

  unsigned changesOf(HWND hwnd) const {
    unsigned all = 0;
    for (auto& [h, c] : changes)
      if (h == hwnd) all |= c;
    return all;
  }
};

}  // namespace coretest

namespace coretest {

// A System of its own for tests that call the API directly, with the test
// program's class registered (no module: no class menu).
struct DirectSystem {
  RecordingHost host;
  win16::System system{host};

  DirectSystem() {
    reset();
    WNDCLASS wc{};
    wc.lpfnWndProc = WndProc;
    wc.hbrBackground = HBRUSH(COLOR_BACKGROUND + 1);
    wc.lpszClassName = "TestWnd";
    RegisterClass(&wc);
  }

  HWND create(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
    return CreateWindow("TestWnd", "Test", style, 10, 20, 300, 200, HWND(),
                        HMENU(), HINSTANCE(), nullptr);
  }

  // Delivers what is queued and due (posted messages, then paints) without
  // waiting for input.
  void drain() {
    host.onWait = [this] {
      stop = true;
      PostMessage(HWND(), WM_NULL, 0, 0);
    };
    stop = false;
    MSG m;
    while (GetMessage(&m, HWND(), 0, 0)) {
      if (stop && m.message == WM_NULL && !m.hwnd) break;
      DispatchMessage(&m);
    }
    host.onWait = nullptr;
  }
  bool stop = false;
};

}  // namespace coretest
