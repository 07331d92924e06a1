#include "platform/files/plain_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/files/system_calls.h"

namespace win16::detail {

int openPlain(int dirFd, const char* name, PlainFile& file) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  file = PlainFile{};
  // Reads between our own writes would stamp the file's access time each
  // time, a journal entry apiece: our own files are opened without it
  // (only the owner may ask that, EPERM for others').
  int fd = sys::openAt(dirFd, name, O_RDWR | O_NOATIME | kFlags);
  if (fd < 0 && errno == EPERM) fd = sys::openAt(dirFd, name, O_RDWR | kFlags);
  bool writable = fd >= 0;
  // Not ours to write (EACCES), a read-only file system (EROFS), or a
  // directory (EISDIR): still worth reading.
  if (fd < 0 &&
      (errno == EACCES || errno == EROFS || errno == EISDIR || errno == EPERM))
    fd = sys::openAt(dirFd, name, O_RDONLY | kFlags);
  if (fd < 0) return errno;
  struct stat st;
  int err = sys::fstat(fd, &st) != 0 ? errno
            : !S_ISREG(st.st_mode)   ? EINVAL
                                     : 0;
  if (err) {
    sys::close(fd);
    return err;
  }
  file.fd = fd;
  file.writable = writable;
  file.st = st;
  return 0;
}

void closePlain(PlainFile& file) {
  if (file.fd >= 0) sys::close(file.fd);
  file = PlainFile{};
}

int readPlain(const PlainFile& file, std::size_t limit, std::string& out) {
  out.clear();
  std::size_t want = static_cast<std::size_t>(file.st.st_size);
  // Larger than asked for: not read at all.
  if (want > limit) return EFBIG;
  out.resize(want);
  std::size_t got = 0;
  // Read what fstat promised, then on in small steps: a file that grew
  // meanwhile is read to its end or the limit, and one that did not costs
  // one empty read, not a buffer grown for nothing.
  char more[4096];
  for (;;) {
    bool promised = got < out.size();
    char* into = promised ? out.data() + got : more;
    std::size_t room = promised ? out.size() - got : sizeof more;
    ssize_t n = sys::pread(file.fd, into, room, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (!promised) {
      if (got + static_cast<std::size_t>(n) > limit) return EFBIG;
      out.append(more, static_cast<std::size_t>(n));
    }
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return 0;
}

int writeAt(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = sys::pwrite(fd, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool stillNamed(int dirFd, const char* name, const PlainFile& file,
                struct stat* now) {
  struct stat st;
  if (sys::fstatAt(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (now) *now = st;
  return st.st_dev == file.st.st_dev && st.st_ino == file.st.st_ino;
}

int replaceWhole(int dirFd, const std::string& name, const std::string& text,
                 mode_t mode, const std::string& tmpName) {
  static std::atomic<unsigned> serial{0};
  std::string tmp = tmpName;
  if (tmp.empty()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ".%d.%u.new", static_cast<int>(getpid()),
                  serial++);
    tmp = name + buf;
  }
  constexpr int kFlags =
      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // A kill from here to the rename leaves a spare beside the file and the
  // file as it was.
  int fd = sys::openAt(dirFd, tmp.c_str(), kFlags, mode);
  if (fd < 0 && errno == EEXIST && !tmpName.empty()) {
    // A spare a killed run left behind: it has served.
    sys::unlinkAt(dirFd, tmp.c_str(), 0);
    fd = sys::openAt(dirFd, tmp.c_str(), kFlags, mode);
  }
  if (fd < 0) return errno;
  int err = writeAt(fd, text.data(), text.size(), 0);
  // The umask may have taken bits that the old file had. A file system
  // that keeps no modes (FAT through FUSE, some network mounts) refuses to
  // be asked: the file is used as it is.
  if (err == 0 && sys::fchmod(fd, mode) != 0 && errno != EPERM &&
      errno != ENOTSUP && errno != EOPNOTSUPP)
    err = errno;
  // On the disk before it takes the name: after a power cut the name holds
  // the old text or the new, never an empty file. A failed sync is a failed
  // write: the old file stays.
  if (err == 0 && sys::fsync(fd) != 0) err = errno;
  sys::close(fd);
  // The name moves at once: a power cut after it leaves the old name or the
  // new one once the folder is synced (the callers sync it).
  if (err == 0 && sys::renameAt(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0)
    err = errno;
  if (err != 0) sys::unlinkAt(dirFd, tmp.c_str(), 0);
  return err;
}

}  // namespace win16::detail
