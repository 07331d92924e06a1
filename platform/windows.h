// The Win16 API as this platform provides it to programs: types, constants
// and functions of USER, KERNEL and SHELL that programs call.
//
// Widths: handles and wParam are 16-bit words; lParam and a window
// procedure's result are pointer-wide, with every 32-bit packing (MAKELONG,
// LOWORD, HIWORD) meaning what it meant in the low 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint16_t;
using LONG = std::int32_t;
using BOOL = int;
using ATOM = WORD;
using COLORREF = DWORD;
using WPARAM = std::uint16_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// A 16-bit handle. Each kind is a distinct type; 0 is the null handle.
// Conversions to and from words are explicit, as a cast in the program.
template <class Tag>
struct Handle16 {
  WORD value = 0;

  constexpr Handle16() = default;
  constexpr Handle16(std::nullptr_t) {}
  constexpr explicit Handle16(WORD v) : value(v) {}
  constexpr explicit Handle16(int v) : value(static_cast<WORD>(v)) {}
  constexpr explicit Handle16(std::intptr_t v) : value(static_cast<WORD>(v)) {}
  constexpr explicit operator bool() const { return value != 0; }
  constexpr explicit operator WORD() const { return value; }
  constexpr explicit operator std::intptr_t() const { return value; }
  friend constexpr bool operator==(Handle16 a, Handle16 b) = default;
  friend constexpr bool operator==(Handle16 a, std::nullptr_t) {
    return a.value == 0;
  }
};

using HWND = Handle16<struct HwndTag>;
using HMENU = Handle16<struct HmenuTag>;
using HINSTANCE = Handle16<struct HinstanceTag>;
using HICON = Handle16<struct HiconTag>;
using HCURSOR = Handle16<struct HcursorTag>;
using HBRUSH = Handle16<struct HbrushTag>;
using HDC = Handle16<struct HdcTag>;
using HGLOBAL = Handle16<struct HglobalTag>;
using HDROP = Handle16<struct HdropTag>;

// WPARAM compares with handles it carries (WM_INITMENU, WM_ERASEBKGND, ...).
template <class Tag>
constexpr bool operator==(WPARAM w, Handle16<Tag> h) {
  return w == h.value;
}

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

constexpr LONG MAKELONG(WORD low, WORD high) {
  return static_cast<LONG>(static_cast<DWORD>(low) |
                           (static_cast<DWORD>(high) << 16));
}
constexpr WORD LOWORD(std::intptr_t l) {
  return static_cast<WORD>(static_cast<std::uintptr_t>(l) & 0xFFFF);
}
constexpr WORD HIWORD(std::intptr_t l) {
  return static_cast<WORD>((static_cast<std::uintptr_t>(l) >> 16) & 0xFFFF);
}

// A resource named by number in a place that takes a name.
#define MAKEINTRESOURCE(i) \
  (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<std::uintptr_t>(p) >> 16) == 0)

// ---------------------------------------------------------------------------
// Structures

struct RECT {
  int left;
  int top;
  int right;
  int bottom;
};

struct POINT {
  int x;
  int y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct CREATESTRUCT {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[16];
};

// ---------------------------------------------------------------------------
// Class and window styles

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_BYTEALIGNWINDOW = 0x2000;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU |
                                      WS_THICKFRAME | WS_MINIMIZEBOX |
                                      WS_MAXIMIZEBOX;

constexpr int CW_USEDEFAULT = static_cast<std::int16_t>(0x8000);

// List box styles
constexpr DWORD LBS_NOTIFY = 0x0001;
constexpr DWORD LBS_SORT = 0x0002;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;

// ---------------------------------------------------------------------------
// Messages

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_INITMENU = 0x0116;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_DROPFILES = 0x0233;

// WM_SIZE kinds
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// System commands
constexpr WPARAM SC_SIZE = 0xF000;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_MAXIMIZE = 0xF030;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM SC_TASKLIST = 0xF130;

// Virtual keys the platform understands
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;
constexpr WPARAM VK_SPACE = 0x20;
constexpr WPARAM VK_PRIOR = 0x21;
constexpr WPARAM VK_NEXT = 0x22;
constexpr WPARAM VK_END = 0x23;
constexpr WPARAM VK_HOME = 0x24;
constexpr WPARAM VK_UP = 0x26;
constexpr WPARAM VK_DOWN = 0x28;

// ShowWindow commands
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_RESTORE = 9;

// GetWindow, GetWindowWord
constexpr UINT GW_HWNDFIRST = 0;
constexpr UINT GW_HWNDNEXT = 2;
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
constexpr int GWW_HINSTANCE = -6;
constexpr int GWW_ID = -12;

// System colours
constexpr int COLOR_BACKGROUND = 1;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;

// Cursors
#define IDC_ARROW MAKEINTRESOURCE(32512)

// ---------------------------------------------------------------------------
// List box messages, notifications and results

constexpr UINT LB_ADDSTRING = 0x0401;
constexpr UINT LB_INSERTSTRING = 0x0402;
constexpr UINT LB_DELETESTRING = 0x0403;
constexpr UINT LB_RESETCONTENT = 0x0405;
constexpr UINT LB_SETCURSEL = 0x0407;
constexpr UINT LB_GETCURSEL = 0x0409;
constexpr UINT LB_GETTEXT = 0x040A;
constexpr UINT LB_GETTEXTLEN = 0x040B;
constexpr UINT LB_GETCOUNT = 0x040C;

constexpr int LB_OKAY = 0;
constexpr int LB_ERR = -1;
constexpr int LB_ERRSPACE = -2;

constexpr WORD LBN_ERRSPACE = static_cast<WORD>(-2);
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;

// ---------------------------------------------------------------------------
// Menus

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;

// ---------------------------------------------------------------------------
// Message boxes

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TYPEMASK = 0x000F;
constexpr UINT MB_ICONMASK = 0x00F0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// ---------------------------------------------------------------------------
// Global memory

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

// ---------------------------------------------------------------------------
// USER: classes and windows

ATOM RegisterClass(const WNDCLASS* lpWndClass);
HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x,
                  int y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                  HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);
HWND GetWindow(HWND hWnd, UINT uCmd);
HWND GetParent(HWND hWnd);
WORD GetWindowWord(HWND hWnd, int nIndex);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsIconic(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
BOOL MoveWindow(HWND hWnd, int x, int y, int nWidth, int nHeight,
                BOOL bRepaint);
void SetWindowText(HWND hWnd, LPCSTR lpString);
int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount);
void GetClientRect(HWND hWnd, RECT* lpRect);
void InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName);
DWORD GetSysColor(int nIndex);

// USER: messages
BOOL GetMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// PeekMessage's wRemoveMsg: the message is taken off the queue (a WM_PAINT
// stays until the window is painted); the host is not let in first.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;
// Never waits: TRUE with the first message in the range, else FALSE. Unless
// PM_NOYIELD, the host first takes what input it has and answers the
// desktop, as other programs ran on the original platform.
BOOL PeekMessage(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                 UINT wRemoveMsg);
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessage(const MSG* lpMsg);
BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
LRESULT DefWindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// USER: painting and icons
HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint);
void EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
HDC GetWindowDC(HWND hWnd);
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName);
BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon);

// USER: menus
HMENU LoadMenu(HINSTANCE hInstance, LPCSTR lpMenuName);
HMENU GetMenu(HWND hWnd);
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT uIDNewItem, LPCSTR lpNewItem);
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
int GetMenuString(HMENU hMenu, UINT uIDItem, LPSTR lpString, int nMaxCount,
                  UINT uFlag);
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);

// USER: message boxes, strings
int MessageBox(HWND hWndParent, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int nBufferMax);
int wsprintf(LPSTR lpOut, LPCSTR lpFmt, ...);

// KERNEL: global memory
HGLOBAL GlobalAlloc(UINT uFlags, DWORD dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);

// KERNEL: profile files
int GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName,
                            LPCSTR lpDefault, LPSTR lpReturnedString, int nSize,
                            LPCSTR lpFileName);
BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName,
                               LPCSTR lpString, LPCSTR lpFileName);
// This platform's own: whether the profile file may be used at all. Copies
// the file's full path into lpPath (nSize bytes with the NUL) and returns
// PF_OK, PF_NOTPLAIN (a FIFO, device, socket or link where the file, its
// lock or its spare should be) or PF_OTHERS (someone else may change it: it
// or a folder above it belongs to another user or is writable by others)
// or PF_UNREADABLE (it is there but cannot be read: a disk error, or larger
// than any profile this platform reads).
// A file that may not be used reads as empty and takes no writes; one that
// cannot be read takes no writes for the life of the process.
constexpr int PF_OK = 0;
constexpr int PF_NOTPLAIN = 1;
constexpr int PF_OTHERS = 2;
constexpr int PF_UNREADABLE = 3;
int CheckPrivateProfile(LPCSTR lpFileName, LPSTR lpPath, int nSize);

// SHELL: drag and drop
void DragAcceptFiles(HWND hWnd, BOOL fAccept);
UINT DragQueryFile(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch);
void DragFinish(HDROP hDrop);
