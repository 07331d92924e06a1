// The DOS file services' common ground (dos_where.h). Every call reaches
// the file through its opened folder (file_run.h) and acts on the last name
// itself: a symbolic link there is never followed. The calls that take a
// path (the attribute record, the mode) name the file through that folder,
// as /proc/self/fd/FOLDER/NAME.
#include "platform/files/dos_where.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/dos.h"
#include "platform/files/dos_attrib.h"
#include "platform/files/hidden.h"
#include "platform/files/system_calls.h"
#include "platform/files/views.h"

namespace win16::detail::dos_where {
namespace {
// Whether an open folder can be named as a path (/proc is mounted): asked
// once, at the start.
const bool kProcFds = [] {
  struct stat st;
  return sys::fstatAt(AT_FDCWD, "/proc/self/fd", &st, 0) == 0;
}();

}  // namespace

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
int identity(const Where& w, Identity& out, struct stat* st) {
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
  viewsFollow(*w.folder, w.name);
}

// Judges the file at `w` against the identity the trash keeps: ENOENT
// where the path no longer leads to it (no file there, or the folder is
// another one now: moved, covered or swapped for a link), else 0 with the
// file's status and how it matches. A file missing from the folder it was
// trashed from loses its line there (_RID_LISTED): the next file of that
// name is not born hidden.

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

}  // namespace win16::detail::dos_where
