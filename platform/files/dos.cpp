// The C run-time's DOS file services on Linux.
//
// read-only  the owner has no write permission, or the file's
//            "user.DOSATTRIB" record (Samba's form) says so
// hidden     the record says so, or its name is listed in its
//            directory's ".hidden", or begins with "."
// system,    kept in the record (dos_attrib.h: a hex string, "0x22", or
// archive    Samba's blob)
// directory  from the file type
//
// Everything acts on the path itself; a symbolic link is never followed.
//
// ".hidden" lists are cached per directory and replaced atomically (a new
// file renamed over the old, or cheaper, the spare ".hidden.spare" written
// and exchanged with it; spares are removed at the next flush).
//
// Making a file visible is written at once while the list is under 64 KB
// (some thousands of names); beyond that, changes that make files visible
// are grouped too, but always written before the next profile write. A
// program takes a file's record away once it is visible again, and a kill
// must never leave it listed with no record. Other changes (hiding, the names
// of deleted files) are written at once when the list was not written in the
// last 100 ms, so a single trash is on disk when the call returns; those that
// follow quickly are grouped and written when the profile service syncs (before
// the program waits for input, when it ends, at exit) or once they are 100 ms
// old. A file being hidden is hidden by its record attribute at once; only
// desktop listings wait for its line. Where the file system keeps no records,
// the line is all that hides the file, and it is written before the next
// profile write too, so that a kill never leaves a recorded file visible.
// Lines added at the end are all that is written into the spare.
//
// Before writing, the list is read again under a lock on the directory if it
// changed on disk, and the pending changes are applied to what is there, so
// names listed by others are kept.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/dos_attrib.h"
#include "platform/files/profile_internal.h"
#include "platform/files/profile_spare.h"
#include "platform/internal.h"

namespace win16::detail {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kHiddenDelay = std::chrono::milliseconds(100);
// Up to this size a list is rewritten for every file made visible.
constexpr std::size_t kEagerShowLimit = 64 * 1024;

struct FileId {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static FileId of(const struct stat& st) {
    return FileId{true, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  friend bool operator==(const FileId& a, const FileId& b) {
    if (a.exists != b.exists) return false;
    if (!a.exists) return true;
    return a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec &&
           a.ctime.tv_sec == b.ctime.tv_sec &&
           a.ctime.tv_nsec == b.ctime.tv_nsec;
  }
};

// A folder: its device and inode, and its birth time where the file system
// keeps one, so that a folder made anew on a freed inode is another folder.
struct DirKey {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t bornSec = 0;
  std::uint32_t bornNsec = 0;
  friend auto operator<=>(const DirKey&, const DirKey&) = default;
};

// The key of the folder `path` names (a link is followed: a folder named
// through one is that folder); false when there is none.
bool dirKeyOf(int at, const char* path, int flags, DirKey& key) {
  struct statx sx;
  if (statx(at, path, flags, STATX_INO | STATX_BTIME, &sx) != 0) return false;
  if (!S_ISDIR(sx.stx_mode)) {
    errno = ENOTDIR;
    return false;
  }
  key = DirKey{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, 0, 0};
  if (sx.stx_mask & STATX_BTIME) {
    key.bornSec = sx.stx_btime.tv_sec;
    key.bornNsec = sx.stx_btime.tv_nsec;
  }
  return true;
}

// One directory's ".hidden": its lines (removed lines are marked dead until
// the list is compacted, so that removing one costs the same in any list),
// the size of the text they make, and the changes not yet written.
struct HiddenList {
  DirKey key;
  std::string dir;
  std::string path;
  bool loaded = false;
  FileId onDisk;
  mode_t mode = 0;
  std::vector<std::string> lines;
  std::vector<bool> alive;
  std::size_t bytes = 0;  // of the text the live lines make
  // That text, while only lines were added since it was made, and how many
  // of its leading bytes the file on disk holds already.
  std::string made;
  bool madeValid = true;
  std::size_t unchanged = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> index;
  std::vector<std::pair<std::string, bool>> pending;  // name, added
  Clock::time_point lastWrite{};
  // A pending change that must be on disk before the next profile write: it
  // makes a hidden file visible, or hides one whose own record cannot.
  bool urgent = false;
  // While the list is being written often: ".hidden.spare" and the folder,
  // open.
  std::unique_ptr<SpareFile> spare;
  int dirFd = -1;

  // Closes the spare and the folder. The spare is removed from the folder
  // that holds it, wherever that folder is named now.
  void release() {
    if (spare) spare->release(false);
    spare.reset();
    if (dirFd >= 0) {
      unlinkat(dirFd, ".hidden.spare", 0);
      close(dirFd);
    }
    dirFd = -1;
  }
  std::size_t dead = 0;

  bool listed(const std::string& name) const { return index.contains(name); }

  void append(std::string_view line) {
    if (!line.empty()) index[std::string(line)].push_back(lines.size());
    bytes += line.size() + 1;
    if (madeValid) {
      made.append(line);
      made += '\n';
    }
    lines.emplace_back(line);
    alive.push_back(true);
  }
  void add(const std::string& name) {
    if (!listed(name)) append(name);
  }
  void remove(const std::string& name) {
    auto it = index.find(name);
    if (it == index.end()) return;
    const std::vector<std::size_t>& at = it->second;
    for (std::size_t i : at) {
      bytes -= lines[i].size() + 1;
      alive[i] = false;
    }
    dead += at.size();
    index.erase(it);
    madeValid = false;
    unchanged = 0;
  }
  // Drops dead lines once they are most of the list.
  void compact() {
    if (dead * 2 <= lines.size()) return;
    std::string whole = text();
    setLines(whole);
  }
  // The text to write: every live line followed by LF.
  const std::string& text() {
    if (!madeValid) {
      made.clear();
      made.reserve(bytes);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!alive[i]) continue;
        made += lines[i];
        made += '\n';
      }
      madeValid = true;
    }
    return made;
  }
  void setLines(std::string_view from) {
    bytes = 0;
    made.clear();
    madeValid = true;
    unchanged = 0;
    lines.clear();
    alive.clear();
    index.clear();
    dead = 0;
    while (!from.empty()) {
      std::size_t nl = from.find('\n');
      append(from.substr(0, nl));
      from.remove_prefix(nl == std::string_view::npos ? from.size() : nl + 1);
    }
  }
};

struct DosState {
  std::map<DirKey, HiddenList> dirs;
  bool anyPending = false;
  std::deque<HiddenList*> held;  // lists holding open files, oldest first
  bool anyUrgent = false;
  Clock::time_point firstPending{};
  bool atExitRegistered = false;
};

// Never destroyed: the exit-time flush may run after static destructors.
DosState& dosState() {
  static DosState* s = new DosState;
  return *s;
}

bool readWhole(const std::string& path, std::string& out, struct stat& st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  bool ok = fstat(fd, &st) == 0;
  char buf[65536];
  while (ok) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

// Brings the list up to date with the disk, keeping the pending changes.
void refreshList(HiddenList& list) {
  struct stat st;
  FileId now;
  if (stat(list.path.c_str(), &st) == 0) now = FileId::of(st);
  if (list.loaded && now == list.onDisk) return;
  std::string text;
  if (now.exists && readWhole(list.path, text, st)) {
    now = FileId::of(st);
    list.mode = st.st_mode & 07777;
  } else {
    text.clear();
  }
  list.setLines(text);
  list.onDisk = now;
  list.loaded = true;
  for (const auto& [name, added] : list.pending) {
    if (added) {
      list.add(name);
    } else {
      list.remove(name);
    }
  }
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// At most this many lists keep their spare and folder open between
// flushes; a run of changes over many folders then cannot run out of file
// descriptors.
constexpr std::size_t kMaxHeld = 8;

// Opens the list's folder and makes its spare; false when the folder cannot
// be opened.
bool hold(HiddenList& list) {
  if (list.dirFd >= 0) return true;
  DosState& s = dosState();
  if (s.held.size() >= kMaxHeld) {
    s.held.front()->release();
    s.held.pop_front();
  }
  list.dirFd = open(list.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list.dirFd < 0) return false;
  DirKey key;
  if (!dirKeyOf(list.dirFd, "", AT_EMPTY_PATH, key) || key != list.key) {
    close(list.dirFd);
    list.dirFd = -1;
    errno = ENOENT;
    return false;
  }
  list.spare = std::make_unique<SpareFile>(list.path, list.path + ".spare");
  s.held.push_back(&list);
  return true;
}

// Gives the list the name its folder goes by now; the files held open under
// the old name are let go.
void renameList(HiddenList& list, const std::string& dir) {
  if (list.dirFd >= 0) {
    DosState& s = dosState();
    std::erase(s.held, &list);
    list.release();
  }
  list.dir = dir;
  list.path = dir == "/" ? "/.hidden" : dir + "/.hidden";
}

// Whether `dir` still names the list's folder. When it does not and the
// folder is held open, the list follows the folder to its new name.
bool stillNamed(HiddenList& list) {
  DirKey key;
  if (dirKeyOf(AT_FDCWD, list.dir.c_str(), 0, key) && key == list.key)
    return true;
  if (list.dirFd < 0) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", list.dirFd);
  char target[4096];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0 || target[0] != '/') return false;
  std::string now(target, static_cast<std::size_t>(n));
  if (!dirKeyOf(AT_FDCWD, now.c_str(), 0, key) || key != list.key) return false;
  renameList(list, now);
  return true;
}

// Writes the list's pending changes; 0 or an errno value. On failure the
// pending changes are dropped and the list is read again from disk.
int writeList(HiddenList& list) {
  if (list.pending.empty()) return 0;
  bool named = stillNamed(list);
  if (!named || !hold(list)) {
    int err = named ? errno : ENOENT;
    list.pending.clear();
    list.loaded = false;
    return err;
  }
  while (flock(list.dirFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  refreshList(list);
  int err = 0;
  FileId written;
  if (list.bytes == 0) {
    if (unlink(list.path.c_str()) != 0 && errno != ENOENT) err = errno;
  } else {
    struct stat st;
    err = list.spare->replace(list.text(), list.unchanged,
                              list.onDisk.exists ? list.mode : newFileMode(),
                              nullptr, &st);
    if (err == 0) {
      written = FileId::of(st);
      list.mode = st.st_mode & 07777;
    }
  }
  list.pending.clear();
  list.urgent = false;
  list.lastWrite = Clock::now();
  if (err == 0) {
    list.compact();
    list.unchanged = list.bytes;
    list.onDisk = written;
  } else {
    list.loaded = false;
  }
  flock(list.dirFd, LOCK_UN);
  return err;
}

// Removes the spares and closes the folders once a run of changes is over.
void releaseAll() {
  DosState& s = dosState();
  for (HiddenList* list : s.held) list->release();
  s.held.clear();
}

void flushAtExit() { flushHiddenLists(); }

void maybeFlush() {
  DosState& s = dosState();
  if (s.anyPending && Clock::now() - s.firstPending >= kHiddenDelay)
    flushHiddenLists();
}

// The path without trailing slashes (which would make the kernel follow a
// final symbolic link), its directory and its last name.
struct Split {
  std::string path;
  std::string dir;
  std::string name;
};

Split split(const char* raw) {
  Split s{raw, {}, {}};
  while (s.path.size() > 1 && s.path.back() == '/') s.path.pop_back();
  std::size_t slash = s.path.rfind('/');
  if (slash == std::string::npos) {
    s.dir.assign(1, '.');
    s.name = s.path;
  } else {
    s.dir = slash == 0 ? std::string(1, '/') : s.path.substr(0, slash);
    s.name = s.path.substr(slash + 1);
  }
  return s;
}

bool isDotName(const std::string& name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// Whether the name can stand on a line of ".hidden" as itself.
bool listable(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\n') == std::string::npos;
}

// The cached ".hidden" of the directory `dir`, up to date; null when the
// directory cannot be found.
HiddenList* listOf(const std::string& dir) {
  DirKey key;
  if (!dirKeyOf(AT_FDCWD, dir.c_str(), 0, key)) return nullptr;
  HiddenList& list = dosState().dirs[key];
  if (list.path.empty()) {
    list.key = key;
    renameList(list, dir);
  } else if (list.dir != dir) {
    // Another name for the folder: kept unless the old one no longer names
    // it (the folder was renamed, or the old name now names another).
    DirKey old;
    if (!dirKeyOf(AT_FDCWD, list.dir.c_str(), 0, old) || old != key)
      renameList(list, dir);
  }
  refreshList(list);
  return &list;
}

// Adds or removes a name. It is written at once when the list was not
// written in the last 100 ms, or when it makes a hidden file visible
// (`shows`; not so the name of a deleted file) and the list is small;
// otherwise it waits for the next flush. 0 or an errno value (nothing
// changed then).
int changeList(HiddenList& list, const std::string& name, bool add,
               bool shows) {
  if (list.listed(name) == add) return 0;
  bool first =
      list.pending.empty() && Clock::now() - list.lastWrite >= kHiddenDelay;
  if (add) {
    list.add(name);
  } else {
    list.remove(name);
  }
  list.pending.emplace_back(name, add);
  if (first || (shows && list.bytes <= kEagerShowLimit)) return writeList(list);
  DosState& s = dosState();
  if (shows) {
    list.urgent = true;
    s.anyUrgent = true;
  }
  if (!s.anyPending) {
    s.anyPending = true;
    s.firstPending = Clock::now();
  }
  if (!s.atExitRegistered) {
    s.atExitRegistered = true;
    std::atexit(flushAtExit);
  }
  return 0;
}

unsigned fail(int err) {
  errno = err;
  return static_cast<unsigned>(err);
}

}  // namespace

void flushHiddenLists() {
  DosState& s = dosState();
  if (s.anyPending) {
    s.anyPending = false;
    s.anyUrgent = false;
    for (auto& [key, list] : s.dirs) writeList(list);
  }
  releaseAll();
}

void flushShownNames() {
  DosState& s = dosState();
  if (!s.anyUrgent) return;
  s.anyUrgent = false;
  for (auto& [key, list] : s.dirs) {
    if (list.urgent) writeList(list);
  }
}

void resetDosCache() {
  flushHiddenLists();
  dosState().dirs.clear();
}

}  // namespace win16::detail

using namespace win16::detail;

unsigned _dos_getfileattr(const char* path, WORD* attrib) {
  if (!path || !attrib || !*path) return fail(ENOENT);
  maybeFlush();
  Split p = split(path);
  struct stat st;
  if (lstat(p.path.c_str(), &st) != 0)
    return fail(errno == ENOTDIR ? ENOENT : errno);
  // Read-only, system, archive and the record's hidden bit; where the
  // record cannot be read, the mode alone.
  WORD bits = 0;
  readAttribBits(p.path, st, bits);
  if (S_ISDIR(st.st_mode)) bits |= _A_SUBDIR;
  if (isDotName(p.name)) bits |= _A_HIDDEN;
  if (!(bits & _A_HIDDEN) && listable(p.name)) {
    if (HiddenList* list = listOf(p.dir); list && list->listed(p.name))
      bits |= _A_HIDDEN;
  }
  *attrib = bits;
  return 0;
}

unsigned _dos_setfileattr(const char* path, WORD attrib) {
  if (!path || !*path) return fail(ENOENT);
  maybeFlush();
  Split p = split(path);
  struct stat st;
  if (lstat(p.path.c_str(), &st) != 0)
    return fail(errno == ENOTDIR ? ENOENT : errno);
  bool link = S_ISLNK(st.st_mode);
  bool wantHidden = attrib & _A_HIDDEN;
  bool wantReadOnly = attrib & _A_RDONLY;
  // A name beginning with "." is hidden by the name itself; a link has no
  // permissions of its own to take away.
  if (!wantHidden && isDotName(p.name)) return fail(EACCES);
  if (wantReadOnly && link) return fail(EPERM);

  // The directory's list first: when it cannot be written nothing changes.
  HiddenList* list = nullptr;
  bool listChanged = false;
  if (listable(p.name) && !isDotName(p.name)) {
    list = listOf(p.dir);
    if (list && list->listed(p.name) != wantHidden) {
      if (int err = changeList(*list, p.name, wantHidden, !wantHidden))
        return fail(err);
      listChanged = true;
    }
  }

  // The record and the mode; where the file cannot carry a record, the
  // list alone may hide it, and its line goes to disk before the next
  // record is written.
  int err = writeAttribBits(p.path, st, attrib);
  bool heldElsewhere = (list != nullptr) || isDotName(p.name);
  if (err == ENOTSUP && wantHidden && heldElsewhere &&
      !(attrib & (_A_SYSTEM | _A_ARCH))) {
    err = writeAttribBits(p.path, st, static_cast<WORD>(attrib & ~_A_HIDDEN));
    if (err == 0 && listChanged && !list->pending.empty()) {
      list->urgent = true;
      dosState().anyUrgent = true;
    }
  }
  if (err != 0) {
    if (listChanged) changeList(*list, p.name, !wantHidden, wantHidden);
    return fail(err);
  }
  return 0;
}

namespace dos {

int remove(const char* path) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  maybeFlush();
  Split p = split(path);
  struct stat st;
  if (lstat(p.path.c_str(), &st) != 0) {
    if (errno == ENOTDIR) errno = ENOENT;
    return -1;
  }
  WORD bits = 0;
  readAttribBits(p.path, st, bits);
  if (S_ISDIR(st.st_mode) || (bits & _A_RDONLY)) {
    errno = EACCES;
    return -1;
  }
  if (unlink(p.path.c_str()) != 0) {
    if (errno == EPERM) errno = EACCES;
    if (errno == ENOTDIR) errno = ENOENT;
    return -1;
  }
  // A later file of the same name must not be born hidden.
  if (listable(p.name)) {
    int saved = errno;
    if (HiddenList* list = listOf(p.dir); list && list->listed(p.name))
      changeList(*list, p.name, false, false);
    errno = saved;
  }
  return 0;
}

}  // namespace dos

// Interim: the identity calls on top of the services above.
unsigned _dos_getfileid(const char* path, char* buf, unsigned size) {
  if (!path || !*path || !buf) return fail(ENOENT);
  Split p = split(path);
  struct statx f, d;
  if (statx(AT_FDCWD, p.path.c_str(), AT_SYMLINK_NOFOLLOW,
            STATX_INO | STATX_BTIME | STATX_MTIME | STATX_SIZE, &f) != 0)
    return fail(errno == ENOTDIR ? ENOENT : errno);
  if (statx(AT_FDCWD, p.dir.c_str(), 0, STATX_INO | STATX_BTIME, &d) != 0)
    return fail(errno == ENOTDIR ? ENOENT : errno);
  char text[160];
  auto when = [](const struct statx& s, char* out, std::size_t n) {
    if (s.stx_mask & STATX_BTIME)
      std::snprintf(out, n, "b%lld.%09u",
                    static_cast<long long>(s.stx_btime.tv_sec),
                    s.stx_btime.tv_nsec);
    else
      std::snprintf(
          out, n, "m%lld.%09us%llu", static_cast<long long>(s.stx_mtime.tv_sec),
          s.stx_mtime.tv_nsec, static_cast<unsigned long long>(s.stx_size));
  };
  char fw[64], dw[64];
  when(f, fw, sizeof fw);
  if (d.stx_mask & STATX_BTIME)
    when(d, dw, sizeof dw);
  else
    std::snprintf(dw, sizeof dw, "-");
  int n = std::snprintf(text, sizeof text, "{%llu %s %llu %s}",
                        static_cast<unsigned long long>(f.stx_ino), fw,
                        static_cast<unsigned long long>(d.stx_ino), dw);
  if (n < 0 || static_cast<unsigned>(n) + 1 > size) return fail(ERANGE);
  std::memcpy(buf, text, static_cast<std::size_t>(n) + 1);
  return 0;
}

unsigned _dos_removeid(const char* path, const char* id, unsigned flags) {
  char now[160];
  if (!path || !*path) return fail(ENOENT);
  if (unsigned err = _dos_getfileid(path, now, sizeof now)) return err;
  if (!id || std::strcmp(id, now) != 0) return fail(_DOS_EREPLACED);
  if (flags & _RID_LISTED) {
    Split p = split(path);
    HiddenList* list = listOf(p.dir);
    if (!list) return fail(EACCES);
    if (!list->listed(p.name)) return fail(_DOS_ESHOWN);
  }
  if (dos::remove(path) != 0) return static_cast<unsigned>(errno);
  return 0;
}

int CheckPrivateProfile(LPCSTR lpFileName, LPSTR lpPath, int nSize) {
  std::string full = profilePath(lpFileName);
  if (lpPath && nSize > 0) {
    std::size_t n = std::min(full.size(), static_cast<std::size_t>(nSize - 1));
    std::memcpy(lpPath, full.data(), n);
    lpPath[n] = '\0';
  }
  return PF_OK;
}
