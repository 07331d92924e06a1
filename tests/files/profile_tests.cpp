#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/profile_doc.h"
#include "platform/files/profile_file.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"
#include "platform/internal.h"
#include "platform/windows.h"
#include "tests/files/files_test_util.h"

using files_test::readFile;
using files_test::Scratch;
using files_test::writeFile;
using Names = std::vector<std::string>;

namespace {

// The names a caller finds in the first `count` characters: each one ended
// by a NUL inside the count.
Names namesIn(const char* buf, int count) {
  // Text still in cur when the loop ends had no NUL within the count, so it is dropped and not
  // reported as a name. For "aaa", NUL, "b" with a count of 5 the result is just "aaa".
  Names out;
  std::string cur;
  for (int i = 0; i < count; ++i) {
    if (buf[i] == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += buf[i];
    }
  }
  return out;
}

// One listing as a caller sees it: count is the returned length, names is what that length splits
// into, and endsWithNul says whether the extra NUL that closes the list follows right after it.
struct KeyList {
  int count;
  Names names;
  bool endsWithNul;
};

// A null section lists the section names instead of keys. The buffer is filled with 'X' so that a
// NUL at buf[n] must have been written by the call, and n < size is tested first so a full buffer
// does not count as closed.
KeyList listKeys(const char* section, const std::string& file,
                 int size = 20000) {
  std::vector<char> buf(static_cast<std::size_t>(size) + 1, 'X');
  int n = GetPrivateProfileString(section, nullptr, "", buf.data(), size,
                                  file.c_str());
  return KeyList{n, namesIn(buf.data(), n), n < size && buf[n] == '\0'};
}

// The default "none" tells a missing key from one with an empty value, which comes back as "".
std::string value(const char* section, const char* key, const std::string& file,
                  const char* def = "none") {
  char buf[256];
  GetPrivateProfileString(section, key, def, buf, sizeof buf, file.c_str());
  return buf;
}

// One file text and the key names a listing of `section` must give. An empty Names means the
// section is there without keys; that case still goes through the length and terminator checks,
// while nullopt checks only that nothing came back.
struct FormatCase {
  const char* what;
  std::string text;
  const char* section;
  std::optional<Names> keys;  // nullopt: no such section
};

class ProfileFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(ProfileFormat, ListsTheKeysOfTheSection) {
  const FormatCase& c = GetParam();
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  writeFile(file, c.text);
  KeyList list = listKeys(c.section, file);
  if (!c.keys) {
    EXPECT_EQ(list.count, 0);
    EXPECT_TRUE(list.names.empty());
    return;
  }
  EXPECT_EQ(list.names, *c.keys);
  EXPECT_TRUE(list.endsWithNul);
  // The returned length counts each name plus its own NUL but not the second NUL that closes the
  // list: "a" and "b" make 4.
  std::size_t chars = 0;
  for (const std::string& k : *c.keys) chars += k.size() + 1;
  EXPECT_EQ(list.count, static_cast<int>(chars));
}

// The length has to be given: built from "\0" alone the string would be empty, since a plain
// literal is read up to its first NUL. Texts with NUL bytes are joined from this piece for the
// same reason.
const std::string kNul("\0", 1);

// The cases pin down how lines are read. Blanks are trimmed around names but kept inside them;
// section names ignore case and merge when repeated, while key names are case-sensitive. An escape
// is decoded only when two hex digits follow the percent sign, so "%3D" becomes "=" but "50%OFF"
// stays as it is. A NUL in a key name drops that line, whereas a NUL in the value leaves the key
// listed.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileFormat,
    testing::Values(
        FormatCase{"plain", "[TrashedFiles]\nC:\\A.TXT=\n!C:\\B.TXT=x\n",
                   "TrashedFiles", Names{"C:\\A.TXT", "!C:\\B.TXT"}},
        FormatCase{"crlf", "[S]\r\na=1\r\nb=2\r\n", "S", Names{"a", "b"}},
        FormatCase{"stray crs", "[S]\r\r\na\r\r\nb=\r\r", "S", Names{"a", "b"}},
        FormatCase{"lone cr inside a line", "[S]\na\rb=\n", "S", Names{"a\rb"}},
        FormatCase{"blanks", "  [ S ]  \n \t a b  =  v \n", "S", Names{"a b"}},
        FormatCase{"section case", "[trashedFILES]\nk=\n", "TrashedFiles",
                   Names{"k"}},
        FormatCase{"key case", "[S]\n/a/File=\n/a/file=\n", "S",
                   Names{"/a/File", "/a/file"}},
        FormatCase{"no equals sign", "[S]\nplain\n", "S", Names{"plain"}},
        FormatCase{"comments and blanks", "[S]\n;c=1\n\n  ; d\nk=\n\n", "S",
                   Names{"k"}},
        FormatCase{"empty name", "[S]\na=\n=v\nb=\n", "S", Names{"a", "", "b"}},
        FormatCase{"escapes", "[S]\na%3Db=\n%25x=\n50%OFF=\n%4=\nz%=\n", "S",
                   Names{"a=b", "%x", "50%OFF", "%4", "z%"}},
        FormatCase{"a key there twice is named once", "[S]\nk=1\nk=2\n", "S",
                   Names{"k"}},
        FormatCase{"section twice", "[S]\na=\n[T]\nb=\n[s]\nc=\n", "S",
                   Names{"a", "c"}},
        FormatCase{"keys before any section", "x=\n[S]\ny=\n", "S", Names{"y"}},
        FormatCase{"byte order mark", "\xEF\xBB\xBF[S]\nk=\n", "S", Names{"k"}},
        FormatCase{"no final line end", "[S]\na=\nb=", "S", Names{"a", "b"}},
        FormatCase{"nul bytes",
                   "[S]\nk" + kNul + "x=\ngood=\nv=a" + kNul + "\n", "S",
                   Names{"good", "v"}},
        FormatCase{"binary garbage", "[S]\n\xFF\xFE\x01=\x80\ngood=\n[\n", "S",
                   Names{"\xFF\xFE\x01", "good"}},
        FormatCase{"unclosed header", "[S\nk=\n", "S", Names{"k"}},
        FormatCase{"empty section", "[S]\n; nothing\n[T]\nk=\n", "S", Names{}},
        FormatCase{"missing section", "[T]\nk=\n", "S", std::nullopt},
        FormatCase{"empty file", "", "S", std::nullopt}),
    [](const testing::TestParamInfo<FormatCase>& info) {
      // Test names may hold only letters, digits and underscores, so "stray crs" becomes
      // "stray_crs"; two labels must not differ only in the characters replaced. The cast is
      // needed because isalnum is undefined for negative char values.
      std::string name;
      for (char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(Profile, MissingFileOrSectionCopiesTheDefaultAndReturnsZero) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  // The order matters: the first pass runs with no file at all, the second with a file that lacks
  // the section.
  for (bool fileExists : {false, true}) {
    if (fileExists) writeFile(file, "[Other]\nk=\n");
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "dflt", buf, sizeof buf,
                                      file.c_str()),
              0);
    EXPECT_STREQ(buf, "dflt");
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(GetPrivateProfileString("S", nullptr, "", buf, sizeof buf,
                                      file.c_str()),
              0);
    EXPECT_EQ(buf[0], '\0');
    // An empty list ends in two NULs, so a caller walking the names stops at once. The 'X' fill
    // shows that the call wrote both.
    EXPECT_EQ(buf[1], '\0');
  }
}

// The whole list is 9 characters and needs 10 bytes. With less room the count is size - 2 and the
// last two bytes are NUL, so a name whose own NUL falls outside the count is not seen. With size 8
// the count is 6, which covers all of "bb" but not its NUL, so only "aaa" is found; sizes 2 and 1
// leave a count of 0.
TEST(Profile, CutListsNeverShowACutNameInsideTheCount) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  writeFile(file, "[S]\naaa=\nbb=\nc=\n");
  struct Cut {
    int size;
    int count;
    std::string bytes;  // the first `size` bytes of the buffer
    Names names;
  };
  const std::string z = kNul;
  for (const Cut& c : {
           Cut{10, 9, "aaa" + z + "bb" + z + "c" + z + z, {"aaa", "bb", "c"}},
           Cut{9, 7, "aaa" + z + "bb" + z + z + z, {"aaa", "bb"}},
           Cut{8, 6, "aaa" + z + "bb" + z + z, {"aaa"}},
           Cut{7, 5, "aaa" + z + "b" + z + z, {"aaa"}},
           Cut{5, 3, "aaa" + z + z, {}},
           Cut{3, 1, "a" + z + z, {}},
           Cut{2, 0, z + z, {}},
           Cut{1, 0, z, {}},
       }) {
    SCOPED_TRACE(c.size);
    std::vector<char> buf(32, 'X');
    int n = GetPrivateProfileString("S", nullptr, "", buf.data(), c.size,
                                    file.c_str());
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(std::string(buf.data(), static_cast<std::size_t>(c.size)),
              c.bytes);
    // The byte just past the size passed in must be untouched, which catches a terminator written
    // one too far.
    EXPECT_EQ(buf[static_cast<std::size_t>(c.size)], 'X');
    EXPECT_EQ(namesIn(buf.data(), n), c.names);
  }
}

TEST(Profile, ReadingAKeyGivesItsValueOrTheDefault) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  writeFile(file,
            "[S]\nk = some value \nk=second\nempty=\n%41=%42%zz\n"
            "100%3D=%3D\n");
  EXPECT_EQ(value("s", "k", file), "some value");
  EXPECT_EQ(value("S", "empty", file), "");
  // Escapes only where this platform writes them ("=" always is one); a
  // line written by hand with others reads as it stands.
  EXPECT_EQ(value("S", "%41", file), "%42%zz");
  EXPECT_EQ(value("S", "A", file), "none");
  EXPECT_EQ(value("S", "100=", file), "=");
  EXPECT_EQ(value("S", "K", file), "none");
  EXPECT_EQ(value("X", "k", file), "none");
  char small[5];
  EXPECT_EQ(
      GetPrivateProfileString("S", "k", "", small, sizeof small, file.c_str()),
      4);
  EXPECT_STREQ(small, "some");
}

TEST(Profile, ReadingWithoutASectionListsTheSections) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  // "[ONE]" merges into "[One]" and keeps the first spelling, "[]" is a section with an empty
  // name, and the key above the first header belongs to none. The count is 4 + 4 + 1 = 9.
  writeFile(file, "x=\n[One]\n[two]\na=\n[ONE]\n[]\n");
  KeyList list = listKeys(nullptr, file);
  EXPECT_EQ(list.names, Names({"One", "two", ""}));
  EXPECT_EQ(list.count, 9);
}

// One write and the exact file text it must leave. A null value deletes the key, and a null key
// deletes the whole section.
struct EditCase {
  const char* what;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

class ProfileEdit : public testing::TestWithParam<EditCase> {};

TEST_P(ProfileEdit, ChangesOnlyWhatItWrites) {
  const EditCase& c = GetParam();
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  // An empty `before` leaves the file missing, so the write has to create it.
  if (!c.before.empty()) writeFile(file, c.before);
  EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, file.c_str()),
            TRUE);
  EXPECT_EQ(readFile(file), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProfileEdit,
    testing::Values(
        EditCase{"new file", "", "TrashedFiles", "C:\\A.TXT", "",
                 "[TrashedFiles]\nC:\\A.TXT=\n"},
        EditCase{"add to a section not last", "[A]\na=1\n\n[B]\nb=2\n", "a",
                 "n", "v", "[B]\nb=2\n\n[A]\na=1\nn=v\n"},
        EditCase{"replace value", "[A]\n  a = 1  \nb=2\n", "A", "a", "9",
                 "[A]\n;\x7F"
                 "a = 1  \nb=2\na=9\n"},
        EditCase{"untouched lines kept", "; top\n[A]\n  odd   =  sp  \n", "A",
                 "n", "", "; top\n[A]\n  odd   =  sp  \nn=\n"},
        EditCase{"crlf kept", "[A]\r\na=1\r\n", "A", "b", "2",
                 "[A]\r\na=1\r\nb=2\r\n"},
        EditCase{"new section", "[A]\na=", "B", "b", "",
                 "[A]\na=\n\n[B]\nb=\n"},
        EditCase{"delete every duplicate", "[A]\nk=1\nx=\nk=2\n[B]\nk=\n", "A",
                 "k", nullptr,
                 "[A]\n;\x7F"
                 "1\nx=\n;\x7F"
                 "2\n[B]\nk=\n"},
        EditCase{"delete is case-sensitive", "[A]\n/a/File=\n/a/file=\n", "A",
                 "/a/file", nullptr, "[A]\n/a/File=\n;\x7F/file=\n"},
        EditCase{"delete section", "[A]\na=\n[B]\nb=\n[a]\nc=\n", "A", nullptr,
                 nullptr, "[B]\nb=\n"},
        EditCase{"delete missing key", "[A]\r\na=\r\n", "A", "zz", nullptr,
                 "[A]\r\na=\r\n"},
        EditCase{"section after a byte order mark", "\xEF\xBB\xBF", "A", "k",
                 "", "\xEF\xBB\xBF[A]\nk=\n"}),
    [](const testing::TestParamInfo<EditCase>& info) {
      std::string name;
      for (char c : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Characters are escaped only where they would be misread: blanks at either end, ";" and "[" at
// the start of a name, and "=", line ends and "%" anywhere. "%" must be included or a key that
// really is "a%3Db" would read back as "a=b"; stored as "a%253Db" it survives.
TEST(Profile, KeysAndValuesTheFormatCannotHoldAreEscapedAndReadBackExactly) {
  struct Escape {
    std::string raw;
    std::string stored;
  };
  const std::vector<Escape> keys = {
      {"C:\\DOCS\\OLD.TXT", "C:\\DOCS\\OLD.TXT"},
      {"/home/u/a b.txt", "/home/u/a b.txt"},
      {"x;[y]", "x;[y]"},
      {"a=b", "a%3Db"},
      {"50%", "50%25"},
      {"a%3Db", "a%253Db"},
      {" lead", "%20lead"},
      {"trail\t", "trail%09"},
      {";semi", "%3Bsemi"},
      {"[br", "%5Bbr"},
      {"line\nfeed", "line%0Afeed"},
      {"car\rret", "car%0Dret"},
  };
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  std::string expected = "[S]\n";
  Names names;
  for (const Escape& k : keys) {
    ASSERT_TRUE(
        WritePrivateProfileString("S", k.raw.c_str(), " v=1% ", file.c_str()));
    expected += k.stored + "=%20v%3D1%25%20\n";
    names.push_back(k.raw);
  }
  EXPECT_EQ(readFile(file), expected);
  // Without the reset the names could come from memory, and the decoding of the stored text would
  // go untested.
  win16::detail::resetProfileCache();
  EXPECT_EQ(listKeys("S", file).names, names);
  for (const Escape& k : keys)
    EXPECT_EQ(value("S", k.raw.c_str(), file), " v=1% ") << k.raw;
  // Each deletes its own line only.
  for (const Escape& k : keys) {
    ASSERT_TRUE(
        WritePrivateProfileString("S", k.raw.c_str(), nullptr, file.c_str()));
    // Keys are deleted in the order they were added, so the one just removed is at the front of
    // what should remain.
    names.erase(names.begin());
    EXPECT_EQ(listKeys("S", file).names, names);
  }
}

TEST(Profile, BareNamesLiveInAPrivateFolderOfTheConfigHome) {
  Scratch scratch;
  // A file name without a folder is looked up in vumble/ under XDG_CONFIG_HOME. Reading must leave
  // the disk alone; the first write creates the missing folders.
  setenv("XDG_CONFIG_HOME", scratch.path("cfg").c_str(), 1);
  EXPECT_EQ(win16::detail::profilePath("VUMBLE.INI"),
            scratch.path("cfg/vumble/VUMBLE.INI"));
  char buf[8];
  EXPECT_EQ(
      GetPrivateProfileString("S", nullptr, "", buf, sizeof buf, "VUMBLE.INI"),
      0);
  EXPECT_FALSE(files_test::exists(scratch.path("cfg")));  // reading makes none
  ASSERT_TRUE(
      WritePrivateProfileString("TrashedFiles", "/x", "", "VUMBLE.INI"));
  EXPECT_EQ(readFile(scratch.path("cfg/vumble/VUMBLE.INI")),
            "[TrashedFiles]\n/x=\n");
  struct stat st;
  ASSERT_EQ(stat(scratch.path("cfg/vumble").c_str(), &st), 0);
  // The mask takes in the setuid, setgid and sticky bits as well, so the folder's mode must be
  // exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  unsetenv("XDG_CONFIG_HOME");
  // The environment belongs to the whole process, so HOME is remembered here and put back at the
  // end for the tests that follow.
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", scratch.root().c_str(), 1);
  EXPECT_EQ(win16::detail::profilePath("VUMBLE.INI"),
            scratch.path(".config/vumble/VUMBLE.INI"));
  setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
  EXPECT_EQ(win16::detail::profilePath("VUMBLE.INI"),
            scratch.path(".config/vumble/VUMBLE.INI"));
  if (oldHome.empty()) {
    unsetenv("HOME");
  } else {
    setenv("HOME", oldHome.c_str(), 1);
  }
}

TEST(Profile, NoticesChangesMadeOnDiskByOthers) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  ASSERT_TRUE(WritePrivateProfileString("S", "mine", "", file.c_str()));
  EXPECT_EQ(listKeys("S", file).names, Names({"mine"}));

  // Edited in place, then replaced by a new file of the same size, while
  // the program waits for the user (a run of calls ends each time).
  writeFile(file, "[S]\nmine=\nedit=\n");
  win16::detail::syncProfiles();
  EXPECT_EQ(listKeys("S", file).names, Names({"mine", "edit"}));
  // "EDIT" is as long as "edit", so the size alone would not give the change away; the rename puts
  // a different file under the same name.
  writeFile(file + ".new", "[S]\nmine=\nEDIT=\n");
  ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
  win16::detail::syncProfiles();
  EXPECT_EQ(listKeys("S", file).names, Names({"mine", "EDIT"}));

  // A write keeps what the other wrote, even in the middle of a run: in
  // place, and by a new file put in its place.
  writeFile(file, "[S]\nmine=\nEDIT=\nx=\n");
  ASSERT_TRUE(WritePrivateProfileString("S", "more", "", file.c_str()));
  EXPECT_EQ(readFile(file), "[S]\nmine=\nEDIT=\nx=\nmore=\n");
  writeFile(file + ".new", "[S]\nmine=\nY=\n");
  ASSERT_EQ(rename((file + ".new").c_str(), file.c_str()), 0);
  // The replacement has neither "x" nor "more". The write must start from the new text, or it
  // would bring back keys the other program removed.
  ASSERT_TRUE(WritePrivateProfileString("S", "last", "", file.c_str()));
  EXPECT_EQ(readFile(file), "[S]\nmine=\nY=\nlast=\n");
}

// A key's erasure waits while a list changed in the same run is not synced
// yet. A write of that key takes the held erasure over: whatever the order
// of erasures and writes, once the held erasures are written the file has
// at most one line of the key, the one the last change left; and where
// they cannot be written (the list's sync fails), the key stays in one
// line, with the value of its last write.
TEST(Profile, AKeyWrittenWhileItsErasureWaitsStandsInOneLine) {
  namespace sys = win16::detail::sys;
  struct Case {
    const char* steps;     // E: erased, A: "a" written, B: "b" written
    const char* synced;    // the key's value once the list is synced
    const char* unsynced;  // and where the list's sync fails
  } cases[] = {
      {"E", "none", "a"},   {"EA", "a", "a"},     {"EB", "b", "b"},
      {"EBE", "none", "b"}, {"BE", "none", "b"},  {"EBA", "a", "a"},
      {"BEA", "a", "a"},    {"EAE", "none", "a"}, {"BEBE", "none", "b"},
  };
  for (const Case& c : cases) {
    for (bool failing : {false, true}) {
      SCOPED_TRACE(std::string(c.steps) + (failing ? ", list unsynced" : ""));
      Scratch scratch;
      const std::string file = scratch.path("R.INI");
      const std::string shown = scratch.touch("shown");
      const char* ini = file.c_str();
      // Others' keys first, so that every change goes in place.
      for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(WritePrivateProfileString(
            "S", files_test::numbered("other", i).c_str(), "1", ini));
      ASSERT_TRUE(WritePrivateProfileString("S", "key", "a", ini));
      ASSERT_EQ(_dos_setfileattr(shown.c_str(), _A_HIDDEN), 0u);
      win16::detail::syncProfiles();
      sys::intercept([&](sys::Call call) {
        if (!failing || call != sys::Call::Sync) return 0;
        char at[4096];
        std::string link = "/proc/self/fd/" + std::to_string(sys::target().fd);
        ssize_t len = readlink(link.c_str(), at, sizeof at);
        // The file shown and its folder's list: all but the record.
        return len > 0 && std::string(at, static_cast<std::size_t>(len))
                                  .rfind(file, 0) != 0
                   ? EIO
                   : 0;
      });
      // Shown: the list changes, and the key's erasures wait for its sync.
      ASSERT_EQ(_dos_setfileattr(shown.c_str(), _A_NORMAL), 0u);
      for (const char* step = c.steps; *step; ++step) {
        const char* v = *step == 'E' ? nullptr : *step == 'A' ? "a" : "b";
        ASSERT_TRUE(WritePrivateProfileString("S", "key", v, ini));
      }
      win16::detail::syncProfiles();
      sys::intercept({});
      int lines = 0;
      std::istringstream in(readFile(file));
      for (std::string line; std::getline(in, line);)
        lines += line.rfind("key=", 0) == 0;
      EXPECT_LE(lines, 1) << readFile(file);
      win16::detail::resetProfileCache();
      EXPECT_EQ(value("S", "key", file), failing ? c.unsynced : c.synced);
      for (int i = 0; i < 8; ++i)
        EXPECT_EQ(value("S", files_test::numbered("other", i).c_str(), file),
                  "1");
      win16::detail::resetProfileCache();
      win16::detail::resetDosCache();
    }
  }
}

// Values that may wait for the end of the run (a drop's keys, given the
// identities its hides left) go to the file together: the new lines in one
// write, the old lines' erasures in one more, however many keys. Until
// then the file has each key's old line (a kill there leaves the old
// values) and this process reads the new ones; after, one line per key,
// with its new value.
TEST(Profile, ValuesThatMayWaitGoToTheFileInTwoWrites) {
  namespace sys = win16::detail::sys;
  for (int n : {2, 300}) {
    SCOPED_TRACE(n);
    Scratch scratch;
    const std::string file = scratch.path("R.INI");
    const char* ini = file.c_str();
    auto key = [](int i) { return files_test::numbered("key", i); };
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(WritePrivateProfileString("S", key(i).c_str(), "old", ini));
    int writes = 0;
    sys::intercept([&](sys::Call call) {
      char at[4096];
      std::string link = "/proc/self/fd/" + std::to_string(sys::target().fd);
      ssize_t len = readlink(link.c_str(), at, sizeof at);
      if (call == sys::Call::Write && len > 0 &&
          std::string(at, static_cast<std::size_t>(len)) == file)
        ++writes;
      return 0;
    });
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(win16::detail::setProfileStringLater(ini, "S", key(i).c_str(),
                                                       "new"));
      EXPECT_EQ(value("S", key(i).c_str(), file), "new");
    }
    EXPECT_EQ(writes, 0);
    auto linesOnDisk = [&](const std::string& v) {
      int count = 0;
      std::istringstream in(readFile(file));
      for (std::string line; std::getline(in, line);)
        count += line.size() > 4 && line.compare(0, 3, "key") == 0 &&
                 line.ends_with("=" + v);
      return count;
    };
    EXPECT_EQ(linesOnDisk("old"), n);
    EXPECT_EQ(linesOnDisk("new"), 0);
    win16::detail::syncProfiles();
    sys::intercept({});
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(linesOnDisk("old"), 0);
    EXPECT_EQ(linesOnDisk("new"), n);
    win16::detail::resetProfileCache();
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(value("S", key(i).c_str(), file), "new");
    win16::detail::resetProfileCache();
  }
}

TEST(Profile, AWriteKeepsTheFilesPermissionsAndLeavesNoStrayFiles) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  writeFile(file, "[S]\n");
  chmod(file.c_str(), 0640);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WritePrivateProfileString("S", std::to_string(i).c_str(), "",
                                          file.c_str()));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(readFile(file), "[S]\n0=\n1=\n2=\n");
  std::vector<std::string> names;
  // (The scratch's "config" is the platform's own folder, where the locks
  // of every run live.)
  for (const auto& e : std::filesystem::directory_iterator(scratch.root()))
    if (e.path().filename() != "config")
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, Names({"T.INI", "T.INI.lock"}));
}

// What a reader that opens the file afresh finds: each section with its
// keys and values in file order, "[S] a=1 b= [T] t=".
std::string readerView(const std::string& file) {
  // Parsing the text from disk leaves the cache out of it. A key that is listed but has no value
  // shows as "?", which matches no expected view.
  win16::detail::ProfileDoc doc(readFile(file));
  std::string out;
  for (const std::string& section : doc.sections()) {
    out += out.empty() ? "[" : " [";
    out += section + "]";
    for (const std::string& key : doc.keys(section).value_or(Names{}))
      out += " " + key + "=" + doc.value(section, key).value_or("?");
  }
  return out;
}

// Whatever the edit, a reader finds exactly the keys written, whether the
// change went in place or the file was written whole.
TEST(Profile, EveryWriteLeavesWhatAReaderExpects) {
  struct Step {
    const char* section;
    const char* key;
    const char* value;  // nullptr: delete the key
    const char* seen;   // what a reader finds afterwards
  };
  // Each step starts from the file the step before it left, so the order is part of the test.
  // Giving "b" a new value moves it behind "d", and writing to S while T is last moves all of S
  // behind T.
  const std::vector<Step> steps = {
      {"S", "a", "", "[S] b=1 a="},
      {"S", "c", "", "[S] b=1 a= c="},
      {"S", "d", "", "[S] b=1 a= c= d="},
      {"S", "b", "longer value", "[S] a= c= d= b=longer value"},
      {"S", "b", "", "[S] a= c= d= b="},
      {"S", "d", nullptr, "[S] a= c= b="},
      {"S", "b", nullptr, "[S] a= c="},
      {"T", "t", "1", "[S] a= c= [T] t=1"},
      {"S", "e", "", "[T] t=1 [S] a= c= e="},
      {"S", "a", nullptr, "[T] t=1 [S] c= e="},
      {"T", "t", "22", "[S] c= e= [T] t=22"},
      {"S", "f", "", "[T] t=22 [S] c= e= f="},
  };
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  writeFile(file, "[S]\r\nb=1\r\n");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seen);
    ASSERT_TRUE(WritePrivateProfileString(step.section, step.key, step.value,
                                          file.c_str()));
    EXPECT_EQ(readerView(file), step.seen);
  }
  // Many keys, deleted from the front, the middle and the end in turn, with
  // the compactions that come on the way.
  win16::detail::resetProfileCache();
  unlink(file.c_str());
  Names keys;
  for (int i = 0; i < 300; ++i) {
    keys.push_back("/k" + std::to_string(i));
    ASSERT_TRUE(
        WritePrivateProfileString("S", keys.back().c_str(), "", file.c_str()));
  }
  for (int round = 0; !keys.empty(); ++round) {
    // Takes the front, the middle and the end in turn: from 300 keys the first three to go are
    // /k0, /k150 and /k299.
    std::size_t at = round % 3 == 0   ? 0
                     : round % 3 == 1 ? keys.size() / 2
                                      : keys.size() - 1;
    ASSERT_TRUE(WritePrivateProfileString("S", keys[at].c_str(), nullptr,
                                          file.c_str()));
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(at));
    // The header stays when the last key goes, so the final round expects "[S]" alone.
    std::string want = "[S]";
    for (const std::string& k : keys) want += " " + k + "=";
    ASSERT_EQ(readerView(file), want) << round;
  }
}

// A change costs the bytes it changes: an erased key's first two bytes
// become ";" and DEL and a new key is appended, in the same file; the file
// is written whole (a new inode) only to compact it or to break a second
// name.
TEST(Profile, ChangesGoInPlaceUntilTheFileMustBeWrittenWhole) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  auto inode = [&] {
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  std::string text = "[S]\n";
  for (int i = 0; i < 6; ++i) text += "/k" + std::to_string(i) + "={1}\n";
  writeFile(file, text);
  ino_t first = inode();

  ASSERT_TRUE(WritePrivateProfileString("S", "/k1", nullptr, file.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("S", "/new", "{2}", file.c_str()));
  EXPECT_EQ(inode(), first);
  std::string after = text;
  after.replace(after.find("/k1"), 2, ";\x7F");
  EXPECT_EQ(readFile(file), after + "/new={2}\n");

  // Half of it erased: written whole, without the erased lines.
  for (const char* k : {"/k0", "/k2", "/k3"})
    ASSERT_TRUE(WritePrivateProfileString("S", k, nullptr, file.c_str()));
  EXPECT_NE(inode(), first);
  EXPECT_EQ(readFile(file), "[S]\n/k4={1}\n/k5={1}\n/new={2}\n");

  // A second name (a backup snapshot's hard link) is never written through.
  std::string snapshot = scratch.path("snapshot.INI");
  ASSERT_EQ(link(file.c_str(), snapshot.c_str()), 0);
  std::string before = readFile(file);
  ASSERT_TRUE(WritePrivateProfileString("S", "/k4", nullptr, file.c_str()));
  EXPECT_EQ(readFile(snapshot), before);
  EXPECT_EQ(readerView(file), "[S] /k5={1} /new={2}");
}

// A last line without its line end is the user's, whatever it holds; only
// what an append of ours left unfinished (a kill inside its write) reads as
// nothing and is cut away before the next change.
TEST(Profile, OnlyAnUnfinishedAppendOfOursIsCutFromTheEnd) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  struct Tail {
    const char* tail;
    const char* seen;
  };
  for (const Tail& t : {Tail{"/torn/pa", "[S] /torn/pa= /a={3}"},
                        Tail{"!/torn=", "[S] !/torn= /a={3}"},
                        Tail{"/torn={12 b1.0", "[S] /torn={12 b1.0 /a={3}"}}) {
    SCOPED_TRACE(t.tail);
    win16::detail::resetProfileCache();
    writeFile(file, std::string("[S]\n") + t.tail);
    ASSERT_TRUE(WritePrivateProfileString("S", "/a", "{3}", file.c_str()));
    EXPECT_EQ(readerView(file), t.seen);
  }

  // A copy killed inside the write of a new line (after the note of where
  // its run's appends began, and after whole lines of its own, or none):
  // what it wrote of the line is cut by the next change, and reads as
  // nothing until then; its whole lines stay keys.
  for (int whole : {0, 2}) {
    SCOPED_TRACE(whole);
    win16::detail::resetProfileCache();
    writeFile(file, "[S]\n/k=\n");
    win16::detail::syncProfiles();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int writes = 0;
      win16::detail::sys::intercept([&](win16::detail::sys::Call call) {
        // The note, then one write a line.
        if (call == win16::detail::sys::Call::Write && ++writes == 2 + whole)
          _exit(0);
        return 0;
      });
      for (int i = 0; i < whole; ++i)
        WritePrivateProfileString("S", ("/whole" + std::to_string(i)).c_str(),
                                  "{1}", file.c_str());
      WritePrivateProfileString("S", "/torn/path", "{1}", file.c_str());
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string lines = "[S]\n/k=\n";
    Names keys = {"/k"};
    for (int i = 0; i < whole; ++i) {
      lines += "/whole" + std::to_string(i) + "={1}\n";
      keys.push_back("/whole" + std::to_string(i));
    }
    ASSERT_EQ(readFile(file), lines);
    std::ofstream(file, std::ios::app) << "/torn/pa";  // what the kill left
    win16::detail::resetProfileCache();
    EXPECT_EQ(listKeys("S", file).names, keys);
    ASSERT_TRUE(WritePrivateProfileString("S", "/a", "{3}", file.c_str()));
    EXPECT_EQ(readFile(file), lines + "/a={3}\n");
  }
}

// A comment stays as written when the file is written whole, "=" or not;
// only the lines the profile functions erased go.
TEST(Profile, CommentsOutliveAWholeWrite) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  writeFile(file, "; width=3\n;height=4\n;; a=b\n[S]\n/k=\n");
  ASSERT_TRUE(WritePrivateProfileString("S", "/k", nullptr, file.c_str()));
  // Erasing the section writes the file whole.
  ASSERT_TRUE(WritePrivateProfileString("S", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(readFile(file), "; width=3\n;height=4\n;; a=b\n");
}

TEST(Profile, ManyKeysAndLongLinesLoseNothing) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  std::string text = "[S]\n";
  Names expected;
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("/some/folder/file" + std::to_string(i));
    text += expected.back() + "=\n";
  }
  // A name and a value of 1 MiB each, on a last line without a line end, catch fixed line buffers
  // and an end of file taken for a torn write. All the names together come to about 1.5 MiB, so
  // the 4 MiB list buffer does not cut them.
  expected.push_back(std::string(1 << 20, 'k'));
  text += expected.back() + "=" + std::string(1 << 20, 'v');  // no line end
  writeFile(file, text);
  KeyList list = listKeys("S", file, 4 << 20);
  EXPECT_EQ(list.names, expected);
  ASSERT_TRUE(WritePrivateProfileString("S", "/some/folder/file7", nullptr,
                                        file.c_str()));
  expected.erase(expected.begin() + 7);
  win16::detail::resetProfileCache();
  EXPECT_EQ(listKeys("S", file, 4 << 20).names, expected);
}

TEST(Profile, AFailedWriteReturnsFalseAndLeavesFileAndCacheAsTheyWere) {
  Scratch scratch;
  // A shared sticky folder (as /tmp) above a folder of the user's.
  std::string dir = scratch.mkdir("shared", 0777);
  chmod(dir.c_str(), 01777);
  // Run as an ordinary user, because root may write to a file whatever its mode bits say. The body
  // returns the first thing that went wrong, and an empty string means it passed.
  std::string result = files_test::inChild(
      [&]() -> std::string {
        std::string own = dir + "/own";
        if (mkdir(own.c_str(), 0755) != 0) return "mkdir";
        std::string file = own + "/T.INI";
        if (!WritePrivateProfileString("S", "a", "", file.c_str()))
          return "first write failed";
        std::string before = readFile(file);
        // Read-only means no write, the same way every time.
        chmod(file.c_str(), 0444);
        // Tried twice so that a failed write cannot leave something in memory that makes the next
        // one seem to succeed. Key "a" already has this value, yet the call must still report
        // failure and not skip the write as needless.
        for (int i = 0; i < 2; ++i) {
          if (WritePrivateProfileString("S", "b", "", file.c_str()))
            return "write into a read-only file succeeded";
          if (WritePrivateProfileString("S", "a", "", file.c_str()))
            return "a write that changes nothing succeeded";
        }
        if (readFile(file) != before) return "file changed";
        if (listKeys("S", file).names != Names{"a"}) return "cache changed";
        chmod(file.c_str(), 0644);
        if (!WritePrivateProfileString("S", "c", "", file.c_str()))
          return "write after the fault failed";
        // "b" was refused earlier, so it must not slip into the file along with the next write
        // that works.
        if (readFile(file) != "[S]\na=\nc=\n") return "wrong text after";
        return "";
      },
      true);
  EXPECT_EQ(result, "");
}

TEST(Profile, AFullDiskFailsTheWriteAndKeepsTheFile) {
  Scratch scratch;
  files_test::ScratchMount tiny(scratch, "tmpfs", "size=64k,mode=0755");
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  std::string file = tiny.dir() + "/T.INI";
  ASSERT_TRUE(WritePrivateProfileString("S", "small", "", file.c_str()));
  std::string before = readFile(file);
  std::string filler = tiny.dir() + "/filler";
  {
    // The loop ends at the first block the mount has no room for. The inner scope matters: space
    // is given back only when a deleted file is no longer open, so the stream must be closed
    // before the unlink below.
    std::ofstream out(filler, std::ios::binary);
    std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }
  // At 16 KiB the key is four filler blocks long, so room left in a partly used block cannot hold
  // it.
  std::string big(16384, 'x');
  EXPECT_EQ(WritePrivateProfileString("S", big.c_str(), "", file.c_str()),
            FALSE);
  EXPECT_EQ(readFile(file), before);
  EXPECT_EQ(listKeys("S", file).names, Names{"small"});
  unlink(filler.c_str());
  // The same write goes through once there is space, so the failure left nothing behind that
  // blocks later writes.
  EXPECT_EQ(WritePrivateProfileString("S", big.c_str(), "", file.c_str()),
            TRUE);
  EXPECT_EQ(listKeys("S", file).names, Names({"small", big}));
}

// A relative name is taken from the current folder, as the kernel names it
// now; where it cannot name it (the folder was deleted, or a fault), the
// write is refused and nothing is written anywhere.
TEST(Profile, ARelativeNameNeedsTheCurrentFolder) {
  Scratch scratch;
  std::string dir = scratch.mkdir("here");
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "getcwd fails" : "getcwd works");
    win16::detail::sys::intercept([fails](win16::detail::sys::Call call) {
      return fails && call == win16::detail::sys::Call::CurrentFolder ? EACCES
                                                                      : 0;
    });
    EXPECT_EQ(WritePrivateProfileString("S", "k", "v", "sub/T.INI"),
              fails ? FALSE : TRUE);
    win16::detail::sys::intercept({});
    EXPECT_EQ(value("S", "k", "sub/T.INI"), fails ? "none" : "v");
  }
  ASSERT_EQ(chdir(before), 0);
}

TEST(Profile, AKilledWriterLeavesAWholeFileWithEveryReturnedWrite) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  const std::string pad(200, 'p');
  // Round i rewrites the first key with a value of i % 300 bytes, so every
  // write moves all that follows, then adds the key /k<i> at the end.
  for (int delayMs : {1, 2, 4, 8, 16, 24, 32, 48, 64}) {
    SCOPED_TRACE(delayMs);
    unlink(file.c_str());
    win16::detail::resetProfileCache();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      fcntl(fds[1], F_SETFL, O_NONBLOCK);  // never wait on the reports
      win16::detail::resetProfileCache();
      for (int i = 0;; ++i) {
        std::string head(static_cast<std::size_t>(i % 300), 'h');
        std::string key = "/k" + std::to_string(i);
        if (!WritePrivateProfileString("S", "head", head.c_str(),
                                       file.c_str()) ||
            !WritePrivateProfileString("S", key.c_str(), pad.c_str(),
                                       file.c_str()))
          _exit(1);
        // Told only after both writes returned.
        (void)!write(fds[1], &i, sizeof i);
      }
    }
    close(fds[1]);
    usleep(static_cast<useconds_t>(delayMs) * 1000);
    int last = -1;
    int got;
    while (last < 5 && read(fds[0], &got, sizeof got) == sizeof got) last = got;
    kill(pid, SIGKILL);
    while (read(fds[0], &got, sizeof got) == sizeof got) last = got;
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // A reader finds the state after some returned write: the head of one
    // round and the keys of every round before it, or of that round too. It
    // reads the file as the platform does, a torn append cut.
    win16::detail::resetProfileCache();
    const win16::detail::ProfileDoc* read =
        win16::detail::readProfile(file.c_str());
    ASSERT_NE(read, nullptr);
    const win16::detail::ProfileDoc doc = *read;
    Names keys = doc.keys("S").value_or(Names{});
    ASSERT_FALSE(keys.empty());
    std::size_t m = doc.value("S", "head").value_or("?").size();
    int count = 0;
    for (const std::string& k : keys) {
      if (k == "head") continue;
      EXPECT_EQ(k, "/k" + std::to_string(count));
      EXPECT_EQ(doc.value("S", k), pad);
      ++count;
    }
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "head"), 1);
    EXPECT_TRUE(m == static_cast<std::size_t>(count % 300) ||
                m == static_cast<std::size_t>((count - 1) % 300))
        << m << " " << count;
    EXPECT_GE(count, last + 1);
    win16::detail::resetProfileCache();
    EXPECT_EQ(listKeys("S", file, 1 << 20).names.size(),
              static_cast<std::size_t>(count + 1));
  }
}

TEST(Profile, TwoWritersInTwoProcessesLoseNoKey) {
  Scratch scratch;
  std::string file = scratch.path("T.INI");
  ASSERT_TRUE(WritePrivateProfileString("S", "start", "", file.c_str()));
  // As the program does before it waits: no lock held into the children.
  win16::detail::syncProfiles();
  auto writer = [&](const std::string& tag) {
    return [&file, tag]() -> std::string {
      for (int i = 0; i < 300; ++i) {
        std::string key = tag + std::to_string(i);
        if (!WritePrivateProfileString("S", key.c_str(), "", file.c_str()))
          return "write failed";
        if (i % 2 == 0 &&
            !WritePrivateProfileString("S", key.c_str(), nullptr, file.c_str()))
          return "delete failed";
      }
      return "";
    };
  };
  std::string a;
  std::string b;
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    std::string r = files_test::inChild(writer("b"), false);
    _exit(r.empty() ? 0 : 1);
  }
  a = files_test::inChild(writer("a"), false);
  int status;
  waitpid(other, &status, 0);
  EXPECT_EQ(a, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  Names keys = listKeys("S", file, 1 << 20).names;
  std::sort(keys.begin(), keys.end());
  Names expected{"start"};
  for (const char* tag : {"a", "b"})
    for (int i = 1; i < 300; i += 2)
      expected.push_back(tag + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
}

}  // namespace
