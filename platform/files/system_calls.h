// Every call the file services make to the kernel goes through here: one
// seam, so that a test can fail the Nth call of a kind (EIO where no disk
// can be made to fail on cue), stop the program between two given calls,
// or shorten the wait for a lock another copy holds.
//
// Each function keeps the system call's own contract: a result of -1 (or
// a null pointer) with errno set. What a crash at that call leaves behind is
// said where the services make it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace win16::detail::sys {

// The kinds of call, as a test names them.
enum class Call : std::uint8_t {
  Open,
  Close,
  Read,
  Write,
  Truncate,
  Sync,
  Rename,
  Unlink,
  MakeFolder,
  Status,
  ChangeMode,
  ReadRecord,   // an extended attribute
  WriteRecord,  // an extended attribute set
  RemoveRecord,
  Lock,
  Wait,        // a wait while another copy holds a lock
  ReadFolder,  // a folder's names (getdents64)
  Unlock,
  Mask,           // the file mode creation mask read (umask)
  Resolve,        // a path's links resolved (realpath)
  UserRecord,     // a user's or a group's entry (getpwuid, getgrgid)
  ReadMounts,     // the mount table read (/proc/self/mountinfo)
  CurrentFolder,  // the current folder asked for (getcwd)
  Control,        // an ioctl that asks the file system about a file
};
inline constexpr int kCallKinds = static_cast<int>(Call::Control) + 1;
const char* nameOf(Call call);

// What a test puts in the way of every call: it returns an errno value to
// fail the call with (the kernel is not asked), or 0 to let it through. It
// may also stop or kill the process there. None by default.
using Interceptor = std::function<int(Call)>;
void intercept(Interceptor interceptor);

// What the call the interceptor is asked about is made on: an open file or
// folder (`fd`, no `name`), or `name` in the folder `fd` (AT_FDCWD: a
// path). Valid while the interceptor runs.
struct Target {
  int fd = -1;
  const char* name = nullptr;
};
Target target();

// How many calls of `call` were made (intercepted ones included).
std::uint64_t callsMade(Call call);

// How long a lock another copy holds is waited for before the call that
// needs it fails.
std::chrono::milliseconds lockWait();
void setLockWait(std::chrono::milliseconds wait);

int openAt(int dirFd, const char* name, int flags, mode_t mode = 0);
// A second descriptor of the open file `fd`, closed on exec (an Open call).
int duplicate(int fd);
int close(int fd);
// The next names of the open folder `fd` as linux_dirent64 records
// (getdents64): the bytes written, 0 at the end.
ssize_t readFolder(int fd, void* buf, std::size_t size);
ssize_t pread(int fd, void* buf, std::size_t size, off_t offset);
ssize_t pwrite(int fd, const void* buf, std::size_t size, off_t offset);
int ftruncate(int fd, off_t size);
int fsync(int fd);
// Everything the file system of the open file `fd` holds unwritten (a Sync
// call): what no fsync of one file carries there, another file's changed
// attributes on btrfs.
int syncFileSystem(int fd);
int renameAt(int fromDir, const char* from, int toDir, const char* to);
int unlinkAt(int dirFd, const char* name, int flags);
int mkdirAt(int dirFd, const char* name, mode_t mode);
// lstat of `name` in `dirFd` ("" with AT_EMPTY_PATH: the file itself).
int statAt(int dirFd, const char* name, int flags, unsigned mask,
           struct statx* out);
int fstat(int fd, struct stat* out);
int fstatAt(int dirFd, const char* name, struct stat* out, int flags);
// Whether `name` in `dirFd` may be reached for `mode` (W_OK, X_OK...); with
// AT_EACCESS by the effective ids, as the kernel judges an unlink. A Status
// call.
int accessAt(int dirFd, const char* name, int mode, int flags);
// The file system the open file is on (its type, for what it keeps).
int fstatfs(int fd, struct statfs* out);
int chmodAt(int dirFd, const char* name, mode_t mode, int flags);
int fchmod(int fd, mode_t mode);
// The "user." attributes, by path and never through a link at its end.
ssize_t getRecord(const char* path, const char* name, void* buf,
                  std::size_t size);
int setRecord(const char* path, const char* name, const void* value,
              std::size_t size);
int removeRecord(const char* path, const char* name);
// Takes an open-file-description lock (F_OFD_SETLK): it belongs to this
// open file, so two copies (and two opens in one process) exclude each
// other, and it goes when the file is closed. With `wait`, a lock another
// copy holds is polled for that long (one Wait call), else tried once;
// errno EAGAIN when another copy held it throughout.
int lock(int fd, struct flock* range, std::chrono::milliseconds wait);
int unlock(int fd, struct flock* range);
// An ioctl that only asks (the inode generation, a btrfs subvolume's
// identity): it changes nothing, and a kill there leaves nothing.
int askFile(int fd, unsigned long request, void* arg);
// The process's file mode creation mask, in `mask`; the mask is left as it
// was.
int creationMask(mode_t* mask);
// The path with every link in it resolved, to be freed; the path must exist.
char* realPath(const char* path);
// The entry of the user `uid` or the group `gid` (static storage, as
// getpwuid gives it); null where there is none.
passwd* userRecord(uid_t uid);
group* groupRecord(gid_t gid);
// The text of /proc/self/mountinfo, in `out`.
int readMounts(std::string& out);
// The current folder's path, in `buf` of `size` bytes.
char* currentFolder(char* buf, std::size_t size);

}  // namespace win16::detail::sys
