// What the profile service and the DOS file services keep per process, with
// the means to reset it (tests) and to flush it (the sync hook).
#pragma once

#include <string>

namespace win16::detail {

// -- Profile files (profile.cpp)

// The full path a profile name stands for: a name without "/" lives in
// $XDG_CONFIG_HOME/vumble/ (default ~/.config/vumble/); others are taken as
// paths, relative ones from the current directory. Empty when no home can
// be found.
std::string profilePath(const char* name);

// Makes pending profile writes durable, then forgets every cached file and
// closes the lock files, as if the process had just started.
void resetProfileCache();

// -- DOS file services (dos.cpp)

// Writes every directory's pending ".hidden" changes (each file replaced
// atomically). syncProfiles calls it first.
void flushHiddenLists();

// Writes the lists holding a pending change that a record must not go
// before: one that makes a hidden file visible, or one that hides a file
// that cannot carry a record of its own. Every profile write calls it first.
void flushShownNames();

// Writes pending ".hidden" changes and forgets every cached directory list.
void resetDosCache();

}  // namespace win16::detail
