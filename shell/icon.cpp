// The minimised window's icon: the empty or the full can on WM_PAINT, and
// the creature peering out, drawn at once while the trash is emptied.
#include "shell/vumble.h"

void PaintTrashIcon(HWND hWnd) {
  HDC hDC;
  PAINTSTRUCT ps;
  DWORD nch;
  HICON hIcon;

  hDC = BeginPaint(hWnd, &ps);
  if (IsIconic(hWnd)) {
    nch = (DWORD)SendMessage(GetWindow(hWnd, GW_CHILD), LB_GETCOUNT, 0, 0);
    hIcon = LoadIcon((HINSTANCE)GetWindowWord(hWnd, GWW_HINSTANCE),
                     nch ? "TRASHFULL" : "TRASH");
    DrawIcon(hDC, 0, 0, hIcon);
  }
  EndPaint(hWnd, &ps);
}

void DrawGubbo(HWND hWnd) {
  HINSTANCE hInst;
  HICON hGubbo;
  HDC hDC;

  hInst = (HINSTANCE)GetWindowWord(hWnd, GWW_HINSTANCE);
  hGubbo = LoadIcon(hInst, "TRASHGUBBO");
  hDC = GetWindowDC(hWnd);
  SendMessage(hWnd, WM_ERASEBKGND, (WPARAM)hDC, 0);
  DrawIcon(hDC, 0, 0, hGubbo);
  ReleaseDC(hWnd, hDC);
}
