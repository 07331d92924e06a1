// Two copies of the program never stall each other for longer than one
// action of the other, a stopped copy costs the others one wait an action,
// and another user's growing list costs no rewrite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"
#include "platform/internal.h"
#include "platform/windows.h"
#include "tests/files/files_test_util.h"

namespace {

namespace sys = win16::detail::sys;
using files_test::numbered;
using files_test::readFile;
using files_test::Scratch;
using files_test::writeFile;

// A pipe between a test and the child it forks, a byte at a time.
struct Signal {
  int fds[2];
  Signal() { EXPECT_EQ(pipe(fds), 0); }
  ~Signal() {
    close(fds[0]);
    close(fds[1]);
  }
  void send(char c) { EXPECT_EQ(write(fds[1], &c, 1), 1); }
  char receive() {
    char c = 0;
    return read(fds[0], &c, 1) == 1 ? c : 0;
  }
};

struct LockWait {
  explicit LockWait(std::chrono::milliseconds wait) { sys::setLockWait(wait); }
  ~LockWait() { sys::setLockWait(std::chrono::seconds(3)); }
};

// A drop takes a folder's lock to read its list, then the record's; an
// emptying takes the record's, then the folder's. Two copies doing so at
// once must both get through.
TEST(Stalls, TwoCopiesTakingLocksInOppositeOrderBothGetThrough) {
  Scratch scratch;
  LockWait wait(std::chrono::seconds(2));
  std::string x = scratch.touch("x");
  std::string y = scratch.touch("y");
  // The platform's folder exists; the run ends before the fork, as the
  // program's runs end before it waits.
  ASSERT_TRUE(WritePrivateProfileString("S", "start", "", "T.INI"));
  win16::detail::syncProfiles();
  Signal toChild, toParent;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WORD a = 0;
    bool ok = _dos_getfileattr(x.c_str(), &a) == 0;  // holds x's lock
    toParent.send('r');
    toChild.receive();
    usleep(100'000);  // the parent is at its second lock by now
    ok = ok && WritePrivateProfileString("S", "child", "", "T.INI");
    win16::detail::syncProfiles();
    _exit(ok ? 0 : 1);
  }
  ASSERT_EQ(toParent.receive(), 'r');
  toChild.send('g');
  EXPECT_TRUE(WritePrivateProfileString("S", "parent", "", "T.INI"));
  EXPECT_EQ(_dos_setfileattr(x.c_str(), _A_HIDDEN), 0u);
  EXPECT_EQ(_dos_setfileattr(y.c_str(), _A_HIDDEN), 0u);
  win16::detail::syncProfiles();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child's record write failed";
  char buf[8];
  for (const char* key : {"parent", "child"})
    EXPECT_EQ(
        GetPrivateProfileString("S", key, "none", buf, sizeof buf, "T.INI"), 0)
        << key;
}

// A copy stopped while it holds its locks (stuck in an unlink on a dead
// server, say): each action of another copy waits for it once at most,
// then fails its writes at once; reads go on without the lock.
TEST(Stalls, AStoppedCopyCostsOneWaitAnAction) {
  Scratch scratch;
  LockWait wait(std::chrono::milliseconds(200));
  std::string f = scratch.touch("f");
  ASSERT_TRUE(WritePrivateProfileString("S", "a", "1", "T.INI"));
  win16::detail::syncProfiles();
  Signal toParent;
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    WritePrivateProfileString("S", "b", "2", "T.INI");
    toParent.send('r');
    raise(SIGSTOP);
    _exit(0);
  }
  ASSERT_EQ(toParent.receive(), 'r');
  auto waitsIn = [&](int calls) {
    std::uint64_t before = sys::callsMade(sys::Call::Wait);
    for (int i = 0; i < calls; ++i) {
      std::string key = numbered("k", i);
      EXPECT_FALSE(WritePrivateProfileString("S", key.c_str(), "", "T.INI"));
      EXPECT_NE(_dos_setfileattr(f.c_str(), _A_HIDDEN), 0u);
      char buf[8];
      GetPrivateProfileString("S", "a", "", buf, sizeof buf, "T.INI");
      EXPECT_STREQ(buf, "1");
    }
    win16::detail::syncProfiles();  // the action ends
    return sys::callsMade(sys::Call::Wait) - before;
  };
  EXPECT_EQ(waitsIn(20), 1u);
  EXPECT_EQ(waitsIn(5), 1u);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(WritePrivateProfileString("S", "c", "3", "T.INI"));
}

// Another user's list in a shared folder, growing while we work (a line
// appended between every few of our calls): our lines go in and out in
// place, the list is never written anew, and its lines stay.
TEST(Stalls, AnotherUsersGrowingListIsChangedOnlyInPlace) {
  Scratch scratch;
  std::string dir = scratch.mkdir("shared", 01777);
  std::string list = dir + "/.hidden";
  writeFile(list, "theirs0\n");
  ASSERT_EQ(chown(list.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(list.c_str(), 0666), 0);
  struct stat before;
  ASSERT_EQ(stat(list.c_str(), &before), 0);
  int theirs = 1;
  std::uint64_t statuses = 0;
  sys::intercept([&](sys::Call call) {
    if (call == sys::Call::Status && ++statuses % 3 == 0) {
      std::string line = "theirs" + std::to_string(theirs++) + "\n";
      int fd = open(list.c_str(), O_WRONLY | O_APPEND);
      EXPECT_EQ(write(fd, line.data(), line.size()),
                static_cast<ssize_t>(line.size()));
      close(fd);
    }
    return 0;
  });
  std::uint64_t renames = sys::callsMade(sys::Call::Rename);
  std::vector<std::string> ours;
  for (int i = 0; i < 30; ++i)
    ours.push_back(scratch.touch("shared/f" + std::to_string(i)));
  for (const std::string& p : ours)
    EXPECT_EQ(_dos_setfileattr(p.c_str(), _A_HIDDEN), 0u) << p;
  win16::detail::syncProfiles();
  for (const std::string& p : ours)
    EXPECT_EQ(_dos_setfileattr(p.c_str(), _A_NORMAL), 0u) << p;
  win16::detail::syncProfiles();
  sys::intercept({});

  struct stat after;
  ASSERT_EQ(stat(list.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the list was written anew";
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(sys::callsMade(sys::Call::Rename), renames);
  std::set<std::string> lines;
  std::istringstream in(readFile(list));
  for (std::string line; std::getline(in, line);) lines.insert(line);
  for (int i = 0; i < theirs; ++i)
    EXPECT_EQ(lines.count(numbered("theirs", i)), 1u) << i;
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(lines.count(numbered("f", i)), 0u) << i;
}

}  // namespace
