// A runtime folder for a test process that has none ($XDG_RUNTIME_DIR unset,
// as in a build or a CI job outside a login session): Qt wants one and warns
// without it. Private to the process (mode 0700) and removed at its end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qttest {

class RuntimeFolder {
 public:
  RuntimeFolder() {
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    if (set && *set) return;
    std::string name =
        (std::filesystem::temp_directory_path() / "vumble-runtime-XXXXXX")
            .string();
    if (!mkdtemp(name.data())) return;  // Qt then says so, once
    path_ = name;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

 private:
  std::string path_;
};

}  // namespace qttest
