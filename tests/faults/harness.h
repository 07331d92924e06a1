// What the fault suite needs around the real program: a sandbox of real
// folders (the user's files, a private XDG_CONFIG_HOME and HOME), the
// program as a child process (vumble-headless) that can be driven line by
// line and killed at any moment, a strict reader of the record file, and the
// judge of what a run left on the disk.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace faults {

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void removeTree(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Whether a file manager hides the file: a dot name, or listed in its
// folder's ".hidden", read directly.
bool isHidden(const std::string& path);
// Hides it through the platform's own file services, as a drop would.
void makeHidden(const std::string& path);

// The program running in a child process.
class Child {
 public:
  Child(const std::string& configHome, const std::string& home);
  ~Child();  // kills it if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void send(const std::string& line);
  // The next line of output; nothing at the end of output or on timeout.
  std::optional<std::string> readLine(
      std::chrono::seconds timeout = std::chrono::seconds(120));
  // Reads until a line that begins with `prefix`, which it returns; nothing
  // when output ends first.
  std::optional<std::string> waitFor(const std::string& prefix);
  void kill();  // SIGKILL, at once
  // Once it has stopped itself ("stop-at"): kills it there, or lets it run
  // on for `micros` microseconds first. False when it ended instead.
  bool killWhenStopped(int micros);
  // Closes its input, reads all its output and returns its exit status (-1
  // when it did not exit normally).
  int finish();
  const std::vector<std::string>& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> output_;
  bool reaped_ = false;
  int status_ = -1;
};

// A message box as the child reported it.
struct Box {
  bool expected = true;  // a rule answered it
  std::string answer;    // ok, cancel, yes, no
  unsigned flags = 0;
  std::string caption;
  std::string text;
};
std::optional<Box> parseBox(const std::string& line);

struct Outcome {
  int status = -1;
  std::vector<std::string> output;
  std::vector<std::string> lines;  // from "line" output, unescaped
  std::vector<Box> boxes;
  std::vector<std::string> errors;
};
Outcome parseOutput(int status, const std::vector<std::string>& output);

// The record file, read strictly: every line must be a blank line, a
// comment, a section header or a key, each ended by a line feed.
struct Record {
  bool present = false;
  bool wellFormed = true;
  std::string problem;
  std::vector<std::string> keys;  // of "TrashedFiles", decoded, file order
  std::string text;               // the whole file as it is
};
Record readRecord(const std::string& configHome);
std::string recordPath(const std::string& configHome);
// Whether the program listed every key of the record (file order), each
// once, and nothing else.
bool listedWhole(const std::vector<std::string>& keys,
                 const std::vector<std::string>& loaded, std::string* why);

// A folder's files as they are: type, mode, contents, DOS attribute record.
struct FileState {
  unsigned mode = 0;
  std::string contents;  // files; link target for a link
  std::optional<std::string> dosattrib;
};
using Snapshot = std::map<std::string, FileState>;  // full path -> state
Snapshot snapshot(const std::string& root);

// A file the test gave the program (dropped, or offered to a drop).
struct Tracked {
  std::string path;
  bool hiddenBefore = false;
  // Out of the trash (restored, or never in it whole) when an emptying
  // began: it must survive the emptying.
  bool takenBack = false;
};

struct JudgeRules {
  bool mayDelete = false;  // an emptying ran
  // How many files may be caught half-way by a kill: visible with a record
  // (a drop writes every key before it hides a file; a restore shows the
  // file before its key goes), or deleted with their record left (an
  // emptying erases the keys once the folders are synced).
  int visibleWithKey = 0;
  int goneWithKey = 0;
  // How many temporary files of a folder's ".hidden" (".hidden.XXXXXX") a
  // kill may leave behind: one, when it lands while a list is rewritten.
  int strayLists = 0;
};

// Everything wrong with the disk after a run, given the state before it:
// each tracked file is visible and unrecorded, hidden and recorded, or (when
// allowed, and never when it was taken back) deleted; every key names a
// tracked file; every file keeps its contents and mode; nothing untracked
// changed or was deleted and nothing new appeared but the folders' ".hidden"
// lists (which name only tracked, hidden files).
struct Verdict {
  std::vector<std::string> problems;
  int caught = 0;  // files caught half-way
};
Verdict judge(const std::vector<Tracked>& files, const Record& record,
              const Snapshot& before, const Snapshot& after,
              const JudgeRules& rules);

// What is wrong in the program's own folder of XDG_CONFIG_HOME: anything
// but the record file, its lock and its spare.
std::vector<std::string> configProblems(const std::string& configHome);

// A sandbox: the user's folders under data/, the program's XDG_CONFIG_HOME
// under config/, a HOME of its own, and the drop lists under lists/.
class Sandbox {
 public:
  Sandbox();
  const std::string& root() const { return dir_.path(); }
  std::string data() const { return root() + "/data"; }
  std::string config() const { return root() + "/config"; }
  std::string home() const { return root() + "/home"; }

  // Files `dir`/`prefix`NNNN with contents naming them.
  std::vector<std::string> makeFiles(const std::string& dir,
                                     const std::string& prefix, int n);
  // A NUL-separated list file of `paths`, for "drop-list".
  std::string writeList(const std::vector<std::string>& paths);

  // Runs a whole script, standard input closed at its end.
  Outcome run(const std::string& script);
  Record record() const { return readRecord(config()); }

 private:
  TempDir dir_;
  int lists_ = 0;
};

std::string escaped(const std::string& bytes);  // one script word

}  // namespace faults
