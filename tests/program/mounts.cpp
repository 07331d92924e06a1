/*
 * Builds real file systems for the tests with the system's own tools, mounts them on a folder and
 * takes them away again. A TestMount first makes its backing image, then mounts it; mounted_ tells
 * the later calls whether there is anything to work on, and why_ keeps the reason of a failure.
 * The folders held open by the file services are let go before a mount is taken down or a
 * subvolume replaced. A CutImage takes an image of a disk as a power cut would leave it, checks it
 * and mounts it read-only. The commands need the rights to mount.
 */
#include "tests/program/mounts.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/profile_internal.h"

namespace vumbletest {
namespace {

// Runs a shell command; its output, and whether it succeeded.
bool shell(const std::string& cmd, std::string* out = nullptr) {
  std::string full = cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return false;
  char buf[256];
  std::string text;
  while (std::fgets(buf, sizeof buf, p)) text += buf;
  // Waits for the command to end. Any exit code but 0, an end by a signal and a failed wait all
  // count as failure.
  int status = pclose(p);
  // The output is handed over on failure too, since callers use it as the reason. It is left
  // untouched only if the shell could not be started.
  if (out) *out = text;
  return status == 0;
}

// Keeps spaces and $ from being read by the shell. The text must not hold a single quote itself,
// as that would end the quoting.
std::string inQuotes(const std::string& s) { return "'" + s + "'"; }

// A new exFAT image at `image` on a loop device of its own, as FUSE
// mounts it.
bool makeExfat(const std::string& image, std::string& loop, std::string& out) {
  if (!shell("truncate -s 32M " + inQuotes(image) + " && mkfs.exfat " +
                 inQuotes(image) + " && losetup -f --show " + inQuotes(image),
             &out))
    return false;
  std::istringstream lines(out);
  std::string line;
  // The output can hold lines of the formatting tool as well, so the device is picked out by its
  // prefix.
  while (std::getline(lines, line))
    if (line.rfind("/dev/loop", 0) == 0) loop = line;
  return !loop.empty();
}

bool mountExfat(const std::string& loop, const std::string& dir,
                std::string* out = nullptr) {
  return shell("mount.exfat-fuse " + inQuotes(loop) + " " + inQuotes(dir), out);
}

void unmountFuse(const std::string& dir) {
  // A plain unmount fails while something still uses the folder; the lazy one detaches it at once
  // and finishes when the last user is gone.
  if (!shell("umount " + inQuotes(dir))) shell("umount -l " + inQuotes(dir));
}

}  // namespace

const char* TestMount::name(MountKind kind) {
  switch (kind) {
    case MountKind::Ext4:
      return "ext4";
    case MountKind::OldExt4:
      return "ext4 with 128-byte inodes";
    case MountKind::ExfatFuse:
      return "exFAT through FUSE";
    case MountKind::Overlay:
      return "overlay";
    case MountKind::Tmpfs:
      return "tmpfs";
    case MountKind::Btrfs:
      return "btrfs";
    case MountKind::NtfsFuse:
      return "NTFS through ntfs-3g";
  }
  return "?";
}

// The backing store lies beside the mount point: "/t/x" gets "/t/x.backing", a plain file for the
// disk kinds and a folder for overlay. Only overlay reads `lower`, one file to a line as
// name=text.
TestMount::TestMount(MountKind kind, const std::string& dir,
                     const std::string& lower)
    : kind_(kind), dir_(dir), image_(dir + ".backing") {
  std::string out;
  bool made = true;
  switch (kind) {
    case MountKind::Ext4:
    case MountKind::OldExt4:
      made = shell("truncate -s 16M " + inQuotes(image_) + " && mkfs.ext4 -q " +
                       (kind == MountKind::OldExt4 ? "-I 128 " : "") +
                       inQuotes(image_),
                   &out);
      break;
    case MountKind::ExfatFuse:
      made = makeExfat(image_, loop_, out);
      break;
    case MountKind::Overlay: {
      namespace fs = std::filesystem;
      // All three layers share one folder because overlay needs its upper and work folders on the
      // same file system.
      for (const char* layer : {"lower", "upper", "work"})
        fs::create_directories(image_ + "/" + layer);
      std::istringstream files(lower);
      std::string line;
      while (std::getline(files, line)) {
        // Splits at the first equals sign, so the text may hold more of them: "sub/a.txt=b=c"
        // becomes lower/sub/a.txt with the line "b=c".
        std::size_t eq = line.find('=');
        std::string name = line.substr(0, eq);
        fs::create_directories(
            fs::path(image_ + "/lower/" + name).parent_path());
        std::ofstream(image_ + "/lower/" + name) << line.substr(eq + 1) << "\n";
      }
      break;
    }
    case MountKind::Tmpfs:
      break;
    case MountKind::NtfsFuse:
      made = shell("truncate -s 16M " + inQuotes(image_) +
                       " && mkntfs -F -Q -q " + inQuotes(image_),
                   &out);
      break;
    case MountKind::Btrfs:
      made = shell("truncate -s 32M " + inQuotes(image_) +
                       " && mkfs.btrfs -q --mixed " + inQuotes(image_),
                   &out);
      break;
  }
  if (!made) {
    why_ = "cannot make it: " + out;
    return;
  }
  mounted_ = mount();
}

TestMount::~TestMount() {
  // The order matters: a loop device is busy while its file system is mounted, and the image is in
  // use until the device is detached.
  unmount();
  if (!loop_.empty()) shell("losetup -d " + inQuotes(loop_));
  if (!copyLoop_.empty()) shell("losetup -d " + inQuotes(copyLoop_));
  std::error_code ec;
  // The image may be a folder, as for overlay, so the whole tree is removed. The error code keeps
  // a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(image_, ec);
  if (!copyImage_.empty()) std::filesystem::remove_all(copyImage_, ec);
}

// Puts a second exFAT volume with the same files where the first one was, so the same paths lead
// to another device. The copy is filled at a side folder first.
bool TestMount::swapForCopy() {
  if (kind_ != MountKind::ExfatFuse || !mounted_) return false;
  std::string out;
  std::string side = dir_ + ".copy";
  copyImage_ = dir_ + ".copy-backing";
  std::filesystem::create_directories(side);
  bool ok = makeExfat(copyImage_, copyLoop_, out) &&
            mountExfat(copyLoop_, side, &out);
  if (ok) {
    // The "/." copies what is in the folder, hidden files too, and not the folder itself.
    ok = shell("cp -a " + inQuotes(dir_) + "/. " + inQuotes(side), &out);
    unmountFuse(side);
  }
  std::error_code ec;
  std::filesystem::remove(side, ec);
  if (!ok) {
    why_ = out;
    return false;
  }
  // Only now is the first volume let go, so a failure in making or filling the copy leaves it
  // mounted as it was.
  unmount();
  mounted_ = mountExfat(copyLoop_, dir_, &out);
  swapped_ = mounted_;
  return mounted_;
}

bool TestMount::swapBack() {
  if (!swapped_) return mounted_;
  unmount();
  swapped_ = false;
  // mount() works from loop_, never from copyLoop_, so the first volume returns without the
  // changes made to the copy.
  mounted_ = mount();
  return mounted_;
}

bool TestMount::makeSubvolume(const std::string& name) {
  return kind_ == MountKind::Btrfs && mounted_ &&
         shell("btrfs -q subvolume create " + inQuotes(dir_ + "/" + name));
}

// Leaves the name on a new subvolume with the same contents: `name` is snapshot to `name.snap`,
// moved to `name.old`, and the snapshot takes its place.
bool TestMount::snapshotInPlace(const std::string& name) {
  std::string sub = dir_ + "/" + name;
  // A folder held open would follow the old subvolume through the rename, so it is let go first.
  win16::detail::resetDosCache();
  return kind_ == MountKind::Btrfs && mounted_ &&
         shell("btrfs -q subvolume snapshot " + inQuotes(sub) + " " +
               inQuotes(sub + ".snap") + " && mv " + inQuotes(sub) + " " +
               inQuotes(sub + ".old") + " && mv " + inQuotes(sub + ".snap") +
               " " + inQuotes(sub));
}

bool TestMount::mount() {
  std::string out;
  bool ok = false;
  switch (kind_) {
    case MountKind::Ext4:
    case MountKind::OldExt4:
      // With commit=1 ext4 commits its journal every second instead of at its longer default.
      ok = shell(
          "mount -o loop,commit=1 " + inQuotes(image_) + " " + inQuotes(dir_),
          &out);
      break;
    case MountKind::Btrfs:
      ok = shell("mount -o loop " + inQuotes(image_) + " " + inQuotes(dir_),
                 &out);
      break;
    case MountKind::ExfatFuse:
      // The device made in the constructor is used again here, while the kinds mounted with "-o
      // loop" get one that is freed with the mount.
      ok = mountExfat(loop_, dir_, &out);
      break;
    case MountKind::NtfsFuse:
      ok = shell("ntfs-3g " + inQuotes(image_) + " " + inQuotes(dir_), &out);
      break;
    case MountKind::Overlay:
      // The leading colons reach the system call, which the member of the same name would hide. A
      // comma in the path would be read as the next option.
      ok = ::mount("overlay", dir_.c_str(), "overlay", 0,
                   ("lowerdir=" + image_ + "/lower,upperdir=" + image_ +
                    "/upper,workdir=" + image_ + "/work")
                       .c_str()) == 0;
      if (!ok) out = "mount(2) refused";
      break;
    case MountKind::Tmpfs:
      ok = ::mount("vumble-test", dir_.c_str(), "tmpfs", 0, "size=16m") == 0;
      if (!ok) out = "mount(2) refused";
      break;
  }
  if (!ok) why_ = out;
  return ok;
}

void TestMount::unmount() {
  // Lets the destructor and the swaps call this whatever state the mount is in.
  if (!mounted_) return;
  // The file services keep the folders of a run open: let them go first.
  // A mount still in use is detached, never left behind (a loop device
  // each, for every run of the tests).
  win16::detail::resetDosCache();
  // A FUSE mount ends when its daemon has let go of it.
  if (kind_ == MountKind::ExfatFuse || kind_ == MountKind::NtfsFuse) {
    unmountFuse(dir_);
  } else if (umount2(dir_.c_str(), 0) != 0) {
    umount2(dir_.c_str(), MNT_DETACH);
  }
  mounted_ = false;
}

void TestMount::dropCaches() {
  // Only clean entries can be dropped, so everything is written out first. The value 2 frees
  // cached folder entries and inodes, not file pages.
  sync();
  std::ofstream("/proc/sys/vm/drop_caches") << "2\n";
}

bool TestMount::copyImage(const std::string& to) const {
  // The loop device writes into the image's pages: a copy reads what the
  // file system has sent to its disk, and nothing of its own page cache.
  return shell("cp --sparse=always " + inQuotes(image_) + " " + inQuotes(to));
}

// Ends either mounted with an empty problem_, or with the reason in problem_. The type of the
// image picks the check; whatever is not btrfs is treated as ext.
CutImage::CutImage(const std::string& image, const std::string& dir)
    : image_(image), dir_(dir) {
  std::string out;
  std::string type;
  shell("blkid -p -o value -s TYPE " + inQuotes(image_), &type);
  // Compared as a prefix, because the tool's output ends in a newline.
  if (type.rfind("btrfs", 0) == 0) {
    // What a power cut leaves is the log replayed at the next mount: the
    // copy is checked as it is, mounted once to replay it, then read-only.
    if (!shell("btrfs check --readonly " + inQuotes(image_), &out)) {
      problem_ = "btrfs check: " + out;
      return;
    }
    if (!shell("mount -o loop " + inQuotes(image_) + " " + inQuotes(dir_),
               &out) ||
        !shell("mount -o remount,ro " + inQuotes(dir_), &out)) {
      problem_ = "mount: " + out;
      // The first mount may have worked and only the remount failed; mounted_ is still unset, so
      // the destructor would not take it down.
      umount2(dir_.c_str(), MNT_DETACH);
      return;
    }
    mounted_ = true;
    return;
  }
  // A journal replayed, and the free counts the kernel keeps in memory and
  // counts again at the next mount, are what every power cut leaves; any
  // other mending is a fault.
  shell("e2fsck -fy " + inQuotes(image_), &out);
  std::istringstream lines(out);
  std::string line;
  std::string last;
  while (std::getline(lines, line)) {
    // The tool prints a problem and then its answer on the next line. "Free blocks count wrong
    // (90, counted=88)." before "Fix? yes" is let pass; any other line before it is added to
    // problem_.
    if (line.find("Fix? yes") != std::string::npos &&
        last.find(" count wrong ") == std::string::npos)
      problem_ += last + "\n";
    // Blank lines are skipped, so `last` stays on the message that the answer belongs to.
    if (!line.empty()) last = line;
  }
  // The second pass changes nothing and must exit with 0, which proves that the first left no
  // error behind.
  if (!problem_.empty() || !shell("e2fsck -fn " + inQuotes(image_), &out)) {
    problem_ = "e2fsck mended: " + problem_ + out;
    return;
  }
  // The journal has been replayed by the check, so noload mounts without touching it.
  mounted_ = shell(
      "mount -o loop,ro,noload " + inQuotes(image_) + " " + inQuotes(dir_),
      &out);
  if (!mounted_) problem_ = "mount: " + out;
}

CutImage::~CutImage() {
  win16::detail::resetDosCache();
  if (mounted_ && umount2(dir_.c_str(), 0) != 0)
    umount2(dir_.c_str(), MNT_DETACH);
  std::error_code ec;
  // The image belongs to this object and goes with it, also when the checks failed.
  std::filesystem::remove(image_, ec);
}

bool TestMount::remount() {
  // What is in a tmpfs goes with it.
  if (kind_ == MountKind::Tmpfs) return true;
  unmount();
  mounted_ = mount();
  return mounted_;
}

void SkippedCases::skip(const std::string& what, const std::string& why) {
  ++skipped_;
  std::printf("[ SKIPPED  ] %s: %s\n", what.c_str(), why.c_str());
  // Every skipped case adds a line, so the reasons can be shown together after the last one.
  why_ += what + ": " + why + "\n";
}

}  // namespace vumbletest
