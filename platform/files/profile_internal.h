// What the file services share with the rest of the platform (tests reset
// them between runs).
#pragma once

#include <string>

namespace win16::detail {

// The full path a profile name stands for: a name without "/" lives in the
// platform's folder (file_run.h); others are taken as paths, relative ones
// from the current directory. Empty when no home can be found.
std::string profilePath(const char* name);

// Makes every change so far to profile files and ".hidden" lists durable
// (fsync), without ending the run of calls, files changed earlier first.
void syncFiles();

// Makes pending profile writes durable, then forgets every cached file and
// closes the lock files, as if the process had just started.
void resetProfileCache();

// Forgets every cached folder, list and lock (hidden.cpp).
void resetDosCache();

}  // namespace win16::detail
