// The folders the trash itself lives in: the platform's folder, where the
// record and every lock are, and each folder above it; the home folder and
// each folder above it, up to "/". Trashing one would hide the record from
// the program, and emptying it would delete the record first: every other
// trashed file would then stay hidden with no entry. They are never trashed
// nor deleted, under whatever path they are named (a link on the way, a
// bind mount, ".."): a folder is told by its device and inode.
#pragma once

#include <sys/stat.h>

namespace win16::detail {

// Whether the folder `sx` describes (a status taken without following a
// link at its end) is one of them. The folders are looked up once a run of
// calls, at its first folder asked about.
bool keptFolder(const struct statx& sx);

}  // namespace win16::detail
