// The menus: "&Empty Trash" added to the system menu, both "&Empty Trash"
// items grayed while the trash is empty, and the two commands.
#include "shell/vumble.h"

// Keeps both menus in step with the trash list, whose line count decides between enabled and
// grayed. The list is found as the window's first child, so it must exist and be filled before
// setup. Commands from either menu end in one switch.
void SetupSystemMenu(HWND hWnd) {
  HMENU hSystemMenu;
  HMENU hMyMenu;
  char szBuffer[50];

  hSystemMenu = GetSystemMenu(hWnd, TRUE);
  hMyMenu = GetMenu(hWnd);
  // Reverting with TRUE gives back no handle, so a second call fetches the menu to extend.
  if (!hSystemMenu) hSystemMenu = GetSystemMenu(hWnd, FALSE);
  GetMenuString(hMyMenu, IDM_EMPTY, szBuffer, sizeof(szBuffer), MF_BYCOMMAND);
  AppendMenu(hSystemMenu, MF_STRING, IDM_SYSEMPTY, szBuffer);
  HandleAddedItems(hWnd, hSystemMenu);
}

void HandleAddedItems(HWND hWnd, HMENU hSystemMenu) {
  short nstring;

  nstring = (short)SendMessage(GetWindow(hWnd, GW_CHILD), LB_GETCOUNT, 0, 0);
  EnableMenuItem(hSystemMenu, IDM_SYSEMPTY,
                 nstring > 0 ? MF_ENABLED : MF_GRAYED);
}

void ProcessMenuCommand(HWND hWnd, UINT wMsgID, WPARAM wParam,
                        [[maybe_unused]] LPARAM lParam) {
  short nstring;

  // Here wParam is a menu handle, not a command, so this returns before the switch.
  if (wMsgID == WM_INITMENU) {
    nstring = (short)SendMessage(GetWindow(hWnd, GW_CHILD), LB_GETCOUNT, 0, 0);
    EnableMenuItem((HMENU)wParam, IDM_EMPTY,
                   nstring > 0 ? MF_ENABLED : MF_GRAYED);
    return;
  }

  // A system menu pick arrives shifted by WndProc: 1616 >> 4 = 101.
  switch (wParam) {
    case IDM_EMPTY:
      EmptyTrash(hWnd);
      break;
    case IDM_EXIT:
      // Exit takes the WM_CLOSE path, so CheckTrash runs before the window is destroyed.
      PostMessage(hWnd, WM_CLOSE, 0, 0);
      break;
  }
}
