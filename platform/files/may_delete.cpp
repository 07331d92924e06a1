#include "platform/files/may_delete.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

// What a run learned of its folders: whether names in them may be
// unlinked at all, whatever the file.
struct Judged {
  std::uint64_t run = 0;
  std::map<FolderKey, bool> open;
};

Judged& judged() {
  static Judged j;
  return j;
}

// The folder writable and searchable (an immutable folder is not
// writable), and not append-only. A read-only file system is no one's
// refusal: what cannot be written there says so itself. Two status calls,
// once a folder a run.
bool folderOpen(const Folder& folder) {
  Judged& j = judged();
  std::uint64_t run = FileRun::current().number();
  if (j.run != run) {
    j.run = run;
    j.open.clear();
  }
  auto [at, added] = j.open.try_emplace(folder.key, false);
  if (!added) return at->second;
  struct statx sx;
  bool allowed = sys::accessAt(folder.fd, ".", W_OK | X_OK, AT_EACCESS) == 0 ||
                 (errno != EACCES && errno != EPERM);
  at->second =
      allowed &&
      sys::statAt(folder.fd, "", AT_EMPTY_PATH, STATX_MODE, &sx) == 0 &&
      !(sx.stx_attributes & STATX_ATTR_APPEND);
  return at->second;
}

}  // namespace

int mayDelete(const Folder& folder, const struct statx& sx) {
  if (sx.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND))
    return EACCES;
  if (!folderOpen(folder)) return EACCES;
  uid_t uid = FileRun::current().uid();
  if ((folder.st.st_mode & S_ISVTX) && uid != 0 && sx.stx_uid != uid &&
      folder.st.st_uid != uid)
    return EACCES;
  return 0;
}

}  // namespace win16::detail
