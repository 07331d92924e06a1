// Strange file names dropped: each is trashed, listed, recorded, loaded again
// after a restart, restored and emptied as itself, or refused with a box when
// its entry would not fit; none of them touches another file, not even the
// one it would name if its key were read back wrongly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/faults/harness.h"

namespace faults {
namespace {

// The names, and for each the file it would turn into if a record of it
// were cut, trimmed, split at "=" or decoded once too often: those files
// exist and are never dropped.
struct Name {
  const char* name;
  const char* lookalike;  // nullptr: none
};

const Name kNames[] = {
    {"a=b", "a"},
    {"a%3Db", nullptr},  // the encoded form of "a=b", as a real name
    {"eq=", "eq"},
    {"=start", nullptr},
    {"100%", "100"},
    {"%41", "A"},
    {"%zz", nullptr},
    {";semi", nullptr},
    {"[sect]", nullptr},
    {"[TrashedFiles]", nullptr},
    {"new\nline", "new"},
    {"cr\rname", "cr"},
    {"tab\tname", nullptr},
    {" lead", "lead"},
    {"trail ", "trail"},
    {"  both  ", "  both"},
    {"tab\t", "tab"},
    {"\xff\xfe\x80", nullptr},
    {"caf\xc3\xa9", nullptr},
    {"back\\slash", nullptr},
    {"!bang", nullptr},
};

std::vector<std::vector<std::string>> listings(const Outcome& o) {
  std::vector<std::vector<std::string>> out(1);
  for (const std::string& l : o.output) {
    if (l.rfind("line ", 0) == 0) {
      out.back().push_back(parseOutput(0, {l}).lines.front());
    } else if (l.rfind("count ", 0) == 0) {
      out.emplace_back();
    }
  }
  out.pop_back();
  return out;
}

std::set<std::string> asSet(const std::vector<std::string>& v) {
  return {v.begin(), v.end()};
}

std::vector<std::string> notEmptyTrash(const Outcome& o) {
  std::vector<std::string> texts;
  for (const Box& b : o.boxes) {
    EXPECT_TRUE(b.expected) << b.text;
    if (b.text != "Empty Trash?") {
      EXPECT_EQ(b.caption, "Vumble");
      EXPECT_EQ(b.flags, 0x31u);
      texts.push_back(b.text);
    }
  }
  return texts;
}

TEST(StrangeNames, EachIsTrashedRestoredAndEmptiedAsItself) {
  Sandbox sb;
  const std::string dir = sb.data();
  std::vector<Tracked> dropped;
  std::set<std::string> entries;  // what the trash must hold
  // A name with a line end cannot stand on a line of ".hidden": file
  // managers would still show it, so it is refused.
  const std::string unlistable = dir + "/new\nline";
  for (const Name& n : kNames) {
    std::string path = dir + "/" + n.name;
    writeFile(path, std::string("contents of ") + n.name);
    dropped.push_back({path, false});
    if (path != unlistable) entries.insert(path);
    if (n.lookalike) writeFile(dir + "/" + n.lookalike, "a bystander");
  }
  // A folder with a newline in its name, and a file in it.
  ASSERT_EQ(mkdir((dir + "/dir\nx").c_str(), 0755), 0);
  writeFile(dir + "/dir\nx/file", "inside");
  dropped.push_back({dir + "/dir\nx/file", false});
  entries.insert(dir + "/dir\nx/file");
  writeFile(dir + "/dir", "a bystander");

  // Long paths: an entry holds the mark and the longest path the system
  // names, 4,095 bytes; a longer path is refused. Folders of 200 bytes lead
  // to the names.
  auto pathOf = [&](std::size_t length, char c) {
    std::string p = dir;
    while (length - p.size() > 1 + 255) p += "/" + std::string(200, c);
    std::error_code ec;  // where the system names them
    std::filesystem::create_directories(p, ec);
    return p + "/" + std::string(length - p.size() - 1, c);
  };
  const std::string fits = pathOf(4095, 'L');
  const std::string tooLong = pathOf(4096, 'M');
  const std::string hiddenFits = pathOf(4095, 'H');
  for (const auto& p : {fits, hiddenFits}) writeFile(p, "long");
  makeHidden(hiddenFits);
  // The cut form of the too-long path exists, and must stay untouched.
  writeFile(tooLong.substr(0, 4095), "what a cut path would name");
  dropped.push_back({fits, false});
  dropped.push_back({hiddenFits, true});
  entries.insert(fits);
  entries.insert("!" + hiddenFits);
  // A file that cannot be hidden is told of once every key of the drop is
  // written: after the paths refused outright.
  const std::vector<std::string> refusals = {
      "Unable to trash " + tooLong.substr(0, 4092) + "... -- Path too long!",
      "Unable to trash " + unlistable + " -- Cannot hide it!"};

  std::vector<std::string> paths;
  for (const Tracked& t : dropped) paths.push_back(t.path);
  paths.push_back(tooLong);  // no file can have it
  const std::string list = sb.writeList(paths);
  const Snapshot before = snapshot(dir);
  const std::string script =
      "answer ok Unable to trash\nanswer no Empty Trash?\n";

  // Trashed, listed and recorded.
  Outcome drop =
      sb.run(script + "drop-list " + escaped(list) + "\nlines\nquit\n");
  EXPECT_EQ(drop.status, 0);
  EXPECT_EQ(notEmptyTrash(drop), refusals);
  EXPECT_EQ(asSet(drop.lines), entries);
  Record record = sb.record();
  EXPECT_TRUE(record.wellFormed) << record.problem;
  EXPECT_EQ(asSet(record.keys), entries);
  EXPECT_EQ(record.keys.size(), entries.size());
  Verdict v = judge(dropped, record, before, snapshot(dir), JudgeRules{});
  for (const auto& p : v.problems) ADD_FAILURE() << p;
  for (const Tracked& t : dropped) {
    bool refused = t.path == unlistable;
    EXPECT_EQ(isHidden(t.path), !refused || t.hiddenBefore) << escaped(t.path);
  }

  // Loaded again after a restart, and restored one by one.
  Outcome restore = sb.run(script + "lines\nrestore-all\nlines\nquit\n");
  EXPECT_EQ(restore.status, 0);
  EXPECT_EQ(notEmptyTrash(restore), std::vector<std::string>{});
  std::vector<std::vector<std::string>> shown = listings(restore);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(asSet(shown[0]), entries);
  EXPECT_TRUE(shown[1].empty());
  record = sb.record();
  EXPECT_TRUE(record.keys.empty());
  for (const Tracked& t : dropped)
    EXPECT_EQ(isHidden(t.path), t.hiddenBefore) << escaped(t.path);
  v = judge(dropped, record, before, snapshot(dir), JudgeRules{});
  for (const auto& p : v.problems) ADD_FAILURE() << p;

  // Trashed again and emptied: exactly the trashed files are gone.
  Outcome empty =
      sb.run(script + "drop-list " + escaped(list) + "\nempty\nlines\nquit\n");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(notEmptyTrash(empty), refusals);
  shown = listings(empty);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].empty());
  record = sb.record();
  EXPECT_TRUE(record.keys.empty());
  for (const Tracked& t : dropped) {
    bool refused = t.path == unlistable;
    EXPECT_EQ(exists(t.path), refused) << escaped(t.path);
  }
  v = judge(dropped, record, before, snapshot(dir), JudgeRules{true});
  for (const auto& p : v.problems) ADD_FAILURE() << p;
}

}  // namespace
}  // namespace faults
