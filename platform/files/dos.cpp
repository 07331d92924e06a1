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
// Every call reaches the file through its opened folder (file_run.h) and
// acts on the last name itself: a symbolic link there is never followed.
// The attribute record and the mode are still changed by the file's path
// (dos_attrib.h), right after the folder was opened.
//
// A file's identity (identity.h) is what emptying checks before it deletes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files/dos.h"
#include "platform/files/dos_attrib.h"
#include "platform/files/dos_tree.h"
#include "platform/files/file_run.h"
#include "platform/files/hidden.h"
#include "platform/files/identity.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

// A path taken apart: without trailing slashes (which would make the
// kernel follow a final link), its folder, opened, and its last name.
// Whether an open folder can be named as a path (/proc is mounted): asked
// once, at the start.
const bool kProcFds = [] {
  struct stat st;
  return sys::fstatAt(AT_FDCWD, "/proc/self/fd", &st, 0) == 0;
}();

struct Where {
  std::string path;
  std::string name;
  const Folder* folder = nullptr;
  // The file through the opened folder, for the calls that take a path
  // (the attribute record, the mode): a folder renamed or swapped for a
  // link since it was opened still leads to the very file.
  std::string viaFolder;
};

unsigned fail(int err) {
  errno = err;
  return static_cast<unsigned>(err);
}

int locate(const char* raw, Where& w) {
  if (!raw || !*raw) return ENOENT;
  w.path = raw;
  while (w.path.size() > 1 && w.path.back() == '/') w.path.pop_back();
  std::size_t slash = w.path.rfind('/');
  std::string dir;
  if (slash == std::string::npos) {
    dir = ".";
    w.name = w.path;
  } else {
    dir = slash == 0 ? "/" : w.path.substr(0, slash);
    w.name = w.path.substr(slash + 1);
  }
  if (w.name.empty() || w.name == "." || w.name == "..") return EINVAL;
  w.folder = FileRun::current().openFolder(dir);
  if (!w.folder) return errno == ENOTDIR ? ENOENT : errno;
  // Without /proc, by the path as given.
  w.viaFolder =
      kProcFds ? "/proc/self/fd/" + std::to_string(w.folder->fd) + "/" + w.name
               : w.path;
  return 0;
}

bool isDotName(const std::string& name) { return name[0] == '.'; }

// Whether the name can stand on a line of ".hidden" as itself.
bool listable(const std::string& name) {
  return name.find('\n') == std::string::npos && name[0] != '/';
}

// The status of the file at `w`, its birth time with it, never through a
// link. A run of calls (file_run.h) asks it once a file: trashing one asks
// its attributes, its identity, then sets its attributes.
int lookAt(const Where& w, struct statx& sx) {
  FileRun& run = FileRun::current();
  if (const struct statx* seen = run.lookedAt(w.folder->key, w.name)) {
    sx = *seen;
    return 0;
  }
  unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (sys::statAt(w.folder->fd, w.name.c_str(), AT_SYMLINK_NOFOLLOW, mask,
                  &sx) != 0)
    return errno == ENOTDIR ? ENOENT : errno;
  run.sawFile(w.folder->key, w.name, sx);
  return 0;
}

// What the attribute functions need of the status.
struct stat statOf(const Where& w, const struct statx& sx) {
  struct stat st {};
  st.st_dev = w.folder->st.st_dev;
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_nlink = sx.stx_nlink;
  st.st_size = static_cast<off_t>(sx.stx_size);
  return st;
}

int statAt(const Where& w, struct stat& st) {
  struct statx sx;
  if (int err = lookAt(w, sx)) return err;
  st = statOf(w, sx);
  return 0;
}

// The identity of `name` in the folder, and its status (`st`, where asked).
// 0 or an errno value.
int identity(const Where& w, Identity& out, struct stat* st = nullptr) {
  struct statx sx;
  if (int err = lookAt(w, sx)) return err;
  if (st) *st = statOf(w, sx);
  out = identityOf(sx, *w.folder);
  return 0;
}

// Where the change time stands for the birth time, a change of the
// attributes this run made itself (clearing the read-only bit the user
// agreed to clear) is not a change of the file: emptying compares the
// change time it had before.
void noteOwnChange(const Where& w, const struct statx& before) {
  if (before.stx_mask & STATX_BTIME) return;
  struct statx after;
  if (sys::statAt(w.folder->fd, w.name.c_str(), AT_SYMLINK_NOFOLLOW,
                  STATX_BASIC_STATS, &after) == 0)
    FileRun::current().noteOwnChange(w.folder->key, after, before.stx_ctime);
}

void excuseOwnChange(const Where& w, const struct statx& now, Identity& id) {
  if (id.whenKind != 'c') return;
  if (const struct statx_timestamp* before =
          FileRun::current().ownChange(w.folder->key, now))
    id.when = timeText(*before);
}

// Shows the file at `w` again as the drop found it: its line goes and, for
// the very file trashed (`same`), the hidden bit its record got.
void showAgain(const Where& w, const struct stat& st, bool same) {
  if (listable(w.name)) hiddenRemove(*w.folder, w.name);
  WORD bits = 0;
  if (same && readAttribBits(w.viaFolder, st, bits) == 0 && (bits & _A_HIDDEN))
    writeAttribBits(w.viaFolder, st, static_cast<WORD>(bits & ~_A_HIDDEN));
}

// Judges the file at `w` against the identity the trash keeps: ENOENT
// where the path no longer leads to it (no file there, or the folder is
// another one now: moved, covered or swapped for a link), else 0 with the
// file's status and how it matches. A file missing from the folder it was
// trashed from loses its line there (_RID_LISTED): the next file of that
// name is not born hidden.
// With _RID_FINISH, such a file is what a stopped deletion left: kFinished.
constexpr int kFinished = -1;

int judge(const Where& w, const Identity& stored, struct statx& sx,
          Match& match, unsigned flags) {
  int err = lookAt(w, sx);
  if (err == ENOENT) {
    Identity folder = stored;
    takeFolderOf(*w.folder, folder);
    if (compareIdentity(stored, folder) != Match::Same) return ENOENT;
    if ((flags & _RID_LISTED) && listable(w.name))
      hiddenRemove(*w.folder, w.name);
    return flags & _RID_FINISH ? kFinished : ENOENT;
  }
  if (err) return err;
  Identity now = identityOf(sx, *w.folder);
  excuseOwnChange(w, sx, now);
  match = S_ISDIR(sx.stx_mode) ? compareFolderIdentity(stored, now)
                               : compareIdentity(stored, now);
  return match == Match::OtherFolder ? ENOENT : 0;
}

// Whether the file is hidden by any means: its name, its folder's list or
// its record's bit.
bool stillHidden(const Where& w, const struct stat& st) {
  if (isDotName(w.name)) return true;
  bool listed = false;
  if (listable(w.name) && hiddenListed(*w.folder, w.name, true, listed) == 0 &&
      listed)
    return true;
  WORD bits = 0;
  readAttribBits(w.viaFolder, st, bits);
  return bits & _A_HIDDEN;
}

// Takes the name of a file just deleted out of its folder's list. A box
// ends the run and closes its folders: each try opens the folder again, and
// only the very folder the file was deleted from is changed.
void forgetLine(const Where& deleted) {
  const FolderKey folder = deleted.folder->key;
  const std::string list = deleted.folder->path + "/.hidden";
  Where w = deleted;
  while (hiddenRemove(*w.folder, w.name) != 0 &&
         FileRun::current().askRetry(list)) {
    if (locate(deleted.path.c_str(), w) != 0 || w.folder->key != folder) return;
  }
}

// Files the platform keeps for itself: a folder's list and the spares it
// is written through anywhere, and in their own folders the profile files
// in use and the locks, with their spares.
bool reserved(const Where& w) {
  if (w.name == ".hidden" || isListSpare(w.name)) return true;
  return FileRun::current().keeps(w.folder->st, w.name);
}

}  // namespace
}  // namespace win16::detail

using namespace win16::detail;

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
  int err = writeAttribBits(w.viaFolder, st, attrib);
  if ((err == ENOTSUP || err == EACCES) && wantHidden &&
      !(attrib & (_A_SYSTEM | _A_ARCH))) {
    bool readOnly = !link && !(st.st_mode & S_IWUSR);
    err = readOnly == bool(attrib & _A_RDONLY)
              ? 0
              : writeAttribBits(w.viaFolder, st,
                                static_cast<WORD>(attrib & ~_A_HIDDEN));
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
  noteOwnChange(w, before);
  return 0;
}

unsigned _dos_getfileid(const char* path, char* buf, unsigned size) {
  if (!buf || size == 0) return fail(ERANGE);
  Where w;
  if (int err = locate(path, w)) return fail(err);
  Identity found;
  if (int err = identity(w, found)) return fail(err);
  if (reserved(w)) return fail(EBUSY);
  std::string id = formatIdentity(found);
  if (id.size() + 1 > size) return fail(ERANGE);
  std::memcpy(buf, id.c_str(), id.size() + 1);
  return 0;
}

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
    // No identity to tell the file by: it is never deleted.
    int err = lookAt(w, sx);
    return fail(err ? err : _DOS_EREPLACED);
  }
  if (int err = judge(w, *stored, sx, match, flags))
    return err == kFinished ? 0 : fail(err);
  struct stat st = statOf(w, sx);
  if (match != Match::Same) {
    // Another file at the path, or this one changed since: never deleted.
    // The drop's line goes, so that the trash hides nothing in its name; a
    // file its owner had hidden before (a marked entry) stays so.
    if (flags & _RID_LISTED) showAgain(w, st, match == Match::Changed);
    return fail(match == Match::Changed ? _DOS_ECHANGED : _DOS_EREPLACED);
  }
  if (flags & _RID_LISTED) {
    bool listed = false;
    if (!listable(w.name) || hiddenListed(*w.folder, w.name, true, listed) != 0)
      return fail(EACCES);
    // Shown again by other means (or a restore stopped half-way): the
    // entry leaves no trace, so the hidden bit its drop gave goes too.
    if (!listed) {
      showAgain(w, st, true);
      return fail(_DOS_ESHOWN);
    }
  }
  if ((flags & _RID_HIDDEN) && !stillHidden(w, st)) return fail(_DOS_ESHOWN);
  WORD bits = 0;
  readAttribBits(w.viaFolder, st, bits);
  bool whole = tree && S_ISDIR(st.st_mode);
  if (!whole && (S_ISDIR(st.st_mode) || (bits & _A_RDONLY)))
    return fail(EACCES);
  run.forgetFile();
  // The key that names the file is on the disk before the file leaves it.
  if (int err = run.syncKeys()) return fail(err);
  // Right after the checks: there is no unlink of one inode. A kill or a
  // power cut after it leaves the key, whose file is gone, and the name in
  // ".hidden"; the folder is synced before the key is erased.
  if (whole) {
    if (int err = removeTree(*w.folder, w.path, w.name, sx, bits & _A_RDONLY,
                             flags, *tree))
      return fail(err);
  } else if (sys::unlinkAt(w.folder->fd, w.name.c_str(), 0) != 0) {
    return fail(errno == EPERM || errno == EISDIR ? EACCES : errno);
  }
  hiddenFolderChanged(*w.folder);
  // A later file of the same name must not be born hidden. Where its line
  // cannot go, the user is asked to let it be tried again; the file is
  // gone whatever the answer, and the call says so.
  if (listable(w.name)) forgetLine(w);
  return 0;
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
  if ((flags & _RID_LISTED) && listable(w.name))
    hiddenRemove(*w.folder, w.name);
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
