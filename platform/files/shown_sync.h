// A file shown again (its hidden bit cleared in its attribute record, its
// mode changed) must be so on the disk before the key whose erasure that
// allows: otherwise a power cut may leave it hidden by its record with
// neither its folder's line nor its key, out of reach. On btrfs an fsync of
// the folder's list or of the record carries no other file's attribute
// change, so the file system the file is on is synced, once per action,
// among the followers (file_run.h) that trail every erasure of a key.
#pragma once

#include "platform/files/file_run.h"

namespace win16::detail {

// Notes that a file in `folder` was shown again: its file system is synced
// before the next key erased reaches the disk.
void shownMustLast(const Folder& folder);

}  // namespace win16::detail
