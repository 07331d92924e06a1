// Emptying: every file in the trash is deleted for real, with a question
// before a read-only file goes and a report for each one that cannot go.
// Only the very file that was trashed is deleted, while its key is still in
// the record. Cancel in any box stops the walk.
//
// Every key is marked before the first file goes, so that an emptying that
// was stopped (a kill, a power cut) is told from a file that someone else
// deleted: the next one finishes it without a word.
//
// A folder goes whole, with all it holds, or the user is told why not; the
// entries of the files that were in it leave with it.
#include <cerrno>
#include <cstring>

#include "platform/files/dos.h"
#include "shell/vumble.h"

static short AccessDenied(HWND hWnd, LPCSTR szFile);
static void MarkAllKeys(HWND hList, BOOL bMark);
static void FollowRenamedFolders(HWND hList);
static void KeepAnswering(void);
static int TrashedInside(LPCSTR szPath, LPSTR szId, unsigned nSize);
static void LeaveInnerEntries(HWND hList, LPCSTR szEntry, short* lpnList,
                              short* lpsid);
static void LeaveLinesFrom(HWND hList, short i, LPCSTR szStart, LPCSTR szFolder,
                           short* lpsid);
static BOOL LeaveIfInside(HWND hList, short i, LPCSTR szFolder);
static BOOL IsInside(LPCSTR szPath, LPCSTR szFolder);
static BOOL StartsAlike(LPCSTR szLine, LPCSTR szStart, size_t nLength);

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
  short nOther;
  char szBuffer[TRASH_ENTRY_SIZE];
  char szOther[TRASH_OTHER_SIZE];
  char szId[TRASH_ID_SIZE];
  char s[TRASH_TEXT_SIZE];
  short nchar;
  short nContinue;
  BOOL bBoth;
  BOOL bLeaves;
  BOOL bFolder;
  DWORD dwFound;

  hList = GetWindow(hWnd, GW_CHILD);
  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  if (nstring != 0 && IsIconic(hWnd)) DrawGubbo(hWnd);
  FollowRenamedFolders(hList);
  MarkAllKeys(hList, TRUE);

  nList = 0;
  sid = 0;
  nContinue = 1;
  while (sid < nstring && nContinue != IDCANCEL) {
    szBuffer[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)nList, (LPARAM)szBuffer);
    nchar = (short)(szBuffer[0] == '!' ? 1 : 0);
    sid++;

    // An entry whose key has left the record (another copy restored it, or
    // a hand edit took it out) is no longer trashed: its line just leaves.
    if (!GetTrashedMark(szBuffer, szId, sizeof(szId), &dwFound)) {
      SendMessage(hList, LB_DELETESTRING, (WPARAM)nList, 0);
      continue;
    }
    SetWindowText(hWnd, szBuffer + nchar);

    // Nothing is deleted whose key could not go after it: writing the key's
    // value back tells whether the record takes writes. A key that lost its
    // mark (a copy rewrote it) takes it again, at the cost of a sync.
    if (!MarkTrashedKey(szBuffer, szId, dwFound ? dwFound : MARK_THIS)) {
      wsprintf(s, "Unable to delete %s -- Cannot record it!", szBuffer + nchar);
      nContinue = (short)MessageBox(hWnd, s, TRASH_TITLE,
                                    MB_OKCANCEL | MB_ICONEXCLAMATION);
      nList++;
      continue;
    }

    // A plain entry says the file was visible when it was trashed: it is
    // deleted only while it is still hidden from the file managers. A file
    // in the trash in both forms has a plain entry too.
    // A marked entry says the file was hidden before it was trashed: it is
    // deleted only while it is hidden still.
    bBoth = InTrashTwice(szBuffer, szOther);
    nContinue = (short)DeleteFile(
        hWnd, szBuffer, szId,
        HiddenRule(szBuffer, bBoth) |
            (dwFound == MARK_EARLIER || dwFound == MARK_LINE ? _RID_FINISH : 0),
        &bLeaves, &bFolder);
    if (!bLeaves) {
      nList++;  // the line stays, and so does the file's hidden attribute
      // A folder that went with its line left behind took its files along.
      if (bFolder) LeaveInnerEntries(hList, szBuffer, &nList, &sid);
      continue;
    }

    // Every key and line of the path goes. A line of it further down will
    // not be dealt with again; one above, which stayed, moves this one up.
    RemoveTrashedKey(szBuffer);
    if (bBoth) RemoveTrashedKey(szOther);
    SendMessage(hList, LB_DELETESTRING, (WPARAM)nList, 0);
    if (bBoth && (nOther = (short)FindEntryLine(hList, szOther)) >= 0) {
      SendMessage(hList, LB_DELETESTRING, (WPARAM)nOther, 0);
      if (nOther < nList)
        nList--;
      else
        sid++;
    }
    // A folder that went took the files in it along.
    if (bFolder) LeaveInnerEntries(hList, szBuffer, &nList, &sid);
  }

  // What stays in the trash loses the mark.
  MarkAllKeys(hList, FALSE);
  SetWindowText(hWnd, TRASH_TITLE);
  if (nstring != 0 && IsIconic(hWnd)) InvalidateRect(hWnd, nullptr, TRUE);
  return 1;
}

// Marks every listed key as this emptying's, and one that bore a mark as an
// earlier one's; without `bMark`, takes every mark off. The marks reach the
// disk together, before the first deletion. A key whose file went with its
// line left behind keeps its mark throughout.
static void MarkAllKeys(HWND hList, BOOL bMark) {
  short nstring;
  short i;
  char szBuffer[TRASH_ENTRY_SIZE];
  char szId[TRASH_ID_SIZE];
  DWORD dwFound;

  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  for (i = 0; i < nstring; i++) {
    szBuffer[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szBuffer);
    if (!GetTrashedMark(szBuffer, szId, sizeof(szId), &dwFound) ||
        dwFound == MARK_LINE)
      continue;
    if (bMark)
      MarkTrashedKey(szBuffer, szId, dwFound ? MARK_EARLIER : MARK_THIS);
    else if (dwFound)
      MarkTrashedKey(szBuffer, szId, 0);
  }
}

// An entry whose folder was renamed since the drop follows it before the
// marks are made (record.cpp): the emptying then reaches the file where it
// is. A line that moved is looked at again where it went, and found in its
// folder then. The lines of a folder found where it was sort together: it
// is looked at once.
static void FollowRenamedFolders(HWND hList) {
  short nstring;
  short i;
  char szBuffer[TRASH_ENTRY_SIZE];
  char szId[TRASH_ID_SIZE];
  char szInPlace[TRASH_ENTRY_SIZE];
  LPCSTR lpFile;
  LPCSTR lpSlash;
  size_t nFolder;

  szInPlace[0] = '\0';
  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  for (i = 0; i < nstring;) {
    szBuffer[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szBuffer);
    lpFile = szBuffer + (szBuffer[0] == '!' ? 1 : 0);
    lpSlash = std::strrchr(lpFile, '/');
    nFolder = lpSlash ? (size_t)(lpSlash - lpFile) : 0;
    if (nFolder == 0 ||
        (std::strlen(szInPlace) == nFolder &&
         std::strncmp(szInPlace, lpFile, nFolder) == 0) ||
        !GetTrashedId(szBuffer, szId, sizeof(szId))) {
      i++;
      continue;
    }
    switch (FollowEntry(hList, szBuffer, szId)) {
      case 0:
        continue;
      case EEXIST:
        std::memcpy(szInPlace, lpFile, nFolder);
        szInPlace[nFolder] = '\0';
        break;
      default:
        break;
    }
    i++;
  }
}

// Deletes the very file `szId` names at the path of `szEntry`, and nothing
// else. Returns IDYES when no box was needed, else the user's answer to the
// last box; `*lpbLeaves` tells whether the entry leaves the trash: the file
// is gone, it is another file, it was shown again by other means, or its
// key left the record while a box was up; `*lpbFolder`, whether a folder
// went whole, and with it what it held.
int DeleteFile(HWND hWnd, LPCSTR szEntry, LPCSTR szId, UINT wFlags,
               BOOL* lpbLeaves, BOOL* lpbFolder) {
  LPCSTR szFile = szEntry[0] == '!' ? szEntry + 1 : szEntry;
  BOOL bRetry;
  BOOL bAsked = FALSE;
  short nAns;
  unsigned err;
  WORD attrib;
  char s[TRASH_TEXT_SIZE];
  char szNow[TRASH_ID_SIZE];
  char szFound[TRASH_PATH_SIZE];

  *lpbLeaves = FALSE;
  *lpbFolder = FALSE;
  bRetry = TRUE;
  nAns = IDYES;
  while (bRetry) {
    // A folder goes whole; the platform lets the desktop in meanwhile.
    err = _dos_removetree(szFile, szId, wFlags, szFound, sizeof(szFound),
                          KeepAnswering, TrashedInside);
    bRetry = FALSE;
    if (err == 0 || err == _DOS_ESHOWN) {
      *lpbLeaves = TRUE;
      *lpbFolder = err == 0 && szFound[0] != '\0';
      break;
    }

    if (err == _DOS_ELINE) {
      // Gone, but its name stays hidden, and would hide the next file made
      // there: the entry stays, marked, until its line can be erased.
      *lpbFolder = szFound[0] != '\0';
      MarkTrashedKey(szEntry, szId, MARK_LINE);
      wsprintf(s, "Deleted %s -- Cannot erase its .hidden line!", szFile);
      nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                               MB_OKCANCEL | MB_ICONEXCLAMATION);
    } else if (err == _DOS_EHIDDEN) {
      // Not deleted, and it cannot be shown again: it stays in the trash.
      wsprintf(s, "Unable to delete %s -- Cannot show it!", szFile);
      nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                               MB_OKCANCEL | MB_ICONEXCLAMATION);
    } else if (err == _DOS_EREPLACED || err == _DOS_ECHANGED) {
      // Not the file that was trashed, or not as it was: the platform shows
      // it again where it is in the folder the file was trashed from, and
      // it leaves the trash.
      *lpbLeaves = TRUE;
      wsprintf(s,
               err == _DOS_ECHANGED
                   ? "Unable to delete %s -- File was changed!"
                   : "Unable to delete %s -- File was replaced!",
               szFile);
      nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                               MB_OKCANCEL | MB_ICONEXCLAMATION);
    } else if (err == _DOS_EREADONLY) {
      // A read-only file or folder inside a folder: asked once for the
      // folder, naming the first one found. Nothing in it has gone yet.
      bAsked = TRUE;
      wsprintf(s, "Delete Readonly file: %s ?", szFound);
      nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                               MB_YESNOCANCEL | MB_ICONQUESTION);
      if (nAns == IDYES && !GetTrashedId(szEntry, szNow, sizeof(szNow)))
        *lpbLeaves = TRUE;
      else if (nAns == IDYES) {
        wFlags |= _RID_READONLY;
        bRetry = TRUE;
      }
    } else if (err == EBUSY) {
      // Something is mounted inside the folder: it stays, and all it holds.
      wsprintf(s, "Unable to delete %s -- File in use!", szFile);
      nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                               MB_OKCANCEL | MB_ICONEXCLAMATION);
    } else if (err == EACCES) {
      // Without the file's attributes there is no read-only bit to offer to
      // clear, and a bit that would not clear is not offered again: the
      // file is reported as one that may not be deleted.
      if (!bAsked && _dos_getfileattr(szFile, &attrib) == 0 &&
          (attrib & _A_RDONLY)) {
        bAsked = TRUE;
        wsprintf(s, "Delete Readonly file: %s ?", szFile);
        nAns = (short)MessageBox(hWnd, s, TRASH_TITLE,
                                 MB_YESNOCANCEL | MB_ICONQUESTION);
        // The record is asked again first: another copy may have taken the
        // file back while the user was answering.
        if (nAns == IDYES && !GetTrashedId(szEntry, szNow, sizeof(szNow)))
          *lpbLeaves = TRUE;
        // Nor is the bit cleared on a file put at the path meanwhile: the
        // next try says what is there now.
        else if (nAns == IDYES && _dos_checkid(szFile, szId, 0) != 0)
          bRetry = TRUE;
        else if (nAns == IDYES &&
                 _dos_setfileattr(szFile, (WORD)(attrib & ~_A_RDONLY)) == 0)
          bRetry = TRUE;
        else if (nAns == IDYES)
          nAns = AccessDenied(hWnd, szFile);
      } else {
        nAns = AccessDenied(hWnd, szFile);
      }
    } else if (err == ENOENT) {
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

static short AccessDenied(HWND hWnd, LPCSTR szFile) {
  char s[TRASH_TEXT_SIZE];

  wsprintf(s, "Unable to delete %s -- Access Denied!", szFile);
  return (short)MessageBox(hWnd, s, TRASH_TITLE,
                           MB_OKCANCEL | MB_ICONEXCLAMATION);
}

// Lets the desktop in while a folder is deleted: the window repaints what
// was uncovered, and the host answers the window manager, so that the can
// is not taken for hung. The rest of the input waits for the walk's end.
// The host is let in once a call: what it uncovers is painted after it.
static void KeepAnswering(void) {
  MSG msg;
  UINT wRemove;

  wRemove = PM_REMOVE;
  while (PeekMessage(&msg, nullptr, WM_PAINT, WM_PAINT, wRemove)) {
    DispatchMessage(&msg);
    wRemove = PM_REMOVE | PM_NOYIELD;
  }
}

// The identity the trash keeps for a path inside a folder being deleted,
// in either form of its entry: a file trashed on its own after its folder
// was is no change to the folder.
static int TrashedInside(LPCSTR szPath, LPSTR szId, unsigned nSize) {
  char szOther[TRASH_OTHER_SIZE];

  if (std::strlen(szPath) >= TRASH_PATH_SIZE) return 0;
  if (GetTrashedId(szPath, szId, (int)nSize)) return 1;
  OtherEntry(szPath, szOther);
  return GetTrashedId(szOther, szId, (int)nSize);
}

// The entries of the files inside the folder of `szEntry`, which is gone,
// leave without a word. Marked lines of them sort before the folder's own
// line, among the lines that stayed; the others after it, among the lines
// that begin like its entry in any case, and for a marked folder among the
// plain lines that begin like its path. A line further down will not be
// dealt with again.
static void LeaveInnerEntries(HWND hList, LPCSTR szEntry, short* lpnList,
                              short* lpsid) {
  LPCSTR szFolder;
  short i;
  short nstring;
  char szLine[TRASH_ENTRY_SIZE];

  szFolder = szEntry[0] == '!' ? szEntry + 1 : szEntry;
  i = 0;
  while (i < *lpnList) {
    if (LeaveIfInside(hList, i, szFolder))
      (*lpnList)--;
    else
      i++;
  }
  LeaveLinesFrom(hList, *lpnList, szEntry, szFolder, lpsid);
  if (szEntry[0] != '!') return;
  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  for (i = *lpnList; i < nstring; i++) {
    szLine[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szLine);
    if (StartsAlike(szLine, szFolder, std::strlen(szFolder))) break;
  }
  LeaveLinesFrom(hList, i, szFolder, szFolder, lpsid);
}

// From line `i` on, while the lines begin like `szStart`, those of files
// inside `szFolder` leave.
static void LeaveLinesFrom(HWND hList, short i, LPCSTR szStart, LPCSTR szFolder,
                           short* lpsid) {
  char szLine[TRASH_ENTRY_SIZE];
  short nstring;

  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  while (i < nstring) {
    szLine[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szLine);
    if (!StartsAlike(szLine, szStart, std::strlen(szStart))) break;
    if (LeaveIfInside(hList, i, szFolder)) {
      (*lpsid)++;
      nstring--;
    } else {
      i++;
    }
  }
}

// Takes line `i` out of the trash, key and line, where it is the entry of
// a file inside `szFolder`.
static BOOL LeaveIfInside(HWND hList, short i, LPCSTR szFolder) {
  char szLine[TRASH_ENTRY_SIZE];

  szLine[0] = '\0';
  SendMessage(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szLine);
  if (!IsInside(szLine[0] == '!' ? szLine + 1 : szLine, szFolder) ||
      !RemoveTrashedKey(szLine))
    return FALSE;
  SendMessage(hList, LB_DELETESTRING, (WPARAM)i, 0);
  return TRUE;
}

static BOOL IsInside(LPCSTR szPath, LPCSTR szFolder) {
  size_t nLength = std::strlen(szFolder);

  return std::strncmp(szPath, szFolder, nLength) == 0 && szPath[nLength] == '/';
}

// Whether `szLine` begins with the `nLength` bytes of `szStart`, ASCII
// letters compared without case, as the sorted list orders them.
static BOOL StartsAlike(LPCSTR szLine, LPCSTR szStart, size_t nLength) {
  size_t i;
  char a;
  char b;

  for (i = 0; i < nLength; i++) {
    a = szLine[i];
    b = szStart[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
    if (a != b || a == '\0') return FALSE;
  }
  return TRUE;
}
