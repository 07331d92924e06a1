// Two copies of the program (two processes) sharing one record file, one
// dropping while the other drops or empties, both emptying the same trash,
// or one restoring what the other then empties: no key is lost, none is left
// behind, no file is hidden without a key, and none taken back is deleted.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/faults/harness.h"

namespace faults {
namespace {

std::set<std::string> setOf(
    std::initializer_list<std::vector<std::string>> parts) {
  std::set<std::string> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

TEST(TwoCopies, DroppingAndEmptyingAtOnceLoseNoKey) {
  Sandbox sb;
  const std::vector<std::string> a1 = sb.makeFiles(sb.data() + "/a", "a", 400);
  const std::vector<std::string> a2 = sb.makeFiles(sb.data() + "/a", "d", 200);
  const std::vector<std::string> b1 = sb.makeFiles(sb.data() + "/b", "b", 400);
  const std::vector<std::string> b2 = sb.makeFiles(sb.data() + "/b", "c", 400);
  std::vector<Tracked> files;
  for (const auto* v : {&a1, &a2, &b1, &b2})
    for (const auto& p : *v) files.push_back({p, false});
  const Snapshot before = snapshot(sb.data());

  Child a(sb.config(), sb.home());
  Child b(sb.config(), sb.home());
  for (Child* c : {&a, &b}) {
    c->send("answer no Empty Trash?");
    ASSERT_TRUE(c->waitFor("ready"));
  }
  auto together = [&](const std::string& forA, const std::string& forB) {
    a.send(forA);
    b.send(forB);
    ASSERT_TRUE(a.waitFor("ok ")) << forA;
    ASSERT_TRUE(b.waitFor("ok ")) << forB;
  };
  auto keys = [&] {
    Record r = sb.record();
    EXPECT_TRUE(r.wellFormed) << r.problem;
    EXPECT_EQ(std::set<std::string>(r.keys.begin(), r.keys.end()).size(),
              r.keys.size())
        << "a key is recorded twice";
    return std::set<std::string>(r.keys.begin(), r.keys.end());
  };

  // Both drop.
  together("drop-list " + escaped(sb.writeList(a1)),
           "drop-list " + escaped(sb.writeList(b1)));
  EXPECT_EQ(keys(), setOf({a1, b1}));
  // One empties its own files while the other drops more.
  together("empty", "drop-list " + escaped(sb.writeList(b2)));
  EXPECT_EQ(keys(), setOf({b1, b2}));
  for (const auto& p : a1) EXPECT_FALSE(exists(p)) << p;
  // And the other way round.
  together("drop-list " + escaped(sb.writeList(a2)), "empty");
  EXPECT_EQ(keys(), setOf({a2}));

  a.send("quit");
  b.send("quit");
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);
  for (const auto* c : {&a, &b})
    for (const std::string& line : c->output())
      EXPECT_NE(line.rfind("box-unexpected", 0), 0u) << line;

  const Record record = sb.record();
  EXPECT_EQ(std::set<std::string>(record.keys.begin(), record.keys.end()),
            setOf({a2}));
  for (const auto& p : a2) EXPECT_TRUE(isHidden(p)) << p;
  Verdict v =
      judge(files, record, before, snapshot(sb.data()), JudgeRules{true});
  for (const auto& p : v.problems) ADD_FAILURE() << p;
}

// Makes `count` files and trashes them with one run; each is tracked in
// `files`, and `before` is the folder as it was before the drop. Empty when
// the drop failed.
std::vector<std::string> trashNewFiles(Sandbox& sb, int count,
                                       std::vector<Tracked>& files,
                                       Snapshot& before) {
  const std::vector<std::string> paths = sb.makeFiles(sb.data(), "f", count);
  for (const auto& p : paths) files.push_back({p, false});
  before = snapshot(sb.data());
  Outcome drop = sb.run("drop-list " + escaped(sb.writeList(paths)) +
                        "\nanswer no Empty Trash?\nquit\n");
  EXPECT_EQ(drop.status, 0);
  return drop.status == 0 ? paths : std::vector<std::string>{};
}

// Fails the test for each box `c` showed but "Empty Trash?".
void expectNoBoxButEmptyTrash(const Child& c) {
  for (const std::string& line : c.output()) {
    std::optional<Box> box = parseBox(line);
    if (box && box->text != "Empty Trash?")
      ADD_FAILURE() << "a box: " << box->text;
  }
}

// The record holds no key, and the files are as the runs may leave them
// (an emptying ran): none lost, none hidden without a key.
void expectNoKeyLeft(const Sandbox& sb, const std::vector<Tracked>& files,
                     const Snapshot& before) {
  const Record record = sb.record();
  EXPECT_TRUE(record.keys.empty()) << record.keys.size() << " keys left";
  Verdict v =
      judge(files, record, before, snapshot(sb.data()), JudgeRules{true});
  for (const auto& p : v.problems) ADD_FAILURE() << p;
}

TEST(TwoCopies, BothEmptyingOneTrashDeleteEachFileOnceAndLeaveNoKey) {
  Sandbox sb;
  std::vector<Tracked> files;
  Snapshot before;
  const std::vector<std::string> paths = trashNewFiles(sb, 300, files, before);
  ASSERT_FALSE(paths.empty());
  ASSERT_EQ(sb.record().keys.size(), paths.size());

  // Both load the same trash; each deletes what the other has not deleted
  // yet, and lets the rest go from its list: their keys are gone.
  Child a(sb.config(), sb.home());
  Child b(sb.config(), sb.home());
  for (Child* c : {&a, &b}) {
    c->send("answer ok Unable to delete");
    c->send("answer no Empty Trash?");
    ASSERT_TRUE(c->waitFor("ready"));
  }
  a.send("empty");
  b.send("empty");
  ASSERT_TRUE(a.waitFor("ok empty"));
  ASSERT_TRUE(b.waitFor("ok empty"));
  a.send("quit");
  b.send("quit");
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);

  // Each file was deleted by one copy; the other found its key gone and
  // let its line go without a word.
  for (const Child* c : {&a, &b}) expectNoBoxButEmptyTrash(*c);
  for (const auto& p : paths) EXPECT_FALSE(exists(p)) << p;
  expectNoKeyLeft(sb, files, before);
}

TEST(TwoCopies, WhatOneRestoresTheOtherDoesNotDeleteFromItsOlderList) {
  Sandbox sb;
  std::vector<Tracked> files;
  Snapshot before;
  const std::vector<std::string> paths = trashNewFiles(sb, 20, files, before);
  ASSERT_FALSE(paths.empty());

  // Both list the whole trash; one takes back the first and last files,
  // then the other empties from the list it loaded.
  Child a(sb.config(), sb.home());
  Child b(sb.config(), sb.home());
  for (Child* c : {&a, &b}) {
    c->send("answer no Empty Trash?");
    ASSERT_TRUE(c->waitFor("ready"));
  }
  a.send("restore " + std::to_string(paths.size() - 1));
  ASSERT_TRUE(a.waitFor("ok restore"));
  a.send("restore 0");
  ASSERT_TRUE(a.waitFor("ok restore"));
  b.send("empty");
  ASSERT_TRUE(b.waitFor("ok empty"));
  for (Child* c : {&a, &b}) c->send("quit");
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);

  // Their keys were gone: their lines just left the other's list.
  expectNoBoxButEmptyTrash(b);
  files.front().takenBack = true;
  files.back().takenBack = true;
  EXPECT_TRUE(exists(paths.front()));
  EXPECT_TRUE(exists(paths.back()));
  expectNoKeyLeft(sb, files, before);
}

// One copy takes every file back while the other empties the same trash:
// each file is either shown again and out of the record, or deleted, and a
// restore that comes too late says so ("File was deleted!") instead of
// letting its line go without a word, as if the file were back.
TEST(TwoCopies, ARestoreRacingAnEmptyingShowsTheFileOrSaysItWasDeleted) {
  Sandbox sb;
  std::vector<Tracked> files;
  Snapshot before;
  const std::vector<std::string> paths = trashNewFiles(sb, 120, files, before);
  ASSERT_FALSE(paths.empty());

  Child a(sb.config(), sb.home());
  Child b(sb.config(), sb.home());
  a.send("answer ok Unable to restore");
  for (Child* c : {&a, &b}) {
    c->send("answer no Empty Trash?");
    ASSERT_TRUE(c->waitFor("ready"));
  }
  a.send("restore-all");
  b.send("empty");
  ASSERT_TRUE(a.waitFor("ok restore-all"));
  ASSERT_TRUE(b.waitFor("ok empty"));
  for (Child* c : {&a, &b}) c->send("quit");
  EXPECT_EQ(a.finish(), 0);
  EXPECT_EQ(b.finish(), 0);

  std::set<std::string> saidDeleted;
  for (const std::string& line : a.output()) {
    std::optional<Box> box = parseBox(line);
    if (!box) continue;
    constexpr std::string_view prefix = "Unable to restore ";
    constexpr std::string_view suffix = " -- File was deleted!";
    std::string_view text = box->text;
    if (text.size() > prefix.size() + suffix.size() &&
        text.starts_with(prefix) && text.ends_with(suffix)) {
      text.remove_prefix(prefix.size());
      text.remove_suffix(suffix.size());
      saidDeleted.emplace(text);
    } else {
      ADD_FAILURE() << "a box: " << box->text;
    }
  }
  expectNoBoxButEmptyTrash(b);
  for (Tracked& t : files) {
    if (exists(t.path)) {
      EXPECT_FALSE(isHidden(t.path)) << t.path;
      EXPECT_EQ(saidDeleted.count(t.path), 0u) << t.path;
      t.takenBack = true;
    } else {
      EXPECT_EQ(saidDeleted.count(t.path), 1u)
          << t.path << " was deleted and its restore said nothing";
    }
  }
  expectNoKeyLeft(sb, files, before);
}

}  // namespace
}  // namespace faults
