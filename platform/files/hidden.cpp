#include "platform/files/hidden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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
  s.lock.reset();
}

}  // namespace win16::detail
