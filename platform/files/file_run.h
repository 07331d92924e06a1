// A run of calls: what the file services learn, open and lock between two
// waits for input (or before a message box), and the order in which the
// files they changed must reach the disk.
//
// A run ends before every message box and every wait for input: its locks
// are let go, its folders closed, what it learned forgotten. A user action
// (one message from the main loop, its boxes included) is one or more runs;
// a lock that could not be had in an action is not waited for again in it.
// A forked child starts a run and an action of its own: it may become
// another user, and what its parent learned is not its to trust.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace win16::detail {

// A folder: where it is (device, inode) and, where the file system keeps
// one, its birth time, so that a folder made anew on a freed inode is
// another folder.
struct FolderKey {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t bornSec = 0;
  std::uint32_t bornNsec = 0;
  bool hasBirth = false;
  friend auto operator<=>(const FolderKey&, const FolderKey&) = default;
};

struct Folder {
  std::string path;  // as it was opened
  int fd = -1;
  FolderKey key;
  struct stat st {};
  bool keepsInodes = false;  // its file system keeps inode numbers
  // The mount it is on, by the number the kernel never gives another mount
  // (0 where the kernel gives none).
  std::uint64_t mountUnique = 0;
  // Whether it matches names without regard to case (exFAT, FAT, a CIFS
  // share that says so, a casefold folder), learnt at the first name with
  // letters in a run; where it does, its names as it stores them, by their
  // spelling in lower case (dos_where.cpp).
  mutable std::optional<bool> foldsCase;
  mutable std::map<std::string, std::string> storedNames;
};

// A file the services change and must make durable: a profile file or a
// folder's list. It joins the run's queue at its first change since it was
// last synced; the queue is synced in that order.
//
// Order on the disk is more than the order of syncs: the kernel writes
// back any change at any time, and the journal commits a record change
// before data written earlier. So a profile file (a key) leads: it is
// synced before a file is hidden or deleted on the disk (syncKeys). A
// folder's list or the folder itself (a follower) trails: it is synced
// before a key is erased on the disk (syncFollowers).
class Durable {
 public:
  enum class Role : std::uint8_t { Key, Follower };
  explicit Durable(Role role) : role_(role) {}
  Durable(const Durable&) = delete;
  Durable& operator=(const Durable&) = delete;
  virtual ~Durable();

  // Notes a change; the first since the last sync takes its place in the
  // queue.
  void changed();
  bool unsynced() const { return order_ != 0; }
  // Notes a write that failed after its call returned (a change held back
  // for the order): the file is mended at the end of the user action.
  void failed();

 protected:
  // Makes this file's changes durable. 0 or an errno value.
  virtual int syncNow() = 0;
  // After a failed sync or write: writes what this process knows the file
  // to hold again (never what another copy wrote since), so that a sync
  // may keep it. 0 or an errno value.
  virtual int mend() = 0;
  // After the user gave up on the file: what is known of it is forgotten,
  // and the next call reads the disk.
  virtual void giveUp() = 0;
  // The file's path, as a box names it.
  virtual std::string where() const = 0;

 private:
  friend class FileRun;
  Role role_;
  bool failed_ = false;  // a sync or write failed: mend before the next
  std::uint64_t order_ = 0;
};

class LockFile;

class FileRun {
 public:
  // The process's run of calls.
  static FileRun& current();

  // Which run this is: what a run checked it need not check again.
  std::uint64_t number();
  // Ends the run: every lock let go, every folder closed, what was learned
  // forgotten. Before a message box and a wait for input.
  void end();
  // Ends the run and the user action, and syncs what it changed: before
  // the program waits for input. A file whose sync failed is mended and
  // synced again; where that fails too, the user is asked (`askRetry`,
  // see reportWriteErrors) at every Retry, and Cancel gives the file up
  // (a list or folder given up leaves the keys it trails unerased). 0 or
  // the first errno value a sync gave in the end.
  int endAction();
  // How the user is asked whether to try writing `path` again; without it
  // (the file services alone), no one is asked.
  void reportWriteErrors(bool (*askRetry)(const std::string& path));
  bool askRetry(const std::string& path) const;
  // A service's own work at the end of every run, while its locks are
  // still held.
  void atEnd(void (*hook)());
  // A service's changes held back for the order on the disk, written
  // before every sync of everything (and at the end of the run).
  void atSync(void (*hook)());

  // Files the platform keeps for itself in a folder (by its device and
  // inode): the profile files in use, their locks and spares.
  void keep(const struct stat& dir, const std::string& name);
  bool keeps(const struct stat& dir, const std::string& name) const;

  // The user the calls run as.
  uid_t uid();

  // A forked child's start: its parent's locks, folders and knowledge are
  // not its own.
  void startOverInChild();
  // Forgets everything, the gate's folder included, as if the process had
  // just started (tests, between scratch folders).
  void forgetAll();

  // The folder `dir` names now (a link on the way is followed), opened for
  // this run; null with errno set (ENOENT, ENOTDIR, EACCES...). At most
  // kMostFolders are open at once: past them the run's folders are closed
  // and opened anew when next needed.
  static constexpr std::size_t kMostFolders = 64;
  const Folder* openFolder(const std::string& dir);

  // The status of `name` in `folder` as this run last saw it, or null. A
  // call that changes the file forgets it.
  const struct statx* lookedAt(const FolderKey& folder,
                               const std::string& name);
  void sawFile(const FolderKey& folder, const std::string& name,
               const struct statx& sx);
  // The attribute record of `path` as this run last read or wrote it: 0
  // with `value`, or ENODATA; nullopt when not known.
  std::optional<int> recordOf(const std::string& path, std::string& value);
  void sawRecord(const std::string& path, int err, const std::string& value);
  // A deletion is decided on what the disk says now, never on what the
  // run learned before.
  void forgetFile();
  // A change of a file's attributes this run made itself: the file (its
  // folder, name and status `before` the change). ownChange gives its
  // change time before back for that file, while this run lasts, else null.
  void noteOwnChange(const FolderKey& folder, const std::string& name,
                     const struct statx& before);
  const struct statx_timestamp* ownChange(const FolderKey& folder,
                                          const std::string& name,
                                          const struct statx& now) const;

  // Locks. Every lock of every copy is taken after the run's gate, a lock
  // of its own in the platform's folder: two copies never hold one lock
  // each and wait for the other's. `gate` is that lock file.
  void addLockFile(LockFile* file);
  void removeLockFile(LockFile* file);
  // Takes the gate (once a run). 0 or an errno value.
  int takeGate();
  // Whether a lock may still be waited for in this user action: one that
  // could not be had is not waited for again until the next.
  bool mayWait() const;
  void gaveUpWaiting();

  // The clock changes wait for their sync by (at most a second): moved on
  // by `by`, as a test does in place of waiting.
  void moveClockOn(std::chrono::milliseconds by);

  // Makes every file changed so far durable, first changed first. 0, or the
  // first errno value a sync gave.
  int sync();
  // Makes every key, or every follower, changed so far durable. 0, or the
  // first errno value a sync gave.
  int syncKeys() { return sync(Durable::Role::Key); }
  int syncFollowers();
  bool followersUnsynced() const;
  void queue(Durable* file);
  void unqueue(Durable* file);

 private:
  FileRun() = default;
  void closeFolders();
  int sync(std::optional<Durable::Role> role, bool ask = false);
  int syncOne(Durable& d, bool ask);
  bool (*askRetry_)(const std::string&) = nullptr;

  std::uint64_t run_ = 1;
  std::uint64_t action_ = 1;
  std::uint64_t gaveUpIn_ = 0;  // the action that gave up waiting
  std::optional<uid_t> uid_;
  std::map<std::string, Folder> folders_;
  struct OwnChange {
    FolderKey folder;
    std::string name;
    std::uint64_t ino;
    struct statx_timestamp before;
  };
  std::optional<OwnChange> own_;
  struct Look {
    FolderKey folder;
    std::string name;
    struct statx sx;
  };
  std::optional<Look> look_;
  struct Record {
    std::string path;
    int err;
    std::string value;
  };
  std::optional<Record> record_;
  std::vector<LockFile*> lockFiles_;
  LockFile* gate_ = nullptr;
  std::optional<bool> gateUsable_;  // the platform's folder is the user's
  std::vector<void (*)()> endHooks_;
  std::vector<void (*)()> syncHooks_;
  std::vector<std::pair<std::pair<dev_t, ino_t>, std::string>> kept_;
  std::uint64_t nextOrder_ = 0;
  std::vector<Durable*> queue_;
  bool asking_ = false;          // the user is asked about a failed sync
  bool gaveUpFollower_ = false;  // a list or folder given up in this action
};

// The platform's own folder: $XDG_CONFIG_HOME/vumble (default
// ~/.config/vumble), where profile files named without a folder and every
// lock live. Empty when no home can be found.
std::string platformFolder();

}  // namespace win16::detail
