// The record file "VUMBLE.INI": every key of the section "TrashedFiles" is
// one trash entry, its value the identity of the file that was trashed.
// FillListWindow loads them into the trash list once, when the main window
// is created; the other procedures here answer what the record holds.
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
// kept) takes that of the hidden file at its path, so that an emptying can
// tell that file from another. A visible file is not the one trashed: it
// keeps no identity and an emptying will not delete it.
static void AdoptIdentity(LPCSTR szEntry) {
  char szId[TRASH_ID_SIZE];
  LPCSTR szFile;
  WORD attrib;

  if (!GetTrashedId(szEntry, szId, sizeof(szId)) || szId[0] != '\0') return;
  szFile = szEntry + (szEntry[0] == '!' ? 1 : 0);
  if (_dos_getfileattr(szFile, &attrib) != 0 || !(attrib & _A_HIDDEN)) return;
  if (_dos_getfileid(szFile, szId, sizeof(szId)) != 0) return;
  // A record that cannot be written keeps the empty value.
  WritePrivateProfileString(TRASH_SECTION, szEntry, szId, TRASH_INI);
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

// The line of an entry that names the file at `szFile` under another
// spelling (another path to it: a link on the way, a bind mount), or -1.
// Only a file hidden already can be in the trash: `szId` is its identity.
int FindSameFile(HWND hList, LPCSTR szFile, LPCSTR szId) {
  short nstring;
  short i;
  char szLine[TRASH_ENTRY_SIZE];
  char szValue[TRASH_ID_SIZE];

  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  for (i = 0; i < nstring; i++) {
    szLine[0] = '\0';
    SendMessage(hList, LB_GETTEXT, (WPARAM)i, (LPARAM)szLine);
    if (!GetTrashedId(szLine, szValue, sizeof(szValue)) ||
        std::strcmp(szValue, szId) != 0)
      continue;
    // Where inode numbers are not kept, two files can look alike: the two
    // paths must lead to one file now.
    if (_dos_samefile(szLine + (szLine[0] == '!' ? 1 : 0), szFile)) return i;
  }
  return -1;
}
