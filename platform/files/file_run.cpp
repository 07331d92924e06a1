#include "platform/files/file_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/files/identity.h"
#include "platform/files/lock.h"
#include "platform/files/system_calls.h"
#include "platform/files/trust.h"

namespace win16::detail {
namespace {

using Clock = std::chrono::steady_clock;
// Changes wait at most this long for their sync, whatever the program does.
constexpr auto kSyncInterval = std::chrono::seconds(1);

Clock::time_point firstUnsynced;
// How far tests moved the clock on, in place of waiting.
Clock::duration movedOn{};

Clock::time_point now() { return Clock::now() + movedOn; }

// A drop of one file from each of thousands of folders opens a folder at a
// time, but a process that inherited a low soft limit (1,024 by default)
// has little room for what the host and its libraries open besides: the
// soft limit is raised to the hard one at start.
[[maybe_unused]] const bool kRoomForFiles = [] {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
      limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return true;
}();

// Watching from the start: a child forked before any call starts afresh.
[[maybe_unused]] const bool kWatchingForks = [] {
  pthread_atfork(nullptr, nullptr,
                 [] { FileRun::current().startOverInChild(); });
  return true;
}();

}  // namespace

Durable::~Durable() {
  if (order_) FileRun::current().unqueue(this);
}

void Durable::changed() {
  if (order_) return;
  FileRun::current().queue(this);
}

void Durable::failed() {
  failed_ = true;
  changed();
}

// Never destroyed: the exit-time sync may run after static destructors.
FileRun& FileRun::current() {
  static FileRun* run = new FileRun;
  return *run;
}

std::uint64_t FileRun::number() { return run_; }

void FileRun::end() {
  // While the user is asked about a list or a folder, what waits for it
  // (a key's erasure) still waits.
  if (!asking_)
    for (auto hook : syncHooks_) hook();
  for (auto hook : endHooks_) hook();
  for (LockFile* l : lockFiles_) l->release();
  closeFolders();
  look_.reset();
  record_.reset();
  own_.reset();
  ++run_;
}

int FileRun::endAction() {
  // The lists and folders first, the user asked at every failure: the
  // erasures of keys they allow are written (at the end of the run) only
  // once they are on the disk, and not at all where the user gave one up.
  int err = sync(Durable::Role::Follower, askRetry_ != nullptr);
  end();
  ++action_;
  int rest = sync(std::nullopt, askRetry_ != nullptr);
  // Mending took locks of its own.
  end();
  gaveUpFollower_ = false;
  return err ? err : rest;
}

void FileRun::reportWriteErrors(bool (*askRetry)(const std::string&)) {
  askRetry_ = askRetry;
}

bool FileRun::askRetry(const std::string& path) const {
  return askRetry_ && askRetry_(path);
}

void FileRun::atEnd(void (*hook)()) { endHooks_.push_back(hook); }
void FileRun::atSync(void (*hook)()) { syncHooks_.push_back(hook); }

void FileRun::keep(const struct stat& dir, const std::string& name) {
  if (!keeps(dir, name)) kept_.push_back({{dir.st_dev, dir.st_ino}, name});
}

bool FileRun::keeps(const struct stat& dir, const std::string& name) const {
  return std::any_of(kept_.begin(), kept_.end(), [&](const auto& k) {
    return k.first.first == dir.st_dev && k.first.second == dir.st_ino &&
           k.second == name;
  });
}

void FileRun::startOverInChild() {
  // The child shares its parent's open files, and so its locks: it lets go
  // of them without unlocking (the parent's stay) and opens its own.
  for (LockFile* l : lockFiles_) l->forgetInChild();
  for (auto& [path, f] : folders_) sys::close(f.fd);
  folders_.clear();
  look_.reset();
  record_.reset();
  uid_.reset();
  ++run_;
  ++action_;
}

void FileRun::forgetAll() {
  sync();
  end();
  delete gate_;
  gate_ = nullptr;
  gateUsable_.reset();
  kept_.clear();
  uid_.reset();
}

uid_t FileRun::uid() {
  if (!uid_) uid_ = geteuid();
  return *uid_;
}

namespace {

// statx's unique mount number (Linux 6.8), not in every system's headers.
constexpr unsigned kMountUnique = 0x4000;

bool keyOf(int fd, FolderKey& key, struct stat& st, std::uint64_t& mount) {
  struct statx sx;
  if (sys::statAt(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME | kMountUnique,
                  &sx) != 0 ||
      sys::fstat(fd, &st) != 0)
    return false;
  mount = sx.stx_mask & kMountUnique ? sx.stx_mnt_id : 0;
  key = FolderKey{st.st_dev, st.st_ino, 0, 0, false};
  if (sx.stx_mask & STATX_BTIME) {
    key.bornSec = sx.stx_btime.tv_sec;
    key.bornNsec = sx.stx_btime.tv_nsec;
    key.hasBirth = true;
  }
  return true;
}

}  // namespace

const Folder* FileRun::openFolder(const std::string& dir) {
  // Opened once a run: every call of the run reaches the same folder,
  // whatever is done to the path meanwhile.
  auto it = folders_.find(dir);
  if (it != folders_.end()) return &it->second;
  if (folders_.size() >= kMostFolders) closeFolders();
  int fd =
      sys::openAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Folder f;
  f.path = dir;
  f.fd = fd;
  if (!keyOf(fd, f.key, f.st, f.mountUnique)) {
    int err = errno;
    sys::close(fd);
    errno = err;
    return nullptr;
  }
  // What the file system keeps, and how it matches names: asked once.
  struct statfs fs;
  long type = sys::fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
  f.keepsInodes = keepsInodeNumbers(fd, type);
  if (!mayFoldCase(fd, type)) f.foldsCase = false;
  return &folders_.emplace(dir, f).first->second;
}

void FileRun::closeFolders() {
  for (auto& [path, f] : folders_) sys::close(f.fd);
  folders_.clear();
  look_.reset();
}

const struct statx* FileRun::lookedAt(const FolderKey& folder,
                                      const std::string& name) {
  if (look_ && look_->folder == folder && look_->name == name)
    return &look_->sx;
  return nullptr;
}

void FileRun::sawFile(const FolderKey& folder, const std::string& name,
                      const struct statx& sx) {
  look_ = Look{folder, name, sx};
}

std::optional<int> FileRun::recordOf(const std::string& path,
                                     std::string& value) {
  if (!record_ || record_->path != path) return std::nullopt;
  if (record_->err == 0) value = record_->value;
  return record_->err;
}

void FileRun::sawRecord(const std::string& path, int err,
                        const std::string& value) {
  if (err == 0 || err == ENODATA)
    record_ = Record{path, err, err == 0 ? value : std::string()};
  else
    record_.reset();
}

void FileRun::forgetFile() {
  look_.reset();
  record_.reset();
}

void FileRun::noteOwnChange(const FolderKey& folder, const std::string& name,
                            const struct statx& before) {
  own_ = OwnChange{folder, name, before.stx_ino, before.stx_ctime};
}

const struct statx_timestamp* FileRun::ownChange(
    const FolderKey& folder, const std::string& name,
    const struct statx& now) const {
  if (!own_ || own_->folder != folder || own_->name != name ||
      own_->ino != now.stx_ino)
    return nullptr;
  return &own_->before;
}

void FileRun::addLockFile(LockFile* file) { lockFiles_.push_back(file); }

void FileRun::removeLockFile(LockFile* file) {
  std::erase(lockFiles_, file);
  if (gate_ == file) gate_ = nullptr;
}

int FileRun::takeGate() {
  if (!gate_) {
    std::string dir = platformFolder();
    if (dir.empty()) return ENOLCK;
    if (!gateUsable_) gateUsable_ = trustFolder(dir) == Trust::Own;
    if (!*gateUsable_) return ENOLCK;
    // The first slot of the lists' lock file (hidden.cpp), which no
    // folder's lock uses.
    gate_ = new LockFile(dir + "/hidden.lock", LockFile::kGate);
  }
  // The folder is made by the first write that needs it; until then there
  // is nothing to keep in order (ENOENT).
  return gate_->lock(0);
}

void FileRun::moveClockOn(std::chrono::milliseconds by) { movedOn += by; }

bool FileRun::mayWait() const { return gaveUpIn_ != action_; }
void FileRun::gaveUpWaiting() { gaveUpIn_ = action_; }

void FileRun::queue(Durable* file) {
  if (queue_.empty()) {
    firstUnsynced = now();
    static const bool atExit = [] {
      // What the run held back is written first.
      std::atexit([] { FileRun::current().endAction(); });
      return true;
    }();
    (void)atExit;
  }
  file->order_ = ++nextOrder_;
  queue_.push_back(file);
  // However long the program goes without waiting for input.
  if (now() - firstUnsynced >= kSyncInterval) sync();
}

void FileRun::unqueue(Durable* file) {
  std::erase(queue_, file);
  file->order_ = 0;
}

int FileRun::sync() { return sync(std::nullopt); }

// A failed fsync may have dropped what it could not write (the kernel marks
// the pages clean), so a second fsync proves nothing: the file is written
// again first. Only at the end of an action is the user asked; within one,
// a failure keeps the file failed for that sync.
int FileRun::syncOne(Durable& d, bool ask) {
  int err = d.failed_ ? EIO : d.syncNow();
  // Written again and synced once without a word; then again each time the
  // user asks for it, written again before each sync. While the box is up
  // the file counts as unsynced: what the run closes at its end it keeps
  // open to be mended, and what waits for it waits.
  for (bool again = err != 0; again;) {
    err = d.mend();
    if (!err) err = d.syncNow();
    if (!err || !ask) break;
    std::uint64_t order = d.order_;
    d.order_ = ++nextOrder_;
    bool was = asking_;
    asking_ = true;
    again = askRetry(d.where());
    asking_ = was;
    d.order_ = order;
  }
  d.failed_ = err != 0 && !ask;
  if (err && ask) {
    d.giveUp();
    if (d.role_ == Durable::Role::Follower) gaveUpFollower_ = true;
  }
  return err;
}

int FileRun::syncFollowers() {
  // A list or folder the user gave up in this action leaves its keys'
  // erasures unwritten.
  if (gaveUpFollower_) return ECANCELED;
  return sync(Durable::Role::Follower);
}

int FileRun::sync(std::optional<Durable::Role> role, bool ask) {
  // In the order of first change: the queue is kept so.
  std::vector<Durable*> due;
  if (!role) {
    for (auto hook : syncHooks_) hook();
    due.swap(queue_);
  } else {
    std::erase_if(queue_, [&](Durable* d) {
      if (d->role_ != *role) return false;
      due.push_back(d);
      return true;
    });
  }
  int first = 0;
  for (Durable* d : due) {
    d->order_ = 0;
    int err = syncOne(*d, ask);
    // Kept for the end of the action, where the user is asked.
    if (d->failed_ && !d->order_) {
      d->order_ = ++nextOrder_;
      queue_.push_back(d);
    }
    if (err && !first) first = err;
  }
  return first;
}

bool FileRun::followersUnsynced() const {
  return std::any_of(queue_.begin(), queue_.end(), [](const Durable* d) {
    return d->role_ == Durable::Role::Follower;
  });
}

std::string platformFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/vumble";
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.config/vumble";
  return {};
}

}  // namespace win16::detail
