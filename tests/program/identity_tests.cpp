// Is it still the very file, or folder, that was trashed, as it was? On the
// file systems users trash on: content written with its times put back, a
// folder changed inside since its drop, another volume mounted where the
// file's was, an inode reused within the drop's second, records written by
// hand or by older versions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/profile_internal.h"
#include "tests/program/mounts.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

namespace fs = std::filesystem;

// A folder to trash in: the test's own, or a mount of its own.
struct Place {
  std::string name;
  std::string dir;
  bool wholeSeconds = false;
};

class IdentityTest : public ProgramTest {
 protected:
  void TearDown() override {
    mounts_.clear();
    ProgramTest::TearDown();
  }

  // The test's own folder and every mount of `kinds` this machine allows;
  // `lower`: what an overlay's lower layer holds. What cannot be mounted
  // is noted in refused_.
  std::vector<Place> places(std::initializer_list<MountKind> kinds,
                            const std::string& lower = "") {
    std::vector<Place> out{{"the temporary folder", makeDir("own"), false}};
    for (MountKind kind : kinds) {
      std::string dir = makeDir(numbered("m", static_cast<int>(kind)));
      std::unique_ptr<TestMount> m = mount(kind, dir, lower);
      if (!m) continue;
      out.push_back(
          {TestMount::name(kind), dir,
           kind == MountKind::OldExt4 || kind == MountKind::ExfatFuse});
      mounts_.push_back(std::move(m));
    }
    return out;
  }

  // A mount of `kind` at `dir`, or none where this machine allows none: what
  // was refused, and why, is noted in refused_.
  std::unique_ptr<TestMount> mount(MountKind kind, const std::string& dir,
                                   const std::string& lower = "") {
    auto m = std::make_unique<TestMount>(kind, dir, lower);
    if (m->mounted()) return m;
    refused_ += std::string(TestMount::name(kind)) + " (" + m->why() + ") ";
    return nullptr;
  }

  TestMount* mountAt(const std::string& dir) {
    for (auto& m : mounts_)
      if (m->dir() == dir) return m.get();
    return nullptr;
  }

  // Where a file system keeps whole seconds, what is done after the drop
  // is done in a later second.
  static void nextSecondWhere(const std::vector<Place>& ps) {
    for (const Place& p : ps)
      if (p.wholeSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        return;
      }
  }

  // Ends a test whose rows ran where they could: skipped, and why, where a
  // mount was refused.
  void skipIfRefused() {
    if (!refused_.empty())
      GTEST_SKIP() << "cannot be mounted here: " << refused_
                   << "; run as root to test them";
  }

  static std::string text(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Writes `content` over the file, then puts its times back, as
  // `touch -r` after the write would.
  static void writeKeepingTimes(const std::string& p,
                                const std::string& content) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    std::ofstream(p, std::ios::trunc) << content;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
  }

  std::vector<std::unique_ptr<TestMount>> mounts_;
  std::string refused_;
};

// A step: "Empty Trash" chosen from the system menu.
void chooseEmptyTrash(headless::Desktop& d) {
  EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
}

std::vector<std::string> changedBoxes(const headless::Result& r) {
  std::vector<std::string> out;
  for (const auto& b : r.boxes)
    if (b.text.find(" -- ") != std::string::npos) out.push_back(b.text);
  return out;
}

// Content changed with its size and modification time put back: the
// change time says so. Written in place and `touch -r`, or another
// version of the same size copied over with `cp -p`.
TEST_F(IdentityTest, ContentWrittenWithItsTimesPutBackIsNotDeleted) {
  std::vector<Place> ps =
      places({MountKind::Tmpfs, MountKind::Btrfs, MountKind::OldExt4,
              MountKind::Overlay},
             "written.txt=original\ncopied.txt=original\nkept.txt=original");
  std::vector<std::string> dropped;
  for (const Place& p : ps) {
    for (const char* name : {"written.txt", "copied.txt", "kept.txt"}) {
      std::string f = p.dir + "/" + name;
      if (!exists(f)) std::ofstream(f) << "original\n";
      dropped.push_back(f);
    }
  }
  std::set<std::string> expected;
  headless::Script s;
  s.then([&](headless::Desktop& d) {
     EXPECT_TRUE(d.drop(d.mainWindow(), dropped));
   })
      .then([&](headless::Desktop&) {
        nextSecondWhere(ps);
        for (const Place& p : ps) {
          std::string written = p.dir + "/written.txt";
          writeKeepingTimes(written, "REWRITE!\n");
          // Another version, of the same size and with the times the
          // trashed one had, copied over it.
          std::string copied = p.dir + "/copied.txt";
          std::string version = p.dir + "/version.tmp";
          std::ofstream(version) << "version2\n";
          struct stat st;
          ASSERT_EQ(::stat(copied.c_str(), &st), 0);
          struct timespec times[2] = {st.st_atim, st.st_mtim};
          ASSERT_EQ(::utimensat(AT_FDCWD, version.c_str(), times, 0), 0);
          ASSERT_EQ(
              std::system(("cp -p '" + version + "' '" + copied + "'").c_str()),
              0);
          fs::remove(version);
          for (const std::string& f : {written, copied})
            expected.insert("Unable to delete " + f + " -- File was changed!");
        }
      })
      .then(chooseEmptyTrash);
  s.otherBoxes = [](const win16::MessageBoxRequest&) { return IDOK; };
  headless::Result r = run(std::move(s));
  EXPECT_TRUE(r.ended);
  std::vector<std::string> boxes = changedBoxes(r);
  EXPECT_EQ(std::set<std::string>(boxes.begin(), boxes.end()), expected);
  EXPECT_EQ(boxes.size(), expected.size());
  for (const Place& p : ps) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(text(p.dir + "/written.txt"), "REWRITE!\n");
    EXPECT_EQ(text(p.dir + "/copied.txt"), "version2\n");
    EXPECT_EQ(attrib(p.dir + "/written.txt") & _A_HIDDEN, 0);
    EXPECT_EQ(attrib(p.dir + "/copied.txt") & _A_HIDDEN, 0);
    EXPECT_FALSE(exists(p.dir + "/kept.txt"));
  }
  EXPECT_TRUE(recordKeys().empty());
  skipIfRefused();
}

// A folder goes whole only as it was trashed. Changed inside after its
// drop (a name made, a file written, one moved in, one renamed, one taken
// back out of the trash), it is "File was changed!": shown again, nothing
// in it deleted. Unchanged, or with a name trashed on its own since, it
// goes whole and that name's entry with it, without a word.
TEST_F(IdentityTest, AFolderChangedInsideSinceItsDropIsNotDeleted) {
  enum Change { Made, Written, MovedIn, Renamed, TakenBack, None, OwnEntry };
  struct Row {
    const char* name;
    Change change;
  } const rows[] = {
      {"made", Made},       {"written", Written}, {"moved", MovedIn},
      {"renamed", Renamed}, {"shown", TakenBack}, {"same", None},
      {"own", OwnEntry},
  };
  std::string lower;
  for (const Row& row : rows)
    lower += std::string(row.name) + "/a.txt=a\n" + row.name + "/sub/b.txt=b\n";
  lower += "outside.txt=moved in\n";
  std::vector<Place> ps = places({MountKind::Tmpfs, MountKind::Btrfs,
                                  MountKind::OldExt4, MountKind::Overlay},
                                 lower);
  std::vector<std::string> first, folders, later;
  for (const Place& p : ps) {
    for (const Row& row : rows) {
      std::string top = p.dir + "/" + row.name;
      fs::create_directories(top + "/sub");
      if (!exists(top + "/a.txt")) std::ofstream(top + "/a.txt") << "a\n";
      if (!exists(top + "/sub/b.txt"))
        std::ofstream(top + "/sub/b.txt") << "b\n";
      folders.push_back(top);
      // Trashed before its folder, and taken back after it.
      if (row.change == TakenBack) first.push_back(top + "/a.txt");
      // Trashed on its own after its folder.
      if (row.change == OwnEntry) later.push_back(top + "/sub/b.txt");
    }
    if (!exists(p.dir + "/outside.txt"))
      std::ofstream(p.dir + "/outside.txt") << "moved in\n";
  }
  std::set<std::string> expected;
  headless::Script s;
  s.then([&](headless::Desktop& d) {
     EXPECT_TRUE(d.drop(d.mainWindow(), first));
   })
      .then([&](headless::Desktop& d) {
        EXPECT_TRUE(d.drop(d.mainWindow(), folders));
      })
      .then([&](headless::Desktop& d) {
        EXPECT_TRUE(d.drop(d.mainWindow(), later));
      })
      .then([&](headless::Desktop& d) {
        nextSecondWhere(ps);
        d.restore(d.mainWindow());
        for (const Place& p : ps) {
          for (const Row& row : rows) {
            std::string top = p.dir + "/" + row.name;
            switch (row.change) {
              case Made:
                std::ofstream(top + "/new-work.txt") << "new\n";
                break;
              case Written:
                std::ofstream(top + "/sub/b.txt", std::ios::app) << "more\n";
                break;
              case MovedIn:
                fs::rename(p.dir + "/outside.txt", top + "/sub/outside.txt");
                break;
              case Renamed:
                fs::rename(top + "/a.txt", top + "/c.txt");
                break;
              case TakenBack: {
                std::vector<std::string> lines = listLines(d);
                for (std::size_t i = 0; i < lines.size(); ++i) {
                  if (lines[i] == top + "/a.txt") {
                    EXPECT_TRUE(
                        d.doubleClickLine(d.list(), static_cast<int>(i)));
                  }
                }
                break;
              }
              case None:
              case OwnEntry:
                continue;
            }
            expected.insert("Unable to delete " + top +
                            " -- File was changed!");
          }
        }
      })
      .then(chooseEmptyTrash);
  s.otherBoxes = [](const win16::MessageBoxRequest& b) {
    return b.text == "Empty Trash?" ? IDNO : IDOK;
  };
  headless::Result r = run(std::move(s));
  EXPECT_TRUE(r.ended);
  std::vector<std::string> boxes = changedBoxes(r);
  EXPECT_EQ(std::set<std::string>(boxes.begin(), boxes.end()), expected);
  EXPECT_EQ(boxes.size(), expected.size());
  for (const Place& p : ps) {
    for (const Row& row : rows) {
      SCOPED_TRACE(p.name + ", " + row.name);
      std::string top = p.dir + "/" + row.name;
      bool kept = row.change != None && row.change != OwnEntry;
      EXPECT_EQ(exists(top), kept);
      if (!kept) continue;
      // Shown again, and all it held still there.
      EXPECT_EQ(attrib(top) & _A_HIDDEN, 0);
      EXPECT_TRUE(exists(top + "/sub/b.txt"));
      EXPECT_TRUE(exists(top + (row.change == Renamed ? "/c.txt" : "/a.txt")));
    }
  }
  EXPECT_TRUE(recordKeys().empty());
  skipIfRefused();
}

// Another volume where the file's was: a stick swapped for one holding a
// `cp -a` copy, a btrfs snapshot put where its subvolume was. The path
// leads nowhere there: "No such path!", nothing on it deleted, and the
// entry stays, to empty the file once its own volume is back. An entry
// written before identities kept the volume takes it at the first start
// that finds its file.
TEST_F(IdentityTest, AnotherVolumeAtTheSamePlaceLeavesTheEntry) {
  enum Swap { StickCopy, Snapshot };
  struct Row {
    const char* name;
    MountKind kind;
    Swap swap;
    bool writtenBefore;  // the entry's identity is of the earlier form
  } const rows[] = {
      {"a stick swapped for a copy", MountKind::ExfatFuse, StickCopy, false},
      {"the same, an entry written before", MountKind::ExfatFuse, StickCopy,
       true},
      {"a btrfs snapshot in place of its subvolume", MountKind::Btrfs, Snapshot,
       false},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string dir = makeDir(numbered("v", i++));
    std::unique_ptr<TestMount> m = mount(row.kind, dir);
    if (!m) continue;
    std::string folder = dir + "/docs";
    if (row.swap == Snapshot) {
      ASSERT_TRUE(m->makeSubvolume("docs"));
    } else {
      fs::create_directories(folder);
    }
    std::string f = folder + "/report.txt";
    std::ofstream(f) << "the first stick's\n";

    headless::Script drop;
    drop.then([&](headless::Desktop& d) {
      EXPECT_TRUE(d.drop(d.mainWindow(), {f}));
    });
    drop.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(drop)));
    std::string id = recordValue(f);
    if (row.writtenBefore) {
      // The form of before: six words, no change time, no volume.
      std::istringstream words(id.substr(1));
      std::string w, old;
      for (int n = 0; n < 6 && words >> w; ++n) old += (n ? " " : "") + w;
      if (old.back() == '}') old.pop_back();
      writeRecord("[TrashedFiles]\n" + f + "={" + old + "}\n");
      // A start finds the file and completes its identity.
      headless::Script start;
      start.expectBox(emptyTrashQuestion(IDNO));
      expectCleanRun(run(std::move(start)));
      EXPECT_EQ(recordValue(f), id);
    }

    if (row.swap == Snapshot) {
      ASSERT_TRUE(m->snapshotInPlace("docs"));
    } else {
      ASSERT_TRUE(m->swapForCopy()) << m->why();
    }
    ASSERT_TRUE(exists(f));
    headless::Script empty;
    empty.then(chooseEmptyTrash);
    empty.expectBox(
        box("Unable to delete " + f + " -- No such path!", IDOK, kOkCancel));
    empty.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(empty)));
    EXPECT_TRUE(exists(f));
    EXPECT_EQ(recordKeys(), std::vector<std::string>{f});

    // Its own volume back where it was: emptied at last.
    if (row.swap == Snapshot) {
      win16::detail::resetDosCache();
      fs::rename(folder, dir + "/docs.rolled");
      fs::rename(dir + "/docs.old", folder);
    } else {
      ASSERT_TRUE(m->swapBack());
    }
    headless::Script again;
    again.then(chooseEmptyTrash);
    expectCleanRun(run(std::move(again)));
    EXPECT_FALSE(exists(f));
    EXPECT_TRUE(recordKeys().empty());
    std::remove(recordPath().c_str());
  }
  skipIfRefused();
}

// Whole-second times (ext4 with 128-byte inodes): a file made anew at the
// trashed path within the second of its drop, on the inode the trashed one
// freed, with its size and times, is another file by its inode generation.
TEST_F(IdentityTest, AFileMadeAnewOnAReusedInodeWithinTheSecondIsNotDeleted) {
  std::string dir = makeDir("old");
  TestMount m(MountKind::OldExt4, dir);
  if (!m.mounted())
    GTEST_SKIP() << "an ext4 image on a loop device cannot be mounted here ("
                 << m.why() << "); run as root with e2fsprogs to test it";
  // Tried again where the second turned between the drop and the new file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string f = dir + "/" + numbered("data", attempt) + ".csv";
    std::ofstream(f) << "1,2\n";
    trash({f});
    struct stat was;
    ASSERT_EQ(::stat(f.c_str(), &was), 0);
    ASSERT_EQ(::unlink(f.c_str()), 0);
    std::ofstream(f) << "3,4\n";
    struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    struct stat is;
    ASSERT_EQ(::stat(f.c_str(), &is), 0);
    if (is.st_ctim.tv_sec != was.st_ctim.tv_sec) continue;
    ASSERT_EQ(is.st_ino, was.st_ino) << "the inode was not reused";

    headless::Script s;
    s.then(chooseEmptyTrash);
    s.expectBox(box("Unable to delete " + f + " -- File was replaced!", IDOK,
                    kOkCancel));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(text(f), "3,4\n");
    EXPECT_EQ(attrib(f) & _A_HIDDEN, 0);
    EXPECT_TRUE(recordKeys().empty());
    return;
  }
  GTEST_SKIP() << "every try crossed a second";
}

// Records written by hand or by older tools: a key with "%" and two hex
// digits is the path it spells, and a value that is no identity counts as
// an empty one: it takes its hidden file's identity at start, so that the
// file is deleted as trashed, and a file that is not hidden keeps none and
// is never deleted.
TEST_F(IdentityTest, AnOlderRecordIsReadAsItStands) {
  std::string spelled = makeFile("a%41.txt");
  std::string other = makeFile("aA.txt");
  std::string garbled = makeFile("garbled.txt");
  std::string visible = makeFile("visible.txt");
  hide(spelled);
  hide(garbled);
  writeRecord("[TrashedFiles]\n" + spelled + "=\n" + garbled +
              "=not an identity\n" + visible + "={1 2 3}\n");
  headless::Script s;
  s.then(chooseEmptyTrash);
  s.expectBox(box("Unable to delete " + visible + " -- File was replaced!",
                  IDOK, kOkCancel));
  expectCleanRun(run(std::move(s)));
  EXPECT_FALSE(exists(spelled));
  EXPECT_TRUE(exists(other));
  EXPECT_FALSE(exists(garbled));
  EXPECT_TRUE(exists(visible));
  EXPECT_EQ(attrib(visible) & _A_HIDDEN, 0);
  EXPECT_TRUE(recordKeys().empty());
}

// Names match as the mounted file system matches them: on exFAT, Report.txt
// and REPORT.TXT are one file, in the trash once, its key and its line in
// ".hidden" spelled as the folder stores it (file managers compare the
// lines byte for byte); where case tells names apart (ext4, NTFS as
// ntfs-3g mounts it) they are two files.
// A rename that changes only the case is a rename: nothing is deleted.
TEST_F(IdentityTest, NamesMatchAsTheFileSystemMatchesThem) {
  struct Row {
    const char* name;
    std::optional<MountKind> mount;
    bool folds;
  } const rows[] = {
      {"exFAT through FUSE", MountKind::ExfatFuse, true},
      {"NTFS through ntfs-3g", MountKind::NtfsFuse, false},
      {"the temporary folder", std::nullopt, false},
  };
  int i = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string dir = makeDir(numbered("c", i++));
    std::unique_ptr<TestMount> m;
    if (row.mount && !(m = mount(*row.mount, dir))) continue;
    fs::create_directories(dir + "/Docs");
    std::string stored = dir + "/Docs/Report.txt";
    // Dropped again as a path spelled otherwise, its folder's name too.
    std::string upper = dir + (row.folds ? "/DOCS" : "/Docs") + "/REPORT.TXT";
    std::string notes = dir + "/Docs/Notes.txt";
    std::ofstream(stored) << "report\n";
    if (!row.folds) std::ofstream(upper) << "another report\n";
    std::ofstream(notes) << "notes\n";

    headless::Script s;
    s.then([&](headless::Desktop& d) {
       EXPECT_TRUE(d.drop(d.mainWindow(), {stored, notes}));
     }).then([&](headless::Desktop& d) {
      EXPECT_TRUE(d.drop(d.mainWindow(), {upper}));
    });
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    std::vector<std::string> keys = recordKeys();
    std::vector<std::string> lines;
    std::istringstream list(text(dir + "/Docs/.hidden"));
    for (std::string line; std::getline(list, line);) lines.push_back(line);
    if (row.folds) {
      EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
                (std::set<std::string>{stored, notes}));
      EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
                (std::set<std::string>{"Report.txt", "Notes.txt"}));
    } else {
      EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
                (std::set<std::string>{stored, upper, notes}));
      EXPECT_EQ(
          std::set<std::string>(lines.begin(), lines.end()),
          (std::set<std::string>{"Report.txt", "REPORT.TXT", "Notes.txt"}));
    }

    // Renamed in case only, then emptied: the rest goes, it stays.
    win16::detail::resetDosCache();
    fs::rename(notes, dir + "/Docs/NOTES.txt");
    headless::Script empty;
    empty.then(chooseEmptyTrash);
    empty.expectBox(box("Unable to delete " + notes + " -- No such path!", IDOK,
                        kOkCancel));
    empty.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(empty)));
    EXPECT_EQ(text(dir + "/Docs/NOTES.txt"), "notes\n");
    EXPECT_FALSE(exists(stored));
    EXPECT_EQ(recordKeys(), std::vector<std::string>{notes});
    std::remove(recordPath().c_str());
  }
  skipIfRefused();
}

// What the program itself changes after the drop is no change of the file:
// the late change that brings file managers' views up to date, made as a
// run ends, leaves every file and folder deleted at the next emptying,
// wherever it is kept.
TEST_F(IdentityTest, TheProgramsOwnLateChangeIsNoChange) {
  std::vector<Place> ps =
      places({MountKind::Tmpfs, MountKind::Btrfs, MountKind::OldExt4,
              MountKind::Overlay, MountKind::ExfatFuse},
             "file.txt=f\nfolder/inside.txt=i");
  std::vector<std::string> dropped;
  for (const Place& p : ps) {
    fs::create_directories(p.dir + "/folder");
    if (!exists(p.dir + "/file.txt"))
      std::ofstream(p.dir + "/file.txt") << "f\n";
    if (!exists(p.dir + "/folder/inside.txt"))
      std::ofstream(p.dir + "/folder/inside.txt") << "i\n";
    dropped.push_back(p.dir + "/file.txt");
    dropped.push_back(p.dir + "/folder");
  }
  headless::Script drop;
  drop.then([&](headless::Desktop& d) {
    EXPECT_TRUE(d.drop(d.mainWindow(), dropped));
  });
  drop.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(drop)));
  headless::Script empty;
  empty.then(chooseEmptyTrash);
  expectCleanRun(run(std::move(empty)));
  for (const std::string& p : dropped) EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(recordKeys().empty());
  skipIfRefused();
}

}  // namespace
}  // namespace vumbletest
