// sync_clock: a preloaded library that times the program's syncs to the
// disk, so the end-to-end benchmark can say how much of a click was spent
// waiting for the disk.
//
//   LD_PRELOAD=.../libsync_clock.so vumble-headless ...
//
// Each call of fsync, fdatasync or syncfs writes a line "sync NAME US" (US:
// the microseconds the call took) straight to standard output. The headless
// driver flushes each of its own lines as it writes it, so these lines fall
// between its "ok" lines in the order the calls were made.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The library's own function of that name, found once.
template <typename Fn>
Fn next(const char* name) {
  void* sym = dlsym(RTLD_NEXT, name);
  Fn fn = nullptr;
  static_assert(sizeof fn == sizeof sym);
  std::memcpy(&fn, &sym, sizeof fn);
  return fn;
}

void report(const char* name, long long ns) {
  char line[64];
  int n = std::snprintf(line, sizeof line, "sync %s %lld\n", name, ns / 1000);
  // One write(2) per line, so no line is split by another writer; a
  // failure to report leaves the program's own result alone.
  if (n > 0) {
    ssize_t ignored = write(STDOUT_FILENO, line, static_cast<size_t>(n));
    (void)ignored;
  }
}

template <typename Fn>
int timed(const char* name, Fn fn, int fd) {
  if (fn == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  long long start = nowNs();
  int result = fn(fd);
  int saved = errno;
  report(name, nowNs() - start);
  errno = saved;
  return result;
}

using FdCall = int (*)(int);

}  // namespace

extern "C" int fsync(int fd) {
  static FdCall real = next<FdCall>("fsync");
  return timed("fsync", real, fd);
}

extern "C" int fdatasync(int fd) {
  static FdCall real = next<FdCall>("fdatasync");
  return timed("fdatasync", real, fd);
}

extern "C" int syncfs(int fd) {
  static FdCall real = next<FdCall>("syncfs");
  return timed("syncfs", real, fd);
}
