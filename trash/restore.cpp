// Restoring: a double-click on a line of the trash list (or Enter on the
// selected line) takes that file out of the trash. Its hidden bit is cleared
// first and only then do its line and key go, so a file is never left hidden
// without a record; a step that fails leaves the entry as it was, and says
// so.
#include <cerrno>

#include "platform/files/dos.h"
#include "shell/vumble.h"

static void RestoreRefused(HWND hWnd, LPCSTR szFile, LPCSTR szReason);
static void LeaveLine(HWND hList, short sid);

int ProcessListWindow(HWND hWnd, WPARAM wParam, LPARAM lParam) {
  HWND hList;
  short nstring;
  short sid;
  short nOther;
  char szBuffer[TRASH_ENTRY_SIZE];
  char szOther[TRASH_OTHER_SIZE];
  char szId[TRASH_ID_SIZE];
  char s[TRASH_TEXT_SIZE];
  LPCSTR szFile;
  WORD attrib = 0;
  unsigned err = 0;
  BOOL bBoth;
  BOOL bUnhidden = FALSE;
  LRESULT nIndex;

  if (wParam != IDC_LIST) return 0;
  if (HIWORD(lParam) != LBN_DBLCLK) return 1;

  hList = (HWND)LOWORD(lParam);
  sid = (short)SendMessage(hList, LB_GETCURSEL, 0, 0);
  // A double-click that leaves no line selected has no entry to act on.
  if (sid < 0) return 1;

  szBuffer[0] = '\0';
  SendMessage(hList, LB_GETTEXT, (WPARAM)sid, (LPARAM)szBuffer);
  if (szBuffer[0] == '\0') return 1;
  szFile = szBuffer + (szBuffer[0] == '!' ? 1 : 0);

  // The record is asked again: another copy may have restored or emptied
  // the entry since this one listed it. A key gone is an entry out of the
  // trash: its line leaves, and where its file is gone too, the other copy
  // deleted it, which the user is told.
  if (!GetTrashedId(szBuffer, szId, sizeof(szId))) {
    if (_dos_getfileattr(szFile, &attrib) == ENOENT)
      RestoreRefused(hWnd, szFile, "File was deleted!");
    LeaveLine(hList, sid);
    return 1;
  }
  // A file in the trash twice, plain and marked, was visible when it was
  // first trashed: restoring either entry shows it, and both go.
  bBoth = InTrashTwice(szBuffer, szOther);

  // An entry with the mark alone was hidden before it was trashed and stays
  // so. Only the very file trashed is shown: where the path no longer leads
  // to it and its folder cannot be followed, the user decides whether the
  // entry goes, at every restore; where another file is there, its name
  // leaves the list the drop put it in, and the entry goes. One that is
  // there but cannot be shown stays in the trash. After a box the entry is
  // read again, as the box let other copies in.
  if (HiddenRule(szBuffer, bBoth) == _RID_LISTED) {
    if (szBuffer[0] == '!') GetTrashedId(szOther, szId, sizeof(szId));
    err = _dos_checkid(szFile, szId, _RID_LISTED);
    if (err == ENOENT && FollowEntry(hList, szBuffer, szId) == 0) {
      sid = (short)FindEntryLine(hList, szBuffer);
      bBoth = InTrashTwice(szBuffer, szOther);
      err = _dos_checkid(szFile, szId, _RID_LISTED);
    }
    if (err == ENOENT) {
      wsprintf(s, "Unable to restore %s -- No such path!", szFile);
      if (MessageBox(hWnd, s, TRASH_TITLE, MB_OKCANCEL | MB_ICONEXCLAMATION) ==
          IDCANCEL)
        return 1;
    } else if (err == _DOS_EREPLACED) {
      RestoreRefused(hWnd, szFile, "File was replaced!");
    } else if (err == 0) {
      err = _dos_getfileattr(szFile, &attrib);
      if (err == 0 && (attrib & _A_HIDDEN)) {
        err = _dos_setfileattr(szFile,
                               (WORD)(attrib & ~(_A_HIDDEN | _A_TRASHED)));
        bUnhidden = err == 0;
      }
    }
    if (err != 0 && err != ENOENT && err != _DOS_EREPLACED) {
      RestoreRefused(hWnd, szFile, "Cannot show it!");
      return 1;
    }
    if (err == ENOENT || err == _DOS_EREPLACED) {
      sid = (short)FindEntryLine(hList, szBuffer);
      if (sid < 0) return 1;
      if (!GetTrashedId(szBuffer, szId, sizeof(szId))) {
        LeaveLine(hList, sid);
        return 1;
      }
      bBoth = InTrashTwice(szBuffer, szOther);
    }
  }

  // The record must not keep the entry: the next start would list the file
  // again and an emptying would delete a file the user took back. Where a
  // key cannot go, the entry stays in the trash as it was.
  if (bBoth && !RemoveTrashedKey(szOther)) {
    if (bUnhidden && _dos_setfileattr(szFile, attrib) == 0) {
      RenewTrashedId(szBuffer);
      RenewTrashedId(szOther);
    }
    RestoreRefused(hWnd, szFile, "Cannot record it!");
    return 1;
  }
  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  SendMessage(hList, LB_DELETESTRING, (WPARAM)sid, 0);
  if (!RemoveTrashedKey(szBuffer)) {
    if (bUnhidden && _dos_setfileattr(szFile, attrib) == 0) {
      RenewTrashedId(szBuffer);
      if (bBoth) RenewTrashedId(szOther);
    }
    nIndex = SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szBuffer);
    if (nIndex >= 0) SendMessage(hList, LB_SETCURSEL, (WPARAM)nIndex, 0);
    RestoreRefused(hWnd, szFile, "Cannot record it!");
    return 1;
  }
  nstring--;

  if (bBoth && (nOther = (short)FindEntryLine(hList, szOther)) >= 0) {
    SendMessage(hList, LB_DELETESTRING, (WPARAM)nOther, 0);
    nstring--;
    if (nOther < sid) sid--;
  }

  // On the disk now, or undone as far as the files as last written allow:
  // where a list could not be written and the user gave it up, the key is
  // still there (its erasure waited for the list), and the file is hidden
  // again by its line and listed again.
  if (!WritePrivateProfileString(nullptr, nullptr, nullptr, TRASH_INI) &&
      GetTrashedId(szBuffer, szId, sizeof(szId))) {
    // Hidden again, its key takes the identity that left (a write of a key
    // takes its held erasure over): the next emptying finds the file as
    // the trash left it, and deletes it.
    if (bUnhidden && _dos_setfileattr(szFile, attrib) == 0) {
      RenewTrashedId(szBuffer);
      if (bBoth) RenewTrashedId(szOther);
    }
    if (bBoth && GetTrashedId(szOther, szId, sizeof(szId)))
      SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szOther);
    nIndex = SendMessage(hList, LB_ADDSTRING, 0, (LPARAM)szBuffer);
    if (nIndex >= 0) SendMessage(hList, LB_SETCURSEL, (WPARAM)nIndex, 0);
    return 1;
  }

  // The line that moved up into the removed line's place is selected, or the
  // new last line when the last one went.
  if (sid >= nstring) sid = (short)(nstring - 1);
  if (nstring > 0) SendMessage(hList, LB_SETCURSEL, (WPARAM)sid, 0);
  return 1;
}

// The line `sid` leaves the list, its key gone already; the line that
// moved into its place is selected.
static void LeaveLine(HWND hList, short sid) {
  short nstring;

  SendMessage(hList, LB_DELETESTRING, (WPARAM)sid, 0);
  nstring = (short)SendMessage(hList, LB_GETCOUNT, 0, 0);
  if (sid >= nstring) sid = (short)(nstring - 1);
  if (nstring > 0) SendMessage(hList, LB_SETCURSEL, (WPARAM)sid, 0);
}

static void RestoreRefused(HWND hWnd, LPCSTR szFile, LPCSTR szReason) {
  char s[TRASH_TEXT_SIZE];

  wsprintf(s, "Unable to restore %s -- %s", szFile, szReason);
  MessageBox(hWnd, s, TRASH_TITLE, MB_OK | MB_ICONEXCLAMATION);
}
