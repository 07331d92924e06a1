// The C run-time's DOS file services as this platform provides them on Linux.
//
// Attribute bits live in the file's "user.DOSATTRIB" extended attribute and,
// for the hidden bit, in its directory's ".hidden" list; read-only is the
// owner's write permission; the directory bit comes from the file type.
#pragma once

#include "platform/windows.h"

constexpr WORD _A_NORMAL = 0x00;
constexpr WORD _A_RDONLY = 0x01;
constexpr WORD _A_HIDDEN = 0x02;
constexpr WORD _A_SYSTEM = 0x04;
constexpr WORD _A_SUBDIR = 0x10;
constexpr WORD _A_ARCH = 0x20;

// Store the attribute bits of `path` in `*attrib`; 0 on success, otherwise a
// non-zero error and `*attrib` untouched.
unsigned _dos_getfileattr(const char* path, WORD* attrib);
// Give `path` exactly the bits `attrib`; 0 on success, else non-zero.
unsigned _dos_setfileattr(const char* path, WORD attrib);

namespace dos {
// Deletes a file with the run-time's rules: 0 when it is gone; -1 with errno
// EACCES for a read-only file, a directory or a file the user may not delete,
// ENOENT for a missing file or path, and the system's reason otherwise.
// A program brings it into scope with `using dos::remove;`.
int remove(const char* path);
}  // namespace dos
