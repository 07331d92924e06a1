#include "platform/files/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/files/profile_internal.h"
#include "platform/files/profile_store.h"
#include "platform/files/system_calls.h"

// Reading a profile file: finding it, judging it, and keeping the document
// up to date with the disk. Writing it is profile_write.cpp.
namespace win16::detail {
namespace profile_store {

// Never destroyed: the exit-time sync may run after static destructors.
State& state() {
  static State* s = new State;
  return *s;
}

ProfileFile* fileFor(const char* name) {
  // A run of calls names one file again and again.
  State& s = state();
  if (s.last && s.lastName == name) return s.last;
  std::string path = profilePath(name);
  if (path.empty()) return nullptr;
  auto& slot = s.files[path];
  if (!slot) slot = std::make_unique<ProfileFile>(path);
  s.lastName = name;
  s.last = slot.get();
  return slot.get();
}

// Judges the file's folder, the file, its lock and spare once; a file that
// may not be used stays so for the life of the process (as the same user).
Trust trustOf(ProfileFile& f) {
  // Judged for the user asking: a forked child may have become another.
  uid_t uid = FileRun::current().uid();
  if (f.trust && f.trustedFor == uid) return *f.trust;
  f.trustedFor = uid;
  Trust t = trustFolder(f.dir);
  int fd = t != Trust::Own ? -1
                           : sys::openAt(AT_FDCWD, f.dir.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    for (const std::string& n : {f.name, f.name + ".lock", f.name + ".tmp"}) {
      if (Trust one = trustFile(fd, n.c_str()); one != Trust::Own) {
        t = one;
        break;
      }
    }
    sys::close(fd);
  }
  f.trust = t;
  return t;
}

// Opens the file's folder; with `create`, makes it first where it is
// missing.
bool openFolder(ProfileFile& f, bool create) {
  if (f.dirFd >= 0) return true;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  f.dirFd = sys::openAt(AT_FDCWD, f.dir.c_str(), kFlags);
  if (f.dirFd < 0 && errno == ENOENT && create && makePrivateFolders(f.dir))
    f.dirFd = sys::openAt(AT_FDCWD, f.dir.c_str(), kFlags);
  struct stat st;
  if (f.dirFd >= 0 && sys::fstat(f.dirFd, &st) != 0) {
    sys::close(f.dirFd);
    f.dirFd = -1;
  }
  if (f.dirFd < 0) return false;
  // The file, its lock and its spare are the platform's: no drop trashes
  // them.
  FileRun& run = FileRun::current();
  for (const std::string& n : {f.name, f.name + ".lock", f.name + ".tmp"})
    run.keep(st, n);
  return true;
}

// Whether the document is what this run of calls checked by name, under
// the lock, with the copies' counter unchanged since: only the user's own
// tools could have changed the file then, and what they did is caught where
// a line is written (the open file asked before, the name after).
bool checkedThisRun(const ProfileFile& f,
                    std::optional<std::uint64_t> counter) {
  return f.loaded && f.file.fd >= 0 && f.run == FileRun::current().number() &&
         counter && *counter == f.counter;
}

namespace {

// A last line without its line end that starts at or after where this or
// another copy's run of appends began, and was not finished (killed, or a
// full disk), is what an append left: it reads as nothing, and under the
// lock it is cut from the file before anything is added. Any other last
// line is the user's, and stays a line.
void cutTornAppend(ProfileFile& f, bool locked) {
  std::uint64_t started = f.lock.note(kAppendSlot);
  if (started == 0) return;
  std::optional<std::size_t> tail = f.doc.unendedTail();
  if (tail && *tail >= started - 1) {
    f.doc.cutTail(*tail);
    // Cut on disk too where the file takes it; otherwise the file no longer
    // is as read, and a change reads it again.
    if (!locked || !f.file.writable ||
        sys::ftruncate(f.file.fd, static_cast<off_t>(*tail)) != 0)
      return;
    f.file.st.st_size = static_cast<off_t>(*tail);
    f.seen = f.file.st;
  }
  // Under the lock, the note has served: the next append writes its own.
  if (locked) f.lock.setNote(kAppendSlot, 0);
}

void becomeEmpty(ProfileFile& f) {
  closePlain(f.file);
  f.doc = ProfileDoc();
  f.seen = {};
}

}  // namespace

// Brings the document up to date with the disk. `counter`: the copies'
// change counter, or nullopt when the lock could not be had. False when the
// file is there but cannot be read.
bool refresh(ProfileFile& f, std::optional<std::uint64_t> counter, bool force) {
  struct stat now;
  // What the document holds back goes to the disk before it is read anew.
  if (force || !checkedThisRun(f, counter)) {
    writePending(f);
    if (!f.held.empty()) writeHeld(f);
  }
  // Lines waiting to be written: the run read the file's state once, and
  // it is read again when they are written.
  if (!force && checkedThisRun(f, counter) &&
      (!f.pending.empty() ||
       (sys::fstat(f.file.fd, &now) == 0 && sameVersion(now, f.seen))))
    return true;
  if (f.dirFd < 0 && !openFolder(f, false)) {
    if (errno != ENOENT) return f.loaded = false;
    becomeEmpty(f);  // no folder, no file
    return f.loaded = true;
  }
  f.run = FileRun::current().number();
  if (sys::fstatAt(f.dirFd, f.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return f.loaded = false;
    becomeEmpty(f);
  } else if (force || !f.loaded || f.file.fd < 0 || !sameVersion(now, f.seen) ||
             (counter && *counter != f.counter)) {
    closePlain(f.file);
    std::string bytes;
    if (openPlain(f.dirFd, f.name.c_str(), f.file) != 0 ||
        readPlain(f.file, kMaxProfileBytes, bytes) != 0) {
      closePlain(f.file);
      return f.loaded = false;
    }
    f.doc = ProfileDoc(std::move(bytes));
    f.readOnce = true;
    f.seen = f.file.st;
    cutTornAppend(f, counter.has_value());
  }
  if (counter) f.counter = *counter;
  return f.loaded = true;
}

}  // namespace profile_store

using namespace profile_store;

const ProfileDoc* readProfile(const char* name) {
  ProfileFile* f = fileFor(name);
  if (!f || trustOf(*f) != Trust::Own) return nullptr;
  // A lock another copy holds past the bound still lets the file be read:
  // every change to it leaves a whole file, or a torn last line.
  std::optional<std::uint64_t> counter;
  if (f->dirFd >= 0 || openFolder(*f, false))
    if (f->lock.lock(kLockSlot) == 0) counter = f->lock.counter(kLockSlot);
  if (checkedThisRun(*f, counter)) return &f->doc;
  // A file read before that cannot be read now (a disk error) reads as it
  // last did: a key missing from it would look like one another copy took
  // out. It takes no change until it can be read again.
  if (!refresh(*f, counter, false)) return f->readOnce ? &f->doc : nullptr;
  return &f->doc;
}

int checkProfileRead(const char* name) {
  ProfileFile* f = fileFor(name);
  if (!f) return ENOENT;
  if (!f->readError && !readProfile(name)) f->readError = EIO;
  return f->readError;
}

Trust trustProfile(const char* name) {
  ProfileFile* f = fileFor(name);
  return f ? trustOf(*f) : Trust::Others;
}

std::vector<std::string> profilesInUse() {
  std::vector<std::string> paths;
  for (const auto& [path, file] : state().files) paths.push_back(path);
  return paths;
}

void forgetProfiles() {
  state().last = nullptr;
  state().files.clear();
}

}  // namespace win16::detail
