// A file shown again (its hidden bit cleared in its attribute record, its
// mode changed) must be so on the disk before the key whose erasure that
// allows: otherwise a power cut may leave it hidden by its record with
// neither its folder's line nor its key, out of reach. On btrfs an fsync of
// the folder's list or of the record carries no other file's attribute
// change, so the file is synced itself (past a few files in an action,
// the file system they are on, once), among the followers (file_run.h)
// that trail every erasure of a key.
#pragma once

#include <string>

#include "platform/files/file_run.h"

namespace win16::detail {

// Notes that the file `name` in `folder` was shown again: it is synced
// before the next key erased reaches the disk.
void shownMustLast(const Folder& folder, const std::string& name);

}  // namespace win16::detail
