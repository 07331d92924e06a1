// Trashing: every file dropped on the window or its icon is listed, recorded
// with its identity and then hidden. Every key of a drop is written before
// its first file is hidden, so a file is never hidden without a record that
// brings it back, and the record reaches the disk once for the drop; what
// cannot be done whole is undone and said.
#include <cerrno>
#include <cstring>

#include "platform/files/dos.h"
#include "shell/vumble.h"

static int TrashRefused(HWND hWnd, LPCSTR szFile, LPCSTR szReason);
static BOOL DroppedEntry(HDROP hdrop, short m, LPSTR szBuffer, LPSTR szTemp);

// How far each file of a part got: recorded (its key is written), then
// hidden; or recorded as hidden already (a marked entry).
#define DROP_RECORDED 1
#define DROP_HIDDEN 2
#define DROP_MARKED 3
static BYTE abDrop[32767];
static WORD awAttrib[32767];  // each file's attributes as the drop found them

void TrashDroppedFiles(HWND hWnd, WPARAM wParam) {
  HWND hList;
  DWORD nch;
  HDROP hdrop;
  short nFiles;
  short m;
  UINT nLength;
  char szBuffer[TRASH_PATH_SIZE];
  WORD attrib;
  char szTemp[TRASH_ENTRY_SIZE];
  char szOther[TRASH_OTHER_SIZE];
  char szId[TRASH_ID_SIZE];
  char szValue[TRASH_ID_SIZE];
  char s[TRASH_TEXT_SIZE];
  LRESULT nIndex;
  int nAns = IDOK;
  unsigned err;

  hList = GetWindow(hWnd, GW_CHILD);
  nch = (DWORD)SendMessage(hList, LB_GETCOUNT, 0, 0);
  hdrop = (HDROP)wParam;
  // The platform hands a larger drop over in parts of at most 32,767 files.
  nFiles = (short)DragQueryFile(hdrop, 0xFFFF, nullptr, 0);
  std::memset(abDrop, 0, sizeof(abDrop));

  for (m = 0; m < nFiles && nAns != IDCANCEL; m++) {
    // An entry holds every path the system can name, with its mark. A
    // longer path would come back cut, and a cut path names another file:
    // it is refused before anything is changed, shown as far as it fits
    // and marked as cut.
    nLength = DragQueryFile(hdrop, (UINT)m, nullptr, 0);
    if (nLength == 0) continue;
    if (nLength > sizeof(szBuffer) - 1) {
      DragQueryFile(hdrop, (UINT)m, szBuffer, sizeof(szBuffer));
      std::strcpy(szBuffer + sizeof(szBuffer) - 4, "...");
      nAns = TrashRefused(hWnd, szBuffer, "Path too long!");
      continue;
    }
    DragQueryFile(hdrop, (UINT)m, szBuffer, sizeof(szBuffer));
    if (szBuffer[0] == '\0') continue;
    // One spelling per path: "a//b", "a/./b" and "a/b/" are "a/b", and
    // where the folder matches names without regard to case, the name is
    // the one it stores.
    CleanPath(szBuffer);
    _dos_storedname(szBuffer, szBuffer, sizeof(szBuffer));

    // Without its attributes there is no telling whether the file is hidden
    // already, and without its identity an emptying could not tell it from
    // another file: it is not trashed. The record and the lists the
    // platform keeps are in use by it and are never trashed.
    if (_dos_getfileattr(szBuffer, &attrib) != 0) {
      nAns = TrashRefused(hWnd, szBuffer, "Access Denied!");
      continue;
    }
    err = _dos_getfileid(szBuffer, szId, sizeof(szId));
    if (err != 0) {
      nAns = TrashRefused(hWnd, szBuffer,
                          err == EBUSY ? "File in use!" : "Access Denied!");
      continue;
    }

    // One entry per file: a path in the trash in either form (also one
    // another copy of the program put there) adds nothing.
    OtherEntry(szBuffer, szOther);
    if (GetTrashedId(szBuffer, szValue, sizeof(szValue)) ||
        GetTrashedId(szOther, szValue, sizeof(szValue)))
      continue;
    // Nor does the same file under another path (a folder that is a link,
    // a bind mount): found by its identity.
    if ((attrib & _A_HIDDEN) && FindSameFile(hList, szBuffer, szId) >= 0)
      continue;

    // The entry has room for the mark before the longest path.
    std::memset(szTemp, 0, sizeof(szTemp));
    if (attrib & _A_HIDDEN) szTemp[0] = '!';
    std::strcat(szTemp, szBuffer);

    // A file whose line does not fit is not recorded either, nor is the
    // rest of this part: what is in the trash is always in sight.
    nIndex = SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szTemp);
    if (nIndex < 0) {
      wsprintf(s, "Unable to trash %s -- Trash is full!", szBuffer);
      MessageBox(hWnd, s, TRASH_TITLE, MB_OK | MB_ICONEXCLAMATION);
      break;
    }
    if (!WritePrivateProfileString(TRASH_SECTION, szTemp, szId, TRASH_INI)) {
      SendMessage(hList, LB_DELETESTRING, (WPARAM)nIndex, 0);
      nAns = TrashRefused(hWnd, szBuffer, "Cannot record it!");
      continue;
    }
    abDrop[m] = (BYTE)(attrib & _A_HIDDEN ? DROP_MARKED : DROP_RECORDED);
    awAttrib[m] = attrib;
  }

  // Hidden is hidden from the file managers too; a file that cannot be
  // hidden so is not in the trash. After Cancel, the rest of the part
  // leaves the trash unhidden.
  nAns = IDOK;
  for (m = 0; m < nFiles; m++) {
    if (abDrop[m] != DROP_RECORDED) continue;
    if (!DroppedEntry(hdrop, m, szBuffer, szTemp)) continue;
    if (nAns != IDCANCEL &&
        _dos_setfileattr(szBuffer, (WORD)(awAttrib[m] | _A_HIDDEN)) == 0) {
      abDrop[m] = DROP_HIDDEN;
      continue;
    }
    abDrop[m] = 0;
    WritePrivateProfileString(TRASH_SECTION, szTemp, nullptr, TRASH_INI);
    nIndex = FindEntryLine(hList, szTemp);
    if (nIndex >= 0) SendMessage(hList, LB_DELETESTRING, (WPARAM)nIndex, 0);
    if (nAns != IDCANCEL)
      nAns = TrashRefused(hWnd, szBuffer, "Cannot hide it!");
  }

  // Hiding changed the file's change time, which its identity keeps: the
  // key takes the identity the hide left. A kill before leaves the first,
  // which never allows a deletion.
  for (m = 0; m < nFiles; m++) {
    if (abDrop[m] != DROP_HIDDEN) continue;
    if (!DroppedEntry(hdrop, m, szBuffer, szTemp)) continue;
    RenewTrashedId(szTemp);
  }

  DragFinish(hdrop);

  if (nch == 0 && nFiles > 0 && IsIconic(hWnd))
    InvalidateRect(hWnd, nullptr, TRUE);
}

// The path of the part's file `m` as its plain entry was made, and that
// entry.
static BOOL DroppedEntry(HDROP hdrop, short m, LPSTR szBuffer, LPSTR szTemp) {
  if (DragQueryFile(hdrop, (UINT)m, szBuffer, TRASH_PATH_SIZE) == 0)
    return FALSE;
  CleanPath(szBuffer);
  _dos_storedname(szBuffer, szBuffer, TRASH_PATH_SIZE);
  std::strcpy(szTemp, szBuffer);
  return TRUE;
}

// Tells the user a dropped file is not trashed; OK goes on with the next
// file, Cancel leaves the rest of the drop.
static int TrashRefused(HWND hWnd, LPCSTR szFile, LPCSTR szReason) {
  char s[TRASH_TEXT_SIZE];

  wsprintf(s, "Unable to trash %s -- %s", szFile, szReason);
  return MessageBox(hWnd, s, TRASH_TITLE, MB_OKCANCEL | MB_ICONEXCLAMATION);
}
