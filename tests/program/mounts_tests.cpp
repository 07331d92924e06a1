// The mounts users trash on: USB sticks (exFAT through FUSE), old ext4
// images, containers (overlay), tmpfs. A trashed file is emptied, and
// restored, after the kernel forgot its inodes or the file system was
// mounted again; nothing is left hidden with no entry.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/mounts.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

using MountsTest = ProgramTest;

TEST_F(MountsTest, TrashedFilesAreEmptiedAndRestoredAfterARemount) {
  const MountKind kinds[] = {MountKind::OldExt4, MountKind::ExfatFuse,
                             MountKind::Overlay, MountKind::Tmpfs};
  SkippedCases skipped(std::size(kinds) * 2);
  for (MountKind kind : kinds) {
    for (bool remount : {false, true}) {
      std::string what = std::string(TestMount::name(kind)) +
                         (remount ? ", mounted again" : ", inodes dropped");
      SCOPED_TRACE(what);
      std::string dir = makeDir(
          numbered("m", static_cast<int>(kind) * 2 + (remount ? 1 : 0)));
      TestMount m(kind, dir, "docs/old.txt=old\ndocs/kept.txt=kept");
      if (!m.mounted()) {
        skipped.skip(what, "cannot be mounted here: " + m.why());
        continue;
      }
      std::filesystem::create_directories(dir + "/docs");
      std::string old = dir + "/docs/old.txt";
      std::string kept = dir + "/docs/kept.txt";
      if (kind != MountKind::Overlay) {
        std::ofstream(old) << "old\n";
        std::ofstream(kept) << "kept\n";
      }
      const int visible = attrib(kept);

      headless::Script drop;
      drop.then([&](headless::Desktop& d) {
        EXPECT_TRUE(d.drop(d.mainWindow(), {old, kept}));
      });
      drop.expectBox(emptyTrashQuestion(IDNO));
      expectCleanRun(run(std::move(drop)));
      ASSERT_EQ(recordKeys(), (std::vector<std::string>{old, kept}));
      if (remount)
        ASSERT_TRUE(m.remount());
      else
        TestMount::dropCaches();

      // The first line (kept.txt sorts first) is taken back, the rest
      // emptied: no box, nothing left hidden, nothing left listed.
      headless::Script empty;
      empty.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
          .then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); })
          .then([](headless::Desktop& d) {
            EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
          });
      expectCleanRun(run(std::move(empty)));
      EXPECT_TRUE(recordKeys().empty());
      EXPECT_FALSE(exists(old));
      EXPECT_TRUE(exists(kept));
      EXPECT_EQ(attrib(kept), visible);
      std::ifstream list(dir + "/docs/.hidden");
      std::string line;
      while (std::getline(list, line))
        ADD_FAILURE() << "still listed: " << line;
    }
  }
  if (skipped.allSkipped()) GTEST_SKIP() << skipped.why();
}

}  // namespace
}  // namespace vumbletest
