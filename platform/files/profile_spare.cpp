#include "platform/files/profile_spare.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace win16::detail {
namespace {

// Writes `text` from byte `from` on (the bytes before are there already)
// and cuts what is beyond it.
bool writeAt(int fd, const std::string& text, std::size_t from, off_t had) {
  std::size_t done = from;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done,
                       static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (had >= 0 && had <= static_cast<off_t>(text.size())) return true;
  return ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

bool sameFile(const struct stat& st, dev_t dev, ino_t ino) {
  return st.st_dev == dev && st.st_ino == ino;
}

}  // namespace

SpareFile::SpareFile(std::string path, std::string sparePath)
    : path_(std::move(path)), sparePath_(std::move(sparePath)) {}

SpareFile::~SpareFile() { release(false); }

void SpareFile::release(bool removeSpare) {
  if (spareFd_ >= 0) close(spareFd_);
  if (fileFd_ >= 0) close(fileFd_);
  spareFd_ = fileFd_ = -1;
  if (removeSpare) unlink(sparePath_.c_str());
}

// Opens the spare, making a new one when what is there is not a plain file
// of ours (a link, another user's file, a second name of some file).
int SpareFile::openSpare() {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(sparePath_.c_str(), flags, 0600);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_nlink == 1 && st.st_uid == geteuid()) {
    spareFd_ = fd;
  } else {
    if (fd >= 0) {
      close(fd);
    } else if (errno != ELOOP) {
      return -1;
    }
    if (unlink(sparePath_.c_str()) != 0 && errno != ENOENT) return -1;
    spareFd_ = open(sparePath_.c_str(), flags | O_EXCL, 0600);
    if (spareFd_ < 0 || fstat(spareFd_, &st) != 0) return -1;
  }
  spareKnown_ = false;
  spareDev_ = st.st_dev;
  spareIno_ = st.st_ino;
  return spareFd_;
}

int SpareFile::replace(const std::string& text, std::size_t unchanged,
                       mode_t mode, const struct stat* cur, struct stat* st) {
  struct stat here;
  if (!cur) {
    if (lstat(path_.c_str(), &here) != 0)
      return replaceByRename(text, mode, st);
    cur = &here;
  }
  if (!S_ISREG(cur->st_mode)) return replaceByRename(text, mode, st);

  // Both must still be what the names point at: another writer, or a person
  // with an editor, may have replaced either since.
  struct stat sp;
  if (spareFd_ >= 0 && (lstat(sparePath_.c_str(), &sp) != 0 ||
                        !sameFile(sp, spareDev_, spareIno_))) {
    close(spareFd_);
    spareFd_ = -1;
  }
  if (spareFd_ < 0 && openSpare() < 0) return errno;
  if (fileFd_ >= 0 && !sameFile(*cur, fileDev_, fileIno_)) {
    close(fileFd_);
    fileFd_ = -1;
    spareKnown_ = false;
  }
  if (fileFd_ < 0) {
    fileFd_ = open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat f;
    if (fileFd_ >= 0 &&
        (fstat(fileFd_, &f) != 0 || !sameFile(f, cur->st_dev, cur->st_ino))) {
      close(fileFd_);
      fileFd_ = -1;
    }
    fileDev_ = cur->st_dev;
    fileIno_ = cur->st_ino;
  }

  if (fstat(spareFd_, &sp) != 0) return errno;
  // What the spare holds is known only while no one else has written it.
  std::size_t from = 0;
  if (spareKnown_ && sp.st_size == spareSize_ &&
      sp.st_mtim.tv_sec == spareMtime_.tv_sec &&
      sp.st_mtim.tv_nsec == spareMtime_.tv_nsec) {
    from = std::min({unchanged, spareSame_, text.size(),
                     static_cast<std::size_t>(sp.st_size)});
  }
  spareKnown_ = false;
  if (!writeAt(spareFd_, text, from, sp.st_size)) return errno;
  if ((sp.st_mode & 07777) != (mode & 07777) && fchmod(spareFd_, mode) != 0)
    return errno;
  // Written by another user (root, say) the file keeps its owner where the
  // system allows it.
  if (sp.st_uid != cur->st_uid || sp.st_gid != cur->st_gid)
    (void)!fchown(spareFd_, cur->st_uid, cur->st_gid);
  if (renameat2(AT_FDCWD, sparePath_.c_str(), AT_FDCWD, path_.c_str(),
                RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    // No exchange here: the spare becomes the file by a plain rename.
    if (rename(sparePath_.c_str(), path_.c_str()) != 0) return errno;
    return spareBecameFile(st);
  }
  // The two traded places; so do their descriptors. The spare now holds
  // what the file held.
  std::swap(spareFd_, fileFd_);
  std::swap(spareDev_, fileDev_);
  std::swap(spareIno_, fileIno_);
  spareKnown_ = true;
  spareSame_ = std::min(unchanged, text.size());
  spareSize_ = cur->st_size;
  spareMtime_ = cur->st_mtim;
  return fstat(fileFd_, st) == 0 ? 0 : errno;
}

int SpareFile::replaceByRename(const std::string& text, mode_t mode,
                               struct stat* st) {
  if (spareFd_ >= 0) close(spareFd_);
  spareFd_ = -1;
  if (openSpare() < 0) return errno;
  if (!writeAt(spareFd_, text, 0, -1) || fchmod(spareFd_, mode) != 0 ||
      rename(sparePath_.c_str(), path_.c_str()) != 0)
    return errno;
  return spareBecameFile(st);
}

int SpareFile::spareBecameFile(struct stat* st) {
  if (fileFd_ >= 0) close(fileFd_);
  fileFd_ = spareFd_;
  fileDev_ = spareDev_;
  fileIno_ = spareIno_;
  spareFd_ = -1;
  return fstat(fileFd_, st) == 0 ? 0 : errno;
}

}  // namespace win16::detail
