// Folders' ".hidden" lists, as the DOS file services use them.
//
// A list is read once a run of calls and kept in memory; it is changed in
// place: a name is added by appending its line, and taken out by turning
// the first byte of its line into "/" (hidden_list.h). Names that others
// listed are kept. The list is written whole (renamed over) only to compact
// it once at the end of a run, or to break a second name; a folder's first
// list is made in place. A list that belongs to another user is changed
// only in place.
//
// The list's lock (lock.h) keeps our copies apart; other users' tools share
// no lock with us, so before a line is changed the bytes there are read
// back, and afterwards the name must still name the file written.
#pragma once

#include <string>

#include "platform/files/file_run.h"

namespace win16::detail {

// Whether `name` is listed in the folder's ".hidden". `exact`: the line is
// read back from the disk first (for a decision that deletes). 0, or an
// errno value when the list cannot be read: ELOOP (a link), EINVAL (not a
// plain file), EFBIG (larger than we read), EACCES...
int hiddenListed(const Folder& folder, const std::string& name, bool exact,
                 bool& listed);
// Adds or takes out `name`. 0 or an errno value (nothing changed then).
int hiddenAdd(const Folder& folder, const std::string& name);
int hiddenRemove(const Folder& folder, const std::string& name);

// The files an emptying is about to delete, by their full paths: the
// first deletion in a folder takes the lines of all those noted there out
// at once (hiddenEraseBeforeDelete). Without a path, forgets them all.
void hiddenWillDelete(const char* path);
// Takes `name` out of the folder's list right before its file is deleted,
// and makes that durable first, so that a power cut never leaves the name
// listed with no file: with it go the lines of the other names noted in
// the folder (`dir`, as their paths spell it), one write per run of
// adjacent lines, and one sync for them all. Those erased ahead still
// count as listed (hiddenListed) and go without a write (hiddenRemove)
// while this run lasts; at its end (before a box) those whose files were
// not deleted are listed again. 0, or an errno value where the erasure is
// not on the disk.
int hiddenEraseBeforeDelete(const Folder& folder, const std::string& dir,
                            const std::string& name);

// Notes that a file was deleted from the folder: the folder is synced with
// its list, before the key of what was deleted is erased.
int hiddenFolderChanged(const Folder& folder);

// Whether `name` is one of the spares a list is written through.
bool isListSpare(const std::string& name);

}  // namespace win16::detail
