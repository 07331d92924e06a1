// Changing a profile file: in place where it can be (a line appended, a
// line erased), else whole; the erasures held back for the order on the
// disk; mending after a failed sync.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/profile_file.h"
#include "platform/files/profile_store.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace profile_store {

int writeWhole(ProfileFile& f, const std::string& text) {
  mode_t mode = f.file.fd >= 0 ? (f.file.st.st_mode & 07777) : 0600;
  // A failure leaves the file as it was, and the document as it was.
  if (int err = replaceWhole(f.dirFd, f.name, text, mode, f.name + ".tmp"))
    return err;
  f.renamed = true;
  f.changed();
  closePlain(f.file);
  f.loaded = false;
  // The new file ends with a line end: the note has served, and the next
  // append notes where it begins in this file.
  if (f.appending) f.lock.setNote(kAppendSlot, 0);
  f.appending = false;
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
  // A line whose key was set again since stands no more in the document:
  // the set took its erasure over (see ProfileChange).
  std::erase_if(marks, [&](std::size_t at) { return !f.doc.isHeld(at); });
  if (marks.empty()) return;
  bool followed = FileRun::current().syncFollowers() == 0;
  // Written under the lock, on the file as this process last changed it:
  // where a box let the lock go and another copy changed the file since,
  // the lines may no longer be where they were, and the file is read again.
  if (f.file.fd < 0 || f.lock.lock(kLockSlot) != 0 ||
      f.lock.counter(kLockSlot) != f.counter) {
    f.loaded = false;
    return;
  }
  // What waited on lists that could not be synced is not written: read
  // again, the file has its keys. Only an old line of a key that has a new
  // one goes, once the new one is on the disk: a key stands in one line.
  if (!followed) {
    std::erase_if(marks,
                  [&](std::size_t at) { return !f.doc.keptElsewhere(at); });
    f.loaded = false;
    if (marks.empty() || f.syncNow() != 0) return;
  }
  struct stat now;
  // Where the erased lines are half of it, the file is written whole at
  // once, without them, rather than erased line by line first. Only the
  // file read: one the user's tools put in its place is read again.
  if (followed && f.doc.wantsCompaction()) {
    if (!stillNamed(f.dirFd, f.name.c_str(), f.file, &now)) {
      f.loaded = false;
      return;
    }
    if (writeWhole(f, f.doc.wholeText({}, std::nullopt)) == 0) return;
  }
  bool ok = true;
  for (std::size_t offset : marks) {
    if (!ok) break;
    std::string_view erase = f.doc.erasureAt(offset);
    ok = writeAt(f.file.fd, erase.data(), erase.size(),
                 static_cast<off_t>(offset)) == 0;
    if (ok) f.doc.wroteErasure(offset);
  }
  if (!ok) {
    // Written whole from the document when the action ends, or said.
    if (followed) f.failed();
    f.loaded = false;
    return;
  }
  if (!followed) {
    f.changed();
    return;
  }
  if (!stillNamed(f.dirFd, f.name.c_str(), f.file, &now)) {
    f.loaded = false;
    return;
  }
  f.file.st = now;
  f.seen = now;
  f.changed();
}

namespace {

void writeAllHeld() {
  for (auto& [path, f] : state().files) writeHeld(*f);
}

// At the end of the run, under the lock still: every append is whole.
void endAppends() {
  for (auto& [path, f] : state().files)
    if (f->appending) {
      f->lock.setNote(kAppendSlot, 0);
      f->appending = false;
    }
}

// Whether the lines a change turns into comments still hold what the
// document says, and the file ends where it says.
bool stillAsRead(const ProfileFile& f, const ProfileChange& change) {
  if (f.file.st.st_size != static_cast<off_t>(f.doc.bytes().size()))
    return false;
  std::string buf;
  auto asRead = [&](std::size_t offset) {
    std::string_view want = f.doc.lineAt(offset);
    buf.resize(want.size());
    return sys::pread(f.file.fd, buf.data(), buf.size(),
                      static_cast<off_t>(offset)) ==
               static_cast<ssize_t>(buf.size()) &&
           buf == want;
  };
  for (std::size_t offset : change.marks)
    if (!asRead(offset)) return false;
  for (std::size_t offset : change.released)
    if (!asRead(offset)) return false;
  return !change.revived || asRead(*change.revived);
}

int writeInPlace(ProfileFile& f, const ProfileChange& change,
                 std::string_view section) {
  if (!stillAsRead(f, change)) return kAgain;
  auto end = static_cast<off_t>(f.doc.bytes().size());
  // The new line first: a kill between the two leaves the old value, which
  // a reader finds first, never neither. A kill inside the append leaves
  // part of a line, which the note tells from a line of the user's: it
  // says where the run's first append began, and is cleared when the run
  // ends, its appends all whole.
  if (!change.append.empty()) {
    if (!f.appending) {
      if (int err =
              f.lock.setNote(kAppendSlot, static_cast<std::uint64_t>(end) + 1))
        return err;
      f.appending = true;
      static const bool hooked = (FileRun::current().atEnd(endAppends), true);
      (void)hooked;
    }
    if (int err = writeAt(f.file.fd, change.append.data(), change.append.size(),
                          end)) {
      // A full disk may take part of the line: it goes again.
      (void)!sys::ftruncate(f.file.fd, end);
      return err;
    }
  }
  // A held erasure the set took over goes now: the key stands in its new
  // line (or in the held one, revived).
  for (std::size_t offset : change.released) {
    std::string_view erase = f.doc.erasureAt(offset);
    if (int err = writeAt(f.file.fd, erase.data(), erase.size(),
                          static_cast<off_t>(offset)))
      return err;
  }
  bool hold = !change.marks.empty() && FileRun::current().followersUnsynced();
  for (std::size_t offset : change.marks) {
    if (hold) break;
    std::string_view erase = f.doc.erasureAt(offset);
    if (int err = writeAt(f.file.fd, erase.data(), erase.size(),
                          static_cast<off_t>(offset)))
      return err;
  }
  // A held line revived alone writes nothing.
  bool wrote = !change.append.empty() || !change.released.empty() ||
               (!hold && !change.marks.empty());
  if (wrote) {
    struct stat now;
    // Replaced while we wrote: make the change on what is there now. (What
    // is held is checked so when it is written.)
    if (!stillNamed(f.dirFd, f.name.c_str(), f.file, &now)) return kAgain;
    f.file.st = now;
    f.seen = now;
  }
  f.doc.apply(change, hold);
  // Only what reached the file waits for its sync.
  if (wrote) f.changed();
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
    // The held erasures written, the change is planned on what is left.
    c = plan(f.doc);
    if (c.empty()) return kUnchanged;
    return writeWhole(f, f.doc.wholeText(c, section));
  }
  return writeInPlace(f, c, section);
}

}  // namespace

// Written whole again from the document, under the lock, unless another
// copy changed the file since this process did: then the disk holds what
// that copy read, and writing ours would lose its change.
int ProfileFile::mend() {
  if (dirFd < 0) return EIO;
  if (int err = lock.lock(kLockSlot)) return err;
  if (lock.counter(kLockSlot) != counter) return EAGAIN;
  // Written whole, the file is read again before it is mended: no other
  // copy wrote since (the counter), so it holds what this process wrote.
  if (!loaded && !refresh(*this, counter, true)) return EIO;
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

}  // namespace profile_store

using namespace profile_store;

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

}  // namespace win16::detail
