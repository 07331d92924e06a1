/*
 * Starts the headless program as a child process, feeds it a script through a pipe, and sorts the
 * lines it prints into boxes, listed entries and errors. Each run is a new process, so only what
 * lies on disk carries over from one run to the next. The checking half works from that disk
 * state: the record file, the folders' ".hidden" lists, and snapshots taken before and after a
 * run. The judge compares these with the files that were dropped. It also looks at the live files,
 * so it has to be called before the folder changes again or is removed.
 */
#include "tests/faults/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "hosts/headless/cli/escape.h"
#include "platform/files/dos.h"
#include "platform/files/profile_internal.h"

extern char** environ;

namespace faults {

namespace {

// Reads errno on entry, so a caller must get here before another call overwrites it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
std::string baseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::string dirName(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key or value as the record file stores it: "%" and two hex digits stand
// for one byte; anything else reads as written.
std::string decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string, so a cut-off "%4" at the end stays as written. "%41"
    // gives 4 * 16 + 1 = 65, the byte "A"; the index then moves past the two digits and the loop's
    // own step passes the "%".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexDigit(s[i + 1]);
      int lo = hexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string trimBlanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  // A string of blanks needs its own exit: substr would throw on a start of npos.
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would be made in the file system's root.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vft-XXXXXX";
  // mkdtemp writes the name it chose over the X's, so it needs a writable buffer with its own NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) fail("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() { removeTree(path_); }

void removeTree(const std::string& path) {
  struct stat st;
  // lstat does not follow links: a symbolic link is unlinked itself, and the removal cannot wander
  // out of the tree through it.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken rights away from a folder, and without all three for the owner it
    // could be neither listed nor emptied.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      // The names are collected and the handle closed before descending, so entries are not
      // removed under a running readdir and a deep tree does not use up descriptors.
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
      for (const auto& n : names) removeTree(path + "/" + n);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) fail("cannot write " + path);
  f << contents;
  // Buffered bytes may reach the disk only here, so a full disk can go unnoticed until the flush.
  if (!f.flush()) fail("cannot write " + path);
}

// A file that cannot be opened reads as "", the same as an empty one; where the difference
// matters, ask exists() first, as readRecord does.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)),
                     std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
  struct stat st;
  // A link whose target is missing still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// The file services keep each folder's ".hidden" in memory, keyed by the
// folder's inode; the suite makes and removes many folders, so it starts
// afresh for every question and writes what it changed at once.
bool isHidden(const std::string& path) {
  // As a file manager reads it: a dot name, or a line of the folder's
  // ".hidden" (the last one with or without its line end).
  std::size_t slash = path.rfind('/');
  std::string name = path.substr(slash + 1);
  if (name.empty() || name[0] == '.') return true;
  // A folder without a list yields no lines, so its files count as visible.
  std::ifstream list(path.substr(0, slash) + "/.hidden");
  for (std::string line; std::getline(list, line);)
    if (line == name) return true;
  return false;
}

void makeHidden(const std::string& path) {
  win16::detail::resetDosCache();
  WORD attrib = 0;
  // The old attributes are read first so that hiding adds one bit and keeps the others.
  if (_dos_getfileattr(path.c_str(), &attrib) != 0 ||
      _dos_setfileattr(path.c_str(), attrib | _A_HIDDEN) != 0)
    throw std::runtime_error("cannot hide " + path);
  win16::detail::resetDosCache();
}

std::string escaped(const std::string& bytes) { return cli::escape(bytes); }

// ---------------------------------------------------------------------------
// The child

namespace {

std::string headlessPath() {
  // The environment variable wins over the path built into the suite.
  if (const char* p = std::getenv("VUMBLE_HEADLESS")) return p;
  return VUMBLE_HEADLESS;
}

}  // namespace

Child::Child(const std::string& configHome, const std::string& home) {
  int in[2], out[2];
  // Close-on-exec keeps the pipes' own descriptors out of the child, which gets only the copies on
  // 0 and 1. If it inherited the write end of its own input, it would never see the script end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    // The inherited values are left out before the new ones are added, since with two entries of
    // one name it would be open which one the child finds.
    if (v.rfind("XDG_CONFIG_HOME=", 0) == 0 || v.rfind("HOME=", 0) == 0 ||
        v.rfind("XDG_DATA_HOME=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("XDG_CONFIG_HOME=" + configHome);
  env.push_back("HOME=" + home);
  env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
  // These pointers lead into the strings of env, so env must be complete by now: a later push_back
  // could move the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string exe = headlessPath();
  std::vector<char*> argv = {exe.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(),
                       envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must let go of the child's ends; while it held out[1], reading out_ would never
  // report end of file.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    // posix_spawn returns its error number and need not set errno, which is what fail() reports.
    errno = rc;
    fail("cannot start " + exe);
  }
  in_ = in[1];
  out_ = out[0];
}

Child::~Child() {
  if (!reaped_) kill();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

void Child::send(const std::string& line) {
  std::string s = line + "\n";
  std::size_t done = 0;
  // This holds for the whole test process. Without it, writing to a child that has already ended
  // would kill the suite instead of returning an error.
  signal(SIGPIPE, SIG_IGN);
  while (done < s.size()) {
    ssize_t n = write(in_, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // it has gone; its output says why
    }
    done += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> Child::readLine(std::chrono::seconds timeout) {
  // One deadline covers the whole call, however many reads a line takes. An empty result means
  // either a timeout or the end of the output; out_ tells them apart, as it is -1 only after the
  // end or a read error. finish() relies on that.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t nl = buffer_.find('\n');
    // Buffered lines go out before the clock is looked at, so one read that brought several lines
    // serves several calls.
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      output_.push_back(line);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(out_);
      out_ = -1;
      // Output that stops without a line end still counts as a last line; the next call finds out_
      // closed and returns nothing.
      if (!buffer_.empty()) {
        output_.push_back(buffer_);
        std::string last = buffer_;
        buffer_.clear();
        return last;
      }
      return std::nullopt;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> Child::waitFor(const std::string& prefix) {
  // Lines passed over are gone for later readLine calls but stay in output_. The timeout starts
  // anew with each line, so it does not limit the whole wait.
  while (std::optional<std::string> line = readLine()) {
    if (line->rfind(prefix, 0) == 0) return line;
  }
  return std::nullopt;
}

void Child::kill() {
  if (reaped_) return;
  ::kill(pid_, SIGKILL);
  int st = 0;
  // Reaping the child here leaves no zombie, and reaped_ then keeps any later signal from going to
  // a process id the system may have given to another process.
  while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = -1;
}

bool Child::killWhenStopped(int micros) {
  if (reaped_) return false;
  int st = 0;
  for (;;) {
    // WUNTRACED makes waitpid report a child that has stopped, not only one that has ended. This
    // wait has no timeout.
    pid_t r = waitpid(pid_, &st, WUNTRACED);
    if (r < 0 && errno == EINTR) continue;
    // The child ended without stopping and this waitpid has already reaped it, so there is nothing
    // left to kill.
    if (r < 0 || !WIFSTOPPED(st)) {
      reaped_ = true;
      return false;
    }
    break;
  }
  // With a positive time the child runs on for about that long, which moves the kill past the
  // stopping point. With 0 it dies where it stands, since SIGKILL also ends a stopped process.
  if (micros > 0) {
    ::kill(pid_, SIGCONT);
    usleep(static_cast<useconds_t>(micros));
  }
  kill();
  return true;
}

int Child::finish() {
  // Closing the input is what tells the child that the script is over.
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  // The output is drained before waiting; a child blocked on a full pipe would otherwise never
  // exit.
  while (readLine()) {
  }
  if (!reaped_) {
    if (out_ >= 0) ::kill(pid_, SIGKILL);  // it hung: readLine timed out
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // Death by a signal, including the kill above, gives -1, so it cannot be mistaken for an exit
    // code.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return status_;
}

std::optional<Box> parseBox(const std::string& line) {
  std::istringstream words(line);
  std::string kind, answer, flags, caption, text;
  // Caption and text are escaped and hold no blanks, so five words make up a box line; with fewer
  // it is not a box.
  if (!(words >> kind >> answer >> flags >> caption >> text))
    return std::nullopt;
  if (kind != "box" && kind != "box-unexpected") return std::nullopt;
  Box b;
  b.expected = kind == "box";
  b.answer = answer;
  // Base 16 accepts the "0x" in front: "0x31" becomes 49. A word that is no number makes stoul
  // throw.
  b.flags = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
  b.caption = cli::unescape(caption).value_or("<bad escape>");
  b.text = cli::unescape(text).value_or("<bad escape>");
  return b;
}

Outcome parseOutput(int status, const std::vector<std::string>& output) {
  Outcome o;
  o.status = status;
  o.output = output;
  for (const std::string& l : output) {
    // The blank belongs to the prefix, and substr(5) cuts off exactly these five characters. A
    // line of no known kind, such as "exit 0", is kept in output alone.
    if (l.rfind("line ", 0) == 0) {
      o.lines.push_back(cli::unescape(l.substr(5)).value_or("<bad escape>"));
    } else if (std::optional<Box> b = parseBox(l)) {
      o.boxes.push_back(*b);
    } else if (l.rfind("error", 0) == 0) {
      o.errors.push_back(l);
    }
  }
  return o;
}

// ---------------------------------------------------------------------------
// The record file

std::string recordPath(const std::string& configHome) {
  return configHome + "/vumble/VUMBLE.INI";
}

Record readRecord(const std::string& configHome) {
  Record r;
  std::string path = recordPath(configHome);
  if (!exists(path)) return r;
  r.present = true;
  r.text = readFile(path);
  // Only the first problem is kept, and parsing goes on, so the keys of a damaged file are still
  // collected.
  auto bad = [&](const std::string& why) {
    if (r.wellFormed) r.problem = why;
    r.wellFormed = false;
  };
  if (!r.text.empty() && r.text.back() != '\n')
    bad("the last line has no line end");
  bool inTrash = false;
  std::size_t from = 0;
  while (from < r.text.size()) {
    std::size_t nl = r.text.find('\n', from);
    if (nl == std::string::npos) nl = r.text.size();
    std::string line = r.text.substr(from, nl - from);
    from = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // CR LF
    if (line.find('\0') != std::string::npos) bad("a line holds a NUL byte");
    std::string t = trimBlanks(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      if (t.back() != ']') bad("a section header without \"]\": " + t);
      // Leaving the section ends the collecting and a second section of the same name resumes it,
      // so the keys of all of them count.
      inTrash =
          equalsNoCase(trimBlanks(t.substr(1, t.size() - 2)), "TrashedFiles");
      continue;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) bad("a line without \"=\": " + t);
    // Without "=" eq is npos and the whole line becomes the key, besides being reported. Trimming
    // comes before decoding so that a blank stored as "%20" at either end of a key survives.
    if (inTrash) r.keys.push_back(decode(trimBlanks(t.substr(0, eq))));
  }
  return r;
}

bool listedWhole(const std::vector<std::string>& keys,
                 const std::vector<std::string>& loaded, std::string* why) {
  // Multisets ignore the order but count duplicates. With a key recorded twice and listed once,
  // the result is false and the text reads "listed 1 of 2 keys, 0 of them missing", because only
  // keys not listed at all count as missing.
  std::multiset<std::string> want(keys.begin(), keys.end());
  std::multiset<std::string> got(loaded.begin(), loaded.end());
  if (want == got) return true;
  std::size_t missing = 0;
  for (const auto& k : want)
    if (!got.count(k)) ++missing;
  *why = "listed " + std::to_string(got.size()) + " of " +
         std::to_string(want.size()) + " keys, " + std::to_string(missing) +
         " of them missing";
  return false;
}

// ---------------------------------------------------------------------------
// Snapshots and the judge

Snapshot snapshot(const std::string& root) {
  Snapshot snap;
  struct stat st;
  // The root itself is part of the result, under the path as given. Links are recorded by their
  // target text and not followed, so a link to a parent folder cannot cause endless recursion.
  if (lstat(root.c_str(), &st) != 0) return snap;
  FileState fs;
  fs.mode = st.st_mode;
  char attr[256];
  ssize_t n = lgetxattr(root.c_str(), "user.DOSATTRIB", attr, sizeof attr);
  // A negative result, for no such attribute or one longer than the buffer, leaves the field at
  // its default.
  if (n >= 0) fs.dosattrib = std::string(attr, static_cast<std::size_t>(n));
  if (S_ISREG(st.st_mode)) {
    fs.contents = readFile(root);
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t len = readlink(root.c_str(), target, sizeof target);
    if (len > 0) fs.contents.assign(target, static_cast<std::size_t>(len));
  }
  snap[root] = fs;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(root.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(d);
      for (const auto& name : names) {
        Snapshot sub = snapshot(root + "/" + name);
        snap.insert(sub.begin(), sub.end());
      }
    }
  }
  return snap;
}

Verdict judge(const std::vector<Tracked>& files, const Record& record,
              const Snapshot& before, const Snapshot& after,
              const JudgeRules& rules) {
  Verdict verdict;
  std::vector<std::string>& problems = verdict.problems;
  auto say = [&](const std::string& p) {
    // One broken run can upset hundreds of files, so the list stops at 20 entries.
    if (problems.size() < 20) problems.push_back(p);
  };
  if (!record.wellFormed)
    say("the record file does not parse: " + record.problem);

  std::multiset<std::string> keys(record.keys.begin(), record.keys.end());
  for (const auto& k : keys)
    if (keys.count(k) > 1) say("the key " + escaped(k) + " is recorded twice");
  std::set<std::string> tracked;
  for (const Tracked& t : files) {
    tracked.insert(t.path);
    // A key with "!" in front stands for a file that was already hidden when it was dropped, so
    // both spellings are legitimate.
    tracked.insert("!" + t.path);
  }
  for (const auto& k : keys)
    if (!tracked.count(k))
      say("a key names nothing that was dropped: " + escaped(k));

  int visible = 0;
  int gone = 0;
  for (const Tracked& t : files) {
    bool plain = keys.count(t.path) > 0;
    bool marked = keys.count("!" + t.path) > 0;
    bool there = exists(t.path);
    bool hidden = there && isHidden(t.path);
    std::string name = escaped(t.path);
    if (!there) {
      if (!rules.mayDelete) say(name + " was deleted");
      if (rules.mayDelete && t.takenBack)
        say(name + " was taken out of the trash, yet deleted");
      // A deleted file whose key is still there was caught between the two steps of emptying; a
      // few of these are allowed, and the limit is checked after the loop.
      if (plain || marked) ++gone;
      continue;
    }
    if (t.hiddenBefore) {
      if (!hidden) say(name + " was hidden before and is visible now");
      if (plain) say(name + " was hidden before but is recorded unmarked");
      continue;
    }
    if (marked) say(name + " was visible before but is recorded marked");
    // This is the worst outcome: the file is out of sight and no plain key leads back to it. The
    // reverse, visible with a key, is only counted, because an interrupted run may leave some:
    // with a limit of 1, one such file passes and two are a problem.
    if (hidden && !plain) say(name + " is hidden and has no record: lost");
    if (!hidden && plain) ++visible;
  }
  if (visible > rules.visibleWithKey)
    say(std::to_string(visible) +
        " files caught half-way visible with a record, more than " +
        std::to_string(rules.visibleWithKey));
  if (gone > rules.goneWithKey)
    say(std::to_string(gone) +
        " files caught half-way deleted with a record, more than " +
        std::to_string(rules.goneWithKey));

  // Nothing else changed; nothing new but the folders' ".hidden" lists.
  for (const auto& [path, was] : before) {
    auto it = after.find(path);
    bool isTracked = tracked.count(path) > 0;
    // These lists are expected to change; the second loop checks their names instead.
    if (baseName(path) == ".hidden") continue;
    if (it == after.end()) {
      if (!(isTracked && rules.mayDelete)) say(escaped(path) + " disappeared");
      continue;
    }
    const FileState& now = it->second;
    if (now.mode != was.mode) say(escaped(path) + " changed its mode");
    if (now.contents != was.contents)
      say(escaped(path) + " changed its contents");
    // A tracked file's attributes may change, as hiding can touch them, but its mode and contents
    // may not.
    if (!isTracked && now.dosattrib != was.dosattrib)
      say(escaped(path) + " was not dropped but its attributes changed");
  }
  auto namesIn = [](const std::string& text) {
    std::set<std::string> names;
    std::istringstream lines(text);
    // A line taken out of the list begins with "/", which no name holds.
    for (std::string n; std::getline(lines, n);)
      if (n.empty() || n[0] != '/') names.insert(n);
    return names;
  };
  int strays = 0;
  for (const auto& [path, now] : after) {
    bool list = baseName(path) == ".hidden";
    auto was = before.find(path);
    if (!list) {
      if (was != before.end()) continue;
      // Leftover ".hidden.*" files are tolerated up to the limit. The name is tested first, so
      // other new files do not use up the allowance.
      if (baseName(path).rfind(".hidden.", 0) == 0 &&
          ++strays <= rules.strayLists)
        continue;
      say("a new file appeared: " + escaped(path));
      continue;
    }
    std::set<std::string> old;
    if (was != before.end()) old = namesIn(was->second.contents);
    // Only names added to a list are examined, and each must be a tracked file of the same folder.
    // Names that went missing are not reported here.
    for (const std::string& n : namesIn(now.contents)) {
      if (!old.count(n) && !tracked.count(dirName(path) + "/" + n))
        say(escaped(path) + " lists " + escaped(n) + ", which was not dropped");
    }
  }
  // The sum includes files within the limits, so a caller can tell whether an interruption left
  // anything half done.
  verdict.caught = visible + gone;
  return verdict;
}

std::vector<std::string> configProblems(const std::string& configHome) {
  std::vector<std::string> problems;
  const std::string dir = configHome + "/vumble";
  const std::set<std::string> allowed = {"VUMBLE.INI", "VUMBLE.INI.lock",
                                         "VUMBLE.INI.tmp", "hidden.lock"};
  for (const auto& [path, state] : snapshot(configHome)) {
    if (path == configHome || path == dir) continue;
    // Only these names directly inside the folder pass; a subfolder is reported, and so is
    // everything in it.
    if (dirName(path) != dir || !allowed.count(baseName(path)))
      problems.push_back("a stray file in the program's folder: " +
                         escaped(path));
  }
  return problems;
}

// ---------------------------------------------------------------------------
// The sandbox

Sandbox::Sandbox() {
  // The lists get a folder of their own so that they do not show up in a snapshot of the data
  // folder.
  for (const char* sub : {"/data", "/config", "/home", "/lists"})
    if (mkdir((root() + sub).c_str(), 0700) != 0) fail("mkdir");
}

std::vector<std::string> Sandbox::makeFiles(const std::string& dir,
                                            const std::string& prefix, int n) {
  // The result is ignored because the folder may already exist; if it could not be made, writeFile
  // throws.
  mkdir(dir.c_str(), 0755);
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    char name[32];
    // Zero padding makes the names sort in the order of their numbers up to 9999: prefix "late"
    // and 12 give "late0012".
    std::snprintf(name, sizeof name, "%04d", i);
    std::string path = dir + "/" + prefix + name;
    writeFile(path, "file " + prefix + name + "\n");
    paths.push_back(path);
  }
  return paths;
}

std::string Sandbox::writeList(const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& p : paths) {
    list += p;
    // A path may hold a line feed but never a NUL, so NUL is the one byte that can end an entry.
    list += '\0';
  }
  // The counter gives each list a new name, so an earlier one stays intact.
  std::string file = root() + "/lists/" + std::to_string(++lists_);
  writeFile(file, list);
  return file;
}

Outcome Sandbox::run(const std::string& script) {
  Child child(config(), home());
  child.send(script);
  // finish() must come before output() is read, since it collects the lines.
  int status = child.finish();
  return parseOutput(status, child.output());
}

}  // namespace faults
