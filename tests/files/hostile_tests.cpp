// The file services against folders others can write: what they plant
// there (FIFOs, links, huge files, locks) never hangs, follows or floods
// us, and a record others could have written is never used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"
#include "platform/internal.h"
#include "platform/windows.h"
#include "tests/files/files_test_util.h"

using files_test::exists;
using files_test::readFile;
using files_test::Scratch;
using files_test::writeFile;

namespace {

// Runs `body` in a child that is killed if it takes longer than `seconds`:
// a hang is a failure, never a stuck suite.
std::string withoutHanging(const std::function<std::string()>& body,
                           bool asNobody, unsigned seconds = 20) {
  return files_test::inChild(
      [&]() -> std::string {
        alarm(seconds);
        return body();
      },
      asNobody);
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void makeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  close(fd);
}

struct PlantedList {
  const char* what;
  std::function<void(const Scratch&, const std::string& list)> plant;
};

class HostileList : public testing::TestWithParam<PlantedList> {};

// A ".hidden" that is not a plain file of sensible size: files beside it
// read as visible, cannot be hidden (the services say so), and what was
// planted is left exactly as it was.
TEST_P(HostileList, IsNeverReadWholeFollowedOrWaitedOn) {
  const PlantedList& c = GetParam();
  Scratch scratch;
  std::string shared = scratch.mkdir("shared", 0777);
  chmod(shared.c_str(), 01777);
  std::string list = shared + "/.hidden";
  c.plant(scratch, list);
  struct stat before;
  ASSERT_EQ(lstat(list.c_str(), &before), 0);
  std::string secret = scratch.path("secret");
  std::string result = withoutHanging(
      [&]() -> std::string {
        std::string file = shared + "/mine";
        writeFile(file, "x");
        WORD a = 0xFFFF;
        if (_dos_getfileattr(file.c_str(), &a) != 0) return "no attributes";
        if (a & _A_HIDDEN) return "read as hidden";
        if (_dos_setfileattr(file.c_str(), _A_HIDDEN) == 0)
          return "hidden through a list that cannot be written";
        if (_dos_getfileattr(file.c_str(), &a) != 0 || (a & _A_HIDDEN))
          return "half hidden";
        return "";
      },
      true);
  EXPECT_EQ(result, "");
  struct stat after;
  ASSERT_EQ(lstat(list.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (exists(secret)) {
    EXPECT_EQ(readFile(secret), "private\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileList,
    testing::Values(PlantedList{"fifo",
                                [](const Scratch&, const std::string& list) {
                                  mkfifo(list.c_str(), 0666);
                                }},
                    PlantedList{"socket",
                                [](const Scratch&, const std::string& list) {
                                  makeSocket(list);
                                }},
                    PlantedList{"link_to_a_private_file",
                                [](const Scratch& s, const std::string& list) {
                                  std::string secret = s.path("secret");
                                  writeFile(secret, "private\n");
                                  chmod(secret.c_str(), 0644);
                                  symlink(secret.c_str(), list.c_str());
                                }},
                    PlantedList{"link_to_dev_zero",
                                [](const Scratch&, const std::string& list) {
                                  symlink("/dev/zero", list.c_str());
                                }},
                    PlantedList{"sparse_50_gb",
                                [](const Scratch&, const std::string& list) {
                                  int fd = open(list.c_str(),
                                                O_WRONLY | O_CREAT, 0666);
                                  (void)!ftruncate(fd, 50LL << 30);
                                  close(fd);
                                  chmod(list.c_str(), 0666);
                                }}),
    [](const testing::TestParamInfo<PlantedList>& info) {
      return std::string(info.param.what);
    });

// No lock another user can take stops us: flock on the shared folder and
// on its list is nothing we wait for.
TEST(HostileFolders, AnotherUsersLocksDoNotStopAChange) {
  Scratch scratch;
  std::string shared = scratch.mkdir("shared", 0777);
  chmod(shared.c_str(), 01777);
  std::string list = shared + "/.hidden";
  writeFile(list, "theirs\n");
  chmod(list.c_str(), 0666);
  int dirFd = open(shared.c_str(), O_RDONLY | O_DIRECTORY);
  int listFd = open(list.c_str(), O_RDONLY);
  ASSERT_EQ(flock(dirFd, LOCK_EX), 0);
  ASSERT_EQ(flock(listFd, LOCK_EX), 0);
  std::string result = withoutHanging(
      [&]() -> std::string {
        std::string file = shared + "/mine";
        writeFile(file, "x");
        if (_dos_setfileattr(file.c_str(), _A_HIDDEN) != 0) return "not hidden";
        if (_dos_setfileattr(file.c_str(), 0) != 0) return "not shown";
        return "";
      },
      true, 10);
  EXPECT_EQ(result, "");
  EXPECT_EQ(readFile(list).find("theirs\n"), 0u);
  close(listFd);
  close(dirFd);
}

// A copy stopped while it holds a lock (SIGSTOP) makes the other wait a
// bounded time at most (shortened here); then the write fails as a failed
// write does.
TEST(HostileFolders, AStoppedCopyHoldingTheLockIsWaitedForOnlySoLong) {
  Scratch scratch;
  win16::detail::sys::setLockWait(std::chrono::milliseconds(300));
  std::string file = scratch.path("T.INI");
  ASSERT_TRUE(WritePrivateProfileString("S", "a", "", file.c_str()));
  win16::detail::resetProfileCache();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Changes the file and stops before its run of calls ends: the lock
    // stays held.
    WritePrivateProfileString("S", "b", "", file.c_str());
    (void)!write(ready[1], "x", 1);
    raise(SIGSTOP);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::string result = withoutHanging(
      [&]() -> std::string {
        if (WritePrivateProfileString("S", "c", "", file.c_str()))
          return "wrote past a held lock";
        // Reading never waits for good: the text is whole.
        char buf[64];
        GetPrivateProfileString("S", "b", "none", buf, sizeof buf,
                                file.c_str());
        return std::string(buf) == "" ? "" : "read " + std::string(buf);
      },
      false);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(result, "");
  // Once the holder is gone the lock is free again.
  EXPECT_TRUE(WritePrivateProfileString("S", "c", "", file.c_str()));
  win16::detail::sys::setLockWait(std::chrono::seconds(3));
}

// A backup snapshot's hard link to a folder's list is never written
// through.
TEST(HostileFolders, AListWithASecondNameIsWrittenAnewNotThroughIt) {
  Scratch scratch;
  std::string dir = scratch.mkdir("d");
  std::string list = dir + "/.hidden";
  writeFile(list, "old\n");
  std::string snapshot = scratch.path("snapshot-hidden");
  ASSERT_EQ(link(list.c_str(), snapshot.c_str()), 0);
  std::string file = scratch.touch("d/f");
  ASSERT_EQ(_dos_setfileattr(file.c_str(), _A_HIDDEN), 0u);
  EXPECT_EQ(readFile(snapshot), "old\n");
  EXPECT_EQ(readFile(list), "old\nf\n");
}

struct PlantedRecord {
  const char* what;
  // Makes the config folder `config` (its vumble/ folder at least) as the
  // case needs; the record is config/vumble/T.INI.
  std::function<void(const std::string& config)> plant;
  int verdict;
};

class HostileRecord : public testing::TestWithParam<PlantedRecord> {};

// A record that is not a plain file of the user's, in folders only the user
// may change, is not used at all: it reads as empty, takes no write, and
// nothing is created beside it.
TEST_P(HostileRecord, IsNotUsedAndNothingIsCreated) {
  const PlantedRecord& c = GetParam();
  Scratch scratch;
  std::string config = scratch.path("cfg");
  c.plant(config);
  std::vector<std::string> before = namesIn(config + "/vumble");
  std::string result = withoutHanging(
      [&]() -> std::string {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        win16::detail::resetProfileCache();
        char path[256];
        int verdict = CheckPrivateProfile("T.INI", path, sizeof path);
        if (verdict != c.verdict) return "verdict " + std::to_string(verdict);
        if (std::string(path) != config + "/vumble/T.INI") return "path";
        char buf[256] = "x";
        if (GetPrivateProfileString("TrashedFiles", nullptr, "", buf,
                                    sizeof buf, "T.INI") != 0)
          return "read something";
        if (WritePrivateProfileString("TrashedFiles", "/new", "", "T.INI"))
          return "wrote";
        return "";
      },
      false);
  EXPECT_EQ(result, "");
  EXPECT_EQ(namesIn(config + "/vumble"), before);
}

std::string makeConfig(const std::string& config, mode_t mode) {
  mkdir(config.c_str(), 0755);
  std::string dir = config + "/vumble";
  mkdir(dir.c_str(), mode);
  chmod(dir.c_str(), mode);
  return dir;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileRecord,
    testing::Values(
        PlantedRecord{"fifo",
                      [](const std::string& config) {
                        mkfifo((makeConfig(config, 0700) + "/T.INI").c_str(),
                               0600);
                      },
                      PF_NOTPLAIN},
        PlantedRecord{"link",
                      [](const std::string& config) {
                        std::string dir = makeConfig(config, 0700);
                        writeFile(config + "/elsewhere",
                                  "[TrashedFiles]\n/x=\n");
                        symlink((config + "/elsewhere").c_str(),
                                (dir + "/T.INI").c_str());
                      },
                      PF_NOTPLAIN},
        PlantedRecord{"fifo_lock",
                      [](const std::string& config) {
                        std::string dir = makeConfig(config, 0700);
                        writeFile(dir + "/T.INI", "[TrashedFiles]\n/x=\n");
                        mkfifo((dir + "/T.INI.lock").c_str(), 0600);
                      },
                      PF_NOTPLAIN},
        PlantedRecord{"folder_writable_by_others",
                      [](const std::string& config) {
                        std::string dir = makeConfig(config, 0777);
                        writeFile(dir + "/T.INI", "[TrashedFiles]\n/x=\n");
                      },
                      PF_OTHERS},
        PlantedRecord{"folder_above_writable_by_others",
                      [](const std::string& config) {
                        std::string dir = makeConfig(config, 0700);
                        chmod(config.c_str(), 0777);
                        writeFile(dir + "/T.INI", "[TrashedFiles]\n/x=\n");
                      },
                      PF_OTHERS},
        PlantedRecord{"record_of_another_user",
                      [](const std::string& config) {
                        std::string dir = makeConfig(config, 0700);
                        writeFile(dir + "/T.INI", "[TrashedFiles]\n/x=\n");
                        (void)!chown((dir + "/T.INI").c_str(), 65534, 65534);
                      },
                      PF_OTHERS},
        PlantedRecord{"folder_of_another_user",
                      [](const std::string& config) {
                        std::string dir = makeConfig(config, 0755);
                        writeFile(dir + "/T.INI", "[TrashedFiles]\n/x=\n");
                        (void)!chown(dir.c_str(), 65534, 65534);
                      },
                      PF_OTHERS}),
    [](const testing::TestParamInfo<PlantedRecord>& info) {
      return std::string(info.param.what);
    });

// Run as root with another user's HOME (as sudo keeps it): the record's
// folder would be made in that user's home, owned by root. It is not.
TEST(HostileFolders, RootWithAnotherUsersHomeCreatesNothingThere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Scratch scratch;
  std::string home = scratch.mkdir("home");
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  std::string result = withoutHanging(
      [&]() -> std::string {
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        win16::detail::resetProfileCache();
        char path[256];
        if (CheckPrivateProfile("T.INI", path, sizeof path) != PF_OTHERS)
          return "trusted";
        if (WritePrivateProfileString("S", "/k", "", "T.INI")) return "wrote";
        return "";
      },
      false);
  EXPECT_EQ(result, "");
  EXPECT_TRUE(namesIn(home).empty());
}

// The user's own folders pass: a private group may write, and a sticky
// shared folder such as /tmp may stand above a folder of the user's.
TEST(HostileFolders, TheUsersOwnFoldersAreTrusted) {
  Scratch scratch;
  std::string shared = scratch.mkdir("shared", 0777);
  chmod(shared.c_str(), 01777);
  std::string result = withoutHanging(
      [&]() -> std::string {
        std::string config = shared + "/cfg";
        mkdir(config.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        win16::detail::resetProfileCache();
        char path[256];
        if (CheckPrivateProfile("T.INI", path, sizeof path) != PF_OK)
          return "not trusted";
        if (!WritePrivateProfileString("S", "/k", "", "T.INI"))
          return "not written";
        struct stat st;
        if (stat((config + "/vumble").c_str(), &st) != 0 ||
            (st.st_mode & 07777) != 0700)
          return "folder not made private";
        return "";
      },
      true);
  EXPECT_EQ(result, "");
}

}  // namespace
