// Whether a folder and the files in it are the user's own: no one else may
// have put them there or may change them. The record and every lock live
// only in such a folder.
#pragma once

#include <sys/types.h>

#include <string>

namespace win16::detail {

enum class Trust { Own, NotPlain, Others };

// The folder `dir` (absolute) and every folder above it up to the home
// folder (up to "/" where `dir` is outside it): each must belong to the user
// or to root and not be writable by others. Writable by its group is allowed
// where the group is the user's private one (the primary group, named after
// the user, with no other member); a sticky folder (such as /tmp) is allowed
// above a folder of the user's or root's, which no one else may replace.
// Folders that do not exist yet are judged by the first one above them that
// does.
Trust trustFolder(const std::string& dir);

// A file in a trusted folder: missing, or a plain file of the user's.
Trust trustFile(int dirFd, const char* name);

// Makes `dir` and the missing folders above it, private to the user. Only
// after trustFolder said Own.
bool makePrivateFolders(const std::string& dir);

// The user the calls run as (file_run.h).
uid_t ownUid();

}  // namespace win16::detail
