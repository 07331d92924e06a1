// Who may trash what: only what the user could delete, and never the trash
// itself (the record, the folders it is in, the home folder, "/"), under any
// spelling.
#include <linux/fs.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <utility>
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

  // The record's folder named through a link: the folders the link leads
  // to are kept, and those above them.
  writeRecord("[TrashedFiles]\n");
  ::setenv("XDG_CONFIG_HOME", path("to-config").c_str(), 1);
  for (const std::string& folder : {vumble, config_}) {
    SCOPED_TRACE("through a link: " + folder);
    headless::Script s;
    s.then([&](headless::Desktop& d) {
      EXPECT_TRUE(d.drop(d.mainWindow(), {folder}));
    });
    s.expectBox(
        box("Unable to trash " + folder + " -- File in use!", IDOK, kOkCancel));
    expectCleanRun(run(std::move(s)));
  }
  ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);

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

class OtherUsersTest : public ProgramTest {
 protected:
  // A file or folder owned by the unprivileged user.
  void give(const std::string& p) const {
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
  }
};

// As a second user: a file it could not delete is refused with "Access
// Denied!" and left as it was; no list is made in a sticky folder of
// another user's, where its own file then cannot be hidden. Its own file in
// its own sticky folder is trashed.
TEST_F(OtherUsersTest, OnlyWhatTheUserCouldDeleteIsTrashed) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to make the files of two users";
  std::string shared = makeDir("shared");  // root's, as /tmp
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::string theirs = makeFile("shared/theirs.txt");
  std::string mineThere = makeFile("shared/mine.txt");
  give(mineThere);
  std::string ownShared = makeDir("own-shared");
  give(ownShared);
  ASSERT_EQ(::chmod(ownShared.c_str(), 01777), 0);
  std::string mine = makeFile("own-shared/mine.txt");
  give(mine);
  std::string closed = makeDir("closed");  // root's, 0755
  std::string inClosed = makeFile("closed/mine.txt");
  give(inClosed);
  std::string pinnedDir = makeDir("pinned");
  give(pinnedDir);
  std::string pinned = makeFile("pinned/fixed.txt");
  give(pinned);
  std::string appendDir = makeDir("append");
  give(appendDir);
  std::string inAppend = makeFile("append/kept.txt");
  give(inAppend);
  bool flags = setInodeFlags(pinned, FS_IMMUTABLE_FL) &&
               setInodeFlags(appendDir, FS_APPEND_FL);
  if (!flags) std::cout << "[   NOTE   ] no inode flags here: rows skipped\n";
  give(files_);
  writeRecord("[TrashedFiles]\n");
  for (const auto& e : fs::recursive_directory_iterator(config_))
    give(e.path().string());
  give(config_);

  std::vector<std::string> dropped = {theirs, mineThere, mine, inClosed};
  if (flags) {
    dropped.push_back(pinned);
    dropped.push_back(inAppend);
  }
  std::map<std::string, int> before;
  for (const std::string& p : dropped) before[p] = attrib(p);

  std::string report = runUnprivileged([&](auto say) {
    headless::Script s;
    s.then([&](headless::Desktop& d) {
      EXPECT_TRUE(d.drop(d.mainWindow(), dropped));
    });
    for (const std::string& p : {theirs, inClosed})
      s.expectBox(
          box("Unable to trash " + p + " -- Access Denied!", IDOK, kOkCancel));
    if (flags)
      for (const std::string& p : {pinned, inAppend})
        s.expectBox(box("Unable to trash " + p + " -- Access Denied!", IDOK,
                        kOkCancel));
    s.expectBox(box("Unable to trash " + mineThere + " -- Cannot hide it!",
                    IDOK, kOkCancel));
    s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    reportRun(r, say);
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "exit 0\n");
  EXPECT_EQ(recordKeys(), std::vector<std::string>{mine});
  for (const std::string& p : dropped) {
    if (p != mine) {
      EXPECT_EQ(attrib(p), before[p]) << p;
    }
  }
  EXPECT_EQ(attrib(mine), before[mine] | _A_HIDDEN);
  EXPECT_FALSE(exists(shared + "/.hidden"));
}

}  // namespace
}  // namespace vumbletest
