#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"
#include "platform/internal.h"
#include "platform/windows.h"
#include "tests/files/files_test_util.h"

using files_test::exists;
using files_test::modeOf;
using files_test::numbered;
using files_test::readFile;
using files_test::Scratch;
using files_test::setRecord;
using files_test::writeFile;
using files_test::xattrsWork;

namespace {

// Deletes `path` as emptying the trash does, by the identity it has now:
// 0, or -1 with errno saying why nothing was deleted.
int removeNow(const char* path) {
  char id[320];
  unsigned err = _dos_getfileid(path, id, sizeof id);
  if (err == 0) err = _dos_removeid(path, id, 0);
  if (err == 0) return 0;
  errno = static_cast<int>(err);
  return -1;
}

// A ".hidden" as a file manager reads it: the lines taken out begin with
// "/", which no name holds, so they are left out here.
std::string seenList(const std::string& path) {
  std::string text = readFile(path);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (text[at] != '/') out.append(text, at, end - at);
    at = end;
  }
  return out;
}

std::optional<std::string> record(const std::string& path) {
  char buf[256];
  ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

WORD attrOf(const std::string& path) {
  WORD a = 0xBEEF;
  EXPECT_EQ(_dos_getfileattr(path.c_str(), &a), 0u) << path;
  return a;
}

struct ReadCase {
  const char* what;
  const char* name;
  std::function<void(const Scratch&, const std::string&)> prepare;
  WORD expected;
  bool needsXattr;
};

TEST(DosAttributes, ReadEachSource) {
  auto file = [](mode_t mode) {
    return [mode](const Scratch&, const std::string& p) {
      writeFile(p, "x");
      chmod(p.c_str(), mode);
    };
  };
  auto withRecord = [](mode_t mode, std::string value) {
    return [mode, value](const Scratch&, const std::string& p) {
      writeFile(p, "x");
      setRecord(p, value);
      chmod(p.c_str(), mode);
    };
  };
  const std::vector<ReadCase> cases = {
      {"plain", "f", file(0644), 0, false},
      {"read-only", "f", file(0444), _A_RDONLY, false},
      {"group may write, owner may not", "f", file(0464), _A_RDONLY, false},
      {"record hidden archive", "f", withRecord(0644, "0x22"), 0x22, true},
      {"record system", "f", withRecord(0644, "0x4"), _A_SYSTEM, true},
      {"record upper case", "f", withRecord(0644, "0X2"), _A_HIDDEN, true},
      {"record read-only bit is not the mode", "f", withRecord(0644, "0x21"),
       _A_ARCH, true},
      {"record ending in a NUL", "f",
       withRecord(0644, std::string("0x22\0", 5)), 0x22, true},
      {"record that is not hex", "f", withRecord(0644, "hidden"), 0, true},
      {"dot-name", ".f", file(0644), _A_HIDDEN, false},
      {"listed in .hidden", "f",
       [](const Scratch& s, const std::string& p) {
         writeFile(p, "x");
         writeFile(s.path(".hidden"), "other\nf\n");
       },
       _A_HIDDEN, false},
      {"a longer name is not listed", "ff",
       [](const Scratch& s, const std::string& p) {
         writeFile(p, "x");
         writeFile(s.path(".hidden"), "f\nf f\n");
       },
       0, false},
      {"directory", "d",
       [](const Scratch&, const std::string& p) { mkdir(p.c_str(), 0755); },
       _A_SUBDIR, false},
      {"hidden read-only directory", "d",
       [](const Scratch&, const std::string& p) {
         mkdir(p.c_str(), 0755);
         setRecord(p, "0x12");
         chmod(p.c_str(), 0555);
       },
       _A_SUBDIR | _A_HIDDEN | _A_RDONLY, true},
      {"link to a read-only hidden file: its own bits", "l",
       [](const Scratch& s, const std::string& p) {
         std::string t = s.touch("target", 0444);
         writeFile(s.path(".hidden"), "target\n");
         symlink(t.c_str(), p.c_str());
       },
       0, false},
      {"link to a directory", "l",
       [](const Scratch& s, const std::string& p) {
         symlink(s.mkdir("dir").c_str(), p.c_str());
       },
       0, false},
      {"dangling link", "l",
       [](const Scratch& s, const std::string& p) {
         symlink(s.path("nowhere").c_str(), p.c_str());
       },
       0, false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    if (c.needsXattr && !xattrsWork(scratch)) continue;
    std::string p = scratch.path(c.name);
    c.prepare(scratch, p);
    EXPECT_EQ(attrOf(p), c.expected);
    // A trailing slash does not make a link count as its target.
    if (std::string(c.name) == "l") {
      EXPECT_EQ(attrOf(p + "/"), c.expected);
    }
  }
}

TEST(DosAttributes, FailingReadStoresNothing) {
  Scratch scratch;
  std::string file = scratch.touch("file");
  for (const std::string& p :
       {scratch.path("missing"), scratch.path("no/such/path"), file + "/x"}) {
    WORD a = 0xBEEF;
    EXPECT_NE(_dos_getfileattr(p.c_str(), &a), 0u) << p;
    EXPECT_EQ(a, 0xBEEF);
  }
}

TEST(DosAttributes, SetAndClearEachBit) {
  struct BitCase {
    WORD bit;
    const char* recordWhenSet;  // nullptr: no record is needed
    bool listed;
    mode_t modeWhenSet;
  };
  for (const BitCase& c : {
           BitCase{_A_RDONLY, nullptr, false, 0464},
           BitCase{_A_HIDDEN, "0x2", true, 0664},
           BitCase{_A_SYSTEM, "0x4", false, 0664},
           BitCase{_A_ARCH, "0x20", false, 0664},
           BitCase{_A_HIDDEN | _A_ARCH, "0x22", true, 0664},
       }) {
    SCOPED_TRACE(c.bit);
    Scratch scratch;
    if (c.recordWhenSet && !xattrsWork(scratch)) continue;
    writeFile(scratch.path(".hidden"), "before\n");
    std::string p = scratch.touch("f", 0664);
    ASSERT_EQ(_dos_setfileattr(p.c_str(), c.bit), 0u);
    EXPECT_EQ(attrOf(p), c.bit);
    EXPECT_EQ(modeOf(p), c.modeWhenSet);
    if (c.recordWhenSet) {
      EXPECT_EQ(record(p), std::string(c.recordWhenSet));
    }
    EXPECT_EQ(seenList(scratch.path(".hidden")),
              c.listed ? "before\nf\n" : "before\n");

    ASSERT_EQ(_dos_setfileattr(p.c_str(), _A_NORMAL), 0u);
    win16::detail::syncProfiles();
    EXPECT_EQ(attrOf(p), 0);
    // Read-only took the owner's write permission only, and clearing it
    // gives that back; a record left with no bits is removed.
    EXPECT_EQ(modeOf(p), 0664u);
    EXPECT_EQ(record(p), std::nullopt);
    EXPECT_EQ(seenList(scratch.path(".hidden")), "before\n");
  }
}

TEST(DosAttributes, HiddenListKeepsEveryOtherLineInOrder) {
  Scratch scratch;
  std::string p = scratch.touch("x");
  const std::string others = "a\n\n  spaced  \nx y\n#c\n";
  writeFile(scratch.path(".hidden"), others + "x\nz\nx\n");
  ASSERT_EQ(_dos_setfileattr(p.c_str(), _A_NORMAL), 0u);
  EXPECT_EQ(seenList(scratch.path(".hidden")), others + "z\n");
  ASSERT_EQ(_dos_setfileattr(p.c_str(), _A_HIDDEN), 0u);
  win16::detail::syncProfiles();
  EXPECT_EQ(seenList(scratch.path(".hidden")), others + "z\nx\n");
}

// A long list another tool wrote is searched at first and indexed a
// stretch at a time later on: every answer must be the same on the way.
TEST(DosAttributes, ALongListAnswersAlikeBeforeDuringAndAfterIndexing) {
  // Without a line end at the end the list is written whole at the first
  // change; with one, it is changed in place while partly indexed.
  for (const char* end : {"last", "last\n"}) {
    SCOPED_TRACE(end);
    Scratch scratch;
    std::string list;
    for (int i = 0; i < 20000; ++i) list += numbered("n", i) + "\n";
    writeFile(scratch.path(".hidden"), list + "n7 \nxn8\nn5\n" + end);
    struct Case {
      const char* name;
      bool hidden;
    } cases[] = {
        {"n0", true},      // the first line
        {"n7", true},      // the start of n70, n71...
        {"n8", true},      // the end of xn8
        {"n5", true},      // there twice
        {"n19999", true},  // the last of the long run
        {"last", true},    // the last line
        {"n20000", false}, {"n7 ", true}, {"n", false}, {"las", false},
    };
    for (const Case& c : cases) scratch.touch(c.name);
    // Each name just past the lines indexed so far: once the list has been
    // asked 8 times, every lookup indexes 1024 lines more.
    for (int k = 0; k < 8; ++k) attrOf(scratch.path("n0"));
    for (int k = 1; k < 20; ++k) {
      std::string edge = scratch.touch("n" + std::to_string(1024 * k));
      ASSERT_EQ(attrOf(edge) & _A_HIDDEN, _A_HIDDEN) << edge;
    }
    for (int pass = 0; pass < 12; ++pass) {
      for (const Case& c : cases)
        ASSERT_EQ(attrOf(scratch.path(c.name)) & _A_HIDDEN,
                  c.hidden ? _A_HIDDEN : 0)
            << c.name << " in pass " << pass;
      if (pass == 2) {
        // Both lines of n5 go; a new name comes at the end.
        ASSERT_EQ(_dos_setfileattr(scratch.path("n5").c_str(), _A_NORMAL), 0u);
        ASSERT_EQ(_dos_setfileattr(scratch.path("n20000").c_str(), _A_HIDDEN),
                  0u);
        cases[3].hidden = false;
        cases[6].hidden = true;
      }
    }
    win16::detail::syncProfiles();
    std::string seen = seenList(scratch.path(".hidden"));
    EXPECT_EQ(seen.find("\nn5\n"), std::string::npos);
    EXPECT_NE(seen.find("\nn50\n"), std::string::npos);
    EXPECT_NE(seen.find("\nn20000\n"), std::string::npos);
  }
}

// A name is taken out in place until lines taken out (by this run or an
// earlier one) are half of the list; then the list is written anew
// without them.
TEST(DosAttributes, AListChangesInPlaceUntilHalfOfItIsTakenOut) {
  struct Case {
    const char* list;
    const char* name;
    bool whole;
    const char* after;  // the file's bytes afterwards
  } cases[] = {
      {"a\nb\nc\nd\n", "a", false, "/\nb\nc\nd\n"},
      {"/x\nkeep\nmore\nn\n", "n", false, "/x\nkeep\nmore\n/\n"},
      {"/x\n/y\n/z\nkeep\nn\n", "n", true, "keep\n"},
      {"ab\n/y\nab\nc\n", "ab", true, "c\n"},
      // Not names, but not taken out either.
      {"a/b\nc/d\nn\n", "n", false, "a/b\nc/d\n/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    Scratch scratch;
    std::string list = scratch.path(".hidden");
    writeFile(list, c.list);
    auto inode = [&] {
      struct stat st;
      return stat(list.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ino_t before = inode();
    std::string p = scratch.touch(c.name);
    ASSERT_EQ(_dos_setfileattr(p.c_str(), _A_NORMAL), 0u);
    // A list is compacted once, at the end of the run that changed it.
    win16::detail::syncProfiles();
    EXPECT_EQ(inode() != before, c.whole);
    EXPECT_EQ(readFile(list), c.after);
  }
}

// A child forked in the middle of a run of calls that then becomes another
// user is that user from its first call: a record in that user's folder,
// which its parent (root) judged another user's, is its own.
TEST(DosAttributes, AForkedChildIsTheUserItBecame) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Scratch scratch;
  std::string folder = scratch.mkdir("theirs", 0700);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  std::string file = folder + "/THEIRS.INI";
  // The parent's run, as root: not root's folder, not root's record.
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", file.c_str()));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
              setuid(65534) == 0 &&
              WritePrivateProfileString("S", "k", "v", file.c_str());
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(file), "[S]\nk=v\n");
}

TEST(DosAttributes, ManyChangesAreGroupedAndAllReachTheList) {
  Scratch scratch;
  writeFile(scratch.path(".hidden"), "keep\n");
  std::string expected = "keep\n";
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    files.push_back(scratch.touch(numbered("f", i)));
    expected += numbered("f", i) + "\n";
  }
  for (const std::string& f : files)
    ASSERT_EQ(_dos_setfileattr(f.c_str(), _A_HIDDEN), 0u);
  // Pending changes are already part of what the services report.
  for (const std::string& f : files)
    EXPECT_EQ(attrOf(f) & _A_HIDDEN, _A_HIDDEN);
  win16::detail::syncProfiles();
  EXPECT_EQ(seenList(scratch.path(".hidden")), expected);

  EXPECT_FALSE(exists(scratch.path(".hidden.spare")));

  // A line another program adds meanwhile survives the next write. Making a
  // file visible is on disk at once.
  writeFile(scratch.path(".hidden"), "theirs\n" + expected);
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(_dos_setfileattr(files[i].c_str(), _A_NORMAL), 0u);
    std::string onDisk = seenList(scratch.path(".hidden"));
    ASSERT_EQ(onDisk.find("\nf" + std::to_string(i) + "\n"), std::string::npos)
        << i;
  }
  EXPECT_EQ(seenList(scratch.path(".hidden")), "theirs\nkeep\n");
  for (const std::string& f : files) EXPECT_EQ(attrOf(f), 0);
  win16::detail::syncProfiles();
  EXPECT_FALSE(exists(scratch.path(".hidden.spare")));
}

TEST(DosAttributes, ALongListIsOnDiskBeforeTheNextProfileWrite) {
  Scratch scratch;
  std::vector<std::string> files;
  std::string name(40, 'n');
  for (int i = 0; i < 3000; ++i) {
    files.push_back(scratch.touch(name + std::to_string(i)));
    ASSERT_EQ(_dos_setfileattr(files.back().c_str(), _A_HIDDEN), 0u);
  }
  win16::detail::syncProfiles();
  ASSERT_GT(seenList(scratch.path(".hidden")).size(), 100000u);
  std::string ini = scratch.path("T.INI");
  for (int i : {0, 1500, 2999}) {
    ASSERT_EQ(_dos_setfileattr(files[i].c_str(), _A_NORMAL), 0u);
    // A record goes after its file is visible; this write must find the
    // list written.
    ASSERT_TRUE(
        WritePrivateProfileString("S", files[i].c_str(), nullptr, ini.c_str()));
    std::string line = name + std::to_string(i) + "\n";
    std::string onDisk = seenList(scratch.path(".hidden"));
    EXPECT_NE(onDisk.rfind(line, 0), 0u) << i;
    EXPECT_EQ(onDisk.find("\n" + line), std::string::npos) << i;
  }
}

TEST(DosAttributes, DotNamesCannotBeMadeVisible) {
  Scratch scratch;
  std::string p = scratch.touch(".dot");
  EXPECT_NE(_dos_setfileattr(p.c_str(), _A_NORMAL), 0u);
  EXPECT_EQ(attrOf(p), _A_HIDDEN);
  EXPECT_EQ(_dos_setfileattr(p.c_str(), _A_HIDDEN | _A_RDONLY), 0u);
  EXPECT_EQ(attrOf(p), _A_HIDDEN | _A_RDONLY);
  EXPECT_FALSE(exists(scratch.path(".hidden")));
}

TEST(DosAttributes, LinksAreNeverFollowed) {
  Scratch scratch;
  std::string target = scratch.touch("target", 0644);
  std::string link = scratch.path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  EXPECT_EQ(_dos_setfileattr(link.c_str(), _A_HIDDEN), 0u);
  EXPECT_EQ(attrOf(link), _A_HIDDEN);
  EXPECT_EQ(attrOf(target), 0);
  EXPECT_EQ(seenList(scratch.path(".hidden")), "link\n");
  EXPECT_FALSE(record(target));

  // A link has no write permission of its own to take away.
  EXPECT_NE(_dos_setfileattr(link.c_str(), _A_RDONLY), 0u);
  EXPECT_EQ(modeOf(target), 0644u);

  EXPECT_EQ(_dos_setfileattr(link.c_str(), _A_NORMAL), 0u);
  EXPECT_EQ(attrOf(link), 0);
  EXPECT_EQ(removeNow(link.c_str()), 0);
  EXPECT_FALSE(exists(link));
  EXPECT_TRUE(exists(target));
}

TEST(DosAttributes, TheDirectoryBitComesFromTheFileType) {
  Scratch scratch;
  std::string dir = scratch.mkdir("d");
  std::string file = scratch.touch("f");
  EXPECT_EQ(_dos_setfileattr(dir.c_str(), _A_HIDDEN), 0u);
  EXPECT_EQ(attrOf(dir), _A_SUBDIR | _A_HIDDEN);
  EXPECT_EQ(_dos_setfileattr(dir.c_str(), _A_NORMAL), 0u);
  EXPECT_EQ(attrOf(dir), _A_SUBDIR);
  EXPECT_EQ(_dos_setfileattr(file.c_str(), _A_SUBDIR), 0u);
  EXPECT_EQ(attrOf(file), 0);
}

// File managers see what ".hidden" lists; a name with a line end cannot
// stand on a line of it, so such a file cannot be hidden at all.
TEST(DosAttributes, ANameThatIsNotOneLineCannotBeHidden) {
  Scratch scratch;
  if (!xattrsWork(scratch)) GTEST_SKIP() << "no user xattrs here";
  scratch.touch("a");
  scratch.touch("b");
  std::string odd = scratch.touch("a\nb");
  EXPECT_NE(_dos_setfileattr(odd.c_str(), _A_HIDDEN), 0u);
  EXPECT_EQ(attrOf(odd), 0);
  EXPECT_EQ(record(odd), std::nullopt);
  EXPECT_EQ(attrOf(scratch.path("a")), 0);
  EXPECT_EQ(attrOf(scratch.path("b")), 0);
  EXPECT_FALSE(exists(scratch.path(".hidden")));
}

// A folder swapped for a link to another's folder while a file in it is
// changed (its owner, sharing it, may do so at any moment) does not lead the
// change to the other folder's file of that name: the record and the mode
// are changed through the folder opened first.
TEST(DosAttributes, AFolderSwappedMidwayLeadsNoChangeElsewhere) {
  namespace sys = win16::detail::sys;
  Scratch scratch;
  if (!xattrsWork(scratch)) GTEST_SKIP() << "no user xattrs here";
  struct Case {
    const char* name;
    WORD attrib;
    sys::Call at;
  } const cases[] = {
      {"hidden, swapped before its record is written", _A_HIDDEN,
       sys::Call::WriteRecord},
      {"made read-only, swapped before its mode is set", _A_RDONLY,
       sys::Call::ChangeMode},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    std::string shared = scratch.mkdir("shared" + n);
    std::string mine = scratch.touch("shared" + n + "/f");
    std::string victims = scratch.mkdir("private" + n);
    std::string theirs = scratch.touch("private" + n + "/f");
    bool swapped = false;
    sys::intercept([&](sys::Call call) {
      if (call == c.at && !swapped) {
        swapped = true;
        std::filesystem::rename(shared, shared + "-old");
        std::filesystem::create_directory_symlink(victims, shared);
      }
      return 0;
    });
    EXPECT_EQ(_dos_setfileattr(mine.c_str(), c.attrib), 0u);
    sys::intercept({});
    EXPECT_TRUE(swapped);
    EXPECT_EQ(record(theirs), std::nullopt);
    EXPECT_EQ(modeOf(theirs), 0644u);
    EXPECT_FALSE(exists(victims + "/.hidden"));
    win16::detail::resetDosCache();
    WORD a = 0;
    EXPECT_EQ(_dos_getfileattr((shared + "-old/f").c_str(), &a), 0u);
    EXPECT_EQ(a, c.attrib);
  }
}

// A read-only file is hidden by its folder's list alone: loosening its mode
// to write its record would leave it writable after a kill.
TEST(DosAttributes, TheOwnerCanHideAReadOnlyFile) {
  Scratch scratch;
  if (!xattrsWork(scratch)) GTEST_SKIP() << "no user xattrs here";
  std::string dir = scratch.mkdir("shared", 0777);
  std::string result = files_test::inChild(
      [&]() -> std::string {
        std::string p = dir + "/mine";
        writeFile(p, "x");
        chmod(p.c_str(), 0444);
        namespace sys = win16::detail::sys;
        std::uint64_t modes = sys::callsMade(sys::Call::ChangeMode);
        if (_dos_setfileattr(p.c_str(), _A_RDONLY | _A_HIDDEN) != 0)
          return "set failed";
        if (sys::callsMade(sys::Call::ChangeMode) != modes)
          return "its mode was changed on the way";
        WORD a = 0;
        _dos_getfileattr(p.c_str(), &a);
        if (a != (_A_RDONLY | _A_HIDDEN)) return "bits " + std::to_string(a);
        if (modeOf(p) != 0444) return "mode changed";
        // Its mode is never loosened to write a record: its list alone
        // hides it.
        if (record(p)) return "a record was written";
        return "";
      },
      true);
  EXPECT_EQ(result, "");
}

TEST(DosAttributes, WithoutExtendedAttributesTheListAloneHides) {
  Scratch scratch;
  files_test::ScratchMount ram(scratch, "ramfs", nullptr);
  if (!ram.mounted()) GTEST_SKIP() << "cannot mount a ramfs here";
  std::string p = ram.dir() + "/f";
  writeFile(p, "x");
  EXPECT_EQ(_dos_setfileattr(p.c_str(), _A_HIDDEN), 0u);
  EXPECT_EQ(attrOf(p), _A_HIDDEN);
  EXPECT_EQ(seenList(ram.dir() + "/.hidden"), "f\n");
  // Bits that only a record can hold cannot be given.
  EXPECT_NE(_dos_setfileattr(p.c_str(), _A_HIDDEN | _A_ARCH), 0u);
  EXPECT_EQ(_dos_setfileattr(p.c_str(), _A_NORMAL), 0u);
  EXPECT_EQ(attrOf(p), 0);
}

// A folder's list follows the folder: renamed after use, with a new folder
// made under its old name, or deleted and made again.
TEST(DosFolders, AFolderRenamedAfterUseStillTakesTheHiddenBit) {
  struct Case {
    const char* what;
    bool pendingAtRename;  // a change still waits to be written
  };
  for (const Case& c :
       {Case{"written before", false}, Case{"pending at the rename", true}}) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::string a = scratch.mkdir("A");
    std::string one = scratch.touch("A/one");
    scratch.touch("A/two");
    scratch.touch("A/three");
    ASSERT_EQ(_dos_setfileattr(one.c_str(), attrOf(one) | _A_HIDDEN), 0u);
    if (c.pendingAtRename) {
      std::string two = a + "/two";
      ASSERT_EQ(_dos_setfileattr(two.c_str(), attrOf(two) | _A_HIDDEN), 0u);
    }
    std::string b = scratch.path("B");
    ASSERT_EQ(std::rename(a.c_str(), b.c_str()), 0);
    // A new folder under the old name, with a list of its own.
    scratch.mkdir("A");
    writeFile(a + "/.hidden", "theirs\n");

    for (const char* name : {"two", "three"}) {
      std::string p = b + "/" + name;
      WORD at = attrOf(p);
      EXPECT_EQ(_dos_setfileattr(p.c_str(), at | _A_HIDDEN), 0u) << name;
      EXPECT_EQ(attrOf(p) & _A_HIDDEN, _A_HIDDEN) << name;
    }
    win16::detail::syncProfiles();
    EXPECT_EQ(seenList(b + "/.hidden"), "one\ntwo\nthree\n");
    EXPECT_EQ(seenList(a + "/.hidden"), "theirs\n");
    EXPECT_FALSE(exists(a + "/.hidden.spare"));
    EXPECT_FALSE(exists(b + "/.hidden.spare"));
  }
}

TEST(DosFolders, AFolderMadeAgainUnderTheSameNameStartsWithItsOwnList) {
  Scratch scratch;
  std::string a = scratch.mkdir("A");
  for (const char* name : {"one", "two"}) {
    std::string p = scratch.touch(std::string("A/") + name);
    ASSERT_EQ(_dos_setfileattr(p.c_str(), _A_HIDDEN), 0u);
  }
  // Deleted by others while a change waits; the new folder may be given the
  // old one's inode.
  std::filesystem::remove_all(a);
  scratch.mkdir("A");
  // Another action of the user's: a new run of calls.
  win16::detail::syncProfiles();
  std::string one = scratch.touch("A/one");
  std::string two = scratch.touch("A/two");
  std::string three = scratch.touch("A/three");
  EXPECT_EQ(attrOf(one), 0);
  EXPECT_EQ(attrOf(two), 0);
  ASSERT_EQ(_dos_setfileattr(three.c_str(), _A_HIDDEN), 0u);
  win16::detail::syncProfiles();
  EXPECT_EQ(seenList(a + "/.hidden"), "three\n");
  EXPECT_EQ(attrOf(two), 0);
}

TEST(DosAttributes, WithoutRecordsEachLineIsOnDiskBeforeTheNextProfileWrite) {
  Scratch scratch;
  files_test::ScratchMount ram(scratch, "ramfs", nullptr);
  if (!ram.mounted()) GTEST_SKIP() << "cannot mount a ramfs here";
  std::string ini = scratch.path("T.INI");
  std::string expected;
  // As a drop does it: the record of each file, then its hidden bit; the
  // changes come too quickly to be written one by one otherwise.
  for (int i = 0; i < 50; ++i) {
    std::string name = numbered("f", i);
    std::string p = ram.dir() + "/" + name;
    writeFile(p, "x");
    ASSERT_TRUE(WritePrivateProfileString("S", p.c_str(), "", ini.c_str()));
    if (i > 0) {
      // What was hidden before this record is listed on disk already.
      ASSERT_EQ(seenList(ram.dir() + "/.hidden"), expected) << i;
    }
    ASSERT_EQ(_dos_setfileattr(p.c_str(), _A_HIDDEN), 0u);
    expected += name + "\n";
  }
  win16::detail::syncProfiles();
  EXPECT_EQ(seenList(ram.dir() + "/.hidden"), expected);
}

struct RemoveCase {
  const char* what;
  std::function<std::string(const Scratch&)> prepare;  // gives the path
  int result;
  int error;
  bool remains;
};

TEST(DosRemove, Outcomes) {
  const std::vector<RemoveCase> cases = {
      {"plain file", [](const Scratch& s) { return s.touch("f"); }, 0, 0,
       false},
      {"read-only file", [](const Scratch& s) { return s.touch("f", 0444); },
       -1, EACCES, true},
      {"directory", [](const Scratch& s) { return s.mkdir("d"); }, -1, EACCES,
       true},
      {"missing file", [](const Scratch& s) { return s.path("gone"); }, -1,
       ENOENT, false},
      {"missing path", [](const Scratch& s) { return s.path("no/such/f"); }, -1,
       ENOENT, false},
      {"path through a file",
       [](const Scratch& s) { return s.touch("f") + "/x"; }, -1, ENOENT, false},
      {"link to a read-only file",
       [](const Scratch& s) {
         std::string l = s.path("l");
         symlink(s.touch("t", 0444).c_str(), l.c_str());
         return l;
       },
       0, 0, false},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    std::string p = c.prepare(scratch);
    errno = 0;
    EXPECT_EQ(removeNow(p.c_str()), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(exists(p), c.remains);
  }
}

TEST(DosRemove, ADeletedNameLeavesTheHiddenList) {
  Scratch scratch;
  std::string p = scratch.touch("f");
  scratch.touch("g");
  writeFile(scratch.path(".hidden"), "g\nf\n");
  ASSERT_EQ(removeNow(p.c_str()), 0);
  EXPECT_EQ(seenList(scratch.path(".hidden")), "g\n");
  scratch.touch("f");
  EXPECT_EQ(attrOf(p), 0);
}

TEST(DosRemove, AFileTheUserMayNotDeleteIsAccessDenied) {
  Scratch scratch;
  std::string locked = scratch.mkdir("locked", 0755);
  std::string inLocked = scratch.touch("locked/f", 0666);
  std::string sticky = scratch.mkdir("sticky", 01777);
  std::string inSticky = scratch.touch("sticky/f", 0666);
  std::string result = files_test::inChild(
      [&]() -> std::string {
        for (const std::string& p : {inLocked, inSticky}) {
          errno = 0;
          if (removeNow(p.c_str()) != -1) return "deleted " + p;
          if (errno != EACCES) return "errno " + std::to_string(errno);
        }
        return "";
      },
      true);
  EXPECT_EQ(result, "");
  EXPECT_TRUE(exists(inLocked));
  EXPECT_TRUE(exists(inSticky));
}

// The identity is stored in records that earlier versions wrote: it must
// read the same, "{INO bSEC.NSEC DIRINO bSEC.NSEC}", or, without birth
// times, the file's modification time and size, and "-" for the folder;
// then the same with the modification time and size always, without the
// change time. On file systems that keep inode numbers: the file's inode,
// its birth time (or change time), modification time and size, the folder's
// inode and birth time, the change time, and the volume where one is known.
// An identity written in each earlier form still deletes the file.
TEST(DosFileId, ReadsAsRecordsStoreIt) {
  Scratch scratch;
  files_test::ScratchMount ram(scratch, "ramfs", nullptr);
  std::vector<std::string> folders = {scratch.mkdir("disk")};
  if (ram.mounted()) folders.push_back(ram.dir());
  auto time = [](const struct statx_timestamp& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld.%09u",
                  static_cast<long long>(t.tv_sec), t.tv_nsec);
    return std::string(buf);
  };
  enum Form { Now, WithoutChangeTime, Earliest };
  for (const std::string& dir : folders) {
    for (Form form : {Now, WithoutChangeTime, Earliest}) {
      std::string p = dir + "/f";
      writeFile(p, "12345");
      struct statx f, d;
      ASSERT_EQ(statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW,
                      STATX_BASIC_STATS | STATX_BTIME, &f),
                0);
      ASSERT_EQ(
          statx(AT_FDCWD, dir.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &d),
          0);
      bool born = f.stx_mask & STATX_BTIME;
      std::string when =
          born ? "b" + time(f.stx_btime) : "c" + time(f.stx_ctime);
      std::string folderWhen =
          d.stx_mask & STATX_BTIME ? "b" + time(d.stx_btime) : "-";
      std::string before = "{" + std::to_string(f.stx_ino) + " " + when + " m" +
                           time(f.stx_mtime) + " s5 " +
                           std::to_string(d.stx_ino) + " " + folderWhen;
      std::string expected = before + " c" + time(f.stx_ctime);
      char id[320];
      ASSERT_EQ(_dos_getfileid(p.c_str(), id, sizeof id), 0u) << p;
      // The volume, where this machine has one for the folder, ends it.
      std::string got = id;
      std::size_t volume = got.find(" v");
      if (volume != std::string::npos) got = got.substr(0, volume) + "}";
      EXPECT_EQ(got, expected + "}") << p;
      std::string stored = id;
      if (form == WithoutChangeTime) stored = before + "}";
      if (form == Earliest)
        stored = "{" + std::to_string(f.stx_ino) + " " +
                 (born ? when : "m" + time(f.stx_mtime) + "s5") + " " +
                 std::to_string(d.stx_ino) + " " + folderWhen + "}";
      EXPECT_EQ(_dos_fileidform(stored.c_str()),
                form == Now ? _ID_CURRENT : _ID_OLD)
          << stored;
      EXPECT_EQ(_dos_removeid(p.c_str(), stored.c_str(), 0), 0u) << stored;
      EXPECT_FALSE(exists(p)) << stored;
    }
  }
}

// A change of the program's own, right after it is made, is taken into
// the identity a profile keeps for the file, the caller's words before it
// kept; the file is then deleted by that identity. Another program's
// change later is not taken in.
TEST(DosFileId, AnOwnChangeIsTakenIntoTheKeptIdentity) {
  Scratch scratch;
  std::string p = scratch.path("f");
  writeFile(p, "12345");
  std::string ini = scratch.path("KEPT.INI");
  char before[320];
  ASSERT_EQ(_dos_getfileid(p.c_str(), before, sizeof before), 0u);
  ASSERT_TRUE(WritePrivateProfileString(
      "S", p.c_str(), (std::string("~2 ") + before).c_str(), ini.c_str()));
  ASSERT_EQ(_dos_setfileattr(p.c_str(), _A_HIDDEN), 0u);
  EXPECT_TRUE(_dos_renewprofileid(ini.c_str(), "S", p.c_str(), p.c_str()));
  char now[320];
  ASSERT_EQ(_dos_getfileid(p.c_str(), now, sizeof now), 0u);
  char kept[400];
  GetPrivateProfileString("S", p.c_str(), "", kept, sizeof kept, ini.c_str());
  EXPECT_EQ(std::string(kept), std::string("~2 ") + now);
  EXPECT_NE(std::string(now), std::string(before));  // the hide's change

  // Written in place with its times put back, by another program: the
  // kept identity no longer deletes it.
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  writeFile(p, "54321");
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  EXPECT_EQ(_dos_removeid(p.c_str(), now, 0), _DOS_ECHANGED);
  EXPECT_TRUE(exists(p));
  EXPECT_FALSE(_dos_renewprofileid(ini.c_str(), "S", "no such key", p.c_str()));
}

// A run of calls that spans more folders than it keeps open opens them
// anew on the way: what it learned of a file is never taken for a file of
// the same name in another folder.
TEST(DosFileId, EachFileOfOneNameInManyFoldersIsItself) {
  Scratch scratch;
  std::vector<std::pair<std::string, std::string>> files;  // path, inode
  for (int i = 0; i < 100; ++i) {
    std::string dir = numbered("d", i);
    scratch.mkdir(dir);
    std::string p = scratch.touch(dir + "/f");
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    files.emplace_back(p, std::to_string(st.st_ino));
  }
  // In one run: each file's attributes, then another's identity.
  for (std::size_t i = 0; i < files.size(); ++i) {
    WORD a = 0;
    ASSERT_EQ(_dos_getfileattr(files[i].first.c_str(), &a), 0u);
    for (std::size_t j : {i, (i * 37 + 11) % files.size()}) {
      char id[320];
      ASSERT_EQ(_dos_getfileid(files[j].first.c_str(), id, sizeof id), 0u);
      EXPECT_EQ(std::string(id).substr(1, files[j].second.size() + 1),
                files[j].second + " ")
          << files[j].first << " " << id;
    }
  }
}

TEST(DosRemove, AReadOnlyFileSystemGivesTheSystemsReason) {
  Scratch scratch;
  files_test::ScratchMount fs(scratch, "tmpfs", "size=64k");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::string p = fs.dir() + "/f";
  writeFile(p, "x");
  if (!fs.remountReadOnly()) GTEST_SKIP() << "cannot remount read-only";
  errno = 0;
  EXPECT_EQ(removeNow(p.c_str()), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_TRUE(exists(p));
}

}  // namespace
