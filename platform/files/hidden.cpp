#include "platform/files/hidden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/hidden_list.h"
#include "platform/files/lock.h"
#include "platform/files/plain_file.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"
#include "platform/files/trust.h"
#include "platform/text.h"

namespace win16::detail {
namespace {

// A list larger than this is not read further, and not written.
constexpr std::size_t kMaxListBytes = 16u << 20;
constexpr const char* kListName = ".hidden";
// The spare a list is written whole through, under its lock: one name, so
// that what a killed rewrite left is taken up by the next.
constexpr const char* kSpareName = ".hidden.new";
// Lists whose text stays in memory between runs of calls.
constexpr std::size_t kKeptLists = 16;

struct List final : Durable {
  ListText text;
  PlainFile file;     // open during a run, and until its changes are synced
  int folderFd = -1;  // the folder, from its first change in a run
  bool folderChanged = false;  // a name made, replaced or deleted in it
  bool loaded = false;         // the text is what the disk held
  bool tooBig = false;
  bool mine = false;  // the user's own file
  struct stat seen {};
  std::uint64_t counter = ~std::uint64_t{0};
  std::uint64_t lastUse = 0;
  std::uint64_t checkedIn = 0;  // the run that checked it by name
  std::uint64_t changedIn = 0;  // the run that changed it last
  std::uint64_t refusedIn = 0;  // a run in which it could not be replaced
  FolderKey key;                // its folder, and the list's path there
  std::string path;

  List() : Durable(Role::Follower) {}
  ~List() override { closeFiles(); }

  void closeFiles() {
    closePlain(file);
    if (folderFd >= 0) sys::close(folderFd);
    folderFd = -1;
  }

  int syncNow() override {
    int err = 0;
    // What the disk keeps of the list: a failed sync is a failed write.
    if (file.fd >= 0 && sys::fsync(file.fd) != 0) err = errno;
    // A list made or written whole is a new name in its folder; a file
    // deleted from it is a name gone.
    if (folderChanged && folderFd >= 0 && sys::fsync(folderFd) != 0 && !err)
      err = errno;
    if (err) return err;  // kept open to be mended
    folderChanged = false;
    if (changedIn != FileRun::current().number()) closeFiles();
    return 0;
  }
  int mend() override;
  void giveUp() override {
    closeFiles();
    loaded = false;
    folderChanged = false;
  }
  std::string where() const override { return path; }
};

struct State {
  std::map<FolderKey, List> lists;
  std::unique_ptr<LockFile> lock;  // in the platform's folder
  std::uint64_t clock = 0;
};

State& state() {
  static State* s = new State;
  return *s;
}

// The folder's list as the calls on `folder` change it.
List& listOf(const Folder& folder) {
  List& list = state().lists[folder.key];
  list.key = folder.key;
  if (list.path.empty()) list.path = folder.path + "/" + kListName;
  return list;
}

// The slot of the folder's lock in the lock file: its key hashed; two
// folders that share one only wait for each other.
std::uint32_t slotOf(const FolderKey& key) {
  // The start every copy has used, so that copies of two versions still
  // take the same slot.
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint64_t v :
       {static_cast<std::uint64_t>(key.dev),
        static_cast<std::uint64_t>(key.ino),
        static_cast<std::uint64_t>(key.bornSec), std::uint64_t{key.bornNsec}})
    h = text::hashMore(h, v);
  return 1 + static_cast<std::uint32_t>(h % 65521);
}

void endOfRun();

// Takes the folder's lock; `forWrite` may make the platform's folder. 0 or
// an errno value.
int lockFolder(const FolderKey& key, bool forWrite) {
  State& s = state();
  if (!s.lock) {
    std::string dir = platformFolder();
    if (dir.empty() || trustFolder(dir) != Trust::Own) return ENOLCK;
    s.lock = std::make_unique<LockFile>(dir + "/hidden.lock");
    static const bool hooked = (FileRun::current().atEnd(endOfRun), true);
    (void)hooked;
  }
  int err = s.lock->lock(slotOf(key));
  if (err == ENOENT && forWrite && makePrivateFolders(platformFolder()))
    err = s.lock->lock(slotOf(key));
  return err;
}

std::optional<std::uint64_t> heldCounter(const FolderKey& key) {
  State& s = state();
  if (s.lock && s.lock->held(slotOf(key))) return s.lock->counter(slotOf(key));
  return std::nullopt;
}

void forgetText(List& list) {
  list.closeFiles();
  list.text.bytes.clear();
  list.text.parse();
  list.loaded = true;
  list.tooBig = false;
  list.seen = {};
}

// Brings the list up to date with the disk. 0, or why it cannot be read.
int refresh(const Folder& folder, List& list, bool force) {
  FileRun& run = FileRun::current();
  list.lastUse = ++state().clock;
  std::optional<std::uint64_t> counter = heldCounter(folder.key);
  bool counted = !counter || *counter == list.counter;
  // Checked by name in this run and the copies' counter unchanged: what
  // others' tools may do meanwhile is caught where a line is written (read
  // back before, the name checked after).
  if (!force && list.loaded && list.checkedIn == run.number() && counted)
    return 0;
  list.checkedIn = run.number();
  struct stat now;
  if (sys::fstatAt(folder.fd, kListName, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return errno;
    forgetText(list);
    if (counter) list.counter = *counter;
    return 0;
  }
  bool same = !force && list.loaded && counted && sameVersion(now, list.seen);
  if (same && list.file.fd >= 0) return 0;
  closePlain(list.file);
  if (int err = openPlain(folder.fd, kListName, list.file)) return err;
  // The text kept from an earlier run is still the file's.
  if (same && sameVersion(list.file.st, list.seen)) return 0;
  list.loaded = false;
  int err = readPlain(list.file, kMaxListBytes, list.text.bytes);
  if (err != 0 && err != EFBIG) {
    closePlain(list.file);
    return err;
  }
  // Past the limit the names read still count; the list is not written.
  list.tooBig = err == EFBIG;
  list.text.parse();
  list.seen = list.file.st;
  list.mine = list.file.st.st_uid == ownUid();
  list.loaded = true;
  if (counter) list.counter = *counter;
  return 0;
}

// Whether the bytes at `offset` are still the line `name` (the last line
// may have no line end).
bool lineIs(const List& list, std::size_t offset, const std::string& name) {
  std::string buf(name.size() + 1, '\0');
  ssize_t n = sys::pread(list.file.fd, buf.data(), buf.size(),
                         static_cast<off_t>(offset));
  if (n < static_cast<ssize_t>(name.size())) return false;
  if (buf.compare(0, name.size(), name) != 0) return false;
  return n == static_cast<ssize_t>(name.size()) || buf.back() == '\n';
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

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

// Runs one change under the folder's lock, tried again on what is there
// now when the list changed under it.
template <class Change>
int changeList(const Folder& folder, Change&& change) {
  if (int err = lockFolder(folder.key, true)) return err;
  List& list = listOf(folder);
  // The folder stays at hand for the end of the run and the sync.
  if (list.folderFd < 0) list.folderFd = fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  if (list.folderFd < 0) return errno;
  bool force = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (int err = refresh(folder, list, force)) return err;
    if (list.tooBig) return EFBIG;
    int err = change(list);
    if (err != EAGAIN) {
      if (err == 0) {
        list.changedIn = FileRun::current().number();
        state().lock->changed(slotOf(folder.key));
        list.counter = state().lock->counter(slotOf(folder.key));
      }
      return err;
    }
    force = true;
  }
  return EBUSY;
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

// At the end of a run: a list the run took lines out of is compacted once,
// after its last change, where they are half of it; the lists' files are
// closed, those with changes still to sync once synced.
void endOfRun() {
  State& s = state();
  std::uint64_t run = FileRun::current().number();
  for (auto& [key, list] : s.lists) {
    // The changes are in the file already, whether or not this succeeds.
    if (list.changedIn == run && list.loaded && list.mine &&
        list.file.fd >= 0 && list.folderFd >= 0 &&
        list.text.erased * 2 >= list.text.bytes.size())
      rewrite(list.folderFd, list, {});
    if (!list.unsynced()) list.closeFiles();
  }
  if (s.lists.size() <= kKeptLists) return;
  // Forget the lists used least recently; they are read again when needed.
  std::vector<std::uint64_t> uses;
  for (auto& [key, list] : s.lists) uses.push_back(list.lastUse);
  std::nth_element(uses.begin(), uses.end() - kKeptLists, uses.end());
  std::uint64_t keepFrom = *(uses.end() - kKeptLists);
  std::erase_if(s.lists, [&](const auto& item) {
    return item.second.lastUse < keepFrom && !item.second.unsynced();
  });
}

}  // namespace

int hiddenListed(const Folder& folder, const std::string& name, bool exact,
                 bool& listed) {
  listed = false;
  // Reading waits for a copy that is changing the list, but never fails for
  // want of the lock: every change leaves whole lines.
  lockFolder(folder.key, false);
  List& list = listOf(folder);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (int err = refresh(folder, list, attempt > 0)) return err;
    std::vector<std::size_t> lines = list.text.linesOf(name);
    if (lines.empty()) return 0;
    if (!exact) {
      listed = true;
      return 0;
    }
    for (std::size_t offset : lines) {
      if (lineIs(list, offset, name)) {
        listed = true;
        return 0;
      }
    }
  }
  return 0;
}

int hiddenAdd(const Folder& folder, const std::string& name) {
  return changeList(folder, [&](List& list) {
    if (!list.text.linesOf(name).empty()) return 0;
    if (list.file.fd < 0) return create(folder, list, name);
    if (!inPlace(list)) return rewrite(folder.fd, list, name);
    // Lines another tool appended since it was read are read first.
    if (list.file.st.st_size != static_cast<off_t>(list.text.bytes.size()))
      return EAGAIN;
    // A last line without its line end is a line: the name goes after it.
    std::string line = list.text.endsWithLineEnd() ? "" : "\n";
    line += name + '\n';
    std::size_t at = list.text.bytes.size();
    // A kill in the write leaves part of the line, which names no file the
    // trash hid; a full disk may take part of it: it goes again.
    if (int err = writeAt(list.file.fd, line.data(), line.size(),
                          static_cast<off_t>(at))) {
      (void)!sys::ftruncate(list.file.fd, static_cast<off_t>(at));
      return err;
    }
    if (int err = checkWritten(folder, list)) return err;
    // The index points into the text: where the text moves, it is made
    // again when next needed.
    const char* before = list.text.bytes.data();
    list.text.bytes += line;
    if (list.text.bytes.data() != before) list.text.forgetIndex();
    list.text.parseFrom(at);
    return 0;
  });
}

int hiddenRemove(const Folder& folder, const std::string& name) {
  return changeList(folder, [&](List& list) {
    std::vector<std::size_t> offsets = list.text.linesOf(name);
    if (offsets.empty()) return 0;
    if (!inPlace(list)) {
      for (std::size_t offset : offsets) list.text.bytes[offset] = '/';
      return rewrite(folder.fd, list, {});
    }
    // Lines others appended since do not move these.
    for (std::size_t offset : offsets)
      if (!lineIs(list, offset, name)) return EAGAIN;
    static const char kGone = '/';
    // One byte a line: a kill between two leaves some lines taken out.
    for (std::size_t offset : offsets) {
      if (int err =
              writeAt(list.file.fd, &kGone, 1, static_cast<off_t>(offset)))
        return err;
    }
    if (int err = checkWritten(folder, list)) return err;
    list.text.forget(name, offsets.size());
    for (std::size_t offset : offsets) list.text.bytes[offset] = '/';
    // The text no longer matches the file's size where others appended:
    // read again when next needed.
    if (list.file.st.st_size != static_cast<off_t>(list.text.bytes.size()))
      list.seen = {};
    return 0;
  });
}

int hiddenFolderChanged(const Folder& folder) {
  List& list = listOf(folder);
  if (list.folderFd < 0) list.folderFd = fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  if (list.folderFd < 0) return errno;
  list.lastUse = ++state().clock;
  list.folderChanged = true;
  list.changed();
  return 0;
}

bool isListSpare(const std::string& name) { return name == kSpareName; }

void resetDosCache() {
  FileRun::current().forgetAll();
  State& s = state();
  s.lists.clear();
  s.lock.reset();
}

}  // namespace win16::detail
