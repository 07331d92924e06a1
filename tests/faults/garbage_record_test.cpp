// A record file edited by hand into garbage, or cut off: the program starts,
// loads the keys that are well formed, and when it records a drop and a
// restore, every other line of the file (and so every key it did not touch)
// is still there, in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/harness.h"

namespace faults {
namespace {

struct GarbageCase {
  const char* name;
  // The record's text around the good keys: `good` is the text of the
  // well-formed key lines (each "PATH=\n").
  std::string (*make)(const std::string& good);
  bool keysLoad;  // false: the garbage leaves no section to load from
};

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

const GarbageCase kCases[] = {
    {"MarksCommentsOtherSections",
     [](const std::string& good) {
       return "\xEF\xBB\xBF; edited by hand\r\n[Other]\r\nx=1\r\n"
              "[TrashedFiles]\r\n" +
              good + "; a comment in the section\n\n[More]\nlost=no\n";
     },
     true},
    {"NulBytesAndALongLine",
     [](const std::string& good) {
       std::string half = good.substr(0, good.find('\n') + 1);
       // The long line stands in a section of its own: as a key of the
       // trash it would fill the whole block of names that the program
       // reads, and keys after it could not be loaded.
       return "[TrashedFiles]\n" + half + std::string("bin\0ary\0=\0\n", 11) +
              good.substr(half.size()) + "[Long]\n" + std::string(100000, 'z') +
              "=\n";
     },
     true},
    {"BinaryNoise",
     [](const std::string& good) {
       std::string noise = randomBytes(4096, 7);
       return "[TrashedFiles]\n" + good + noise + "\n";
     },
     true},
    {"CutInTheLastKey",
     [](const std::string& good) {
       // The file ends inside a key line, after "=" was lost.
       return "[TrashedFiles]\n" + good + good.substr(0, good.find('=') - 3);
     },
     true},
    {"CutInTheHeader",
     [](const std::string&) { return std::string("[Trashed"); }, false},
    {"NothingButNoise",
     [](const std::string&) { return randomBytes(8192, 11); }, false},
};

// The file's lines, without their CR LF or LF ends.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(from, nl - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    from = nl + 1;
  }
  return lines;
}

bool isSubsequence(const std::vector<std::string>& small,
                   const std::vector<std::string>& big, std::string* missing) {
  std::size_t j = 0;
  for (const std::string& s : small) {
    while (j < big.size() && big[j] != s) ++j;
    if (j == big.size()) {
      *missing = s.substr(0, 80);
      return false;
    }
    ++j;
  }
  return true;
}

void PrintTo(const GarbageCase& gc, std::ostream* os) { *os << gc.name; }

class GarbageRecordTest : public ::testing::TestWithParam<GarbageCase> {};

TEST_P(GarbageRecordTest, StartsLoadsWhatIsWellFormedAndLosesNoKey) {
  const GarbageCase& gc = GetParam();
  Sandbox sb;
  std::vector<std::string> goodPaths = sb.makeFiles(sb.data(), "g", 4);
  std::string good;
  for (const auto& p : goodPaths) {
    makeHidden(p);  // trashed earlier
    good += p + "=\n";
  }
  const std::string fresh = sb.makeFiles(sb.data(), "new", 1).front();
  ASSERT_EQ(system(("mkdir -p '" + sb.config() + "/vumble'").c_str()), 0);
  const std::string text = gc.make(good);
  writeFile(recordPath(sb.config()), text);

  Outcome o = sb.run("answer no Empty Trash?\nlines\nquit\n");
  EXPECT_EQ(o.status, 0) << "the program did not start and end cleanly";
  std::set<std::string> loaded(o.lines.begin(), o.lines.end());
  if (gc.keysLoad) {
    for (const auto& p : goodPaths) EXPECT_TRUE(loaded.count(p)) << p;
  }
  EXPECT_EQ(readFile(recordPath(sb.config())), text)
      << "starting and closing changed the record";

  // Drop a new file and restore the first good key.
  auto first = std::find(o.lines.begin(), o.lines.end(), goodPaths[0]);
  std::string script = "answer no Empty Trash?\ndrop " + escaped(fresh) + "\n";
  if (gc.keysLoad && first != o.lines.end()) {
    // The new file's line sorts after every good one ("new" > "g").
    script += "restore " + std::to_string(first - o.lines.begin()) + "\n";
  }
  Outcome changed = sb.run(script + "lines\nquit\n");
  EXPECT_EQ(changed.status, 0);
  for (const Box& b : changed.boxes) EXPECT_TRUE(b.expected) << b.text;

  const std::string now = readFile(recordPath(sb.config()));
  std::vector<std::string> kept = linesOf(text);
  if (gc.keysLoad) {
    kept.erase(std::find(kept.begin(), kept.end(), goodPaths[0] + "="));
    EXPECT_FALSE(isHidden(goodPaths[0]));
  }
  std::string missing;
  EXPECT_TRUE(isSubsequence(kept, linesOf(now), &missing))
      << "a line the program did not touch was lost: " << escaped(missing);
  Record record = readRecord(sb.config());
  EXPECT_EQ(std::count(record.keys.begin(), record.keys.end(), fresh), 1);
  EXPECT_TRUE(isHidden(fresh));

  // And the next start loads the new key with the others.
  Outcome again = sb.run("answer no Empty Trash?\nlines\nquit\n");
  EXPECT_EQ(again.status, 0);
  std::set<std::string> reloaded(again.lines.begin(), again.lines.end());
  EXPECT_TRUE(reloaded.count(fresh));
  for (std::size_t i = gc.keysLoad ? 1 : 4; i < goodPaths.size(); ++i)
    EXPECT_TRUE(reloaded.count(goodPaths[i])) << goodPaths[i];
}

INSTANTIATE_TEST_SUITE_P(Records, GarbageRecordTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GarbageCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace faults
