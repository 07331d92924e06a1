// Private profile files on Linux.
//
// A change is in the file when its call returns: a key is erased by turning
// the first byte of its line into ";", a key is added by appending its line.
// The file is written whole (a new file renamed over it) only where that
// cannot be done in place: to compact it once erased lines are half of it,
// to move the section written last, to break a second name (a hard link, as
// backup snapshots make), or where the file does not end with a line end.
//
// Before writing in place, under the file's lock (lock.h), the file is
// checked to be the one read (inode, size, the copies' change counter) and
// the bytes at the offset to be the line expected; otherwise it is read
// again first. After writing, the name must still name the file written;
// otherwise the change is made again on what is there now.
//
// fsync is grouped: syncProfiles makes every change so far durable, before
// the program waits for input, when it ends, and at least once a second.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

#include "platform/files/hidden.h"
#include "platform/files/lock.h"
#include "platform/files/plain_file.h"
#include "platform/files/profile_doc.h"
#include "platform/files/profile_internal.h"
#include "platform/files/trust.h"
#include "platform/internal.h"
#include "platform/windows.h"

namespace win16::detail {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSyncInterval = std::chrono::seconds(1);
// A record larger than this is not one of ours.
constexpr std::size_t kMaxProfileBytes = 64u << 20;
// How often a change is tried again when the file keeps changing under it.
constexpr int kTries = 4;

struct Entry {
  explicit Entry(const std::string& p) : path(p), lock(p + ".lock") {
    std::size_t slash = path.rfind('/');
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  ~Entry() {
    closePlain(file);
    if (dirFd >= 0) close(dirFd);
  }

  std::string path;
  std::string dir;
  std::string name;
  LockFile lock;
  std::optional<Trust> trust;
  int dirFd = -1;
  dev_t dirDev = 0;  // the folder dirFd holds
  ino_t dirIno = 0;
  PlainFile file;  // open while the file exists
  bool loaded = false;
  struct stat seen {};  // the file as last read or written
  std::uint64_t counter = ~std::uint64_t{0};
  ProfileDoc doc;
  std::uint64_t unsynced = 0;  // when first changed since the last sync
  bool renamed = false;   // written whole since the last sync: a new name
  bool swept = false;     // a spare left by a killed run removed
  std::uint64_t run = 0;  // the run of calls that checked the file by name
};

struct State {
  std::map<std::string, std::unique_ptr<Entry>> files;
  std::string lastName;  // the name last asked for, and its entry
  Entry* lastEntry = nullptr;
  Clock::time_point firstUnsynced{};
  bool anyUnsynced = false;
  bool atExitRegistered = false;
};

// Never destroyed: the exit-time sync may run after static destructors.
State& state() {
  static State* s = new State;
  return *s;
}

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.config";
  return {};
}

Entry* entryFor(const char* name) {
  // A run of calls names one file again and again.
  State& s = state();
  if (s.lastEntry && s.lastName == name) return s.lastEntry;
  std::string path = profilePath(name);
  if (path.empty()) return nullptr;
  auto& slot = s.files[path];
  if (!slot) slot = std::make_unique<Entry>(path);
  s.lastName = name;
  s.lastEntry = slot.get();
  return slot.get();
}

// Judges the file's folder, the file, its lock and spare once; a file that
// may not be used stays so for the life of the process.
Trust trustOf(Entry& e) {
  if (e.trust) return *e.trust;
  Trust t = trustFolder(e.dir);
  if (t == Trust::Own) {
    int fd = open(e.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      for (const std::string& n : {e.name, e.name + ".lock", e.name + ".tmp"}) {
        Trust f = trustFile(fd, n.c_str());
        if (f != Trust::Own) {
          t = f;
          break;
        }
      }
      close(fd);
    }
  }
  e.trust = t;
  return t;
}

// Opens the file's folder; with `create`, makes it first where it is
// missing.
bool openFolder(Entry& e, bool create) {
  if (e.dirFd >= 0) return true;
  e.dirFd = open(e.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (e.dirFd < 0 && errno == ENOENT && create && makePrivateFolders(e.dir))
    e.dirFd = open(e.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (e.dirFd >= 0 && fstat(e.dirFd, &st) != 0) {
    close(e.dirFd);
    e.dirFd = -1;
  }
  if (e.dirFd < 0) return false;
  e.dirDev = st.st_dev;
  e.dirIno = st.st_ino;
  return true;
}

// Brings the document up to date with the disk. `counter`: the copies'
// change counter, or nullopt when the lock could not be had. False when the
// file is there but cannot be read.
// Whether the document is what this run of calls checked by name, under
// the lock, with the copies' counter unchanged since: only the user's own
// tools could have changed the file then, and what they did is caught where
// a line is written (the open file asked before, the name after).
bool checkedThisRun(const Entry& e, std::optional<std::uint64_t> counter) {
  return e.loaded && e.file.fd >= 0 && e.run == currentFileRun() && counter &&
         *counter == e.counter;
}

bool refresh(Entry& e, std::optional<std::uint64_t> counter, bool force) {
  struct stat now;
  if (!force && checkedThisRun(e, counter) && fstat(e.file.fd, &now) == 0 &&
      sameVersion(now, e.seen))
    return true;
  if (e.dirFd < 0 && !openFolder(e, false)) {
    // No folder, no file.
    closePlain(e.file);
    e.doc = ProfileDoc();
    e.loaded = errno == ENOENT;
    return e.loaded;
  }
  e.run = currentFileRun();
  if (fstatat(e.dirFd, e.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return e.loaded = false;
    closePlain(e.file);
    e.doc = ProfileDoc();
    e.seen = {};
    e.loaded = true;
    if (counter) e.counter = *counter;
    return true;
  }
  bool same = e.loaded && e.file.fd >= 0 && sameVersion(now, e.seen) &&
              (!counter || *counter == e.counter);
  if (same && !force) return true;
  closePlain(e.file);
  std::string bytes;
  if (openPlain(e.dirFd, e.name.c_str(), e.file) != 0 ||
      readPlain(e.file, kMaxProfileBytes, bytes) != 0) {
    closePlain(e.file);
    return e.loaded = false;
  }
  e.doc = ProfileDoc(std::move(bytes));
  e.seen = e.file.st;
  if (counter) e.counter = *counter;
  e.loaded = true;
  return true;
}

void noteUnsynced(Entry& e) {
  State& s = state();
  if (!s.anyUnsynced) s.firstUnsynced = Clock::now();
  s.anyUnsynced = true;
  if (!e.unsynced) e.unsynced = nextChange();
  if (!s.atExitRegistered) {
    s.atExitRegistered = true;
    std::atexit([] { syncProfiles(); });
  }
}

// Whether the lines a change turns into comments still hold what the
// document says, and the file ends where it says.
bool stillAsRead(const Entry& e, const ProfileChange& change) {
  if (e.file.st.st_size != static_cast<off_t>(e.doc.bytes().size()))
    return false;
  std::string buf;
  for (std::size_t offset : change.marks) {
    std::string_view want = e.doc.lineAt(offset);
    buf.resize(want.size());
    if (pread(e.file.fd, buf.data(), buf.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(buf.size()) ||
        buf != want)
      return false;
  }
  return true;
}

int writeInPlace(Entry& e, const ProfileChange& change) {
  // The new line first: a kill between the two leaves the old value, which
  // a reader finds first, never neither.
  auto end = static_cast<off_t>(e.doc.bytes().size());
  if (int err =
          writeAt(e.file.fd, change.append.data(), change.append.size(), end)) {
    // A full disk may take part of the line: it goes again.
    (void)!ftruncate(e.file.fd, end);
    return err;
  }
  static const char kComment = ';';
  for (std::size_t offset : change.marks) {
    if (int err = writeAt(e.file.fd, &kComment, 1, static_cast<off_t>(offset)))
      return err;
  }
  return 0;
}

int writeWhole(Entry& e, const std::string& text) {
  mode_t mode = e.file.fd >= 0 ? (e.file.st.st_mode & 07777) : 0600;
  int err = replaceWhole(e.dirFd, e.name, text, mode, e.name + ".tmp");
  if (err == 0) e.renamed = true;
  closePlain(e.file);
  e.loaded = false;
  return err;
}

// Makes one change, under the file's lock. False when it could not be made;
// the file is then as it was.
BOOL change(const char* file, std::string_view section,
            const std::function<ProfileChange(const ProfileDoc&)>& plan) {
  Entry* e = entryFor(file);
  if (!e || trustOf(*e) != Trust::Own) return FALSE;
  if (!openFolder(*e, true) || e->lock.lock(0) != 0) return FALSE;
  std::optional<std::uint64_t> counter = e->lock.counter(0);
  if (!e->swept) {
    // A spare holds an older state of the file: it has served.
    unlinkat(e->dirFd, (e->name + ".tmp").c_str(), 0);
    e->swept = true;
  }
  // A change the document holds already (a key's own value written back
  // to see whether the file takes writes) costs nothing more.
  if (checkedThisRun(*e, counter) && e->file.writable &&
      (e->file.st.st_mode & S_IWUSR) && !e->doc.tornTail() &&
      plan(e->doc).empty())
    return TRUE;
  bool force = false;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (!refresh(*e, counter, force)) return FALSE;
    // A file without its owner's write permission takes no change, the
    // same way every time (root could write it anyway).
    if (e->file.fd >= 0 &&
        (!e->file.writable || !(e->file.st.st_mode & S_IWUSR)))
      return FALSE;
    if (e->file.fd >= 0 && e->doc.tornTail()) {
      // What a kill left of an append: cut away before anything is added.
      std::size_t at = *e->doc.tornTail();
      if (!stillAsRead(*e, {})) {
        force = true;
        continue;
      }
      if (ftruncate(e->file.fd, static_cast<off_t>(at)) != 0) return FALSE;
      e->doc.cutTornTail();
      e->file.st.st_size = static_cast<off_t>(at);
    }
    ProfileChange c = plan(e->doc);
    if (c.empty()) return TRUE;
    bool inPlace = !c.whole && e->file.fd >= 0 && e->file.st.st_nlink == 1;
    int err = 0;
    if (inPlace) {
      if (!stillAsRead(*e, c)) {
        force = true;
        continue;
      }
      err = writeInPlace(*e, c);
      if (err == 0) {
        struct stat now;
        if (!stillNamed(e->dirFd, e->name.c_str(), e->file, &now)) {
          // Replaced while we wrote: make the change on what is there now.
          force = true;
          continue;
        }
        e->doc.apply(c);
        e->file.st = now;
        e->seen = now;
        // Compacted once erased lines are half of it; the change is in the
        // file already, whether or not that succeeds.
        if (e->doc.wantsCompaction())
          writeWhole(*e, e->doc.wholeText({}, section));
      }
    } else {
      err = writeWhole(*e, e->doc.wholeText(c, section));
    }
    if (err != 0) {
      e->loaded = false;
      return FALSE;
    }
    e->lock.changed(0);
    e->counter = e->lock.counter(0);
    noteUnsynced(*e);
    State& s = state();
    if (Clock::now() - s.firstUnsynced >= kSyncInterval) syncFiles();
    return TRUE;
  }
  e->loaded = false;
  return FALSE;
}

// The document of `file`, up to date; null when the file cannot be read or
// may not be used.
const ProfileDoc* readProfile(const char* file) {
  Entry* e = entryFor(file);
  if (!e || trustOf(*e) != Trust::Own) return nullptr;
  // A lock another copy holds past the bound still lets the file be read:
  // every change to it leaves a whole file, or a last line read as torn.
  std::optional<std::uint64_t> counter;
  if (e->dirFd >= 0 || openFolder(*e, false))
    if (e->lock.lock(0) == 0) counter = e->lock.counter(0);
  if (checkedThisRun(*e, counter)) return &e->doc;
  if (!refresh(*e, counter, false)) return nullptr;
  return &e->doc;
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

std::string profileFolder() {
  std::string base = configHome();
  return base.empty() ? std::string() : base + "/vumble";
}

bool isProfileFile(const struct stat& dir, const std::string& name) {
  for (const auto& [path, e] : state().files) {
    if (e->dirFd < 0 || e->dirDev != dir.st_dev || e->dirIno != dir.st_ino)
      continue;
    if (name == e->name || name == e->name + ".lock" ||
        name == e->name + ".tmp")
      return true;
  }
  return false;
}

void endFileRun() {
  releaseFileLocks();
  closeFolders();
}

void syncProfiles() {
  endFileRun();
  syncFiles();
}

std::uint64_t nextChange() {
  static std::uint64_t last = 0;
  return ++last;
}

void syncFiles() {
  State& s = state();
  // The files in the order of their first change: the lists changed before
  // any profile file, the profile files, then the other lists.
  std::vector<Entry*> changed;
  for (auto& [path, e] : s.files)
    if (e->unsynced) changed.push_back(e.get());
  std::sort(changed.begin(), changed.end(), [](const Entry* a, const Entry* b) {
    return a->unsynced < b->unsynced;
  });
  for (Entry* e : changed) {
    syncHiddenLists(e->unsynced);
    e->unsynced = 0;
    if (e->file.fd >= 0) fsync(e->file.fd);
    // A file written whole is a new name in the folder; a change in place
    // leaves the folder as it was.
    if (e->renamed && e->dirFd >= 0) fsync(e->dirFd);
    e->renamed = false;
  }
  syncHiddenLists(~std::uint64_t{0});
  s.anyUnsynced = false;
}

void resetProfileCache() {
  syncProfiles();
  state().lastEntry = nullptr;
  state().files.clear();
}

}  // namespace win16::detail

using win16::detail::ProfileChange;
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
  std::string_view section = lpAppName;
  return win16::detail::change(
      lpFileName, section, [&](const ProfileDoc& doc) -> ProfileChange {
        if (!lpKeyName) return doc.planEraseSection(section);
        if (!lpString) return doc.planEraseKey(section, lpKeyName);
        return doc.planSet(section, lpKeyName, lpString);
      });
}

int CheckPrivateProfile(LPCSTR lpFileName, LPSTR lpPath, int nSize) {
  std::string full = win16::detail::profilePath(lpFileName);
  if (lpPath && nSize > 0)
    win16::detail::copyString(full.c_str(), lpPath, nSize);
  win16::detail::Entry* e = win16::detail::entryFor(lpFileName);
  if (!e) return PF_OTHERS;
  switch (win16::detail::trustOf(*e)) {
    case win16::detail::Trust::Own:
      return PF_OK;
    case win16::detail::Trust::NotPlain:
      return PF_NOTPLAIN;
    case win16::detail::Trust::Others:
      break;
  }
  return PF_OTHERS;
}
