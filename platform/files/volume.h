// Which volume a folder is on, so that a file is never taken for another on
// a stick, a copy or a snapshot mounted where its own volume was.
//
// The volume is the file system's UUID, as libblkid gives it for the
// mount's source in /proc/self/mountinfo: from udev's database where udev
// runs (/dev/disk/by-uuid exists), else by probing the device, which needs
// the right to read it. On btrfs, the subvolume's UUID is added, since a
// snapshot put where its subvolume was keeps inode numbers and birth times.
// What is mounted from no device (tmpfs, overlay, network and most FUSE
// file systems) has no volume identity: none is kept, and none compared.
#pragma once

#include <optional>
#include <string>

namespace win16::detail {

struct Folder;

// The volume `folder` is on, as identities write it ("UUID" or
// "UUID/SUBVOLUME"), or none. Asked once per mount while the kernel names
// mounts uniquely, else once per mount and run.
std::optional<std::string> volumeOf(const Folder& folder);

}  // namespace win16::detail
