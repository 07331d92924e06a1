// What another copy of the program does while a box of this one is up: the
// answer is acted on only for what is still in the trash.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/files/profile_internal.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

using BoxUpTest = ProgramTest;

// Another copy, in a process of its own, takes `entry` back as its restore
// does: a plain entry's file is shown, and the key goes.
void restoreInAnotherCopy(const std::string& entry) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    win16::detail::resetDosCache();
    win16::detail::resetProfileCache();
    bool ok = true;
    if (entry[0] != '!') {
      WORD a = 0;
      ok = _dos_getfileattr(entry.c_str(), &a) == 0 &&
           _dos_setfileattr(entry.c_str(), static_cast<WORD>(a & ~_A_HIDDEN)) ==
               0;
    }
    ok = ok && WritePrivateProfileString("TrashedFiles", entry.c_str(), nullptr,
                                         "VUMBLE.INI");
    win16::detail::syncFiles();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// "Delete Readonly file: %s ?" is up, for a read-only file or for one
// inside a trashed folder, while another copy takes the entry back; Yes
// then deletes nothing and changes nothing: the entry leaves the list, the
// file keeps its read-only bit, and it is hidden only if it was before.
TEST_F(BoxUpTest, YesToTheReadOnlyQuestionSparesAFileAnotherCopyTookBack) {
  struct Case {
    const char* name;
    bool folder;
    bool marked;
  } const cases[] = {
      {"a read-only file", false, false},
      {"a read-only file hidden before it was trashed", false, true},
      {"a folder with a read-only file", true, false},
      {"a folder hidden before it was trashed", true, true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string n = std::to_string(i++);
    std::string p;
    std::string asked;  // the read-only file the box names
    if (c.folder) {
      p = makeDir("folder" + n);
      asked = makeFile("folder" + n + "/locked.txt");
    } else {
      p = asked = makeFile("locked" + n + ".txt");
    }
    setAttrib(asked, _A_RDONLY);
    if (c.marked) hide(p);
    std::string entry = (c.marked ? "!" : "") + p;
    trash({entry});
    const int before = attrib(p);

    headless::Script s;
    s.then([](headless::Desktop& d) {
      d.chooseSystemMenuItem(d.mainWindow(), 1616);
    });
    s.expectBox(box("Delete Readonly file: " + asked + " ?", IDYES,
                    kYesNoCancel,
                    [&](headless::Desktop&) { restoreInAnotherCopy(entry); }));
    std::vector<std::string> seen = {"not read"};
    s.then([&](headless::Desktop& d) { seen = listLines(d); });
    expectCleanRun(run(std::move(s)));

    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(recordKeys().empty());
    ASSERT_TRUE(exists(asked));
    EXPECT_TRUE(attrib(asked) & _A_RDONLY);
    EXPECT_EQ(attrib(p) & _A_HIDDEN, c.marked ? _A_HIDDEN : 0);
    if (!c.folder) {
      EXPECT_EQ(attrib(p), before & ~(c.marked ? 0 : _A_HIDDEN));
    }
  }
}

// A box in the middle of a folder: while it is up, the files of the folder
// not yet deleted are hidden as they were (their lines, taken out for the
// folder's deletions, are back), and only the file deleted before it is
// gone from the list. No keeps the file asked about hidden and goes on;
// Cancel keeps it and the rest.
TEST_F(BoxUpTest, AReadOnlyQuestionFindsTheRestOfItsFolderStillHidden) {
  struct Case {
    const char* name;
    int answer;
    bool lastGoes;
  } const cases[] = {
      {"No", IDNO, true},
      {"Cancel", IDCANCEL, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "folder" + std::to_string(i++);
    std::string dir = makeDir(name);
    auto listed = [&] {
      std::set<std::string> names;
      std::ifstream in(dir + "/.hidden");
      for (std::string line; std::getline(in, line);) names.insert(line);
      return names;
    };
    std::string first = makeFile(name + "/a.txt");
    std::string asked = makeFile(name + "/b.txt");
    std::string last = makeFile(name + "/c.txt");
    setAttrib(asked, _A_RDONLY);
    trash({first, asked, last});

    std::set<std::string> whileUp;
    int askedBits = 0;
    int lastBits = 0;
    headless::Script s;
    s.then([](headless::Desktop& d) {
      d.chooseSystemMenuItem(d.mainWindow(), 1616);
    });
    s.expectBox(box("Delete Readonly file: " + asked + " ?", c.answer,
                    kYesNoCancel, [&](headless::Desktop&) {
                      whileUp = listed();
                      askedBits = attrib(asked);
                      lastBits = attrib(last);
                    }));
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));

    EXPECT_FALSE(exists(first));
    EXPECT_EQ(whileUp.count("a.txt"), 0u);
    EXPECT_EQ(whileUp.count("b.txt"), 1u);
    EXPECT_EQ(whileUp.count("c.txt"), 1u);
    EXPECT_TRUE(askedBits & _A_HIDDEN);
    EXPECT_TRUE(lastBits & _A_HIDDEN);

    std::set<std::string> after = listed();
    ASSERT_TRUE(exists(asked));
    EXPECT_TRUE(attrib(asked) & _A_HIDDEN);
    EXPECT_EQ(after.count("b.txt"), 1u);
    EXPECT_EQ(exists(last), !c.lastGoes);
    EXPECT_EQ(after.count("c.txt"), c.lastGoes ? 0u : 1u);
    if (!c.lastGoes) {
      EXPECT_TRUE(attrib(last) & _A_HIDDEN);
    }
    std::vector<std::string> keys = recordKeys();
    std::set<std::string> keyed(keys.begin(), keys.end());
    EXPECT_EQ(keyed.count(asked), 1u);
    EXPECT_EQ(keyed.count(last), c.lastGoes ? 0u : 1u);
    EXPECT_EQ(keyed.count(first), 0u);
  }
}

}  // namespace
}  // namespace vumbletest
