// Restoring: double-clicking a line of the restored window's list takes that
// file out of the trash, visible again unless its entry carries the mark.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

// Adds the script most of these tests share. What the list shows is copied out during the run,
// because the window is gone by the time the test checks it.
class RestoringTest : public ProgramTest {
 protected:
  // Restores the window, double-clicks line `index` and reads the list.
  struct Seen {
    std::vector<std::string> lines;
    // Neither a line nor the -1 of no selection, so a reading step that never ran cannot pass for
    // a result.
    int selection = -2;
  };
  // The steps run later, inside run: index is copied into them, but seen is held by reference and
  // must live until the run has ended.
  headless::Script restoreLine(int index, Seen& seen, bool clickFirst = false) {
    headless::Script s;
    s.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
        .then([=](headless::Desktop& d) {
          if (clickFirst) d.clickLine(d.list(), index < 0 ? 0 : index);
          d.doubleClickLine(d.list(), index);
        })
        .then([&seen](headless::Desktop& d) {
          seen.lines = listLines(d);
          seen.selection = d.selection(d.list());
        });
    return s;
  }
};

TEST_F(RestoringTest, TheLineAndKeyGoAndTheNextLineIsSelected) {
  struct Case {
    const char* name;
    int count;
    int index;
    int selection;  // afterwards
  } const cases[] = {
      {"first of three", 3, 0, 0},
      {"middle of three", 3, 1, 1},
      {"last of three selects the new last", 3, 2, 1},
      {"the only line leaves nothing selected", 1, 0, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case keeps the files of earlier cases, some still hidden, out of this one.
    const std::string folder = "case" + std::to_string(n++);
    makeDir(folder);
    std::vector<std::string> entries;
    for (int i = 0; i < c.count; ++i)
      entries.push_back(makeFile(folder + "/f" + std::to_string(i) + ".txt"));
    // Read before trash hides the files, as the bits a restored file must get back.
    const int visible = attrib(entries[0]);
    trash(entries);
    Seen seen;
    headless::Script s = restoreLine(c.index, seen);
    // Closing asks its question just when something is left in the trash. IDNO keeps the remaining
    // entries, so the record can still be compared after the run.
    if (c.count > 1) s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));

    std::vector<std::string> rest = entries;
    rest.erase(rest.begin() + c.index);
    EXPECT_EQ(seen.lines, rest);
    EXPECT_EQ(seen.selection, c.selection);
    EXPECT_EQ(recordKeys(), rest);
    // The restored file has its first bits again, and the others must still carry the hidden bit:
    // a restore touches one file.
    for (int i = 0; i < c.count; ++i)
      EXPECT_EQ(attrib(entries[static_cast<std::size_t>(i)]),
                i == c.index ? visible : visible | _A_HIDDEN)
          << i;
  }
}

TEST_F(RestoringTest, APlainEntryUnhidesKeepingOtherBitsAMarkedOneStaysHidden) {
  struct Case {
    const char* name;
    WORD bits;  // besides the hidden bit, while in the trash
    bool marked;
  } const cases[] = {
      {"plain", 0, false},
      {"plain read-only and archived", _A_RDONLY | _A_ARCH, false},
      {"marked", 0, true},
      {"marked read-only", _A_RDONLY, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = makeFile(numbered("r", i++) + ".txt");
    setAttrib(p, static_cast<WORD>(c.bits | _A_HIDDEN));
    std::string entry = (c.marked ? "!" : "") + p;
    trash({entry});
    Seen seen;
    expectCleanRun(run(restoreLine(0, seen)));
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_TRUE(recordKeys().empty());
    EXPECT_EQ(attrib(p), c.marked ? c.bits | _A_HIDDEN : c.bits);
    EXPECT_TRUE(exists(p));
  }
}

TEST_F(RestoringTest, EitherEntryOfAFileInTheTrashTwiceShowsItAndBothGo) {
  // Written so by earlier versions: the plain entry says the file was
  // visible when it was first trashed.
  struct Case {
    const char* name;
    int index;  // line 0 is the marked entry, line 1 the plain one
  } const cases[] = {{"the marked line", 0}, {"the plain line", 1}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = makeFile("twice" + std::to_string(i++) + ".txt");
    std::string other = makeFile(numbered("z", i) + ".txt");
    const int visible = attrib(p);
    trash({p, "!" + p, other});
    Seen seen;
    headless::Script s = restoreLine(c.index, seen);
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(seen.lines, std::vector<std::string>{other});
    EXPECT_EQ(seen.selection, 0);
    EXPECT_EQ(recordKeys(), std::vector<std::string>{other});
    EXPECT_EQ(attrib(p), visible);
    std::remove(recordPath().c_str());
  }
}

TEST_F(RestoringTest, AnEntryWhoseFileIsGoneStillLeavesTheTrash) {
  std::string gone = path("gone.txt");
  std::string here = makeFile("here.txt");
  trash({gone, here});
  Seen seen;
  headless::Script s = restoreLine(0, seen);
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(seen.lines, std::vector<std::string>{here});
  EXPECT_EQ(recordKeys(), std::vector<std::string>{here});
  EXPECT_FALSE(exists(gone));
}

TEST_F(RestoringTest, ClicksAndDoubleClicksWithoutASelectionChangeNothing) {
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  // Serves for both files, which are made the same way.
  const int visible = attrib(a);
  struct Case {
    const char* name;
    headless::Step action;
  } const cases[] = {
      {"a single click",
       [](headless::Desktop& d) { d.clickLine(d.list(), 1); }},
      {"a selection moved by key",
       [](headless::Desktop& d) {
         d.clickLine(d.list(), 0);
         d.key(d.list(), VK_DOWN);
       }},
      {"a double-click below the last line, nothing selected",
       [](headless::Desktop& d) { d.doubleClickLine(d.list(), -1); }},
      // As after a restore, which selects the next line.
      {"a double-click below the last line, a line selected",
       [](headless::Desktop& d) {
         d.clickLine(d.list(), 1);
         d.doubleClickLine(d.list(), -1);
       }},
      {"Enter with nothing selected",
       [](headless::Desktop& d) { d.key(d.list(), VK_RETURN); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that a case that did take a file out would not spoil the next
    // one.
    trash({a, b});
    std::vector<std::string> seen;
    headless::Script s;
    s.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
        .then(c.action)
        .then([&](headless::Desktop& d) { seen = listLines(d); });
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(seen, (std::vector<std::string>{a, b}));
    EXPECT_EQ(recordKeys(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(attrib(a), visible | _A_HIDDEN);
    EXPECT_EQ(attrib(b), visible | _A_HIDDEN);
  }
}

TEST_F(RestoringTest, AnEntryWhoseRecordCannotBeRemovedStaysInTheTrash) {
  // Left visible while its key stays, the file would be listed again at the
  // next start and deleted by an emptying although the user took it back.
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  const int visible = attrib(a);
  trash({a, b});
  // The record is made read-only by its owner, the unprivileged user the
  // program runs as: root could write to it all the same.
  const std::string record = recordPath();
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(config_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(files_.c_str(), 65534, 65534), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  }
  std::string report = runUnprivileged([&](auto say) {
    headless::Script s;
    s.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
        .then([&](headless::Desktop& d) {
          ::chmod(record.c_str(), 0400);
          d.doubleClickLine(d.list(), 0);
        })
        .then([&](headless::Desktop& d) {
          ::chmod(record.c_str(), 0600);
          std::string lines;
          for (const std::string& l : listLines(d)) lines += l + ";";
          say("lines " + lines);
          say("selection " + std::to_string(d.selection(d.list())));
        });
    s.expectBox(box("Unable to restore " + a + " -- Cannot record it!", IDOK,
                    MB_OK | MB_ICONEXCLAMATION));
    s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    reportRun(r, say);
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "lines " + a + ";" + b + ";\nselection 0\nexit 0\n");
  EXPECT_EQ(recordKeys(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(attrib(a), visible | _A_HIDDEN);
  EXPECT_EQ(attrib(b), visible | _A_HIDDEN);
}

TEST_F(RestoringTest, EnterRestoresTheSelectedLine) {
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  const int visible = attrib(a);
  trash({a, b});
  std::vector<std::string> seen;
  headless::Script s;
  s.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
      .then([](headless::Desktop& d) {
        d.clickLine(d.list(), 1);
        d.key(d.list(), VK_RETURN);
      })
      .then([&](headless::Desktop& d) { seen = listLines(d); });
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(seen, std::vector<std::string>{a});
  EXPECT_EQ(recordKeys(), std::vector<std::string>{a});
  EXPECT_EQ(attrib(b), visible);
}

TEST_F(RestoringTest, AFileThatCannotBeShownStaysInTheTrashAndSaysSo) {
  // Its folder and the folder's .hidden became read-only: its name cannot
  // leave the list, in place or by a new list. Taken out of the trash, it
  // would stay hidden with no record.
  std::string folder = makeDir("folder");
  std::string stuck = makeFile("folder/a.txt");
  std::string free = makeFile("b.txt");
  const int visible = attrib(free);
  trash({stuck, free});
  if (::geteuid() == 0) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod((folder + "/.hidden").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  std::string report = runUnprivileged([&](auto say) {
    Seen first;
    headless::Script s = restoreLine(1, first);  // "b.txt" sorts first
    s.then([&](headless::Desktop& d) {
      d.doubleClickLine(d.list(), 0);  // the other file still restores
      for (const std::string& l : listLines(d)) say("line " + l);
      say("selection " + std::to_string(d.selection(d.list())));
    });
    s.expectBox(box("Unable to restore " + stuck + " -- Cannot show it!", IDOK,
                    MB_OK | MB_ICONEXCLAMATION));
    s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    reportRun(r, say);
  });
  ::chmod(folder.c_str(), 0755);
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "line " + stuck + "\nselection 0\nexit 0\n");
  EXPECT_EQ(recordKeys(), std::vector<std::string>{stuck});
  EXPECT_TRUE(attrib(stuck) & _A_HIDDEN);
  EXPECT_EQ(attrib(free), visible);
}

// A restore shows only the very file trashed. One deleted meanwhile says
// "No such path!", and its name leaves the folder's list so that the next
// file of that name is not born hidden; another file made at its path says
// "File was replaced!", is shown (the drop's line goes), and the entry
// leaves either way.
TEST_F(RestoringTest, OnlyTheVeryFileTrashedIsShown) {
  struct Case {
    const char* name;
    bool remade;
    const char* report;
    UINT flags;
  } const cases[] = {
      {"deleted meanwhile", false, " -- No such path!", kOkCancel},
      {"deleted, another made at its path", true, " -- File was replaced!",
       MB_OK | MB_ICONEXCLAMATION},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = makeFile(numbered("r", i++));
    const int visible = attrib(p);
    trash({p});
    std::filesystem::remove(p);
    if (c.remade) makeFile(numbered("r", i - 1));
    Seen seen;
    headless::Script s = restoreLine(0, seen);
    s.expectBox(box("Unable to restore " + p + c.report, IDOK, c.flags));
    expectCleanRun(run(std::move(s)));
    EXPECT_TRUE(recordKeys().empty());
    EXPECT_TRUE(seen.lines.empty());
    if (!c.remade) makeFile(numbered("r", i - 1));  // the next of that name
    EXPECT_EQ(attrib(p), visible);
    std::remove(recordPath().c_str());
  }
}

}  // namespace
}  // namespace vumbletest
