/*
 * Forwards file-related requests to Linux, passing each through one gate that a test can close. A
 * wrapper names its kind of call, and often its descriptor or name, to `enter`, which counts it
 * and consults the installed interceptor; on a refusal the wrapper returns its failure value with
 * errno already set, and the kernel is not reached. The counts, the interceptor, its current
 * target and the default lock wait live in one process-wide `Seam`. Most wrappers then make a
 * single kernel call; the lock wait and the mount table reading make several under one or two
 * counted calls.
 */
#include "platform/files/system_calls.h"

#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace win16::detail::sys {
namespace {

struct Seam {
  Interceptor interceptor;
  Target target;  // of the call being made
  // Indexed by the numeric value of `Call`, so `kCallKinds` must stay one past the last kind.
  std::array<std::uint64_t, kCallKinds> made{};
  std::chrono::milliseconds lockWait = std::chrono::seconds(3);
};

// Never destroyed: the exit-time sync may run after static destructors.
Seam& seam() {
  static Seam* s = new Seam;
  return *s;
}

// Counts the call and asks the test's interceptor, if any: true when the
// call may go to the kernel, else errno holds the fault.
bool enter(Call call, int fd = -1, const char* name = nullptr) {
  // The count goes up before the interceptor runs, so an interceptor that reads `callsMade` sees
  // the present call included: 1 on the first of its kind.
  Seam& s = seam();
  ++s.made[static_cast<int>(call)];
  if (!s.interceptor) return true;
  // Only the pointer to the name is kept, not a copy, and only while an interceptor is installed.
  s.target = Target{fd, name};
  int err = s.interceptor(call);
  if (err == 0) return true;
  errno = err;
  return false;
}

}  // namespace

const char* nameOf(Call call) {
  // In the order of the enumerators of `Call`: a kind added in the middle needs its name at the
  // same place. One missing at the end would leave a null pointer here, since the array's size is
  // fixed.
  static constexpr const char* kNames[kCallKinds] = {
      "open",     "close",     "read",     "write",       "truncate",
      "sync",     "rename",    "unlink",   "mkdir",       "status",
      "chmod",    "getxattr",  "setxattr", "removexattr", "lock",
      "wait",     "getdents",  "unlock",   "umask",       "realpath",
      "getpwuid", "mountinfo", "getcwd",   "ioctl"};
  return kNames[static_cast<int>(call)];
}

void intercept(Interceptor interceptor) {
  // An empty function lets calls through again; the counts are not reset.
  seam().interceptor = std::move(interceptor);
}

std::uint64_t callsMade(Call call) {
  // A running total for the process: a test of one action compares the values before and after it.
  return seam().made[static_cast<int>(call)];
}

Target target() { return seam().target; }

// Only stored here: `lock` does not read it but waits as long as its caller's `wait` says.
std::chrono::milliseconds lockWait() { return seam().lockWait; }
void setLockWait(std::chrono::milliseconds wait) { seam().lockWait = wait; }

int openAt(int dirFd, const char* name, int flags, mode_t mode) {
  if (!enter(Call::Open, dirFd, name)) return -1;
  return ::openat(dirFd, name, flags, mode);
}

int duplicate(int fd) {
  if (!enter(Call::Open)) return -1;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

ssize_t readFolder(int fd, void* buf, std::size_t size) {
  if (!enter(Call::ReadFolder)) return -1;
  return ::syscall(SYS_getdents64, fd, buf, size);
}

int close(int fd) {
  // A fault put in here leaves the descriptor open, as the kernel never sees the close.
  if (!enter(Call::Close, fd)) return -1;
  return ::close(fd);
}

ssize_t pread(int fd, void* buf, std::size_t size, off_t offset) {
  if (!enter(Call::Read, fd)) return -1;
  return ::pread(fd, buf, size, offset);
}

ssize_t pwrite(int fd, const void* buf, std::size_t size, off_t offset) {
  if (!enter(Call::Write, fd)) return -1;
  return ::pwrite(fd, buf, size, offset);
}

int ftruncate(int fd, off_t size) {
  if (!enter(Call::Truncate, fd)) return -1;
  return ::ftruncate(fd, size);
}

int fsync(int fd) {
  if (!enter(Call::Sync, fd)) return -1;
  return ::fsync(fd);
}

int syncFileSystem(int fd) {
  if (!enter(Call::Sync, fd)) return -1;
  return ::syncfs(fd);
}

int renameAt(int fromDir, const char* from, int toDir, const char* to) {
  // The target shown to the interceptor is the new name, not the old one.
  if (!enter(Call::Rename, toDir, to)) return -1;
  return ::renameat(fromDir, from, toDir, to);
}

int unlinkAt(int dirFd, const char* name, int flags) {
  if (!enter(Call::Unlink, dirFd, name)) return -1;
  return ::unlinkat(dirFd, name, flags);
}

int mkdirAt(int dirFd, const char* name, mode_t mode) {
  if (!enter(Call::MakeFolder, dirFd, name)) return -1;
  return ::mkdirat(dirFd, name, mode);
}

int statAt(int dirFd, const char* name, int flags, unsigned mask,
           struct statx* out) {
  if (!enter(Call::Status, dirFd, name)) return -1;
  return ::statx(dirFd, name, flags, mask, out);
}

int fstat(int fd, struct stat* out) {
  if (!enter(Call::Status, fd)) return -1;
  return ::fstat(fd, out);
}

int fstatfs(int fd, struct statfs* out) {
  if (!enter(Call::Status, fd)) return -1;
  return ::fstatfs(fd, out);
}

int fstatAt(int dirFd, const char* name, struct stat* out, int flags) {
  if (!enter(Call::Status, dirFd, name)) return -1;
  return ::fstatat(dirFd, name, out, flags);
}

int accessAt(int dirFd, const char* name, int mode, int flags) {
  if (!enter(Call::Status, dirFd, name)) return -1;
  return ::faccessat(dirFd, name, mode, flags);
}

int chmodAt(int dirFd, const char* name, mode_t mode, int flags) {
  if (!enter(Call::ChangeMode, dirFd, name)) return -1;
  return ::fchmodat(dirFd, name, mode, flags);
}

int fchmod(int fd, mode_t mode) {
  if (!enter(Call::ChangeMode, fd)) return -1;
  return ::fchmod(fd, mode);
}

ssize_t getRecord(const char* path, const char* name, void* buf,
                  std::size_t size) {
  if (!enter(Call::ReadRecord, AT_FDCWD, path)) return -1;
  return ::lgetxattr(path, name, buf, size);
}

int setRecord(const char* path, const char* name, const void* value,
              std::size_t size) {
  if (!enter(Call::WriteRecord, AT_FDCWD, path)) return -1;
  // Flags of 0 create the attribute or replace the one there.
  return ::lsetxattr(path, name, value, size, 0);
}

int removeRecord(const char* path, const char* name) {
  if (!enter(Call::RemoveRecord, AT_FDCWD, path)) return -1;
  return ::lremovexattr(path, name);
}

namespace {
// A lock held elsewhere may be reported as EAGAIN or EACCES; EINTR counts too, so that a signal
// leads to another try. Other errors end the attempt at once.
bool busy(int err) { return err == EAGAIN || err == EACCES || err == EINTR; }
}  // namespace

int lock(int fd, struct flock* range, std::chrono::milliseconds wait) {
  range->l_type = F_WRLCK;
  if (!enter(Call::Lock, fd)) return -1;
  if (::fcntl(fd, F_OFD_SETLK, range) == 0) return 0;
  if (!busy(errno)) return -1;
  // EACCES and EINTR become EAGAIN, so the caller has one value to test for a lock it did not get.
  errno = EAGAIN;
  if (wait.count() <= 0) return -1;
  // Counted once however many polls follow; the polls go straight to the kernel, so an interceptor
  // is not asked about them.
  if (!enter(Call::Wait, fd)) return -1;
  // Polled, backing off to a few milliseconds: the holder is another copy
  // in the middle of one action, or one that is stopped.
  auto deadline = std::chrono::steady_clock::now() + wait;
  // Doubles after each sleep up to the cap: 0.1, 0.2, 0.4, 0.8, 1.6, 3.2, then 5 ms each time. The
  // lock is tried after every sleep, including one that ends past the deadline, so the wait may
  // run over by about one pause.
  long pauseNs = 100'000;
  while (std::chrono::steady_clock::now() < deadline) {
    timespec t{0, pauseNs};
    // A signal may cut the sleep short; that only brings the next try forward, as the deadline is
    // measured by the clock.
    nanosleep(&t, nullptr);
    pauseNs = std::min(pauseNs * 2, 5'000'000L);
    if (::fcntl(fd, F_OFD_SETLK, range) == 0) return 0;
    if (!busy(errno)) return -1;
  }
  errno = EAGAIN;
  return -1;
}

int unlock(int fd, struct flock* range) {
  range->l_type = F_UNLCK;
  // A fault put in here leaves the lock held.
  if (!enter(Call::Unlock, fd)) return -1;
  return ::fcntl(fd, F_OFD_SETLK, range);
}

int creationMask(mode_t* mask) {
  // umask gives the current mask only in exchange for a new one, so it takes two calls: the first
  // sets 0 and returns the mask, the second puts it back.
  if (!enter(Call::Mask)) return -1;
  *mask = ::umask(0);
  ::umask(*mask);
  return 0;
}

char* realPath(const char* path) {
  if (!enter(Call::Resolve, AT_FDCWD, path)) return nullptr;
  // With a null buffer realpath allocates the result with malloc, so it is released with free.
  return ::realpath(path, nullptr);
}

passwd* userRecord(uid_t uid) {
  if (!enter(Call::UserRecord)) return nullptr;
  return ::getpwuid(uid);
}

group* groupRecord(gid_t gid) {
  if (!enter(Call::UserRecord)) return nullptr;
  return ::getgrgid(gid);
}

int readMounts(std::string& out) {
  static constexpr char kMounts[] = "/proc/self/mountinfo";
  if (!enter(Call::ReadMounts, AT_FDCWD, kMounts)) return -1;
  // The open, reads and close below bypass the wrappers, so the whole reading counts as one
  // `ReadMounts` call and none of `Open`, `Read` or `Close`.
  int fd = ::open(kMounts, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Cleared only once the file is open: a failed open leaves the caller's text as it was, while a
  // read that fails midway leaves the part read so far.
  out.clear();
  char buf[16384];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  // Kept aside because close may overwrite errno before the caller sees why the read failed.
  int err = n < 0 ? errno : 0;
  ::close(fd);
  errno = err;
  return err ? -1 : 0;
}

char* currentFolder(char* buf, std::size_t size) {
  if (!enter(Call::CurrentFolder)) return nullptr;
  return ::getcwd(buf, size);
}

int askFile(int fd, unsigned long request, void* arg) {
  if (!enter(Call::Control, fd)) return -1;
  return ::ioctl(fd, request, arg);
}

}  // namespace win16::detail::sys
