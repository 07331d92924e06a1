#include "platform/files/shown_sync.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

// One file system's sync, through a folder of it held open until then.
struct FileSystemSync final : Durable {
  FileSystemSync() : Durable(Role::Follower) {}
  ~FileSystemSync() override { giveUp(); }

  int syncNow() override {
    if (fd < 0) return openError;
    // A failed sync is a failed write: kept open, the sync is asked again.
    if (sys::syncFileSystem(fd) != 0) return errno;
    giveUp();
    openError = 0;
    return 0;
  }
  // What changed is in the files' inodes, which this process cannot write
  // again as they were: the sync is tried again as it is, through the
  // folder opened anew where no descriptor of it could be had.
  int mend() override {
    if (fd >= 0) return 0;
    // A kill here leaves nothing: the folder is only opened.
    fd =
        sys::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    openError = fd < 0 ? errno : 0;
    return openError;
  }
  void giveUp() override {
    if (fd >= 0) sys::close(fd);
    fd = -1;
  }
  std::string where() const override { return path; }

  int fd = -1;
  int openError = 0;  // why no descriptor could be had
  std::string path;
};

// Never destroyed: the exit-time sync may run after static destructors.
std::map<dev_t, std::unique_ptr<FileSystemSync>>& syncs() {
  static auto* s = new std::map<dev_t, std::unique_ptr<FileSystemSync>>;
  return *s;
}

}  // namespace

void shownMustLast(const Folder& folder) {
  std::unique_ptr<FileSystemSync>& s = syncs()[folder.st.st_dev];
  if (!s) s = std::make_unique<FileSystemSync>();
  if (s->fd < 0) {
    // A second descriptor of the folder: the run closes its own at its end.
    s->fd = sys::duplicate(folder.fd);
    s->openError = s->fd < 0 ? errno : 0;
    s->path = folder.path;
  }
  // Where no descriptor could be had, the sync is said as failed, never
  // taken for done.
  s->changed();
}

}  // namespace win16::detail
