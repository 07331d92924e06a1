// Dropping files on the window or its icon: each is recorded, listed and
// hidden; what cannot be trashed whole is refused and left as it was.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

using DroppingTest = ProgramTest;

// Drops `paths` on the icon in one drop; `seen` gets the list afterwards.
void dropAndList(headless::Script& s, std::vector<std::string>& seen,
                 std::vector<std::string> paths) {
  s.then([paths](headless::Desktop& d) {
     EXPECT_TRUE(d.drop(d.mainWindow(), paths));
   }).then([&seen](headless::Desktop& d) { seen = listLines(d); });
}

TEST_F(DroppingTest, EachKindOfFileIsHiddenListedAndRecorded) {
  struct Case {
    const char* name;
    bool directory;
    WORD before;  // attributes given before the drop, besides the file type
    bool marked;  // the entry carries "!"
  } const cases[] = {
      {"a visible file", false, 0, false},
      {"an archived file keeps its archive bit", false, _A_ARCH, false},
      {"an already hidden file is not touched", false, _A_HIDDEN, true},
      {"a read-only file stays read-only", false, _A_RDONLY, false},
      {"a hidden read-only file", false, _A_RDONLY | _A_HIDDEN, true},
      {"a directory", true, 0, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "case" + std::to_string(i++);
    std::string p = c.directory ? makeDir(name) : makeFile(name);
    const WORD type = c.directory ? _A_SUBDIR : 0;
    setAttrib(p, static_cast<WORD>(type | c.before));
    const int before = attrib(p);
    ASSERT_EQ(before, type | c.before);

    std::string entry = (c.marked ? "!" : "") + p;
    std::vector<std::string> seen;
    headless::Script s;
    dropAndList(s, seen, {p});
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));

    EXPECT_EQ(seen, std::vector<std::string>{entry});
    EXPECT_EQ(recordKeys(), std::vector<std::string>{entry});
    EXPECT_EQ(attrib(p), before | _A_HIDDEN);
    EXPECT_TRUE(exists(p));
    std::remove(recordPath().c_str());
  }
}

TEST_F(DroppingTest, AFileAlreadyInTheTrashIsNotAddedAgain) {
  // Once trashed, a file is hidden: a second entry would carry the mark, and
  // restoring the plain one would leave the marked one to delete the file
  // the user took back.
  struct Case {
    const char* name;
    bool oneDrop;
    const char* before;  // the entry already recorded, "" none
  } const cases[] = {{"in two drops", false, ""},
                     {"twice in one drop", true, ""},
                     {"recorded marked by another copy", false, "!"},
                     {"recorded plain by another copy", false, "="}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = makeFile("twice" + std::to_string(i++));
    const int before = attrib(p);
    std::string entry = p;
    if (*c.before == '!') {
      hide(p);
      entry = "!" + p;
    }
    if (*c.before) trash({entry});
    std::vector<std::string> seen;
    headless::Script s;
    if (c.oneDrop) {
      dropAndList(s, seen, {p, p});
    } else {
      dropAndList(s, seen, {p});
      if (!*c.before) dropAndList(s, seen, {p});
    }
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(seen, std::vector<std::string>{entry});
    EXPECT_EQ(recordKeys(), std::vector<std::string>{entry});
    EXPECT_EQ(attrib(p), before | _A_HIDDEN);

    // Taken back, it is out of the trash, visible unless it was hidden
    // before it was first trashed.
    headless::Script t;
    t.then([](headless::Desktop& d) {
       d.restore(d.mainWindow());
     }).then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
    expectCleanRun(run(std::move(t)));
    EXPECT_TRUE(exists(p));
    EXPECT_EQ(attrib(p), *c.before == '!' ? before | _A_HIDDEN : before);
    EXPECT_TRUE(recordKeys().empty());
    std::remove(recordPath().c_str());
  }
}

// A file already in the trash under one path adds nothing when dropped
// under another spelling of it: "." and doubled or trailing "/", a folder
// that is a link to its folder, a bind mount of its folder. Taken back, it
// stays out of sight of no entry, and emptying deletes nothing.
TEST_F(DroppingTest, OneFileUnderAnySpellingIsOneEntry) {
  std::string real = makeDir("real");
  std::string p = makeFile("real/x");
  std::string link = path("link");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  std::vector<std::string> spellings = {link + "/x", real + "/./x",
                                        real + "//x", real + "/x/"};
  std::string bound = makeDir("bound");
  bool bind =
      mount(real.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (bind)
    spellings.push_back(bound + "/x");
  else
    std::printf(
        "bind mounts are not permitted here: that spelling is not "
        "tried (run as root to try it)\n");
  const int before = attrib(p);

  std::vector<std::string> seen;
  headless::Script s;
  dropAndList(s, seen, {p});
  for (const std::string& other : spellings) dropAndList(s, seen, {other});
  s.then([](headless::Desktop& d) {
     d.restore(d.mainWindow());
   }).then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); });
  expectCleanRun(run(std::move(s)));
  EXPECT_TRUE(recordKeys().empty());
  EXPECT_EQ(attrib(p), before);

  // Each spelling on its own is kept as the path it names, written clean.
  for (const std::string& other : {real + "/./x", real + "//x", real + "/x/"}) {
    SCOPED_TRACE(other);
    headless::Script t;
    dropAndList(t, seen, {other});
    t.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(t)));
    EXPECT_EQ(recordKeys(), std::vector<std::string>{p});
    std::remove(recordPath().c_str());
    setAttrib(p, 0);
  }
  if (bind) umount2(bound.c_str(), MNT_DETACH);
  EXPECT_TRUE(exists(p));
}

// The identity the hide left: hiding the file changed its change time,
// which the identity keeps.
TEST_F(DroppingTest, TheKeyHoldsTheIdentityOfTheFileTrashed) {
  std::string p = makeFile("a.txt");
  std::vector<std::string> seen;
  headless::Script s;
  dropAndList(s, seen, {p});
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  char id[320];
  ASSERT_EQ(_dos_getfileid(p.c_str(), id, sizeof id), 0u);
  EXPECT_EQ(recordValue(p), std::string(id));
  EXPECT_NE(std::string(id), "");
}

TEST_F(DroppingTest, SeveralFilesInOneDropAreListedSortedAndSurviveARestart) {
  std::string c = makeFile("c.txt");
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  const int before = attrib(a);
  std::vector<std::string> seen;
  headless::Script s;
  dropAndList(s, seen, {c, "", a, b});  // an empty path is skipped
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(seen, (std::vector<std::string>{a, b, c}));
  // Recorded in the order of the drop.
  EXPECT_EQ(recordKeys(), (std::vector<std::string>{c, a, b}));
  for (const std::string& p : {a, b, c})
    EXPECT_EQ(attrib(p), before | _A_HIDDEN) << p;

  std::vector<std::string> again;
  headless::Script t;
  t.then([&](headless::Desktop& d) { again = listLines(d); });
  t.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(t)));
  EXPECT_EQ(again, (std::vector<std::string>{a, b, c}));
}

TEST_F(DroppingTest, AFileThatCannotBeTrashedSafelyIsRefusedAndSaysSo) {
  // Without its attributes or its identity a file cannot be trashed soundly,
  // and the files the platform keeps for itself are never trashed.
  enum Kind { Missing, Record, HiddenList };
  struct Case {
    const char* name;
    Kind kind;
    const char* reason;
    int answer;
  } const cases[] = {
      {"a file that is not there", Missing, "Access Denied!", IDOK},
      {"the record file itself", Record, "File in use!", IDOK},
      {"a folder's .hidden list", HiddenList, "File in use!", IDOK},
      {"Cancel leaves the rest of the drop", Missing, "Access Denied!",
       IDCANCEL},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    makeDir("d" + n);
    std::string hidden = makeFile("d" + n + "/hidden.txt");
    hide(hidden);  // the folder has a .hidden list now
    writeRecord("[TrashedFiles]\n");
    std::string subject = c.kind == Missing  ? path("d" + n + "/missing.txt")
                          : c.kind == Record ? recordPath()
                                             : path("d" + n + "/.hidden");
    ASSERT_EQ(exists(subject), c.kind != Missing) << subject;
    std::string next = makeFile("d" + n + "/next.txt");
    const int nextBefore = attrib(next);
    const std::string recordBefore = recordText();

    std::vector<std::string> seen;
    headless::Script s;
    dropAndList(s, seen, {subject, next});
    s.expectBox(box("Unable to trash " + subject + " -- " + c.reason, c.answer,
                    kOkCancel));
    if (c.answer == IDOK) s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));

    std::vector<std::string> left;
    if (c.answer == IDOK) left.push_back(next);
    EXPECT_EQ(seen, left);
    EXPECT_EQ(recordKeys(), left);
    EXPECT_EQ(attrib(next),
              c.answer == IDOK ? nextBefore | _A_HIDDEN : nextBefore);
    if (c.kind == Record) {
      // Emptied, the trash takes nothing of the record with it.
      headless::Script t;
      t.then([](headless::Desktop& d) {
        d.chooseSystemMenuItem(d.mainWindow(), 1616);
      });
      expectCleanRun(run(std::move(t)));
      EXPECT_TRUE(exists(recordPath()));
    }
    std::remove(recordPath().c_str());
  }
}

// Every path the system names has its entry, with the mark; a longer path
// (which no file can have: the folders of such a drop hold none) would
// come back cut, and a cut path is another file's.
TEST_F(DroppingTest, APathWhoseEntryWouldNotFitIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::size_t length;
    bool hidden;
    bool refused;
    int answer;  // to the refusal
  } const cases[] = {
      {"4,095 bytes, visible: fits", 4095, false, false, 0},
      {"4,095 bytes, hidden: fits with its mark", 4095, true, false, 0},
      {"4,096 bytes", 4096, false, true, IDOK},
      {"10,000 bytes", 10000, false, true, IDOK},
      {"4,096 bytes, Cancel leaves the rest of the drop", 4096, false, true,
       IDCANCEL},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = deepPath(c.length);
    ASSERT_EQ(p.size(), c.length);
    if (!c.refused) {
      FILE* f = std::fopen(p.c_str(), "w");
      ASSERT_NE(f, nullptr) << std::strerror(errno);
      std::fclose(f);
    }
    if (c.hidden) hide(p);
    const int before = attrib(p);
    std::string next = path("after" + std::to_string(i++) + ".txt");
    FILE* f = std::fopen(next.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const int nextBefore = attrib(next);

    std::string entry = (c.hidden ? "!" : "") + p;
    std::vector<std::string> seen;
    headless::Script s;
    dropAndList(s, seen, {p, next});
    // The box shows what fits of the path, marked as cut.
    if (c.refused)
      s.expectBox(
          box("Unable to trash " + p.substr(0, 4092) + "... -- Path too long!",
              c.answer, kOkCancel));
    const bool nextTrashed = !c.refused || c.answer != IDCANCEL;
    if (!c.refused || nextTrashed) s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));

    std::vector<std::string> lines;
    if (!c.refused) lines.push_back(entry);
    if (nextTrashed) lines.push_back(next);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(seen, lines);
    std::vector<std::string> keys;
    if (!c.refused) keys.push_back(entry);
    if (nextTrashed) keys.push_back(next);
    EXPECT_EQ(recordKeys(), keys);
    EXPECT_EQ(attrib(p), c.refused ? before : before | _A_HIDDEN);
    EXPECT_EQ(attrib(next), nextTrashed ? nextBefore | _A_HIDDEN : nextBefore);
    std::remove(recordPath().c_str());
    std::filesystem::remove_all(path(std::string(200, 'd')));
  }
}

TEST_F(DroppingTest, ADropThatCannotBeRecordedHidesNothingAndSaysSo) {
  // The record file's folder cannot be made under a regular file, not even
  // by root.
  std::string blocker = root_ + "/not-a-folder";
  FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);

  struct Case {
    const char* name;
    int answer;
    std::size_t boxes;
  } const cases[] = {{"OK goes on with the next file", IDOK, 3},
                     {"Cancel leaves the rest of the drop", IDCANCEL, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a = makeFile("a.txt");
    std::string b = makeFile("b.txt");
    const int before = attrib(a);
    ASSERT_EQ(attrib(b), before);
    std::vector<std::string> seen;
    headless::Script s;
    dropAndList(s, seen, {a, b});
    // A record that cannot be where it belongs is not used, and that is said
    // once at the start.
    s.expectBox(box("Unable to use " + blocker +
                        "/vumble/VUMBLE.INI -- Others can change it!",
                    IDOK, MB_OK | MB_ICONEXCLAMATION));
    s.expectBox(box("Unable to trash " + a + " -- Cannot record it!", c.answer,
                    kOkCancel));
    if (c.answer == IDOK)
      s.expectBox(box("Unable to trash " + b + " -- Cannot record it!", IDOK,
                      kOkCancel));
    headless::Result r = run(std::move(s));
    expectCleanRun(r);
    EXPECT_EQ(r.boxes.size(), c.boxes);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(attrib(a), before);
    EXPECT_EQ(attrib(b), before);
  }
}

TEST_F(DroppingTest, AFileThatCannotBeHiddenIsNotTrashedAndSaysSo) {
  // A sticky folder of another user's takes no .hidden line of the user's
  // (it would lock the others out of it), though the user's own file there
  // may be deleted: the file would be in the trash yet in plain sight of
  // every file manager.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to make a folder of another user's";
  struct Case {
    const char* name;
    int answer;
  } const cases[] = {{"OK goes on with the next file", IDOK},
                     {"Cancel leaves the rest of the drop", IDCANCEL}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    std::string locked = makeDir("locked" + n);
    std::string stuck = makeFile("locked" + n + "/a.txt");
    std::string free = makeFile("free" + n + ".txt");
    const int before = attrib(stuck);
    for (const std::string& p : {files_, stuck, free, config_})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
    ASSERT_EQ(::chmod(locked.c_str(), 01777), 0);
    std::string report = runUnprivileged([&](auto say) {
      std::vector<std::string> seen;
      headless::Script s;
      dropAndList(s, seen, {stuck, free});
      s.expectBox(box("Unable to trash " + stuck + " -- Cannot hide it!",
                      c.answer, kOkCancel));
      if (c.answer == IDOK) s.expectBox(emptyTrashQuestion(IDNO));
      headless::Result r = run(std::move(s));
      for (const std::string& f : r.failures) say("FAIL " + f);
      for (const std::string& l : seen) say("line " + l);
      say("exit " + std::to_string(r.exitCode));
    });
    ::chmod(locked.c_str(), 0755);
    if (report.rfind("SKIP", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(report,
              (c.answer == IDOK ? "line " + free + "\n" : "") + "exit 0\n");
    EXPECT_EQ(recordKeys(), c.answer == IDOK ? std::vector<std::string>{free}
                                             : std::vector<std::string>{});
    EXPECT_EQ(attrib(stuck), before);
    EXPECT_EQ(attrib(free) & _A_HIDDEN, c.answer == IDOK ? _A_HIDDEN : 0);
    std::remove(recordPath().c_str());
  }
}

// A record of `count` entries of files that need not exist, each with an
// identity, so that a start lists them all as they are.
std::string recordOf(int count) {
  std::string text = "[TrashedFiles]\n";
  for (int i = 0; i < count; ++i)
    text += "/elsewhere/f" + std::to_string(100000 + i) + "={0}\n";
  return text;
}

TEST_F(DroppingTest, WhatTheFullListCannotShowIsNeitherRecordedNorHidden) {
  // The list holds 32,767 lines; one place is left.
  writeRecord(recordOf(0x7FFF - 1));
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  std::string c = makeFile("c.txt");
  const int before = attrib(a);
  std::size_t count = 0;
  headless::Script s;
  s.then([&](headless::Desktop& d) {
     EXPECT_TRUE(d.drop(d.mainWindow(), {a, b, c}));
   }).then([&](headless::Desktop& d) { count = listLines(d).size(); });
  s.expectBox(box("Unable to trash " + b + " -- Trash is full!", IDOK,
                  MB_OK | MB_ICONEXCLAMATION));
  s.expectBox(emptyTrashQuestion(IDNO));
  headless::Result r = run(std::move(s));
  expectCleanRun(r);
  EXPECT_EQ(r.boxes.size(), 2u);  // one for the drop, and the close
  EXPECT_EQ(count, 0x7FFFu);
  EXPECT_EQ(attrib(a), before | _A_HIDDEN);
  EXPECT_EQ(attrib(b), before);
  EXPECT_EQ(attrib(c), before);
  std::vector<std::string> keys = recordKeys();
  EXPECT_EQ(keys.size(), 0x7FFFu);
  EXPECT_EQ(keys.back(), a);
}

TEST_F(DroppingTest, ADropOfMorePathsThanTheProgramCountsIsTrashedWhole) {
  // 70,000 paths: more than a signed and more than an unsigned 16-bit count.
  // Every copy after the first adds nothing; the last path is another file.
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  const int before = attrib(a);
  std::vector<std::string> paths(70000, a);
  paths.back() = b;
  std::vector<std::string> seen;
  headless::Script s;
  dropAndList(s, seen, paths);
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(seen, (std::vector<std::string>{a, b}));
  EXPECT_EQ(recordKeys(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(attrib(a), before | _A_HIDDEN);
  EXPECT_EQ(attrib(b), before | _A_HIDDEN);
}

}  // namespace
}  // namespace vumbletest
