// File managers' views of what the file services hide and show.
//
// A file manager built on GIO lists a folder once, then follows its monitor
// and asks a file's info again on each event about it. GLib reads a
// folder's ".hidden" once and keeps it for 5 to 7 seconds in each process,
// so a hide or a show that comes within those seconds of the file manager's
// last read is answered from the old list, and nothing later makes it ask
// again. Some time after each hide and each show, once every such cache has
// lapsed, the file gets the same event again: its attribute record is
// written again with the value it holds (where it holds none, its mode as it
// is). Then its folder gets one of its own, the same way: KIO, which looks
// at the file alone on the file's event and knows no ".hidden" then, lists
// the folder again on the folder's and applies its ".hidden". Nothing is
// renamed, moved or copied; no content and no modification time changes.
// (A change of the folder's list in place moves none of the file managers
// checked.)
//
// This late change is a run of calls of its own: made when the program is
// about to wait for input once it is due, and at once when the program or
// the process ends. It reaches only the files noted, each only while it is
// still the file as the hide or show left it (the same inode and change
// time: nobody changed it since), and holds nothing open in between. The
// change time it leaves is its own change: an identity a profile keeps of
// the file (or of the folder, trashed itself) as it was becomes that of it
// as it is. A hidden file whose folder cannot take its own event gets none.
// Nothing of it is on the disk: a power cut before it leaves the views as
// they were.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/files/file_run.h"

namespace win16::detail {

using ViewClock = std::chrono::steady_clock;

// How long after a hide or show its late change comes: past the longest
// life of GLib's cache of a folder's list.
constexpr std::chrono::milliseconds kViewsDelay{8000};

// Notes that `name` in `folder` was just hidden or shown.
void viewsFollow(const Folder& folder, const std::string& name);
// When the next late change is due; nullopt when none waits.
std::optional<ViewClock::time_point> viewsDue();
// Makes the late changes that are due, or with `all` every one noted.
void nudgeViews(bool all);
// Forgets every late change noted (tests, between scratch folders).
void forgetViews();

}  // namespace win16::detail
