// Emptying: every trashed file is deleted for real, with a question before a
// read-only one and a report for each one that cannot be deleted; Cancel in
// any box stops. Also the offers to empty at close and at the end of the
// session.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"
#include "tests/program/mounts.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

namespace sys = win16::detail::sys;

class EmptyingTest : public ProgramTest {
 protected:
  // Empties from the icon's system menu.
  static void emptyFromIcon(headless::Script& s) {
    s.then([](headless::Desktop& d) {
      EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
    });
  }
};

TEST_F(EmptyingTest, EachOutcomeForOneFileAndWhetherTheWalkGoesOn) {
  enum Kind { Deletable, ReadOnly, Missing, Looping, Directory };
  struct Case {
    const char* name;
    Kind kind;
    const char* report;  // the box's text after the path; none when ""
    UINT flags;
    int answer;
    bool gone;    // the file is deleted and leaves the trash
    bool goesOn;  // the next file is dealt with
  } const cases[] = {
      {"deleted at the first try", Deletable, "", 0, 0, true, true},
      {"read-only, Yes", ReadOnly, "?", kYesNoCancel, IDYES, true, true},
      {"read-only, No", ReadOnly, "?", kYesNoCancel, IDNO, false, true},
      {"read-only, Cancel", ReadOnly, "?", kYesNoCancel, IDCANCEL, false,
       false},
      {"no such path, OK", Missing, " -- No such path!", kOkCancel, IDOK, false,
       true},
      {"no such path, Cancel", Missing, " -- No such path!", kOkCancel,
       IDCANCEL, false, false},
      {"any other reason, OK", Looping, " -- Reason Unknown!", kOkCancel, IDOK,
       false, true},
      {"any other reason, Cancel", Looping, " -- Reason Unknown!", kOkCancel,
       IDCANCEL, false, false},
      {"an empty folder, deleted at the first try", Directory, "", 0, 0, true,
       true},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    std::string subject;
    switch (c.kind) {
      case Deletable:
      case ReadOnly:
        subject = makeFile("a" + n + ".txt");
        if (c.kind == ReadOnly) setAttrib(subject, _A_RDONLY);
        break;
      case Missing:
        subject = path("a" + n + ".txt");
        break;
      case Looping:
        // A path through a link to itself: no user can get past it.
        std::filesystem::create_symlink("a" + n, path("a" + n));
        subject = path("a" + n + "/x.txt");
        break;
      case Directory:
        subject = makeDir("a" + n);
        break;
    }
    std::string follower = makeFile("z" + n + ".txt");
    trash({subject, follower});

    std::string text;
    if (c.kind == ReadOnly)
      text = "Delete Readonly file: " + subject + " ?";
    else if (*c.report)
      text = "Unable to delete " + subject + c.report;
    headless::Script s;
    emptyFromIcon(s);
    if (!text.empty()) s.expectBox(box(text, c.answer, c.flags));
    std::vector<std::string> left;
    if (!c.gone) left.push_back(subject);
    if (!c.goesOn) left.push_back(follower);
    if (!left.empty()) s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    expectCleanRun(r);

    EXPECT_EQ(recordKeys(), left);
    EXPECT_EQ(exists(follower), !c.goesOn);
    if (c.kind == Deletable || c.kind == ReadOnly || c.kind == Directory) {
      EXPECT_EQ(exists(subject), !c.gone);
      if (!c.gone) {
        // What stays in the trash stays hidden, and a read-only file that
        // was not confirmed stays read-only.
        const int a = attrib(subject);
        EXPECT_TRUE(a & _A_HIDDEN);
        EXPECT_EQ(a & _A_RDONLY, c.kind == ReadOnly ? _A_RDONLY : 0);
      }
    }
    std::remove(recordPath().c_str());
  }
}

TEST_F(EmptyingTest, WhatTheUserMayNotDeleteIsReportedAndStays) {
  // A folder that only root may change, with a file of root's and a
  // read-only file of the unprivileged user's; a folder only root may enter,
  // so that the attributes of the file in it cannot be read either; beside
  // them a file that user may delete.
  std::string locked = makeDir("locked");
  std::string denied = makeFile("locked/a.txt");
  std::string readOnly = makeFile("locked/b.txt");
  std::string sealed = makeDir("sealed");
  std::string unreadable = makeFile("sealed/c.txt");
  // A read-only file of root's in a folder of the user's: its bit cannot be
  // cleared. A folder whose .hidden the user cannot read: whether the file
  // is still hidden cannot be told.
  std::string stuckDir = makeDir("stuck");
  std::string stuck = makeFile("stuck/d.txt");
  std::string veiledDir = makeDir("veiled");
  std::string veiled = makeFile("veiled/e.txt");
  std::string free = makeFile("z.txt");
  setAttrib(readOnly, _A_RDONLY);
  setAttrib(stuck, _A_RDONLY);
  // Given away before the drop: a change of owner after it is a change of
  // the file (its change time), which no emptying deletes.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(readOnly.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(files_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(free.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(stuckDir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(veiledDir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(veiled.c_str(), 65534, 65534), 0);
  }
  trash({denied, readOnly, unreadable, stuck, veiled, free});
  if (root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(config_))
      ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(config_.c_str(), 65534, 65534), 0);
    for (const auto& e : std::filesystem::directory_iterator(files_)) {
      if (e.path().filename().string()[0] == '.') {
        ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
      }
    }
  }
  ASSERT_EQ(::chmod((veiledDir + "/.hidden").c_str(), 0), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(sealed.c_str(), 0), 0);

  std::string report = runUnprivileged([&](auto say) {
    headless::Script s;
    s.then([](headless::Desktop& d) {
      d.chooseSystemMenuItem(d.mainWindow(), 1616);
    });
    s.expectBox(box("Unable to delete " + denied + " -- Access Denied!", IDOK,
                    kOkCancel));
    s.expectBox(
        box("Delete Readonly file: " + readOnly + " ?", IDYES, kYesNoCancel));
    s.expectBox(box("Unable to delete " + readOnly + " -- Access Denied!", IDOK,
                    kOkCancel));
    s.expectBox(box("Unable to delete " + unreadable + " -- Access Denied!",
                    IDOK, kOkCancel));
    // Asked once; the bit does not clear, and that is said once.
    s.expectBox(
        box("Delete Readonly file: " + stuck + " ?", IDYES, kYesNoCancel));
    s.expectBox(box("Unable to delete " + stuck + " -- Access Denied!", IDOK,
                    kOkCancel));
    s.expectBox(box("Unable to delete " + veiled + " -- Access Denied!", IDOK,
                    kOkCancel));
    s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    reportRun(r, say);
  });
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "exit 0\n");
  ::chmod(locked.c_str(), 0755);
  ::chmod(sealed.c_str(), 0755);

  ::chmod((veiledDir + "/.hidden").c_str(), 0644);

  EXPECT_EQ(recordKeys(), (std::vector<std::string>{
                              denied, readOnly, unreadable, stuck, veiled}));
  EXPECT_TRUE(exists(unreadable));
  EXPECT_TRUE(exists(stuck));
  EXPECT_TRUE(exists(veiled));
  EXPECT_EQ(attrib(stuck) & (_A_HIDDEN | _A_RDONLY), _A_HIDDEN | _A_RDONLY);
  EXPECT_FALSE(exists(free));
  EXPECT_EQ(attrib(denied) & (_A_HIDDEN | _A_RDONLY), _A_HIDDEN);
  // Its read-only bit was cleared on Yes; it stays without it.
  EXPECT_EQ(attrib(readOnly) & (_A_HIDDEN | _A_RDONLY), _A_HIDDEN);
}

TEST_F(EmptyingTest, AMarkedEntryIsDeletedByItsPathAndItsKeyGoes) {
  std::string p = makeFile("marked.txt");
  hide(p);
  trash({"!" + p});
  headless::Script s;
  emptyFromIcon(s);
  expectCleanRun(run(std::move(s)));
  EXPECT_FALSE(exists(p));
  EXPECT_TRUE(recordKeys().empty());
}

TEST_F(EmptyingTest, CancelOnTheSecondOfFourStopsWithTheOtherThreeLeft) {
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  std::string c = makeFile("c.txt");
  std::string d = makeFile("d.txt");
  setAttrib(b, _A_RDONLY);
  setAttrib(c, _A_RDONLY);
  trash({a, b, c, d});
  std::vector<std::string> lines;
  std::string titleAfter;
  headless::Script s;
  emptyFromIcon(s);
  s.then([&](headless::Desktop& dt) {
    lines = listLines(dt);
    titleAfter = dt.title(dt.mainWindow());
  });
  s.expectBox(box("Delete Readonly file: " + b + " ?", IDCANCEL, kYesNoCancel));
  s.expectBox(emptyTrashQuestion(IDNO));
  headless::Result r = run(std::move(s));
  expectCleanRun(r);
  EXPECT_EQ(r.boxes.size(), 2u);  // the one Cancel answered, and the close
  EXPECT_FALSE(exists(a));
  for (const std::string& p : {b, c, d}) EXPECT_TRUE(exists(p)) << p;
  EXPECT_EQ(lines, (std::vector<std::string>{b, c, d}));
  EXPECT_EQ(recordKeys(), (std::vector<std::string>{b, c, d}));
  EXPECT_EQ(titleAfter, "Vumble");
}

TEST_F(EmptyingTest, TheCaptionNamesEachFileInTurnAndIsVumbleAgainAfter) {
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  std::string c = makeFile("c.txt");
  setAttrib(b, _A_RDONLY);
  trash({"!" + a, b, c});
  std::string titleWhileAsked;
  std::vector<std::string> history;
  headless::Script s;
  emptyFromIcon(s);
  s.then(
      [&](headless::Desktop& d) { history = d.titleHistory(d.mainWindow()); });
  s.expectBox(box("Delete Readonly file: " + b + " ?", IDYES, kYesNoCancel,
                  [&](headless::Desktop& d) {
                    titleWhileAsked = d.title(d.mainWindow());
                  }));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(titleWhileAsked, b);
  // The mark is not part of the caption.
  EXPECT_EQ(history, (std::vector<std::string>{"Vumble", a, b, c, "Vumble"}));
  EXPECT_TRUE(recordKeys().empty());
}

// Saved over while "Delete Readonly file" is up: Yes clears no bit of the
// file now at the path, and deletes nothing; the box says what happened.
TEST_F(EmptyingTest, YesToAReadOnlyFileReplacedMeanwhileChangesNothing) {
  std::string locked = makeFile("locked.txt");
  setAttrib(locked, _A_RDONLY);
  trash({locked});
  headless::Script s;
  s.then([](headless::Desktop& d) {
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  s.expectBox(box("Delete Readonly file: " + locked + " ?", IDYES, kYesNoCancel,
                  [&](headless::Desktop&) {
                    std::string other = makeFile("other.txt");
                    ASSERT_EQ(::chmod(other.c_str(), 0444), 0);
                    std::filesystem::rename(other, locked);
                  }));
  s.expectBox(box("Unable to delete " + locked + " -- File was replaced!", IDOK,
                  kOkCancel));
  expectCleanRun(run(std::move(s)));
  EXPECT_TRUE(exists(locked));
  struct stat st;
  ASSERT_EQ(::stat(locked.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_TRUE(recordKeys().empty());
}

TEST_F(EmptyingTest, AnEmptyTrashEmptiesWithoutABoxOrAPicture) {
  std::vector<std::string> history;
  std::uint32_t handle = 0;
  headless::Script s;
  s.then([](headless::Desktop& d) {
     // The grayed item cannot be chosen; the command itself can be sent.
     EXPECT_FALSE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
     EXPECT_TRUE(d.systemCommand(d.mainWindow(), 1616));
   }).then([&](headless::Desktop& d) {
    history = d.titleHistory(d.mainWindow());
    handle = d.pixelRgb(d.mainWindow(), 15, 2);
  });
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(history, std::vector<std::string>{"Vumble"});
  EXPECT_EQ(handle, 0xFFFFFFu);  // still the empty can's handle
}

TEST_F(EmptyingTest, ClosingOrEndingTheSessionOffersToEmpty) {
  struct Case {
    const char* name;
    headless::Step action;
    int answer;
  } const cases[] = {
      {"closed from the system menu, Yes",
       [](headless::Desktop& d) { d.close(d.mainWindow()); }, IDYES},
      {"closed from the system menu, No",
       [](headless::Desktop& d) { d.close(d.mainWindow()); }, IDNO},
      {"the session ends, Yes",
       [](headless::Desktop& d) { EXPECT_TRUE(d.endSession()); }, IDYES},
      {"the session ends, No",
       [](headless::Desktop& d) { EXPECT_TRUE(d.endSession()); }, IDNO},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = makeFile(numbered("f", i++) + ".txt");
    trash({p});
    headless::Script s;
    s.then(c.action);
    s.expectBox(emptyTrashQuestion(c.answer));
    headless::Result r = run(std::move(s));
    expectCleanRun(r);
    EXPECT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(exists(p), c.answer == IDNO);

    // The trash is still there at the next start after No.
    std::vector<std::string> next;
    headless::Script t;
    t.then([&](headless::Desktop& d) { next = listLines(d); });
    if (c.answer == IDNO) t.expectBox(emptyTrashQuestion(IDYES));
    expectCleanRun(run(std::move(t)));
    EXPECT_EQ(next, c.answer == IDNO ? std::vector<std::string>{p}
                                     : std::vector<std::string>{});
    EXPECT_FALSE(exists(p));
  }
}

TEST_F(EmptyingTest, ClosingOrEndingTheSessionWithAnEmptyTrashAsksNothing) {
  const headless::Step ends[] = {
      [](headless::Desktop& d) { d.close(d.mainWindow()); },
      [](headless::Desktop& d) { EXPECT_TRUE(d.endSession()); },
  };
  for (const headless::Step& end : ends) {
    headless::Script s;
    s.then(end);
    headless::Result r = run(std::move(s));
    expectCleanRun(r);
    EXPECT_TRUE(r.boxes.empty());
  }
}

// A file hidden before it was trashed (a marked entry) is deleted only
// while it is still hidden: once another tool showed it, or the user took
// back the same file under another entry, it is the user's again.
TEST_F(EmptyingTest, AMarkedEntryShownAgainIsNotDeleted) {
  std::string p = makeFile("secret.txt");
  hide(p);
  trash({"!" + p});
  ASSERT_EQ(_dos_setfileattr(p.c_str(), 0), 0u);  // another tool shows it
  headless::Script s;
  s.then([](headless::Desktop& d) {
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  expectCleanRun(run(std::move(s)));
  EXPECT_TRUE(exists(p));
  EXPECT_TRUE(recordKeys().empty());
  EXPECT_EQ(attrib(p) & _A_HIDDEN, 0);
}

// Where the file system reports no birth time, the identity holds the
// change time, which hiding the file changes (its attribute record): a
// trashed file is still emptied, and one that `tar xf` made anew at its
// path (on the freed inode, with the archived times and size) is not.
TEST_F(EmptyingTest, WithoutBirthTimesTheFileTrashedIsStillTheOneDeleted) {
  std::string mnt = makeDir("old");
  TestMount disk(MountKind::OldExt4, mnt);
  if (!disk.mounted())
    GTEST_SKIP() << "an ext4 image on a loop device cannot be mounted here ("
                 << disk.why() << "); run as root with e2fsprogs to test it";
  std::string kept = mnt + "/data.csv";
  std::string gone = mnt + "/old.csv";
  std::ofstream(kept) << "1,2\n";
  std::ofstream(gone) << "3,4\n";
  // 128-byte inodes keep whole seconds. The second file's attribute record
  // is written a second later, as it is when a drop crosses a second: its
  // change time after hiding is not the one before. The archive is then
  // unpacked in a later second than the first file was hidden in. Each hide
  // writes two records: the attributes, then the trash's mark.
  int records = 0;
  sys::intercept([&](sys::Call call) {
    if (call == sys::Call::WriteRecord && ++records == 3) sleep(1);
    return 0;
  });
  headless::Script s;
  s.then([&](headless::Desktop& d) {
     EXPECT_TRUE(d.drop(d.mainWindow(), {kept, gone}));
   })
      .then([&](headless::Desktop&) {
        sys::intercept({});
        ASSERT_EQ(records, 4);
        struct stat st;
        ASSERT_EQ(stat(kept.c_str(), &st), 0);
        std::filesystem::remove(kept);
        std::ofstream(kept) << "1,2\n";
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
      })
      .then([](headless::Desktop& d) {
        EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
      });
  s.expectBox(box("Unable to delete " + kept + " -- File was replaced!", IDOK,
                  kOkCancel));
  expectCleanRun(run(std::move(s)));
  EXPECT_TRUE(exists(kept));
  EXPECT_FALSE(exists(gone));
  EXPECT_TRUE(recordKeys().empty());
  EXPECT_EQ(attrib(kept) & _A_HIDDEN, 0);

  // Clearing the read-only bit the user agreed to clear changes the change
  // time too (a second later here): that change is the program's own, and
  // the file is still deleted.
  std::string locked = mnt + "/locked.txt";
  std::ofstream(locked) << "x\n";
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  headless::Script t;
  t.then([&](headless::Desktop& d) {
     EXPECT_TRUE(d.drop(d.mainWindow(), {locked}));
   }).then([](headless::Desktop& d) {
    sys::intercept([](sys::Call call) {
      if (call == sys::Call::ChangeMode) sleep(1);
      return 0;
    });
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  t.expectBox(
      box("Delete Readonly file: " + locked + " ?", IDYES, kYesNoCancel));
  expectCleanRun(run(std::move(t)));
  sys::intercept({});
  EXPECT_FALSE(exists(locked));
}

// An emptying that outlasts a second: the sync due once a second comes
// with a folder's lines taken out ahead of its deletions, and syncs them
// itself. Every file of every folder still goes, its line with it.
TEST_F(EmptyingTest, ASyncDueInTheMiddleOfAFolderTakesNoLineBack) {
  std::vector<std::string> files;
  for (const char* dir : {"first", "second"}) {
    makeDir(dir);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
      files.push_back(makeFile(std::string(dir) + "/" + name));
  }
  trash(files);
  const std::string second = path("second/.hidden");
  bool moved = false;
  int unlinks = 0;
  headless::Script s;
  s.then([&](headless::Desktop& d) {
    // The second is up as the second folder's lines are taken out.
    sys::intercept([&](sys::Call call) {
      if (call == sys::Call::Unlink) ++unlinks;
      if (moved || call != sys::Call::Write) return 0;
      char at[4096];
      std::string link = "/proc/self/fd/" + std::to_string(sys::target().fd);
      ssize_t len = readlink(link.c_str(), at, sizeof at);
      if (len > 0 && std::string(at, static_cast<std::size_t>(len)) == second) {
        moved = true;
        win16::detail::FileRun::current().moveClockOn(
            std::chrono::milliseconds(1500));
      }
      return 0;
    });
    EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
  });
  expectCleanRun(run(std::move(s)));
  sys::intercept({});
  EXPECT_TRUE(moved);
  EXPECT_GE(unlinks, 6);
  for (const std::string& file : files) EXPECT_FALSE(exists(file)) << file;
  for (const char* dir : {"first", "second"}) {
    std::ifstream in(path(std::string(dir) + "/.hidden"));
    for (std::string line; std::getline(in, line);)
      EXPECT_TRUE(line.empty() || line[0] == '/') << dir << ": " << line;
  }
  EXPECT_TRUE(recordKeys().empty());
}

TEST_F(EmptyingTest, OnlyTheVeryFileTrashedIsDeleted) {
  // While the program runs, the file at a trashed path stops being the one
  // that was trashed, or stops being in the trash.
  enum Kind { SavedOver, Remade, ChangedInPlace, ShownElsewhere, KeyGone };
  struct Case {
    const char* name;
    Kind kind;
    const char* report;  // after the path in the box; none when null
    int answer;
  } const cases[] = {
      {"an editor saved over it", SavedOver, " -- File was replaced!", IDOK},
      {"deleted, and a new file made at its path", Remade,
       " -- File was replaced!", IDOK},
      {"Cancel on the box stops the emptying", Remade, " -- File was replaced!",
       IDCANCEL},
      {"written over in place (cp new old, or >> on it)", ChangedInPlace,
       " -- File was changed!", IDOK},
      {"another tool showed it again", ShownElsewhere, nullptr, 0},
      {"its key was taken out of the record by hand", KeyGone, nullptr, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    std::string folder = makeDir("d" + n);
    std::string subject = makeFile("d" + n + "/a.txt");
    std::string elsewhere = makeDir("other" + n);
    std::string stranger = makeFile("other" + n + "/a.txt");
    std::string follower = makeFile("z" + n + ".txt");
    const int visible = attrib(subject);
    trash({subject, follower});
    headless::Script s;
    s.then([&](headless::Desktop&) {
       switch (c.kind) {
         case SavedOver: {
           std::ofstream(folder + "/a.txt.new") << "saved\n";
           std::filesystem::rename(folder + "/a.txt.new", subject);
           break;
         }
         case Remade:
           std::filesystem::remove(subject);
           std::ofstream(subject) << "saved\n";
           break;
         case ChangedInPlace:
           std::ofstream(subject, std::ios::app) << "more\n";
           break;
         case ShownElsewhere:
           std::ofstream(folder + "/.hidden", std::ios::trunc) << "";
           break;
         case KeyGone: {
           // As another copy restores the file: shown again, and its key
           // taken out of the record.
           const std::string kept = recordValue(follower);
           ASSERT_EQ(_dos_setfileattr(subject.c_str(), 0), 0u);
           std::ofstream(recordPath(), std::ios::trunc)
               << "[TrashedFiles]\n"
               << follower << "=" << kept << "\n";
           break;
         }
       }
     }).then([](headless::Desktop& d) {
      EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
    });
    if (c.report)
      s.expectBox(
          box("Unable to delete " + subject + c.report, c.answer, kOkCancel));
    if (c.answer == IDCANCEL) s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    expectCleanRun(r);

    // The subject's entry left the trash in every case; nothing at its path
    // was deleted.
    EXPECT_EQ(recordKeys(), c.answer == IDCANCEL
                                ? std::vector<std::string>{follower}
                                : std::vector<std::string>{});
    EXPECT_EQ(exists(follower), c.answer == IDCANCEL);
    EXPECT_TRUE(exists(subject));
    EXPECT_TRUE(exists(stranger));
    // What is at the path now is not hidden in the trash's name: a new file
    // in the same folder is shown again, and a file shown by another tool
    // (or by a restore stopped half-way) loses the hidden bit its drop gave.
    EXPECT_EQ(attrib(subject), visible);
    EXPECT_EQ(attrib(stranger), visible);
    std::remove(recordPath().c_str());
  }
}

// Where the path no longer leads to the trashed file (its folder moved to
// another parent and another made in its place, or swapped for a link to
// another folder), nothing there is deleted or shown: emptying says "No
// such path!" and keeps the entry; a restore says so too, and OK takes the
// entry out while Cancel keeps it. The trashed file, wherever it went,
// stays as it was.
TEST_F(EmptyingTest, APathThatNoLongerLeadsToTheFileKeepsItsEntry) {
  enum Kind { Moved, Linked };
  struct Case {
    const char* name;
    Kind kind;
    int restoreAnswer;
  } const cases[] = {
      {"folder moved, another made, restore OK", Moved, IDOK},
      {"folder moved, another made, restore Cancel", Moved, IDCANCEL},
      {"folder swapped for a link, restore OK", Linked, IDOK},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    std::string folder = makeDir("proj" + n);
    std::string subject = makeFile("proj" + n + "/a.txt");
    std::string elsewhere = makeDir("other" + n);
    trash({subject});
    // Out of its parent: no folder there is the one it was trashed from.
    std::filesystem::rename(folder, elsewhere + "/proj-old");
    std::string moved = elsewhere + "/proj-old/a.txt";
    if (c.kind == Moved) {
      makeDir("proj" + n);
    } else {
      std::filesystem::create_directory_symlink(elsewhere, folder);
    }
    // Its owner's file of that name there, hidden on purpose.
    std::string stranger = makeFile("proj" + n + "/a.txt");
    hide(stranger);

    headless::Script s;
    s.then([](headless::Desktop& d) {
      EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
    });
    s.expectBox(box("Unable to delete " + subject + " -- No such path!", IDOK,
                    kOkCancel));
    s.then([](headless::Desktop& d) {
       d.restore(d.mainWindow());
     }).then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
    s.expectBox(box("Unable to restore " + subject + " -- No such path!",
                    c.restoreAnswer, kOkCancel));
    if (c.restoreAnswer == IDCANCEL) s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(recordKeys(), c.restoreAnswer == IDCANCEL
                                ? std::vector<std::string>{subject}
                                : std::vector<std::string>{});
    EXPECT_TRUE(exists(stranger));
    EXPECT_NE(attrib(stranger) & _A_HIDDEN, 0);
    EXPECT_TRUE(exists(moved));
    std::remove(recordPath().c_str());
  }
}

TEST_F(EmptyingTest, AFileInTheTrashTwiceIsDeletedOnceAndBothEntriesGo) {
  // Written so by earlier versions; the marked line sorts first.
  struct Case {
    const char* name;
    bool readOnly;  // the first question answered No, the second Yes
  } const cases[] = {{"deleted through its first line", false},
                     {"deleted through its second line", true}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    std::string a = makeFile("a" + n + ".txt");
    std::string b = makeFile("b" + n + ".txt");
    if (c.readOnly) setAttrib(a, _A_RDONLY);
    trash({a, "!" + a, b});
    std::vector<std::string> history;
    headless::Script s;
    emptyFromIcon(s);
    s.then([&](headless::Desktop& d) {
      history = d.titleHistory(d.mainWindow());
    });
    if (c.readOnly) {
      s.expectBox(box("Delete Readonly file: " + a + " ?", IDNO, kYesNoCancel));
      s.expectBox(
          box("Delete Readonly file: " + a + " ?", IDYES, kYesNoCancel));
    }
    headless::Result r = run(std::move(s));
    expectCleanRun(r);
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));
    EXPECT_TRUE(recordKeys().empty());
    // No line was dealt with after the walk's end (a title the same as the
    // one before is no change).
    EXPECT_EQ(history, (std::vector<std::string>{"Vumble", a, b, "Vumble"}));
  }
}

TEST_F(EmptyingTest, NothingIsDeletedWhoseKeyCouldNotGoAfterIt) {
  // The record is read-only to the user who runs the program (root could
  // write it all the same).
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  std::string c = makeFile("c.txt");
  trash({a, b, c});
  if (::geteuid() == 0) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(recordPath().c_str(), 0444), 0);
  std::string report = runUnprivileged([&](auto say) {
    headless::Script s;
    s.then([](headless::Desktop& d) {
      d.chooseSystemMenuItem(d.mainWindow(), 1616);
    });
    s.expectBox(box("Unable to delete " + a + " -- Cannot record it!", IDOK,
                    kOkCancel));
    s.expectBox(box("Unable to delete " + b + " -- Cannot record it!", IDCANCEL,
                    kOkCancel));
    s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    reportRun(r, say);
  });
  ::chmod(recordPath().c_str(), 0644);
  if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "exit 0\n");
  for (const std::string& p : {a, b, c}) {
    EXPECT_TRUE(exists(p)) << p;
    EXPECT_TRUE(attrib(p) & _A_HIDDEN) << p;
  }
  EXPECT_EQ(recordKeys(), (std::vector<std::string>{a, b, c}));
}

}  // namespace
}  // namespace vumbletest
