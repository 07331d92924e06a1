// tree_bench: deleting a trashed folder whole against `rm -r`.
//
//   tree_bench [--dir FOLDER] [--on-disk] [--folders F] [N]
//                 (default N: 100000 files, F: 100 folders)
//
// Makes a folder under FOLDER (default: the temporary folder) holding N
// files spread over F sub-folders, and times `rm -r --one-file-system` of
// it; makes it again and times _dos_removetree of it, with the identity
// _dos_getfileid gave, as emptying the trash deletes a trashed folder (the
// walk that looks at every name, then the deletion). Each figure is the
// best of three runs. The target is the file services within 1.5 times
// rm's time; the last line gives the target and the verdict. With
// --on-disk the new files are synced to the disk before timing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files/dos.h"
#include "platform/internal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;
constexpr double kTarget = 1.5;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "tree_bench: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

void makeTree(const std::string& top, long files, long folders, bool onDisk) {
  if (::mkdir(top.c_str(), 0755) != 0) die("mkdir " + top);
  for (long f = 0; f < folders; ++f) {
    std::string dir = top + "/d" + std::to_string(f);
    if (::mkdir(dir.c_str(), 0755) != 0) die("mkdir " + dir);
  }
  for (long i = 0; i < files; ++i) {
    std::string p =
        top + "/d" + std::to_string(i % folders) + "/f" + std::to_string(i);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, "x\n", 2) != 2) die("make " + p);
    ::close(fd);
  }
  if (onDisk) ::sync();
}

double timeRm(const std::string& top) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("rm", "rm", "-r", "--one-file-system", top.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || status != 0)
    die("rm -r " + top);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double timeServices(const std::string& top) {
  char id[320];
  if (_dos_getfileid(top.c_str(), id, sizeof id) != 0) die("identity");
  char found[4096];
  auto start = Clock::now();
  unsigned err = _dos_removetree(top.c_str(), id, 0, found, sizeof found,
                                 nullptr, nullptr);
  win16::detail::syncProfiles();
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (err != 0) {
    errno = static_cast<int>(err);
    die("_dos_removetree " + top);
  }
  if (std::filesystem::exists(top)) die("still there: " + top);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::filesystem::temp_directory_path().string();
  bool onDisk = false;
  long folders = 100;
  long files = 100000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--on-disk")
      onDisk = true;
    else if (a == "--folders" && i + 1 < argc)
      folders = std::max(1L, std::atol(argv[++i]));
    else
      files = std::max(1L, std::atol(a.c_str()));
  }
  std::string top = dir + "/tree_bench." + std::to_string(::getpid());

  double rm = 1e9;
  double ours = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    makeTree(top, files, folders, onDisk);
    rm = std::min(rm, timeRm(top));
    makeTree(top, files, folders, onDisk);
    ours = std::min(ours, timeServices(top));
  }
  std::printf("%ld files in %ld folders under %s%s\n", files, folders,
              dir.c_str(), onDisk ? " (on the disk)" : "");
  std::printf("  rm -r --one-file-system  %8.3f s\n", rm);
  std::printf("  _dos_removetree          %8.3f s  (%.2f x rm)\n", ours,
              ours / rm);
  bool met = ours <= kTarget * rm;
  std::printf("target: within %.1f x rm -r: %s\n", kTarget,
              met ? "met" : "NOT MET");
  return met ? 0 : 1;
}
