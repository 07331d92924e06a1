// What a file manager shows after a drop, a restore and an emptying, as a
// GIO file manager keeps its view (gio-view: list once, follow the
// monitor, ask a file again on each event). Each drop comes right after the
// view read the folder, inside GLib's cache of the folder's ".hidden": only
// the program's late change of the file makes the view follow.
//
// The cases run at once, each in its own program and folder, one view
// following all their folders: each waits up to 30 s for the view.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files/dos.h"
#include "platform/files/profile_internal.h"
#include "tests/faults/harness.h"
#include "tests/program/mounts.h"

using namespace faults;
using namespace std::chrono_literals;

namespace {

constexpr auto kFollowWithin = 30s;

// gio-view, following folders; what it shows of each file, as it says it.
class View {
 public:
  explicit View(const std::vector<std::string>& folders) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::string exe = GIO_VIEW;
    std::vector<std::string> args = {exe};
    args.insert(args.end(), folders.begin(), folders.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(),
                         environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      return;
    }
    reader_ = std::thread([this, fd = out[0]] { read(fd); });
  }
  ~View() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // Whether every folder is listed and followed.
  bool ready(std::chrono::seconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return ready_; });
  }
  // Waits until the view shows `path` (or leaves it out); false when it did
  // not within `within`.
  bool waitFor(const std::string& path, bool shown,
               std::chrono::seconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, within, [&] {
      auto it = shown_.find(path);
      return it != shown_.end() && it->second == shown;
    });
  }

 private:
  void read(int fd) {
    std::string buffer;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        take(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
      }
    }
    close(fd);
  }
  void take(const std::string& line) {
    std::istringstream words(line);
    std::string what, path;
    words >> what >> path;
    std::lock_guard<std::mutex> lock(mutex_);
    if (what == "ready") ready_ = true;
    if (what == "shown" || what == "hidden") shown_[path] = what == "shown";
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::map<std::string, bool> shown_;
};

// The platform's own calls in this process: one thread at a time.
std::mutex platformCalls;

// The identity the record keeps for the entry `key`, without an emptying's
// mark; nothing when it has no such key.
std::optional<std::string> recordedId(const std::string& configHome,
                                      const std::string& key) {
  std::istringstream lines(readRecord(configHome).text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    std::size_t brace = value.find('{');
    return brace == std::string::npos ? value : value.substr(brace);
  }
  return std::nullopt;
}

std::string fileId(const std::string& path) {
  std::lock_guard<std::mutex> lock(platformCalls);
  win16::detail::resetDosCache();
  char id[512] = "";
  _dos_getfileid(path.c_str(), id, sizeof id);
  return id;
}

// An identity without the volume it names: without udev, the volume is
// read from the device, which only root may read, not the program's user.
std::string withoutVolume(std::string id) {
  std::size_t v = id.find(" v");
  if (v != std::string::npos) id.erase(v, id.find_first_of(" }", v + 1) - v);
  return id;
}

// Waits until the record keeps, for `key`, the identity the file has now:
// the late change takes its own change into the record.
bool recordKeepsId(const std::string& configHome, const std::string& key,
                   const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    std::optional<std::string> kept = recordedId(configHome, key);
    if (kept && withoutVolume(*kept) == withoutVolume(fileId(path)))
      return true;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// One case: its own program, record and folder.
struct Case {
  std::string name;
  std::string folder;  // followed by the view
  std::function<void(Case&, View&)> steps;
  std::string config, home;
  std::unique_ptr<Child> program;

  // Sends a command and waits for the program to have done it.
  std::string run(const std::string& command) {
    program->send(command);
    std::string word = command.substr(0, command.find(' '));
    std::optional<std::string> done = program->waitFor("ok " + word);
    if (!done) ADD_FAILURE() << name << ": \"" << command << "\" not done";
    return done.value_or("");
  }
  void expectFollows(View& view, const std::string& path, bool shown) {
    EXPECT_TRUE(view.waitFor(path, shown, kFollowWithin))
        << name << ": the view did not " << (shown ? "show " : "leave out ")
        << path << " within 30 s";
  }
  // Every box the program showed, as it said them.
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const std::string& line : program->output())
      if (line.rfind("box", 0) == 0) out.push_back(line);
    return out;
  }
};

void makeCase(Case& c, const std::string& root) {
  c.config = root + "/" + c.name + "/config";
  c.home = root + "/" + c.name + "/home";
  c.folder = root + "/" + c.name + "/data";
  for (const std::string& d : {root + "/" + c.name, c.config, c.home, c.folder})
    mkdir(d.c_str(), 0700);
}

// Runs the cases at once, under one view of all their folders.
void runAtOnce(std::vector<Case>& cases) {
  std::vector<std::string> folders;
  for (Case& c : cases) folders.push_back(c.folder);
  View view(folders);
  ASSERT_TRUE(view.ready(10s)) << "gio-view did not start";
  std::vector<std::thread> threads;
  for (Case& c : cases) {
    c.program = std::make_unique<Child>(c.config, c.home);
    threads.emplace_back([&c, &view] {
      c.program->waitFor("ready");
      // What stays in the trash stays at the end.
      c.program->send("answer no Empty Trash?");
      c.steps(c, view);
      c.program->send("quit");
      c.program->finish();
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(FileManagerViews, FollowEveryDropRestoreAndEmptying) {
  TempDir root;
  auto file = [](Case& c, View& view) {
    std::string f = c.folder + "/notes.txt";
    c.run("drop " + escaped(f));
    c.expectFollows(view, f, false);
    // The late change is the program's own: the file is still the one
    // trashed, and an emptying deletes it.
    EXPECT_TRUE(recordKeepsId(c.config, f, f)) << c.name;
    c.run("empty");
    EXPECT_FALSE(exists(f)) << c.name << ": not deleted";
    EXPECT_TRUE(c.boxes().empty()) << c.name << ": " << c.boxes().front();
  };
  auto folder = [](Case& c, View& view) {
    std::string d = c.folder + "/album";
    c.run("drop " + escaped(d));
    c.expectFollows(view, d, false);
  };
  auto twice = [](Case& c, View& view) {
    std::string f = c.folder + "/twice.txt";
    c.run("drop " + escaped(f));
    c.run("drop " + escaped(f));
    c.expectFollows(view, f, false);
    EXPECT_TRUE(recordKeepsId(c.config, f, f)) << c.name;
    c.run("restore 0");
    c.expectFollows(view, f, true);
  };
  auto restore = [](Case& c, View& view) {
    std::string f = c.folder + "/back.txt";
    c.run("drop " + escaped(f));
    c.expectFollows(view, f, false);
    c.run("restore 0");
    c.expectFollows(view, f, true);
  };
  auto emptying = [](Case& c, View& view) {
    std::string f = c.folder + "/edited.txt";
    c.run("drop " + escaped(f));
    c.expectFollows(view, f, false);
    // Changed by its user since: the emptying keeps it and shows it again.
    writeFile(f, "edited since");
    c.program->send("answer ok Unable to delete");
    c.run("empty");
    c.expectFollows(view, f, true);
  };
  std::vector<Case> cases;
  for (auto& [name, steps] :
       std::vector<std::pair<std::string, std::function<void(Case&, View&)>>>{
           {"file", file},
           {"folder", folder},
           {"twice", twice},
           {"restore", restore},
           {"emptying", emptying}}) {
    cases.push_back(Case{name, "", steps, "", "", nullptr});
    makeCase(cases.back(), root.path());
  }
  writeFile(cases[0].folder + "/notes.txt", "notes");
  mkdir((cases[1].folder + "/album").c_str(), 0755);
  writeFile(cases[1].folder + "/album/photo.jpg", "photo");
  writeFile(cases[2].folder + "/twice.txt", "twice");
  writeFile(cases[3].folder + "/back.txt", "back");
  writeFile(cases[4].folder + "/edited.txt", "edited");
  runAtOnce(cases);
}

// Where the file system keeps no birth time, the identity holds the change
// time. A read-only file of a user who is not root takes no attribute
// record: its folder's list alone hides it, and the late change writes its
// mode again, which moves the change time. The record must keep up with
// it, or the emptying would take the file for one changed since.
TEST(FileManagerViews, LateChangeKeepsTheFileDeletableWithoutBirthTimes) {
  constexpr uid_t kUser = 65534;
  TempDir root;
  std::vector<Case> cases;
  cases.push_back(Case{"old-ext4", "", nullptr, "", "", nullptr});
  Case& c = cases.back();
  makeCase(c, root.path());
  vumbletest::TestMount mount(vumbletest::MountKind::OldExt4, c.folder);
  if (!mount.mounted()) GTEST_SKIP() << "no ext4 mount: " << mount.why();
  std::string f = c.folder + "/old.txt";
  writeFile(f, "old");
  // A folder trashed with a file in it trashed on its own first: the late
  // change of that file changes the folder itself.
  std::string d = c.folder + "/holder";
  std::string inner = d + "/inner.txt";
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  writeFile(inner, "inner");
  // The program runs as that user, on files and a record of its own.
  for (const std::string& d :
       {root.path(), root.path() + "/" + c.name, c.config, c.home, c.folder})
    ASSERT_EQ(chmod(d.c_str(), 0755), 0) << d;
  for (const std::string& p : {c.config, c.home, c.folder, f, d, inner})
    ASSERT_EQ(chown(p.c_str(), kUser, kUser), 0) << p;
  ASSERT_EQ(chmod(c.config.c_str(), 0700), 0);
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  std::string asUser = root.path() + "/as-user";
  writeFile(asUser,
            "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 "
            "--clear-groups " VUMBLE_HEADLESS "\n");
  ASSERT_EQ(chmod(asUser.c_str(), 0755), 0);
  setenv("VUMBLE_HEADLESS", asUser.c_str(), 1);
  c.steps = [f, d, inner](Case& c, View& view) {
    c.run("drop " + escaped(inner));
    c.run("drop " + escaped(f) + " " + escaped(d));
    c.expectFollows(view, f, false);
    c.expectFollows(view, d, false);
    for (const std::string& p : {f, d, inner})
      EXPECT_TRUE(recordKeepsId(c.config, p, p))
          << p << ": kept " << recordedId(c.config, p).value_or("nothing")
          << ", it is " << fileId(p);
    c.program->send("answer yes Delete Readonly file");
    c.run("empty");
    for (const std::string& p : {f, d}) EXPECT_FALSE(exists(p)) << p;
    std::vector<std::string> boxes = c.boxes();
    ASSERT_EQ(boxes.size(), 1u) << boxes.back();
    EXPECT_NE(boxes[0].find("Delete\\x20Readonly\\x20file"), std::string::npos)
        << boxes[0];
  };
  runAtOnce(cases);
  unsetenv("VUMBLE_HEADLESS");
}

}  // namespace
