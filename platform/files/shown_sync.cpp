#include "platform/files/shown_sync.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

// Up to this many files shown in an action are synced each; past them,
// their file system is, once.
constexpr std::size_t kFewFiles = 4;

// One file system's files shown in this action: each held open until its
// sync, or past a few of them a folder of it, for a sync of it all.
struct FileSystemSync final : Durable {
  FileSystemSync() : Durable(Role::Follower) {}
  ~FileSystemSync() override { giveUp(); }

  int syncNow() override {
    if (whole) {
      if (folderFd < 0) return openError;
      // A failed sync is a failed write: kept open, the sync is asked again.
      if (sys::syncFileSystem(folderFd) != 0) return errno;
    } else {
      // A file no fsync is made for (a FIFO, a socket) has its file
      // system synced through it.
      for (int fd : files)
        if (sys::fsync(fd) != 0 &&
            (errno != EINVAL || sys::syncFileSystem(fd) != 0))
          return errno;
    }
    giveUp();
    return 0;
  }
  // What changed is in the files' inodes, which this process cannot write
  // again as they were: the sync is tried again as it is, of the whole file
  // system through the folder opened anew where no descriptor of it could
  // be had.
  int mend() override {
    if (!whole || folderFd >= 0) return 0;
    // A kill here leaves nothing: the folder is only opened.
    folderFd =
        sys::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    openError = folderFd < 0 ? errno : 0;
    return openError;
  }
  void giveUp() override {
    closeFiles();
    if (folderFd >= 0) sys::close(folderFd);
    folderFd = -1;
    whole = false;
    openError = 0;
  }
  std::string where() const override { return path; }

  void closeFiles() {
    for (int fd : files) sys::close(fd);
    files.clear();
  }
  // From now on, the whole file system, through `folder`.
  void syncWhole(const Folder& folder) {
    closeFiles();
    whole = true;
    if (folderFd >= 0) return;
    // A second descriptor of the folder: the run closes its own at its end.
    folderFd = sys::duplicate(folder.fd);
    openError = folderFd < 0 ? errno : 0;
    path = folder.path;
  }

  std::vector<int> files;
  bool whole = false;
  int folderFd = -1;
  int openError = 0;  // why no descriptor of the folder could be had
  std::string path;
};

// Never destroyed: the exit-time sync may run after static destructors.
std::map<dev_t, std::unique_ptr<FileSystemSync>>& syncs() {
  static auto* s = new std::map<dev_t, std::unique_ptr<FileSystemSync>>;
  return *s;
}

}  // namespace

void shownMustLast(const Folder& folder, const std::string& name) {
  std::unique_ptr<FileSystemSync>& s = syncs()[folder.st.st_dev];
  if (!s) s = std::make_unique<FileSystemSync>();
  if (!s->whole && s->files.size() < kFewFiles) {
    // The file itself, never through a link, never waiting on a FIFO; one
    // that cannot be opened so (a link, a file its owner may not read) is
    // synced with its file system.
    int fd = sys::openAt(folder.fd, name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      s->files.push_back(fd);
      s->path = folder.path + "/" + name;
    } else {
      s->syncWhole(folder);
    }
  } else {
    s->syncWhole(folder);
  }
  // Where no descriptor could be had, the sync is said as failed, never
  // taken for done.
  s->changed();
}

}  // namespace win16::detail
