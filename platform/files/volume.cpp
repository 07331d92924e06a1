// The volume a folder is on (volume.h).
#include "platform/files/volume.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <map>
#include <string_view>
#include <tuple>

#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

// A file's whole text through the seam; empty where it cannot be read.
std::string readWhole(const char* path) {
  std::string out;
  int fd = sys::openAt(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    ssize_t n = sys::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  sys::close(fd);
  return out;
}

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string unescaped(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 3 < t.size() &&
        t.substr(i + 1, 3).find_first_not_of("01234567") ==
            std::string_view::npos) {
      out += static_cast<char>((t[i + 1] - '0') * 64 + (t[i + 2] - '0') * 8 +
                               (t[i + 3] - '0'));
      i += 3;
    } else {
      out += t[i];
    }
  }
  return out;
}

// The source of mount `id` in /proc/self/mountinfo: the field after the
// file system type, past the " - " that ends the optional fields.
std::string mountSource(std::uint64_t id) {
  std::string all;
  if (sys::readMounts(all) != 0) return {};
  std::string head = std::to_string(id) + " ";
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string_view line(all.data() + at, end - at);
    at = end + 1;
    if (line.substr(0, head.size()) != head) continue;
    std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) return {};
    std::string_view rest = line.substr(dash + 3);
    std::size_t type = rest.find(' ');
    if (type == std::string_view::npos) return {};
    rest = rest.substr(type + 1);
    return unescaped(rest.substr(0, rest.find(' ')));
  }
  return {};
}

// The UUID udev found for the block device `dev`, from its database.
std::string uuidFromUdev(dev_t dev) {
  char path[64];
  std::snprintf(path, sizeof path, "/run/udev/data/b%u:%u", major(dev),
                minor(dev));
  std::string data = readWhole(path);
  constexpr std::string_view kKey = "E:ID_FS_UUID=";
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find('\n', at);
    if (end == std::string::npos) end = data.size();
    std::string_view line(data.data() + at, end - at);
    at = end + 1;
    if (line.substr(0, kKey.size()) == kKey)
      return std::string(line.substr(kKey.size()));
  }
  return {};
}

// The UUID of the file system on the device `source`, read from its
// superblock. libblkid opens and reads the device itself, outside the
// seam; it only reads.
std::string uuidByProbing(const std::string& source) {
  blkid_probe probe = blkid_new_probe_from_filename(source.c_str());
  if (!probe) return {};
  std::string out;
  const char* value = nullptr;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
  if (blkid_do_safeprobe(probe) == 0 &&
      blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value)
    out = value;
  blkid_free_probe(probe);
  return out;
}

std::string fileSystemUuid(int fd) {
  struct statx sx;
  if (sys::statAt(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID))
    return {};
  std::string source = mountSource(sx.stx_mnt_id);
  struct stat dev;
  if (source.rfind("/dev/", 0) != 0 ||
      sys::fstatAt(AT_FDCWD, source.c_str(), &dev, 0) != 0 ||
      !S_ISBLK(dev.st_mode))
    return {};
  struct stat byUuid;
  if (sys::fstatAt(AT_FDCWD, "/dev/disk/by-uuid", &byUuid, 0) == 0) {
    std::string uuid = uuidFromUdev(dev.st_rdev);
    if (!uuid.empty()) return uuid;
  }
  return uuidByProbing(source);
}

std::string hexUuid(const unsigned char* u) {
  char out[40];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x"
                "%02x%02x",
                u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9],
                u[10], u[11], u[12], u[13], u[14], u[15]);
  return out;
}

// The btrfs subvolume the open folder is in, or empty.
std::string subvolumeUuid(int fd) {
  struct statfs fs;
  if (sys::fstatfs(fd, &fs) != 0 ||
      static_cast<long>(fs.f_type) != static_cast<long>(BTRFS_SUPER_MAGIC))
    return {};
  struct btrfs_ioctl_get_subvol_info_args info {};
  if (sys::askFile(fd, BTRFS_IOC_GET_SUBVOL_INFO, &info) != 0) return {};
  return hexUuid(info.uuid);
}

std::optional<std::string> lookUp(int fd) {
  std::string fsUuid = fileSystemUuid(fd);
  std::string sub = subvolumeUuid(fd);
  // UUIDs are hex digits and dashes; anything else is not written.
  auto plain = [](const std::string& t) {
    return t.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
  };
  if (!plain(fsUuid) || (fsUuid.empty() && sub.empty())) return std::nullopt;
  return sub.empty() ? fsUuid : (fsUuid.empty() ? "-" : fsUuid) + "/" + sub;
}

struct Seen {
  std::uint64_t run = 0;  // the run it holds for; 0: while the mount lasts
  std::optional<std::string> volume;
};

// By the mount (unique, or the run's) and the device: each btrfs subvolume
// has a device of its own.
std::map<std::tuple<std::uint64_t, bool, dev_t>, Seen>& seen() {
  static auto* m = new std::map<std::tuple<std::uint64_t, bool, dev_t>, Seen>;
  return *m;
}

}  // namespace

std::optional<std::string> volumeOf(const Folder& folder) {
  FileRun& run = FileRun::current();
  bool unique = folder.mountUnique != 0;
  auto key = std::make_tuple(unique ? folder.mountUnique : run.number(), unique,
                             folder.st.st_dev);
  auto& cache = seen();
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.volume;
  // Entries of runs gone are of no more use.
  if (!unique)
    std::erase_if(cache, [&](const auto& e) {
      return !std::get<1>(e.first) && std::get<0>(e.first) != run.number();
    });
  Seen s{unique ? 0 : run.number(), lookUp(folder.fd)};
  return cache.emplace(key, s).first->second.volume;
}

}  // namespace win16::detail
