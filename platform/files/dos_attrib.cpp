// The "user.DOSATTRIB" record, read and written in both of its forms.
//
// The plain form is a hex string, "0x22", with or without a NUL after it.
// Samba's blob is NDR, little-endian, each field aligned to its size (8-byte
// times to 4):
//
//   hex string, NUL      "0x22" in versions 1 to 3, empty from version 4
//   pad to 2, uint16     the version
//   uint16               the version again, as the union's level
//   pad to 4, struct     version 1: attrib, ea_size, size, alloc_size,
//                                   create_time, change_time
//                        version 2: flags, attrib, ea_size, size,
//                                   alloc_size, create_time, change_time,
//                                   write_time, name (NUL-terminated)
//                        version 3: valid_flags, attrib, ea_size, size,
//                                   alloc_size, create_time, change_time
//                        version 4: valid_flags, attrib, itime, create_time
//                        version 5: valid_flags, attrib, create_time
//
// A blob is changed by replacing its attribute word (and its hex string,
// where it has one); everything after the level is copied as it was.

#include "platform/files/dos_attrib.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/dos.h"
#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"
#include "platform/files/trust.h"

namespace win16::detail {
namespace {

constexpr const char* kRecordName = "user.DOSATTRIB";
constexpr std::uint32_t kPlainBits =
    kAttribHidden | kAttribSystem | kAttribArch;
constexpr std::uint32_t kBlobBits = kPlainBits | kAttribRdOnly;

// Where a version's struct keeps the attributes, and its smallest size.
struct Layout {
  std::size_t attribAt;
  std::size_t size;
};
std::optional<Layout> layoutOf(std::uint16_t version) {
  switch (version) {
    case 1:
      return Layout{0, 40};
    case 2:
      return Layout{4, 53};  // a name of at least its NUL
    case 3:
      return Layout{4, 44};
    case 4:
      return Layout{4, 24};
    case 5:
      return Layout{4, 16};
    default:
      return std::nullopt;
  }
}

// Where the parts of a blob are.
struct BlobParts {
  std::size_t hexEnd;   // the NUL after the hex string
  std::size_t levelAt;  // the version, then the level
  std::size_t bodyAt;   // the struct
  Layout layout;
  std::uint16_t version;
};

std::size_t alignUp(std::size_t at, std::size_t to) {
  return (at + to - 1) / to * to;
}

std::uint32_t le(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::optional<BlobParts> blobParts(std::string_view value) {
  std::size_t nul = value.find('\0');
  if (nul == std::string_view::npos || nul + 1 == value.size())
    return std::nullopt;
  BlobParts p{nul, alignUp(nul + 1, 2), 0, {}, 0};
  if (p.levelAt + 4 > value.size()) return std::nullopt;
  p.version = static_cast<std::uint16_t>(le(value, p.levelAt, 2));
  std::optional<Layout> layout = layoutOf(p.version);
  if (!layout || le(value, p.levelAt + 2, 2) != p.version) return std::nullopt;
  p.layout = *layout;
  p.bodyAt = alignUp(p.levelAt + 4, 4);
  if (p.bodyAt + p.layout.size > value.size()) return std::nullopt;
  return p;
}

// "0x" and one to eight hex digits; what follows them is not read.
std::optional<std::uint32_t> parseHex(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return std::nullopt;
  std::uint64_t v = 0;
  std::size_t i = 2;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) break;
    v = v * 16 + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  if (i == 2) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::string hexOf(std::uint32_t bits) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "0x%x", bits);
  return std::string(buf, static_cast<std::size_t>(n));
}

// The blob with `attrib` in place of its attributes.
std::string rewriteBlob(std::string_view old, const BlobParts& p,
                        std::uint32_t attrib) {
  std::string out(old.substr(0, p.hexEnd));
  if (!out.empty()) out = hexOf(attrib);  // kept in step where there is one
  out += '\0';
  out.resize(alignUp(out.size(), 2), '\0');
  out.append(old.substr(p.levelAt, 4));
  out.resize(alignUp(out.size(), 4), '\0');
  std::size_t body = out.size();
  out.append(old.substr(p.bodyAt));
  for (std::size_t i = 0; i < 4; ++i)
    out[body + p.layout.attribAt + i] = static_cast<char>(attrib >> (8 * i));
  return out;
}

bool noRecords(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}

int failure(int err) { return noRecords(err) ? ENOTSUP : err; }

int applyChange(const std::string& path, const AttribChange& change) {
  switch (change.what) {
    case AttribChange::kNothing:
      return 0;
    case AttribChange::kWrite:
      return writeAttribRecord(path, change.value);
    case AttribChange::kRemove:
      return removeAttribRecord(path);
    case AttribChange::kUnreadable:
      return ENOTSUP;
  }
  return 0;
}

int setMode(const std::string& path, mode_t mode) {
  // AT_SYMLINK_NOFOLLOW: the caller has seen a file, not a link, here.
  return sys::chmodAt(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0
             ? 0
             : errno;
}

}  // namespace

std::optional<AttribRecord> decodeAttrib(std::string_view value) {
  if (std::optional<BlobParts> p = blobParts(value))
    return AttribRecord{true, p->version,
                        le(value, p->bodyAt + p->layout.attribAt, 4)};
  std::size_t nul = value.find('\0');
  if (nul != std::string_view::npos && nul + 1 != value.size())
    return std::nullopt;  // a blob, but not one of the versions we know
  std::optional<std::uint32_t> bits = parseHex(value.substr(0, nul));
  if (!bits) return std::nullopt;
  return AttribRecord{false, 0, *bits};
}

AttribChange changeAttrib(std::optional<std::string_view> old,
                          std::uint32_t bits) {
  if (!old) {
    if (!(bits & kPlainBits)) return {};
    return {AttribChange::kWrite, hexOf(bits & kPlainBits)};
  }
  std::optional<AttribRecord> rec = decodeAttrib(*old);
  // A record we cannot read reads as no bits; it is never written over.
  if (!rec)
    return {
        bits & kPlainBits ? AttribChange::kUnreadable : AttribChange::kNothing,
        {}};
  if (!rec->blob) {
    std::uint32_t now = (rec->attrib & ~kPlainBits) | (bits & kPlainBits);
    if (now == 0) return {AttribChange::kRemove, {}};
    if (now == rec->attrib) return {};
    return {AttribChange::kWrite, hexOf(now)};
  }
  std::uint32_t now = (rec->attrib & ~kBlobBits) | (bits & kBlobBits);
  if (now == rec->attrib) return {};
  return {AttribChange::kWrite, rewriteBlob(*old, *blobParts(*old), now)};
}

int readAttribRecord(const std::string& path, std::string& value) {
  // Trashing a file reads its record to learn its attributes and again to
  // set them: the run keeps the last one.
  FileRun& run = FileRun::current();
  if (std::optional<int> known = run.recordOf(path, value)) return *known;
  int err = readAttribRecordNow(path, value);
  run.sawRecord(path, err, value);
  return err;
}

int readAttribRecordNow(const std::string& path, std::string& value) {
  std::string buf(256, '\0');
  // A value may grow between asking its size and reading it: a few tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n =
        sys::getRecord(path.c_str(), kRecordName, buf.data(), buf.size());
    if (n >= 0) {
      buf.resize(static_cast<std::size_t>(n));
      value = std::move(buf);
      return 0;
    }
    if (errno != ERANGE) return failure(errno);
    n = sys::getRecord(path.c_str(), kRecordName, nullptr, 0);  // its size now
    if (n < 0) return failure(errno);
    buf.resize(static_cast<std::size_t>(n) + 1);
  }
  return ERANGE;
}

int writeAttribRecord(const std::string& path, const std::string& value) {
  FileRun& run = FileRun::current();
  run.forgetFile();
  // The record goes through the file system's journal: after a power cut
  // it may be on the disk before the data written before it.
  if (sys::setRecord(path.c_str(), kRecordName, value.data(), value.size()) !=
      0)
    return failure(errno);
  run.sawRecord(path, 0, value);
  return 0;
}

int removeAttribRecord(const std::string& path) {
  FileRun& run = FileRun::current();
  run.forgetFile();
  if (sys::removeRecord(path.c_str(), kRecordName) != 0 && errno != ENODATA)
    return failure(errno);
  run.sawRecord(path, ENODATA, {});
  return 0;
}

int readAttribBits(const std::string& path, const struct stat& st, WORD& bits) {
  bits = 0;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) bits |= _A_RDONLY;
  // A file whose mode lets no one read its record (no read permission on
  // some file systems) has the bits its mode gives: its mode is never
  // loosened to read it.
  std::string value;
  int err = readAttribRecord(path, value);
  if (err != 0)
    return err == ENODATA || err == ENOTSUP || err == EACCES ? 0 : err;
  if (std::optional<AttribRecord> rec = decodeAttrib(value))
    bits |=
        static_cast<WORD>(rec->attrib & (rec->blob ? kBlobBits : kPlainBits));
  return 0;
}

int writeAttribBits(const std::string& path, const struct stat& st, WORD want) {
  bool link = S_ISLNK(st.st_mode);
  // A link has no permissions of its own to take away.
  if (link && (want & _A_RDONLY)) return EPERM;
  std::string value;
  int err = readAttribRecord(path, value);
  std::optional<std::string> old;
  if (err == 0) {
    old = std::move(value);
  } else if (err != ENODATA && err != ENOTSUP) {
    return err;
  }

  // Read-only changes only where its state does; then the owner's write
  // permission and the blob's bit both follow it.
  mode_t mode = st.st_mode & 07777;
  std::optional<AttribRecord> rec = old ? decodeAttrib(*old) : std::nullopt;
  bool blobReadOnly = rec && rec->blob && (rec->attrib & kAttribRdOnly);
  bool wasReadOnly = (!link && !(mode & S_IWUSR)) || blobReadOnly;
  bool wantReadOnly = want & _A_RDONLY;
  std::uint32_t bits = want & kPlainBits;
  if (wantReadOnly != wasReadOnly ? wantReadOnly : blobReadOnly)
    bits |= kAttribRdOnly;
  mode_t target = mode;
  if (!link && wantReadOnly != wasReadOnly)
    target = wantReadOnly ? mode & ~mode_t{S_IWUSR} : mode | S_IWUSR;

  // A file made writable gets its mode first, so that its record can be
  // written; one made read-only gets it last. A file that stays read-only
  // takes no record: its mode is never loosened for it (a kill in between
  // would leave it writable), and EACCES says so.
  bool modeFirst = (target & S_IWUSR) && !(mode & S_IWUSR);
  if (modeFirst && target != mode)
    if (int e = setMode(path, target)) return e;
  AttribChange change = changeAttrib(old, bits);
  err = applyChange(path, change);
  if (err != 0) {
    if (modeFirst && target != mode) setMode(path, mode);
    return err;
  }
  if (!modeFirst && target != mode) {
    if (int e = setMode(path, target)) {
      // Only a file of another owner refuses: its record goes back.
      if (change.what != AttribChange::kNothing && old) {
        writeAttribRecord(path, *old);
      } else if (change.what != AttribChange::kNothing) {
        removeAttribRecord(path);
      }
      return e;
    }
  }
  return 0;
}

}  // namespace win16::detail
