// Locks that keep two copies of the program from changing the record or a
// folder's ".hidden" at the same moment. Each lock is a byte range of a lock
// file in the platform's folder (where no one else may write, so no one
// else can hold our locks), with a change counter stored in its own bytes: a
// copy that finds the counter moved reads the file it guards again.
//
// A lock is taken at the first call that needs it and held until the run
// of calls ends (file_run.h), before the program waits for input and before
// a message box: a run pays for it once, and no lock is held while the user
// is asked something. Every lock is taken after the run's gate, so two
// copies never each hold a lock the other waits for. Waiting for a lock
// that another copy holds is bounded (sys::lockWait), once an action; past
// it the call fails as a failed write does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win16::detail {

class LockFile {
 public:
  enum Kind { kGuard, kGate };
  explicit LockFile(std::string path, Kind kind = kGuard);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Takes the lock of `slot` (held until the run ends). 0, or an errno
  // value: ETIMEDOUT when another copy held it past the bound (or held it
  // when this action had already waited once), or why the lock file cannot
  // be used (ELOOP, EINVAL for a file that is not plain, EPERM for one that
  // is not the user's).
  int lock(std::uint32_t slot);
  bool held(std::uint32_t slot) const;
  // The slot's change counter, read under its lock, this run's changes
  // counted.
  std::uint64_t counter(std::uint32_t slot);
  // Counts a change; the counter is written when the lock is released.
  void changed(std::uint32_t slot);
  // A value kept in the bytes of `slot`, a slot no one locks, read and
  // written under another slot's lock: 0 where none was written.
  std::uint64_t note(std::uint32_t slot);
  int setNote(std::uint32_t slot, std::uint64_t value);

  // Lets go of every lock, writing the counters of changed slots.
  void release();
  // In a forked child: the parent's open file and locks are left to it.
  void forgetInChild();

  const std::string& path() const { return path_; }

 private:
  int open();

  std::string path_;
  Kind kind_;
  int fd_ = -1;
  struct Held {
    std::uint32_t slot;
    std::uint64_t counter;
    bool changed;
  };
  std::vector<Held> held_;
};

}  // namespace win16::detail
