// The record file "VUMBLE.INI": every key of the section "TrashedFiles" is
// one trash entry, its value the identity of the file that was trashed.
// FillListWindow loads them into the trash list once, when the main window
// is created; the other procedures here answer what the record holds.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/dos.h"
#include "shell/vumble.h"

// The read block starts at the size a small trash needs and doubles until
// every key name fits. The names of a record are never longer than the
// record itself: the last block holds those of the largest record a full
// trash writes, and of any record as large.
#define FILL_FIRST_BLOCK 20000UL
#define FILL_LAST_BLOCK TRASH_RECORD_SIZE

// No value of a profile line can hold a line end: a default made of one
// tells a missing key from an empty value.
#define NO_KEY "\n"

static BOOL IsEntryName(LPCSTR szName);
static void AdoptIdentity(LPCSTR szEntry);
static BOOL CheckRecord(HWND hWnd);

void FillListWindow(HWND hList) {
  HWND hWnd;
  HGLOBAL hMem = 0;
  LPSTR lpList = nullptr;
  DWORD dwSize;
  int nchars = 0;
  int m;
  int n;
  DWORD dwLeft = 0;
  char szFile[TRASH_ENTRY_SIZE];
  char s[96];

  hWnd = GetParent(hList);
  if (!CheckRecord(hWnd)) return;

  // A block too small for every name comes back filled to its size less
  // two: the names are read again into one twice as large.
  for (dwSize = FILL_FIRST_BLOCK;;
       dwSize = dwSize * 2 < FILL_LAST_BLOCK ? dwSize * 2 : FILL_LAST_BLOCK) {
    hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, dwSize);
    lpList = (LPSTR)GlobalLock(hMem);
    if (!lpList) break;
    nchars = GetPrivateProfileString(TRASH_SECTION, nullptr, "", lpList,
                                     (int)dwSize, TRASH_INI);
    if ((DWORD)nchars != dwSize - 2 || dwSize == FILL_LAST_BLOCK) break;
    GlobalUnlock(hMem);
    GlobalFree(hMem);
    hMem = 0;
    lpList = nullptr;
  }

  // Key names, each ended by a NUL. A name that is no entry (too long for
  // one, empty, or no absolute path) is left out and the walk goes on: a cut
  // or relative name would be the path of another file.
  if (lpList) {
    m = 0;
    n = 0;
    while (m < nchars) {
      if (lpList[m] != '\0') {
        if (n < (int)sizeof(szFile) - 1) szFile[n] = lpList[m];
        n++;
      } else {
        if (n < (int)sizeof(szFile)) {
          szFile[n] = '\0';
          if (IsEntryName(szFile)) {
            if (dwLeft == 0 &&
                SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szFile) >= 0)
              AdoptIdentity(szFile);
            else
              dwLeft++;
          }
        }
        n = 0;
      }
      m++;
    }
  }

  if (lpList) GlobalUnlock(hMem);
  if (hMem) GlobalFree(hMem);

  // Entries the list cannot hold stay in the record, untouched; they are
  // listed at a start when the trash has room again.
  if (dwLeft) {
    wsprintf(s, "Trash is full -- %lu trashed files are not listed!", dwLeft);
    MessageBox(hWnd, s, TRASH_TITLE, MB_OK | MB_ICONEXCLAMATION);
  }
}

// A record that others may change, or that is no plain file, could name any
// file; one that cannot be read holds what no one knows. It is not used,
// and the user is told once. The platform takes no write to it, so every
// drop then says it cannot record.
static BOOL CheckRecord(HWND hWnd) {
  char szPath[TRASH_PATH_SIZE];
  char s[TRASH_TEXT_SIZE];
  int nCheck;

  nCheck = CheckPrivateProfile(TRASH_INI, szPath, sizeof(szPath));
  if (nCheck == PF_OK) return TRUE;
  wsprintf(s,
           nCheck == PF_NOTPLAIN ? "Unable to use %s -- Not a plain file!"
           : nCheck == PF_UNREADABLE
               ? "Unable to use %s -- Cannot read it!"
               : "Unable to use %s -- Others can change it!",
           szPath);
  MessageBox(hWnd, s, TRASH_TITLE, MB_OK | MB_ICONEXCLAMATION);
  return FALSE;
}

// An entry is an absolute path, after its mark.
static BOOL IsEntryName(LPCSTR szName) {
  return szName[szName[0] == '!' ? 1 : 0] == '/';
}

// An entry written without an identity (by hand, or before identities were
// kept), or with a value that is none, takes that of the hidden file at its
// path, so that an emptying can tell that file from another. A visible file
// is not the one trashed: it keeps no identity and an emptying will not
// delete it. An identity of a form written before takes what is kept now
// (the change time, the volume) where its file is still the very one.
static void AdoptIdentity(LPCSTR szEntry) {
  char szId[TRASH_ID_SIZE];
  char szNow[TRASH_ID_SIZE];
  LPCSTR szFile;
  WORD attrib;
  DWORD dwMark;
  int nForm;

  if (!GetTrashedMark(szEntry, szId, sizeof(szId), &dwMark)) return;
  nForm = _dos_fileidform(szId);
  if (nForm == _ID_CURRENT) return;
  szFile = szEntry + (szEntry[0] == '!' ? 1 : 0);
  if (nForm == _ID_OLD) {
    if (_dos_renewfileid(szFile, szId, _RID_COMPLETE, szNow, sizeof(szNow)) ==
        0)
      MarkTrashedKey(szEntry, szNow, dwMark);
    return;
  }
  if (_dos_getfileattr(szFile, &attrib) != 0 || !(attrib & _A_HIDDEN)) return;
  if (_dos_getfileid(szFile, szNow, sizeof(szNow)) != 0) return;
  // A record that cannot be written keeps the value it had.
  MarkTrashedKey(szEntry, szNow, dwMark);
}

// After a change of the program's own to the file of `szEntry` (hiding it,
// hiding it again), its key takes the file's identity as the change left
// it, mark and all: only another program's change then tells at emptying.
// FALSE where the file is not (only) what the key names, or the record
// takes no write; the key keeps its identity then, which never lets the
// file be deleted.
BOOL RenewTrashedId(LPCSTR szEntry) {
  return _dos_renewprofileid(TRASH_INI, TRASH_SECTION, szEntry,
                             szEntry + (szEntry[0] == '!' ? 1 : 0));
}

// Whether `szEntry` is a key of the record now (read again when another
// copy changed it); its value, the identity, goes into `szId`.
BOOL GetTrashedId(LPCSTR szEntry, LPSTR szId, int nSize) {
  return GetTrashedMark(szEntry, szId, nSize, nullptr);
}

// An emptying marks the key of each file before it deletes any ("~", the
// mark and a space before the identity), and takes the mark off the keys
// that stay. A key it finds marked already was left by an emptying that was
// stopped (MARK_EARLIER): if its file is gone from its folder, that one
// deleted it. A file deleted whose name its folder's .hidden kept keeps its
// key, marked so (MARK_LINE), until an emptying erases the line. GetTrashedMark
// is GetTrashedId that also says the mark, 0 for none.
BOOL GetTrashedMark(LPCSTR szEntry, LPSTR szId, int nSize, DWORD* lpdwMark) {
  char szValue[TRASH_ID_SIZE + 16];
  LPSTR lpId = szValue;
  DWORD dwMark = 0;

  if (lpdwMark) *lpdwMark = 0;
  szId[0] = '\0';
  GetPrivateProfileString(TRASH_SECTION, szEntry, NO_KEY, szValue,
                          sizeof(szValue), TRASH_INI);
  if (std::strcmp(szValue, NO_KEY) == 0) return FALSE;
  if (szValue[0] == '~') {
    dwMark = std::strtoul(szValue + 1, &lpId, 10);
    if (dwMark != MARK_THIS && dwMark != MARK_LINE) dwMark = MARK_EARLIER;
    if (*lpId == ' ') lpId++;
  }
  if (lpdwMark) *lpdwMark = dwMark;
  std::strncpy(szId, lpId, (size_t)nSize - 1);
  szId[nSize - 1] = '\0';
  return TRUE;
}

// Writes the key `szEntry` with the identity `szId` and the mark `dwMark`
// (0: none). FALSE when the record takes no write.
BOOL MarkTrashedKey(LPCSTR szEntry, LPCSTR szId, DWORD dwMark) {
  char szValue[TRASH_ID_SIZE + 16];

  if (dwMark == 0)
    std::strcpy(szValue, szId);
  else
    wsprintf(szValue, "~%lu %s", dwMark, szId);
  return WritePrivateProfileString(TRASH_SECTION, szEntry, szValue, TRASH_INI);
}

// The entry of the same path in the other form: marked for a plain one,
// plain for a marked one.
void OtherEntry(LPCSTR szEntry, LPSTR szOther) {
  if (szEntry[0] == '!') {
    std::strcpy(szOther, szEntry + 1);
  } else {
    szOther[0] = '!';
    std::strcpy(szOther + 1, szEntry);
  }
}

// The index of the line that holds `szEntry`, or -1.
int FindEntryLine(HWND hList, LPCSTR szEntry) {
  short nstring;
  short i;
  char szLine[TRASH_ENTRY_SIZE];

  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  for (i = 0; i < nstring; i++) {
    szLine[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szLine);
    if (std::strcmp(szLine, szEntry) == 0) return i;
  }
  return -1;
}

// Takes `szEntry` out of the record; FALSE when it is still there.
BOOL RemoveTrashedKey(LPCSTR szEntry) {
  char szId[TRASH_ID_SIZE];

  if (WritePrivateProfileString(TRASH_SECTION, szEntry, nullptr, TRASH_INI))
    return TRUE;
  // A key that is not there (another copy took it out) is gone all the same.
  return !GetTrashedId(szEntry, szId, sizeof(szId));
}

// Writes `szPath` lexically clean, in place: no "." folder, no doubled or
// trailing "/". A ".." stays, since what it leads back to depends on the
// links on the way, and so do the links: what counts is the file they lead
// to.
void CleanPath(LPSTR szPath) {
  LPSTR lpFrom = szPath;
  LPSTR lpTo = szPath;
  LPSTR lpEnd;

  while (*lpFrom) {
    if (lpFrom[0] == '/' &&
        (lpFrom[1] == '/' ||
         (lpFrom[1] == '.' && (lpFrom[2] == '/' || lpFrom[2] == '\0')))) {
      lpFrom += lpFrom[1] == '/' ? 1 : 2;
      continue;
    }
    *lpTo++ = *lpFrom++;
  }
  *lpTo = '\0';
  lpEnd = lpTo;
  while (lpEnd > szPath + 1 && lpEnd[-1] == '/') *--lpEnd = '\0';
  if (szPath[0] == '\0' && lpFrom != szPath) std::strcpy(szPath, "/");
}

// An index of the trash's entries by identity, so that a drop finds a hidden
// file already in the trash under another path in one look, however many
// files it drops: a table of slots, each the offset (plus one) of an item in
// one block of text, an item being the identity and the entry, each ended by
// a NUL. Made by a drop at its first file that is hidden already, for the
// lines listed then and the files of the drop; what left the trash since it
// was made is told by the record, asked again at each find.
#define SAME_FIRST_HASH 2166136261UL
#define SAME_HASH_STEP 16777619UL

static DWORD HashId(LPCSTR szId);
static BOOL PutSameItem(SAMEINDEX* lpIndex, LPCSTR szEntry, LPCSTR szId);

BOOL OpenSameIndex(HWND hList, DWORD dwMoreText, DWORD dwMoreItems,
                   SAMEINDEX* lpIndex) {
  short nstring;
  short i;
  DWORD dwText;
  DWORD dwSlots;
  char szLine[TRASH_ENTRY_SIZE];
  char szId[TRASH_ID_SIZE];

  lpIndex->dwUsed = 0;
  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  dwText = dwMoreText;
  for (i = 0; i < nstring; i++)
    dwText += (DWORD)SendMessage(hList, LB_GETTEXTLEN, (WPARAM)i, 0) + 1 +
              TRASH_ID_SIZE;
  // At most half the slots are used: a look ends at an empty one soon.
  for (dwSlots = 64; dwSlots < 2 * ((DWORD)nstring + dwMoreItems);)
    dwSlots *= 2;
  lpIndex->hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                              dwSlots * sizeof(DWORD) + dwText);
  lpIndex->lpdwSlot = (DWORD*)GlobalLock(lpIndex->hMem);
  if (!lpIndex->lpdwSlot) {
    if (lpIndex->hMem) GlobalFree(lpIndex->hMem);
    lpIndex->hMem = 0;
    return FALSE;
  }
  lpIndex->lpText = (LPSTR)(lpIndex->lpdwSlot + dwSlots);
  lpIndex->dwSlots = dwSlots;
  lpIndex->dwRoom = dwText;
  for (i = 0; i < nstring; i++) {
    szLine[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szLine);
    if (GetTrashedId(szLine, szId, sizeof(szId)) && szId[0] != '\0')
      PutSameItem(lpIndex, szLine, szId);
  }
  return TRUE;
}

// Adds an entry recorded since the index was made.
void AddSameIndex(SAMEINDEX* lpIndex, LPCSTR szEntry, LPCSTR szId) {
  if (lpIndex->hMem && szId[0] != '\0') PutSameItem(lpIndex, szEntry, szId);
}

void CloseSameIndex(SAMEINDEX* lpIndex) {
  if (!lpIndex->hMem) return;
  GlobalUnlock(lpIndex->hMem);
  GlobalFree(lpIndex->hMem);
  lpIndex->hMem = 0;
}

static BOOL PutSameItem(SAMEINDEX* lpIndex, LPCSTR szEntry, LPCSTR szId) {
  DWORD dwSize;
  DWORD dwSlot;

  dwSize = (DWORD)(std::strlen(szId) + std::strlen(szEntry) + 2);
  if (lpIndex->dwUsed + dwSize > lpIndex->dwRoom) return FALSE;
  dwSlot = HashId(szId) & (lpIndex->dwSlots - 1);
  while (lpIndex->lpdwSlot[dwSlot] != 0)
    dwSlot = (dwSlot + 1) & (lpIndex->dwSlots - 1);
  lpIndex->lpdwSlot[dwSlot] = lpIndex->dwUsed + 1;
  std::strcpy(lpIndex->lpText + lpIndex->dwUsed, szId);
  std::strcpy(lpIndex->lpText + lpIndex->dwUsed + std::strlen(szId) + 1,
              szEntry);
  lpIndex->dwUsed += dwSize;
  return TRUE;
}

static DWORD HashId(LPCSTR szId) {
  DWORD dwHash = SAME_FIRST_HASH;

  while (*szId) dwHash = (dwHash ^ (BYTE)*szId++) * SAME_HASH_STEP;
  return dwHash;
}

// The entry that names the file at `szFile`, whose identity is `szId`,
// under another path, into `szEntry`; FALSE when there is none. Its key
// must still hold that identity. The other path leads to the same file
// (a link on the way, a bind mount), or, with `bFollows`, leads nowhere
// now: the trash hid this very file, which was moved since.
BOOL FindSameFile(SAMEINDEX* lpIndex, LPCSTR szFile, LPCSTR szId, BOOL bFollows,
                  LPSTR szEntry) {
  DWORD dwSlot;
  LPCSTR lpItem;
  LPCSTR lpEntry;
  LPCSTR lpPath;
  WORD attrib;
  char szValue[TRASH_ID_SIZE];

  if (!lpIndex->hMem || szId[0] == '\0') return FALSE;
  for (dwSlot = HashId(szId) & (lpIndex->dwSlots - 1);
       lpIndex->lpdwSlot[dwSlot] != 0;
       dwSlot = (dwSlot + 1) & (lpIndex->dwSlots - 1)) {
    lpItem = lpIndex->lpText + lpIndex->lpdwSlot[dwSlot] - 1;
    if (std::strcmp(lpItem, szId) != 0) continue;
    lpEntry = lpItem + std::strlen(lpItem) + 1;
    if (!GetTrashedId(lpEntry, szValue, sizeof(szValue)) ||
        std::strcmp(szValue, szId) != 0)
      continue;
    lpPath = lpEntry + (lpEntry[0] == '!' ? 1 : 0);
    // Where inode numbers are not kept, two files can look alike: the two
    // paths must lead to one file now, or the old one to none at all.
    if (_dos_samefile(lpPath, szFile) ||
        (bFollows && _dos_getfileattr(lpPath, &attrib) == ENOENT)) {
      std::strcpy(szEntry, lpEntry);
      return TRUE;
    }
  }
  return FALSE;
}

// Whether the file of `szEntry` is in the trash in both forms, plain and
// marked: it was visible when it was first trashed, and each action on
// either entry is one on both. `szOther` gets the other form.
BOOL InTrashTwice(LPCSTR szEntry, LPSTR szOther) {
  char szValue[TRASH_ID_SIZE];

  OtherEntry(szEntry, szOther);
  return GetTrashedId(szOther, szValue, sizeof(szValue));
}

// How the file of an entry must still be hidden to be the one in the trash:
// a file that was visible when it was trashed (a plain entry, or one in both
// forms) is the trash's only while its folder's list names it; one hidden
// before (the mark alone) while it is hidden by any means.
UINT HiddenRule(LPCSTR szEntry, BOOL bBoth) {
  return szEntry[0] != '!' || bBoth ? _RID_LISTED : _RID_HIDDEN;
}

// Moves the entry `szEntry` to the path `szPath`, in the same form and with
// the same value: the new key is written before the old one goes, so that a
// kill in between leaves the file named twice (the old path leads nowhere:
// that entry only says so), never not at all. Its line follows. `szEntry`
// then holds the new entry; FALSE where the record takes no write, and
// nothing changed.
BOOL MoveEntry(HWND hList, LPSTR szEntry, LPCSTR szPath) {
  char szNew[TRASH_ENTRY_SIZE];
  char szId[TRASH_ID_SIZE];
  DWORD dwMark;
  LRESULT nIndex;

  if (std::strlen(szPath) > TRASH_PATH_SIZE - 1) return FALSE;
  if (!GetTrashedMark(szEntry, szId, sizeof(szId), &dwMark)) return FALSE;
  szNew[0] = '\0';
  if (szEntry[0] == '!') std::strcpy(szNew, "!");
  std::strcat(szNew, szPath);
  if (!MarkTrashedKey(szNew, szId, dwMark)) return FALSE;
  if (!RemoveTrashedKey(szEntry)) {
    WritePrivateProfileString(TRASH_SECTION, szNew, nullptr, TRASH_INI);
    return FALSE;
  }
  nIndex = FindEntryLine(hList, szEntry);
  if (nIndex >= 0) SendMessage(hList, LB_DELETESTRING, (WPARAM)nIndex, 0);
  if (FindEntryLine(hList, szNew) < 0)
    SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szNew);
  std::strcpy(szEntry, szNew);
  return TRUE;
}

// Where the folder of `szEntry` was renamed since the drop (`mv album
// album-2026`) and the platform finds it by its identity, the entry follows
// it, in both forms where the file is in the trash twice: 0, with `szEntry`
// the new entry. Otherwise what _dos_followid said (EEXIST: the folder is
// where it was), or EIO where the record took no write.
unsigned FollowEntry(HWND hList, LPSTR szEntry, LPCSTR szId) {
  char szPath[TRASH_PATH_SIZE];
  char szOther[TRASH_OTHER_SIZE];
  BOOL bBoth;
  unsigned err;

  err = _dos_followid(szEntry + (szEntry[0] == '!' ? 1 : 0), szId, szPath,
                      sizeof(szPath));
  if (err != 0) return err;
  bBoth = InTrashTwice(szEntry, szOther);
  if (!MoveEntry(hList, szEntry, szPath)) return EIO;
  if (bBoth) MoveEntry(hList, szOther, szPath);
  return 0;
}
