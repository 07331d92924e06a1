// Who may trash what: never the trash itself (the record, the folders it is
// in, the home folder, "/"), under any spelling.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/files/profile_internal.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

namespace fs = std::filesystem;

class TrashItselfTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (const char* old = std::getenv("HOME")) oldHome_ = old;
    home_ = root_ + "/home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    writeRecord("[TrashedFiles]\n");
  }
  void TearDown() override {
    if (!bound_.empty()) ::umount2(bound_.c_str(), MNT_DETACH);
    if (!oldHome_.empty()) ::setenv("HOME", oldHome_.c_str(), 1);
    ProgramTest::TearDown();
  }

  // The identity of `p` as a program that did not keep these folders from
  // the trash took it: the record elsewhere, the home folder elsewhere.
  std::string idAsBefore(const std::string& p) const {
    std::string elsewhere = root_ + "/elsewhere";
    fs::create_directories(elsewhere);
    ::setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
    ::setenv("HOME", elsewhere.c_str(), 1);
    win16::detail::resetDosCache();
    char id[256] = "";
    EXPECT_EQ(_dos_getfileid(p.c_str(), id, sizeof id), 0u) << p;
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    win16::detail::resetDosCache();
    return id;
  }

  std::string home_;
  std::string oldHome_;
  std::string bound_;
};

// Each is refused with a box and left as it was; the rest of the drop is
// trashed. An entry a program that did not refuse them wrote is never
// emptied: the record survives, and the other files go.
TEST_F(TrashItselfTest, TheRecordAndTheFoldersItIsInAreNeverTrashedNorEmptied) {
  const std::string vumble = config_ + "/vumble";
  ::symlink(config_.c_str(), path("to-config").c_str());
  bound_ = makeDir("bound");
  bool bind =
      ::mount(vumble.c_str(), bound_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (!bind) bound_.clear();
  struct Case {
    const char* name;
    std::string subject;
    const char* reason;
  } const cases[] = {
      {"the record's folder", vumble, "File in use!"},
      {"the folder above it", config_, "File in use!"},
      {"a folder above both", root_, "File in use!"},
      {"the home folder", home_, "File in use!"},
      {"the record's folder through ..", files_ + "/../config/vumble",
       "File in use!"},
      {"the record's folder through a link on the way",
       path("to-config") + "/vumble", "File in use!"},
      {"a bind mount of the record's folder", bind ? bound_ : "",
       "File in use!"},
      {"/", "/", "Access Denied!"},
  };
  for (const Case& c : cases) {
    if (c.subject.empty()) {
      std::cout << "[   NOTE   ] " << c.name << ": no bind mount here\n";
      continue;
    }
    SCOPED_TRACE(c.name);
    writeRecord("[TrashedFiles]\n");
    std::string next = makeFile("next.txt");
    const int before = attrib(c.subject);
    std::vector<std::string> seen;
    headless::Script s;
    s.then([&](headless::Desktop& d) {
      EXPECT_TRUE(d.drop(d.mainWindow(), {c.subject, next}));
    });
    s.expectBox(box("Unable to trash " + c.subject + " -- " + c.reason, IDOK,
                    kOkCancel));
    s.then([&](headless::Desktop& d) { seen = listLines(d); });
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(seen, std::vector<std::string>{next});
    EXPECT_EQ(recordKeys(), std::vector<std::string>{next});
    EXPECT_EQ(attrib(c.subject), before);
    EXPECT_EQ(attrib(next) & _A_HIDDEN, _A_HIDDEN);
    setAttrib(next, 0);
  }

  // Entries written before these folders were refused.
  for (const std::string& folder : {vumble, config_}) {
    SCOPED_TRACE(folder);
    std::string other = makeFile("other.txt");
    std::string id = idAsBefore(folder);
    ASSERT_NE(id, "");
    trash({other});
    hide(folder);
    std::string text = recordText() + folder + "=" + id + "\n";
    writeRecord(text);
    headless::Script s;
    s.then([](headless::Desktop& d) {
      d.chooseSystemMenuItem(d.mainWindow(), 1616);
    });
    s.expectBox(box("Unable to delete " + folder + " -- File in use!", IDOK,
                    kOkCancel));
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_TRUE(exists(recordPath()));
    EXPECT_FALSE(exists(other));
    EXPECT_EQ(recordKeys(), std::vector<std::string>{folder});
    setAttrib(folder, 0);
  }
}

}  // namespace
}  // namespace vumbletest
