#include "platform/files/hidden.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files/lock.h"
#include "platform/files/plain_file.h"
#include "platform/files/profile_internal.h"
#include "platform/files/trust.h"

namespace win16::detail {
namespace {

// A list larger than this is not read further, and not written.
constexpr std::size_t kMaxListBytes = 16u << 20;
constexpr const char* kListName = ".hidden";
// Lists whose file stays open between runs of calls.
constexpr std::size_t kKeptOpen = 16;
// A list asked more often than this in one reading is indexed, this many
// lines at every lookup: searching a list of 30,000 names costs a few tens
// of microseconds, indexing it all a few milliseconds.
constexpr unsigned kLookupsBeforeIndex = 8;
constexpr unsigned kLinesIndexedPerLookup = 1024;

struct List {
  PlainFile file;       // open while the list exists and was read
  bool loaded = false;  // the lines below are what the disk held
  bool tooBig = false;
  struct stat seen {};
  std::uint64_t counter = ~std::uint64_t{0};
  std::string bytes;
  std::size_t erased = 0;  // bytes of lines taken out
  std::uint64_t unsynced = 0;  // when first changed since the last sync
  std::uint64_t lastUse = 0;
  std::uint64_t run = 0;  // the run of calls that checked it by name

  // Where the lines before indexedTo start, by name. A list asked often is
  // indexed a stretch at every lookup from then on, never all at once: one
  // restore in a long list neither pays for it nor waits for it.
  std::unordered_multimap<std::string_view, std::size_t> index;
  std::size_t indexedTo = 0;
  unsigned lookups = 0;
  // The name looked up last and its lines, until the text changes: a call
  // asks for a name and then changes its lines.
  std::string lastName;
  std::optional<std::vector<std::size_t>> lastLines;

  void parse() {
    forgetIndex();
    lookups = 0;
    erased = 0;
    parseFrom(0);
  }
  // Counts the lines taken out from the line start `at` on. No name holds
  // a "/", so the search is for that byte, not line by line.
  void parseFrom(std::size_t at) {
    lastLines.reset();
    for (std::size_t slash = bytes.find('/', at); slash != std::string::npos;
         slash = bytes.find('/', slash + 1)) {
      if (slash > 0 && bytes[slash - 1] != '\n') continue;
      std::size_t stop = lineEnd(slash);
      erased += stop - slash + 1;
      slash = stop;
    }
  }
  std::size_t lineEnd(std::size_t at) const {
    std::size_t nl = bytes.find('\n', at);
    return nl == std::string::npos ? bytes.size() : nl;
  }
  // The index points into the text: where the text moves, it starts over.
  void forgetIndex() {
    index.clear();
    indexedTo = 0;
  }
  void indexMore() {
    if (indexedTo == 0)  // no stretch pays for growing the index
      index.reserve(static_cast<std::size_t>(
          std::count(bytes.begin(), bytes.end(), '\n') + 1));
    for (unsigned n = 0; n < kLinesIndexedPerLookup && indexedTo < bytes.size();
         ++n) {
      std::size_t at = indexedTo;
      std::size_t stop = lineEnd(at);
      if (stop > at && bytes[at] != '/')
        index.emplace(std::string_view(bytes).substr(at, stop - at), at);
      indexedTo = std::min(stop + 1, bytes.size());
    }
  }
  // The starts of the lines that are `name`, in order.
  std::vector<std::size_t> linesOf(const std::string& name) {
    if (!lastLines || lastName != name) {
      lastLines = search(name);
      lastName = name;
    }
    return *lastLines;
  }
  std::vector<std::size_t> search(const std::string& name) {
    if (++lookups > kLookupsBeforeIndex) indexMore();
    std::vector<std::size_t> found;
    auto [from, to] = index.equal_range(name);
    for (auto it = from; it != to; ++it) found.push_back(it->second);
    std::sort(found.begin(), found.end());
    // The rest is searched. Every line may start alike: the search is for
    // the whole line, between its line ends.
    std::string framed = '\n' + name + '\n';
    std::string_view line(framed);
    std::string_view rest = std::string_view(bytes).substr(indexedTo);
    if (rest.empty()) return found;
    if (indexedTo == 0 && (rest.starts_with(line.substr(1)) || rest == name))
      found.push_back(0);
    // The line end before the rest may begin a match.
    for (std::size_t at = indexedTo == 0 ? 0 : indexedTo - 1;
         const void* hit = memmem(bytes.data() + at, bytes.size() - at,
                                  line.data(), line.size());) {
      std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) -
                                                bytes.data());
      found.push_back(nl + 1);
      at = nl + line.size() - 1;  // the line end after it may begin the next
    }
    // A last line without its line end.
    std::size_t last = bytes.size() - std::min(bytes.size(), name.size());
    if (last > 0 && last >= indexedTo &&
        std::string_view(bytes).ends_with(line.substr(0, name.size() + 1)))
      found.push_back(last);
    return found;
  }
  // The lines of `name` are taken out (their first byte becomes "/").
  void forget(const std::string& name, std::size_t count) {
    lastLines.reset();
    erased += count * (name.size() + 1);
    index.erase(std::string_view(name));
  }
  bool endsWithLineEnd() const { return bytes.empty() || bytes.back() == '\n'; }
  std::string liveText() const {
    std::string out;
    out.reserve(bytes.size() - erased);
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t nl = bytes.find('\n', at);
      std::size_t stop = nl == std::string::npos ? bytes.size() : nl;
      if (stop > at && bytes[at] != '/') {
        out.append(bytes, at, stop - at);
        out += '\n';
      }
      at = stop + 1;
    }
    return out;
  }
};

struct State {
  std::map<std::string, Folder> folders;  // by path, for this run
  std::map<FolderKey, List> lists;
  std::unique_ptr<LockFile> lock;  // in lockDir, where the record lives
  std::string lockDir;
  std::optional<Trust> lockFolderTrust;
  std::uint64_t clock = 0;
};

State& state() {
  static State* s = new State;
  return *s;
}

bool keyOf(int fd, FolderKey& key, struct stat& st) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0 ||
      fstat(fd, &st) != 0)
    return false;
  key = FolderKey{st.st_dev, st.st_ino, 0, 0, false};
  if (sx.stx_mask & STATX_BTIME) {
    key.bornSec = sx.stx_btime.tv_sec;
    key.bornNsec = sx.stx_btime.tv_nsec;
    key.hasBirth = true;
  }
  return true;
}

// The slot of the folder's lock in the lock file: its key hashed; two
// folders that share one only wait for each other.
std::uint32_t slotOf(const FolderKey& key) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint64_t v :
       {static_cast<std::uint64_t>(key.dev),
        static_cast<std::uint64_t>(key.ino),
        static_cast<std::uint64_t>(key.bornSec), std::uint64_t{key.bornNsec}}) {
    h = (h ^ v) * 1099511628211ull;
  }
  return 1 + static_cast<std::uint32_t>(h % 65521);
}

// Takes the folder's lock; `forWrite` may make the lock's folder. 0 or an
// errno value.
int lockFolder(const FolderKey& key, bool forWrite) {
  State& s = state();
  if (!s.lock) {
    s.lockDir = profileFolder();
    if (s.lockDir.empty()) return ENOLCK;
    if (!s.lockFolderTrust) s.lockFolderTrust = trustFolder(s.lockDir);
    if (*s.lockFolderTrust != Trust::Own) return ENOLCK;
    s.lock = std::make_unique<LockFile>(s.lockDir + "/hidden.lock");
  }
  int err = s.lock->lock(slotOf(key));
  if (err == ENOENT && forWrite && makePrivateFolders(s.lockDir))
    err = s.lock->lock(slotOf(key));
  return err;
}

// Brings the list up to date with the disk. 0, or why it cannot be read.
int refresh(const Folder& folder, List& list, bool force) {
  State& s = state();
  list.lastUse = ++s.clock;
  std::optional<std::uint64_t> counter;
  if (s.lock && s.lock->held(slotOf(folder.key)))
    counter = s.lock->counter(slotOf(folder.key));
  // Checked by name in this run and the copies' counter unchanged: what
  // others' tools may do meanwhile is caught where a line is written (read
  // back before, the name checked after).
  if (!force && list.loaded && list.run == currentFileRun() &&
      (!counter || *counter == list.counter))
    return 0;
  list.run = currentFileRun();
  struct stat now;
  if (fstatat(folder.fd, kListName, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return errno;
    closePlain(list.file);
    list.bytes.clear();
    list.parse();
    list.loaded = true;
    list.tooBig = false;
    list.seen = {};
    if (counter) list.counter = *counter;
    return 0;
  }
  if (!force && list.loaded && list.file.fd >= 0 &&
      sameVersion(now, list.seen) && (!counter || *counter == list.counter))
    return 0;
  closePlain(list.file);
  list.loaded = false;
  if (int err = openPlain(folder.fd, kListName, list.file)) return err;
  int err = readPlain(list.file, kMaxListBytes, list.bytes);
  if (err != 0 && err != EFBIG) {
    closePlain(list.file);
    return err;
  }
  // Past the limit the names read still count; the list is not written.
  list.tooBig = err == EFBIG;
  list.parse();
  list.seen = list.file.st;
  list.loaded = true;
  if (counter) list.counter = *counter;
  return 0;
}

List& listOf(const Folder& folder) { return state().lists[folder.key]; }

// Whether the bytes at `offset` are still the line `name`.
bool lineIs(const List& list, std::size_t offset, const std::string& name) {
  std::string buf(name.size() + 1, '\0');
  ssize_t n =
      pread(list.file.fd, buf.data(), buf.size(), static_cast<off_t>(offset));
  return n == static_cast<ssize_t>(buf.size()) &&
         buf.compare(0, name.size(), name) == 0 && buf.back() == '\n';
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the list whole: its live lines and `add`. An empty list is
// removed.
int writeWhole(const Folder& folder, List& list, const std::string& add) {
  std::string text = list.liveText();
  if (!add.empty()) {
    text += add;
    text += '\n';
  }
  mode_t mode =
      list.file.fd >= 0 ? (list.file.st.st_mode & 07777) : newFileMode();
  int err = 0;
  if (text.empty()) {
    if (unlinkat(folder.fd, kListName, 0) != 0 && errno != ENOENT) err = errno;
  } else {
    err = replaceWhole(folder.fd, kListName, text, mode, {});
  }
  // A list written whole is a new name in its folder; rare enough to make
  // durable at once.
  if (err == 0) fsync(folder.fd);
  closePlain(list.file);
  list.loaded = false;
  if (!list.unsynced) list.unsynced = nextChange();
  return err;
}

// Whether the list may be changed in place: it exists, is ours to write,
// has no second name, and ends with a line end.
bool inPlace(const List& list) {
  return list.file.fd >= 0 && list.file.writable &&
         list.file.st.st_nlink == 1 && list.endsWithLineEnd() &&
         list.file.st.st_size == static_cast<off_t>(list.bytes.size());
}

// Runs one change under the folder's lock, tried again on what is there
// now when the list changed under it.
template <class Change>
int changeList(const Folder& folder, Change&& change) {
  if (int err = lockFolder(folder.key, true)) return err;
  List& list = listOf(folder);
  bool force = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (int err = refresh(folder, list, force)) return err;
    if (list.tooBig) return EFBIG;
    int err = change(list);
    if (err != EAGAIN) {
      if (err == 0) {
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
  if (!list.unsynced) list.unsynced = nextChange();
  return 0;
}

}  // namespace

const Folder* openFolder(const std::string& dir) {
  State& s = state();
  // Opened once a run: every call of the run reaches the same folder,
  // whatever is done to the path meanwhile.
  auto it = s.folders.find(dir);
  if (it != s.folders.end()) return &it->second;
  // Far more folders than a drop usually spans: start over.
  if (s.folders.size() >= 64) closeFolders();
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  Folder f;
  f.fd = fd;
  if (!keyOf(fd, f.key, f.st)) {
    int err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  return &s.folders.emplace(dir, f).first->second;
}

int hiddenListed(const Folder& folder, const std::string& name, bool exact,
                 bool& listed) {
  listed = false;
  // Reading waits for a copy that is changing the list, but never fails for
  // want of the lock: every change leaves whole lines.
  lockFolder(folder.key, false);
  List& list = listOf(folder);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (int err = refresh(folder, list, attempt > 0)) return err;
    std::vector<std::size_t> lines = list.linesOf(name);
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
    if (!list.linesOf(name).empty()) return 0;
    // Lines another tool appended since it was read are read first.
    if (list.file.fd >= 0 &&
        (fstat(list.file.fd, &list.file.st) != 0 ||
         list.file.st.st_size != static_cast<off_t>(list.bytes.size())))
      return EAGAIN;
    if (!inPlace(list)) return writeWhole(folder, list, name);
    std::string line = name + '\n';
    std::size_t at = list.bytes.size();
    if (int err = writeAt(list.file.fd, line.data(), line.size(),
                          static_cast<off_t>(at))) {
      // A full disk may take part of the line: it goes again.
      (void)!ftruncate(list.file.fd, static_cast<off_t>(at));
      return err;
    }
    if (int err = checkWritten(folder, list)) return err;
    // The index points into the text: where the text moves, it is made
    // again when next needed.
    const char* before = list.bytes.data();
    list.bytes += line;
    if (list.bytes.data() != before) list.forgetIndex();
    list.parseFrom(at);
    return 0;
  });
}

int hiddenRemove(const Folder& folder, const std::string& name) {
  return changeList(folder, [&](List& list) {
    std::vector<std::size_t> offsets = list.linesOf(name);
    if (offsets.empty()) return 0;
    // A second name made since it was read (a backup snapshot) shows in
    // the open file's link count.
    if (list.file.fd >= 0 && fstat(list.file.fd, &list.file.st) != 0)
      return errno;
    if (!inPlace(list)) {
      for (std::size_t offset : offsets) list.bytes[offset] = '/';
      return writeWhole(folder, list, {});
    }
    for (std::size_t offset : offsets)
      if (!lineIs(list, offset, name)) return EAGAIN;
    static const char kGone = '/';
    for (std::size_t offset : offsets) {
      if (int err =
              writeAt(list.file.fd, &kGone, 1, static_cast<off_t>(offset)))
        return err;
    }
    if (int err = checkWritten(folder, list)) return err;
    list.forget(name, offsets.size());
    for (std::size_t offset : offsets) list.bytes[offset] = '/';
    // Once taken-out lines are half of it, the list is written anew. The
    // change is in the file already: a list that cannot be written anew (a
    // sticky shared folder keeps others' files in place) stays as it is.
    if (list.erased * 2 >= list.bytes.size()) writeWhole(folder, list, {});
    return 0;
  });
}

void closeFolders() {
  State& s = state();
  for (auto& [path, f] : s.folders) close(f.fd);
  s.folders.clear();
  if (s.lists.size() > kKeptOpen) {
    // Forget the lists used least recently; they are read again when
    // needed.
    std::vector<std::uint64_t> uses;
    for (auto& [key, list] : s.lists) uses.push_back(list.lastUse);
    std::nth_element(uses.begin(), uses.end() - kKeptOpen, uses.end());
    std::uint64_t keepFrom = *(uses.end() - kKeptOpen);
    for (auto it = s.lists.begin(); it != s.lists.end();) {
      if (it->second.lastUse < keepFrom && !it->second.unsynced) {
        closePlain(it->second.file);
        it = s.lists.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void syncHiddenLists(std::uint64_t before) {
  State& s = state();
  for (auto& [key, list] : s.lists) {
    if (!list.unsynced || list.unsynced >= before) continue;
    list.unsynced = 0;
    if (list.file.fd >= 0) fsync(list.file.fd);
  }
}

void resetDosCache() {
  syncHiddenLists(~std::uint64_t{0});
  closeFolders();
  State& s = state();
  for (auto& [key, list] : s.lists) closePlain(list.file);
  s.lists.clear();
  s.lock.reset();
  s.lockFolderTrust.reset();
}

}  // namespace win16::detail
