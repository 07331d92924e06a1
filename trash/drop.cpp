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
static BOOL OpenDropIndex(HWND hList, HDROP hdrop, short nFiles,
                          SAMEINDEX* lpIndex);

// How far each file of a part got: recorded (its key is written), then
// hidden; or recorded as hidden already (a marked entry), or as a file the
// trash hid before whose entry took its new path.
#define DROP_RECORDED 1
#define DROP_HIDDEN 2
#define DROP_MARKED 3
#define DROP_FOLLOWED 4
typedef struct tagDROPPED {
  BYTE bState;
  WORD wAttrib;  // the file's attributes as the drop found them
} DROPPED;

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
  char szSame[TRASH_ENTRY_SIZE];
  char szId[TRASH_ID_SIZE];
  char szValue[TRASH_ID_SIZE];
  char s[TRASH_TEXT_SIZE];
  LRESULT nIndex;
  int nAns = IDOK;
  unsigned err;
  HGLOBAL hDropped;
  DROPPED* lpDropped;
  SAMEINDEX index;
  BOOL bIndexed = FALSE;

  hList = GetWindow(hWnd, GW_CHILD);
  nch = (DWORD)SendMessage(hList, LB_GETCOUNT, 0, 0);
  hdrop = (HDROP)wParam;
  // The platform hands a larger drop over in parts of at most 32,767 files.
  nFiles = (short)DragQueryFile(hdrop, 0xFFFF, nullptr, 0);
  hDropped = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                         (DWORD)(nFiles > 0 ? nFiles : 1) * sizeof(DROPPED));
  lpDropped = (DROPPED*)GlobalLock(hDropped);
  if (!lpDropped) {
    if (hDropped) GlobalFree(hDropped);
    MessageBox(hWnd, "Unable to trash -- Out of memory!", TRASH_TITLE,
               MB_OK | MB_ICONEXCLAMATION);
    DragFinish(hdrop);
    return;
  }
  index.hMem = 0;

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
    // a bind mount): found by its identity. Only a hidden file can be in
    // the trash.
    if (attrib & _A_HIDDEN) {
      if (!bIndexed &&
          !(bIndexed = OpenDropIndex(hList, hdrop, nFiles, &index))) {
        nAns = TrashRefused(hWnd, szBuffer, "Out of memory!");
        continue;
      }
      if (FindSameFile(&index, szBuffer, szId, (attrib & _A_TRASHED) != 0,
                       szSame)) {
        // The file the trash hid, moved since (its folder renamed): its
        // entry takes the path it has now, and stays as it was.
        if (!_dos_samefile(szSame + (szSame[0] == '!' ? 1 : 0), szBuffer)) {
          if (MoveEntry(hList, szSame, szBuffer)) {
            AddSameIndex(&index, szSame, szId);
            lpDropped[m].bState = DROP_FOLLOWED;
          } else {
            nAns = TrashRefused(hWnd, szBuffer, "Cannot record it!");
          }
        }
        continue;
      }
    }

    // The entry has room for the mark before the longest path. A file the
    // trash hid itself, out of the trash now (its entry taken out while its
    // path led nowhere), was not hidden by its owner: it takes a plain
    // entry, so that a restore shows it.
    std::memset(szTemp, 0, sizeof(szTemp));
    if ((attrib & _A_HIDDEN) && !(attrib & _A_TRASHED)) szTemp[0] = '!';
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
    AddSameIndex(&index, szTemp, szId);
    lpDropped[m].bState =
        (BYTE)(szTemp[0] == '!' ? DROP_MARKED : DROP_RECORDED);
    lpDropped[m].wAttrib = attrib;
  }
  if (bIndexed) CloseSameIndex(&index);

  // Hidden is hidden from the file managers too; a file that cannot be
  // hidden so is not in the trash. After Cancel, the rest of the part
  // leaves the trash unhidden. A key is read again first: while a box was
  // up, another copy may have restored or emptied the entry, and a file
  // whose key went is never hidden.
  nAns = IDOK;
  for (m = 0; m < nFiles; m++) {
    if (lpDropped[m].bState != DROP_RECORDED) continue;
    if (!DroppedEntry(hdrop, m, szBuffer, szTemp)) continue;
    if (!GetTrashedId(szTemp, szValue, sizeof(szValue))) {
      lpDropped[m].bState = 0;
      nIndex = FindEntryLine(hList, szTemp);
      if (nIndex >= 0) SendMessage(hList, LB_DELETESTRING, (WPARAM)nIndex, 0);
      continue;
    }
    if (nAns != IDCANCEL &&
        _dos_setfileattr(szBuffer, (WORD)(lpDropped[m].wAttrib | _A_HIDDEN |
                                          _A_TRASHED)) == 0) {
      lpDropped[m].bState = DROP_HIDDEN;
      continue;
    }
    lpDropped[m].bState = 0;
    // Its key goes; but a file visible when it was dropped that is hidden
    // now (trashed again by another copy while a box was up, after a
    // restore there; or left hidden by a hide that could not be undone) is
    // in the trash: its key and line stay.
    if (_dos_getfileattr(szBuffer, &attrib) == 0 && (attrib & _A_HIDDEN))
      continue;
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
    if (lpDropped[m].bState != DROP_HIDDEN) continue;
    if (!DroppedEntry(hdrop, m, szBuffer, szTemp)) continue;
    RenewTrashedId(szTemp);
  }

  GlobalUnlock(hDropped);
  GlobalFree(hDropped);
  DragFinish(hdrop);

  if (nch == 0 && nFiles > 0 && IsIconic(hWnd))
    InvalidateRect(hWnd, nullptr, TRUE);
}

// The index of the trash by identity, with room for every file of the part:
// made at the part's first file that is hidden already. FALSE where there
// is no memory for it.
static BOOL OpenDropIndex(HWND hList, HDROP hdrop, short nFiles,
                          SAMEINDEX* lpIndex) {
  DWORD dwMore = 0;
  short m;

  for (m = 0; m < nFiles; m++)
    dwMore += DragQueryFile(hdrop, (UINT)m, nullptr, 0) + 3 + TRASH_ID_SIZE;
  return OpenSameIndex(hList, dwMore, (DWORD)nFiles, lpIndex);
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
