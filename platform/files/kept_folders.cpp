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

// Keeps the folder; whether it was kept already.
bool add(std::vector<Place>& places, const struct stat& st) {
  Place p{st.st_dev, st.st_ino};
  for (const Place& q : places)
    if (q == p) return true;
  places.push_back(p);
  return false;
}

// The real folders from the one `link` leads to up to "/", met by climbing
// "..": an O_PATH descriptor of each, opened from the one below and closed
// at once (a kill leaves nothing open). The climb ends at a folder already
// kept, whose folders above are kept too.
void addClimb(std::vector<Place>& places, const std::string& link) {
  int fd =
      sys::openAt(AT_FDCWD, link.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int depth = 0; fd >= 0 && depth < 4096; ++depth) {
    struct stat st;
    int parent = -1;
    if (sys::fstat(fd, &st) == 0 && !add(places, st))
      parent = sys::openAt(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    sys::close(fd);
    fd = parent;
  }
}

// Every folder from `dir` up to "/", as each name is spelled: a folder, or
// a link (kept itself, and with it the folders it leads to and those above
// them). A name not made yet keeps nothing; the folders above it still
// count. A name already met as the folder above another chain ends the
// walk: its own are kept already.
void addChain(std::vector<Place>& places, std::vector<std::string>& met,
              std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (std::string at = dir; !at.empty();) {
    for (const std::string& m : met)
      if (m == at) return;
    met.push_back(at);
    struct stat st;
    // A status call on a name the user set; a failure keeps nothing more.
    if (sys::fstatAt(AT_FDCWD, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      add(places, st);
      if (S_ISLNK(st.st_mode)) addClimb(places, at);
    }
    if (at == "/") break;
    std::size_t slash = at.rfind('/');
    at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
  }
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
  std::vector<std::string> met;
  if (!platform.empty()) addChain(k.places, met, platform);
  if (!home.empty()) addChain(k.places, met, home);
  if (const passwd* pw = sys::userRecord(FileRun::current().uid());
      pw && pw->pw_dir && pw->pw_dir[0] == '/')
    addChain(k.places, met, pw->pw_dir);
  addChain(k.places, met, "/");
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
