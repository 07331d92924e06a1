// alloc_count: a preloaded library that counts the program's heap
// allocations, so the end-to-end benchmark can say how many a file costs.
//
//   LD_PRELOAD=.../liballoc_count.so vumble-headless ...
//
// Every malloc, calloc, realloc, aligned allocation (and so every operator
// new, which allocates through malloc) is counted; at exit the library
// writes one line "allocations COUNT" to standard error. The benchmark
// runs the same action on two numbers of files: the difference, over the
// difference in files, is the cost per file, whatever the start and the end
// of the process cost.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

extern "C" {
// glibc's own allocator, under the names it exports for this purpose.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<unsigned long long> counted{0};

void count() { counted.fetch_add(1, std::memory_order_relaxed); }

// Written at exit, after the program's own exit-time work.
struct Report {
  ~Report() {
    char line[64];
    int n = std::snprintf(line, sizeof line, "allocations %llu\n",
                          counted.load(std::memory_order_relaxed));
    if (n > 0) {
      ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n));
      (void)ignored;
    }
  }
} report;

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
  count();
  return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) {
  count();
  return __libc_realloc(p, size);
}

void free(void* p) { __libc_free(p); }

void* memalign(std::size_t align, std::size_t size) {
  count();
  return __libc_memalign(align, size);
}

void* aligned_alloc(std::size_t align, std::size_t size) {
  count();
  return __libc_memalign(align, size);
}

int posix_memalign(void** out, std::size_t align, std::size_t size) {
  count();
  void* p = __libc_memalign(align, size);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}

}  // extern "C"
