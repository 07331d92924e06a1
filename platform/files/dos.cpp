// The C run-time's DOS file services on Linux.
//
// read-only  the owner has no write permission, or the file's
//            "user.DOSATTRIB" record (Samba's form) says so
// hidden     its name is listed in its folder's ".hidden" (what file
//            managers honour) or begins with "."; the record's hidden bit,
//            which file servers honour, is kept in step
// system,    kept in the record (dos_attrib.h: a hex string, "0x22", or
// archive    Samba's blob)
// directory  from the file type
//
// Every call reaches the file through its opened folder (dos_where.h). A
// file's identity (identity.h) is what emptying checks before it deletes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/dos.h"
#include "platform/files/dos_attrib.h"
#include "platform/files/dos_tree.h"
#include "platform/files/dos_where.h"
#include "platform/files/file_run.h"
#include "platform/files/hidden.h"
#include "platform/files/identity.h"
#include "platform/files/may_delete.h"
#include "platform/files/profile_file.h"
#include "platform/files/shown_sync.h"
#include "platform/files/system_calls.h"
#include "platform/files/views.h"

using namespace win16::detail;
using namespace win16::detail::dos_where;

unsigned _dos_getfileattr(const char* path, WORD* attrib) {
  if (!attrib) return fail(EINVAL);
  Where w;
  if (int err = locate(path, w)) return fail(err);
  struct stat st;
  if (int err = statAt(w, st)) return fail(err);
  // Read-only, system, archive and the record's hidden bit; where the
  // record cannot be read, the mode alone.
  WORD bits = 0;
  readAttribBits(w.viaFolder, st, bits);
  // The mark tells a file the trash hid from one its owner hid. The trash
  // sets it only with the record's hidden bit: a file whose record does not
  // hide it (hidden by its list or its name alone, or shown again by a file
  // server) bears none that counts, and costs no read. A mark that cannot
  // be read is none.
  char mark[8];
  if ((bits & _A_HIDDEN) && !S_ISLNK(st.st_mode) &&
      sys::getRecord(w.viaFolder.c_str(), kTrashMark, mark, sizeof mark) >= 0)
    bits |= _A_TRASHED;
  if (S_ISDIR(st.st_mode)) bits |= _A_SUBDIR;
  if (isDotName(w.name)) bits |= _A_HIDDEN;
  bool listed = false;
  if (!(bits & _A_HIDDEN) && listable(w.name) &&
      hiddenListed(*w.folder, w.name, false, listed) == 0 && listed)
    bits |= _A_HIDDEN;
  *attrib = bits;
  return 0;
}

unsigned _dos_setfileattr(const char* path, WORD attrib) {
  Where w;
  if (int err = locate(path, w)) return fail(err);
  struct statx before;
  if (int err = lookAt(w, before)) return fail(err);
  struct stat st = statOf(w, before);
  FileRun::current().forgetFile();  // its mode may change below
  bool link = S_ISLNK(st.st_mode);
  bool wantHidden = attrib & _A_HIDDEN;
  // A name beginning with "." is hidden by the name itself; a link has no
  // permissions of its own to take away.
  if (!wantHidden && isDotName(w.name)) return fail(EACCES);
  if ((attrib & _A_RDONLY) && link) return fail(EPERM);

  // A file is hidden on the disk only once the key that brings it back is
  // there: the list's line may be written back, and the record committed
  // by the journal, at any moment after this call.
  if (wantHidden)
    if (int err = FileRun::current().syncKeys()) return fail(err);

  // The folder's list first: it is what hides the file from file managers,
  // so when it cannot be written nothing changes.
  bool listChanged = false;
  if (!isDotName(w.name)) {
    bool listed = false;
    if (!listable(w.name)) {
      if (wantHidden) return fail(EINVAL);
    } else if (int err = hiddenListed(*w.folder, w.name, false, listed)) {
      return fail(err);
    } else if (listed != wantHidden) {
      int err = wantHidden ? hiddenAdd(*w.folder, w.name)
                           : hiddenRemove(*w.folder, w.name);
      if (err) return fail(err);
      listChanged = true;
    }
  }

  // The record and the mode.
  // Where the file cannot carry a record, or its mode would have to be
  // loosened to write it (a read-only file; the record of a file its owner
  // may not read), its list alone hides it.
  // The trash's mark is no bit of the record.
  WORD bits = static_cast<WORD>(attrib & ~_A_TRASHED);
  int err = writeAttribBits(w.viaFolder, st, bits);
  bool recordHides = err == 0 && wantHidden;
  if ((err == ENOTSUP || err == EACCES) && wantHidden &&
      !(bits & (_A_SYSTEM | _A_ARCH))) {
    bool readOnly = !link && !(st.st_mode & S_IWUSR);
    err = readOnly == bool(bits & _A_RDONLY)
              ? 0
              : writeAttribBits(w.viaFolder, st,
                                static_cast<WORD>(bits & ~_A_HIDDEN));
  }
  if (err != 0) {
    if (listChanged) {
      if (wantHidden)
        hiddenRemove(*w.folder, w.name);
      else
        hiddenAdd(*w.folder, w.name);
    }
    return fail(err);
  }
  // The trash's mark, with the hide, beside the record's hidden bit: where
  // the record hides nothing (no extended attributes there, a file its
  // owner may not change) the file is hidden without it, as a file hidden
  // by hand. A kill before it leaves a hidden file with its key and no
  // mark; one after a show, a visible file whose mark means nothing. Made
  // before the identity is taken after the hide, so the change time it
  // gives is in it.
  if (!link) {
    if (recordHides && (attrib & _A_TRASHED))
      (void)sys::setRecord(w.viaFolder.c_str(), kTrashMark, "1", 1);
    else if (!wantHidden)
      (void)sys::removeRecord(w.viaFolder.c_str(), kTrashMark);
  }
  // Shown: on the disk before the key that brought it back is erased.
  if (!wantHidden) shownMustLast(*w.folder, w.name);
  noteOwnChange(w, before);
  // File managers that saw the old list follow once their cache lapses.
  if (listChanged) viewsFollow(*w.folder, w.name);
  return 0;
}

unsigned _dos_getfileid(const char* path, char* buf, unsigned size) {
  if (!buf || size == 0) return fail(ERANGE);
  Where w;
  if (int err = locate(path, w)) return fail(err);
  Identity found;
  if (int err = identity(w, found)) return fail(err);
  if (reserved(w)) return fail(EBUSY);
  // Only what the user could delete is given an identity, and so trashed.
  struct statx sx;
  if (int err = lookAt(w, sx)) return fail(err);
  if (int err = mayDelete(*w.folder, sx)) return fail(err);
  std::string id = formatIdentity(found);
  if (id.size() + 1 > size) return fail(ERANGE);
  std::memcpy(buf, id.c_str(), id.size() + 1);
  return 0;
}

unsigned _dos_storedname(const char* path, char* buf, unsigned size) {
  if (!buf || size == 0) return fail(ERANGE);
  Where w;
  if (int err = locate(path, w)) return fail(err);
  std::string dir = w.folder->path;
  // The folders on the way, as the folders above them store their names,
  // while those too match names without regard to case.
  if (w.folder->foldsCase.value_or(false) && dir.size() > 1 &&
      dir.find('/') != std::string::npos) {
    std::string up(dir.size() + 1, '\0');
    if (_dos_storedname(dir.c_str(), up.data(),
                        static_cast<unsigned>(up.size())) == 0)
      dir = up.c_str();
  }
  std::string out = (dir == "/" ? "" : dir) + "/" + w.name;
  if (w.path.find('/') == std::string::npos) out = w.name;
  if (out.size() + 1 > size) return fail(ERANGE);
  std::memcpy(buf, out.c_str(), out.size() + 1);
  return 0;
}

unsigned _dos_renewfileid(const char* path, const char* id, unsigned flags,
                          char* buf, unsigned size) {
  if (!buf || size == 0) return fail(ERANGE);
  std::optional<Identity> stored = id ? parseIdentity(id) : std::nullopt;
  if (!stored) return fail(_DOS_EREPLACED);
  Where w;
  if (int err = locate(path, w)) return fail(err);
  // What the disk says now, not what the run saw before the change.
  FileRun::current().forgetFile();
  Identity now;
  struct stat st;
  // The hide left the generation as it was; one written before has none.
  if (int err =
          identity(w, now, &st, (flags & _RID_COMPLETE) ? nullptr : &*stored))
    return fail(err);
  if (reserved(w)) return fail(EBUSY);
  // A folder's times and size move with the names in it.
  Identity was = *stored;
  Identity is = now;
  if (S_ISDIR(st.st_mode)) {
    was.modified.reset();
    is.modified.reset();
  }
  // Right after the program's own change the file is as the change left it
  // (on an overlay, copied up: a birth of its own, and of its folder's).
  if ((flags & _RID_COMPLETE) && compareIdentity(was, is) != Match::Same)
    return fail(_DOS_ECHANGED);
  std::string text = formatIdentity(now);
  if (text.size() + 1 > size) return fail(ERANGE);
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return 0;
}

BOOL _dos_renewprofileid(const char* file, const char* section, const char* key,
                         const char* path) {
  // No line end can stand in a value: a default made of one tells a
  // missing key.
  char value[512];
  GetPrivateProfileString(section, key, "\n", value, sizeof value, file);
  std::string_view was = value;
  std::size_t brace = was.find('{');
  if (was == "\n" || brace == std::string_view::npos) return FALSE;
  char now[448];
  if (_dos_renewfileid(path, value + brace, 0, now, sizeof now) != 0)
    return FALSE;
  if (was.substr(brace) == now) return TRUE;
  std::string renewed = std::string(was.substr(0, brace)) + now;
  // With the run's other renewals, in one write at its end: a renewal lost
  // leaves the key the identity it had, which never lets the file go.
  return win16::detail::setProfileStringLater(file, section, key,
                                              renewed.c_str());
}

int _dos_fileidform(const char* id) {
  switch (id ? identityForm(id) : 0) {
    case 2:
      return _ID_CURRENT;
    case 1:
      return _ID_OLD;
    default:
      return _ID_NONE;
  }
}

void _dos_willdelete(const char* path) { hiddenWillDelete(path); }

unsigned _dos_removeid(const char* path, const char* id, unsigned flags) {
  return removeChecked(path, id, flags, nullptr);
}

unsigned win16::detail::removeChecked(const char* path, const char* id,
                                      unsigned flags, const TreeRequest* tree) {
  Where w;
  if (int err = locate(path, w)) return fail(err);
  std::optional<Identity> stored = id ? parseIdentity(id) : std::nullopt;
  FileRun& run = FileRun::current();
  run.forgetFile();
  struct statx sx;
  Match match;
  if (!stored) {
    // No identity to tell the file by: it is never deleted, and the trash
    // hides nothing in its name.
    int err = lookAt(w, sx);
    if (err) return fail(err);
    if ((flags & _RID_LISTED) && listable(w.name) &&
        hiddenRemove(*w.folder, w.name) != 0)
      return fail(_DOS_EHIDDEN);
    return fail(_DOS_EREPLACED);
  }
  Identity now;
  if (int err = judge(w, *stored, sx, match, flags, &now))
    return err == kFinished ? 0 : fail(err);
  struct stat st = statOf(w, sx);
  // Only its change time moved: its attributes, or content written with its
  // times put back, cannot be told apart. A file no longer hidden as asked
  // was taken back; one still hidden is not deleted.
  if (match == Match::Changed && onlyChangedSince(*stored, now)) {
    bool listed = true;
    if ((flags & _RID_LISTED) && listable(w.name))
      hiddenListed(*w.folder, w.name, true, listed);
    if (!listed || ((flags & _RID_LISTED) && shownThroughRecord(w, st)) ||
        ((flags & _RID_HIDDEN) && !stillHidden(w, st))) {
      if (flags & _RID_LISTED)
        return fail(showAgain(w, st, true) ? _DOS_EHIDDEN : _DOS_ESHOWN);
      return fail(_DOS_ESHOWN);
    }
  }
  if (match != Match::Same) {
    // Another file at the path, or this one changed since: never deleted.
    // The drop's line goes, so that the trash hides nothing in its name; a
    // file its owner had hidden before (a marked entry) stays so. Where the
    // line cannot go, the entry stays, to be shown again later.
    if ((flags & _RID_LISTED) && showAgain(w, st, match == Match::Changed))
      return fail(_DOS_EHIDDEN);
    return fail(match == Match::Changed ? _DOS_ECHANGED : _DOS_EREPLACED);
  }
  if (flags & _RID_LISTED) {
    bool listed = false;
    if (!listable(w.name) || hiddenListed(*w.folder, w.name, true, listed) != 0)
      return fail(EACCES);
    // Shown again by other means (or a restore stopped half-way), by
    // either means the drop hid it by: the entry leaves no trace, so the
    // other means goes too.
    if (!listed || shownThroughRecord(w, st))
      return fail(showAgain(w, st, true) ? _DOS_EHIDDEN : _DOS_ESHOWN);
  }
  if ((flags & _RID_HIDDEN) && !stillHidden(w, st)) return fail(_DOS_ESHOWN);
  // What the trash itself is kept in never goes, however it came into the
  // record (a hand edit, an older copy of the program).
  if (reserved(w)) return fail(EBUSY);
  WORD bits = 0;
  readAttribBits(w.viaFolder, st, bits);
  bool whole = tree && S_ISDIR(st.st_mode);
  if (!whole && (S_ISDIR(st.st_mode) || (bits & _A_RDONLY)))
    return fail(EACCES);
  run.forgetFile();
  // The key that names the file is on the disk before the file leaves it.
  if (int err = run.syncKeys()) return fail(err);
  // The name leaves its folder's list, on the disk, before the file leaves
  // the folder, so that a file made at the path later is never born
  // hidden: a kill or a power cut in between leaves the file in sight with
  // its key, which the next emptying finds shown again and keeps. The
  // names the emptying will delete next in the folder leave with it, for
  // one sync. A line that cannot go (a list that takes no write) stays,
  // and the call says so.
  bool listed = false;
  bool lineStays = false;
  if (listable(w.name) && hiddenListed(*w.folder, w.name, false, listed) == 0 &&
      listed) {
    std::string_view given = path;
    std::string dir(given.substr(0, given.rfind('/')));
    lineStays = hiddenEraseBeforeDelete(*w.folder, dir, w.name) != 0;
  }
  // A file that stays in the trash is hidden again.
  auto stays = [&](int err) {
    if (listed && !lineStays) hiddenAdd(*w.folder, w.name);
    return fail(err);
  };
  // Right after the checks: there is no unlink of one inode. A kill or a
  // power cut after it leaves the key, whose file is gone; the folder and
  // its list are synced before the key is erased.
  if (whole) {
    if (int err = removeTree(*w.folder, w.path, w.name, sx, bits & _A_RDONLY,
                             stored->changed, flags, *tree)) {
      // Changed inside since the hide: shown again, as a changed file is;
      // one hidden before it was trashed is hidden again.
      if (err == _DOS_ECHANGED && (flags & _RID_LISTED))
        return fail(showAgain(w, st, true) ? _DOS_EHIDDEN : err);
      return stays(err);
    }
    // Said to the caller: a folder went, and what was in it.
    if (tree->found && tree->size > w.path.size())
      std::memcpy(tree->found, w.path.c_str(), w.path.size() + 1);
  } else if (sys::unlinkAt(w.folder->fd, w.name.c_str(), 0) != 0) {
    return stays(errno == EPERM || errno == EISDIR ? EACCES : errno);
  }
  hiddenFolderChanged(*w.folder);
  return lineStays ? fail(_DOS_ELINE) : 0;
}

unsigned _dos_checkid(const char* path, const char* id, unsigned flags) {
  Where w;
  if (int err = locate(path, w)) return fail(err);
  std::optional<Identity> stored = id ? parseIdentity(id) : std::nullopt;
  if (!stored) return 0;  // kept no identity: nothing to check it by
  FileRun::current().forgetFile();
  struct statx sx;
  Match match;
  if (int err = judge(w, *stored, sx, match, flags & ~_RID_FINISH))
    return fail(err);
  if (match != Match::Replaced) return 0;
  // Where the other file cannot be shown, the entry that hid it stays.
  if ((flags & _RID_LISTED) && listable(w.name)) {
    if (hiddenRemove(*w.folder, w.name) != 0) return fail(_DOS_EHIDDEN);
    viewsFollow(*w.folder, w.name);
  }
  return fail(_DOS_EREPLACED);
}

int _dos_samefile(const char* path, const char* other) {
  struct statx a;
  struct statx b;
  Where w;
  if (locate(path, w) != 0 || lookAt(w, a) != 0) return 0;
  Where v;
  if (locate(other, v) != 0 || lookAt(v, b) != 0) return 0;
  return w.folder->st.st_dev == v.folder->st.st_dev && a.stx_ino == b.stx_ino;
}
