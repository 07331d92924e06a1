// Deleting a trashed folder whole, as `rm -r --one-file-system` would.
//
// The folder is walked twice. The survey looks at every name in it and
// stops at anything mounted inside (nothing is deleted then); it notes the
// first read-only file or folder, for the caller to ask about. The removal
// then deletes from the deepest folder up, reading each folder anew.
//
// Every folder is reached by its name from the one above it, opened with
// O_NOFOLLOW | O_DIRECTORY, and must be on the trashed folder's mount
// (statx's mount ID, where the kernel reports one, and the device): a link
// inside is deleted itself, never what it leads to, and no mount is
// entered, bind mounts included. At most kOpenInWalk folders of the walk
// are open at once; one closed on the way down is opened again on the way
// up by its names from the trashed folder, each checked to be the folder
// it was (device and inode).
//
// A kill in the middle leaves part of the folder deleted and its key in
// the record: the next emptying walks what is left.

#include "platform/files/dos_tree.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/dos_attrib.h"
#include "platform/files/dos_tree_walk.h"
#include "platform/files/identity.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace tree_walk {

// The full path of `name` in the deepest folder, or of that folder for an
// empty name.
std::string Walk::fullPath(const std::string& name) const {
  std::string full = path_;
  for (std::size_t i = 1; i < levels_.size(); ++i)
    full += "/" + levels_[i].name;
  if (!name.empty()) full += "/" + name;
  return full;
}

// Puts the full path of `name` in the deepest folder (or of that folder,
// for an empty name) where the caller wants the first read-only one.
void Walk::noteReadOnly(const std::string& name) {
  if (readOnly_) return;
  readOnly_ = true;
  std::string full = fullPath(name);
  if (!request_.found || request_.size == 0) return;
  if (full.size() + 1 > request_.size) {
    full.resize(request_.size > 4 ? request_.size - 4 : 0);
    full += std::string("...").substr(0, request_.size - 1 - full.size());
  }
  std::memcpy(request_.found, full.c_str(), full.size() + 1);
}

// Whether a name changed since the hide is in the trash itself, as the
// trash keeps it: trashed later, on its own.
bool Walk::trashedAsItIs(const Later& later) const {
  if (!request_.trashed) return false;
  char id[512];
  if (!request_.trashed(fullPath(later.name).c_str(), id, sizeof id))
    return false;
  std::optional<Identity> stored = parseIdentity(id);
  if (!stored) return false;
  Identity now = fileIdentityOf(later.sx, keepsInodes_);
  return (S_ISDIR(later.sx.stx_mode)
              ? compareFolderIdentity(*stored, now)
              : compareIdentity(*stored, now)) == Match::Same;
}

// Judges the names of the deepest folder that changed since the hide, once
// all are read. A name in the trash itself, unchanged, does not count; nor
// does the folder's ".hidden" where such a name's identity was taken after
// the list's last change (the trash wrote the list to hide it); nor a
// folder's own change no later than those (the list made, the name copied
// up). A sub-folder changed since is judged by what it holds.
void Walk::judgeLater(Level& level) {
  const Later* list = nullptr;
  std::optional<struct statx_timestamp> trashedLast;
  for (const Later& l : level.later) {
    if (l.name == ".hidden") {
      list = &l;
    } else if (trashedAsItIs(l)) {
      if (!trashedLast || laterThan(l.sx.stx_ctime, *trashedLast))
        trashedLast = l.sx.stx_ctime;
    } else if (!S_ISDIR(l.sx.stx_mode)) {
      changed_ = _DOS_ECHANGED;
      return;
    }
  }
  bool listCounts =
      list && (!trashedLast || laterThan(list->sx.stx_ctime, *trashedLast));
  // The folder's own change, explained by the latest of the trash's own in
  // it (on an overlay, a name hidden there is copied up into it).
  std::optional<struct statx_timestamp> own = trashedLast;
  if (list && (!own || laterThan(list->sx.stx_ctime, *own)))
    own = list->sx.stx_ctime;
  bool selfCounts =
      level.selfLater && (!own || laterThan(*level.selfLater, *own));
  if (listCounts || selfCounts) changed_ = _DOS_ECHANGED;
}

// A Samba record's read-only bit, read through the open folder.
bool Walk::recordReadOnly(int fd, const char* name) const {
  std::string at = "/proc/self/fd/" + std::to_string(fd) + "/" + name;
  std::string value;
  if (readAttribRecordNow(at, value) != 0) return false;
  std::optional<AttribRecord> rec = decodeAttrib(value);
  return rec && rec->blob && (rec->attrib & kAttribRdOnly);
}

// Looks at one name of the deepest folder: a mount stops the survey.
void Walk::look(Level& level, const char* name) {
  tick();
  struct statx sx;
  // A kill here leaves nothing: the name is only looked at.
  if (sys::statAt(level.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                  kSurvey, &sx) != 0) {
    note(errno);
    return;
  }
  if (!sameMount(sx)) {
    busy_ = EBUSY;
    return;
  }
  if (!readOnly_ && !S_ISLNK(sx.stx_mode) &&
      (!(sx.stx_mode & S_IWUSR) || recordReadOnly(level.fd, name)))
    noteReadOnly(name);
  if (S_ISDIR(sx.stx_mode)) level.folders.emplace_back(name);
  if (hidden_ && (sx.stx_mask & STATX_CTIME) &&
      laterThan(sx.stx_ctime, *hidden_))
    level.later.push_back(Later{name, sx});
}

// Goes down into the next sub-folder of the deepest folder.
void Walk::descend() {
  std::size_t at = levels_.size() - 1;
  Level next;
  next.name = std::move(levels_[at].folders.back());
  levels_[at].folders.pop_back();
  // A sub-folder changed since the hide, not in the trash itself: its
  // names say what changed.
  for (const Later& l : levels_[at].later)
    if (l.name == next.name && S_ISDIR(l.sx.stx_mode) && !trashedAsItIs(l))
      next.selfLater = l.sx.stx_ctime;
  int parent = fdOf(at);
  int err = parent < 0 ? errno : openLevel(parent, next, false);
  if (err) {
    note(err);
    return;
  }
  levels_.push_back(std::move(next));
  trim(levels_.size() - 1);
}

int Walk::survey() {
  if (int err = start()) return err;
  while (!levels_.empty() && !busy_ && !changed_) {
    Level& level = levels_.back();
    if (!level.read) {
      level.read = true;
      if (int err = forEachName(level.fd, [&](const char* name, unsigned char) {
            if (!busy_) look(level, name);
          }))
        note(err);
      if (hidden_ && !busy_) judgeLater(level);
    } else if (!level.folders.empty()) {
      descend();
    } else {
      if (level.fd >= 0) {
        sys::close(level.fd);
        --open_;
      }
      levels_.pop_back();
    }
  }
  return busy_ ? busy_ : changed_;
}

// Deletes every name of the deepest folder but its sub-folders, which are
// kept to go down into. The names are read whole first: a folder is not
// read while it changes.
int Walk::removeNames(Level& level) {
  // The user agreed that a read-only folder goes. A kill after it leaves
  // the folder writable, and in the trash.
  if (!(level.mode & S_IWUSR) && (flags_ & _RID_READONLY) &&
      sys::fchmod(level.fd, (level.mode & 07777) | S_IWUSR) != 0)
    note(errno);
  std::string all;
  int err = forEachName(level.fd, [&](const char* name, unsigned char type) {
    all += static_cast<char>(type);
    all += name;
    all += '\0';
  });
  for (std::size_t at = 0; at < all.size();) {
    auto type = static_cast<unsigned char>(all[at]);
    const char* name = all.c_str() + at + 1;
    at += 2 + std::strlen(name);
    removeOne(level, name, type);
  }
  return err;
}

void Walk::removeOne(Level& level, const char* name, unsigned char type) {
  tick();
  if (type != DT_DIR) {
    // A kill after it leaves the rest of the folder, and its key: the next
    // emptying deletes what is left.
    if (sys::unlinkAt(level.fd, name, 0) == 0) return;
    if (errno != EISDIR) {
      note(errno);
      return;
    }
  }
  level.folders.emplace_back(name);
}

// Deletes the deepest folder, emptied, from the folder above it, where its
// name still leads to it.
void Walk::removeLevel() {
  std::size_t at = levels_.size() - 1;
  Level done = std::move(levels_[at]);
  levels_.pop_back();
  if (done.fd >= 0) {
    sys::close(done.fd);
    --open_;
  }
  int parent = at == 0 ? parentFd_ : fdOf(at - 1);
  if (parent < 0) {
    note(errno);
    return;
  }
  const char* name = at == 0 ? name_.c_str() : done.name.c_str();
  struct statx sx;
  if (sys::statAt(parent, name, AT_SYMLINK_NOFOLLOW, STATX_INO, &sx) != 0 ||
      devOf(sx) != done.dev || sx.stx_ino != done.ino) {
    note(EACCES);
    return;
  }
  // A kill after it leaves the folders above it, and the key.
  if (sys::unlinkAt(parent, name, AT_REMOVEDIR) != 0)
    note(errno);
  else if (at == 0)
    gone_ = true;
}

int Walk::remove() {
  closeAll();
  busy_ = denied_ = other_ = 0;
  if (int err = start()) return err;
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (!level.read) {
      level.read = true;
      if (int err = removeNames(level)) note(err);
    } else if (!level.folders.empty()) {
      descend();
    } else {
      removeLevel();
    }
  }
  if (busy_ || denied_ || other_)
    return busy_ ? busy_ : denied_ ? denied_ : other_;
  return gone_ ? 0 : EACCES;  // nothing is said to be gone that is not
}

}  // namespace tree_walk

int removeTree(const Folder& parent, const std::string& path,
               const std::string& name, const struct statx& seen, bool readOnly,
               const std::optional<std::string>& hidden, unsigned flags,
               const TreeRequest& request) {
  std::optional<struct statx_timestamp> since;
  if (hidden) {
    struct statx_timestamp t {};
    char* end = nullptr;
    t.tv_sec = std::strtoll(hidden->c_str(), &end, 10);
    if (end && *end == '.') t.tv_nsec = std::strtoul(end + 1, nullptr, 10);
    since = t;
  }
  // A descriptor of its own: the run may close its folders while `busy`
  // runs.
  int fd = sys::duplicate(parent.fd);
  if (fd < 0) return errno;
  tree_walk::Walk walk(fd, path, name, seen, flags, request, since,
                       parent.keepsInodes);
  if (readOnly) walk.noteReadOnly("");
  if (int err = walk.survey()) return err;
  if (walk.foundReadOnly() && !(flags & _RID_READONLY)) return _DOS_EREADONLY;
  return walk.remove();
}

}  // namespace win16::detail

using namespace win16::detail;

unsigned _dos_removetree(const char* path, const char* id, unsigned flags,
                         char* found, unsigned size, void (*busy)(void),
                         int (*trashed)(const char*, char*, unsigned)) {
  if (found && size) found[0] = '\0';
  TreeRequest request{found, size, busy, trashed};
  return removeChecked(path, id, flags, &request);
}
