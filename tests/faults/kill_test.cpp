// Killing the program (kill -9) in the middle of a drop of 1,000 files, of a
// restore of all of them and of an emptying, then starting it again: no file
// is ever hidden without a record, the record file always parses, and
// nothing else on the disk changes.
//
// The child stops itself when its list reaches a given count ("stop-at"):
// the kill then lands exactly after that list change, or a few microseconds
// later, somewhere inside the next file's steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/harness.h"

namespace faults {
namespace {

constexpr int kFiles = 1000;

enum class Phase { Drop, Restore, Empty };

struct KillPoint {
  const char* name;
  Phase phase;
  // Stop when the list holds this many lines; kAtOnce: kill as soon as the
  // command is sent; kAfter: once the command is done.
  int lines;
  int micros;  // how long it runs on after stopping, before the kill
};

constexpr int kAtOnce = -1;
constexpr int kAfter = -2;

const KillPoint kKillPoints[] = {
    {"DropAtOnce", Phase::Drop, kAtOnce, 0},
    {"DropFirstLine", Phase::Drop, 1, 0},
    {"DropSecondLine", Phase::Drop, 2, 40},
    {"DropThird", Phase::Drop, 300, 0},
    {"DropHalf", Phase::Drop, 500, 150},
    {"DropSecondToLast", Phase::Drop, 999, 0},
    {"DropLastLine", Phase::Drop, 1000, 0},
    {"DropLastLineRunOn", Phase::Drop, 1000, 300},
    {"DropDone", Phase::Drop, kAfter, 0},
    {"RestoreMarked", Phase::Restore, 995, 0},
    {"RestoreTenth", Phase::Restore, 900, 0},
    {"RestoreHalf", Phase::Restore, 500, 100},
    {"RestoreMost", Phase::Restore, 100, 0},
    {"RestoreLastRunOn", Phase::Restore, 1, 300},
    {"RestoreEmptied", Phase::Restore, 0, 0},
    {"EmptyFirst", Phase::Empty, 999, 0},
    {"EmptyThird", Phase::Empty, 700, 50},
    {"EmptyTwoThirds", Phase::Empty, 300, 0},
    {"EmptyLastRunOn", Phase::Empty, 1, 200},
    {"EmptyDone", Phase::Empty, kAfter, 0},
};

void PrintTo(const KillPoint& kp, std::ostream* os) { *os << kp.name; }

class KillTest : public ::testing::TestWithParam<KillPoint> {};

TEST_P(KillTest, NoFileIsLostAndNothingElseChanges) {
  const KillPoint& kp = GetParam();
  Sandbox sb;
  std::vector<std::string> paths = sb.makeFiles(sb.data(), "f", kFiles);
  writeFile(sb.data() + "/keep.txt", "not dropped\n");
  mkdir((sb.data() + "/sub").c_str(), 0755);
  writeFile(sb.data() + "/sub/keep.txt", "not dropped either\n");
  std::vector<Tracked> files;
  for (int i = 0; i < kFiles; ++i) {
    bool hidden = i % 100 == 7;  // ten files that were hidden already
    if (hidden) makeHidden(paths[i]);
    files.push_back({paths[i], hidden});
  }
  const Snapshot before = snapshot(sb.data());
  const std::string list = sb.writeList(paths);

  Child child(sb.config(), sb.home());
  child.send("answer no Empty Trash?");
  if (kp.phase != Phase::Drop) {
    child.send("drop-list " + escaped(list));
    ASSERT_TRUE(child.waitFor("ok drop")) << "the drop did not finish";
  }
  if (kp.lines >= 0) child.send("stop-at " + std::to_string(kp.lines));
  const char* command = kp.phase == Phase::Drop      ? "drop"
                        : kp.phase == Phase::Restore ? "restore-all"
                                                     : "empty";
  child.send(kp.phase == Phase::Drop ? "drop-list " + escaped(list)
                                     : std::string(command));
  if (kp.lines >= 0) {
    ASSERT_TRUE(child.waitFor("stopped "))
        << "the list never held " << kp.lines << " lines";
    ASSERT_TRUE(child.killWhenStopped(kp.micros));
  } else {
    if (kp.lines == kAfter) {
      ASSERT_TRUE(child.waitFor(std::string("ok ") + command));
    }
    child.kill();
  }

  // A file made anew at a trashed path is never born hidden: no name of a
  // file gone is left in its folder's list.
  for (const Tracked& t : files) {
    if (!exists(t.path) && isHidden(t.path)) {
      ADD_FAILURE() << t.path << " is gone, its name still listed";
    }
  }

  const Record record = sb.record();
  const Verdict verdict =
      judge(files, record, before, snapshot(sb.data()),
            JudgeRules{kp.phase == Phase::Empty,
                       /*visibleWithKey=*/kp.phase == Phase::Drop ? kFiles : 1,
                       /*goneWithKey=*/kp.phase == Phase::Empty ? kFiles : 0,
                       /*strayLists=*/1});
  for (const std::string& p : verdict.problems) ADD_FAILURE() << p;
  for (const std::string& p : configProblems(sb.config())) ADD_FAILURE() << p;

  // Where the kill landed, as the order of each file's steps says: a line
  // goes into the list before its key is written; a restored file is made
  // visible before its line and key go; an emptying's keys stay on the disk
  // until the folders it deleted from are synced, at its end.
  const int keys = static_cast<int>(record.keys.size());
  if (kp.lines >= 0 && kp.micros == 0) {
    if (kp.phase == Phase::Drop) {
      EXPECT_EQ(keys, kp.lines - 1);
    } else if (kp.phase == Phase::Restore) {
      EXPECT_EQ(keys, kp.lines + 1);
      if (kp.lines < kFiles - 10) {  // past the ten marked entries
        EXPECT_EQ(verdict.caught, 1)
            << "the restored file should be visible before its key goes";
      }
    } else {
      EXPECT_EQ(keys, kFiles);
    }
  }
  if (kp.phase == Phase::Restore && kp.lines >= 0) {
    EXPECT_LE(keys, kp.lines + 1);
  }
  if (kp.lines == kAfter) {
    EXPECT_EQ(keys, kp.phase == Phase::Drop ? kFiles : 0);
  }

  // Started again, the program comes up, lists the whole record, and
  // changes nothing a reader of the record sees by starting and closing.
  Outcome again = sb.run("answer no Empty Trash?\nlines\nquit\n");
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.errors.empty()) << again.errors.front();
  for (const Box& box : again.boxes) {
    EXPECT_TRUE(box.expected) << box.text;
    EXPECT_EQ(box.text, "Empty Trash?");
  }
  std::string why;
  EXPECT_TRUE(listedWhole(record.keys, again.lines, &why)) << why;
  EXPECT_EQ(sb.record().keys, record.keys);

  // Emptied then, the trash deletes what is in it and nothing the kill left
  // out of it: a file restored, or caught visible before it was hidden, or
  // one whose key is gone, survives.
  std::set<std::string> keyed(record.keys.begin(), record.keys.end());
  std::vector<Tracked> emptied = files;
  for (Tracked& t : emptied) {
    const bool inTrash = keyed.count(t.path) || keyed.count("!" + t.path);
    t.takenBack = exists(t.path) && (!isHidden(t.path) || !inTrash);
  }
  Outcome gone = sb.run(
      "answer ok Unable to delete\nanswer no Empty Trash?\nempty\nquit\n");
  EXPECT_EQ(gone.status, 0);
  // What the stopped emptying deleted leaves the trash without a word.
  for (const Box& box : gone.boxes) {
    EXPECT_TRUE(box.expected) << box.text;
    EXPECT_EQ(box.text, "Empty Trash?");
  }
  const Verdict last =
      judge(emptied, sb.record(), before, snapshot(sb.data()),
            JudgeRules{true, /*visibleWithKey=*/0, /*goneWithKey=*/0,
                       /*strayLists=*/1});
  for (const std::string& p : last.problems) ADD_FAILURE() << "emptied: " << p;
  for (const Tracked& t : emptied) {
    if (!t.takenBack) {
      EXPECT_FALSE(exists(t.path)) << t.path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, KillTest, ::testing::ValuesIn(kKillPoints),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
