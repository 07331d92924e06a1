// Restoring: a double-click on a line of the trash list takes that file out
// of the trash. Its hidden bit is cleared first and only then do its line and
// key go, so a file is never left hidden without a record.
#include "platform/files/dos.h"
#include "shell/vumble.h"

int ProcessListWindow(HWND hWnd, WPARAM wParam, LPARAM lParam) {
  HWND hList;
  short nstring;
  short sid;
  char szBuffer[128];
  WORD attrib;
  BOOL bUnhidden = FALSE;
  LRESULT nIndex;
  char s[192];

  if (wParam != IDC_LIST) return 0;
  if (HIWORD(lParam) != LBN_DBLCLK) return 1;

  hList = (HWND)LOWORD(lParam);
  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  sid = (short)SendMessage(hList, LB_GETCURSEL, 0, 0);
  // A double-click that leaves no line selected has no entry to act on.
  if (sid < 0) return 1;

  szBuffer[0] = '\0';
  SendMessage(hList, LB_GETTEXT, (WPARAM)sid, (LPARAM)szBuffer);

  // An entry with the mark was hidden before it was trashed and stays so; a
  // file whose attributes cannot be read keeps them as they are.
  if (szBuffer[0] != '\0' && szBuffer[0] != '!') {
    if (_dos_getfileattr(szBuffer, &attrib) == 0) {
      _dos_setfileattr(szBuffer, (WORD)(attrib & ~_A_HIDDEN));
      bUnhidden = (attrib & _A_HIDDEN) != 0;
    }
  }

  SendMessage(hList, LB_DELETESTRING, (WPARAM)sid, 0);
  if (!WritePrivateProfileString(TRASH_SECTION, szBuffer, nullptr, TRASH_INI)) {
    // The record still holds the entry: the next start would list the file
    // again and an emptying would delete a file the user took back. It stays
    // in the trash as it was, and the user is told.
    if (bUnhidden) _dos_setfileattr(szBuffer, attrib);
    nIndex = SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szBuffer);
    if (nIndex >= 0) SendMessage(hList, LB_SETCURSEL, (WPARAM)nIndex, 0);
    wsprintf(s, "Unable to restore %s -- Cannot record it!",
             szBuffer[0] == '!' ? szBuffer + 1 : szBuffer);
    MessageBox(hWnd, s, TRASH_TITLE, MB_OK | MB_ICONEXCLAMATION);
    return 1;
  }

  if (nstring - sid == 1) sid = (short)(sid - 1);
  if (nstring > 1) SendMessage(hList, LB_SETCURSEL, (WPARAM)sid, 0);
  return 1;
}
