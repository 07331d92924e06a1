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
#include "platform/files/dos_tree_walk.h"
#include "platform/files/hidden.h"
#include "platform/files/kept_folders.h"
#include "platform/files/shown_sync.h"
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

// `name` with the case of its ASCII letters turned, or lowered.
std::string turnedCase(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string lowered(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The folder's names by their lowered spelling, read once a run; how many
// of them lower to `low`. A kill here leaves nothing: the folder is only
// read.
std::size_t readStoredNames(const Folder& folder, const std::string& low) {
  std::size_t alike = 0;
  folder.storedNames.clear();
  int fd = sys::openAt(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  tree_walk::forEachName(fd, [&](const char* name, unsigned char) {
    std::string key = lowered(name);
    if (key == low) ++alike;
    folder.storedNames.emplace(std::move(key), name);
  });
  sys::close(fd);
  return alike;
}

// Whether `folder` matches names without regard to case, asked of the
// file system itself with `name`'s case turned: a folder that finds both
// spellings and lists only one of them folds case. Asked once a run, at
// the first name with letters that is there.
void learnFolding(const Folder& folder, const std::string& name) {
  std::string turned = turnedCase(name);
  if (turned == name) return;
  // The name itself first, as lookAt asks it (and keeps it for it): where
  // it leads nowhere, the folder says nothing yet.
  struct statx sx;
  if (sys::statAt(folder.fd, name.c_str(), AT_SYMLINK_NOFOLLOW,
                  STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return;
  FileRun::current().sawFile(folder.key, name, sx);
  if (sys::statAt(folder.fd, turned.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE,
                  &sx) != 0) {
    folder.foldsCase = false;
    return;
  }
  // Both spellings listed: two files, in a folder that tells case apart.
  folder.foldsCase = readStoredNames(folder, lowered(name)) == 1;
  if (!*folder.foldsCase) folder.storedNames.clear();
}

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
  // Matched as the folder matches names, and named as it stores them.
  w.given = w.name;
  w.respelled = false;
  if (!w.folder->foldsCase) learnFolding(*w.folder, w.name);
  if (w.folder->foldsCase.value_or(false)) {
    auto it = w.folder->storedNames.find(lowered(w.name));
    if (it != w.folder->storedNames.end() && it->second != w.name) {
      w.name = it->second;
      w.respelled = true;
    }
  }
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
int identity(const Where& w, Identity& out, struct stat* st,
             const Identity* known) {
  struct statx sx;
  if (int err = lookAt(w, sx)) return err;
  if (st) *st = statOf(w, sx);
  out = identityOf(sx, *w.folder);
  if (known && known->generation && known->ino && out.ino == known->ino)
    out.generation = known->generation;
  else if (wantsGeneration(*w.folder))
    out.generation = readGeneration(*w.folder, w.name, sx);
  // A trashed folder's names are judged by their change times against the
  // hide's: where the hide could not write the folder's own attribute, the
  // list it wrote beside it tells when that was, on the same clock.
  struct statx list;
  if (S_ISDIR(sx.stx_mode) &&
      sys::statAt(w.folder->fd, ".hidden", AT_SYMLINK_NOFOLLOW, STATX_CTIME,
                  &list) == 0 &&
      (list.stx_mask & STATX_CTIME) &&
      laterTime(timeText(list.stx_ctime), *out.changed))
    out.changed = timeText(list.stx_ctime);
  return 0;
}

// A change of the attributes this run made itself (clearing the read-only
// bit the user agreed to clear) is not a change of the file: emptying
// compares the change time it had before. Noted by the file's name and
// inode; the next look in the same run excuses it.
void noteOwnChange(const Where& w, const struct statx& before) {
  FileRun::current().noteOwnChange(w.folder->key, w.name, before);
}

void excuseOwnChange(const Where& w, const struct statx& now, Identity& id) {
  const struct statx_timestamp* before =
      FileRun::current().ownChange(w.folder->key, w.name, now);
  if (!before) return;
  id.changed = timeText(*before);
  if (id.whenKind == 'c') id.when = timeText(*before);
}

// Shows the file at `w` again as the drop found it: its line goes and, for
// the very file trashed (`same`), the hidden bit its record got. 0, or the
// errno value of a line that could not go.
int showAgain(const Where& w, const struct stat& st, bool same) {
  int err = listable(w.name) ? hiddenRemove(*w.folder, w.name) : 0;
  WORD bits = 0;
  if (same && readAttribBits(w.viaFolder, st, bits) == 0 && (bits & _A_HIDDEN))
    writeAttribBits(w.viaFolder, st, static_cast<WORD>(bits & ~_A_HIDDEN));
  if (same && !S_ISLNK(st.st_mode))
    (void)sys::removeRecord(w.viaFolder.c_str(), kTrashMark);
  // On the disk before the key is erased.
  if (same) shownMustLast(*w.folder, w.name);
  viewsFollow(*w.folder, w.name);
  return err;
}

// Judges the file at `w` against the identity the trash keeps: ENOENT
// where the path no longer leads to it (no file there, or the folder is
// another one now: moved, covered or swapped for a link), else 0 with the
// file's status and how it matches. A file missing from the folder it was
// trashed from loses its line there (_RID_LISTED): the next file of that
// name is not born hidden.

int judge(const Where& w, const Identity& stored, struct statx& sx,
          Match& match, unsigned flags, Identity* nowOut) {
  // A name the folder stores in another case now was renamed: the path
  // no longer leads to it, and its line, in the case the drop wrote, goes.
  if (w.respelled) {
    Identity folder = stored;
    takeFolderOf(*w.folder, folder);
    if (compareIdentity(stored, folder) == Match::Same &&
        (flags & _RID_LISTED) && listable(w.given))
      hiddenRemove(*w.folder, w.given);
    return ENOENT;
  }
  int err = lookAt(w, sx);
  if (err == ENOENT) {
    Identity folder = stored;
    takeFolderOf(*w.folder, folder);
    if (compareIdentity(stored, folder) != Match::Same) return ENOENT;
    // A deletion that finishes takes the line its file left, or keeps the
    // entry until it can.
    int lineErr = 0;
    if ((flags & (_RID_LISTED | _RID_FINISH)) && listable(w.name))
      lineErr = hiddenRemove(*w.folder, w.name);
    if (!(flags & _RID_FINISH)) return ENOENT;
    return lineErr ? _DOS_ELINE : kFinished;
  }
  if (err) return err;
  Identity now = identityOf(sx, *w.folder);
  // Asked only where the trash kept one to compare.
  if (stored.generation && wantsGeneration(*w.folder))
    now.generation = readGeneration(*w.folder, w.name, sx);
  excuseOwnChange(w, sx, now);
  match = S_ISDIR(sx.stx_mode) ? compareFolderIdentity(stored, now)
                               : compareIdentity(stored, now);
  if (nowOut) *nowOut = now;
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

// The drop gives the record of every file it hides the hidden bit, where
// the file can carry one: a record that holds no hidden bit now was cleared
// by another program (a file server's client: Samba's setmode, a Windows
// client's Properties). Where the drop could not write it (a read-only file
// keeps its mode, a record in a form not written over, a file system
// without records), the record says nothing of the trash: only a record
// read and understood, of a file its owner may write, counts. The emptying
// reads the record after this anyway: the run keeps it.
bool shownThroughRecord(const Where& w, const struct stat& st) {
  if (S_ISLNK(st.st_mode) || !(st.st_mode & S_IWUSR)) return false;
  std::string value;
  if (readAttribRecord(w.viaFolder, value) != 0) return false;
  std::optional<AttribRecord> rec = decodeAttrib(value);
  return rec && !(rec->attrib & kAttribHidden);
}

// Files the platform keeps for itself: a folder's list and the spares it
// is written through anywhere, and in their own folders the profile files
// in use and the locks, with their spares; and the folders the record is
// in (kept_folders.h).
bool reserved(const Where& w) {
  if (w.name == ".hidden" || isListSpare(w.name)) return true;
  if (FileRun::current().keeps(w.folder->st, w.name)) return true;
  struct statx sx;
  return lookAt(w, sx) == 0 && keptFolder(sx);
}

}  // namespace win16::detail::dos_where
