// A profile file on disk, as the profile functions read and change it.
//
// A change is in the file when its call returns: a key is erased by turning
// the first byte of its line into ";", a key is added by appending its line.
// The file is written whole (a new file renamed over it) only where that
// cannot be done in place: to compact it once erased lines are half of it,
// to move the section written last, to break a second name (a hard link, as
// backup snapshots make), or where the file does not end with a line end.
//
// Before writing in place, under the file's lock (lock.h), the file is
// checked to be the one read (inode, size, the copies' change counter) and
// the bytes at the offset to be the line expected; otherwise it is read
// again first. After writing, the name must still name the file written;
// otherwise the change is made again on what is there now.
//
// An append in progress is noted in the lock file first: a last line
// without its line end that starts where a killed append started is what
// the kill left, and is cut away; any other last line is the user's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/profile_doc.h"
#include "platform/files/trust.h"

namespace win16::detail {

using ProfilePlan = std::function<ProfileChange(const ProfileDoc&)>;

// The document of the profile `name` (profile_internal.h), up to date; null
// when the file cannot be read or may not be used.
const ProfileDoc* readProfile(const char* name);

// Makes the change `plan` gives, under the file's lock; `section` is moved
// last where the file is written whole. False when it could not be made;
// the file is then as it was.
// With `later`, a change that sets a key (a new line) may wait for the
// end of the run, written then with the run's other such lines at once
// (before the file is synced and before its lock goes): for a value whose
// change no reader needs before then, and where one that is lost (a kill,
// a full disk) leaves the old value, which is always safe.
bool changeProfile(const char* name, std::string_view section,
                   const ProfilePlan& plan, bool later = false);
// Sets `key` to `value` so (changeProfile's `later`).
bool setProfileStringLater(const char* name, std::string_view section,
                           const char* key, const char* value);

// Whether the profile `name` may be used: its folder and files the user's.
Trust trustProfile(const char* name);

// Whether the profile `name` can be read (a disk error, or larger than the
// largest profile read, cannot): 0 or EIO. One that could not be read
// takes no change for the life of the process: what it holds is not known,
// and a change written whole would lose it.
int checkProfileRead(const char* name);

// The paths of the profile files this process has used.
std::vector<std::string> profilesInUse();

// Forgets every profile file, as if the process had just started.
void forgetProfiles();

}  // namespace win16::detail
