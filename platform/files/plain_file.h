// Reading and writing the small text files the file services keep (the
// record, ".hidden" lists) where others may have put something else: a
// link, a FIFO, a device, a file of any size. Everything goes through an
// opened folder and never follows a link at the last name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace win16::detail {

// An open file of ours and what fstat said of it.
struct PlainFile {
  int fd = -1;
  bool writable = false;  // opened for writing
  struct stat st {};
};

// Opens `name` in the folder `dirFd`: for reading and, where allowed,
// writing; never through a link (ELOOP), never blocking (a FIFO opens at
// once), and only a regular file (EINVAL for anything else). 0 or an errno
// value, ENOENT when there is none.
int openPlain(int dirFd, const char* name, PlainFile& file);
void closePlain(PlainFile& file);

// Reads the whole file into `out`: at most `limit` bytes (EFBIG past them).
int readPlain(const PlainFile& file, std::size_t limit, std::string& out);

// Writes all of `data` at `offset`. 0 or an errno value.
int writeAt(int fd, const char* data, std::size_t size, off_t offset);

// Whether two statuses are of the same version of one file: the same inode,
// size and change times.
bool sameVersion(const struct stat& a, const struct stat& b);

// Whether `name` in `dirFd` is still the file `file` has open (same device
// and inode); its lstat in *now.
bool stillNamed(int dirFd, const char* name, const PlainFile& file,
                struct stat* now);

// Replaces `name` in `dirFd` with a new file holding `text`, with
// permission bits `mode`: the text goes into a new file beside it, which is
// synced and then renamed over it, so a reader sees the old text or the
// new, never part of either, even after a power cut. `tmpName`: the new file's
// name (one no one else may use), or empty for a unique one. 0 or an errno
// value, the old file untouched.
int replaceWhole(int dirFd, const std::string& name, const std::string& text,
                 mode_t mode, const std::string& tmpName);

}  // namespace win16::detail
