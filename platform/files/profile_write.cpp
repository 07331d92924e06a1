// Changing a profile file: in place where it can be (a line appended, a
// line erased), else whole; the erasures held back for the order on the
// disk; mending after a failed sync.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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
  f.pending.clear();  // the whole text has it
  f.ownFrom = 0;
  f.ownRun = FileRun::current().number();
  closePlain(f.file);
  f.loaded = false;
  // The new file ends with a line end: the note has served, and the next
  // append notes where it begins in this file.
  if (f.appending) f.lock.setNote(kAppendSlot, 0);
  f.appending = false;
  return 0;
}

bool ownLine(const ProfileFile& f, std::size_t offset) {
  return f.ownRun == FileRun::current().number() && offset >= f.ownFrom;
}

int writePending(ProfileFile& f) {
  if (f.pending.empty()) return 0;
  std::string text;
  text.swap(f.pending);
  auto at = static_cast<off_t>(f.doc.bytes().size() - text.size());
  // Every line the run appended, in one write. A kill inside it leaves
  // whole lines and a torn last one, which the lock's note cuts; the old
  // lines of these keys are in the file still, their erasures held until
  // after this write.
  int err =
      f.file.fd < 0 ? EIO : writeAt(f.file.fd, text.data(), text.size(), at);
  if (err) {
    // A full disk may take part of it. The keys keep the lines the file
    // has (an old identity never lets a file be deleted), and what was
    // held with these lines is not written; the file is read again.
    if (f.file.fd >= 0) (void)!sys::ftruncate(f.file.fd, at);
    f.held.clear();
    f.loaded = false;
    return err;
  }
  struct stat now;
  // Replaced since the run read it (the user's tools): the keys keep what
  // the file there has, and what was held with these lines is not written.
  if (!stillNamed(f.dirFd, f.name.c_str(), f.file, &now)) {
    f.held.clear();
    f.loaded = false;
    return EAGAIN;
  }
  f.file.st = now;
  f.seen = now;
  return 0;
}

int ProfileFile::syncNow() {
  // The lines appended last go first: a file is hidden only once its key
  // is on the disk.
  int err = writePending(*this);
  // A failed sync is a failed write.
  if (!err && file.fd >= 0 && sys::fsync(file.fd) != 0) err = errno;
  // A file written whole is a new name in the folder; a change in place
  // leaves the folder as it was.
  if (renamed && dirFd >= 0 && sys::fsync(dirFd) != 0 && !err) err = errno;
  renamed = false;
  return err;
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
  // The new lines of keys set again first, then the old ones' erasures.
  if (writePending(f) != 0) return;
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
  std::sort(marks.begin(), marks.end());
  if (marks.size() > 1 && ownLine(f, marks.front())) {
    // Lines this run appended, under its lock: their erasures go in one
    // write over them, the lines between written as they stand. The lines
    // that replace them are in the file already, so a kill inside it
    // leaves each key one line or two, never none.
    std::string_view last = f.doc.erasureAt(marks.back());
    std::size_t from = marks.front();
    std::string text =
        f.doc.bytes().substr(from, marks.back() + last.size() - from);
    for (std::size_t offset : marks) {
      std::string_view erase = f.doc.erasureAt(offset);
      text.replace(offset - from, erase.size(), erase);
    }
    ok = writeAt(f.file.fd, text.data(), text.size(),
                 static_cast<off_t>(from)) == 0;
    if (ok)
      for (std::size_t offset : marks) f.doc.wroteErasure(offset);
  } else {
    for (std::size_t offset : marks) {
      if (!ok) break;
      std::string_view erase = f.doc.erasureAt(offset);
      ok = writeAt(f.file.fd, erase.data(), erase.size(),
                   static_cast<off_t>(offset)) == 0;
      if (ok) f.doc.wroteErasure(offset);
    }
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
      // Before the lock goes: another copy reads what the document holds.
      writePending(*f);
      f->lock.setNote(kAppendSlot, 0);
      f->appending = false;
    }
}

// Whether the lines a change turns into comments still hold what the
// document says, and the file ends where it says.
bool stillAsRead(const ProfileFile& f, const ProfileChange& change) {
  if (f.file.st.st_size !=
      static_cast<off_t>(f.doc.bytes().size() - f.pending.size()))
    return false;
  std::string buf;
  auto asRead = [&](std::size_t offset) {
    // A line this run appended under its lock is as it wrote it.
    if (ownLine(f, offset)) return true;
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
                 std::string_view section, bool later) {
  if (!stillAsRead(f, change)) return kAgain;
  bool unsynced = FileRun::current().followersUnsynced();
  // A line that may wait (a drop's keys, given the identities its hides
  // left) goes to the file with the run's other such lines in one write
  // (writePending): before the record is synced, before the lock goes,
  // before any erasure of the lines they replace. A kill before leaves the
  // old line, which a reader finds first.
  bool defer = later && !change.append.empty();
  if (!defer)
    if (int err = writePending(f)) return err == EAGAIN ? kAgain : err;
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
      if (f.ownRun != FileRun::current().number()) {
        f.ownFrom = static_cast<std::size_t>(end);
        f.ownRun = FileRun::current().number();
      }
      static const bool hooked = (FileRun::current().atEnd(endAppends), true);
      (void)hooked;
    }
    if (defer) {
      f.pending += change.append;
    } else if (int err = writeAt(f.file.fd, change.append.data(),
                                 change.append.size(), end)) {
      // A full disk may take part of the line: it goes again.
      (void)!sys::ftruncate(f.file.fd, end);
      return err;
    }
  }
  // A held erasure the set took over goes once the key stands in its new
  // line (or in the held one, revived): now, or after the deferred write.
  for (std::size_t offset : change.released) {
    if (defer) break;
    std::string_view erase = f.doc.erasureAt(offset);
    if (int err = writeAt(f.file.fd, erase.data(), erase.size(),
                          static_cast<off_t>(offset)))
      return err;
  }
  bool hold = !change.marks.empty() && (unsynced || defer);
  for (std::size_t offset : change.marks) {
    if (hold) break;
    std::string_view erase = f.doc.erasureAt(offset);
    if (int err = writeAt(f.file.fd, erase.data(), erase.size(),
                          static_cast<off_t>(offset)))
      return err;
  }
  // A held line revived alone writes nothing.
  bool wrote = !defer && (!change.append.empty() || !change.released.empty() ||
                          (!hold && !change.marks.empty()));
  if (wrote) {
    struct stat now;
    // Replaced while we wrote: make the change on what is there now. (What
    // is held is checked so when it is written.)
    if (!stillNamed(f.dirFd, f.name.c_str(), f.file, &now)) return kAgain;
    f.file.st = now;
    f.seen = now;
  }
  f.doc.apply(change, hold || defer);
  // Only what reached the file, or waits in the run to be written, waits
  // for its sync.
  if (wrote || defer) f.changed();
  if (hold || defer) {
    if (hold)
      f.held.insert(f.held.end(), change.marks.begin(), change.marks.end());
    if (defer)
      f.held.insert(f.held.end(), change.released.begin(),
                    change.released.end());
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
              bool force, bool later) {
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
  return writeInPlace(f, c, section, later);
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
  pending.clear();
  loaded = false;
  closePlain(file);
}

}  // namespace profile_store

using namespace profile_store;

bool changeProfile(const char* name, std::string_view section,
                   const ProfilePlan& plan, bool later) {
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
    int err = tryChange(*f, section, plan, attempt > 0, later);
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
