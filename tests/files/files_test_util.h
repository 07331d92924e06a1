// Scratch folders, child processes with dropped privileges and scratch
// mounts for the file services' tests.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/files/profile_internal.h"

namespace files_test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// `prefix` and then `n`, as in "f12". Appended, not `"f" + std::to_string(n)`:
// GCC 12 at -O3 warns falsely (-Wrestrict) on inserting a literal before a
// string.
inline std::string numbered(std::string prefix, long long n) {
  prefix += std::to_string(n);
  return prefix;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Gives `path` the attribute record `value` (its bytes as they stand).
inline bool setRecord(const std::string& path, const std::string& value) {
  return lsetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(),
                   0) == 0;
}

inline mode_t modeOf(const std::string& path) {
  struct stat st;
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A fresh folder under the system's temporary folder, removed afterwards,
// and an XDG_CONFIG_HOME inside it for profile names without a directory.
class Scratch {
 public:
  Scratch() {
    std::string templ =
        (std::filesystem::temp_directory_path() / "vumble-files-XXXXXX")
            .string();
    root_ = mkdtemp(templ.data());
    chmod(root_.c_str(), 0755);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    win16::detail::resetProfileCache();
    win16::detail::resetDosCache();
  }
  ~Scratch() {
    win16::detail::resetProfileCache();
    win16::detail::resetDosCache();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  std::string touch(const std::string& name, mode_t mode = 0644) const {
    std::string p = path(name);
    writeFile(p, "data");
    chmod(p.c_str(), mode);
    return p;
  }
  std::string mkdir(const std::string& name, mode_t mode = 0755) const {
    std::string p = path(name);
    ::mkdir(p.c_str(), mode);
    chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string root_;
};

// Whether the scratch folder's file system keeps user extended attributes.
inline bool xattrsWork(const Scratch& scratch) {
  std::string probe = scratch.touch("probe");
  bool ok = setRecord(probe, "0x0");
  unlink(probe.c_str());
  return ok;
}

// Runs `body` in a child process; its result ("" for success, otherwise
// what went wrong) comes back through a pipe. With `asNobody` the child
// first drops to user and group 65534, so that root's rights cannot make a
// permission check pass.
inline std::string inChild(const std::function<std::string()>& body,
                           bool asNobody) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                     setuid(65534) != 0)) {
      result = "cannot drop privileges";
    } else {
      // The user's own config folder, where the locks live.
      char config[] = "/tmp/vumble-child-config-XXXXXX";
      if (asNobody && mkdtemp(config)) setenv("XDG_CONFIG_HOME", config, 1);
      win16::detail::resetProfileCache();
      win16::detail::resetDosCache();
      result = body();
      if (asNobody) std::filesystem::remove_all(config);
    }
    if (result.empty()) result = "ok";
    (void)!write(fds[1], result.data(), result.size());
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child died";
  return out == "ok" ? "" : out;
}

// A file system of `type` mounted on a new folder of `scratch`, unmounted
// again at the end; mounted() is false where this process may not mount.
class ScratchMount {
 public:
  ScratchMount(const Scratch& scratch, const char* type, const char* options)
      : dir_(scratch.mkdir(std::string("mnt-") + type)) {
    mounted_ = mount("none", dir_.c_str(), type, 0, options) == 0;
  }
  ~ScratchMount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  bool remountReadOnly() const {
    return mount("none", dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                 nullptr) == 0;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace files_test
