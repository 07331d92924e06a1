// _dos_removetree: a trashed folder deleted whole through opened folders,
// within the bound on open folders, never through a link, and asked about
// before anything goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"
#include "tests/files/files_test_util.h"

using files_test::exists;
using files_test::readFile;
using files_test::Scratch;
using files_test::setRecord;
using files_test::writeFile;
using files_test::xattrsWork;

namespace {

namespace fs = std::filesystem;
namespace sys = win16::detail::sys;

// Deletes `path` by the identity it has once hidden, as the trash keeps
// it; `found` gets the read-only file named.
unsigned removeTreeNow(const std::string& path, unsigned flags,
                       std::string* found = nullptr, unsigned size = 4096) {
  char id[320];
  WORD bits = 0;
  if (unsigned err = _dos_getfileattr(path.c_str(), &bits)) return err;
  if (unsigned err = _dos_setfileattr(path.c_str(), bits | _A_HIDDEN))
    return err;
  if (unsigned err = _dos_getfileid(path.c_str(), id, sizeof id)) return err;
  std::vector<char> buf(size + 1, 'X');
  unsigned err = _dos_removetree(path.c_str(), id, flags, buf.data(), size,
                                 nullptr, nullptr);
  if (found) *found = buf.data();
  return err;
}

std::size_t openFiles() {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd");
       it != fs::directory_iterator(); ++it)
    ++n;
  return n;
}

class DosTree : public ::testing::Test {
 protected:
  void TearDown() override { sys::intercept(nullptr); }
  Scratch scratch;
};

// Deeper than the bound: every folder of the walk is opened through the one
// above it, and those closed on the way down are opened again on the way up.
TEST_F(DosTree, ADeepTreeGoesWithinTheBoundOnOpenFolders) {
  constexpr int kDepth = 3 * win16::detail::FileRun::kMostFolders;
  std::string top = scratch.mkdir("top");
  std::string dir = top;
  for (int i = 0; i < kDepth; ++i) {
    writeFile(dir + "/f", "x");
    dir += "/d";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  }
  std::size_t before = openFiles();
  std::size_t most = before;
  sys::intercept([&](sys::Call call) {
    if (call == sys::Call::Open) most = std::max(most, openFiles());
    return 0;
  });
  EXPECT_EQ(removeTreeNow(top, 0), 0u);
  sys::intercept(nullptr);
  EXPECT_FALSE(exists(top));
  EXPECT_LE(most - before, win16::detail::FileRun::kMostFolders);
}

// A sub-folder swapped for a link to another folder while the folder is
// being deleted: the link is never followed, what it leads to stays, and
// the folder is not said to be gone.
TEST_F(DosTree, AFolderSwappedForALinkMeanwhileIsNotFollowed) {
  std::string top = scratch.mkdir("top");
  scratch.mkdir("top/sub");
  writeFile(top + "/a.txt", "a");
  writeFile(top + "/sub/b.txt", "b");
  std::string victim = scratch.mkdir("victim");
  writeFile(victim + "/precious.txt", "keep");
  std::string away = scratch.mkdir("away");
  bool swapped = false;
  sys::intercept([&](sys::Call call) {
    // The first deletion: the walk has looked at everything by then.
    if (call == sys::Call::Unlink && !swapped) {
      swapped = true;
      fs::rename(top + "/sub", away + "/sub");
      fs::create_directory_symlink(victim, top + "/sub");
    }
    return 0;
  });
  EXPECT_EQ(removeTreeNow(top, 0), static_cast<unsigned>(EACCES));
  sys::intercept(nullptr);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(readFile(victim + "/precious.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(top + "/sub"));
  EXPECT_FALSE(exists(top + "/a.txt"));
}

// Samba's record, version 5, with the read-only bit.
std::string readOnlyBlob() {
  std::string b("\0\0\x05\0\x05\0\0\0", 8);
  b += std::string("\x11\0\0\0\x01\0\0\0", 8);
  b += std::string(8, '\x01');
  return b;
}

// Nothing goes before the user is asked: the first read-only file or folder
// found is named, the folder itself first, then its own names before those
// of its sub-folders. Agreed to, everything goes.
TEST_F(DosTree, AReadOnlyFileInsideIsNamedAndNothingGoesUntilAgreed) {
  enum Kind { File, Folder, Itself, Record };
  struct Case {
    const char* name;
    Kind kind;
  } const cases[] = {
      {"a read-only file in a sub-folder", File},
      {"a read-only sub-folder", Folder},
      {"the folder itself", Itself},
      {"a file read-only by its Samba record", Record},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind == Record && !xattrsWork(scratch)) {
      std::printf("[ SKIPPED  ] %s: no user extended attributes here\n",
                  c.name);
      continue;
    }
    std::string top = scratch.mkdir(files_test::numbered("top", i++));
    ::mkdir((top + "/sub").c_str(), 0755);
    writeFile(top + "/a.txt", "a");
    writeFile(top + "/sub/b.txt", "b");
    std::string subject = c.kind == File     ? top + "/sub/b.txt"
                          : c.kind == Folder ? top + "/sub"
                          : c.kind == Itself ? top
                                             : top + "/a.txt";
    if (c.kind == Record)
      ASSERT_TRUE(setRecord(subject, readOnlyBlob()));
    else
      ASSERT_EQ(::chmod(subject.c_str(), c.kind == File ? 0444 : 0555), 0);

    std::string found;
    EXPECT_EQ(removeTreeNow(top, 0, &found), _DOS_EREADONLY);
    EXPECT_EQ(found, subject);
    EXPECT_TRUE(exists(top + "/a.txt"));
    EXPECT_TRUE(exists(top + "/sub/b.txt"));
    // Cut to what the caller has room for, and said to be cut.
    EXPECT_EQ(removeTreeNow(top, 0, &found, 8), _DOS_EREADONLY);
    EXPECT_EQ(found, subject.substr(0, 4) + "...");

    EXPECT_EQ(removeTreeNow(top, _RID_READONLY), 0u);
    EXPECT_FALSE(exists(top));
  }
}

}  // namespace
