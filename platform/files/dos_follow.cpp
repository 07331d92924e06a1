// Following a trashed file's folder after it was renamed (or moved within
// its parent): `mv album album-2026` leaves every entry of the files in it
// naming a path that leads nowhere. The identity an entry keeps of its
// folder (identity.h) names the folder wherever it went, but only by its
// inode number and birth time: the folder is followed only where the file
// system keeps inode numbers, and only where exactly one folder of the old
// parent is that folder. A folder known by times alone is never taken for
// it: nothing is deleted through a folder that merely looks alike.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files/dos.h"
#include "platform/files/dos_where.h"
#include "platform/files/identity.h"
#include "platform/files/system_calls.h"

using namespace win16::detail;

namespace {

// The folder of the old parent whose inode number is `ino`, and, where
// the identity keeps one, whose birth time is `born`: its name, or nothing
// where none is, or more than one (a hard-linked folder cannot be; a mount
// on a name of the parent shows another device).
std::optional<std::string> folderNamed(int parent, const struct stat& at,
                                       std::uint64_t ino,
                                       const std::optional<std::string>& born) {
  alignas(struct dirent64) char buf[32768];
  std::optional<std::string> found;
  int matches = 0;
  for (;;) {
    // A kill here leaves nothing: the folder is only read.
    ssize_t n = sys::readFolder(parent, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      if (d->d_ino != ino || (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN))
        continue;
      const char* name = d->d_name;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      // The name itself, never through a link, on the parent's device.
      struct statx sx;
      if (sys::statAt(parent, name, AT_SYMLINK_NOFOLLOW,
                      STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0 ||
          !S_ISDIR(sx.stx_mode) || sx.stx_ino != ino ||
          makedev(sx.stx_dev_major, sx.stx_dev_minor) != at.st_dev)
        continue;
      if (born &&
          (!(sx.stx_mask & STATX_BTIME) || timeText(sx.stx_btime) != *born))
        continue;
      found = name;
      ++matches;
    }
  }
  if (matches != 1) return std::nullopt;
  return found;
}

}  // namespace

unsigned _dos_followid(const char* path, const char* id, char* found,
                       unsigned size) {
  using win16::detail::dos_where::fail;
  std::optional<Identity> stored = id ? parseIdentity(id) : std::nullopt;
  if (!stored || !stored->folderIno) return fail(ENOENT);
  std::string file = path ? path : "";
  while (file.size() > 1 && file.back() == '/') file.pop_back();
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return fail(ENOENT);
  std::string dir = file.substr(0, slash);
  std::string name = file.substr(slash + 1);
  std::size_t up = dir.rfind('/');
  if (up == std::string::npos) return fail(ENOENT);
  std::string parent = up == 0 ? "/" : dir.substr(0, up);

  // The folder still at its path: nothing to follow (the file itself is
  // what went, or it is there). One look at the folder, links on the way
  // followed as a path is.
  struct statx at;
  if (sys::statAt(AT_FDCWD, dir.c_str(), 0, STATX_TYPE | STATX_INO, &at) == 0) {
    if (S_ISDIR(at.stx_mode) && at.stx_ino == *stored->folderIno)
      return fail(EEXIST);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return fail(errno);
  }

  // A kill here leaves nothing: the parent is only read.
  int fd =
      sys::openAt(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(ENOENT);
  struct stat parentSt;
  std::optional<std::string> moved;
  if (sys::fstat(fd, &parentSt) == 0 && keepsInodeNumbers(fd))
    moved = folderNamed(fd, parentSt, *stored->folderIno, stored->folderBorn);
  sys::close(fd);
  if (!moved) return fail(ENOENT);
  std::string now = (parent == "/" ? "" : parent) + "/" + *moved + "/" + name;
  if (now.size() + 1 > size) return fail(ERANGE);
  std::memcpy(found, now.c_str(), now.size() + 1);
  return 0;
}
