// The record file "VUMBLE.INI": every key of the section "TrashedFiles" is
// one trash entry. FillListWindow loads them into the trash list once, when
// the main window is created.
#include "shell/vumble.h"

void FillListWindow(HWND hList) {
  HGLOBAL hMem;
  LPSTR lpList;
  int nchars = 0;
  int m;
  int n;
  BOOL bTooLong = FALSE;
  char szFile[128];

  hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20000);
  lpList = (LPSTR)GlobalLock(hMem);
  if (lpList)
    nchars = GetPrivateProfileString(TRASH_SECTION, nullptr, "", lpList, 20000,
                                     TRASH_INI);

  if (nchars) {
    // Key names, each ended by a NUL; an empty name ends the list. A name
    // that does not fit an entry is left out, not cut: a cut name would be
    // the path of another file.
    m = 0;
    n = 0;
    while (m < nchars && n >= 0) {
      if (lpList[m] != '\0') {
        if (n < (int)sizeof(szFile) - 1)
          szFile[n] = lpList[m];
        else
          bTooLong = TRUE;
        n++;
      } else if (n > 0) {
        if (!bTooLong) {
          szFile[n] = '\0';
          SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szFile);
        }
        bTooLong = FALSE;
        n = 0;
      } else {
        n = -1;
      }
      m++;
    }
  }

  if (lpList) GlobalUnlock(hMem);
  if (hMem) GlobalFree(hMem);
}
