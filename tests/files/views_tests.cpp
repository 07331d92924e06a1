// The late change that brings file managers' views up to date: which files
// it reaches, told by the events a file manager gets (inotify).
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "gtest/gtest.h"
#include "platform/files/dos.h"
#include "platform/files/profile_internal.h"
#include "platform/files/views.h"
#include "platform/internal.h"
#include "tests/files/files_test_util.h"

using namespace files_test;

namespace {

// The files' events a file manager would get from now on.
class Watch {
 public:
  Watch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~Watch() { close(fd_); }
  void add(const std::string& path) {
    names_[inotify_add_watch(fd_, path.c_str(), IN_ATTRIB | IN_MODIFY)] = path;
  }
  // The paths that had an event so far.
  std::map<std::string, int> events() {
    std::map<std::string, int> seen;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        ++seen[names_[e->wd]];
        p += sizeof(inotify_event) + e->len;
      }
    return seen;
  }

 private:
  int fd_;
  std::map<int, std::string> names_;
};

void hide(const std::string& path) {
  WORD attrib = 0;
  ASSERT_EQ(_dos_getfileattr(path.c_str(), &attrib), 0u) << path;
  ASSERT_EQ(_dos_setfileattr(path.c_str(), attrib | _A_HIDDEN), 0u) << path;
}

// Only the file as the action left it: not one changed since, nor another
// file made at its name.
TEST(Views, TheLateChangeReachesOnlyTheFilesAsTheActionLeftThem) {
  Scratch scratch;
  std::string kept = scratch.touch("kept.txt");
  std::string edited = scratch.touch("edited.txt");
  std::string replaced = scratch.touch("replaced.txt");
  for (const std::string& p : {kept, edited, replaced}) hide(p);
  win16::detail::syncProfiles();  // the action ends: not due yet

  writeFile(edited, "edited since");
  unlink(replaced.c_str());
  writeFile(replaced, "another file");
  Watch watch;
  for (const std::string& p : {kept, edited, replaced}) watch.add(p);
  win16::detail::nudgeViews(true);

  std::map<std::string, int> events = watch.events();
  EXPECT_GT(events[kept], 0) << "the view of the file trashed is not moved";
  EXPECT_EQ(events.count(edited), 0u) << "a file changed since is touched";
  EXPECT_EQ(events.count(replaced), 0u) << "another file is touched";
  EXPECT_EQ(readFile(kept), "data");
}

// A forked child's exit makes none of its parent's late changes: it may be
// another user by then.
TEST(Views, AForkedChildsExitLeavesItsParentsLateChanges) {
  Scratch scratch;
  std::string file = scratch.touch("file.txt");
  hide(file);
  win16::detail::syncProfiles();
  Watch watch;
  watch.add(file);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) std::exit(0);  // its exit handlers run
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(watch.events().count(file), 0u);
  win16::detail::nudgeViews(true);
  EXPECT_GT(watch.events()[file], 0) << "the parent's own is lost";
}

}  // namespace
