// The window procedure of the class "TRASH": creates the trash list and
// hands every message of interest to the procedure that owns it.
#include "shell/vumble.h"

LRESULT WndProc(HWND hWnd, UINT wMessage, WPARAM wParam, LPARAM lParam) {
  HWND hList;

  switch (wMessage) {
    case WM_CREATE:
      hList = CreateWindow("listbox", nullptr,
                           WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL |
                               LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT,
                           0, 0, 0, 0, hWnd, (HMENU)IDC_LIST,
                           ((const CREATESTRUCT*)lParam)->hInstance, nullptr);
      if (hList) {
        FillListWindow(hList);
        SetupSystemMenu(hWnd);
      }
      return 0;

    case WM_SIZE:
      SizeChildWindow(hWnd, wParam, lParam);
      return 0;

    case WM_PAINT:
      PaintTrashIcon(hWnd);
      return 0;

    case WM_CLOSE:
      CheckTrash(hWnd);
      DestroyWindow(hWnd);
      PostQuitMessage(0);
      return 0;

    case WM_QUERYENDSESSION:
      CheckTrash(hWnd);
      break;

    case WM_COMMAND:
      if (!ProcessListWindow(hWnd, wParam, lParam))
        ProcessMenuCommand(hWnd, WM_COMMAND, wParam, lParam);
      return 0;

    case WM_SYSCOMMAND:
      if (wParam >= 0xF000) break;
      ProcessMenuCommand(hWnd, WM_COMMAND, (WPARAM)(wParam >> 4), 0);
      return 0;

    case WM_INITMENU:
      if (wParam == GetMenu(hWnd)) {
        ProcessMenuCommand(hWnd, WM_INITMENU, wParam, lParam);
        return 0;
      }
      HandleAddedItems(hWnd, (HMENU)wParam);
      break;

    case WM_DROPFILES:
      TrashDroppedFiles(hWnd, wParam);
      return 0;
  }
  return DefWindowProc(hWnd, wMessage, wParam, lParam);
}

// Fits the trash list to the client area, for every kind of WM_SIZE.
void SizeChildWindow(HWND hWnd, [[maybe_unused]] WPARAM wParam, LPARAM lParam) {
  int cxClient = LOWORD(lParam);
  int cyClient = HIWORD(lParam);

  MoveWindow(GetWindow(hWnd, GW_CHILD), 0, 0, cxClient, cyClient, TRUE);
}
