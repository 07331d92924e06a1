#include "platform/files/trust.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

std::string parentOf(const std::string& dir) {
  std::size_t slash = dir.rfind('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return dir.substr(0, slash);
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  if (passwd* pw = sys::userRecord(ownUid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return "/";
}

// The user's private group: the primary group, named after the user, with
// no other member listed.
bool privateGroup(gid_t gid) {
  passwd* pw = sys::userRecord(ownUid());
  if (!pw || pw->pw_gid != gid) return false;
  std::string user = pw->pw_name;
  group* gr = sys::groupRecord(gid);
  if (!gr || user != gr->gr_name) return false;
  for (char** m = gr->gr_mem; m && *m; ++m)
    if (user != *m) return false;
  return true;
}

bool within(const std::string& dir, const std::string& top) {
  if (top == "/") return true;
  return dir == top ||
         (dir.size() > top.size() && dir.compare(0, top.size(), top) == 0 &&
          dir[top.size()] == '/');
}

// The path with its links resolved; a missing tail stays as it is.
std::string resolved(const std::string& path) {
  std::string head = path;
  std::string tail;
  for (;;) {
    if (char* real = sys::realPath(head.c_str())) {
      std::string out = real;
      std::free(real);
      if (out == "/" && !tail.empty()) return tail;
      return out + tail;
    }
    if (errno != ENOENT || head == "/") return path;
    std::size_t slash = head.rfind('/');
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

}  // namespace

Trust trustFolder(const std::string& path) {
  uid_t me = ownUid();
  // Links on the way are judged by where they lead (a home whose .config is
  // a link into a dotfiles folder is common).
  std::string dir = resolved(path);
  std::string home = resolved(homeFolder());
  std::string top = within(dir, home) ? home : "/";
  std::string at = dir;
  // Whether a folder below this one was found and passed: only then may a
  // sticky folder stand here, since no one but its owner (the user or root)
  // may replace it.
  bool belowPassed = false;
  for (;;) {
    struct stat st;
    if (sys::fstatAt(AT_FDCWD, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(st.st_mode)) return Trust::NotPlain;
      bool ownerOk = st.st_uid == me || st.st_uid == 0;
      bool othersWrite = (st.st_mode & S_IWOTH) != 0;
      bool groupWrite = (st.st_mode & S_IWGRP) != 0 && !privateGroup(st.st_gid);
      bool sticky = (st.st_mode & S_ISVTX) != 0;
      if (!ownerOk) return Trust::Others;
      if ((othersWrite || groupWrite) && !(sticky && belowPassed))
        return Trust::Others;
      belowPassed = true;
    } else if (errno != ENOENT) {
      return Trust::Others;
    }
    if (at == top || at == "/") break;
    at = parentOf(at);
  }
  return Trust::Own;
}

Trust trustFile(int dirFd, const char* name) {
  struct stat st;
  if (sys::fstatAt(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Trust::Own : Trust::Others;
  if (!S_ISREG(st.st_mode)) return Trust::NotPlain;
  return st.st_uid == ownUid() ? Trust::Own : Trust::Others;
}

uid_t ownUid() { return FileRun::current().uid(); }

bool makePrivateFolders(const std::string& dir) {
  if (sys::mkdirAt(AT_FDCWD, dir.c_str(), 0700) == 0 || errno == EEXIST)
    return true;
  if (errno != ENOENT || dir == "/") return false;
  if (!makePrivateFolders(parentOf(dir))) return false;
  return sys::mkdirAt(AT_FDCWD, dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace win16::detail
