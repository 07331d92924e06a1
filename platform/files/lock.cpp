#include "platform/files/lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace win16::detail {
namespace {

// Every lock file: all are released at once, and a forked child lets go of
// its parent's.
std::vector<LockFile*>& everyLockFile() {
  static auto* list = new std::vector<LockFile*>;
  return *list;
}

std::uint64_t& runNumber() {
  static std::uint64_t run = 1;
  return run;
}

// Set in a forked child, which must not use its parent's locks. The child
// starts a run of calls of its own: it may become another user, and what
// its parent's run checked is not its to trust.
bool& forked() {
  static bool value = [] {
    pthread_atfork(nullptr, nullptr, [] {
      forked() = true;
      ++runNumber();
    });
    return false;
  }();
  return value;
}
// Watching from the start: a child forked before any lock was used starts
// its own run too.
[[maybe_unused]] const bool kWatchingForks = (forked(), true);

constexpr off_t kSlotBytes = 8;

// Takes an open-file-description lock: it belongs to this open file, so two
// copies (and two opens in one process) exclude each other, and it goes
// when the file is closed.
int tryLock(int fd, std::uint32_t slot, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(slot) * kSlotBytes;
  fl.l_len = kSlotBytes;
  if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  return errno;
}

}  // namespace

LockFile::LockFile(std::string path) : path_(std::move(path)) {
  everyLockFile().push_back(this);
}

LockFile::~LockFile() {
  release();
  if (fd_ >= 0) close(fd_);
  std::erase(everyLockFile(), this);
}

int LockFile::open() {
  if (forked()) {
    // A forked child shares its parent's open files and so its locks: it
    // closes them (the parent's locks stay) and opens its own.
    for (LockFile* l : everyLockFile()) {
      l->held_.clear();
      if (l->fd_ >= 0) close(l->fd_);
      l->fd_ = -1;
    }
    forked() = false;
  }
  if (fd_ >= 0) return 0;
  // Never through a link, never blocking on a FIFO planted in its place.
  int fd = ::open(path_.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  else if (st.st_uid != geteuid())
    err = EPERM;
  if (err) {
    close(fd);
    return err;
  }
  fd_ = fd;
  return 0;
}

bool LockFile::held(std::uint32_t slot) const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const Held& h) { return h.slot == slot; });
}

int LockFile::lock(std::uint32_t slot) {
  if (int err = open()) return err;
  if (held(slot)) return 0;
  auto deadline = std::chrono::steady_clock::now() + kLockWait;
  long pauseNs = 100'000;
  for (;;) {
    int err = tryLock(fd_, slot, F_WRLCK);
    if (err == 0) break;
    if (err != EAGAIN && err != EACCES && err != EINTR) return err;
    if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    // Another copy holds it: poll, backing off to a few milliseconds.
    timespec pause{0, pauseNs};
    nanosleep(&pause, nullptr);
    pauseNs = std::min(pauseNs * 2, 5'000'000L);
  }
  std::uint64_t value = 0;
  if (pread(fd_, &value, sizeof value, static_cast<off_t>(slot) * kSlotBytes) !=
      static_cast<ssize_t>(sizeof value))
    value = 0;
  held_.push_back(Held{slot, value, false});
  return 0;
}

std::uint64_t LockFile::counter(std::uint32_t slot) {
  // With this run's change counted: the value others will find.
  for (const Held& h : held_)
    if (h.slot == slot) return h.counter + (h.changed ? 1 : 0);
  return 0;
}

void LockFile::changed(std::uint32_t slot) {
  for (Held& h : held_)
    if (h.slot == slot) h.changed = true;
}

void LockFile::release() {
  if (held_.empty()) return;
  for (Held& h : held_) {
    if (h.changed) {
      std::uint64_t next = h.counter + 1;
      // A counter that cannot be written only costs others a read.
      (void)!pwrite(fd_, &next, sizeof next,
                    static_cast<off_t>(h.slot) * kSlotBytes);
    }
    tryLock(fd_, h.slot, F_UNLCK);
  }
  held_.clear();
}

void releaseFileLocks() {
  for (LockFile* l : everyLockFile()) l->release();
  ++runNumber();
}

std::uint64_t currentFileRun() { return runNumber(); }

}  // namespace win16::detail
