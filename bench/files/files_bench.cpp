// files_bench: the platform's file services against rm, side by side.
//
//   files_bench [--dir FOLDER] [--on-disk] [N ...]   (default N: 1000 10000)
//
// For each N it makes N files in one new folder under FOLDER (default: the
// temporary folder) and times, as the program does them one call each:
//   hide     _dos_getfileattr then _dos_setfileattr with the hidden bit
//   show     the same, clearing the hidden bit
//   remove   remove() on each file
//   add key  WritePrivateProfileString of a new key (the file's path)
//   del key  WritePrivateProfileString deleting that key
// Every phase ends with the sync the program makes before it next waits for
// input (profile fsync, pending .hidden lists written), inside the timing.
// The baseline is one run of `rm -f` deleting the same N files. Each
// figure is the median of three runs; ratios are against that rm.
// New files are timed as they are, still in the page cache, which makes rm
// fastest; with --on-disk they are first synced to the disk, as a user's
// files usually are, which makes deleting them slower for rm and remove.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/internal.h"
#include "platform/files/profile_internal.h"
#include "platform/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;
bool g_onDisk = false;  // --on-disk: new files are synced before timing

double seconds(const std::function<void()>& body) {
  auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "files_bench: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

std::vector<std::string> makeFiles(const std::string& dir, int n) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%06d.txt", i);
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "x", 1) != 1) die("cannot make " + path);
    close(fd);
    names.emplace_back(name);
  }
  if (g_onDisk) sync();
  return names;
}

// rm -f deleting `names` in `dir`, as one command.
double timeRm(const std::string& dir, const std::vector<std::string>& names) {
  std::vector<char*> argv{const_cast<char*>("rm"), const_cast<char*>("-f"),
                          const_cast<char*>("--")};
  for (const std::string& n : names)
    argv.push_back(const_cast<char*>(n.c_str()));
  argv.push_back(nullptr);
  return seconds([&] {
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      execvp("rm", argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "files_bench: rm failed\n");
      std::exit(1);
    }
  });
}

struct Figures {
  double rm, hide, show, remove, addKey, delKey;
};

Figures measure(const std::string& base, int n, int run) {
  std::string dir = base + "/n" + std::to_string(n) + "-" + std::to_string(run);
  if (mkdir(dir.c_str(), 0755) != 0) die("cannot make " + dir);
  std::vector<std::string> paths;
  Figures f{};

  std::vector<std::string> names = makeFiles(dir, n);
  for (const std::string& name : names) paths.push_back(dir + "/" + name);
  f.rm = timeRm(dir, names);

  makeFiles(dir, n);
  win16::detail::resetDosCache();
  auto setHidden = [&](bool hidden) {
    for (const std::string& p : paths) {
      WORD attr = 0;
      _dos_getfileattr(p.c_str(), &attr);
      attr = hidden ? (attr | _A_HIDDEN) : (attr & ~_A_HIDDEN);
      if (_dos_setfileattr(p.c_str(), attr) != 0) die("set " + p);
    }
    win16::detail::syncProfiles();
  };
  f.hide = seconds([&] { setHidden(true); });
  f.show = seconds([&] { setHidden(false); });
  f.remove = seconds([&] {
    for (const std::string& p : paths)
      if (dos::remove(p.c_str()) != 0) die("remove " + p);
    win16::detail::syncProfiles();
  });

  std::string config = dir + "/config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  win16::detail::resetProfileCache();
  f.addKey = seconds([&] {
    for (const std::string& p : paths)
      if (!WritePrivateProfileString("TrashedFiles", p.c_str(), "",
                                     "VUMBLE.INI"))
        die("profile write");
    win16::detail::syncProfiles();
  });
  f.delKey = seconds([&] {
    for (const std::string& p : paths)
      if (!WritePrivateProfileString("TrashedFiles", p.c_str(), nullptr,
                                     "VUMBLE.INI"))
        die("profile delete");
    win16::detail::syncProfiles();
  });
  win16::detail::resetProfileCache();
  std::filesystem::remove_all(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = std::filesystem::temp_directory_path().string();
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      base = argv[++i];
    } else if (std::strcmp(argv[i], "--on-disk") == 0) {
      g_onDisk = true;
    } else if (std::atoi(argv[i]) > 0) {
      sizes.push_back(std::atoi(argv[i]));
    } else {
      std::fprintf(stderr,
                   "usage: files_bench [--dir FOLDER] [--on-disk] [N ...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {1000, 10000};
  std::string work = base + "/files-bench-XXXXXX";
  if (!mkdtemp(work.data())) die("cannot make a folder in " + base);

  std::printf("%-7s %9s | %-16s | %-16s | %-16s | %-16s | %-16s\n", "N",
              "rm ms", "hide ms (x rm)", "show ms (x rm)", "remove ms (x rm)",
              "add key ms (x)", "del key ms (x)");
  for (int n : sizes) {
    std::vector<Figures> runs;
    for (int r = 0; r < kRuns; ++r) runs.push_back(measure(work, n, r));
    auto med = [&](double Figures::*field) {
      std::vector<double> v;
      for (const Figures& f : runs) v.push_back(f.*field * 1000);
      return median(v);
    };
    double rm = med(&Figures::rm);
    std::printf("%-7d %9.1f", n, rm);
    for (double Figures::*field :
         {&Figures::hide, &Figures::show, &Figures::remove, &Figures::addKey,
          &Figures::delKey}) {
      double ms = med(field);
      std::printf(" | %8.1f (%4.2fx)", ms, ms / rm);
    }
    std::printf("\n");
  }
  std::filesystem::remove_all(work);
  return 0;
}
