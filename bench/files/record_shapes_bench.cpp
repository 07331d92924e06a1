// record_shapes_bench: how reading and changing a record grows with its
// shape, at n and at 2n, for the shapes a hostile or damaged record takes:
//   keys       n distinct keys in one section (default n: 500,000)
//   sections   n section headers, one key each (default n: 100,000)
//   copies     n copies of one key (default n: 100,000)
//
//   record_shapes_bench [--dir FOLDER] [SCALE]
//
// Each shape is written as a file, then timed: the first read (the file
// parsed, every key of the section listed), one value looked up, one key
// set and one erased (each written in place). SCALE multiplies every n. The
// last column is the time at 2n over the time at n: about 2 where the cost
// is linear in the record.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/profile_internal.h"
#include "platform/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
  const char* name;
  long n;
  std::function<std::string(long)> text;
  const char* section;  // listed, looked up and changed
};

std::string keys(long n) {
  std::string t = "[TrashedFiles]\n";
  for (long i = 0; i < n; ++i)
    t += "/home/user/folder/file" + std::to_string(i) + "={1 b2.3 4 b5.6}\n";
  return t;
}

std::string sections(long n) {
  std::string t;
  for (long i = 0; i < n; ++i) t += "[S" + std::to_string(i) + "]\n/k=\n";
  return t + "[TrashedFiles]\n/k=\n";
}

std::string copies(long n) {
  std::string t = "[TrashedFiles]\n";
  for (long i = 0; i < n; ++i)
    t += "/home/user/same=" + std::to_string(i) + "\n";
  return t;
}

double timeOne(const std::string& file, const Shape& s, long n) {
  std::ofstream(file, std::ios::trunc) << s.text(n);
  win16::detail::resetProfileCache();
  std::vector<char> buf(64u << 20);
  auto start = Clock::now();
  if (GetPrivateProfileString(s.section, nullptr, "", buf.data(),
                              static_cast<int>(buf.size()), file.c_str()) == 0)
    std::fprintf(stderr, "record_shapes_bench: %s: nothing listed\n", s.name);
  GetPrivateProfileString(s.section, "/home/user/same", "", buf.data(), 256,
                          file.c_str());
  WritePrivateProfileString(s.section, "/home/user/new", "{1}", file.c_str());
  WritePrivateProfileString(s.section, "/home/user/same", nullptr,
                            file.c_str());
  win16::detail::syncFiles();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::filesystem::temp_directory_path();
  double scale = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir = argv[++i];
    else
      scale = std::atof(argv[i]);
  }
  if (scale <= 0) {
    std::fprintf(stderr, "record_shapes_bench [--dir FOLDER] [SCALE]\n");
    return 2;
  }
  // A folder of our own: a record in a shared folder is not used.
  std::string folder = dir + "/record_shapes_bench.XXXXXX";
  if (!mkdtemp(folder.data())) {
    std::perror("record_shapes_bench: mkdtemp");
    return 1;
  }
  std::string file = folder + "/RECORD.INI";
  const Shape shapes[] = {
      {"keys", 500000, keys, "TrashedFiles"},
      {"sections", 100000, sections, "TrashedFiles"},
      {"copies", 100000, copies, "TrashedFiles"},
  };
  std::printf("%-10s %10s %10s %10s %10s %8s\n", "shape", "n", "s at n", "2n",
              "s at 2n", "ratio");
  for (const Shape& s : shapes) {
    long n = static_cast<long>(static_cast<double>(s.n) * scale);
    double one = timeOne(file, s, n);
    double two = timeOne(file, s, 2 * n);
    std::printf("%-10s %10ld %10.3f %10ld %10.3f %8.2f\n", s.name, n, one,
                2 * n, two, two / one);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
