// Power cuts. The record and the files are on one ext4 image; the program
// is stopped at calls in the middle of a drop, a restore and an emptying,
// the kernel is let write back what would hurt most, and the image is
// copied as its disk holds it. Each copy is checked with e2fsck, mounted
// read-only, and must hold a trash that can be taken back: no file the
// trash hid is hidden there without its key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// The keys of the section "TrashedFiles" of a record file as it stands.
std::set<std::string> keysIn(const std::string& recordFile) {
  std::set<std::string> keys;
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
    if (inSection && eq != std::string::npos) keys.insert(line.substr(0, eq));
  }
  return keys;
}

class PowerCutTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount an image";
    dir_ = makeDir("disk");
    mount_ = std::make_unique<TestMount>(MountKind::Ext4, dir_);
    if (!mount_->mounted())
      GTEST_SKIP() << "ext4 cannot be mounted here: " << mount_->why();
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
  // lets `worst` happen and copies the image.
  void cutAt(sys::Call kind, std::set<int> at, std::function<void()> worst) {
    calls_ = 0;
    sys::intercept([this, kind, at, worst](sys::Call call) {
      if (call != kind || !at.count(++calls_)) return 0;
      worst();
      std::string copy = path(numbered("cut", cuts_.size()) + ".img");
      EXPECT_TRUE(mount_->copyImage(copy));
      cuts_.push_back(copy);
      return 0;
    });
  }

  // Checks every copy taken since the last check: every file in "docs"
  // hidden there has its key there. How many files were hidden in them.
  int checkCuts(const std::string& what) {
    sys::intercept({});
    int hidden = 0;
    EXPECT_FALSE(cuts_.empty()) << what << ": no call was cut";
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
    return hidden;
  }

  std::string dir_;
  std::unique_ptr<TestMount> mount_;
  std::string oldConfig_;
  int calls_ = 0;
  int checked_ = 0;
  std::vector<std::string> cuts_;
};

TEST_F(PowerCutTest, TheDiskAlwaysHoldsTheKeyOfEveryFileHidden) {
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(dir_ + "/docs/" + numbered("f", i));
    std::ofstream(files.back()) << "data " << i << "\n";
  }

  // Dropped: each hide may reach the disk (the journal commits the record
  // of the file, the folder's list is written back) before the drop ends.
  cutAt(sys::Call::WriteRecord, {2, 6, 12}, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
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
  // list that shows or forgets its file.
  auto recordFirst = [&] { writeBack(record()); };
  cutAt(sys::Call::Write, {1, 2, 3, 4}, recordFirst);
  headless::Script restore;
  restore.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
      .then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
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
