// The walk's open folders (dos_tree_walk.h): opening a level by its name,
// keeping within the bound on open folders, and letting the desktop in.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/files/dos.h"
#include "platform/files/dos_tree_walk.h"

namespace win16::detail::tree_walk {

// The trashed folder, opened, and the mount it must share with its parent.
int Walk::start() {
  struct statx up;
  if (sys::statAt(parentFd_, "", AT_EMPTY_PATH, STATX_MNT_ID, &up) != 0)
    return errno;
  hasMountId_ = up.stx_mask & STATX_MNT_ID;
  mount_ = up.stx_mnt_id;
  levels_.assign(1, Level{});
  levels_[0].dev = devOf(seen_);
  levels_[0].ino = seen_.stx_ino;
  return openLevel(parentFd_, levels_[0], true);
}

bool Walk::sameMount(const struct statx& sx) const {
  if (devOf(sx) != levels_[0].dev) return false;
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
      (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
    return false;
  return !hasMountId_ || !(sx.stx_mask & STATX_MNT_ID) ||
         sx.stx_mnt_id == mount_;
}

// Opens `level` by its name in `parentFd`: ENOENT where it is no folder
// now or (`checkSame`) another one than the walk saw, EBUSY where it is on
// another mount.
int Walk::openLevel(int parentFd, Level& level, bool checkSame) {
  const char* name = level.name.empty() ? name_.c_str() : level.name.c_str();
  // A kill here leaves nothing: the folder is only read.
  int fd = sys::openAt(parentFd, name,
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? ENOENT : errno;
  struct statx sx;
  int err = 0;
  if (sys::statAt(fd, "", AT_EMPTY_PATH, kLook, &sx) != 0)
    err = errno;
  else if (!sameMount(sx))
    err = EBUSY;
  else if (checkSame && (devOf(sx) != level.dev || sx.stx_ino != level.ino))
    err = ENOENT;
  if (err) {
    sys::close(fd);
    return err;
  }
  level.dev = devOf(sx);
  level.ino = sx.stx_ino;
  level.mode = sx.stx_mode;
  level.fd = fd;
  ++open_;
  return 0;
}

// The open folder of `level`, opened again where the bound closed it.
int Walk::fdOf(std::size_t level) {
  std::size_t from = level;
  while (levels_[from].fd < 0) --from;  // the trashed folder stays open
  for (std::size_t i = from + 1; i <= level; ++i) {
    if (int err = openLevel(levels_[i - 1].fd, levels_[i], true)) {
      errno = err;
      return -1;
    }
    trim(i);
  }
  return levels_[level].fd;
}

// Closes the shallowest folders open past the bound, but never the
// trashed folder, `keep` or the one above it.
void Walk::trim(std::size_t keep) {
  for (std::size_t i = 1; open_ > kOpenInWalk && i + 1 < keep; ++i) {
    if (levels_[i].fd < 0) continue;
    sys::close(levels_[i].fd);
    levels_[i].fd = -1;
    --open_;
  }
}

void Walk::closeAll() {
  for (Level& l : levels_)
    if (l.fd >= 0) sys::close(l.fd);
  levels_.clear();
  open_ = 0;
}

void Walk::note(int err) {
  if (err == EBUSY)
    busy_ = EBUSY;
  else if (err == EACCES || err == EPERM || err == ENOTEMPTY || err == EEXIST)
    denied_ = EACCES;
  else if (err != ENOENT && !other_)
    other_ = err;
}

void Walk::tick() {
  if (!request_.busy || ++ticks_ % 64 != 0) return;
  auto now = std::chrono::steady_clock::now();
  if (now - lastBusy_ < kBusyEvery) return;
  request_.busy();
  lastBusy_ = std::chrono::steady_clock::now();
}

}  // namespace win16::detail::tree_walk
