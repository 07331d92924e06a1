// Emptying where a folder's .hidden takes no write (here an immutable list;
// a read-only remount or a full disk alike): nothing leaves the trash
// hidden with no entry, and a deleted file's line is erased, then its key,
// once the list can be written.
#include <linux/fs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

using UnwritableListTest = ProgramTest;

std::vector<std::string> linesOf(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool listed(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& l : lines)
    if (l == name) return true;
  return false;
}

TEST_F(UnwritableListTest, NothingIsLeftHiddenWithoutItsEntry) {
  makeDir("docs");
  std::string changed = makeFile("docs/changed.txt");
  std::string gone = makeFile("docs/gone.txt");
  std::string replaced = makeFile("docs/replaced.txt");
  std::string shown = makeFile("docs/shown.txt");
  trash({changed, gone, replaced, shown});
  std::ofstream(changed, std::ios::app) << "more\n";
  ASSERT_EQ(::unlink(replaced.c_str()), 0);
  std::ofstream(replaced) << "another file\n";
  // A file server's client cleared the hidden bit of its record.
  ASSERT_EQ(::setxattr(shown.c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0);
  std::string list = path("docs/.hidden");
  if (!setInodeFlags(list, FS_IMMUTABLE_FL))
    GTEST_SKIP() << "no immutable files here (needs root and inode flags)";

  // Each entry stays, and the box says why; the file that went keeps its
  // entry, marked, while its line stays in the list.
  headless::Script s;
  s.then([](headless::Desktop& d) {
    d.chooseSystemMenuItem(d.mainWindow(), 1616);
  });
  s.expectBox(box("Unable to delete " + changed + " -- Cannot show it!", IDOK,
                  kOkCancel));
  s.expectBox(box("Deleted " + gone + " -- Cannot erase its .hidden line!",
                  IDOK, kOkCancel));
  for (const std::string& p : {replaced, shown})
    s.expectBox(
        box("Unable to delete " + p + " -- Cannot show it!", IDOK, kOkCancel));
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  std::vector<std::string> keys = recordKeys();
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{changed, gone, replaced, shown}));
  EXPECT_EQ(recordValue(gone).substr(0, 3), "~3 ");
  EXPECT_FALSE(exists(gone));
  EXPECT_TRUE(listed(linesOf(list), "gone.txt"));
  for (const std::string& p : {changed, replaced, shown})
    EXPECT_TRUE(attrib(p) & _A_HIDDEN) << p;

  // A start keeps the mark.
  headless::Script again;
  again.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(again)));
  EXPECT_EQ(recordValue(gone).substr(0, 3), "~3 ");

  // Once the list takes writes, the next emptying shows again what is not
  // the file trashed, and erases the gone file's line, then its key.
  ASSERT_TRUE(clearInodeFlags(list, FS_IMMUTABLE_FL));
  headless::Script t;
  t.then([](headless::Desktop& d) {
    d.chooseSystemMenuItem(d.mainWindow(), 1616);
  });
  t.expectBox(box("Unable to delete " + changed + " -- File was changed!", IDOK,
                  kOkCancel));
  t.expectBox(box("Unable to delete " + replaced + " -- File was replaced!",
                  IDOK, kOkCancel));
  expectCleanRun(run(std::move(t)));
  EXPECT_TRUE(recordKeys().empty());
  std::vector<std::string> lines = linesOf(list);
  for (const char* name :
       {"changed.txt", "gone.txt", "replaced.txt", "shown.txt"})
    EXPECT_FALSE(listed(lines, name)) << name;
  for (const std::string& p : {changed, replaced, shown}) {
    ASSERT_TRUE(exists(p)) << p;
    EXPECT_FALSE(attrib(p) & _A_HIDDEN) << p;
  }
}

// A restore of a file another file replaced shows that one, and the entry
// goes; where the list takes no write, the entry stays and the box says so.
TEST_F(UnwritableListTest, ARestoreThatCannotShowTheFileThereKeepsTheEntry) {
  makeDir("docs");
  std::string replaced = makeFile("docs/replaced.txt");
  trash({replaced});
  ASSERT_EQ(::unlink(replaced.c_str()), 0);
  std::ofstream(replaced) << "another file\n";
  std::string list = path("docs/.hidden");
  if (!setInodeFlags(list, FS_IMMUTABLE_FL))
    GTEST_SKIP() << "no immutable files here (needs root and inode flags)";
  headless::Script s;
  s.then([](headless::Desktop& d) {
     d.restore(d.mainWindow());
   }).then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
  s.expectBox(box("Unable to restore " + replaced + " -- Cannot show it!", IDOK,
                  MB_OK | MB_ICONEXCLAMATION));
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(recordKeys(), std::vector<std::string>{replaced});
  EXPECT_TRUE(attrib(replaced) & _A_HIDDEN);
}

}  // namespace
}  // namespace vumbletest
