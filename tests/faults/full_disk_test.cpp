// A record file on a full disk: the program's XDG_CONFIG_HOME on a small
// tmpfs filled to the last page. A drop that cannot be recorded hides
// nothing, lists nothing and says so; what was recorded before stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "tests/faults/harness.h"

namespace faults {
namespace {

// A tmpfs of `kib` KiB mounted over a folder for the life of the object.
class SmallDisk {
 public:
  SmallDisk(const std::string& at, int kib) : at_(at) {
    std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
      why_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the disk under `dir` with one file until no byte more fits, then
// gives back `pages` pages of it; returns the filler's path.
std::string fill(const std::string& dir, int pages) {
  std::string path = dir + "/filler";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return path;
  static const std::string chunk(4096, 'x');
  while (write(fd, chunk.data(), chunk.size()) > 0) {
  }
  while (write(fd, chunk.data(), 1) > 0) {
  }
  off_t size = lseek(fd, 0, SEEK_END);
  if (pages > 0 && ftruncate(fd, std::max<off_t>(0, size - pages * 4096)) != 0)
    ADD_FAILURE() << "cannot give back space: " << std::strerror(errno);
  close(fd);
  return path;
}

std::string cannotRecord(const std::string& path) {
  return "Unable to trash " + path + " -- Cannot record it!";
}

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<SmallDisk>(sb_.config(), 256);
    if (!disk_->mounted())
      GTEST_SKIP() << "a full disk needs a small tmpfs, and mounting one is "
                      "not permitted here ("
                   << disk_->why() << "); run as root to test it";
  }

  // Files trashed while there was room. With `recordBytes`, their names
  // make the record exactly that long, so that one key more needs a page
  // more: what fits the pages the file has is still written on a full disk.
  // Each key's value is its file's identity, which is known once the file
  // is made; the name is then padded to the length its line needs.
  void recordSome(std::size_t recordBytes = 0) {
    if (recordBytes == 0) {
      early_ = sb_.makeFiles(sb_.data(), "early", 3);
    } else {
      const std::string header = "[TrashedFiles]\n";
      const std::size_t keys = 24;
      const std::size_t dirPart = sb_.data().size() + 1;  // "DIR/"
      ASSERT_LT(dirPart, 80u) << "the temporary folder's path is too long";
      std::size_t left = recordBytes - header.size();
      for (std::size_t i = 0; i < keys; ++i) {
        std::size_t line = i + 1 < keys ? left / (keys - i) : left;
        left -= line;
        char stem[16];
        std::snprintf(stem, sizeof stem, "early%02zu", i);
        const std::string made = sb_.data() + "/" + stem;
        writeFile(made, "early\n");
        char id[320];
        ASSERT_EQ(_dos_getfileid(made.c_str(), id, sizeof id), 0u) << made;
        // The line is "PATH=ID\n"; a rename keeps the file's identity.
        ASSERT_GE(line, 2 + dirPart + std::strlen(id) + std::strlen(stem));
        const std::size_t length = line - 2 - dirPart - std::strlen(id);
        std::string name = stem;
        name.resize(length, 'p');
        early_.push_back(sb_.data() + "/" + name);
        ASSERT_EQ(rename(made.c_str(), early_.back().c_str()), 0);
      }
    }
    Outcome o = sb_.run("drop-list " + escaped(sb_.writeList(early_)) +
                        "\nanswer no Empty Trash?\nquit\n");
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(sb_.record().keys.size(), early_.size());
    if (recordBytes != 0) {
      // Each key took the identity its hide left: the first lines are
      // erased. The record as a compaction writes it, without them.
      std::istringstream in(sb_.record().text);
      std::string whole;
      for (std::string line; std::getline(in, line);)
        if (line.rfind(";\x7F", 0) != 0) whole += line + "\n";
      std::ofstream(recordPath(sb_.config()), std::ios::trunc) << whole;
      ASSERT_EQ(sb_.record().text.size(), recordBytes);
    }
    for (const auto& p : early_) ASSERT_TRUE(isHidden(p)) << p;
  }

  Sandbox sb_;
  std::unique_ptr<SmallDisk> disk_;
  std::vector<std::string> early_;
};

TEST_F(FullDiskTest, ADropThatCannotBeRecordedHidesNothingAndSaysSo) {
  recordSome(4096 - 8);
  const std::vector<std::string> before = sb_.record().keys;
  const std::string filler = fill(sb_.config(), 0);
  std::vector<std::string> late = sb_.makeFiles(sb_.data(), "late", 4);

  struct Case {
    const char* answer;
    std::size_t boxes;  // OK goes on with the next file; Cancel stops
  };
  for (Case c : {Case{"ok", 4}, Case{"cancel", 1}}) {
    SCOPED_TRACE(c.answer);
    Outcome o = sb_.run(std::string("answer ") + c.answer +
                        " Unable to trash\nanswer no Empty Trash?\ndrop-list " +
                        escaped(sb_.writeList(late)) + "\nlines\nquit\n");
    EXPECT_EQ(o.status, 0);
    std::vector<std::string> texts;
    for (const Box& b : o.boxes) {
      if (b.text == "Empty Trash?") continue;
      EXPECT_TRUE(b.expected) << b.text;
      EXPECT_EQ(b.caption, "Vumble");
      EXPECT_EQ(b.flags, 0x31u);
      texts.push_back(b.text);
    }
    std::vector<std::string> want;
    for (std::size_t i = 0; i < c.boxes; ++i)
      want.push_back(cannotRecord(late[i]));
    EXPECT_EQ(texts, want);
    for (const auto& p : late) EXPECT_FALSE(isHidden(p)) << p << " was hidden";
    EXPECT_EQ(std::set<std::string>(o.lines.begin(), o.lines.end()),
              std::set<std::string>(early_.begin(), early_.end()));
    EXPECT_EQ(sb_.record().keys, before) << "the record's keys changed";
    for (const auto& p : early_) EXPECT_TRUE(isHidden(p)) << p;
  }

  // With room again, the same files go into the trash.
  ASSERT_EQ(unlink(filler.c_str()), 0);
  Outcome o = sb_.run("drop-list " + escaped(sb_.writeList(late)) +
                      "\nanswer no Empty Trash?\nlines\nquit\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.lines.size(), early_.size() + late.size());
  for (const auto& p : late) EXPECT_TRUE(isHidden(p)) << p;
  EXPECT_EQ(sb_.record().keys.size(), early_.size() + late.size());
}

TEST_F(FullDiskTest, ADiskThatFillsDuringADropLeavesEveryFileWhole) {
  recordSome();
  std::vector<std::string> late = sb_.makeFiles(sb_.data(), "late", 300);
  std::vector<Tracked> files;
  for (const auto& p : late) files.push_back({p, false});
  Snapshot before = snapshot(sb_.data());
  for (const auto& p : early_) before.erase(p);
  fill(sb_.config(), 2);

  Outcome o = sb_.run(
      "answer ok Unable to trash\nanswer no Empty "
      "Trash?\ndrop-list " +
      escaped(sb_.writeList(late)) + "\nlines\nquit\n");
  EXPECT_EQ(o.status, 0);
  const Record record = sb_.record();
  // The early files stay as they were; the late ones are judged alone.
  Record lateRecord = record;
  lateRecord.keys.clear();
  for (const auto& k : record.keys) {
    if (std::find(early_.begin(), early_.end(), k) == early_.end())
      lateRecord.keys.push_back(k);
  }
  Snapshot after = snapshot(sb_.data());
  for (const auto& p : early_) {
    EXPECT_EQ(std::count(record.keys.begin(), record.keys.end(), p), 1) << p;
    EXPECT_TRUE(isHidden(p)) << p;
    after.erase(p);
  }
  Verdict v = judge(files, lateRecord, before, after, JudgeRules{});
  for (const auto& p : v.problems) ADD_FAILURE() << p;

  // The disk filled on the way: some files are in the trash, the others
  // were each refused with a box.
  std::set<std::string> refused;
  for (const Box& b : o.boxes)
    if (b.text != "Empty Trash?") refused.insert(b.text);
  EXPECT_FALSE(refused.empty()) << "the disk never filled";
  EXPECT_LT(lateRecord.keys.size(), late.size());
  std::set<std::string> recorded(record.keys.begin(), record.keys.end());
  for (const auto& p : late)
    EXPECT_NE(recorded.count(p) > 0, refused.count(cannotRecord(p)) > 0)
        << p << ": recorded and refused, or neither";
}

}  // namespace
}  // namespace faults
