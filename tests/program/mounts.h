// The file systems users trash on, mounted for a test where this machine
// lets it (as root): each is made in a folder of the test's, can be
// mounted again (as a stick is unplugged and plugged in), and goes with the
// object.
#pragma once

#include <cstddef>
#include <string>

namespace vumbletest {

enum class MountKind {
  Ext4,       // ext4 as mkfs makes it, its journal committed every second
  OldExt4,    // ext4 with 128-byte inodes: no birth time, whole seconds
  ExfatFuse,  // exFAT through FUSE: inode numbers made anew at each mount
  Overlay,    // a container's file system: the files in the lower layer
  Tmpfs,
  Btrfs,     // btrfs as mkfs makes it (mixed block groups: a small image)
  NtfsFuse,  // NTFS through ntfs-3g: names tell case apart, as by default
};

class TestMount {
 public:
  // Mounts a new file system of `kind` on `dir` (made already); `lower`
  // gets the files an overlay's lower layer holds, as "NAME=TEXT" lines.
  TestMount(MountKind kind, const std::string& dir,
            const std::string& lower = "");
  ~TestMount();
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  // Why it is not mounted.
  const std::string& why() const { return why_; }
  // Unmounts and mounts it again (a tmpfs stays: what it holds would go);
  // false when that failed.
  bool remount();
  // Another stick at the same place: a new exFAT volume that holds a
  // `cp -a` copy of this one is mounted here instead (swapBack mounts this
  // one again). False when that failed.
  bool swapForCopy();
  bool swapBack();
  // On btrfs: makes the subvolume `name` here; puts a snapshot of it where
  // it was, as a rollback does (the subvolume itself moves to
  // `name`.old). False when that failed.
  bool makeSubvolume(const std::string& name);
  bool snapshotInPlace(const std::string& name);
  // Unmounts it until the next remount: a copy of a btrfs image cannot be
  // mounted beside its original, which has the same file system id.
  void unmountForNow() { unmount(); }
  // Has the kernel drop the inodes it caches, as memory pressure does.
  static void dropCaches();
  // Copies an image as the disk holds it now, nothing synced first:
  // what a power cut at this moment leaves. False when that failed.
  bool copyImage(const std::string& to) const;
  static const char* name(MountKind kind);

 private:
  bool mount();
  void unmount();

  MountKind kind_;
  std::string dir_;
  std::string image_;      // the image, or the overlay's layers' folder
  std::string loop_;       // the loop device of a FUSE mount
  std::string copyImage_;  // the second stick's image and loop device
  std::string copyLoop_;
  bool swapped_ = false;  // the second stick is the one mounted
  bool mounted_ = false;
  std::string why_;
};

// An image a power cut left, checked with e2fsck (which replays its
// journal), or for btrfs with `btrfs check --readonly` and mounted once to
// replay its log, then mounted read-only on `dir` (made already). A btrfs
// copy is mounted only while its original is not.
class CutImage {
 public:
  CutImage(const std::string& image, const std::string& dir);
  ~CutImage();
  CutImage(const CutImage&) = delete;
  CutImage& operator=(const CutImage&) = delete;

  bool mounted() const { return mounted_; }
  // What e2fsck said where it found more than its journal to replay, or
  // why the copy is not mounted.
  const std::string& problem() const { return problem_; }

 private:
  std::string image_;
  std::string dir_;
  bool mounted_ = false;
  std::string problem_;
};

// The cases of a table that this machine refused to mount for. Each is
// said as it is skipped; a test whose every case was skipped ends with
// GTEST_SKIP (see allSkipped), so that it reports Skipped, never Passed.
class SkippedCases {
 public:
  explicit SkippedCases(std::size_t cases) : cases_(cases) {}
  // Notes the case `what` as skipped, and says why.
  void skip(const std::string& what, const std::string& why);
  bool allSkipped() const { return skipped_ == cases_; }
  // Every reason given, one case a line.
  const std::string& why() const { return why_; }

 private:
  std::size_t cases_;
  std::size_t skipped_ = 0;
  std::string why_;
};

}  // namespace vumbletest
