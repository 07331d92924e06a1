// The C run-time's DOS file services as this platform provides them on Linux.
//
// Attribute bits live in the file's "user.DOSATTRIB" extended attribute and,
// for the hidden bit, in its directory's ".hidden" list; read-only is the
// owner's write permission (or the attribute's read-only bit, in the form
// Samba writes); the directory bit comes from the file type.
//
// Every change is in the file (safe from a kill) when its call returns;
// syncing it to the disk is grouped, as for profile files.
#pragma once

#include "platform/windows.h"

constexpr WORD _A_NORMAL = 0x00;
constexpr WORD _A_RDONLY = 0x01;
constexpr WORD _A_HIDDEN = 0x02;
constexpr WORD _A_SYSTEM = 0x04;
constexpr WORD _A_SUBDIR = 0x10;
constexpr WORD _A_ARCH = 0x20;
// This platform's own: the file was hidden by the trash. A mark of its own
// that travels with the file wherever it is moved (the extended attribute
// "user.vumble.trashed", where the file system keeps them). Reported only
// for a hidden file; _dos_setfileattr sets it with the hidden bit, and takes
// it off a file it shows again or gives bits without it.
constexpr WORD _A_TRASHED = 0x8000;

// Store the attribute bits of `path` in `*attrib`; 0 on success, otherwise a
// non-zero error and `*attrib` untouched.
unsigned _dos_getfileattr(const char* path, WORD* attrib);
// Give `path` exactly the bits `attrib`; 0 on success, else non-zero.
unsigned _dos_setfileattr(const char* path, WORD attrib);

// -- This platform's own: what the trash needs to delete only the file it
// trashed. Not in the period's run-time.

// Results of _dos_removeid beside the errno values.
constexpr unsigned _DOS_EREPLACED = 0x1001;  // another file is at the path
constexpr unsigned _DOS_ESHOWN = 0x1002;     // no longer hidden as asked
constexpr unsigned _DOS_ECHANGED = 0x1003;   // the file, changed since
// Not deleted (another file, changed, or shown again by other means), and
// still hidden: its name could not leave its folder's ".hidden".
constexpr unsigned _DOS_EHIDDEN = 0x1005;
// Deleted, but its name stays in its folder's ".hidden", which takes no
// write: a file made at the path would be born hidden until it goes.
constexpr unsigned _DOS_ELINE = 0x1006;

// Flags of _dos_removeid.
constexpr unsigned _RID_LISTED = 0x01;  // it must be listed in its .hidden
constexpr unsigned _RID_HIDDEN = 0x02;  // it must still be hidden somehow
// An earlier deletion of it may have been stopped before its key went: a
// file gone from the very folder it was trashed from is deleted (0).
constexpr unsigned _RID_FINISH = 0x04;

// Writes the identity of the file at `path` and of its folder into `buf`
// (at most `size` bytes with the NUL), as text that a profile value holds
// (identity.h). It notices every change of the file's content, and changes
// when the file's attributes do where the file system reports no birth
// time: taken again after them, it is the one to keep. 0 on success; ENOENT;
// EACCES, also where the user could not delete the file (may_delete.h);
// EBUSY for a file the platform keeps for itself (a profile file, its lock
// or spare, a folder's ".hidden" or its spare) and for the folders the
// record is in (the platform's folder and those above it, the home folder
// and those above it, "/"); ERANGE when `buf` is too small.
unsigned _dos_getfileid(const char* path, char* buf, unsigned size);

// After a change of the program's own to the file at `path` (hiding it,
// writing its attribute again, hiding it again after a restore that could
// not finish), writes into `buf` the identity of the file as the change
// left it: the trash keeps it, so that only another program's change tells
// at emptying. Call it right after the change, in the same run. With
// _RID_COMPLETE, for an identity in a form written before (_ID_OLD,
// _dos_fileidform): the file must be the very one `id` names, change time
// and all, and `buf` gets its identity with all that is kept now (its
// change time, its volume). 0 with `buf` written; _DOS_ECHANGED where the
// file is not what `id` names, _DOS_EREPLACED for an `id` that is no
// identity; ENOENT, EACCES, EBUSY; ERANGE when `buf` is too small.
constexpr unsigned _RID_COMPLETE = 0x10;
unsigned _dos_renewfileid(const char* path, const char* id, unsigned flags,
                          char* buf, unsigned size);
// The same for an identity kept as the value of `key` in `section` of the
// profile file `file`, in braces after any words of the caller's own
// ("~1 {...}", which stay): call it right after a change of the program's
// own to the file at `path`, in the same run. TRUE where the value holds
// the identity the change left (written where it differed); FALSE where
// the key is missing, its value holds no identity, the file is not what
// it names, or the profile takes no write.
BOOL _dos_renewprofileid(const char* file, const char* section, const char* key,
                         const char* path);
// What `id` is: no identity (empty, or text that is none), one in a form
// written before, which keeps neither the change time nor the volume, or
// one in the form written now.
constexpr int _ID_NONE = 0;
constexpr int _ID_OLD = 1;
constexpr int _ID_CURRENT = 2;
int _dos_fileidform(const char* id);

// Writes `path` into `buf` (`size` bytes) with its names as their folders
// store them: in a folder that matches names without regard to case, the
// spelling the folder lists; elsewhere as they stand. 0; ENOENT and
// other errno values where the folder cannot be opened; ERANGE.
unsigned _dos_storedname(const char* path, char* buf, unsigned size);

// Deletes `path` only when it is the very file `id` names, in the very
// folder it names, through one opened folder. Its name leaves its folder's
// ".hidden" first. 0 when it is gone; otherwise (but for _DOS_ELINE)
// nothing is deleted and the result says why:
//   ENOENT          no file at the path, or the folder is another one now
//                   (moved, covered, swapped for a link); with _RID_LISTED,
//                   a file missing from the very folder it was trashed from
//                   loses its line in that folder's ".hidden"
//   EACCES          read-only, a directory, no permission, or (with
//                   _RID_LISTED) the folder's ".hidden" cannot be read
//   _DOS_EREPLACED  another file is at the path (an empty or unreadable
//                   `id` too)
//   _DOS_ECHANGED   the file, its content changed since
//                   (with _RID_LISTED, after either of these the name
//                   leaves the ".hidden" of the folder it was trashed from,
//                   where that is still the folder)
//   _DOS_ESHOWN     the file is no longer listed in its folder's ".hidden"
//                   (_RID_LISTED), or no longer hidden at all (_RID_HIDDEN),
//                   or its record's hidden bit was cleared (_RID_LISTED)
//   _DOS_EHIDDEN    in place of the three above, where the name could not
//                   leave the ".hidden": the file is as it was
//   _DOS_ELINE      deleted (or, with _RID_FINISH, gone), its name left in
//                   the ".hidden", which takes no write
//   EBUSY           a file or folder the platform keeps (_dos_getfileid)
//   another errno value for any other failure.
unsigned _dos_removeid(const char* path, const char* id, unsigned flags);

// Results of _dos_removetree beside those of _dos_removeid.
constexpr unsigned _DOS_EREADONLY = 0x1004;  // a read-only file inside

// Flag of _dos_removetree: read-only files and folders inside may go.
constexpr unsigned _RID_READONLY = 0x08;

// Deletes `path` as _dos_removeid does, and where it is the very folder `id`
// names, deletes it whole with all it holds, as `rm -r --one-file-system`
// would: never through a link (a link inside goes, never what it leads to)
// and never into another mount. The folder is walked first; nothing is
// deleted where the walk finds
//   EBUSY           something mounted inside it (or on it)
//   _DOS_EREADONLY  without _RID_READONLY, a read-only file or folder in it
//                   (or the folder itself): `found` (`size` bytes) gets the
//                   full path of the first one found, cut with "..." where
//                   it does not fit
// and otherwise it is deleted, read-only folders inside made writable on
// the way. What cannot be deleted inside stays, and what was deleted is
// gone: EACCES then (EBUSY where a mount came in meanwhile, another errno
// value for another failure); 0 only when the folder is gone, and then
// `found` holds its path (it is empty after a file). `busy`, where given, is
// called every so often during a long walk, so that the caller can answer
// its user.
//
// A folder goes whole only as it was trashed: where `id` keeps its change
// time after the hide, a name inside changed since (made, written, moved
// in, renamed, shown again) makes it _DOS_ECHANGED, and nothing in it is
// deleted. A name that is in the trash itself, unchanged, does not count:
// `trashed`, where given, puts the identity the trash keeps for a full path
// into its buffer and returns non-zero, or returns 0 for a path not in the
// trash. Nor does a folder's ".hidden" that the trash wrote for such a name.
unsigned _dos_removetree(const char* path, const char* id, unsigned flags,
                         char* found, unsigned size, void (*busy)(void),
                         int (*trashed)(const char* path, char* id,
                                        unsigned size));

// Checks that `path` is still the file `id` names, as a restore must before
// it shows it: 0 where it is (changed since or not, or where `id` is empty),
// ENOENT and _DOS_EREPLACED as _dos_removeid says them, and as it does with
// _RID_LISTED, the name leaves the folder's ".hidden" where the folder is
// the one the file was trashed from (_DOS_EHIDDEN where it cannot).
unsigned _dos_checkid(const char* path, const char* id, unsigned flags);

// Where the folder `path` names is not the folder `id` names (renamed, or
// moved within its parent, since), finds that folder among the folders of
// its old parent: 0 with the file's path through it in `found` (`size`
// bytes), where the file system keeps inode numbers and exactly one folder
// there has the inode number and birth time `id` keeps of it. EEXIST where
// the folder is still at its path; ENOENT where it cannot be found so (a
// folder known by its times alone is never taken for it); ERANGE when
// `found` is too small; another errno value where the path cannot be
// looked at.
unsigned _dos_followid(const char* path, const char* id, char* found,
                       unsigned size);

// Whether the two paths lead to one file now (the same device and inode),
// never through a link at their ends.
int _dos_samefile(const char* path, const char* other);
