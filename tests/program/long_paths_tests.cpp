// Long paths: every path the system can name (4,095 bytes, names of 255
// bytes, names in UTF-8 of three bytes a character) is trashed, listed
// again after a restart, restored and emptied as itself, its boxes naming
// it whole.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

class LongPathsTest : public ProgramTest {
 protected:
  struct Case {
    const char* name;
    std::string path;
    bool hidden;  // hidden before it is trashed: the entry has the mark
  };

  std::vector<Case> cases() {
    // 80 characters of three bytes each, in a folder named so too.
    std::string japanese;
    const std::string ten = "漢字かなカナ混じり文";
    for (int i = 0; i < 8; ++i) japanese += ten;
    return {
        {"a path of 4,000 bytes", deepPath(4000), false},
        {"a name of 255 bytes",
         makeDir("n255") + "/" + std::string(251, 'a') + ".txt", false},
        {"a name of 80 Japanese characters", makeDir("書類") + "/" + japanese,
         false},
        {"the longest path, hidden already: its entry is 4,096 bytes",
         deepPath(4095, std::string(200, 'h')), true},
    };
  }

  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(LongPathsTest, EachIsTrashedListedAfterARestartRestoredAndEmptied) {
  const std::vector<Case> all = cases();
  std::vector<std::string> paths;
  std::vector<std::string> entries;
  std::vector<int> before;
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    std::ofstream(c.path) << "contents of a long path\n";
    ASSERT_TRUE(exists(c.path)) << c.path.size() << " bytes";
    if (c.hidden) hide(c.path);
    paths.push_back(c.path);
    entries.push_back((c.hidden ? "!" : "") + c.path);
    before.push_back(attrib(c.path));
  }
  ASSERT_EQ(all[0].path.size(), 4000u);
  ASSERT_EQ(all[1].path.size() - all[1].path.rfind('/') - 1, 255u);
  ASSERT_EQ(all[2].path.size() - all[2].path.rfind('/') - 1, 240u);
  ASSERT_EQ(entries[3].size(), 4096u);

  // Trashed: hidden, listed and recorded, each whole.
  std::vector<std::string> seen;
  headless::Script drop;
  drop.then([&](headless::Desktop& d) {
        EXPECT_TRUE(d.drop(d.mainWindow(), paths));
      })
      .then([&](headless::Desktop& d) { seen = listLines(d); });
  drop.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(drop)));
  EXPECT_EQ(sorted(seen), sorted(entries));
  EXPECT_EQ(sorted(recordKeys()), sorted(entries));
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(attrib(paths[i]), before[i] | _A_HIDDEN) << all[i].name;

  // Listed again after a restart, and restored one by one.
  std::vector<std::string> afterRestart;
  std::vector<std::string> afterRestore = {"not read"};
  headless::Script restore;
  restore.then([&](headless::Desktop& d) {
    afterRestart = listLines(d);
    d.restore(d.mainWindow());
  });
  for (std::size_t i = 0; i < all.size(); ++i)
    restore.then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
  restore.then([&](headless::Desktop& d) { afterRestore = listLines(d); });
  expectCleanRun(run(std::move(restore)));
  EXPECT_EQ(sorted(afterRestart), sorted(entries));
  EXPECT_TRUE(afterRestore.empty());
  EXPECT_TRUE(recordKeys().empty());
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(attrib(paths[i]), before[i]) << all[i].name;

  // Trashed again and emptied; the read-only one asks by its whole path.
  setAttrib(paths[0], static_cast<WORD>(before[0] | _A_RDONLY));
  std::vector<std::string> afterEmpty = {"not read"};
  headless::Script empty;
  empty
      .then([&](headless::Desktop& d) {
        EXPECT_TRUE(d.drop(d.mainWindow(), paths));
      })
      .then([](headless::Desktop& d) {
        d.chooseSystemMenuItem(d.mainWindow(), 1616);
      })
      .then([&](headless::Desktop& d) { afterEmpty = listLines(d); });
  empty.expectBox(
      box("Delete Readonly file: " + paths[0] + " ?", IDYES, kYesNoCancel));
  expectCleanRun(run(std::move(empty)));
  EXPECT_TRUE(afterEmpty.empty());
  EXPECT_TRUE(recordKeys().empty());
  for (const Case& c : all) EXPECT_FALSE(exists(c.path)) << c.name;
}

// A record of long entries needs more than 16 MB for its key names: every
// one of them is listed.
TEST_F(LongPathsTest, ARecordOfLongEntriesIsListedWhole) {
  std::string record = "[TrashedFiles]\n";
  std::vector<std::string> keys;
  for (int i = 0; i < 4500; ++i) {
    std::string k = "/t/" + std::to_string(10000 + i) + "/";
    k.resize(4000, 'k');
    keys.push_back(k);
    record += k + "={0}\n";
  }
  writeRecord(record);
  std::size_t count = 0;
  bool whole = false;
  headless::Script s;
  s.then([&](headless::Desktop& d) {
    std::vector<std::string> lines = listLines(d);
    count = lines.size();
    whole = lines == keys;  // written in their sorted order
  });
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(count, keys.size());
  EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace vumbletest
