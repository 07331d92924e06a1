// Trashing: every file dropped on the window or its icon is recorded and
// then hidden. The key is written before the hidden bit is set, so a file is
// never hidden without a record that brings it back.
#include <cstring>

#include "platform/files/dos.h"
#include "shell/vumble.h"

void TrashDroppedFiles(HWND hWnd, WPARAM wParam) {
  HWND hList;
  DWORD nch;
  HDROP hdrop;
  short nFiles;
  short m;
  UINT nLength;
  char szBuffer[128];
  WORD attrib;
  char szTemp[128];
  LRESULT nIndex;
  int nAns = IDOK;
  char szLong[990];
  char s[1024];

  hList = GetWindow(hWnd, GW_CHILD);
  nch = (DWORD)SendMessage(hList, LB_GETCOUNT, 0, 0);
  hdrop = (HDROP)wParam;
  nFiles = (short)DragQueryFile(hdrop, 0xFFFF, nullptr, 0);

  for (m = 0; m < nFiles && nAns != IDCANCEL; m++) {
    // An entry holds at most 127 characters, the mark included. A longer
    // path would come back cut, and a cut path names another file: it is
    // refused before anything is changed.
    nLength = DragQueryFile(hdrop, (UINT)m, nullptr, 0);
    if (nLength == 0) continue;
    if (nLength > sizeof(szBuffer) - 1) {
      DragQueryFile(hdrop, (UINT)m, szLong, sizeof(szLong));
      wsprintf(s, "Unable to trash %s -- Path too long!", szLong);
      nAns = MessageBox(hWnd, s, TRASH_TITLE, MB_OKCANCEL | MB_ICONEXCLAMATION);
      continue;
    }
    DragQueryFile(hdrop, (UINT)m, szBuffer, sizeof(szBuffer));
    if (szBuffer[0] == '\0') continue;

    std::memset(szTemp, 0, sizeof(szTemp));
    // A file whose attributes cannot be read is left alone.
    if (_dos_getfileattr(szBuffer, &attrib) != 0) continue;
    if (attrib & _A_HIDDEN) {
      if ((unsigned)nLength + 1 > sizeof(szTemp) - 1) {
        wsprintf(s, "Unable to trash %s -- Path too long!", szBuffer);
        nAns =
            MessageBox(hWnd, s, TRASH_TITLE, MB_OKCANCEL | MB_ICONEXCLAMATION);
        continue;
      }
      szTemp[0] = '!';
    }
    std::strcat(szTemp, szBuffer);

    nIndex = SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szTemp);
    if (!WritePrivateProfileString(TRASH_SECTION, szTemp, "", TRASH_INI)) {
      if (nIndex >= 0) SendMessage(hList, LB_DELETESTRING, (WPARAM)nIndex, 0);
      wsprintf(s, "Unable to trash %s -- Cannot record it!", szBuffer);
      nAns = MessageBox(hWnd, s, TRASH_TITLE, MB_OKCANCEL | MB_ICONEXCLAMATION);
      continue;
    }
    if (!(attrib & _A_HIDDEN))
      _dos_setfileattr(szBuffer, (WORD)(attrib | _A_HIDDEN));
  }

  DragFinish(hdrop);

  if (nch == 0 && nFiles > 0 && IsIconic(hWnd))
    InvalidateRect(hWnd, nullptr, TRUE);
}
