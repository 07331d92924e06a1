// The late change that brings file managers' views up to date (views.h).
#include "platform/files/views.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/files/dos_attrib.h"
#include "platform/files/dos_where.h"
#include "platform/files/identity.h"
#include "platform/files/profile_file.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

// A file as a hide or show left it.
struct Noted {
  std::string path;
  FolderKey folder;
  std::uint64_t ino = 0;
  struct statx_timestamp changed {};
  bool seen = false;  // how the action left it is known
  ViewClock::time_point due;
};

// Never destroyed: the late changes are made at exit, after static
// destructors may have run.
std::vector<Noted>& noted() {
  static auto* list = new std::vector<Noted>;
  return *list;
}

bool sameTime(const struct statx_timestamp& a,
              const struct statx_timestamp& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file's attributes written again as they are, which file managers get
// as a change of its attributes: its record where it has one, else its
// mode. A file the user may not change is left as it is.
void rewriteAttributes(const dos_where::Where& w, const struct statx& sx) {
  std::string value;
  int err = readAttribRecordNow(w.viaFolder, value);
  if (err == 0) {
    writeAttribRecord(w.viaFolder, value);
    return;
  }
  // A link has no mode of its own to write.
  if (S_ISLNK(sx.stx_mode)) return;
  // AT_SYMLINK_NOFOLLOW: the file at the name was just seen not to be a
  // link. A kill here changes nothing: the mode is the one it had.
  sys::chmodAt(w.folder->fd, w.name.c_str(), sx.stx_mode & 07777,
               AT_SYMLINK_NOFOLLOW);
}

// A profile value that holds `id`, after an optional mark ("~1 "): the mark
// it has, or nullopt.
std::optional<std::string_view> markOf(std::string_view value,
                                       const std::string& id) {
  std::size_t brace = value.find('{');
  if (brace == std::string_view::npos || value.substr(brace) != id)
    return std::nullopt;
  return value.substr(0, brace);
}

// Every profile value in use that holds an identity of `moved` (as it was)
// takes the identity as it is: the late change is the platform's own.
void moveIdentities(const std::map<std::string, std::string>& moved) {
  if (moved.empty()) return;
  for (const std::string& path : profilesInUse()) {
    const ProfileDoc* doc = readProfile(path.c_str());
    if (!doc) continue;
    struct Change {
      std::string section, key, value;
    };
    std::vector<Change> changes;
    for (const std::string& section : doc->sections()) {
      doc->forEachKey(section, [&](std::string_view key) {
        std::optional<std::string_view> value = doc->storedValue(section, key);
        std::size_t brace = value ? value->find('{') : std::string_view::npos;
        if (brace == std::string_view::npos) return true;
        auto it = moved.find(std::string(value->substr(brace)));
        if (it == moved.end()) return true;
        std::optional<std::string_view> mark = markOf(*value, it->first);
        if (mark)
          changes.push_back(
              {section, std::string(key), std::string(*mark) + it->second});
        return true;
      });
    }
    for (const Change& c : changes)
      changeProfile(path.c_str(), c.section, [&](const ProfileDoc& now) {
        // Only where the value is still the one read.
        std::optional<std::string_view> value =
            now.storedValue(c.section, c.key);
        if (!value || value->find('{') == std::string_view::npos ||
            moved.count(std::string(value->substr(value->find('{')))) == 0)
          return ProfileChange{};
        return now.planSet(c.section, c.key, c.value);
      });
  }
}

// Identities a run's late changes moved, each from as it was to as it is
// after the run: a second move of the same file carries the first on.
void addMove(std::map<std::string, std::string>& moved, std::string was,
             std::string is) {
  if (was == is) return;
  for (auto& [from, to] : moved)
    if (to == was) to = is;
  moved.emplace(std::move(was), std::move(is));
}

// The late change of one file, where it is still as the action left it;
// whether it was made. Without its folder's event after it (`folderToo`),
// a hidden file gets none: KIO would show it again on the file's own.
bool nudge(const Noted& n, bool folderToo,
           std::map<std::string, std::string>& moved) {
  dos_where::Where w;
  if (dos_where::locate(n.path.c_str(), w) != 0 || w.folder->key != n.folder)
    return false;
  FileRun::current().forgetFile();
  struct statx before;
  if (dos_where::lookAt(w, before) != 0 || before.stx_ino != n.ino ||
      !sameTime(before.stx_ctime, n.changed))
    return false;  // gone, or changed since: not ours to touch
  if (!folderToo && dos_where::stillHidden(w, dos_where::statOf(w, before)))
    return false;
  // As the trash keeps it (its generation too, where kept).
  Identity was;
  if (dos_where::identity(w, was) != 0) return false;
  rewriteAttributes(w, before);
  FileRun::current().forgetFile();
  struct statx after;
  if (dos_where::lookAt(w, after) != 0 || after.stx_ino != before.stx_ino ||
      !sameTime(after.stx_mtime, before.stx_mtime) ||
      after.stx_size != before.stx_size)
    return true;
  Identity is;
  if (dos_where::identity(w, is, nullptr, &was) == 0)
    addMove(moved, formatIdentity(was), formatIdentity(is));
  return true;
}

// The folder a noted path is in.
std::string folderOf(const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/'));
  return folder.empty() ? "/" : folder;
}

// Whether the folder can take its own event (nudgeFolder): its owner, or
// root, writes its attribute record where it has one (with the owner's
// write bit), else its mode (without the setgid bit, which a mode written
// by an owner outside the folder's group loses).
bool folderTakesEvent(const std::string& path) {
  dos_where::Where w;
  if (path == "/" || dos_where::locate(path.c_str(), w) != 0) return false;
  FileRun::current().forgetFile();
  struct statx sx;
  if (dos_where::lookAt(w, sx) != 0 || !S_ISDIR(sx.stx_mode)) return false;
  uid_t uid = FileRun::current().uid();
  if (uid != 0 && sx.stx_uid != uid) return false;
  std::string value;
  if (readAttribRecordNow(w.viaFolder, value) == 0)
    return uid == 0 || (sx.stx_mode & S_IWUSR) != 0;
  return (sx.stx_mode & S_ISGID) == 0;
}

// The late change of the folder of files just changed: its own attributes
// written again as they are, which file managers get as a change of the
// folder itself. KIO lists a folder again on that event, and applies its
// ".hidden" when it does; made after the files' changes, it replaces the
// look at each file alone that their own events asked for, which knows no
// ".hidden". The change time it moves is part of the folder's identity as
// a trashed folder keeps it where no birth time is reported; a late change
// still to come for the folder itself takes the change time it leaves.
void nudgeFolder(const std::string& path,
                 std::map<std::string, std::string>& moved,
                 std::vector<Noted>& later) {
  dos_where::Where w;
  if (path == "/" || dos_where::locate(path.c_str(), w) != 0) return;
  FileRun::current().forgetFile();
  struct statx before;
  Identity was;
  if (dos_where::lookAt(w, before) != 0 || !S_ISDIR(before.stx_mode) ||
      dos_where::identity(w, was) != 0)
    return;
  // A mode written by an owner outside the folder's group loses its setgid
  // bit: such a folder keeps its attributes as they are.
  bool setgid = (before.stx_mode & S_ISGID) != 0;
  std::string value;
  if (readAttribRecordNow(w.viaFolder, value) == 0)
    writeAttribRecord(w.viaFolder, value);
  else if (!setgid)
    // AT_SYMLINK_NOFOLLOW: the name was just seen to be a folder. A kill
    // here changes nothing: the mode is the one it had.
    sys::chmodAt(w.folder->fd, w.name.c_str(), before.stx_mode & 07777,
                 AT_SYMLINK_NOFOLLOW);
  FileRun::current().forgetFile();
  struct statx after;
  // An attribute written again with the value it had moves no change time
  // on most file systems: then nothing of the identity moved.
  if (dos_where::lookAt(w, after) != 0 || after.stx_ino != before.stx_ino ||
      sameTime(after.stx_ctime, before.stx_ctime))
    return;
  Identity is;
  if (dos_where::identity(w, is, nullptr, &was) == 0)
    addMove(moved, formatIdentity(was), formatIdentity(is));
  for (Noted& n : later)
    if (n.seen && n.ino == before.stx_ino &&
        sameTime(n.changed, before.stx_ctime))
      n.changed = after.stx_ctime;
}

// Takes how the action left each file noted in it: once the action is
// done, so that what it does after the change (another change of the same
// file) is part of it. A file gone by then needs no change.
void settle(std::vector<Noted>& list) {
  std::erase_if(list, [](Noted& n) {
    if (n.seen) return false;
    struct statx sx;
    // By its path, opening no folder; the late change finds the file through
    // its very folder again.
    if (sys::statAt(AT_FDCWD, n.path.c_str(), AT_SYMLINK_NOFOLLOW,
                    STATX_BASIC_STATS, &sx) != 0)
      return true;
    n.ino = sx.stx_ino;
    n.changed = sx.stx_ctime;
    n.seen = true;
    return false;
  });
}

bool running = false;

// A forked child's late changes are not its parent's: it may become another
// user, and its exit must not make them.
[[maybe_unused]] const bool kWatchingForks = [] {
  pthread_atfork(nullptr, nullptr, [] { noted().clear(); });
  return true;
}();

}  // namespace

void viewsFollow(const Folder& folder, const std::string& name) {
  static const bool atExit = [] {
    // Before the run's own sync at exit, which then syncs what this wrote.
    std::atexit([] { nudgeViews(true); });
    return true;
  }();
  (void)atExit;
  std::vector<Noted>& list = noted();
  std::string path = folder.path == "/" ? "/" + name : folder.path + "/" + name;
  // The last change of a file is the one its views must follow.
  std::erase_if(list, [&](const Noted& n) {
    return n.path == path && n.folder == folder.key;
  });
  Noted n;
  n.path = std::move(path);
  n.folder = folder.key;
  n.due = ViewClock::now() + kViewsDelay;
  list.push_back(std::move(n));
}

std::optional<ViewClock::time_point> viewsDue() {
  const std::vector<Noted>& list = noted();
  if (list.empty()) return std::nullopt;
  // Noted in order: the first is due first.
  return list.front().due;
}

void nudgeViews(bool all) {
  std::vector<Noted>& list = noted();
  if (running || list.empty()) return;
  settle(list);
  ViewClock::time_point now = ViewClock::now();
  auto firstLater = all ? list.end()
                        : std::find_if(list.begin(), list.end(),
                                       [&](auto& n) { return n.due > now; });
  std::vector<Noted> due(list.begin(), firstLater);
  list.erase(list.begin(), firstLater);
  if (due.empty()) return;
  running = true;
  FileRun& run = FileRun::current();
  // A run of its own: nothing the action before learned or held counts.
  run.end();
  std::map<std::string, std::string> moved;
  std::map<std::string, bool> takes;  // each folder's, looked at once
  std::set<std::string> folders;
  for (const Noted& n : due) {
    std::string folder = folderOf(n.path);
    auto it = takes.find(folder);
    if (it == takes.end())
      it = takes.emplace(folder, folderTakesEvent(folder)).first;
    if (nudge(n, it->second, moved) && it->second) folders.insert(folder);
  }
  // Then each folder once, after every file of it: the folder's event is
  // the last a file manager gets.
  for (const std::string& folder : folders) nudgeFolder(folder, moved, list);
  moveIdentities(moved);
  run.endAction();
  running = false;
}

void forgetViews() { noted().clear(); }

}  // namespace win16::detail
