// A folder renamed after its files were trashed (`mv album album-2026`):
// the entries follow it where the file system keeps inode numbers, and a
// file the trash hid is known as such wherever it went.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/mounts.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

class MovedFolderTest : public ProgramTest {};

// Each action finds the files of a renamed folder where they are now, the
// entry taking the new path; nothing at the old name is touched.
TEST_F(MovedFolderTest, AnEntryFollowsItsRenamedFolder) {
  enum Action { Empty, Restore, DropAgain };
  struct Case {
    const char* name;
    Action action;
    bool newFolderAtOldName;  // the user made another folder there since
  } const cases[] = {
      {"emptied", Empty, false},
      {"emptied, another folder at the old name", Empty, true},
      {"restored", Restore, false},
      {"restored, another folder at the old name", Restore, true},
      {"dropped again from the new place", DropAgain, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    const std::string album = makeDir("album" + n);
    const std::string a = makeFile("album" + n + "/a.jpg");
    const std::string b = makeFile("album" + n + "/b.jpg");
    const std::string renamed = album + "-2026";
    std::string stranger;
    headless::Script s;
    s.then([&](headless::Desktop& d) {
       d.drop(d.mainWindow(), {a, b});
     }).then([&](headless::Desktop&) {
      std::filesystem::rename(album, renamed);
      if (c.newFolderAtOldName) {
        makeDir("album" + n);
        stranger = makeFile("album" + n + "/a.jpg");
        hide(stranger);  // its owner's, hidden on purpose
      }
    });
    std::vector<std::string> lines;
    switch (c.action) {
      case Empty:
        s.then([](headless::Desktop& d) {
          EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
        });
        break;
      case Restore:
        s.then([](headless::Desktop& d) {
           d.restore(d.mainWindow());
         }).then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
        break;
      case DropAgain:
        s.then([&](headless::Desktop& d) {
          d.drop(d.mainWindow(), {renamed + "/a.jpg"});
        });
        break;
    }
    s.then([&](headless::Desktop& d) { lines = listLines(d); });
    if (c.action != Empty) s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));

    const std::string movedA = renamed + "/a.jpg";
    const std::string movedB = renamed + "/b.jpg";
    switch (c.action) {
      case Empty:
        EXPECT_FALSE(exists(movedA));
        EXPECT_FALSE(exists(movedB));
        EXPECT_TRUE(recordKeys().empty());
        EXPECT_TRUE(lines.empty());
        break;
      case Restore:
        // The first line was a's: shown where it is now; b still trashed
        // under its old path until an action reaches it.
        EXPECT_TRUE(exists(movedA));
        EXPECT_EQ(attrib(movedA) & _A_HIDDEN, 0);
        EXPECT_FALSE(trashMarked(movedA));
        EXPECT_EQ(recordKeys(), std::vector<std::string>{b});
        EXPECT_EQ(lines, std::vector<std::string>{b});
        break;
      case DropAgain:
        // One entry, at the new path, plain: a restore would show it.
        EXPECT_EQ(recordKeys(), (std::vector<std::string>{b, movedA}));
        EXPECT_EQ(lines, (std::vector<std::string>{movedA, b}));
        EXPECT_NE(attrib(movedA) & _A_HIDDEN, 0);
        break;
    }
    if (!stranger.empty()) {
      EXPECT_TRUE(exists(stranger));
      EXPECT_NE(attrib(stranger) & _A_HIDDEN, 0);
    }
    std::remove(recordPath().c_str());
  }
}

// A file the trash hid, whose entry was taken out while its path led
// nowhere (its folder moved to another parent: not followed), is still
// known as the trash's: dropped again, it takes a plain entry, and a restore
// shows it. A file its owner hid still takes a marked one.
TEST_F(MovedFolderTest, AFileTheTrashHidIsNotTakenForOneItsOwnerHid) {
  const std::string album = makeDir("album");
  const std::string a = makeFile("album/a.jpg");
  const std::string own = makeFile("album/own.jpg");
  hide(own);
  const std::string away = makeDir("away");
  const std::string movedA = away + "/album/a.jpg";
  const std::string movedOwn = away + "/album/own.jpg";
  headless::Script s;
  s.then([&](headless::Desktop& d) { d.drop(d.mainWindow(), {a}); })
      .then([&](headless::Desktop& d) {
        EXPECT_TRUE(trashMarked(a));
        std::filesystem::rename(album, away + "/album");
        d.restore(d.mainWindow());
      })
      .then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
  s.expectBox(
      box("Unable to restore " + a + " -- No such path!", IDOK, kOkCancel));
  s.then([&](headless::Desktop& d) {
     EXPECT_TRUE(listLines(d).empty());
     EXPECT_NE(attrib(movedA) & _A_HIDDEN, 0);  // out of sight, no entry
     d.drop(d.mainWindow(), {movedA, movedOwn});
   }).then([&](headless::Desktop& d) {
    EXPECT_EQ(listLines(d), (std::vector<std::string>{"!" + movedOwn, movedA}));
    d.doubleClickLine(d.list(), 1);
  });
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(attrib(movedA) & _A_HIDDEN, 0);
  EXPECT_FALSE(trashMarked(movedA));
  EXPECT_EQ(recordKeys(), std::vector<std::string>{"!" + movedOwn});
  EXPECT_NE(attrib(movedOwn) & _A_HIDDEN, 0);
}

// Where the path leads nowhere and no folder can be followed, a restore
// asks at every try: Cancel keeps the entry, OK takes it out. An emptying
// says so too, and keeps it.
TEST_F(MovedFolderTest, ARestoreOfAnEntryLeadingNowhereAsksEachTime) {
  const std::string album = makeDir("album");
  const std::string a = makeFile("album/a.jpg");
  const std::string away = makeDir("away");
  trash({a});
  std::filesystem::rename(album, away + "/album");
  const std::string noPath = "Unable to restore " + a + " -- No such path!";
  headless::Script s;
  s.then([](headless::Desktop& d) {
     d.restore(d.mainWindow());
   }).then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
  s.expectBox(box(noPath, IDCANCEL, kOkCancel));
  s.then([](headless::Desktop& d) {
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  s.expectBox(
      box("Unable to delete " + a + " -- No such path!", IDOK, kOkCancel));
  s.then([&](headless::Desktop& d) {
    EXPECT_EQ(listLines(d), std::vector<std::string>{a});
    d.doubleClickLine(d.list(), 0);
  });
  s.expectBox(box(noPath, IDOK, kOkCancel));
  expectCleanRun(run(std::move(s)));
  EXPECT_TRUE(recordKeys().empty());
  EXPECT_TRUE(exists(away + "/album/a.jpg"));
}

// Where the file system numbers its inodes anew at each mount (exFAT
// through FUSE), a folder is known by nothing that tells it from a copy:
// a renamed one is not followed, and nothing is deleted through it.
TEST_F(MovedFolderTest, NoFolderIsFollowedWhereInodeNumbersAreNotKept) {
  const std::string dir = makeDir("stick");
  TestMount stick(MountKind::ExfatFuse, dir);
  if (!stick.mounted())
    GTEST_SKIP() << "exFAT through FUSE cannot be mounted here (" << stick.why()
                 << ")";
  std::filesystem::create_directory(dir + "/album");
  const std::string a = dir + "/album/a.jpg";
  std::ofstream(a) << "a\n";
  headless::Script s;
  s.then([&](headless::Desktop& d) {
     d.drop(d.mainWindow(), {a});
   }).then([&](headless::Desktop& d) {
    std::filesystem::rename(dir + "/album", dir + "/album-2026");
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  s.expectBox(
      box("Unable to delete " + a + " -- No such path!", IDOK, kOkCancel));
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(recordKeys(), std::vector<std::string>{a});
  EXPECT_TRUE(exists(dir + "/album-2026/a.jpg"));
}

}  // namespace
}  // namespace vumbletest
