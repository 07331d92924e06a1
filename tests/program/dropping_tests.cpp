// Dropping files on the window or its icon: each is recorded, listed and
// hidden; what cannot be trashed whole is refused and left as it was.
#include <algorithm>
#include <cstdio>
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

TEST_F(DroppingTest, TheSameFileTwiceGetsAPlainAndAMarkedEntry) {
  struct Case {
    const char* name;
    bool oneDrop;
  } const cases[] = {{"in two drops", false}, {"in one drop", true}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = makeFile("twice" + std::to_string(i++));
    const int before = attrib(p);
    std::vector<std::string> seen;
    headless::Script s;
    if (c.oneDrop) {
      dropAndList(s, seen, {p, p});
    } else {
      dropAndList(s, seen, {p});
      dropAndList(s, seen, {p});
    }
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(seen, (std::vector<std::string>{"!" + p, p}));
    EXPECT_EQ(recordKeys(), (std::vector<std::string>{p, "!" + p}));
    EXPECT_EQ(attrib(p), before | _A_HIDDEN);
    std::remove(recordPath().c_str());
  }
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

TEST_F(DroppingTest, AFileWhoseAttributesCannotBeReadIsSkipped) {
  std::string gone = path("missing.txt");
  std::string here = makeFile("here.txt");
  std::vector<std::string> seen;
  headless::Script s;
  dropAndList(s, seen, {gone, here});
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  EXPECT_EQ(seen, std::vector<std::string>{here});
  EXPECT_EQ(recordKeys(), std::vector<std::string>{here});
  EXPECT_FALSE(exists(gone));
}

// A file whose path is `length` characters long, in a folder of its own.
std::string fileOfLength(const std::string& folder, std::size_t length) {
  std::string name(length - folder.size() - 1, 'n');
  std::string p = folder + "/" + name;
  std::filesystem::create_directories(folder);
  FILE* f = std::fopen(p.c_str(), "w");
  if (f) std::fclose(f);
  return p;
}

TEST_F(DroppingTest, APathWhoseEntryWouldNotFitIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::size_t length;
    bool hidden;
    bool refused;
    int answer;  // to the refusal
  } const cases[] = {
      {"127 characters, visible: fits", 127, false, false, 0},
      {"126 characters, hidden: fits with its mark", 126, true, false, 0},
      {"127 characters, hidden: the mark makes 128", 127, true, true, IDOK},
      {"128 characters", 128, false, true, IDOK},
      {"300 characters", 300, false, true, IDOK},
      {"128 characters, Cancel leaves the rest of the drop", 128, false, true,
       IDCANCEL},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = path("len" + std::to_string(i++));
    if (folder.size() + 2 > 127) GTEST_SKIP() << "temporary folder too deep";
    std::string p = fileOfLength(folder, c.length);
    ASSERT_EQ(p.size(), c.length);
    if (c.hidden) hide(p);
    const int before = attrib(p);
    std::string next = folder + "/after.txt";
    FILE* f = std::fopen(next.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const int nextBefore = attrib(next);

    std::string entry = (c.hidden ? "!" : "") + p;
    std::vector<std::string> seen;
    headless::Script s;
    dropAndList(s, seen, {p, next});
    if (c.refused)
      s.expectBox(box("Unable to trash " + p + " -- Path too long!", c.answer,
                      kOkCancel));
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
  } const cases[] = {{"OK goes on with the next file", IDOK, 2},
                     {"Cancel leaves the rest of the drop", IDCANCEL, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string a = makeFile("a.txt");
    std::string b = makeFile("b.txt");
    const int before = attrib(a);
    ASSERT_EQ(attrib(b), before);
    std::vector<std::string> seen;
    headless::Script s;
    dropAndList(s, seen, {a, b});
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

}  // namespace
}  // namespace vumbletest
