/*
 * Runs a small windowed program whose window procedure notes what reaches it in one global Record.
 * A test resets the Record, fills in its settings and handlers, runs the module and then reads the
 * results. The entry function asks the start-up boxes, creates the window and pumps messages until
 * WM_CLOSE posts the quit message. Settings are read at different moments: the lines at creation,
 * the menu flags each time a menu opens.
 */
#include "tests/qt/test_program.h"

namespace qttest {
namespace {

Record g_record;

// An exact match, not a distance: any value but the first two gives Blue, kFlashRgb among them.
win16::IconColour nearest(std::uint32_t rgb) {
  switch (rgb) {
    case kEmptyRgb:
      return win16::IconColour::Red;
    case kFullRgb:
      return win16::IconColour::Green;
    default:
      return win16::IconColour::Blue;
  }
}

win16::IconResource icon(const char* name, std::uint32_t rgb, bool whole) {
  win16::IconResource r{};
  r.name = name;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // 8 to 23 inclusive is a square of 16 x 16 pixels in the middle of the 32 x 32.
      bool in = whole || (x >= 8 && x <= 23 && y >= 8 && y <= 23);
      r.colour[y][x] = static_cast<std::uint8_t>(nearest(rgb));
      r.opaque[y][x] = in;
    }
  return r;
}

HWND listOf(HWND hWnd) { return GetWindow(hWnd, GW_CHILD); }

LRESULT TestWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Record& r = g_record;
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
      // Created with no size, as WM_SIZE fits it to the client area. HMENU(1) is its child
      // identifier, by which WM_COMMAND tells its notifications from menu commands.
      HWND list =
          CreateWindow("listbox", nullptr,
                       WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL |
                           LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT,
                       0, 0, 0, 0, hWnd, HMENU(1), cs->hInstance, nullptr);
      // The list has LBS_SORT, so the lines may end up in another order than in `lines`.
      for (const std::string& line : r.lines)
        SendMessage(list, LB_ADDSTRING, 0,
                    reinterpret_cast<LPARAM>(line.c_str()));
      // FALSE asks for this window's own copy of the menu, which may be changed.
      HMENU sys = GetSystemMenu(hWnd, FALSE);
      AppendMenu(sys, MF_STRING, kSpecial, "&Special");
      AppendMenu(sys, MF_STRING, kAsk, "&Ask");
      AppendMenu(sys, MF_STRING, kFlash, "F&lash");
      return 0;
    }
    case WM_SIZE:
      MoveWindow(listOf(hWnd), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint and EndPaint run even when the window is open and nothing is drawn, since
      // otherwise the area stays invalid and WM_PAINT keeps coming.
      HDC hdc = BeginPaint(hWnd, &ps);
      if (IsIconic(hWnd)) {
        // The icon follows the list's count at the time of painting; no separate state is kept.
        bool full = SendMessage(listOf(hWnd), LB_GETCOUNT, 0, 0) > 0;
        DrawIcon(hdc, 0, 0,
                 LoadIcon(HINSTANCE(GetWindowWord(hWnd, GWW_HINSTANCE)),
                          full ? "FULL" : "EMPTY"));
      }
      EndPaint(hWnd, &ps);
      return 0;
    }
    case WM_INITMENU:
      if (wParam == GetMenu(hWnd)) {
        r.log.push_back("initmenu main");
        EnableMenuItem(GetMenu(hWnd), kDoIt,
                       r.doItEnabled ? MF_ENABLED : MF_GRAYED);
        return 0;
      }
      r.log.push_back("initmenu system");
      EnableMenuItem(HMENU(wParam), kSpecial,
                     r.specialEnabled ? MF_ENABLED : MF_GRAYED);
      return DefWindowProc(hWnd, msg, wParam, lParam);
    case WM_DROPFILES: {
      HDROP drop(wParam);
      // Index 0xFFFF asks for the number of files.
      UINT n = DragQueryFile(drop, 0xFFFF, nullptr, 0);
      std::vector<std::string> paths;
      for (UINT i = 0; i < n; ++i) {
        // The length returned leaves out the closing NUL, so "/tmp/a" gives 6, a buffer of 7, and
        // pop_back brings it back to 6.
        std::string path(DragQueryFile(drop, i, nullptr, 0) + 1u, '\0');
        DragQueryFile(drop, i, path.data(), static_cast<UINT>(path.size()));
        path.pop_back();
        paths.push_back(path);
      }
      r.drops.push_back(paths);
      r.log.push_back("dropfiles");
      // Frees the drop, so it comes after all paths are copied.
      DragFinish(drop);
      return 0;
    }
    case WM_COMMAND:
      if (wParam == 1) {
        r.listNotifications.push_back(HIWORD(lParam));
        // A double-click takes the line away, as a restore would.
        if (HIWORD(lParam) == LBN_DBLCLK) {
          HWND list = listOf(hWnd);
          LRESULT sel = SendMessage(list, LB_GETCURSEL, 0, 0);
          // With no line selected the result is negative and nothing is deleted.
          if (sel >= 0)
            SendMessage(list, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
        }
        return 0;
      }
      r.commands.push_back(wParam);
      if (r.onCommand) r.onCommand(hWnd, wParam);
      // Posted, not sent, so this command is finished before the window is destroyed.
      if (wParam == kExit) PostMessage(hWnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSCOMMAND:
      r.sysCommands.push_back(wParam);
      // System commands proper start at 0xF000. kAsk chosen in the system menu is therefore noted
      // in `sysCommands`, not in `commands`, but reaches the same handler.
      if (wParam < 0xF000) {
        if (r.onCommand) r.onCommand(hWnd, wParam);
        return 0;
      }
      return DefWindowProc(hWnd, msg, wParam, lParam);
    case WM_QUERYENDSESSION:
      r.log.push_back("queryendsession");
      if (r.onQueryEndSession) r.onQueryEndSession(hWnd);
      // Read after the handler has run, so the handler can still change the answer.
      return r.allowEndSession;
    case WM_ENDSESSION:
      r.endSession = wParam != 0;
      return 0;
    case WM_CLOSE:
      r.closed = true;
      DestroyWindow(hWnd);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hWnd, msg, wParam, lParam);
  }
}

int TestWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR, int) {
  // The window class is registered by the first instance only; later ones find it there.
  if (!hPrevInstance) {
    WNDCLASS wc{};
    wc.style = CS_VREDRAW | CS_HREDRAW;
    wc.lpfnWndProc = TestWndProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = HBRUSH(COLOR_BACKGROUND + 1);
    wc.lpszMenuName = "TESTMENU";
    wc.lpszClassName = "QTTEST";
    if (!RegisterClass(&wc)) return 3;
  }
  Record& r = g_record;
  // No window exists yet, so these boxes have no owner, and each must be answered before the next
  // appears.
  for (const std::string& text : r.startupBoxes)
    MessageBox(nullptr, text.c_str(), nullptr, MB_ICONEXCLAMATION | MB_OK);
  HWND hWnd = CreateWindow(
      "QTTEST", "Test Can",
      WS_OVERLAPPEDWINDOW | (r.startIconic ? WS_MINIMIZE : 0), CW_USEDEFAULT, 0,
      CW_USEDEFAULT, 0, nullptr, nullptr, hInstance, nullptr);
  if (!hWnd) return 2;
  // Set only once CreateWindow has returned, so it is not yet valid during WM_CREATE.
  r.hwnd = hWnd;
  ShowWindow(hWnd, r.startIconic ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
  DragAcceptFiles(hWnd, r.acceptFiles ? TRUE : FALSE);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return 0;
}

win16::ModuleDef makeModule() {
  win16::ModuleDef m;
  m.name = "QTTEST";
  m.description = "qttest.exe";
  m.entry = TestWinMain;
  // LoadIcon in WM_PAINT looks these up by name, so the names must match.
  m.icons = {icon("EMPTY", kEmptyRgb, false), icon("FULL", kFullRgb, false),
             icon("FLASH", kFlashRgb, true)};
  win16::MenuItemResource file;
  file.text = "&File";
  file.flags = MF_POPUP;
  file.items = {{"&Do it", kDoIt, MF_GRAYED, {}},
                {"&Ask", kAsk, 0, {}},
                {"F&lash", kFlash, 0, {}},
                {"", 0, MF_SEPARATOR, {}},
                {"E&xit", kExit, 0, {}}};
  m.menus = {{"TESTMENU", {file}}};
  m.exports = {{"WNDPROC", TestWndProc}};
  return m;
}

}  // namespace

Record& record() { return g_record; }
// Assigns to the same object, so references from record() stay valid, but settings and handlers
// are cleared along with the results.
void resetRecord() { g_record = Record{}; }

const win16::ModuleDef& testModule() {
  // Built on the first call; later calls return the same module.
  static const win16::ModuleDef module = makeModule();
  return module;
}

}  // namespace qttest
