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
// Written as "{INO WHEN mSEC.NSEC sSIZE FOLDER FOLDERWHEN}", where INO and
// FOLDER are "-" where inode numbers are not kept, WHEN is "bSEC.NSEC"
// (birth) or "cSEC.NSEC" (change) and FOLDERWHEN "bSEC.NSEC" or "-".
// Identities written before, "{INO bSEC.NSEC FOLDER FOLDERWHEN}" or
// "{INO mSEC.NSECsSIZE FOLDER FOLDERWHEN}", are read as they were meant.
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
};

// A time as an identity writes it: "SEC.NSEC", nine digits after the dot.
std::string timeText(const struct statx_timestamp& t);

// The identity of the file `sx` describes, in `folder`.
Identity identityOf(const struct statx& sx, const Folder& folder);
// Puts the identity of `folder`, as it is now, in `id`.
void takeFolderOf(const Folder& folder, Identity& id);
std::string formatIdentity(const Identity& id);
std::optional<Identity> parseIdentity(std::string_view text);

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

// Whether the file system of the open folder `fd` keeps inode numbers
// across a remount.
bool keepsInodeNumbers(int fd);

}  // namespace win16::detail
