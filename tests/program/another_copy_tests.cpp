// Another copy of the program on the same record changes it while this one
// waits in a box or keeps an older list: what this one does next is decided
// on the record as it is then.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

class AnotherCopyTest : public ProgramTest {
 protected:
  // Takes `key` out of the record as another copy's restore or emptying
  // would, leaving every other line as it is.
  void takeKeyOut(const std::string& key) const {
    std::istringstream in(recordText());
    std::string kept;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key + "=", 0) != 0) kept += line + "\n";
    writeRecord(kept);
  }
};

// A drop writes every key before it hides a file; while one of its boxes is
// up, another copy takes one of those entries out. The drop then reads the
// key again: a file whose key went is not hidden, and its line leaves.
TEST_F(AnotherCopyTest, ADropHidesNoFileWhoseKeyWentWhileABoxWasUp) {
  enum Other { Restores, Empties, RestoresAndTrashesAgain };
  struct Case {
    const char* name;
    Other other;
  } const cases[] = {
      {"the other copy restores it", Restores},
      {"the other copy empties it (not hidden yet: it is shown)", Empties},
      {"the other copy restores it and trashes it again",
       RestoresAndTrashesAgain},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    const std::string a = makeFile("a" + n + ".txt");
    const std::string gone = path("gone" + n + ".txt");
    const std::string b = makeFile("b" + n + ".txt");
    headless::Script s;
    std::vector<std::string> lines;
    s.then([&](headless::Desktop& d) {
       d.drop(d.mainWindow(), {a, gone, b});
     }).then([&](headless::Desktop& d) { lines = listLines(d); });
    s.expectBox(box("Unable to trash " + gone + " -- Access Denied!", IDOK,
                    kOkCancel, [&](headless::Desktop&) {
                      const std::string value = recordValue(a);
                      ASSERT_NE(value, "<none>");
                      takeKeyOut(a);
                      if (c.other == RestoresAndTrashesAgain) {
                        std::ofstream(recordPath(), std::ios::app)
                            << a << "=" << value << "\n";
                      }
                    }));
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    const bool kept = c.other == RestoresAndTrashesAgain;
    EXPECT_EQ(attrib(a) & _A_HIDDEN, kept ? _A_HIDDEN : 0);
    EXPECT_NE(attrib(b) & _A_HIDDEN, 0);
    EXPECT_EQ(lines, kept ? (std::vector<std::string>{a, b})
                          : std::vector<std::string>{b});
    std::vector<std::string> keys = recordKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, kept ? (std::vector<std::string>{a, b})
                         : std::vector<std::string>{b});
    std::remove(recordPath().c_str());
  }
}

// Cancel on a drop's "Cannot hide it!" leaves the rest of the drop out of
// the trash; while that box was up, another copy restored one of the rest
// and trashed it again, hiding it. Its key is that copy's: it stays, and so
// does its line.
TEST_F(AnotherCopyTest, ACancelledDropLeavesAKeyAnotherCopyWroteSince) {
  const std::string bad = makeFile("bad\nname.txt");  // no line can hide it
  const std::string x = makeFile("x.txt");
  headless::Script s;
  std::vector<std::string> lines;
  s.then([&](headless::Desktop& d) {
     d.drop(d.mainWindow(), {bad, x});
   }).then([&](headless::Desktop& d) { lines = listLines(d); });
  s.expectBox(box("Unable to trash " + bad + " -- Cannot hide it!", IDCANCEL,
                  kOkCancel, [&](headless::Desktop&) {
                    const std::string value = recordValue(x);
                    ASSERT_NE(value, "<none>");
                    takeKeyOut(x);  // restored there (it was not hidden yet)
                    hide(x);        // and trashed there again
                    std::ofstream(recordPath(), std::ios::app)
                        << x << "=" << value << "\n";
                  }));
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_NE(attrib(x) & _A_HIDDEN, 0);
  EXPECT_EQ(recordKeys(), std::vector<std::string>{x});
  EXPECT_EQ(lines, std::vector<std::string>{x});
  EXPECT_EQ(attrib(bad) & _A_HIDDEN, 0);
}

// This copy listed an entry another copy has taken out of the trash since:
// a restore of it changes no file, says so where the file is gone (the
// other copy emptied it), and the line leaves.
TEST_F(AnotherCopyTest, ARestoreOfAnEntryAnotherCopyTookOutChangesNoFile) {
  enum Other { Emptied, Restored, RestoredThenHiddenByItsOwner };
  struct Case {
    const char* name;
    Other other;
    bool box;
  } const cases[] = {
      {"emptied by the other copy", Emptied, true},
      {"restored by the other copy", Restored, false},
      {"restored, then hidden by its owner", RestoredThenHiddenByItsOwner,
       false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    const std::string a = makeFile("a" + n + ".txt");
    const std::string b = makeFile("b" + n + ".txt");
    trash({a, b});
    headless::Script s;
    std::vector<std::string> lines;
    s.then([&](headless::Desktop& d) {
       d.restore(d.mainWindow());
       takeKeyOut(a);
       if (c.other == Emptied) std::filesystem::remove(a);
       if (c.other != Emptied) setAttrib(a, 0);
       if (c.other == RestoredThenHiddenByItsOwner) hide(a);
     })
        .then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); })
        .then([&](headless::Desktop& d) { lines = listLines(d); });
    if (c.box)
      s.expectBox(box("Unable to restore " + a + " -- File was deleted!", IDOK,
                      MB_OK | MB_ICONEXCLAMATION));
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(lines, std::vector<std::string>{b});
    EXPECT_EQ(recordKeys(), std::vector<std::string>{b});
    // The file is as the other copy or its owner left it.
    EXPECT_EQ(exists(a), c.other != Emptied);
    if (c.other != Emptied) {
      EXPECT_EQ(attrib(a) & _A_HIDDEN,
                c.other == RestoredThenHiddenByItsOwner ? _A_HIDDEN : 0);
    }
    std::remove(recordPath().c_str());
  }
}

}  // namespace
}  // namespace vumbletest
