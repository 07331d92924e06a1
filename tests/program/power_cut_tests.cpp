// Power cuts. The record and the files are on one ext4 image; the program
// is stopped at calls in the middle of a drop, a restore and an emptying,
// the kernel is let write back what would hurt most, and the image is
// copied as its disk holds it. Each copy is checked with e2fsck, mounted
// read-only, and must hold a trash that can be taken back: no file the
// trash hid is hidden there without its key.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"
#include "tests/program/mounts.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

namespace sys = win16::detail::sys;

// Writes back the data of `path`, as the kernel may at any moment; with
// ext4 that commits its journal too.
void writeBack(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The keys of the section "TrashedFiles" of a record file as it stands,
// each with its value.
std::map<std::string, std::string> entriesIn(const std::string& recordFile) {
  std::map<std::string, std::string> entries;
  std::ifstream in(recordFile);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      inSection = line == "[TrashedFiles]";
      continue;
    }
    std::size_t eq = line.find('=');
    if (inSection && eq != std::string::npos)
      entries[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return entries;
}

std::set<std::string> keysIn(const std::string& recordFile) {
  std::set<std::string> keys;
  for (const auto& [key, value] : entriesIn(recordFile)) keys.insert(key);
  return keys;
}

// The keys an emptying marked as its own ("~1 " before the identity), so
// that one stopped by a power cut is finished by the next without a word.
std::set<std::string> markedIn(const std::string& recordFile) {
  std::set<std::string> keys;
  for (const auto& [key, value] : entriesIn(recordFile))
    if (value.rfind('~', 0) == 0) keys.insert(key);
  return keys;
}

class PowerCutTest : public ProgramTest,
                     public ::testing::WithParamInterface<MountKind> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount an image";
    dir_ = makeDir("disk");
    mount_ = std::make_unique<TestMount>(GetParam(), dir_);
    if (!mount_->mounted())
      GTEST_SKIP() << TestMount::name(GetParam())
                   << " cannot be mounted here: " << mount_->why();
    // The record lives on the image too.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    std::filesystem::create_directories(dir_ + "/docs");
  }
  void TearDown() override {
    sys::intercept({});
    if (!oldConfig_.empty()) ::setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    mount_.reset();
    ProgramTest::TearDown();
  }

  std::string record() const { return dir_ + "/config/vumble/VUMBLE.INI"; }

  // At the calls of `kind` numbered in `at` (from 1, counted from now),
  // lets `worst` happen and copies the image: a fixed sample, or with
  // VUMBLE_EVERY_CUT=1 in the environment (bench/power_cuts), every call.
  void cutAt(sys::Call kind, std::set<int> at, std::function<void()> worst) {
    calls_ = 0;
    const char* every = std::getenv("VUMBLE_EVERY_CUT");
    const bool all = every && std::string(every) == "1";
    sys::intercept([this, kind, at, all, worst](sys::Call call) {
      if (call != kind) return 0;
      if (!at.count(++calls_) && !all) return 0;
      worst();
      std::string copy = path(numbered("cut", cuts_.size()) + ".img");
      EXPECT_TRUE(mount_->copyImage(copy));
      cuts_.push_back(copy);
      return 0;
    });
  }

  // Copies the image as it is now: a power cut soon after an action, once
  // it has synced what it syncs.
  void cutNow() {
    std::string copy = path(numbered("cut", cuts_.size()) + ".img");
    EXPECT_TRUE(mount_->copyImage(copy));
    cuts_.push_back(copy);
  }

  // Checks every copy taken since the last check: every file in "docs"
  // hidden there has its key there. How many files were hidden in them.
  int checkCuts(const std::string& what) {
    sys::intercept({});
    int hidden = 0;
    EXPECT_FALSE(cuts_.empty()) << what << ": no call was cut";
    // A btrfs copy has the file system id of its original.
    const bool aside = GetParam() == MountKind::Btrfs;
    if (aside) mount_->unmountForNow();
    for (std::size_t i = 0; i < cuts_.size(); ++i) {
      SCOPED_TRACE(what + ", cut " + std::to_string(i + 1));
      std::string at = makeDir(numbered("seen", checked_++));
      CutImage cut(cuts_[i], at);
      EXPECT_TRUE(cut.mounted()) << cut.problem();
      if (!cut.mounted()) continue;
      std::set<std::string> keys;
      for (const std::string& k : keysIn(at + "/config/vumble/VUMBLE.INI"))
        keys.insert(at + k.substr(dir_.size()));
      for (const auto& entry :
           std::filesystem::directory_iterator(at + "/docs")) {
        std::string p = entry.path().string();
        if (entry.path().filename() == ".hidden") continue;
        int bits = attrib(p);
        if (bits >= 0 && (bits & _A_HIDDEN)) {
          ++hidden;
          EXPECT_TRUE(keys.count(p)) << p << " is hidden with no key";
        }
      }
    }
    cuts_.clear();
    if (aside) {
      EXPECT_TRUE(mount_->remount());
    }
    return hidden;
  }

  std::string dir_;
  std::unique_ptr<TestMount> mount_;
  std::string oldConfig_;
  int calls_ = 0;
  int checked_ = 0;
  std::vector<std::string> cuts_;
};

TEST_P(PowerCutTest, TheDiskAlwaysHoldsTheKeyOfEveryFileHidden) {
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(dir_ + "/docs/" + numbered("f", i));
    std::ofstream(files.back()) << "data " << i << "\n";
  }
  // The user's files were on the disk long before they were trashed (on
  // btrfs, no sync of the program's would carry them).
  ::sync();

  // Dropped: each hide may reach the disk (the journal commits the record
  // of the file, the folder's list is written back) before the drop ends.
  cutAt(sys::Call::WriteRecord, {2, 6, 12}, [&] {
    // A second goes by: the next change syncs every one before it.
    win16::detail::FileRun::current().moveClockOn(
        std::chrono::milliseconds(1200));
    writeBack(dir_ + "/docs/.hidden");
  });
  headless::Script drop;
  drop.then([&](headless::Desktop& d) {
    EXPECT_TRUE(d.drop(d.mainWindow(), files));
  });
  drop.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(drop)));
  // The cuts saw files hidden: the check had something to find.
  EXPECT_GT(checkCuts("a drop"), 0);

  // Restored, then emptied: each may have its key written back before the
  // list that shows or forgets its file. Soon after the restore, its key's
  // erasure is on the disk: so is the file shown, its attribute record
  // too (which on btrfs no sync of the list or the record carries).
  auto recordFirst = [&] { writeBack(record()); };
  cutAt(sys::Call::Write, {1, 2, 3, 4}, recordFirst);
  headless::Script restore;
  restore.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
      .then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); })
      .then([&](headless::Desktop&) { cutNow(); });
  restore.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(restore)));
  EXPECT_GT(checkCuts("a restore"), 0);

  cutAt(sys::Call::Write, {1, 5, 10, 20, 30}, recordFirst);
  headless::Script empty;
  empty.then([](headless::Desktop& d) {
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  expectCleanRun(run(std::move(empty)));
  checkCuts("an emptying");
  EXPECT_TRUE(keysIn(record()).empty());
}

INSTANTIATE_TEST_SUITE_P(Images, PowerCutTest,
                         ::testing::Values(MountKind::Ext4, MountKind::Btrfs),
                         [](const ::testing::TestParamInfo<MountKind>& info) {
                           return info.param == MountKind::Ext4
                                      ? std::string("Ext4")
                                      : std::string("Btrfs");
                         });

// Every prefix of the calls of a drop, a restore and an emptying, taken as
// where a power cut strikes, at its worst: whatever was written may have
// reached the disk, and only what was synced surely did. So a file hidden
// by anything written (its folder's list, its record's bit) must have its
// key in the record as last synced; a file that the disk may still hold
// hidden (the list and the folder as last synced) must still have its key
// in the record as written; and a file deleted must have its key marked by
// the emptying in the record as last synced, or no key there.
class CrashStates : public ProgramTest {
 protected:
  struct Disk {
    std::set<std::string> keys;    // the record as last synced
    std::set<std::string> marked;  // its keys marked by an emptying
    std::set<std::string> listed;  // the folder's list as last synced
    std::set<std::string> names;   // the folder as last synced
  };

  static std::set<std::string> linesOf(const std::string& file) {
    std::set<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  }
  std::set<std::string> namesIn() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.insert(e.path().filename().string());
    return names;
  }
  static bool recordHides(const std::string& file) {
    char value[64] = "";
    ssize_t n =
        lgetxattr(file.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    return n > 0 && (std::strtoul(value, nullptr, 16) & _A_HIDDEN);
  }
  static std::string pathOf(sys::Target t) {
    std::string at;
    if (t.fd >= 0) {
      char buf[4096];
      std::string link = "/proc/self/fd/" + std::to_string(t.fd);
      ssize_t n = readlink(link.c_str(), buf, sizeof buf);
      if (n > 0) at.assign(buf, static_cast<std::size_t>(n));
    }
    if (t.name) at = at.empty() ? t.name : at + "/" + t.name;
    return at;
  }

  // What this call makes sure of, and then the worst the disk may hold.
  void seeCall(sys::Call call) {
    std::string at = pathOf(sys::target());
    if (call == sys::Call::Sync) {
      // A record renamed into place is on the disk under its name once
      // the folder is synced; its own syncs till then are the new file's.
      if (at == recordPath() && pendingKeys_) {
        pendingKeys_ = keyPaths(at);
        pendingMarked_ = markedIn(at);
      } else if (at == recordPath()) {
        disk_.keys = keyPaths(at);
        disk_.marked = markedIn(at);
      }
      if (at == recordPath() + ".tmp") {
        pendingKeys_ = keyPaths(at);
        pendingMarked_ = markedIn(at);
      }
      if (at == std::filesystem::path(recordPath()).parent_path() &&
          pendingKeys_) {
        disk_.keys = *pendingKeys_;
        disk_.marked = *pendingMarked_;
        pendingKeys_.reset();
      }
      if (at == dir_ + "/.hidden") disk_.listed = linesOf(at);
      if (at == dir_ + "/.hidden.new") pendingList_ = linesOf(at);
      if (at == dir_) {
        disk_.names = namesIn();
        if (pendingList_) disk_.listed = *pendingList_;
        pendingList_.reset();
      }
    }
    ++points_;
    std::set<std::string> keysNow = keyPaths(recordPath());
    std::set<std::string> listedNow = linesOf(dir_ + "/.hidden");
    // A name leaves the list before its file leaves the folder: a kill at
    // the unlink leaves the file in sight with its key, never its line
    // alone, which would hide the next file made at the path.
    if (call == sys::Call::Unlink && trashed_.count(at) &&
        listedNow.count(at.substr(dir_.size() + 1)))
      problems_.insert(at + " unlinked while its name is listed");
    for (const std::string& name : namesIn()) {
      if (name[0] == '.') continue;
      std::string file = dir_ + "/" + name;
      if ((listedNow.count(name) || recordHides(file)) &&
          !disk_.keys.count(file))
        problems_.insert(file + " hidden, its key not synced (" +
                         sys::nameOf(call) + " " + at + ")");
    }
    // A file deleted since the folder was last synced may still be on the
    // disk, with the hidden bit its drop gave it.
    for (const std::string& name : disk_.names) {
      std::string file = dir_ + "/" + name;
      if (!std::filesystem::exists(file) && trashed_.count(file) &&
          !keysNow.count(file))
        problems_.insert(file +
                         " deleted, its folder not synced, its key "
                         "erased (" +
                         sys::nameOf(call) + " " + at + ")");
    }
    // A file deleted may be gone from the disk at any moment: the next
    // emptying must find it gone under a key of its own marking.
    for (const std::string& file : trashed_) {
      if (!std::filesystem::exists(file) && disk_.keys.count(file) &&
          !disk_.marked.count(file))
        problems_.insert(file + " deleted, its key's mark not synced (" +
                         sys::nameOf(call) + " " + at + ")");
    }
    for (const std::string& name : disk_.listed) {
      std::string file = dir_ + "/" + name;
      bool onDisk = disk_.names.count(name) || std::filesystem::exists(file);
      if (onDisk && !keysNow.count(file))
        problems_.insert(file + " hidden on the disk, its key erased (" +
                         sys::nameOf(call) + " " + at + ")");
    }
  }

  std::set<std::string> keyPaths(const std::string& record) const {
    std::set<std::string> keys;
    for (const std::string& k : keysIn(record)) keys.insert(k);
    return keys;
  }

  // Runs `script` with every call of the file services seen.
  void explore(headless::Script script) {
    disk_ = {keyPaths(recordPath()), markedIn(recordPath()),
             linesOf(dir_ + "/.hidden"), namesIn()};
    trashed_ = disk_.keys;
    sys::intercept([this](sys::Call call) {
      seeCall(call);
      return 0;
    });
    expectCleanRun(run(std::move(script)));
    sys::intercept({});
    for (const std::string& p : problems_) ADD_FAILURE() << p;
    problems_.clear();
  }

  std::string dir_;
  Disk disk_;
  std::optional<std::set<std::string>> pendingKeys_;
  std::optional<std::set<std::string>> pendingMarked_;
  std::optional<std::set<std::string>> pendingList_;
  std::set<std::string> trashed_;  // in the trash when the action began
  std::set<std::string> problems_;
  int points_ = 0;
};

TEST_F(CrashStates, EveryPrefixOfTheCallsLeavesEveryHiddenFileItsKey) {
  dir_ = makeDir("docs");
  std::vector<std::string> files;
  for (int i = 0; i < 30; ++i)
    files.push_back(makeFile("docs/" + numbered("f", i + 10)));
  std::string kept = makeFile("docs/kept.txt");
  trash({kept});  // a record and a list there already, changed in place

  headless::Script drop;
  drop.then([&](headless::Desktop& d) {
    EXPECT_TRUE(d.drop(d.mainWindow(), files));
  });
  drop.expectBox(emptyTrashQuestion(IDNO));
  explore(std::move(drop));
  ASSERT_EQ(recordKeys().size(), files.size() + 1);

  headless::Script restore;
  restore.then([](headless::Desktop& d) { d.restore(d.mainWindow()); });
  for (int i = 0; i < 3; ++i)
    restore.then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
  restore.expectBox(emptyTrashQuestion(IDNO));
  explore(std::move(restore));

  headless::Script empty;
  empty.then([](headless::Desktop& d) {
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  explore(std::move(empty));
  EXPECT_TRUE(recordKeys().empty());
  // Every call was a point of the walk.
  EXPECT_GT(points_, 3 * static_cast<int>(files.size()));
}

// The order costs a few syncs an action, never one a file.
using SyncCountTest = ProgramTest;

TEST_F(SyncCountTest, ADropAndAnEmptyingSyncAFewTimesNotOncePerFile) {
  constexpr int kFiles = 200;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) files.push_back(makeFile(numbered("f", i)));
  std::uint64_t before = sys::callsMade(sys::Call::Sync);
  headless::Script drop;
  drop.then([&](headless::Desktop& d) {
    EXPECT_TRUE(d.drop(d.mainWindow(), files));
  });
  drop.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(drop)));
  ASSERT_EQ(recordKeys().size(), files.size());
  std::uint64_t dropped = sys::callsMade(sys::Call::Sync) - before;

  headless::Script empty;
  empty.then([](headless::Desktop& d) {
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  expectCleanRun(run(std::move(empty)));
  EXPECT_TRUE(recordKeys().empty());
  // Its erased lines were written, then compacted away.
  EXPECT_EQ(recordText().find(files[0]), std::string::npos) << recordText();
  for (const std::string& f : files) EXPECT_FALSE(exists(f)) << f;
  std::uint64_t emptied = sys::callsMade(sys::Call::Sync) - before - dropped;

  EXPECT_LT(dropped, kFiles / 10u) << "syncs for a drop of " << kFiles;
  EXPECT_LT(emptied, kFiles / 10u) << "syncs for an emptying of " << kFiles;
}

}  // namespace
}  // namespace vumbletest
