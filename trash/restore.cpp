// Restoring: a double-click on a line of the trash list takes that file out
// of the trash. Its hidden bit is cleared first and only then do its line and
// key go, so a file is never left hidden without a record.
#include "platform/dos.h"
#include "shell/vumble.h"

int ProcessListWindow([[maybe_unused]] HWND hWnd, WPARAM wParam,
                      LPARAM lParam) {
  HWND hList;
  short nstring;
  short sid;
  char szBuffer[128];
  WORD attrib;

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
    if (_dos_getfileattr(szBuffer, &attrib) == 0)
      _dos_setfileattr(szBuffer, (WORD)(attrib & ~_A_HIDDEN));
  }

  SendMessage(hList, LB_DELETESTRING, (WPARAM)sid, 0);
  WritePrivateProfileString(TRASH_SECTION, szBuffer, nullptr, TRASH_INI);

  if (nstring - sid == 1) sid = (short)(sid - 1);
  if (nstring > 1) SendMessage(hList, LB_SETCURSEL, (WPARAM)sid, 0);
  return 1;
}
