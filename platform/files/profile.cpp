// Private profile files on Linux.
//
// Each file is parsed once and kept in memory. A write takes an exclusive
// lock on "<file>.lock" beside it, reads the file again only when it changed
// since it was last read (a change counter kept in the lock file by every
// writer, and the file's inode, size and times for edits by other tools),
// applies its one change and replaces the whole file atomically: the new text
// is written into the spare "<file>.tmp" in the same directory, which then
// trades places with the file (rename with exchange; a plain rename where the
// file system cannot exchange). The spare then holds the previous text and is
// overwritten by the next write, from the first byte where the two differ,
// which is much cheaper than making a new file each time: a key added at the
// end costs its line. Readers take the lock shared, so a spare is never
// rewritten while one of ours reads it.
//
// A write that returns has its change in the file, safe from the process
// being killed. fsync is grouped: syncProfiles makes every write so far
// durable, and runs before the program waits for input, when it ends, at
// exit, and during a long run of writes at least once a second. Until then a
// power failure may lose the latest writes; as the spare is rewritten in
// place, on some file systems it may also leave blocks of the text before
// the last in the file.

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/files/profile_doc.h"
#include "platform/files/profile_internal.h"
#include "platform/files/profile_spare.h"
#include "platform/windows.h"

namespace win16::detail {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSyncInterval = std::chrono::seconds(1);

// What identifies one version of a file on disk.
struct Signature {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  static Signature of(const struct stat& st) {
    return Signature{true,       st.st_dev,  st.st_ino,
                     st.st_size, st.st_mtim, st.st_ctim};
  }
  friend bool operator==(const Signature& a, const Signature& b) {
    if (a.exists != b.exists) return false;
    if (!a.exists) return true;
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec &&
           a.ctime.tv_sec == b.ctime.tv_sec &&
           a.ctime.tv_nsec == b.ctime.tv_nsec;
  }
};

constexpr std::uint64_t kUnknown = ~std::uint64_t{0};

struct Entry {
  explicit Entry(const std::string& p)
      : path(p), lockPath(p + ".lock"), spare(p, p + ".tmp") {}

  std::string path;
  std::string dir;
  std::string lockPath;
  SpareFile spare;
  mode_t mode = 0600;
  bool inConfigDir = false;
  int lockFd = -1;
  bool lockWritable = false;
  bool loaded = false;
  Signature sig;
  struct stat onDisk {};  // the file's lstat at the last refresh
  bool haveOnDisk = false;
  std::uint64_t counter = kUnknown;
  ProfileDoc doc;
  // The document was read from the file and not written since: its text may
  // differ from the file's bytes (CR LF line ends, say).
  bool fresh = true;
};

struct State {
  pid_t pid = getpid();
  std::map<std::string, std::unique_ptr<Entry>> files;
  std::set<std::string> unsynced;  // paths written since the last sync
  Clock::time_point firstUnsynced{};
  bool atExitRegistered = false;
};

// Never destroyed: the exit-time sync may run after static destructors.
State& state() {
  static State* s = new State;
  return *s;
}

void closeLocks(State& s) {
  for (auto& [path, e] : s.files) {
    if (e->lockFd >= 0) close(e->lockFd);
    e->lockFd = -1;
  }
}

// A forked child shares its parent's lock file descriptions, and a lock
// taken through them would not exclude the parent: it opens its own.
void checkFork(State& s) {
  if (s.pid == getpid()) return;
  closeLocks(s);
  s.unsynced.clear();
  s.pid = getpid();
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  std::string home = homeDirectory();
  return home.empty() ? std::string() : home + "/.config";
}

// Creates the folder for bare names and the config home above it if needed,
// private to the user.
bool makeConfigDir(const std::string& dir) {
  std::size_t slash = dir.rfind('/');
  std::string parent = dir.substr(0, slash);
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT || parent.empty()) return false;
  if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

Entry* entryFor(const char* name) {
  State& s = state();
  checkFork(s);
  std::string path = profilePath(name);
  if (path.empty()) return nullptr;
  auto& slot = s.files[path];
  if (!slot) {
    slot = std::make_unique<Entry>(path);
    slot->dir = path.substr(0, path.rfind('/'));
    if (slot->dir.empty()) slot->dir.assign(1, '/');
    slot->inConfigDir = std::strchr(name, '/') == nullptr;
  }
  return slot.get();
}

bool openLock(Entry& e, bool forWrite) {
  if (e.lockFd >= 0 && (e.lockWritable || !forWrite)) return true;
  if (e.lockFd >= 0) close(e.lockFd);
  e.lockFd = -1;
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (forWrite ? O_CREAT : 0);
  int fd = open(e.lockPath.c_str(), flags, 0600);
  if (fd < 0 && forWrite && errno == ENOENT && e.inConfigDir &&
      makeConfigDir(e.dir)) {
    fd = open(e.lockPath.c_str(), flags, 0600);
  }
  e.lockWritable = fd >= 0;
  if (fd < 0 && !forWrite) {
    fd = open(e.lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return false;
  e.lockFd = fd;
  return true;
}

bool lockFile(int fd, int how) {
  while (flock(fd, how) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

std::uint64_t readCounter(int fd) {
  char buf[32] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  return std::strtoull(buf, nullptr, 10);
}

bool writeCounter(int fd, std::uint64_t value) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%020llu\n",
                        static_cast<unsigned long long>(value));
  return pwrite(fd, buf, static_cast<std::size_t>(n), 0) == n;
}

bool readAll(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Brings the cached document up to date with the disk; the caller holds the
// lock when there is one (counter: the lock file's change counter, or
// kUnknown without a lock file). False when the file exists but cannot be
// read.
bool refresh(Entry& e, std::uint64_t counter) {
  struct stat st;
  Signature now;
  e.haveOnDisk = lstat(e.path.c_str(), &e.onDisk) == 0;
  if (e.haveOnDisk && !S_ISLNK(e.onDisk.st_mode)) {
    now = Signature::of(e.onDisk);
  } else if (e.haveOnDisk && stat(e.path.c_str(), &st) == 0) {
    now = Signature::of(st);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    e.loaded = false;
    return false;
  }
  if (e.loaded && now == e.sig && counter != kUnknown && counter == e.counter)
    return true;
  if (e.loaded && now == e.sig && counter == kUnknown) return true;
  e.fresh = true;
  if (!now.exists) {
    e.doc = ProfileDoc();
    e.sig = now;
    e.counter = counter;
    e.loaded = true;
    return true;
  }
  int fd = open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    e.loaded = false;
    return errno == ENOENT;
  }
  std::string bytes;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAll(fd, bytes);
  close(fd);
  if (!ok) {
    e.loaded = false;
    return false;
  }
  e.doc = ProfileDoc(bytes);
  e.sig = Signature::of(st);
  e.mode = st.st_mode & 07777;
  e.counter = counter;
  e.loaded = true;
  return true;
}

// Replaces the file with the document's text. On failure the file is as it
// was.
bool store(Entry& e) {
  struct stat st;
  std::size_t unchanged = e.fresh ? 0 : e.doc.unchangedSinceStored();
  if (e.spare.replace(e.doc.text(), unchanged, e.sig.exists ? e.mode : 0600,
                      e.haveOnDisk ? &e.onDisk : nullptr, &st) != 0)
    return false;
  e.doc.markStored();
  e.fresh = false;
  e.sig = Signature::of(st);
  e.mode = st.st_mode & 07777;
  return true;
}

void syncAtExit() { syncProfiles(); }

void noteUnsynced(State& s, const std::string& path) {
  if (s.unsynced.empty()) s.firstUnsynced = Clock::now();
  s.unsynced.insert(path);
  if (!s.atExitRegistered) {
    s.atExitRegistered = true;
    std::atexit(syncAtExit);
  }
}

// One change to one file, under the file's lock. The change returns whether
// it changed the document.
BOOL writeProfile(const char* file,
                  const std::function<bool(ProfileDoc&)>& change) {
  flushShownNames();
  Entry* e = entryFor(file);
  if (!e || !openLock(*e, true)) return FALSE;
  if (!lockFile(e->lockFd, LOCK_EX)) return FALSE;
  BOOL result = FALSE;
  std::uint64_t counter = readCounter(e->lockFd);
  if (refresh(*e, counter)) {
    if (!change(e->doc)) {
      result = TRUE;
    } else if (store(*e)) {
      // Others notice the change by the counter, or failing that by the
      // file's inode and times.
      if (writeCounter(e->lockFd, counter + 1)) e->counter = counter + 1;
      noteUnsynced(state(), e->path);
      result = TRUE;
    } else {
      // The disk still holds what it held; read it again next time.
      e->loaded = false;
    }
  }
  flock(e->lockFd, LOCK_UN);
  State& s = state();
  if (!s.unsynced.empty() && Clock::now() - s.firstUnsynced >= kSyncInterval)
    syncProfiles();
  return result;
}

// The cached document of `file`, brought up to date; null when the file
// cannot be read.
const ProfileDoc* readProfile(const char* file) {
  Entry* e = entryFor(file);
  if (!e) return nullptr;
  bool locked = openLock(*e, false) && lockFile(e->lockFd, LOCK_SH);
  std::uint64_t counter = locked ? readCounter(e->lockFd) : kUnknown;
  bool ok = refresh(*e, counter);
  if (locked) flock(e->lockFd, LOCK_UN);
  return ok ? &e->doc : nullptr;
}

// Copies `s` cut to the buffer, NUL-terminated; returns the count copied.
int copyString(const char* s, char* buf, int size) {
  std::size_t n = std::min(std::strlen(s), static_cast<std::size_t>(size - 1));
  std::memcpy(buf, s, n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

// Copies names, each ended by a NUL, the whole ended by one more. When they
// do not fit, the stream is cut two bytes short of the end, two NULs follow
// and the result is size - 2.
int copyList(const std::vector<std::string>& names, char* buf, int size) {
  auto room = static_cast<std::size_t>(size);
  std::size_t total = 0;
  for (const std::string& n : names) total += n.size() + 1;
  if (total + 1 <= room) {
    char* p = buf;
    for (const std::string& n : names) {
      std::memcpy(p, n.data(), n.size());
      p += n.size();
      *p++ = '\0';
    }
    *p = '\0';
    return static_cast<int>(total);
  }
  if (room < 2) {
    buf[0] = '\0';
    return 0;
  }
  std::size_t limit = room - 2;
  std::size_t pos = 0;
  for (const std::string& n : names) {
    if (pos >= limit) break;
    std::size_t take = std::min(n.size(), limit - pos);
    std::memcpy(buf + pos, n.data(), take);
    pos += take;
    if (pos < limit) buf[pos++] = '\0';
  }
  buf[limit] = '\0';
  buf[limit + 1] = '\0';
  return static_cast<int>(limit);
}

}  // namespace

std::string profilePath(const char* name) {
  if (!name || !*name) return {};
  if (std::strchr(name, '/')) {
    if (name[0] == '/') return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return {};
    return std::string(cwd) + "/" + name;
  }
  std::string base = configHome();
  if (base.empty()) return {};
  return base + "/vumble/" + name;
}

void syncProfiles() {
  flushHiddenLists();
  State& s = state();
  checkFork(s);
  if (s.unsynced.empty()) return;
  std::set<std::string> dirs;
  for (const std::string& path : s.unsynced) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
    dirs.insert(path.substr(0, std::max<std::size_t>(path.rfind('/'), 1)));
  }
  for (const std::string& dir : dirs) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  s.unsynced.clear();
}

void resetProfileCache() {
  syncProfiles();
  State& s = state();
  closeLocks(s);
  s.files.clear();
}

}  // namespace win16::detail

using win16::detail::ProfileDoc;

int GetPrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName,
                            LPCSTR lpDefault, LPSTR lpReturnedString, int nSize,
                            LPCSTR lpFileName) {
  if (!lpReturnedString || nSize <= 0) return 0;
  const char* def = lpDefault ? lpDefault : "";
  const ProfileDoc* doc =
      lpFileName ? win16::detail::readProfile(lpFileName) : nullptr;
  bool list = !lpAppName || !lpKeyName;
  if (doc && !lpAppName) {
    return win16::detail::copyList(doc->sections(), lpReturnedString, nSize);
  }
  if (doc && !lpKeyName) {
    if (auto keys = doc->keys(lpAppName))
      return win16::detail::copyList(*keys, lpReturnedString, nSize);
  }
  if (doc && !list) {
    if (auto value = doc->value(lpAppName, lpKeyName))
      return win16::detail::copyString(value->c_str(), lpReturnedString, nSize);
  }
  int n = win16::detail::copyString(def, lpReturnedString, nSize);
  if (!list) return n;
  // A list that is only the default still ends with two NULs where it can.
  if (n + 1 < nSize) lpReturnedString[n + 1] = '\0';
  return 0;
}

BOOL WritePrivateProfileString(LPCSTR lpAppName, LPCSTR lpKeyName,
                               LPCSTR lpString, LPCSTR lpFileName) {
  if (!lpFileName) return FALSE;
  if (!lpAppName) {
    if (lpKeyName || lpString) return FALSE;
    win16::detail::syncProfiles();
    return TRUE;
  }
  if (!ProfileDoc::validSectionName(lpAppName)) return FALSE;
  return win16::detail::writeProfile(lpFileName, [&](ProfileDoc& doc) {
    if (!lpKeyName) return doc.eraseSection(lpAppName);
    if (!lpString) return doc.eraseKey(lpAppName, lpKeyName);
    return doc.set(lpAppName, lpKeyName, lpString);
  });
}
