// A folder's list as this process knows it: reading it, its lock, and the
// end of a run, when lists are compacted and closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/files/hidden.h"
#include "platform/files/hidden_store.h"
#include "platform/files/profile_internal.h"
#include "platform/files/trust.h"
#include "platform/text.h"

namespace win16::detail::hidden_store {
namespace {
void endOfRun();
}  // namespace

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

namespace {

void forgetText(List& list) {
  list.closeFiles();
  list.text.bytes.clear();
  list.text.parse();
  list.loaded = true;
  list.tooBig = false;
  list.seen = {};
}

}  // namespace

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
  list.textSynced = false;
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

namespace {

// At the end of a run: a list the run took lines out of is compacted once,
// after its last change, where they are half of it; the lists' files are
// closed, those with changes still to sync once synced.
void endOfRun() {
  State& s = state();
  std::uint64_t run = FileRun::current().number();
  // Lines taken out ahead of deletions that did not come in this run (a
  // box is to come, the walk stopped): listed again, while the folder's
  // lock is still held. Where that fails, the file is in sight with its
  // key, which the next emptying keeps.
  for (auto& [key, list] : s.lists) {
    if (list.erasedAhead.empty()) continue;
    std::set<std::string> back;
    back.swap(list.erasedAhead);
    Folder folder;
    folder.path = list.path.substr(0, list.path.rfind('/'));
    folder.fd = list.folderFd;
    folder.key = key;
    if (folder.fd < 0 || sys::fstat(folder.fd, &folder.st) != 0) continue;
    for (const std::string& name : back) hiddenAdd(folder, name);
  }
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
}  // namespace win16::detail::hidden_store
