// The program's entry: registers the class "TRASH", creates the main window
// as an icon, makes it a drop target and runs the message loop.
#include "shell/vumble.h"

// Starts the program and stays in its message loop until WM_QUIT. WndProc handles WM_CREATE inside
// CreateWindow, so the list is filled before the window is shown. The result is 2 when no window
// could be made, otherwise 0.
int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance,
            [[maybe_unused]] LPSTR lpszCmdLine, [[maybe_unused]] int nCmdShow) {
  char szAppName[6] = "TRASH";
  char szString[80];
  HWND hWndMain;
  MSG msg;
  WNDCLASS wndclass;

  // Instances share the class, so only the first one registers it.
  if (!hPrevInstance) {
    wndclass.style = CS_VREDRAW | CS_HREDRAW | CS_BYTEALIGNWINDOW;
    wndclass.lpfnWndProc = WndProc;
    wndclass.cbClsExtra = 0;
    wndclass.cbWndExtra = 0;
    wndclass.hInstance = hInstance;
    // Without a class icon the minimised window gets WM_PAINT, where PaintTrashIcon picks the
    // picture.
    wndclass.hIcon = nullptr;
    wndclass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    // A system colour used as a brush needs the added 1, which keeps index 0 distinct from no
    // brush.
    wndclass.hbrBackground = (HBRUSH)(COLOR_BACKGROUND + 1);
    wndclass.lpszMenuName = "TRASHMENU";
    wndclass.lpszClassName = szAppName;

    if (!RegisterClass(&wndclass)) {
      LoadString(hInstance, 1, szString, sizeof(szString));
      MessageBox(nullptr, szString, nullptr, MB_ICONEXCLAMATION | MB_OK);
    }
  }

  hWndMain = CreateWindow(
      szAppName, TRASH_TITLE, WS_OVERLAPPEDWINDOW | WS_MINIMIZE, CW_USEDEFAULT,
      0, CW_USEDEFAULT, 0, nullptr, nullptr, hInstance, nullptr);
  if (!hWndMain) {
    LoadString(hInstance, 2, szString, sizeof(szString));
    MessageBox(nullptr, szString, nullptr, MB_ICONEXCLAMATION | MB_OK);
    return 2;
  }

  ShowWindow(hWndMain, SW_SHOWMINNOACTIVE);
  DragAcceptFiles(hWndMain, TRUE);

  // GetMessage returns 0 on WM_QUIT, which WndProc posts while handling WM_CLOSE.
  while (GetMessage(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return 0;
}
