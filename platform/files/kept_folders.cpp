#include "platform/files/kept_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/file_run.h"
#include "platform/files/system_calls.h"

namespace win16::detail {
namespace {

using Place = std::pair<dev_t, ino_t>;

struct Kept {
  std::uint64_t run = 0;
  std::string platform;
  std::string home;
  std::vector<Place> places;
};

Kept& kept() {
  static Kept k;
  return k;
}

void add(std::vector<Place>& places, const struct stat& st) {
  Place p{st.st_dev, st.st_ino};
  for (const Place& q : places)
    if (q == p) return;
  places.push_back(p);
}

// Every folder from `dir` up to "/": each name as it is spelled (a link
// itself, and what it leads to), and the folders the real one lies in, met
// by climbing "..", so that a folder reached through a link is kept with
// every folder above it. A folder not made yet keeps nothing; the folders
// above it still count.
void addChain(std::vector<Place>& places, std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (std::string at = dir; !at.empty();) {
    struct stat st;
    // Status calls on names the user set; a failure keeps nothing more.
    if (sys::fstatAt(AT_FDCWD, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      add(places, st);
    if (sys::fstatAt(AT_FDCWD, at.c_str(), &st, 0) == 0) add(places, st);
    if (at == "/") break;
    std::size_t slash = at.rfind('/');
    at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
  }
  // The real folders above: an O_PATH descriptor of each, opened through
  // ".." from the one below, closed at once. A kill leaves nothing open.
  int fd = sys::openAt(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
    struct stat st;
    struct stat up;
    int parent = -1;
    if (sys::fstat(fd, &st) == 0) {
      add(places, st);
      parent = sys::openAt(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    sys::close(fd);
    fd = parent;
    // "/" is its own parent.
    if (fd >= 0 && sys::fstat(fd, &up) == 0 && up.st_dev == st.st_dev &&
        up.st_ino == st.st_ino) {
      sys::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0) sys::close(fd);
}

const std::vector<Place>& places() {
  Kept& k = kept();
  std::uint64_t run = FileRun::current().number();
  std::string platform = platformFolder();
  const char* env = std::getenv("HOME");
  std::string home = env && *env == '/' ? env : "";
  if (k.run == run && k.platform == platform && k.home == home &&
      !k.places.empty())
    return k.places;
  k.run = run;
  k.platform = platform;
  k.home = home;
  k.places.clear();
  if (!platform.empty()) addChain(k.places, platform);
  if (!home.empty()) addChain(k.places, home);
  if (const passwd* pw = getpwuid(FileRun::current().uid());
      pw && pw->pw_dir && pw->pw_dir[0] == '/')
    addChain(k.places, pw->pw_dir);
  addChain(k.places, "/");
  return k.places;
}

}  // namespace

bool keptFolder(const struct statx& sx) {
  if (!S_ISDIR(sx.stx_mode)) return false;
  Place p{makedev(sx.stx_dev_major, sx.stx_dev_minor),
          static_cast<ino_t>(sx.stx_ino)};
  for (const Place& q : places())
    if (q == p) return true;
  return false;
}

}  // namespace win16::detail
