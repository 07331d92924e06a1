#include "platform/files/identity.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

std::string timeText(std::int64_t sec, std::uint32_t nsec) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%lld.%09u", static_cast<long long>(sec),
                nsec);
  return buf;
}

std::optional<std::uint64_t> number(std::string_view t) {
  std::uint64_t v = 0;
  auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (err != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

bool isTime(std::string_view t) {
  std::size_t dot = t.find('.');
  return dot != std::string_view::npos && dot > 0 &&
         t.find_first_not_of("-0123456789.") == std::string_view::npos;
}

std::vector<std::string_view> words(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < t.size()) {
    std::size_t end = t.find(' ', at);
    if (end == std::string_view::npos) end = t.size();
    if (end > at) out.push_back(t.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// "-" or an inode number.
bool readIno(std::string_view t, std::optional<std::uint64_t>& out) {
  if (t == "-") return true;
  out = number(t);
  return out.has_value();
}

// "-" or "bSEC.NSEC".
bool readBorn(std::string_view t, std::optional<std::string>& out) {
  if (t == "-") return true;
  if (t.size() < 2 || t[0] != 'b' || !isTime(t.substr(1))) return false;
  out = std::string(t.substr(1));
  return true;
}

// The file systems whose inode numbers stay with their files across a
// remount. Any other, FUSE mounts included, numbers them as it loads them.
constexpr long kKeepInodes[] = {
    EXT4_SUPER_MAGIC,  // also ext2 and ext3
    XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
    0x2FC12FC1,                     // ZFS
    0xCA451A4E,                     // bcachefs
    0x3153464A,                     // JFS
    NILFS_SUPER_MAGIC, 0x7366746E,  // NTFS3
    TMPFS_MAGIC,       RAMFS_MAGIC,       NFS_SUPER_MAGIC,
};
constexpr long kCifs = 0xFF534D42;
constexpr long kSmb2 = 0xFE534D42;

// Whether the CIFS mount of `fd` numbers inodes as the server does
// ("serverino", the default) rather than as it meets them.
bool cifsKeepsInodes(int fd) {
  struct statx sx;
  if (sys::statAt(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID))
    return false;
  std::string mounts;
  if (sys::readMounts(mounts) != 0) return false;
  std::istringstream in(mounts);
  std::string line;
  std::string id = std::to_string(sx.stx_mnt_id) + " ";
  while (std::getline(in, line)) {
    if (line.compare(0, id.size(), id) != 0) continue;
    return line.find("noserverino") == std::string::npos;
  }
  return false;
}

}  // namespace

std::string timeText(const struct statx_timestamp& t) {
  return timeText(t.tv_sec, t.tv_nsec);
}

bool keepsInodeNumbers(int fd) {
  struct statfs fs;
  if (sys::fstatfs(fd, &fs) != 0) return false;
  auto type = static_cast<long>(fs.f_type);
  if (type == kCifs || type == kSmb2) return cifsKeepsInodes(fd);
  for (long kept : kKeepInodes)
    if (type == kept) return true;
  return false;
}

Identity identityOf(const struct statx& sx, const Folder& folder) {
  Identity id;
  if (folder.keepsInodes) id.ino = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    id.whenKind = 'b';
    id.when = timeText(sx.stx_btime);
  } else {
    id.whenKind = 'c';
    id.when = timeText(sx.stx_ctime);
  }
  id.modified = timeText(sx.stx_mtime);
  id.size = sx.stx_size;
  takeFolderOf(folder, id);
  return id;
}

void takeFolderOf(const Folder& folder, Identity& id) {
  // The folder as it is now, not as it was opened: on an overlay, a name
  // made in a folder of the lower layer copies it up, with a birth time of
  // its own.
  struct statx d;
  if (sys::statAt(folder.fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &d) !=
      0) {
    d.stx_ino = folder.key.ino;
    d.stx_mask = 0;
  }
  id.folderIno.reset();
  id.folderBorn.reset();
  if (folder.keepsInodes) id.folderIno = d.stx_ino;
  if (d.stx_mask & STATX_BTIME) id.folderBorn = timeText(d.stx_btime);
}

std::string formatIdentity(const Identity& id) {
  std::string out = "{";
  out += id.ino ? std::to_string(*id.ino) : "-";
  out += ' ';
  out += id.whenKind;
  out += id.when;
  out += " m";
  out += id.modified.value_or("0.000000000");
  out += " s";
  out += std::to_string(id.size.value_or(0));
  out += ' ';
  out += id.folderIno ? std::to_string(*id.folderIno) : "-";
  out += ' ';
  out += id.folderBorn ? "b" + *id.folderBorn : "-";
  out += '}';
  return out;
}

std::optional<Identity> parseIdentity(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}')
    return std::nullopt;
  std::vector<std::string_view> w = words(text.substr(1, text.size() - 2));
  Identity id;
  if (w.size() == 6) {
    if (!readIno(w[0], id.ino) || w[1].size() < 2 ||
        (w[1][0] != 'b' && w[1][0] != 'c') || !isTime(w[1].substr(1)) ||
        w[2].size() < 2 || w[2][0] != 'm' || !isTime(w[2].substr(1)) ||
        w[3].size() < 2 || w[3][0] != 's' ||
        !(id.size = number(w[3].substr(1))) || !readIno(w[4], id.folderIno) ||
        !readBorn(w[5], id.folderBorn))
      return std::nullopt;
    id.whenKind = w[1][0];
    id.when = w[1].substr(1);
    id.modified = std::string(w[2].substr(1));
    return id;
  }
  // Written before: an inode number always, and the birth time or the
  // modification time and size.
  if (w.size() != 4 || !(id.ino = number(w[0])) ||
      !(id.folderIno = number(w[2])) || !readBorn(w[3], id.folderBorn))
    return std::nullopt;
  std::string_view when = w[1];
  if (when.size() > 1 && when[0] == 'b' && isTime(when.substr(1))) {
    id.whenKind = 'b';
    id.when = when.substr(1);
    return id;
  }
  std::size_t s = when.find('s');
  if (when.size() < 2 || when[0] != 'm' || s == std::string_view::npos ||
      !isTime(when.substr(1, s - 1)) || !(id.size = number(when.substr(s + 1))))
    return std::nullopt;
  id.modified = std::string(when.substr(1, s - 1));
  return id;
}

Match compareIdentity(const Identity& stored, const Identity& now) {
  // Only what both kept is compared: a file system judged anew (or an
  // identity written before) keeps less.
  if ((stored.folderIno && now.folderIno &&
       *stored.folderIno != *now.folderIno) ||
      (stored.folderBorn && now.folderBorn &&
       *stored.folderBorn != *now.folderBorn))
    return Match::OtherFolder;
  bool sameFile = false;  // known to be the same file, whatever its content
  if (stored.ino && now.ino) {
    if (*stored.ino != *now.ino) return Match::Replaced;
    sameFile = true;
  }
  if (stored.whenKind && stored.whenKind == now.whenKind) {
    if (stored.when != now.when) return Match::Replaced;
    sameFile = true;
  }
  if (stored.modified && now.modified &&
      (*stored.modified != *now.modified || stored.size != now.size))
    return sameFile ? Match::Changed : Match::Replaced;
  return Match::Same;
}

Match compareFolderIdentity(const Identity& stored, const Identity& now) {
  Identity a = stored;
  Identity b = now;
  a.modified.reset();
  b.modified.reset();
  return compareIdentity(a, b);
}

}  // namespace win16::detail
