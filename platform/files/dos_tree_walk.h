// The walk of a folder being deleted whole (dos_tree.cpp): the folders it
// has open, at most kOpenInWalk at once, each reached by its name from the
// one above and kept on the trashed folder's mount. Private to
// dos_tree*.cpp.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/dos_tree.h"
#include "platform/files/system_calls.h"

namespace win16::detail::tree_walk {

constexpr std::size_t kOpenInWalk = 16;
constexpr auto kBusyEvery = std::chrono::milliseconds(50);
constexpr unsigned kLook = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID;
// What the survey looks at besides: the times and size that tell a name
// changed since the folder was hidden, or one the trash keeps itself.
constexpr unsigned kSurvey =
    kLook | STATX_CTIME | STATX_MTIME | STATX_SIZE | STATX_BTIME;

// A name of a folder changed since the hide.
struct Later {
  std::string name;
  struct statx sx;
};

struct Level {
  std::string name;  // in the folder above; empty for the trashed folder
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  int fd = -1;
  bool read = false;                 // its names were dealt with
  std::vector<std::string> folders;  // its sub-folders still to visit
  std::vector<Later> later;          // its names changed since the hide
  // Its own change since the hide, where the folder above found one that
  // its ".hidden" may explain.
  std::optional<struct statx_timestamp> selfLater;
};

// Whether `a` is later than `b`.
inline bool laterThan(const struct statx_timestamp& a,
                      const struct statx_timestamp& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

inline dev_t devOf(const struct statx& sx) {
  return makedev(sx.stx_dev_major, sx.stx_dev_minor);
}

class Walk {
 public:
  // `hidden`: the folder's change time after its hide, where kept;
  // `keepsInodes`: its file system keeps inode numbers.
  Walk(int parentFd, const std::string& path, const std::string& name,
       const struct statx& seen, unsigned flags, const TreeRequest& request,
       std::optional<struct statx_timestamp> hidden, bool keepsInodes)
      : parentFd_(parentFd),
        path_(path),
        name_(name),
        seen_(seen),
        flags_(flags),
        request_(request),
        hidden_(hidden),
        keepsInodes_(keepsInodes) {}
  ~Walk() {
    closeAll();
    sys::close(parentFd_);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int survey();
  int remove();
  void noteReadOnly(const std::string& name);
  bool foundReadOnly() const { return readOnly_; }

 private:
  std::string fullPath(const std::string& name) const;
  void judgeLater(Level& level);
  bool trashedAsItIs(const Later& later) const;
  int start();
  int openLevel(int parentFd, Level& level, bool checkSame);
  bool sameMount(const struct statx& sx) const;
  int fdOf(std::size_t level);
  void trim(std::size_t keep);
  void closeAll();
  void look(Level& level, const char* name);
  bool recordReadOnly(int fd, const char* name) const;
  int removeNames(Level& level);
  void removeOne(Level& level, const char* name, unsigned char type);
  void removeLevel();
  void descend();
  void note(int err);
  void tick();

  int parentFd_;
  std::string path_;
  std::string name_;
  struct statx seen_;
  unsigned flags_;
  TreeRequest request_;
  std::optional<struct statx_timestamp> hidden_;
  bool keepsInodes_;
  std::uint64_t mount_ = 0;
  bool hasMountId_ = false;
  std::vector<Level> levels_;
  std::size_t open_ = 0;
  bool readOnly_ = false;
  bool gone_ = false;  // the trashed folder itself was deleted
  int busy_ = 0;       // EBUSY once a mount was met
  int changed_ = 0;    // _DOS_ECHANGED once a name changed since the hide
  int denied_ = 0;     // EACCES once a name would not go
  int other_ = 0;      // the first other failure
  unsigned ticks_ = 0;
  std::chrono::steady_clock::time_point lastBusy_ =
      std::chrono::steady_clock::now();
};

// Calls `each(name, type)` for every name of the open folder `fd` but "."
// and "..". 0 or the errno value of reading it.
template <typename Each>
int forEachName(int fd, Each&& each) {
  alignas(struct dirent64) char buf[32768];
  for (;;) {
    // A kill here leaves nothing: the folder is only read.
    ssize_t n = sys::readFolder(fd, buf, sizeof buf);
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      each(name, d->d_type);
    }
  }
}

}  // namespace win16::detail::tree_walk
