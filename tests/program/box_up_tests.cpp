// What another copy of the program does while a box of this one is up: the
// answer is acted on only for what is still in the trash.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
}  // namespace vumbletest
