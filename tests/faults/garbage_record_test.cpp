// A record file edited by hand into garbage, or cut off: the program starts,
// loads the keys that are well formed, and when it records a drop and a
// restore, every other line of the file (and so every key it did not touch)
// is still there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/files/dos.h"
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

// Whether every line of `small` is in `big`, as often as it is in `small`;
// a section may have moved as a whole to the end of the file.
bool isSubset(const std::vector<std::string>& small,
              const std::vector<std::string>& big, std::string* missing) {
  std::multiset<std::string> left(big.begin(), big.end());
  for (const std::string& s : small) {
    auto it = left.find(s);
    if (it == left.end()) {
      *missing = s.substr(0, 80);
      return false;
    }
    left.erase(it);
  }
  return true;
}

// The last line when the text does not end with a line end and the line
// begins as an entry does: a key the program's record may cut back.
std::vector<std::string> tornLastLine(const std::string& text) {
  if (text.empty() || text.back() == '\n') return {};
  std::string last = text.substr(text.rfind('\n') + 1);
  if (last.empty() || last[0] != '/') return {};
  return {last};
}

// The record's keys as its reader finds them in `text`.
Record readRecordText(const std::string& text) {
  TempDir dir;
  std::string config = dir.path() + "/c";
  mkdir(config.c_str(), 0700);
  mkdir((config + "/vumble").c_str(), 0700);
  writeFile(recordPath(config), text);
  return readRecord(config);
}

// The value of `key` on its line of `text`; "<none>" without such a line.
std::string valueOf(const std::string& text, const std::string& key) {
  for (const std::string& line : linesOf(text))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<none>";
}

// The lines, each good key's line without its value: "PATH=".
std::vector<std::string> withoutValues(std::vector<std::string> lines,
                                       const std::vector<std::string>& keys) {
  for (std::string& line : lines)
    for (const std::string& k : keys)
      if (line.rfind(k + "=", 0) == 0) line = k + "=";
  return lines;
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
  // Starting and closing changes nothing a reader of the record sees but
  // the identities the good keys took from their hidden files; a torn last
  // line may have been made a comment.
  const std::vector<std::string> torn = tornLastLine(text);
  std::vector<std::string> keysBefore = readRecordText(text).keys;
  std::vector<std::string> keysNow = sb.record().keys;
  if (!torn.empty() && keysNow.size() + 1 == keysBefore.size())
    keysBefore.pop_back();
  // The first change may move the section to the end of the file.
  std::sort(keysBefore.begin(), keysBefore.end());
  std::sort(keysNow.begin(), keysNow.end());
  EXPECT_EQ(keysNow, keysBefore) << "starting and closing changed the keys";
  if (gc.keysLoad) {
    for (const auto& p : goodPaths) {
      char id[320];
      ASSERT_EQ(_dos_getfileid(p.c_str(), id, sizeof id), 0u) << p;
      EXPECT_EQ(valueOf(readFile(recordPath(sb.config())), p), id) << p;
    }
  }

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
  if (!torn.empty()) kept.pop_back();
  if (gc.keysLoad) {
    kept.erase(std::find(kept.begin(), kept.end(), goodPaths[0] + "="));
    EXPECT_FALSE(isHidden(goodPaths[0]));
  }
  std::string missing;
  EXPECT_TRUE(isSubset(kept, withoutValues(linesOf(now), goodPaths), &missing))
      << "a line the program did not touch was lost: " << escaped(missing);
  Record record = readRecord(sb.config());
  EXPECT_EQ(std::count(record.keys.begin(), record.keys.end(), fresh), 1)
      << escaped(now);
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
