// files_bench: the platform's file services against rm, and what a change
// costs per name as a folder's ".hidden" and the record grow.
//
//   files_bench [--dir FOLDER] [--on-disk] [--spread K] [--keys-max M] [N ...]
//                 (default N: 1000 10000 30000 100000; K: 100; M: 32767)
//
// For each N it makes N files in one new folder under FOLDER (default: the
// temporary folder) and times, one call per name as the program makes them:
//   rm           `rm -f` deleting the N files (the baseline)
//   hide         _dos_getfileattr, then _dos_setfileattr with the hidden bit
//   show         the same, clearing the hidden bit
//   delete       _dos_removeid of a hidden file, with the identity that
//                _dos_getfileid gave (as emptying the trash deletes)
//   add key      WritePrivateProfileString of a new key, the file's path,
//                with its identity as the value (as dropping writes)
//   delete key   WritePrivateProfileString deleting that key
// on all N names, the folder's list (or the record) growing from empty to N
// or shrinking from N to empty, and on K names spread evenly over a list of
// N (every N/K-th from the first: a change anywhere in a big list, as a
// restore makes). The record is measured up to M keys (by default the most
// the trash holds: its list has 32767 lines).
// Every phase ends with the sync the program makes before it next waits for
// input, inside the timing; a second table leaves it out (the sync writes
// each page a phase changed, so K changes spread over a big file cost it
// more than the same changes in a small one). Each figure is the best of
// three runs, printed in microseconds per name; the last column is that cost at
// the largest N over the cost at the smallest, 1.00 when a big list is changed
// at the cost of a small one. New files are timed as they are, still in the
// page cache; with --on-disk they are first synced to the disk, as a user's
// files usually are, which makes deleting them slower for rm and for the
// program.
// A third table counts the calls each phase made through the file services'
// seam (system_calls.h), per name, the sync included: they do not depend on
// the machine.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/profile_internal.h"
#include "platform/files/system_calls.h"
#include "platform/internal.h"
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

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "files_bench: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

// A file of the bench: its name in the folder, its path and identity.
struct File {
  std::string name, path, id;
};

std::vector<File> makeFiles(const std::string& dir, int n) {
  std::vector<File> files;
  files.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "file%06d.txt", i);
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "x", 1) != 1) die("cannot make " + path);
    close(fd);
    files.push_back(File{name, path, ""});
  }
  if (g_onDisk) sync();
  for (File& f : files) {
    char id[320];
    if (unsigned err = _dos_getfileid(f.path.c_str(), id, sizeof id)) {
      errno = static_cast<int>(err);
      die("no identity for " + f.path);
    }
    f.id = id;
  }
  return files;
}

// rm -f deleting `files` in `dir`, in as few commands as fit a command line
// (as xargs runs it).
double timeRm(const std::string& dir, const std::vector<File>& files) {
  constexpr std::size_t kArgBytes = 128 * 1024;
  return seconds([&] {
    std::size_t next = 0;
    while (next < files.size()) {
      std::vector<char*> argv{const_cast<char*>("rm"), const_cast<char*>("-f"),
                              const_cast<char*>("--")};
      for (std::size_t bytes = 0; next < files.size() && bytes < kArgBytes;
           ++next) {
        argv.push_back(const_cast<char*>(files[next].name.c_str()));
        bytes += files[next].name.size() + 1 + sizeof(char*);
      }
      argv.push_back(nullptr);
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
    }
  });
}

void setHidden(const std::vector<File>& files, bool hidden) {
  for (const File& f : files) {
    WORD attr = 0;
    if (_dos_getfileattr(f.path.c_str(), &attr) != 0) die("get " + f.path);
    attr = hidden ? (attr | _A_HIDDEN) : (attr & ~_A_HIDDEN);
    if (_dos_setfileattr(f.path.c_str(), attr) != 0) die("set " + f.path);
  }
}

void removeHidden(const std::vector<File>& files) {
  for (const File& f : files) {
    if (unsigned err =
            _dos_removeid(f.path.c_str(), f.id.c_str(), _RID_LISTED)) {
      errno = static_cast<int>(err);
      die("remove " + f.path);
    }
  }
}

void writeKeys(const std::vector<File>& files, bool add) {
  for (const File& f : files) {
    if (!WritePrivateProfileString("TrashedFiles", f.path.c_str(),
                                   add ? f.id.c_str() : nullptr, "VUMBLE.INI"))
      die("profile write");
  }
}

// The phases, in the order of the table; each is timed per name.
enum Phase {
  kRm,
  kHide,
  kShowSpread,
  kHideAgain,
  kDeleteSpread,
  kShowRest,
  kDeleteRest,
  kAddKeys,
  kDelKeysSpread,
  kAddKeysAgain,
  kDelKeys,
  kPhases
};

const char* const kLabels[kPhases] = {
    "rm -f, N files",
    "hide N, one by one (list 0 to N)",
    "show K spread over a list of N",
    "hide those K again",
    "delete K spread (_dos_removeid)",
    "show the other N-K (list to 0)",
    "delete the N-K, hidden again",
    "add N keys (record 0 to N)",
    "delete K keys spread over N",
    "add those K keys again",
    "delete N keys (record N to 0)",
};

// Seconds per name of each phase, and of that the sync that ends it; the
// calls through the seam per name.
struct Figures {
  std::array<double, kPhases> all{}, sync{}, calls{};
};

// Every call made through the seam so far, of every kind.
double seamCalls() {
  namespace sys = win16::detail::sys;
  std::uint64_t made = 0;
  for (int c = 0; c < sys::kCallKinds; ++c)
    made += sys::callsMade(static_cast<sys::Call>(c));
  return static_cast<double>(made);
}

// Every (size/k)th of `files` from the first: k names spread over the list.
std::vector<File> spread(const std::vector<File>& files, std::size_t k,
                         std::size_t offset) {
  std::vector<File> some;
  std::size_t step = files.size() / k;
  for (std::size_t i = 0; i < k; ++i) some.push_back(files[i * step + offset]);
  return some;
}

std::vector<File> without(const std::vector<File>& files,
                          const std::vector<File>& some) {
  std::vector<File> rest;
  std::size_t j = 0;
  for (const File& f : files) {
    if (j < some.size() && some[j].path == f.path)
      ++j;
    else
      rest.push_back(f);
  }
  return rest;
}

Figures measure(const std::string& base, int n, int k, bool keys, int run) {
  std::string dir = base + "/n" + std::to_string(n) + "-" + std::to_string(run);
  if (mkdir(dir.c_str(), 0755) != 0) die("cannot make " + dir);
  Figures t;
  auto timed = [&t](Phase p, const std::vector<File>& files,
                    const std::function<void(const std::vector<File>&)>& body) {
    double names = static_cast<double>(files.size());
    double before = seamCalls();
    double calls = seconds([&] { body(files); });
    t.sync[p] = seconds([] { win16::detail::syncProfiles(); }) / names;
    t.all[p] = calls / names + t.sync[p];
    t.calls[p] = (seamCalls() - before) / names;
  };
  auto hide = [](const std::vector<File>& f) { setHidden(f, true); };
  auto show = [](const std::vector<File>& f) { setHidden(f, false); };
  auto add = [](const std::vector<File>& f) { writeKeys(f, true); };
  auto erase = [](const std::vector<File>& f) { writeKeys(f, false); };

  std::vector<File> files = makeFiles(dir, n);
  t.all[kRm] = timeRm(dir, files) / static_cast<double>(files.size());

  files = makeFiles(dir, n);
  std::size_t count = static_cast<std::size_t>(k);
  std::vector<File> shown = spread(files, count, 0);
  std::vector<File> deleted = spread(files, count, 1);
  std::vector<File> rest = without(files, deleted);
  win16::detail::resetDosCache();
  timed(kHide, files, hide);
  timed(kShowSpread, shown, show);
  timed(kHideAgain, shown, hide);
  timed(kDeleteSpread, deleted, removeHidden);
  timed(kShowRest, rest, show);
  setHidden(rest, true);
  win16::detail::syncProfiles();
  timed(kDeleteRest, rest, removeHidden);

  if (!keys) {
    for (Phase p : {kAddKeys, kDelKeysSpread, kAddKeysAgain, kDelKeys})
      t.all[p] = t.sync[p] = t.calls[p] =
          std::numeric_limits<double>::quiet_NaN();
  } else {
    std::string config = dir + "/config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    win16::detail::resetProfileCache();
    timed(kAddKeys, files, add);
    timed(kDelKeysSpread, shown, erase);
    timed(kAddKeysAgain, shown, add);
    timed(kDelKeys, files, erase);
    win16::detail::resetProfileCache();
  }
  win16::detail::resetDosCache();
  std::filesystem::remove_all(dir);
  return t;
}

// One figure of the table; "-" where it was not measured.
void cell(double v, int width = 10) {
  if (std::isnan(v))
    std::printf(" %*s", width, "-");
  else
    std::printf(" %*.2f", width, v);
}

int count(const char* arg) {
  char* end = nullptr;
  long v = std::strtol(arg, &end, 10);
  return (*end == '\0' && v > 0 && v <= 10000000) ? static_cast<int>(v) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = std::filesystem::temp_directory_path().string();
  std::vector<int> sizes;
  int spreadCount = 100;
  int keysMax = 32767;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      base = argv[++i];
    } else if (std::strcmp(argv[i], "--on-disk") == 0) {
      g_onDisk = true;
    } else if (std::strcmp(argv[i], "--spread") == 0 && i + 1 < argc &&
               count(argv[i + 1]) > 0) {
      spreadCount = count(argv[++i]);
    } else if (std::strcmp(argv[i], "--keys-max") == 0 && i + 1 < argc &&
               count(argv[i + 1]) > 0) {
      keysMax = count(argv[++i]);
    } else if (count(argv[i]) > 0) {
      sizes.push_back(count(argv[i]));
    } else {
      std::fprintf(stderr,
                   "usage: files_bench [--dir FOLDER] [--on-disk] [--spread K] "
                   "[--keys-max M] [N ...]\n");
      return 2;
    }
  }
  if (sizes.empty()) sizes = {1000, 10000, 30000, 100000};
  std::sort(sizes.begin(), sizes.end());
  std::string work = base + "/files-bench-XXXXXX";
  if (!mkdtemp(work.data())) die("cannot make a folder in " + base);

  std::map<int, Figures> best;
  for (int n : sizes) {
    std::fprintf(stderr, "files_bench: N = %d\n", n);
    Figures b;
    b.all.fill(std::numeric_limits<double>::infinity());
    for (int r = 0; r < kRuns; ++r) {
      Figures f =
          measure(work, n, std::min(spreadCount, n / 2), n <= keysMax, r);
      for (int p = 0; p < kPhases; ++p) {
        if (std::isnan(f.all[p]) || f.all[p] < b.all[p]) {
          b.all[p] = f.all[p];
          b.sync[p] = f.sync[p];
          b.calls[p] = f.calls[p];
        }
      }
    }
    best[n] = b;
  }
  std::filesystem::remove_all(work);

  auto header = [&](const char* title, const char* last) {
    std::printf("\n%-34s", title);
    for (int n : sizes)
      std::printf(" %10s", ("N=" + std::to_string(n)).c_str());
    std::printf(*last ? " %17s\n" : "%s\n", last);
  };
  auto row = [&](int p, const std::function<double(const Figures&)>& value,
                 bool growth) {
    std::printf("%-34s", kLabels[p]);
    std::vector<double> measured;  // from the smallest N to the largest
    for (int n : sizes) {
      double v = value(best[n]);
      cell(v);
      if (!std::isnan(v)) measured.push_back(v);
    }
    if (growth)
      cell(measured.size() > 1 ? measured.back() / measured.front()
                               : std::numeric_limits<double>::quiet_NaN(),
           17);
    std::printf("\n");
  };
  std::printf("Best of %d runs; K = %d (at most N/2)\n", kRuns, spreadCount);
  header("us per name, the sync included", "largest/smallest");
  for (int p = 0; p < kPhases; ++p)
    row(
        p, [p](const Figures& f) { return f.all[p] * 1e6; }, true);
  // The sync writes every page a phase changed: K changes spread over a big
  // file dirty K pages, where in a small one they share a few.
  header("the calls alone, us per name", "largest/smallest");
  for (int p = kHide; p < kPhases; ++p) {
    row(
        p, [p](const Figures& f) { return (f.all[p] - f.sync[p]) * 1e6; },
        true);
  }
  header("calls through the seam, per name", "largest/smallest");
  for (int p = kHide; p < kPhases; ++p)
    row(
        p, [p](const Figures& f) { return f.calls[p]; }, true);
  header("x rm (the same N)", "");
  for (int p : {kHide, kShowRest, kDeleteRest, kAddKeys, kDelKeys})
    row(
        p, [p](const Figures& f) { return f.all[p] / f.all[kRm]; }, false);
  return 0;
}
