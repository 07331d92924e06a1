// What tells a trashed file from every other file, however long it was in
// the trash: kept as text in the record, compared at emptying.
//
// A file system keeps some things stable and not others. The modification
// time and size change with every change of content; the birth time (or,
// where none is reported, the change time, which no tool can set back)
// tells a file made anew from the one trashed; the inode number is kept
// only where the file system keeps inode numbers across a remount (FAT,
// exFAT, overlay and FUSE mounts number inodes as they load them). A
// folder's identity is its inode number where kept and its birth time where
// reported: never its times, which change with what it holds.
//
// The change time is the one time no tool can set back: every identity
// keeps it, and a change the program makes itself (hiding the file) is
// taken into the identity as it is made (_dos_renewfileid), so that only
// another program's change tells. Where times are whole seconds, the inode
// generation tells a reused inode number; the volume (volume.h) tells a
// stick, a copy or a snapshot mounted where the file's volume was.
//
// Written as "{INO WHEN mSEC.NSEC sSIZE FOLDER FOLDERWHEN cSEC.NSEC [gGEN]
// [vVOLUME]}", where INO and FOLDER are "-" where inode numbers are not
// kept, WHEN is "bSEC.NSEC" (birth) or "cSEC.NSEC" (change), FOLDERWHEN
// "bSEC.NSEC" or "-", and the last words are there where known. Identities
// written before, without those last words, "{INO bSEC.NSEC FOLDER
// FOLDERWHEN}" or "{INO mSEC.NSECsSIZE FOLDER FOLDERWHEN}", are read as
// they were meant: what they do not hold is not compared.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace win16::detail {

struct Folder;

struct Identity {
  std::optional<std::uint64_t> ino;
  char whenKind = 0;  // 'b' birth, 'c' change, 0 none
  std::string when;   // "SEC.NSEC"
  std::optional<std::string> modified;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> folderIno;
  std::optional<std::string> folderBorn;
  std::optional<std::string> changed;  // the change time, "SEC.NSEC"
  std::optional<std::uint32_t> generation;
  std::optional<std::string> volume;
};

// A time as an identity writes it: "SEC.NSEC", nine digits after the dot.
std::string timeText(const struct statx_timestamp& t);

// What the file `sx` describes keeps of its own, its folder and volume
// aside.
Identity fileIdentityOf(const struct statx& sx, bool keepsInodes);
// The identity of the file `sx` describes, in `folder` (its generation
// aside: see readGeneration).
Identity identityOf(const struct statx& sx, const Folder& folder);
// Whether identities on the file system of `folder` keep the inode
// generation: where it keeps inode numbers and whole-second times only.
bool wantsGeneration(const Folder& folder);
// The inode generation of `name` (a plain file or a folder) in `folder`,
// where the file system gives one: on other kinds of file, or where the
// file cannot be opened to ask, none.
std::optional<std::uint32_t> readGeneration(const Folder& folder,
                                            const std::string& name,
                                            const struct statx& sx);
// Puts the identity of `folder`, as it is now, in `id`.
void takeFolderOf(const Folder& folder, Identity& id);
std::string formatIdentity(const Identity& id);
std::optional<Identity> parseIdentity(std::string_view text);
// Whether `text` is an identity: 0 none, 1 of a form written before (no
// change time), 2 of the form written now. Reads no more than it needs.
int identityForm(std::string_view text);

enum class Match {
  Same,         // the very file, unchanged
  Changed,      // the same file, its content changed since
  Replaced,     // another file at the path
  OtherFolder,  // the path leads through another folder now
};
Match compareIdentity(const Identity& stored, const Identity& now);
// The same for a folder that was trashed: its modification time and size
// change with every name made or removed in it and are not compared. Where
// no birth time is reported its change time still is, so that a folder
// known by nothing else is never taken for the one trashed once its names
// changed.
Match compareFolderIdentity(const Identity& stored, const Identity& now);

// Whether `now` is the file `stored` names but for its change time, later
// than stored: what a change of the program's own (a hide, an attribute
// written again) leaves.
bool onlyChangedSince(const Identity& stored, const Identity& now);

// Whether the change time `a` ("SEC.NSEC") is later than `b`.
bool laterTime(const std::string& a, const std::string& b);

// Whether the file system of the open folder `fd` (of type `type`, as
// fstatfs gives it) keeps inode numbers across a remount.
bool keepsInodeNumbers(int fd, long type);
bool keepsInodeNumbers(int fd);
// Whether the open folder `fd` (the same) may match names without regard
// to case:
// on FAT, exFAT, FUSE and CIFS mounts, and a folder with the casefold flag;
// never on the file systems that tell cases apart. Where it may, the
// folder itself is asked (dos_where.cpp).
bool mayFoldCase(int fd, long type);

}  // namespace win16::detail
