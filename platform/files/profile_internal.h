// What the profile service and the DOS file services share with each other
// and with the rest of the platform (tests reset them between runs).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace win16::detail {

// -- Profile files (profile.cpp)

// The full path a profile name stands for: a name without "/" lives in
// $XDG_CONFIG_HOME/vumble/ (default ~/.config/vumble/); others are taken as
// paths, relative ones from the current directory. Empty when no home can
// be found.
std::string profilePath(const char* name);
// The folder of names without "/", where the locks live; empty without one.
std::string profileFolder();
// Whether `name` in the folder `dir` is a profile file in use, or its lock
// or spare.
bool isProfileFile(const struct stat& dir, const std::string& name);

// Makes every change so far to profile files and ".hidden" lists durable
// (fsync), without ending the run of calls, files changed earlier first: a
// key written before its file was hidden reaches the disk first, and a file
// shown again before its key was erased.
void syncFiles();
// A number for a file's first change since it was last synced, larger
// than any before it.
std::uint64_t nextChange();

// Makes pending profile writes durable, then forgets every cached file and
// closes the lock files, as if the process had just started.
void resetProfileCache();

// -- DOS file services (hidden.cpp)

// Makes the ".hidden" lists first changed before the change `before`
// (nextChange) durable (fsync).
void syncHiddenLists(std::uint64_t before);

// Forgets every cached folder and list.
void resetDosCache();

}  // namespace win16::detail
