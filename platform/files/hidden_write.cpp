// Writing a folder's list: whole through its spare, made anew in place,
// and mended after a failed sync.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/hidden_store.h"

namespace win16::detail::hidden_store {
namespace {

mode_t newFileMode() {
  mode_t mask = 022;
  sys::creationMask(&mask);
  return 0666 & ~mask;
}

}  // namespace

// Writes the list whole: its live lines and `add`; an empty list is
// removed. Only the user's own list, and once a run where it was refused.
int rewrite(int dirFd, List& list, const std::string& add) {
  if (!list.mine && list.file.fd >= 0) return EACCES;
  if (list.refusedIn == FileRun::current().number()) return EACCES;
  std::string text = list.text.liveText();
  if (!add.empty()) text += add + '\n';
  mode_t mode =
      list.file.fd >= 0 ? (list.file.st.st_mode & 07777) : newFileMode();
  int err = 0;
  // A kill here leaves the old list or the new one, whole.
  if (text.empty()) {
    if (sys::unlinkAt(dirFd, kListName, 0) != 0 && errno != ENOENT) err = errno;
  } else {
    err = replaceWhole(dirFd, kListName, text, mode, kSpareName);
  }
  if (err) {
    // A sticky shared folder keeps others' files in place: not tried again
    // in this run.
    list.refusedIn = FileRun::current().number();
    return err;
  }
  list.folderChanged = true;
  closePlain(list.file);
  list.loaded = false;
  list.changed();
  return 0;
}

// Written whole again from the text, under the folder's lock, where the
// list is the user's own and no copy changed it since this process did. A
// list of others is changed only in place, and a folder only synced: they
// are synced again as they are.
int List::mend() {
  if (!mine || !loaded || file.fd < 0 || folderFd < 0) return 0;
  if (int err = lockFolder(key, true)) return err;
  if (heldCounter(key) != counter) return EAGAIN;
  refusedIn = 0;
  int err = rewrite(folderFd, *this, {});
  if (err == 0) {
    state().lock->changed(slotOf(key));
    counter = state().lock->counter(slotOf(key));
  }
  return err;
}

// Makes the folder's first list, in place: no spare, no rename. A kill
// while the line is written leaves part of one name, which names no file
// the trash hid.
int create(const Folder& folder, List& list, const std::string& name) {
  // A list made in a sticky folder of another user's would be ours alone:
  // the other users there could not change it, and their drops would fail.
  if ((folder.st.st_mode & S_ISVTX) &&
      folder.st.st_uid != FileRun::current().uid())
    return EACCES;
  constexpr int kFlags =
      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = sys::openAt(folder.fd, kListName, kFlags, newFileMode());
  if (fd < 0) return errno == EEXIST ? EAGAIN : errno;
  std::string line = name + '\n';
  int err = writeAt(fd, line.data(), line.size(), 0);
  struct stat st;
  if (!err && sys::fstat(fd, &st) != 0) err = errno;
  if (err) {
    sys::unlinkAt(folder.fd, kListName, 0);
    sys::close(fd);
    return err;
  }
  list.file = PlainFile{fd, true, st};
  list.seen = st;
  list.mine = true;
  list.text.bytes = line;
  list.text.parse();
  list.folderChanged = true;
  list.changed();
  return 0;
}

// After an in-place write: the name must still be the file written.
int checkWritten(const Folder& folder, List& list) {
  struct stat now;
  if (!stillNamed(folder.fd, kListName, list.file, &now)) return EAGAIN;
  list.file.st = now;
  list.seen = now;
  list.changed();
  return 0;
}

// Whether the open list takes changes in place: ours to write, with no
// second name (a backup snapshot's hard link must keep its text).
bool inPlace(List& list) {
  if (sys::fstat(list.file.fd, &list.file.st) != 0) return false;
  return list.file.writable && list.file.st.st_nlink == 1;
}

}  // namespace win16::detail::hidden_store
