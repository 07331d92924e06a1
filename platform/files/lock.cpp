#include "platform/files/lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

constexpr off_t kSlotBytes = 8;

struct flock rangeOf(std::uint32_t slot) {
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(slot) * kSlotBytes;
  fl.l_len = kSlotBytes;
  return fl;
}

}  // namespace

LockFile::LockFile(std::string path, Kind kind)
    : path_(std::move(path)), kind_(kind) {
  FileRun::current().addLockFile(this);
}

LockFile::~LockFile() {
  release();
  if (fd_ >= 0) sys::close(fd_);
  FileRun::current().removeLockFile(this);
}

int LockFile::open() {
  if (fd_ >= 0) return 0;
  // Never through a link, never blocking on a FIFO planted in its place.
  int fd =
      sys::openAt(AT_FDCWD, path_.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  if (sys::fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = EINVAL;
  else if (st.st_uid != FileRun::current().uid())
    err = EPERM;
  if (err) {
    sys::close(fd);
    return err;
  }
  fd_ = fd;
  // Kept for the platform: no drop may trash it.
  std::size_t slash = path_.rfind('/');
  struct stat dir;
  if (slash != std::string::npos &&
      sys::fstatAt(AT_FDCWD, slash ? path_.substr(0, slash).c_str() : "/", &dir,
                   0) == 0)
    FileRun::current().keep(dir, path_.substr(slash + 1));
  return 0;
}

bool LockFile::held(std::uint32_t slot) const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const Held& h) { return h.slot == slot; });
}

int LockFile::lock(std::uint32_t slot) {
  if (held(slot)) return 0;
  FileRun& run = FileRun::current();
  // The gate first; where the platform's folder cannot hold it, the locks
  // still keep the copies apart, in no order.
  if (kind_ == kGuard)
    if (int err = run.takeGate(); err == ETIMEDOUT) return err;
  if (int err = open()) return err;
  struct flock range = rangeOf(slot);
  auto wait = run.mayWait() ? sys::lockWait() : std::chrono::milliseconds(0);
  if (sys::lock(fd_, &range, wait) != 0) {
    if (errno != EAGAIN) return errno;
    // Held by a copy that is stopped, or busy for longer than one action
    // should wait: not waited for again until the next.
    run.gaveUpWaiting();
    return ETIMEDOUT;
  }
  std::uint64_t value = 0;
  if (sys::pread(fd_, &value, sizeof value, range.l_start) !=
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

std::uint64_t LockFile::note(std::uint32_t slot) {
  std::uint64_t value = 0;
  if (fd_ < 0 || sys::pread(fd_, &value, sizeof value, rangeOf(slot).l_start) !=
                     sizeof value)
    return 0;
  return value;
}

int LockFile::setNote(std::uint32_t slot, std::uint64_t value) {
  if (fd_ < 0) return EBADF;
  ssize_t n = sys::pwrite(fd_, &value, sizeof value, rangeOf(slot).l_start);
  return n == sizeof value ? 0 : n < 0 ? errno : EIO;
}

void LockFile::release() {
  for (Held& h : held_) {
    struct flock range = rangeOf(h.slot);
    if (h.changed) {
      std::uint64_t next = h.counter + 1;
      // A counter that cannot be written only costs others a read; a kill
      // before it is written leaves the old counter, and the file's own
      // inode and size still tell the others it changed.
      (void)!sys::pwrite(fd_, &next, sizeof next, range.l_start);
    }
    sys::unlock(fd_, &range);
  }
  held_.clear();
}

void LockFile::forgetInChild() {
  // The open file is shared with the parent, whose locks stay while it
  // keeps it open: the child closes its descriptor and opens its own.
  held_.clear();
  if (fd_ >= 0) sys::close(fd_);
  fd_ = -1;
}

}  // namespace win16::detail
