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

#include "platform/files/file_run.h"
#include "platform/files/lock.h"
#include "platform/files/plain_file.h"
#include "platform/files/profile_doc.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"
#include "platform/files/trust.h"
#include "platform/internal.h"
#include "platform/windows.h"

namespace win16::detail {
namespace {

// A record larger than this is not one of ours.
constexpr std::size_t kMaxProfileBytes = 64u << 20;
// How often a change is tried again when the file keeps changing under it.
constexpr int kTries = 4;

struct Entry final : Durable {
  explicit Entry(const std::string& p) : path(p), lock(p + ".lock") {
    std::size_t slash = path.rfind('/');
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  ~Entry() override {
    closePlain(file);
    if (dirFd >= 0) sys::close(dirFd);
  }

  int syncNow() override {
    int err = 0;
    // A failed sync is a failed write.
    if (file.fd >= 0 && sys::fsync(file.fd) != 0) err = errno;
    // A file written whole is a new name in the folder; a change in place
    // leaves the folder as it was.
    if (renamed && dirFd >= 0 && sys::fsync(dirFd) != 0 && !err) err = errno;
    renamed = false;
    return err;
  }

  std::string path;
  std::string dir;
  std::string name;
  LockFile lock;
  std::optional<Trust> trust;
  int dirFd = -1;
  PlainFile file;  // open while the file exists
  bool loaded = false;
  struct stat seen {};  // the file as last read or written
  std::uint64_t counter = ~std::uint64_t{0};
  ProfileDoc doc;
  bool renamed = false;   // written whole since the last sync: a new name
  bool swept = false;     // a spare left by a killed run removed
  std::uint64_t run = 0;  // the run of calls that checked the file by name
};

struct State {
  std::map<std::string, std::unique_ptr<Entry>> files;
  std::string lastName;  // the name last asked for, and its entry
  Entry* lastEntry = nullptr;
};

// Never destroyed: the exit-time sync may run after static destructors.
State& state() {
  static State* s = new State;
  return *s;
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
    int fd = sys::openAt(AT_FDCWD, e.dir.c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      for (const std::string& n : {e.name, e.name + ".lock", e.name + ".tmp"}) {
        Trust f = trustFile(fd, n.c_str());
        if (f != Trust::Own) {
          t = f;
          break;
        }
      }
      sys::close(fd);
    }
  }
  e.trust = t;
  return t;
}

// Opens the file's folder; with `create`, makes it first where it is
// missing.
bool openFolder(Entry& e, bool create) {
  if (e.dirFd >= 0) return true;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  e.dirFd = sys::openAt(AT_FDCWD, e.dir.c_str(), kFlags);
  if (e.dirFd < 0 && errno == ENOENT && create && makePrivateFolders(e.dir))
    e.dirFd = sys::openAt(AT_FDCWD, e.dir.c_str(), kFlags);
  struct stat st;
  if (e.dirFd >= 0 && sys::fstat(e.dirFd, &st) != 0) {
    sys::close(e.dirFd);
    e.dirFd = -1;
  }
  if (e.dirFd < 0) return false;
  // The file, its lock and its spare are the platform's: no drop trashes
  // them.
  FileRun& run = FileRun::current();
  for (const std::string& n : {e.name, e.name + ".lock", e.name + ".tmp"})
    run.keep(st, n);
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
  return e.loaded && e.file.fd >= 0 && e.run == FileRun::current().number() &&
         counter && *counter == e.counter;
}

bool refresh(Entry& e, std::optional<std::uint64_t> counter, bool force) {
  struct stat now;
  if (!force && checkedThisRun(e, counter) &&
      sys::fstat(e.file.fd, &now) == 0 && sameVersion(now, e.seen))
    return true;
  if (e.dirFd < 0 && !openFolder(e, false)) {
    // No folder, no file.
    closePlain(e.file);
    e.doc = ProfileDoc();
    e.loaded = errno == ENOENT;
    return e.loaded;
  }
  e.run = FileRun::current().number();
  if (sys::fstatAt(e.dirFd, e.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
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

// Whether the lines a change turns into comments still hold what the
// document says, and the file ends where it says.
bool stillAsRead(const Entry& e, const ProfileChange& change) {
  if (e.file.st.st_size != static_cast<off_t>(e.doc.bytes().size()))
    return false;
  std::string buf;
  for (std::size_t offset : change.marks) {
    std::string_view want = e.doc.lineAt(offset);
    buf.resize(want.size());
    if (sys::pread(e.file.fd, buf.data(), buf.size(),
                   static_cast<off_t>(offset)) !=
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
    (void)!sys::ftruncate(e.file.fd, end);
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
    sys::unlinkAt(e->dirFd, (e->name + ".tmp").c_str(), 0);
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
      if (sys::ftruncate(e->file.fd, static_cast<off_t>(at)) != 0) return FALSE;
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
    e->changed();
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
  std::string base = platformFolder();
  if (base.empty()) return {};
  return base + "/" + name;
}

void endFileRun() { FileRun::current().end(); }

void syncProfiles() { FileRun::current().endAction(); }

void syncFiles() { FileRun::current().sync(); }

void resetProfileCache() {
  syncProfiles();
  state().lastEntry = nullptr;
  state().files.clear();
  FileRun::current().forgetAll();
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
