// Who may trash what: only a file the user could delete. A file of another
// user's hidden in a shared folder would be out of its owner's sight, and
// the trash of the one who hid it could never delete it.
#pragma once

#include <sys/stat.h>

#include "platform/files/file_run.h"

namespace win16::detail {

// Whether the usual rules let the user unlink the file `sx` describes from
// `folder`: the folder writable and searchable for the user's effective
// ids; in a sticky folder, the file or the folder the user's own (root is
// let through, as the kernel lets it); neither the file immutable or
// append-only nor the folder append-only. 0, or EACCES where they do not.
// The folder is judged once a run of calls.
int mayDelete(const Folder& folder, const struct statx& sx);

}  // namespace win16::detail
