/*
 * Gives each test a fresh temporary tree, points XDG_CONFIG_HOME into it, and runs the program
 * against it. A typical test makes files, puts them in a record with trash(), calls run() with a
 * script, then compares attributes and record keys with what it expects. The file services keep
 * caches in this process, so the helpers reset them around changes and runs to make later reads
 * come from disk. Checks that root's rights would defeat go through a forked child that reports
 * over a pipe.
 */
#include "tests/program/program_test.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/files/profile_internal.h"
#include "resources/vumble_module.h"

namespace fs = std::filesystem;

namespace vumbletest {

headless::ExpectedBox box(std::string text, int answer, UINT flags,
                          headless::Step whileUp) {
  headless::ExpectedBox b;
  b.text = std::move(text);
  b.answer = answer;
  b.caption = kTitle;
  b.flags = flags;
  b.whileUp = std::move(whileUp);
  return b;
}

headless::ExpectedBox emptyTrashQuestion(int answer) {
  return box("Empty Trash?", answer, kYesNo);
}

namespace {

void forgetServices() {
  win16::detail::resetProfileCache();
  win16::detail::resetDosCache();
}

// Sets or clears inode flags as chattr does; false where none are kept.
bool changeInodeFlags(const std::string& p, int flags, bool on) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int now = 0;
  // The present flags are read first so that the write back changes the requested bits and keeps
  // the others.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  now = on ? now | flags : now & ~flags;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  ::close(fd);
  return ok;
}

// Lets every user reach and remove what a test left, then removes it.
void removeTree(const std::string& root) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present.
  if (!fs::exists(fs::symlink_status(root, ec))) return;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // The iterator enters a folder on the next increment, so the mode is widened here, before it
    // descends. Links are left out because chmod would change their target, which may lie outside
    // the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(root, ec);
}

}  // namespace

void ProgramTest::SetUp() {
  std::string templ =
      (fs::temp_directory_path() / "vumble-program-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ holds the real name afterwards.
  ASSERT_NE(::mkdtemp(templ.data()), nullptr) << std::strerror(errno);
  root_ = templ;
  // Reachable by the unprivileged children of some tests.
  ::chmod(root_.c_str(), 0755);
  files_ = root_ + "/files";
  config_ = root_ + "/config";
  fs::create_directory(files_);
  fs::create_directory(config_);
  ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  forgetServices();
}

void ProgramTest::TearDown() {
  // Immutable or append-only entries cannot be unlinked, even by root, so the flags go before the
  // tree does.
  for (const auto& [p, flags] : flagged_) changeInodeFlags(p, flags, false);
  forgetServices();
  removeTree(root_);
}

bool ProgramTest::setInodeFlags(const std::string& p, int flags) {
  if (!changeInodeFlags(p, flags, true)) return false;
  flagged_.emplace_back(p, flags);
  return true;
}

bool ProgramTest::clearInodeFlags(const std::string& p, int flags) {
  // Matches the exact pair given to setInodeFlags; clearing a subset of those flags leaves the
  // entry for TearDown.
  std::erase(flagged_, std::pair(p, flags));
  return changeInodeFlags(p, flags, false);
}

std::string ProgramTest::path(const std::string& name) const {
  return files_ + "/" + name;
}

std::string ProgramTest::makeFile(const std::string& name) {
  std::string p = path(name);
  std::ofstream(p) << "contents of " << name << "\n";
  EXPECT_TRUE(exists(p)) << p;
  return p;
}

std::string ProgramTest::makeDir(const std::string& name) {
  std::string p = path(name);
  fs::create_directories(p);
  return p;
}

// With files_ of 30 bytes, length 600 and a 200-byte folder name, p grows to 231 and then 432; 168
// bytes are left, so the name gets 167 after its slash. The subtractions are unsigned, so length
// must exceed the size of files_.
std::string ProgramTest::deepPath(std::size_t length,
                                  const std::string& folderName) const {
  std::string p = files_;
  // Folders while more than a name's 255 bytes are left, then the name.
  while (length - p.size() > 1 + 255) {
    // Leaves at least one byte for the name: with 257 bytes left, room is 254 and the name gets 1.
    std::size_t room = length - p.size() - 1 - 1 - 1;  // "/", "/", a byte
    p += '/';
    p += folderName.substr(0, std::min(folderName.size(), room));
  }
  std::error_code ec;  // where the system names them
  fs::create_directories(p, ec);
  std::size_t name = length - p.size() - 1;
  p += '/';
  return p.append(name, 'n');
}

int ProgramTest::attrib(const std::string& p) const {
  win16::detail::resetDosCache();
  WORD a = 0;
  if (_dos_getfileattr(p.c_str(), &a) != 0) return -1;
  return a & ~_A_TRASHED;
}

bool ProgramTest::trashMarked(const std::string& p) const {
  win16::detail::resetDosCache();
  WORD a = 0;
  return _dos_getfileattr(p.c_str(), &a) == 0 && (a & _A_TRASHED);
}

void ProgramTest::setAttrib(const std::string& p, WORD bits) const {
  ASSERT_EQ(_dos_setfileattr(p.c_str(), bits), 0u) << p;
  win16::detail::resetDosCache();
}

// Adds to the bits already set, so read-only or archive survive. attrib masks out _A_TRASHED, so
// that bit is not in the word written.
void ProgramTest::hide(const std::string& p) const {
  int a = attrib(p);
  ASSERT_GE(a, 0) << p;
  setAttrib(p, static_cast<WORD>(a | _A_HIDDEN));
}

bool ProgramTest::exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string ProgramTest::recordPath() const {
  return win16::detail::profilePath("VUMBLE.INI");
}

void ProgramTest::writeRecord(const std::string& text) const {
  std::string p = recordPath();
  fs::create_directories(fs::path(p).parent_path());
  // The temporary stream closes at the end of this statement, so the text is written before the
  // cache is reset.
  std::ofstream(p, std::ios::binary) << text;
  win16::detail::resetProfileCache();
}

// Replaces the whole record. A leading "!" stays in the key but is stripped to find the file; an
// entry whose file cannot be read is recorded with an empty value, as "path=".
void ProgramTest::trash(const std::vector<std::string>& entries) const {
  std::string record = "[TrashedFiles]\n";
  for (const std::string& e : entries) {
    std::string p = e[0] == '!' ? e.substr(1) : e;
    char id[320] = "";
    if (attrib(p) >= 0) {
      hide(p);
      EXPECT_EQ(_dos_getfileid(p.c_str(), id, sizeof id), 0u) << p;
    }
    record += e + "=" + id + "\n";
  }
  writeRecord(record);
}

std::string ProgramTest::recordText() const {
  std::ifstream in(recordPath(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of the section "TrashedFiles" that a reader takes for keys,
// each as its key and its value (empty without "=").
static std::vector<std::pair<std::string, std::string>> recordLines(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inSection = line == "[TrashedFiles]";
      continue;
    }
    if (!inSection || line.empty() || line.front() == ';') continue;
    // Splits at the first "=", so "a=b=c" gives key "a" and value "b=c".
    const std::size_t eq = line.find('=');
    out.emplace_back(line.substr(0, eq),
                     eq == std::string::npos ? "" : line.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> ProgramTest::recordKeys() const {
  std::vector<std::string> keys;
  for (const auto& [key, value] : recordLines(recordText()))
    keys.push_back(key);
  return keys;
}

// When a key occurs twice, the last value wins.
std::string ProgramTest::recordValue(const std::string& key) const {
  std::string found = "<none>";
  for (const auto& [k, value] : recordLines(recordText()))
    if (k == key) found = value;
  return found;
}

headless::Result ProgramTest::run(headless::Script script, const char* cmdLine,
                                  int nCmdShow) {
  headless::Result r =
      headless::run(vumbleModule(), std::move(script), cmdLine, nCmdShow);
  forgetServices();
  return r;
}

void expectCleanRun(const headless::Result& r) {
  for (const std::string& f : r.failures) ADD_FAILURE() << f;
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.exitCode, 0);
}

std::vector<std::string> listLines(headless::Desktop& d) {
  return d.lines(d.list());
}

std::vector<std::string> boxTexts(const headless::Result& r) {
  std::vector<std::string> out;
  for (const auto& b : r.boxes) out.push_back(b.text);
  return out;
}

void reportRun(const headless::Result& r,
               const std::function<void(const std::string&)>& report) {
  for (const std::string& f : r.failures) report("FAIL " + f);
  report("exit " + std::to_string(r.exitCode));
}

// The child has its own copy of the test state, so a failed expectation inside body does not reach
// the parent; results must travel through report.
std::string runUnprivileged(
    const std::function<void(std::function<void(const std::string&)> report)>&
        body) {
  int fds[2];
  if (::pipe(fds) != 0) return "FAIL pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "FAIL fork";
  if (pid == 0) {
    ::close(fds[0]);
    auto report = [fd = fds[1]](const std::string& line) {
      std::string s = line + "\n";
      const char* p = s.data();
      std::size_t left = s.size();
      // A write to a pipe may take only part of the line, so the rest is sent again.
      while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
    };
    if (::geteuid() == 0) {
      // The user id goes last, since changing the groups needs the rights it gives up.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
          ::setuid(65534) != 0) {
        report("SKIP cannot drop root's rights here");
        ::_exit(0);
      }
    }
    body(report);
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reading ends once every write end is closed, hence the close above. The pipe is drained before
  // waitpid because a child blocked on a full pipe would never exit.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The number is the raw wait status: an exit code of 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    out += "FAIL child ended with status " + std::to_string(status) + "\n";
  return out;
}

}  // namespace vumbletest
