#include "platform/files/hidden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/dos_where.h"
#include "platform/files/hidden_store.h"
#include "platform/files/profile_internal.h"
#include "platform/files/views.h"

namespace win16::detail {
namespace {

using namespace hidden_store;

// Runs one change under the folder's lock, tried again on what is there
// now when the list changed under it.
template <class Change>
int changeList(const Folder& folder, Change&& change) {
  if (int err = lockFolder(folder.key, true)) return err;
  List& list = listOf(folder);
  // The folder stays at hand for the end of the run and the sync.
  if (list.folderFd < 0) list.folderFd = sys::duplicate(folder.fd);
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

// On the disk before any of the files goes: the journal may commit an
// unlink at any moment after it, and the list's data only with its sync.
// A failed sync leaves the lines out in the file but not surely on the
// disk: none of them counts as erased ahead.
int syncErased(List& list) {
  // The run's sync of everything, due once a second, may have come with
  // the write that took the lines out: it synced the list and, where this
  // run changed it before, closed it; one that failed stays open.
  if (list.file.fd < 0) return list.unsynced() ? EIO : 0;
  if (sys::fsync(list.file.fd) == 0) {
    list.textSynced = true;
    return 0;
  }
  int err = errno;
  list.failed();
  return err;
}

// Takes the lines of `names` out of the list in place, one write per run
// of adjacent lines, and syncs the list once. `erased` gets the names that
// had lines. Whether another program changed the list is seen once before
// the first write (the list as read, by its size and change time) and once
// after the last (the name still the file written); lines others appended
// meanwhile do not move these, and no line is written but those read.
int eraseLines(const Folder& folder, List& list,
               const std::vector<std::string>& names,
               std::vector<std::string>& erased) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;  // start, length
  for (const std::string& name : names) {
    std::vector<std::size_t> offsets = list.text.linesOf(name);
    if (offsets.empty()) continue;
    if (std::find(erased.begin(), erased.end(), name) == erased.end())
      erased.push_back(name);
    for (std::size_t offset : offsets) lines.push_back({offset, name.size()});
  }
  // Taken out by an attempt the list's change sent back (the name no
  // longer the file written, or not seen to be): synced all the same.
  if (lines.empty()) return erased.empty() ? 0 : syncErased(list);
  if (!inPlace(list)) {
    std::string was = list.text.bytes;
    for (auto [offset, length] : lines) list.text.bytes[offset] = '/';
    int err = rewrite(folder.fd, list, {});
    // Not written: the list still holds them all.
    if (err) list.text.bytes = std::move(was);
    return err;
  }
  if (!sameVersion(list.file.st, list.seen) ||
      list.file.st.st_size != static_cast<off_t>(list.text.bytes.size()))
    return EAGAIN;
  std::sort(lines.begin(), lines.end());
  const std::string& bytes = list.text.bytes;
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t start = lines[i].first;
    std::size_t end = start;
    std::size_t j = i;
    for (; j < lines.size() && lines[j].first == end; ++j)
      end = std::min(bytes.size(), lines[j].first + lines[j].second + 1);
    std::string run = bytes.substr(start, end - start);
    for (std::size_t k = i; k < j; ++k) run[lines[k].first - start] = '/';
    // A kill in the write leaves some of the run's lines taken out: their
    // files in sight with their keys, which the next emptying keeps.
    list.textSynced = false;
    if (int err = writeAt(list.file.fd, run.data(), run.size(),
                          static_cast<off_t>(start))) {
      list.seen = {};
      return err;
    }
    i = j;
  }
  if (int err = checkWritten(folder, list)) return err;
  for (const std::string& name : erased)
    list.text.forget(name, list.text.linesOf(name).size());
  for (auto [offset, length] : lines) list.text.bytes[offset] = '/';
  if (list.file.st.st_size != static_cast<off_t>(list.text.bytes.size()))
    list.seen = {};
  return syncErased(list);
}

// The lines of `names` but `name`, taken out in the file and not surely on
// the disk: listed again, so that each is asked about at its own deletion.
void listAgain(const Folder& folder, const std::vector<std::string>& names,
               const std::string& name) {
  for (const std::string& other : names)
    if (other != name) hiddenAdd(folder, other);
}

}  // namespace

void hiddenWillDelete(const char* path) {
  State& s = state();
  if (!path) {
    s.noted.clear();
    return;
  }
  const char* slash = std::strrchr(path, '/');
  if (!slash || !slash[1]) return;
  s.noted[std::string(path, static_cast<std::size_t>(slash - path))].insert(
      slash + 1);
}

int hiddenEraseBeforeDelete(const Folder& folder, const std::string& dir,
                            const std::string& name) {
  State& s = state();
  // Reached: not taken out ahead again in this emptying.
  auto noted = s.noted.find(dir);
  if (noted != s.noted.end()) noted->second.erase(name);
  // Taken out, and synced, with the first of its folder.
  if (listOf(folder).erasedAhead.erase(name)) return 0;
  std::vector<std::string> names{name};
  if (noted != s.noted.end())
    for (const std::string& other : noted->second)
      if (dos_where::listable(other)) names.push_back(other);
  std::vector<std::string> erased;
  int err = changeList(folder, [&](List& list) {
    return eraseLines(folder, list, names, erased);
  });
  if (err) {
    listAgain(folder, erased, name);
    return err;
  }
  List& list = listOf(folder);
  for (const std::string& other : erased)
    if (other != name) list.erasedAhead.insert(other);
  return 0;
}

int hiddenListed(const Folder& folder, const std::string& name, bool exact,
                 bool& listed) {
  listed = false;
  // Taken out only for its deletion, which has not come yet.
  if (listOf(folder).erasedAhead.count(name)) {
    listed = true;
    return 0;
  }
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
  listOf(folder).erasedAhead.erase(name);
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
    list.textSynced = false;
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
  // Its line is out already.
  if (listOf(folder).erasedAhead.erase(name)) return 0;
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
    list.textSynced = false;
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
  folder.changedInRun = true;
  List& list = listOf(folder);
  if (list.folderFd < 0) list.folderFd = sys::duplicate(folder.fd);
  if (list.folderFd < 0) return errno;
  list.lastUse = ++state().clock;
  list.folderChanged = true;
  list.changed();
  return 0;
}

bool isListSpare(const std::string& name) { return name == kSpareName; }

void resetDosCache() {
  forgetViews();
  FileRun::current().forgetAll();
  State& s = state();
  s.lists.clear();
  s.noted.clear();
  s.lock.reset();
}

}  // namespace win16::detail
