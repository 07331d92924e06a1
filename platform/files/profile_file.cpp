#include "platform/files/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/file_run.h"
#include "platform/files/lock.h"
#include "platform/files/plain_file.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

// The largest record a full trash of the longest paths needs: 32,767
// entries of a 4,096-byte path and its identity.
constexpr std::size_t kMaxProfileBytes = 160u << 20;
// How often a change is tried again when the file keeps changing under it.
constexpr int kTries = 4;
// The lock file's slots: the lock and its change counter, and the offset
// (plus one) of an append in progress.
constexpr std::uint32_t kLockSlot = 0;
constexpr std::uint32_t kAppendSlot = 1;
// What a try at a change says besides 0 and an errno value.
constexpr int kAgain = EAGAIN;  // the file changed under it: read anew
constexpr int kUnchanged = -1;  // the document holds the change already

struct ProfileFile final : Durable {
  explicit ProfileFile(const std::string& p)
      : Durable(Role::Key), path(p), lock(p + ".lock") {
    std::size_t slash = path.rfind('/');
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  ~ProfileFile() override {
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
  int mend() override;
  void giveUp() override;
  std::string where() const override { return path; }

  std::string path;
  std::string dir;
  std::string name;
  LockFile lock;
  std::optional<Trust> trust;
  uid_t trustedFor = 0;
  int dirFd = -1;  // the record's folder stays open between runs
  PlainFile file;  // open while the file exists
  bool loaded = false;
  struct stat seen {};  // the file as last read or written
  std::uint64_t counter = ~std::uint64_t{0};
  ProfileDoc doc;
  std::vector<std::size_t> held;  // erasures not yet written (see writeHeld)
  bool renamed = false;   // written whole since the last sync: a new name
  bool swept = false;     // a spare left by a killed run removed
  int readError = 0;      // the check's read failed: no change is made
  bool readOnce = false;  // the document was read from the file once
  std::uint64_t run = 0;  // the run of calls that checked the file by name
};

struct State {
  std::map<std::string, std::unique_ptr<ProfileFile>> files;
  std::string lastName;  // the name last asked for, and its file
  ProfileFile* last = nullptr;
};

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

// A last line without its line end that starts where this or another
// copy's append started and did not finish (killed, or a full disk) is
// what that append left: it reads as nothing, and under the lock it is cut
// from the file before anything is added. Any other last line is the
// user's, and stays a line.
void cutTornAppend(ProfileFile& f, bool locked) {
  std::uint64_t started = f.lock.note(kAppendSlot);
  if (started == 0) return;
  std::optional<std::size_t> tail = f.doc.unendedTail();
  if (tail && *tail == started - 1) {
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

int writeWhole(ProfileFile& f, const std::string& text) {
  mode_t mode = f.file.fd >= 0 ? (f.file.st.st_mode & 07777) : 0600;
  // A failure leaves the file as it was, and the document as it was.
  if (int err = replaceWhole(f.dirFd, f.name, text, mode, f.name + ".tmp"))
    return err;
  f.renamed = true;
  f.changed();
  closePlain(f.file);
  f.loaded = false;
  return 0;
}

// A key leaves the disk only after the disk shows or no longer holds its
// file: while a list or a folder this run changed is not synced yet, a
// line's erasure is held back (the document has it at once, and the lock
// keeps other copies out) and written at the end of the run, after one
// sync of them all. A kill or a power cut before leaves the key, whose
// file is shown or gone.
void writeHeld(ProfileFile& f) {
  if (f.held.empty()) return;
  std::vector<std::size_t> marks;
  marks.swap(f.held);
  // What waited on lists that could not be synced is not written: read
  // again, the file has its keys.
  if (FileRun::current().syncFollowers() != 0 || f.file.fd < 0) {
    f.loaded = false;
    return;
  }
  bool ok = true;
  for (std::size_t offset : marks) {
    if (!ok) break;
    std::string_view erase = f.doc.erasureAt(offset);
    ok = writeAt(f.file.fd, erase.data(), erase.size(),
                 static_cast<off_t>(offset)) == 0;
  }
  struct stat now;
  if (!ok) {
    // Written whole from the document when the action ends, or said.
    f.failed();
    return;
  }
  if (!stillNamed(f.dirFd, f.name.c_str(), f.file, &now)) {
    f.loaded = false;
    return;
  }
  f.file.st = now;
  f.seen = now;
  f.changed();
  if (f.doc.wantsCompaction()) writeWhole(f, f.doc.wholeText({}, std::nullopt));
}

void writeAllHeld() {
  for (auto& [path, f] : state().files) writeHeld(*f);
}

// Brings the document up to date with the disk. `counter`: the copies'
// change counter, or nullopt when the lock could not be had. False when the
// file is there but cannot be read.
bool refresh(ProfileFile& f, std::optional<std::uint64_t> counter, bool force) {
  struct stat now;
  // What the document holds back goes to the disk before it is read anew.
  if (!f.held.empty() && (force || !checkedThisRun(f, counter))) writeHeld(f);
  if (!force && checkedThisRun(f, counter) &&
      sys::fstat(f.file.fd, &now) == 0 && sameVersion(now, f.seen))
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

// Whether the lines a change turns into comments still hold what the
// document says, and the file ends where it says.
bool stillAsRead(const ProfileFile& f, const ProfileChange& change) {
  if (f.file.st.st_size != static_cast<off_t>(f.doc.bytes().size()))
    return false;
  std::string buf;
  for (std::size_t offset : change.marks) {
    std::string_view want = f.doc.lineAt(offset);
    buf.resize(want.size());
    if (sys::pread(f.file.fd, buf.data(), buf.size(),
                   static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(buf.size()) ||
        buf != want)
      return false;
  }
  return true;
}

int writeInPlace(ProfileFile& f, const ProfileChange& change,
                 std::string_view section) {
  if (!stillAsRead(f, change)) return kAgain;
  auto end = static_cast<off_t>(f.doc.bytes().size());
  // The new line first: a kill between the two leaves the old value, which
  // a reader finds first, never neither. A kill inside the append leaves
  // part of a line, which the note tells from a line of the user's.
  if (!change.append.empty()) {
    if (int err =
            f.lock.setNote(kAppendSlot, static_cast<std::uint64_t>(end) + 1))
      return err;
    if (int err = writeAt(f.file.fd, change.append.data(), change.append.size(),
                          end)) {
      // A full disk may take part of the line: it goes again.
      (void)!sys::ftruncate(f.file.fd, end);
      return err;
    }
    f.lock.setNote(kAppendSlot, 0);
  }
  bool hold = !change.marks.empty() && FileRun::current().followersUnsynced();
  for (std::size_t offset : change.marks) {
    if (hold) break;
    std::string_view erase = f.doc.erasureAt(offset);
    if (int err = writeAt(f.file.fd, erase.data(), erase.size(),
                          static_cast<off_t>(offset)))
      return err;
  }
  struct stat now;
  // Replaced while we wrote: make the change on what is there now.
  if (!stillNamed(f.dirFd, f.name.c_str(), f.file, &now)) return kAgain;
  f.doc.apply(change);
  f.file.st = now;
  f.seen = now;
  // Only what reached the file waits for its sync.
  if (!hold || !change.append.empty()) f.changed();
  if (hold) {
    f.held.insert(f.held.end(), change.marks.begin(), change.marks.end());
    static const bool hooked = (FileRun::current().atSync(writeAllHeld), true);
    (void)hooked;
  }
  // Compacted once erased lines are half of it; the change is in the file
  // already, whether or not that succeeds.
  if (f.held.empty() && f.doc.wantsCompaction())
    writeWhole(f, f.doc.wholeText({}, section));
  return 0;
}

// One try at the change on the file as it is now: 0, kUnchanged, kAgain or
// an errno value.
int tryChange(ProfileFile& f, std::string_view section, const ProfilePlan& plan,
              bool force) {
  if (!refresh(f, f.lock.counter(kLockSlot), force)) return EIO;
  if (f.file.fd >= 0) {
    // A file without its owner's write permission takes no change, the
    // same way every time (root could write it anyway).
    if (!f.file.writable || !(f.file.st.st_mode & S_IWUSR)) return EACCES;
  }
  ProfileChange c = plan(f.doc);
  if (c.empty()) return kUnchanged;
  if (c.whole || f.file.fd < 0 || f.file.st.st_nlink != 1) {
    writeHeld(f);
    if (!f.loaded) return kAgain;
    return writeWhole(f, f.doc.wholeText(c, section));
  }
  return writeInPlace(f, c, section);
}

}  // namespace

// Written whole again from the document, under the lock, unless another
// copy changed the file since this process did: then the disk holds what
// that copy read, and writing ours would lose its change.
int ProfileFile::mend() {
  if (!loaded || dirFd < 0) return EIO;
  if (int err = lock.lock(kLockSlot)) return err;
  if (lock.counter(kLockSlot) != counter) return EAGAIN;
  held.clear();  // the document has them
  int err = writeWhole(*this, doc.wholeText({}, std::nullopt));
  if (err == 0) {
    lock.changed(kLockSlot);
    counter = lock.counter(kLockSlot);
  }
  return err;
}

void ProfileFile::giveUp() {
  held.clear();
  loaded = false;
  closePlain(file);
}

bool changeProfile(const char* name, std::string_view section,
                   const ProfilePlan& plan) {
  ProfileFile* f = fileFor(name);
  if (!f || trustOf(*f) != Trust::Own || f->readError) return false;
  if (!openFolder(*f, true) || f->lock.lock(kLockSlot) != 0) return false;
  if (!f->swept) {
    // A spare holds an older state of the file: it has served.
    sys::unlinkAt(f->dirFd, (f->name + ".tmp").c_str(), 0);
    f->swept = true;
  }
  // A change the document holds already (a key's own value written back
  // to see whether the file takes writes) costs nothing more.
  if (checkedThisRun(*f, f->lock.counter(kLockSlot)) && f->file.writable &&
      (f->file.st.st_mode & S_IWUSR) && plan(f->doc).empty())
    return true;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    int err = tryChange(*f, section, plan, attempt > 0);
    if (err == kUnchanged) return true;
    if (err == 0) {
      f->lock.changed(kLockSlot);
      f->counter = f->lock.counter(kLockSlot);
      return true;
    }
    if (err != kAgain) break;
  }
  f->loaded = false;
  return false;
}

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

void forgetProfiles() {
  state().last = nullptr;
  state().files.clear();
}

}  // namespace win16::detail
