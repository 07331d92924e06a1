// Deleting a trashed folder whole (dos_tree.cpp), for _dos_removetree.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/files/file_run.h"

namespace win16::detail {

// What _dos_removetree asks besides _dos_removeid's checks: where the
// first read-only file found goes, and whom to call during a long walk.
struct TreeRequest {
  char* found = nullptr;
  unsigned size = 0;
  void (*busy)() = nullptr;
  int (*trashed)(const char*, char*, unsigned) = nullptr;
};

// _dos_removeid, and with `tree` a folder deleted whole (dos.cpp).
unsigned removeChecked(const char* path, const char* id, unsigned flags,
                       const TreeRequest* tree);

// Deletes the folder `name` of `parent` (full path `path`) with all it
// holds, where it is still the folder `seen` describes, as _dos_removetree
// says; `readOnly`: the folder itself is read-only; `hidden`: its change
// time after the hide ("SEC.NSEC"), where the trash kept it. 0 or an error
// value.
int removeTree(const Folder& parent, const std::string& path,
               const std::string& name, const struct statx& seen, bool readOnly,
               const std::optional<std::string>& hidden, unsigned flags,
               const TreeRequest& request);

}  // namespace win16::detail
