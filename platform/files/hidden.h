// Folders and their ".hidden" lists, as the DOS file services use them.
//
// A folder is opened once for a run of calls (until endFileRun) and every
// file in it is reached through that opened folder. Its ".hidden" is read
// once and kept; it is changed in place: a name is added by appending its
// line, and taken out by turning the first byte of its line into "/" (no
// file name holds one, so no file manager matches the line). Names that
// others listed are kept. The list is written whole (renamed over) only to
// compact it, to break a second name, or to make it.
//
// The list's lock (lock.h) keeps our copies apart; other users' tools share
// no lock with us, so before a line is changed the bytes there are read
// back, and afterwards the name must still name the file written.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace win16::detail {

// A folder: where it is (device, inode) and, where the file system keeps
// one, its birth time, so that a folder made anew on a freed inode is
// another folder.
struct FolderKey {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t bornSec = 0;
  std::uint32_t bornNsec = 0;
  bool hasBirth = false;
  friend auto operator<=>(const FolderKey&, const FolderKey&) = default;
};

struct Folder {
  int fd = -1;
  FolderKey key;
  struct stat st {};
};

// The folder `dir` names now (a link on the way is followed), opened for
// this run; null with errno set (ENOENT, ENOTDIR, EACCES...).
const Folder* openFolder(const std::string& dir);

// Whether `name` is listed in the folder's ".hidden". `exact`: the line is
// read back from the disk first (for a decision that deletes). 0, or an
// errno value when the list cannot be read: ELOOP (a link), EINVAL (not a
// plain file), EFBIG (larger than we read), EACCES...
int hiddenListed(const Folder& folder, const std::string& name, bool exact,
                 bool& listed);
// Adds or takes out `name`. 0 or an errno value (nothing changed then).
int hiddenAdd(const Folder& folder, const std::string& name);
int hiddenRemove(const Folder& folder, const std::string& name);

// Ends a run of calls: the opened folders are closed, and so are the
// lists' files beyond the few kept open.
void closeFolders();

}  // namespace win16::detail
