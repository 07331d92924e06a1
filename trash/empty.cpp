// Emptying: every file in the trash is deleted for real, with a question
// before a read-only file goes and a report for each one that cannot go.
// Cancel in any box stops the walk.
#include <cerrno>

#include "platform/files/dos.h"
#include "shell/vumble.h"

void CheckTrash(HWND hWnd) {
  if ((DWORD)SendMessage(GetWindow(hWnd, GW_CHILD), LB_GETCOUNT, 0, 0) == 0)
    return;
  if (MessageBox(hWnd, "Empty Trash?", TRASH_TITLE,
                 MB_YESNO | MB_ICONQUESTION) == IDYES)
    EmptyTrash(hWnd);
}

int EmptyTrash(HWND hWnd) {
  HWND hList;
  short nstring;
  short sid;
  short nList;
  char szBuffer[128];
  short nchar;
  short nContinue;

  hList = GetWindow(hWnd, GW_CHILD);
  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  if (nstring != 0 && IsIconic(hWnd)) DrawGubbo(hWnd);

  nList = 0;
  sid = 0;
  nContinue = 1;
  while (sid < nstring && nContinue != IDCANCEL) {
    szBuffer[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)nList, (LPARAM)szBuffer);
    nchar = (short)(szBuffer[0] == '!' ? 1 : 0);
    SetWindowText(hWnd, szBuffer + nchar);
    nContinue = (short)DeleteFile(hWnd, szBuffer + nchar);
    if (nContinue == IDYES) {
      WritePrivateProfileString(TRASH_SECTION, szBuffer, nullptr, TRASH_INI);
      SendMessage(hList, LB_DELETESTRING, (WPARAM)nList, 0);
    } else {
      nList++;
    }
    sid++;
  }

  SetWindowText(hWnd, TRASH_TITLE);
  if (nstring != 0 && IsIconic(hWnd)) InvalidateRect(hWnd, nullptr, TRUE);
  return 1;
}

int DeleteFile(HWND hWnd, LPCSTR szFile) {
  using dos::remove;
  BOOL bRetry;
  short nAns;
  WORD err;
  WORD attrib;
  char s[192];

  bRetry = TRUE;
  nAns = IDYES;
  while (bRetry) {
    err = (WORD)remove(szFile);
    bRetry = FALSE;
    if (err != (WORD)-1) break;

    if (errno == EACCES) {
      // Without the file's attributes there is no read-only bit to offer to
      // clear: the file is reported as one that may not be deleted.
      if (_dos_getfileattr(szFile, &attrib) == 0 && (attrib & _A_RDONLY)) {
        wsprintf(s, "Delete Readonly file: %s ?", szFile);
        nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                                 MB_YESNOCANCEL | MB_ICONQUESTION);
        if (nAns == IDYES) {
          _dos_setfileattr(szFile, (WORD)(attrib & ~_A_RDONLY));
          bRetry = TRUE;
        }
      } else {
        wsprintf(s, "Unable to delete %s -- Access Denied!", szFile);
        nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                                 MB_OKCANCEL | MB_ICONEXCLAMATION);
      }
    } else if (errno == ENOENT) {
      wsprintf(s, "Unable to delete %s -- No such path!", szFile);
      nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                               MB_OKCANCEL | MB_ICONEXCLAMATION);
    } else {
      wsprintf(s, "Unable to delete %s -- Reason Unknown!", szFile);
      nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                               MB_OKCANCEL | MB_ICONEXCLAMATION);
    }
  }
  return nAns;
}
