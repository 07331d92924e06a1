// The order in which changes reach the disk. A power cut at any moment must
// never leave a file hidden without its key: a key written before its file
// is hidden is synced before the file is hidden, and a file shown again
// before its key is erased is synced before the erasure is written.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/file_run.h"
#include "platform/files/profile_internal.h"
#include "platform/windows.h"
#include "tests/files/files_test_util.h"

namespace {

// The names of the files synced while `watching`, in order.
bool watching = false;
std::vector<std::string> synced;

std::string nameOf(int fd) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return "?";
  std::string path(target, static_cast<std::size_t>(n));
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

// Every fsync of this test program passes through here.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (watching) synced.push_back(nameOf(fd));
  return real(fd);
}

// And every syncfs, named for the file system's file it is made through.
extern "C" int syncfs(int fd) {
  using Syncfs = int (*)(int);
  static Syncfs real = reinterpret_cast<Syncfs>(dlsym(RTLD_NEXT, "syncfs"));
  if (watching) synced.push_back("syncfs " + nameOf(fd));
  return real(fd);
}

namespace {

TEST(SyncOrder, TheFileChangedFirstReachesTheDiskFirst) {
  files_test::Scratch scratch;
  std::string p = scratch.touch("f");
  const char* key = p.c_str();
  auto writeKey = [&] {
    ASSERT_TRUE(WritePrivateProfileString("S", key, "1", "SYNC.INI"));
  };
  auto eraseKey = [&] {
    ASSERT_TRUE(WritePrivateProfileString("S", key, nullptr, "SYNC.INI"));
  };
  auto hide = [&] { ASSERT_EQ(_dos_setfileattr(key, _A_HIDDEN), 0u); };
  auto show = [&] { ASSERT_EQ(_dos_setfileattr(key, _A_NORMAL), 0u); };
  // Past a few files shown in one go, their file system is synced once.
  auto showOthers = [&] {
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(
          _dos_setfileattr(scratch.path(files_test::numbered("o", i)).c_str(),
                           _A_NORMAL),
          0u);
  };
  auto eraseOther = [&] {
    ASSERT_TRUE(
        WritePrivateProfileString("S", "/other/0", nullptr, "SYNC.INI"));
  };
  const std::string folder =
      std::filesystem::path(p).parent_path().filename().string();
  // Each file is made first, with others' lines enough that every step
  // below changes it in place.
  for (int i = 0; i < 8; ++i) {
    std::string other = "/other/" + std::to_string(i);
    ASSERT_TRUE(WritePrivateProfileString("S", other.c_str(), "1", "SYNC.INI"));
    ASSERT_EQ(
        _dos_setfileattr(scratch.touch(files_test::numbered("o", i)).c_str(),
                         _A_HIDDEN),
        0u);
  }
  writeKey();
  hide();
  win16::detail::syncFiles();
  struct Step {
    const char* what;
    std::vector<std::function<void()>> changes;
    std::vector<std::string> order;
  } steps[] = {
      // The file itself too: its attribute record is no part of the list.
      {"shown, then its key erased",
       {show, eraseKey},
       {".hidden", "f", "SYNC.INI"}},
      {"its key written, then hidden",
       {writeKey, hide},
       {"SYNC.INI", ".hidden"}},
      {"five shown, then a key erased",
       {showOthers, eraseOther},
       {".hidden", "syncfs " + folder, "SYNC.INI"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    synced.clear();
    watching = true;
    for (const auto& change : step.changes) change();
    win16::detail::syncFiles();
    watching = false;
    EXPECT_EQ(synced, step.order);
  }
}

// However long the program goes without waiting for input, a change waits
// at most a second for its sync: the next file changed after that syncs
// every one changed before it.
TEST(SyncOrder, AChangeWaitsAtMostASecondForItsSync) {
  files_test::Scratch scratch;
  struct Case {
    int movedOnMs;
    std::vector<std::string> order;
  } cases[] = {
      {0, {}},
      {900, {}},
      {1000, {"A.INI", "B.INI"}},
      {1200, {"A.INI", "B.INI"}},
  };
  // Made first: each change below is made in place.
  for (const char* file : {"A.INI", "B.INI"})
    ASSERT_TRUE(WritePrivateProfileString("S", "start", "1", file));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movedOnMs);
    const std::string key = files_test::numbered("k", c.movedOnMs);
    win16::detail::syncFiles();
    synced.clear();
    watching = true;
    ASSERT_TRUE(WritePrivateProfileString("S", key.c_str(), "1", "A.INI"));
    win16::detail::FileRun::current().moveClockOn(
        std::chrono::milliseconds(c.movedOnMs));
    ASSERT_TRUE(WritePrivateProfileString("S", key.c_str(), "1", "B.INI"));
    watching = false;
    EXPECT_EQ(synced, c.order);
  }
  win16::detail::syncFiles();
}

}  // namespace
