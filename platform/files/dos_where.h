// What the DOS file services (dos.cpp, dos_tree.cpp) share: a path taken
// apart and its folder opened, the looks at a file through that folder,
// and how a file is judged against the identity the trash keeps.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/files/file_run.h"
#include "platform/files/identity.h"

namespace win16::detail::dos_where {

// A path taken apart: without trailing slashes (which would make the
// kernel follow a final link), its folder, opened, and its last name.
struct Where {
  std::string path;
  std::string name;
  const Folder* folder = nullptr;
  // The file through the opened folder, for the calls that take a path
  // (the attribute record, the mode): a folder renamed or swapped for a
  // link since it was opened still leads to the very file.
  std::string viaFolder;
  // In a folder that matches names without regard to case, `name` is the
  // name as the folder stores it; `given`, the name as the path spells it,
  // and `respelled`, whether the two differ.
  std::string given;
  bool respelled = false;
};

// Sets errno to `err` and returns it, as the calls do.
unsigned fail(int err);
// Takes `raw` apart and opens its folder for this run. 0 or an errno value.
int locate(const char* raw, Where& w);
// A name beginning with "." is hidden by the name itself.
bool isDotName(const std::string& name);
// Whether the name can stand on a line of a folder's ".hidden".
bool listable(const std::string& name);
// The status of the file itself (a link is not followed), as this run saw
// it last. 0 or an errno value.
int lookAt(const Where& w, struct statx& sx);
struct stat statOf(const Where& w, const struct statx& sx);
int statAt(const Where& w, struct stat& st);
// The file's identity as the trash keeps it. 0 or an errno value.
// `known`, where given, is an identity of the same inode taken before: its
// generation is not asked again (hiding a file leaves it as it was).
int identity(const Where& w, Identity& out, struct stat* st = nullptr,
             const Identity* known = nullptr);
// A change of the file's attributes this call made itself.
void noteOwnChange(const Where& w, const struct statx& before);
void excuseOwnChange(const Where& w, const struct statx& now, Identity& id);
// The trash's own mark on what it hid (dos.h, _A_TRASHED).
inline constexpr const char* kTrashMark = "user.vumble.trashed";
// Shows the file again as the drop found it, without the trash's mark. 0,
// or the errno value of a line that could not leave the folder's list.
int showAgain(const Where& w, const struct stat& st, bool same);
// With _RID_FINISH, a file gone from its very folder is what a stopped
// deletion left: judge says kFinished.
constexpr int kFinished = -1;
// Judges the file against the identity the trash keeps: ENOENT where the
// path no longer leads to it, kFinished, or 0 with its status and match.
int judge(const Where& w, const Identity& stored, struct statx& sx,
          Match& match, unsigned flags, Identity* now = nullptr);
// Whether the file is hidden by any means.
bool stillHidden(const Where& w, const struct stat& st);
// Whether another program cleared the hidden bit the drop gave the file's
// attribute record.
bool shownThroughRecord(const Where& w, const struct stat& st);
// Files the platform keeps for itself.
bool reserved(const Where& w);

}  // namespace win16::detail::dos_where
