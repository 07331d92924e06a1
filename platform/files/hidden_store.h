// The state behind the ".hidden" services (hidden.h): each folder's list
// as this process knows it, the lock every copy takes before changing one,
// and how a list is read and written. Private to hidden*.cpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/files/file_run.h"
#include "platform/files/hidden_list.h"
#include "platform/files/lock.h"
#include "platform/files/plain_file.h"
#include "platform/files/system_calls.h"

namespace win16::detail::hidden_store {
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
  // The open list was synced since its last write (an emptying's lines
  // taken out ahead): the end of the action syncs only the folder.
  bool textSynced = false;
  bool loaded = false;  // the text is what the disk held
  bool tooBig = false;
  bool mine = false;  // the user's own file
  struct stat seen {};
  std::uint64_t counter = ~std::uint64_t{0};
  std::uint64_t lastUse = 0;
  std::uint64_t checkedIn = 0;  // the run that checked it by name
  std::uint64_t changedIn = 0;  // the run that changed it last
  std::uint64_t refusedIn = 0;  // a run in which it could not be replaced
  // Names whose lines this run took out ahead of their files' deletion
  // (hiddenEraseBeforeDelete), listed again at its end where still here.
  std::set<std::string> erasedAhead;
  FolderKey key;  // its folder, and the list's path there
  std::string path;

  List() : Durable(Role::Follower) {}
  ~List() override { closeFiles(); }

  void closeFiles() {
    closePlain(file);
    textSynced = false;
    if (folderFd >= 0) sys::close(folderFd);
    folderFd = -1;
  }

  int syncNow() override {
    int err = 0;
    // What the disk keeps of the list: a failed sync is a failed write.
    if (file.fd >= 0 && !textSynced && sys::fsync(file.fd) != 0) err = errno;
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
  // The names an emptying is about to delete, by their folder's path.
  std::map<std::string, std::set<std::string>> noted;
};

// Every list this process knows, and the lock.
State& state();
// The folder's list as the calls on `folder` change it.
List& listOf(const Folder& folder);
// The slot of the folder's lock in the lock file.
std::uint32_t slotOf(const FolderKey& key);
// Takes the folder's lock; `forWrite` may make the platform's folder. 0 or
// an errno value.
int lockFolder(const FolderKey& key, bool forWrite);
// The copies' change counter of the folder, where its lock is held.
std::optional<std::uint64_t> heldCounter(const FolderKey& key);
// Brings the list up to date with the disk. 0, or why it cannot be read.
int refresh(const Folder& folder, List& list, bool force);
// Whether the bytes at `offset` are still the line `name`.
bool lineIs(const List& list, std::size_t offset, const std::string& name);

// Writes the list whole: its live lines and `add`; an empty list is
// removed. Only the user's own list, and once a run where it was refused.
int rewrite(int dirFd, List& list, const std::string& add);
// Makes the folder's first list, in place, with the line `name`.
int create(const Folder& folder, List& list, const std::string& name);
// After an in-place write: the name must still be the file written.
int checkWritten(const Folder& folder, List& list);
// Whether the open list takes changes in place.
bool inPlace(List& list);

}  // namespace win16::detail::hidden_store
