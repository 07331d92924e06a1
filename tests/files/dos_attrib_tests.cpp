// The "user.DOSATTRIB" record in both forms: Samba's blobs of every version
// written on real files, read through the DOS file services and written
// back without losing what else they hold; the read-only rule.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/dos_attrib.h"
#include "platform/windows.h"
#include "tests/files/files_test_util.h"

using files_test::modeOf;
using files_test::Scratch;
using files_test::setRecord;
using files_test::writeFile;
using files_test::xattrsWork;

namespace {

using Bytes = std::string;

// Byte tables, little-endian as the blobs are.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out += p;
  return out;
}
// The braces pick std::string's list-of-characters constructor; with parentheses the first value
// would be taken as a repeat count. The low byte goes first, so 5 becomes the bytes 05 00.
Bytes u16(std::uint16_t v) { return Bytes{char(v & 0xFF), char(v >> 8)}; }
Bytes u32(std::uint32_t v) { return cat({u16(v & 0xFFFF), u16(v >> 16)}); }
Bytes u64(std::uint64_t v) {
  return cat({u32(v & 0xFFFFFFFFu), u32(static_cast<std::uint32_t>(v >> 32))});
}
Bytes pad(std::size_t n) { return Bytes(n, '\0'); }
// The constructor stops at the terminator, so the NUL has to be added by hand: str("") is one
// byte, not none.
Bytes str(const char* s) { return Bytes(s) + '\0'; }  // with its NUL

// The two times differ, so a reader or writer that mixed up their places would give a different
// blob.
constexpr std::uint64_t kCreated = 0x01D9A1B2C3D4E5F6;  // an NTTIME
constexpr std::uint64_t kChanged = 0x01D9665544332211;
constexpr std::uint32_t kAttribAndCreated = 0x11;  // valid_flags

// Samba's blobs, laid out field by field: the hex string and its NUL, the
// padding that brings the version to an even offset, the version and the
// level, the padding that brings the struct to a multiple of 4, the struct.
// A hex string of 4 bytes with its NUL needs no padding; one of 5 needs 1
// and 2.
struct Head {
  const char* hex;
  std::size_t padHex, padLevel;
};
// A blob with an empty hex string: its NUL takes 1 byte, 1 byte of padding puts the version at
// offset 2, version and level end at 6, and 2 more bytes put the struct at 8.
constexpr Head kNoHex{"", 1, 2};
// Writes the same number as version and as level, so a blob where they disagree must be put
// together by hand, as one of the bad values below is. The padding is taken from `h` unchecked:
// "0x26" needs {1, 2}, giving 5 + 1 + 4 + 2 = 12, while "0x2" needs {0, 0}, giving 4 + 4 = 8.
Bytes head(const Head& h, std::uint16_t version) {
  return cat(
      {str(h.hex), pad(h.padHex), u16(version), u16(version), pad(h.padLevel)});
}
Bytes v1(const Head& h, std::uint32_t attrib) {
  return cat({head(h, 1), u32(attrib), u32(0), u64(4), u64(4096), u64(kCreated),
              u64(kChanged)});
}
// The only form here that ends in text of varying length, so its struct is padded at the end too.
// The fixed fields take 52 bytes; the name "n" with its NUL makes 54, and 2 bytes of padding
// follow.
Bytes v2(const Head& h, std::uint32_t attrib, const Bytes& name) {
  Bytes body = cat({u32(0), u32(attrib), u32(0), u64(4), u64(4096),
                    u64(kCreated), u64(kChanged), u64(0), str(name.c_str())});
  // The outer remainder turns a padding of 4 into 0 when the body is already a multiple of 4. The
  // 300-byte name gives 52 + 301 = 353 bytes, so 3 are added.
  return cat({head(h, 2), body, pad((4 - body.size() % 4) % 4)});
}
Bytes v3(const Head& h, std::uint32_t attrib) {
  return cat({head(h, 3), u32(kAttribAndCreated), u32(attrib), u32(0), u64(4),
              u64(4096), u64(kCreated), u64(kChanged)});
}
// Here the change time comes before the creation time, the reverse of versions 1 to 3.
Bytes v4(std::uint32_t attrib) {
  return cat(
      {head(kNoHex, 4), u32(0x51), u32(attrib), u64(kChanged), u64(kCreated)});
}
Bytes v5(std::uint32_t attrib) {
  return cat(
      {head(kNoHex, 5), u32(kAttribAndCreated), u32(attrib), u64(kCreated)});
}
const Bytes kLongName(300, 'n');

// A record that cannot be read gives the same answer as one that is absent, so callers need read
// permission on the file for "nothing" to mean that there is no record.
std::optional<Bytes> record(const std::string& path) {
  std::string value;
  if (win16::detail::readAttribRecordNow(path, value) != 0) return std::nullopt;
  return value;
}

// Blobs hold NULs and unprintable bytes, so they are compared and shown as hex. An absent record
// gives "(none)" and an empty one gives "", which keeps the two apart.
std::string hexBytes(const std::optional<Bytes>& b) {
  if (!b) return "(none)";
  std::string out;
  char buf[4];
  for (unsigned char c : *b) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

TEST(DosAttribRecord, TheObservedBlobIsVersionFive) {
  // As Samba 4.17 wrote it for a hidden file.
  Bytes seen =
      cat({Bytes("\0\0\5\0\5\0\0\0\x11\0\0\0\2\0\0\0", 16), u64(kCreated)});
  // `seen` is built with an explicit length of 16, since its literal starts with a NUL and would
  // otherwise be empty. With the 8-byte time it has 24 bytes, as v5 has: 8 of head, 4 of flags, 4
  // of attributes, 8 of time.
  EXPECT_EQ(v5(0x02), seen);
  std::optional<win16::detail::AttribRecord> rec =
      win16::detail::decodeAttrib(seen);
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->blob);
  EXPECT_EQ(rec->version, 5);
  EXPECT_EQ(rec->attrib, 0x02u);
}

TEST(DosAttribRecord, ValuesInNeitherFormReadAsNothing) {
  Bytes whole = v5(0x02);
  Bytes v3Whole = v3({"0x26", 1, 2}, 0x26);
  // Each value breaks one rule: no digits, no "0x", a number past 32 bits (0x100000000 is 2 to the
  // 32nd), a struct one byte short, a level unlike its version, an unknown version, or missing
  // padding. substr(6) keeps v5 from its second padding on, substr(8) its struct alone, and
  // substr(12) the struct behind the 12-byte head of "0x26".
  for (const Bytes& value : {
           Bytes(""), Bytes("0x"), Bytes("22"), Bytes("0x100000000"),
           whole.substr(0, whole.size() - 1),  // cut short
           cat({str(""), pad(1), u16(5), u16(4), whole.substr(6)}),  // level
           cat({head(kNoHex, 6), whole.substr(8)}),  // a later version
           v3Whole.substr(0, v3Whole.size() - 1),
           cat({str("0x26"), u16(3), u16(3), v3Whole.substr(12)}),  // no pad
       }) {
    SCOPED_TRACE(hexBytes(value));
    EXPECT_EQ(win16::detail::decodeAttrib(value), std::nullopt);
  }
}

// Every version, read through _dos_getfileattr on a file of mode 0644.
struct ReadCase {
  const char* what;
  Bytes value;
  // What the call must report. Bits other than the DOS ones asked about are dropped: 0x214 reads
  // as _A_SYSTEM alone. The read-only bit counts from a blob but not from plain hex, so on a 0644
  // file "0x21" reads as _A_ARCH.
  WORD bits;
};

std::vector<ReadCase> everyVersion() {
  return {
      {"plain hex", "0x22", _A_HIDDEN | _A_ARCH},
      {"plain hex, read-only there is the mode's", "0x21", _A_ARCH},
      {"version 1", v1({"0x4", 0, 0}, 0x04), _A_SYSTEM},
      {"version 2", v2({"0x21", 1, 2}, 0x21, "n"), _A_RDONLY | _A_ARCH},
      {"version 2, a name past 256 bytes", v2({"0x2", 0, 0}, 0x02, kLongName),
       _A_HIDDEN},
      {"version 3", v3({"0x26", 1, 2}, 0x26), _A_HIDDEN | _A_SYSTEM | _A_ARCH},
      {"version 3, a hex string needing no padding", v3({"0x2", 0, 0}, 0x02),
       _A_HIDDEN},
      {"version 4", v4(0x23), _A_RDONLY | _A_HIDDEN | _A_ARCH},
      {"version 5", v5(0x02), _A_HIDDEN},
      {"version 5, a directory's bit and others not ours", v5(0x10 | 0x200 | 4),
       _A_SYSTEM},
  };
}

TEST(DosAttribRecord, EveryVersionIsRead) {
  for (const ReadCase& c : everyVersion()) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    if (!xattrsWork(scratch)) GTEST_SKIP() << "no user xattrs here";
    std::string p = scratch.touch("f", 0644);
    ASSERT_TRUE(setRecord(p, c.value));
    // A starting value that no case expects, so a call that succeeds without filling it in is
    // caught.
    WORD a = 0xBEEF;
    ASSERT_EQ(_dos_getfileattr(p.c_str(), &a), 0u);
    EXPECT_EQ(a, c.bits);
  }
}

// _dos_setfileattr on a file of mode 0644 holding `before`: the record it
// leaves (none: removed) and whether the call succeeds.
struct WriteCase {
  const char* what;
  std::optional<Bytes> before;
  WORD want;
  // Compared byte for byte, so times, names and foreign bits must survive: 0x212 with only archive
  // wanted becomes 0x230, losing hidden and keeping 0x10 and 0x200. A blob stays even at 0, while
  // a plain record is removed.
  std::optional<Bytes> after;
  // The mode after the call, not before it: each file starts at 0644. It stays so even where
  // read-only is wanted, if the blob already has that bit, as in the version 2 case with 0x21.
  mode_t mode = 0644;
  unsigned result = 0;
};

TEST(DosAttribRecord, WritingKeepsEverythingElse) {
  // A version the decoder does not know. Its bytes must come back unchanged whether the call
  // succeeds, as for hidden, or fails, as for system.
  const Bytes later = cat({head(kNoHex, 6), u32(1), u32(0x02), u64(kCreated)});
  const std::vector<WriteCase> cases = {
      {"version 5: system added", v5(0x02), _A_HIDDEN | _A_SYSTEM, v5(0x06)},
      {"version 5: every bit cleared, the blob stays", v5(0x02), 0, v5(0x00)},
      {"version 5: bits not ours kept", v5(0x10 | 0x200 | 0x02), _A_ARCH,
       v5(0x10 | 0x200 | 0x20)},
      {"version 4: read-only and hidden cleared", v4(0x23), _A_ARCH, v4(0x20)},
      {"version 3: a shorter hex string, the struct moves up",
       v3({"0x26", 1, 2}, 0x26), _A_HIDDEN, v3({"0x2", 0, 0}, 0x02)},
      {"version 3: a longer hex string, the struct moves down",
       v3({"0x2", 0, 0}, 0x02), _A_HIDDEN | _A_ARCH, v3({"0x22", 1, 2}, 0x22)},
      {"version 2: hidden added, name kept", v2({"0x21", 1, 2}, 0x21, "n"),
       _A_RDONLY | _A_HIDDEN | _A_ARCH, v2({"0x23", 1, 2}, 0x23, "n")},
      {"version 2: a long name kept", v2({"0x2", 0, 0}, 0x02, kLongName),
       _A_HIDDEN | _A_SYSTEM, v2({"0x6", 0, 0}, 0x06, kLongName)},
      {"version 1: system and archive", v1({"0x4", 0, 0}, 0x04),
       _A_SYSTEM | _A_ARCH, v1({"0x24", 1, 2}, 0x24)},
      {"no record: the plain form", std::nullopt, _A_HIDDEN | _A_ARCH,
       Bytes("0x22")},
      {"no record and nothing to hold: none made", std::nullopt, _A_RDONLY,
       std::nullopt, 0444},
      {"plain: archive added", Bytes("0x2"), _A_HIDDEN | _A_ARCH,
       Bytes("0x22")},
      {"plain: removed at 0", Bytes("0x22"), 0, std::nullopt},
      {"plain with a NUL: removed at 0", str("0x2"), 0, std::nullopt},
      {"a later version: hidden by the list, record as it was", later,
       _A_HIDDEN, later},
      {"a later version: system cannot be given", later, _A_SYSTEM, later, 0644,
       ENOTSUP},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so no record or hidden entry is carried from one to the next.
    Scratch scratch;
    // The skip returns from the whole test, so the cases after this one are not run either.
    if (!xattrsWork(scratch)) GTEST_SKIP() << "no user xattrs here";
    std::string p = scratch.touch("f", 0644);
    if (c.before) {
      ASSERT_TRUE(setRecord(p, *c.before));
    }
    EXPECT_EQ(_dos_setfileattr(p.c_str(), c.want), c.result);
    EXPECT_EQ(hexBytes(record(p)), hexBytes(c.after));
    // After a refused call there is no wanted value to read back; the record and the mode are
    // still checked, to show that the failure changed neither.
    if (c.result == 0) {
      WORD a = 0;
      ASSERT_EQ(_dos_getfileattr(p.c_str(), &a), 0u);
      EXPECT_EQ(a, c.want);
    }
    EXPECT_EQ(modeOf(p), c.mode);
  }
}

// The read-only rule, as the file's owner (not root, whose rights would
// hide a missing permission): each step gives _dos_setfileattr `want`,
// then the mode and the record must be as said.
struct Step {
  WORD want;
  mode_t mode;
  std::optional<Bytes> record;
  // Set where the file already has what is asked for, so that the call must not write the mode or
  // the record again: either would move the change time.
  bool untouched = false;  // the file's change time stays as it was
};
struct ReadOnlyCase {
  const char* what;
  mode_t mode;
  std::optional<Bytes> record;
  // What the file must read as before the first step, so that a wrong start is not taken for a
  // fault of a step.
  WORD readAs;
  std::vector<Step> steps;
};

// Runs one case on a new file at `p` and returns "" or a text naming the first mismatch, where it
// stops. The steps share the file, so each starts from the mode and record the one before left.
std::string runSteps(const std::string& p, const ReadOnlyCase& c) {
  writeFile(p, "x");
  // The record goes on before the mode is set: an owner who is not root cannot write a user
  // attribute to a file that is read-only, such as the 0444 cases.
  if (c.record && !setRecord(p, *c.record)) return "cannot set the record";
  chmod(p.c_str(), c.mode);
  WORD a = 0;
  if (_dos_getfileattr(p.c_str(), &a) != 0 || a != c.readAs)
    return "read as " + std::to_string(a);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    std::string at = "step " + std::to_string(i) + ": ";
    struct stat before;
    // Taken anew in each step, since the mode changes made further down to read the record move
    // the change time themselves.
    lstat(p.c_str(), &before);
    if (unsigned err = _dos_setfileattr(p.c_str(), s.want))
      return at + "failed " + std::to_string(err);
    struct stat after;
    lstat(p.c_str(), &after);
    // The mask leaves out the file type and keeps the permission bits. The message gives the mode
    // in decimal: 0444 appears as 292.
    if ((after.st_mode & 07777) != s.mode)
      return at + "mode " + std::to_string(after.st_mode & 07777);
    // This has to come before the mode is changed below, which would move the change time of a
    // file the call had left alone. Nanoseconds are compared too, as a step can take far less than
    // a second.
    if (s.untouched && (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec))
      return at + "the file was touched";
    // Reading the record takes read permission.
    chmod(p.c_str(), s.mode | S_IRUSR);
    std::optional<Bytes> now = record(p);
    // The mode must be back before the attributes are read: in the 0200 case the owner's read bit
    // would let the call see the record's hidden bit, and the check would no longer show that the
    // file reads as hidden without it. The next step also needs the mode this one left.
    chmod(p.c_str(), s.mode);
    if (now != s.record) return at + "record " + hexBytes(now);
    if (_dos_getfileattr(p.c_str(), &a) != 0 || a != s.want)
      return at + "reads as " + std::to_string(a);
  }
  return "";
}

TEST(DosAttribRecord, ReadOnlyIsTheOwnersWriteBitOrTheBlobsBit) {
  // The numbers follow one rule: read-only takes the owner's write bit and no other, so 0664
  // becomes 0464, and clearing it gives that bit back, so 0444 becomes 0644. A blob that makes a
  // writable file read-only is enough by itself, and the mode stays 0644.
  const std::vector<ReadOnlyCase> cases = {
      {"0464 trashed and restored: the group keeps its write bit",
       0464,
       std::nullopt,
       _A_RDONLY,
       {{_A_RDONLY | _A_HIDDEN, 0464, std::nullopt},
        {_A_RDONLY, 0464, std::nullopt}}},
      {"0664 made read-only takes only the owner's bit",
       0664,
       std::nullopt,
       0,
       {{_A_RDONLY, 0464, std::nullopt}, {0, 0664, std::nullopt}}},
      {"a blob's read-only bit on a writable file",
       0644,
       v5(0x01),
       _A_RDONLY,
       {{_A_RDONLY, 0644, v5(0x01), true}, {0, 0644, v5(0x00)}}},
      {"a blob's read-only bit on a read-only file: cleared, both go",
       0444,
       v5(0x21),
       _A_RDONLY | _A_ARCH,
       {{_A_ARCH, 0644, v5(0x20)}}},
      {"read-only set where a blob exists: the mode and the bit",
       0644,
       v5(0x02),
       _A_HIDDEN,
       {{_A_RDONLY | _A_HIDDEN, 0444, v5(0x03)}}},
      {"read-only by the mode already: the blob's bit left as it is",
       0444,
       v5(0x02),
       _A_RDONLY | _A_HIDDEN,
       {{_A_RDONLY | _A_HIDDEN, 0444, v5(0x02), true}}},
      {"a file its owner may not read: its record is left as it is",
       0200,
       v5(0x02),
       0,
       {{_A_HIDDEN, 0200, v5(0x02)}}},
  };
  for (const ReadOnlyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch scratch;
    if (!xattrsWork(scratch)) GTEST_SKIP() << "no user xattrs here";
    // Open to all users, so that the steps can create their file here when they run as a user
    // other than the folder's owner.
    std::string dir = scratch.mkdir("shared", 0777);
    EXPECT_EQ(
        files_test::inChild([&] { return runSteps(dir + "/f", c); }, true), "");
  }
}

}  // namespace
