#include "platform/files/identity.h"

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"
#include "platform/files/volume.h"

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
  return keepsInodeNumbers(fd, static_cast<long>(fs.f_type));
}

bool keepsInodeNumbers(int fd, long type) {
  if (type == kCifs || type == kSmb2) return cifsKeepsInodes(fd);
  for (long kept : kKeepInodes)
    if (type == kept) return true;
  return false;
}

bool wantsGeneration(const Folder& folder) {
  // With birth times in nanoseconds a file made anew is told by its birth;
  // where inode numbers are not kept, neither is the generation.
  return folder.keepsInodes && !folder.key.hasBirth;
}

std::optional<std::uint32_t> readGeneration(const Folder& folder,
                                            const std::string& name,
                                            const struct statx& sx) {
  if (!S_ISREG(sx.stx_mode) && !S_ISDIR(sx.stx_mode)) return std::nullopt;
  // Opened only to ask: never through a link, never waiting on a lease,
  // and a kill here leaves nothing. A file its user may not read has no
  // generation to give.
  int fd =
      sys::openAt(folder.fd, name.c_str(),
                  O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  int gen = 0;
  bool got = sys::askFile(fd, FS_IOC_GETVERSION, &gen) == 0;
  sys::close(fd);
  if (!got) return std::nullopt;
  return static_cast<std::uint32_t>(gen);
}

bool mayFoldCase(int fd, long type) {
  if (type == MSDOS_SUPER_MAGIC || type == 0x2011BAB0 /* exFAT */ ||
      type == FUSE_SUPER_MAGIC || type == kCifs || type == kSmb2)
    return true;
  // Folders where the kernel folds case itself.
  if (type != EXT4_SUPER_MAGIC && type != F2FS_SUPER_MAGIC &&
      type != TMPFS_MAGIC)
    return false;
  int flags = 0;
  return sys::askFile(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_CASEFOLD_FL);
}

Identity identityOf(const struct statx& sx, const Folder& folder) {
  Identity id = fileIdentityOf(sx, folder.keepsInodes);
  takeFolderOf(folder, id);
  return id;
}

Identity fileIdentityOf(const struct statx& sx, bool keepsInodes) {
  Identity id;
  id.changed = timeText(sx.stx_ctime);
  if (keepsInodes) id.ino = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME) {
    id.whenKind = 'b';
    id.when = timeText(sx.stx_btime);
  } else {
    id.whenKind = 'c';
    id.when = timeText(sx.stx_ctime);
  }
  id.modified = timeText(sx.stx_mtime);
  id.size = sx.stx_size;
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
  id.volume = volumeOf(folder);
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
  if (id.changed) out += " c" + *id.changed;
  if (id.generation) out += " g" + std::to_string(*id.generation);
  if (id.volume) out += " v" + *id.volume;
  out += '}';
  return out;
}

int identityForm(std::string_view text) {
  // As parseIdentity reads it, without keeping what it reads: asked of
  // every entry at each start. Only this form has a change time, and only
  // after its sixth word: a value that shows one is taken for what this
  // platform wrote (were it not, the emptying reads no identity in it and
  // deletes nothing).
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return 0;
  for (std::size_t c = text.find(" c"); c != std::string_view::npos;
       c = text.find(" c", c + 1))
    if (c + 2 < text.size() && text[c + 2] >= '0' && text[c + 2] <= '9' &&
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(c),
                   ' ') >= 6)
      return 2;
  std::string_view w[12];
  std::size_t n = 0;
  std::string_view t = text.substr(1, text.size() - 2);
  for (std::size_t at = 0; at < t.size();) {
    std::size_t end = t.find(' ', at);
    if (end == std::string_view::npos) end = t.size();
    if (end > at) {
      if (n == 12) return 0;
      w[n++] = t.substr(at, end - at);
    }
    at = end + 1;
  }
  auto tagged = [](std::string_view v, char tag) {
    return v.size() > 1 && v[0] == tag && isTime(v.substr(1));
  };
  auto inoOrNone = [](std::string_view v) { return v == "-" || number(v); };
  auto bornOrNone = [&](std::string_view v) {
    return v == "-" || tagged(v, 'b');
  };
  if (n == 4) {
    std::size_t sz = w[1].find('s');
    bool sized = w[1].size() > 1 && w[1][0] == 'm' &&
                 sz != std::string_view::npos &&
                 isTime(w[1].substr(1, sz - 1)) && number(w[1].substr(sz + 1));
    return number(w[0]) && number(w[2]) && bornOrNone(w[3]) &&
                   (tagged(w[1], 'b') || sized)
               ? 1
               : 0;
  }
  if (n < 6 || !inoOrNone(w[0]) || !(tagged(w[1], 'b') || tagged(w[1], 'c')) ||
      !tagged(w[2], 'm') || w[3].size() < 2 || w[3][0] != 's' ||
      !number(w[3].substr(1)) || !inoOrNone(w[4]) || !bornOrNone(w[5]))
    return 0;
  bool changed = false;
  bool generation = false;
  bool volume = false;
  for (std::size_t i = 6; i < n; ++i) {
    std::string_view rest = w[i].substr(1);
    std::optional<std::uint64_t> g;
    if (!changed && tagged(w[i], 'c'))
      changed = true;
    else if (!generation && w[i][0] == 'g' && (g = number(rest)) &&
             *g <= UINT32_MAX)
      generation = true;
    else if (!volume && w[i][0] == 'v' && !rest.empty() &&
             rest.find_first_of("{}") == std::string_view::npos)
      volume = true;
    else
      return 0;
  }
  return changed ? 2 : 1;
}

std::optional<Identity> parseIdentity(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}')
    return std::nullopt;
  std::vector<std::string_view> w = words(text.substr(1, text.size() - 2));
  Identity id;
  if (w.size() >= 6) {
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
    // Each later word once, in any order; a word not known is no identity.
    for (std::size_t i = 6; i < w.size(); ++i) {
      std::string_view rest = w[i].substr(1);
      if (rest.empty()) return std::nullopt;
      if (w[i][0] == 'c' && !id.changed && isTime(rest)) {
        id.changed = std::string(rest);
      } else if (w[i][0] == 'g' && !id.generation) {
        std::optional<std::uint64_t> g = number(rest);
        if (!g || *g > UINT32_MAX) return std::nullopt;
        id.generation = static_cast<std::uint32_t>(*g);
      } else if (w[i][0] == 'v' && !id.volume &&
                 rest.find_first_of("{}") == std::string_view::npos) {
        id.volume = std::string(rest);
      } else {
        return std::nullopt;
      }
    }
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
       *stored.folderBorn != *now.folderBorn) ||
      (stored.volume && now.volume && *stored.volume != *now.volume))
    return Match::OtherFolder;
  bool sameFile = false;  // known to be the same file, whatever its content
  if (stored.ino && now.ino) {
    if (*stored.ino != *now.ino) return Match::Replaced;
    // The same number on a reused inode: another file.
    if (stored.generation && now.generation &&
        *stored.generation != *now.generation)
      return Match::Replaced;
    sameFile = true;
  }
  // Where the change time stands for the birth time, an inode number and
  // generation that both kept tell the same file changed from another.
  bool byGeneration = sameFile && stored.generation && now.generation;
  if (stored.whenKind && stored.whenKind == now.whenKind) {
    if (stored.when != now.when && !(stored.whenKind == 'c' && byGeneration))
      return Match::Replaced;
    sameFile = true;
  }
  if (stored.modified && now.modified &&
      (*stored.modified != *now.modified || stored.size != now.size))
    return sameFile ? Match::Changed : Match::Replaced;
  // Content written and its modification time and size put back.
  if (stored.changed && now.changed && *stored.changed != *now.changed)
    return sameFile ? Match::Changed : Match::Replaced;
  return Match::Same;
}

Match compareFolderIdentity(const Identity& stored, const Identity& now) {
  // Its change time moves with every name made or removed in it, the
  // trash's own lists included: what changed inside is judged name by name
  // (dos_tree.cpp).
  Identity a = stored;
  Identity b = now;
  a.modified.reset();
  b.modified.reset();
  a.changed.reset();
  b.changed.reset();
  return compareIdentity(a, b);
}

bool laterTime(const std::string& a, const std::string& b) {
  // "SEC.NSEC" with nine digits after the dot: longer seconds are later.
  std::size_t da = a.find('.');
  std::size_t db = b.find('.');
  if (da != db) return da > db;
  return a > b;
}

bool onlyChangedSince(const Identity& stored, const Identity& now) {
  if (!now.changed) return false;
  if (stored.changed && laterTime(*stored.changed, *now.changed)) return false;
  Identity same = now;
  same.changed = stored.changed;
  // Where the change time stands for the birth time, that moves too.
  if (stored.whenKind == 'c' && now.whenKind == 'c') same.when = stored.when;
  return compareIdentity(stored, same) == Match::Same;
}

}  // namespace win16::detail
