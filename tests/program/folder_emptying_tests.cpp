// Emptying a trashed folder: it goes whole, with all it holds, or stays
// whole and the user is told why; links inside go, never what they lead
// to; nothing mounted inside is entered; the entries of the files inside
// leave with it; and the can answers its desktop while it works.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/system_calls.h"
#include "tests/program/mounts.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

namespace fs = std::filesystem;
namespace sys = win16::detail::sys;

class FolderEmptyingTest : public ProgramTest {
 protected:
  void TearDown() override {
    sys::intercept(nullptr);
    ProgramTest::TearDown();
  }

  static void emptyFromIcon(headless::Script& s) {
    s.then([](headless::Desktop& d) {
      EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
    });
  }

  // A tree under `top`: files at each level, an empty sub-folder, and the
  // paths of every file and folder in it, in the order made.
  static std::vector<std::string> makeTree(const std::string& top) {
    std::vector<std::string> made;
    for (const char* dir : {"", "/sub", "/sub/deeper", "/sub/empty", "/two"}) {
      fs::create_directories(top + dir);
      made.push_back(top + dir);
    }
    for (const char* file : {"/a.txt", "/sub/b.txt", "/sub/deeper/c.txt",
                             "/two/d.txt", "/two/e.txt"}) {
      std::ofstream(top + file) << "in the tree\n";
      made.push_back(top + file);
    }
    return made;
  }

  // Gives the user the files alone, before the drop.
  void giveAwayFiles(uid_t uid = 65534) const {
    if (::geteuid() != 0) return;
    ::chmod(root_.c_str(), 0755);
    ASSERT_EQ(::lchown(files_.c_str(), uid, uid), 0);
    for (const auto& e : fs::recursive_directory_iterator(files_))
      ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
  }

  // Gives the user the lists and the record a drop as root made, and
  // nothing else: a trashed file given away after its drop is changed.
  void giveAwayTrash(uid_t uid = 65534) const {
    if (::geteuid() != 0) return;
    for (const auto& e : fs::recursive_directory_iterator(config_))
      ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
    ASSERT_EQ(::lchown(config_.c_str(), uid, uid), 0);
    for (const auto& e : fs::recursive_directory_iterator(files_)) {
      if (e.path().filename() == ".hidden") {
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
      }
    }
  }

  // Everything under `top`, as paths, sorted.
  static std::vector<std::string> contents(const std::string& top) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string text(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Gives every file of the test to the user the unprivileged part of a
  // test runs as, or (`uid` 0) back to root.
  void giveAwayEverything(uid_t uid = 65534) const {
    if (::geteuid() != 0) return;
    ::chmod(root_.c_str(), 0755);
    for (const std::string& top : {files_, config_}) {
      ASSERT_EQ(::lchown(top.c_str(), uid, uid), 0);
      for (const auto& e : fs::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
    }
  }
};

// On the file systems people trash on: where birth times are reported and
// where the change time stands in for them.
TEST_F(FolderEmptyingTest, ATreeGoesWholeAndWhatItsLinksLeadToStays) {
  struct Case {
    const char* name;
    bool mount;
    MountKind kind;
  } const cases[] = {
      {"the temporary folder", false, MountKind::Tmpfs},
      {"tmpfs", true, MountKind::Tmpfs},
      {"ext4 without birth times", true, MountKind::OldExt4},
  };
  SkippedCases skipped(std::size(cases));
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string where = makeDir(numbered("fs", i++));
    std::unique_ptr<TestMount> disk;
    if (c.mount) {
      disk = std::make_unique<TestMount>(c.kind, where);
      if (!disk->mounted()) {
        skipped.skip(c.name, disk->why());
        continue;
      }
    }
    std::string outside = where + "/outside";
    fs::create_directories(outside + "/dir");
    std::ofstream(outside + "/keep.txt") << "kept\n";
    std::ofstream(outside + "/dir/inside.txt") << "kept too\n";
    std::string tree = where + "/tree";
    makeTree(tree);
    fs::create_symlink(outside + "/keep.txt", tree + "/to-file");
    fs::create_symlink(outside + "/dir", tree + "/sub/to-folder");
    fs::create_symlink(where + "/nowhere", tree + "/two/dangling");
    trash({tree});

    headless::Script s;
    emptyFromIcon(s);
    std::vector<std::string> titles;
    s.then(
        [&](headless::Desktop& d) { titles = d.titleHistory(d.mainWindow()); });
    expectCleanRun(run(std::move(s)));

    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(recordKeys().empty());
    EXPECT_EQ(text(outside + "/keep.txt"), "kept\n");
    EXPECT_EQ(text(outside + "/dir/inside.txt"), "kept too\n");
    EXPECT_NE(std::find(titles.begin(), titles.end(), tree), titles.end());
    std::remove(recordPath().c_str());
  }
  if (skipped.allSkipped()) GTEST_SKIP() << skipped.why();
}

// The files inside a trashed folder that were trashed too leave with it:
// for a folder that was visible, a marked one that stayed earlier in the
// same emptying and plain ones further down; for one hidden before (a dot
// name, its entry marked), marked and plain ones further down. A folder
// whose name only begins like it is not inside it.
TEST_F(FolderEmptyingTest, EntriesOfFilesInsideLeaveWithTheFolderSilently) {
  for (const char* name : {"tree", ".tree"}) {
    SCOPED_TRACE(name);
    std::string tree = makeDir(name);
    makeTree(tree);
    std::string dot = makeFile(std::string(name) + "/.dot");
    setAttrib(dot, _A_RDONLY | _A_HIDDEN);
    std::string side = path(std::string(name) + "-side/z.txt");  // missing
    std::string entry = (name[0] == '.' ? "!" : "") + tree;
    trash({"!" + dot, tree + "/sub/b.txt", tree + "/a.txt", side, entry});

    headless::Script s;
    emptyFromIcon(s);
    // A marked folder's line comes before those of the files in it.
    if (entry[0] != '!')
      s.expectBox(
          box("Delete Readonly file: " + dot + " ?", IDNO, kYesNoCancel));
    s.expectBox(
        box("Delete Readonly file: " + dot + " ?", IDYES, kYesNoCancel));
    s.expectBox(
        box("Unable to delete " + side + " -- No such path!", IDOK, kOkCancel));
    s.expectBox(emptyTrashQuestion(IDNO));
    std::vector<std::string> lines;
    s.then([&](headless::Desktop& d) { lines = listLines(d); });
    expectCleanRun(run(std::move(s)));

    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(recordKeys(), std::vector<std::string>{side});
    EXPECT_EQ(lines, std::vector<std::string>{side});
    std::remove(recordPath().c_str());
  }
}

// One read-only file and a read-only folder, deeper down, in the tree: one
// question for the whole folder, naming the first one the walk finds.
// Tested as a user whose permissions count, so that the folder's bit must
// really be cleared for what is in it to go.
TEST_F(FolderEmptyingTest, ReadOnlyInsideIsAskedAboutOnceForTheFolder) {
  struct Case {
    int answer;
    bool gone;    // the folder is deleted whole
    bool goesOn;  // the next entry is dealt with
  } const cases[] = {
      {IDYES, true, true},
      {IDNO, false, true},
      {IDCANCEL, false, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string tree = makeDir(numbered("tree", i));
    std::vector<std::string> made = makeTree(tree);
    std::string readOnly = tree + "/ro.txt";
    std::ofstream(readOnly) << "keep me?\n";
    std::string locked = tree + "/sub/locked";
    fs::create_directories(locked);
    std::ofstream(locked + "/f.txt") << "in a read-only folder\n";
    std::string follower = makeFile(numbered("z", i++) + ".txt");
    // As it was trashed: a change inside after the drop keeps it whole.
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    giveAwayFiles();
    trash({tree, follower});
    giveAwayTrash();
    std::vector<std::string> before = contents(tree);

    std::string report = runUnprivileged([&](auto say) {
      headless::Script s;
      emptyFromIcon(s);
      s.expectBox(box("Delete Readonly file: " + readOnly + " ?", c.answer,
                      kYesNoCancel));
      if (!c.gone || !c.goesOn) s.expectBox(emptyTrashQuestion(IDNO));
      headless::Result r = run(std::move(s));
      reportRun(r, say);
    });
    if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(report, "exit 0\n");

    EXPECT_EQ(exists(tree), !c.gone);
    EXPECT_EQ(exists(follower), !c.goesOn);
    if (!c.gone) {
      // As it was: every name, the bits, and hidden in the trash.
      EXPECT_EQ(contents(tree), before);
      EXPECT_TRUE(attrib(readOnly) & _A_RDONLY);
      EXPECT_TRUE(attrib(locked) & _A_RDONLY);
      EXPECT_TRUE(attrib(tree) & _A_HIDDEN);
      EXPECT_EQ(recordKeys().front(), tree);
      ::chmod(locked.c_str(), 0755);
    }
    std::remove(recordPath().c_str());
    giveAwayEverything(0);
  }
}

// What is mounted inside stays, and so does every other name in the
// folder: nothing is deleted.
TEST_F(FolderEmptyingTest, SomethingMountedInsideKeepsTheFolderWhole) {
  enum Kind { Tmpfs, BoundFolder, BoundFile };
  struct Case {
    const char* name;
    Kind kind;
  } const cases[] = {
      {"a tmpfs on a sub-folder", Tmpfs},
      {"a folder bound on a sub-folder", BoundFolder},
      {"a file bound on a file", BoundFile},
  };
  SkippedCases skipped(std::size(cases));
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tree = makeDir(numbered("tree", i));
    makeTree(tree);
    std::string outside = makeDir(numbered("outside", i++));
    std::ofstream(outside + "/f.txt") << "outside\n";
    std::string target =
        c.kind == BoundFile ? tree + "/sub/b.txt" : tree + "/sub/deeper";
    trash({tree});
    std::vector<std::string> before = contents(tree);

    std::unique_ptr<TestMount> tmpfs;
    bool bound = false;
    if (c.kind == Tmpfs) {
      tmpfs = std::make_unique<TestMount>(MountKind::Tmpfs, target);
      if (!tmpfs->mounted()) {
        skipped.skip(c.name, tmpfs->why());
        continue;
      }
      std::ofstream(target + "/on-the-mount.txt") << "mounted\n";
    } else {
      std::string from = c.kind == BoundFile ? outside + "/f.txt" : outside;
      bound =
          ::mount(from.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
      if (!bound) {
        skipped.skip(c.name, "the kernel refuses a bind mount here");
        continue;
      }
    }
    std::vector<std::string> mounted = contents(tree);

    headless::Script s;
    emptyFromIcon(s);
    s.expectBox(
        box("Unable to delete " + tree + " -- File in use!", IDOK, kOkCancel));
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));

    EXPECT_EQ(contents(tree), mounted);
    EXPECT_EQ(recordKeys(), std::vector<std::string>{tree});
    EXPECT_TRUE(attrib(tree) & _A_HIDDEN);
    if (bound) ::umount2(target.c_str(), MNT_DETACH);
    tmpfs.reset();
    EXPECT_EQ(contents(tree), before);
    EXPECT_EQ(text(outside + "/f.txt"), "outside\n");
    std::remove(recordPath().c_str());
  }
  if (skipped.allSkipped()) GTEST_SKIP() << skipped.why();
}

// A folder is deleted only while it is the one that was trashed.
TEST_F(FolderEmptyingTest, AFolderSwappedSinceItWasTrashedIsNotDeleted) {
  enum Kind { Remade, Linked };
  struct Case {
    const char* name;
    Kind kind;
  } const cases[] = {
      {"moved away and another made at its path", Remade},
      {"swapped for a link to another folder", Linked},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tree = makeDir(numbered("tree", i));
    makeTree(tree);
    std::string elsewhere = makeDir(numbered("elsewhere", i++));
    trash({tree});
    fs::rename(tree, elsewhere + "/moved");
    std::string other = elsewhere + "/other";
    makeTree(other);
    if (c.kind == Remade)
      fs::rename(other, tree);
    else
      fs::create_directory_symlink(other, tree);
    std::vector<std::string> there = contents(c.kind == Remade ? tree : other);
    std::vector<std::string> moved = contents(elsewhere + "/moved");

    headless::Script s;
    emptyFromIcon(s);
    s.expectBox(box("Unable to delete " + tree + " -- File was replaced!", IDOK,
                    kOkCancel));
    expectCleanRun(run(std::move(s)));

    EXPECT_TRUE(exists(tree));
    EXPECT_EQ(contents(c.kind == Remade ? tree : other), there);
    EXPECT_EQ(contents(elsewhere + "/moved"), moved);
    EXPECT_TRUE(recordKeys().empty());
    std::remove(recordPath().c_str());
  }
}

// A sub-folder the user may not change (root's): what is in it stays, the
// rest goes, and the folder is reported once and stays in the trash.
TEST_F(FolderEmptyingTest, WhatCannotGoInsideIsReportedOnceAndTheRestGoes) {
  std::string tree = makeDir("tree");
  makeTree(tree);
  std::string root = tree + "/sub/roots";
  fs::create_directories(root);
  std::ofstream(root + "/r.txt") << "root's\n";
  giveAwayFiles();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((root + "/r.txt").c_str(), 0, 0), 0);
  }
  trash({tree});
  giveAwayTrash();

  std::string report = runUnprivileged([&](auto say) {
    headless::Script s;
    emptyFromIcon(s);
    s.expectBox(box("Unable to delete " + tree + " -- Access Denied!", IDOK,
                    kOkCancel));
    s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    reportRun(r, say);
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "exit 0\n");

  EXPECT_EQ(contents(tree),
            (std::vector<std::string>{tree + "/sub", root, root + "/r.txt"}));
  EXPECT_EQ(recordKeys(), std::vector<std::string>{tree});
  EXPECT_TRUE(attrib(tree) & _A_HIDDEN);
}

// While a big folder goes the can lets its desktop in: a window uncovered
// meanwhile is repainted, and the caption names the folder. Each deletion
// is slowed down here so that the walk takes its time on any disk.
TEST_F(FolderEmptyingTest, TheCanAnswersItsDesktopWhileAFolderGoes) {
  std::string tree = makeDir("tree");
  for (int f = 0; f < 300; ++f)
    std::ofstream(tree + "/" + numbered("f", f)) << "x\n";
  trash({tree});
  sys::intercept([](sys::Call call) {
    if (call == sys::Call::Unlink)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  });

  struct Seen {
    std::string title;
    int draws;
    bool stillThere;
  };
  std::vector<Seen> seen;
  headless::Script s;
  s.whileBusy([&](headless::Desktop& d) {
    HWND hWnd = d.mainWindow();
    seen.push_back({d.title(hWnd), d.drawCount(hWnd),
                    exists(tree + "/f0") || exists(tree)});
    // As an uncovered window is: it wants painting.
    InvalidateRect(hWnd, nullptr, TRUE);
  });
  emptyFromIcon(s);
  expectCleanRun(run(std::move(s)));

  EXPECT_FALSE(exists(tree));
  ASSERT_GE(seen.size(), 2u);
  for (const Seen& at : seen) {
    EXPECT_EQ(at.title, tree);
    EXPECT_TRUE(at.stillThere);
  }
  // Painted between one poll and the next, while the walk went on.
  EXPECT_GT(seen.back().draws, seen.front().draws);
}

}  // namespace
}  // namespace vumbletest
