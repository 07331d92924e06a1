// The late change that brings file managers' views up to date: which files
// it reaches, told by the events a file manager gets (inotify).
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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
    for (const std::string& path : order()) ++seen[path];
    return seen;
  }
  // Every event so far, in order: the path watched, or for a folder's
  // file the folder's path, "/" and the file's name.
  std::vector<std::string> order() {
    std::vector<std::string> seen;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0)
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        std::string name = names_[e->wd];
        if (e->len > 0) name.append("/").append(e->name);
        seen.push_back(std::move(name));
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

// After its files, each folder gets an event of its own, once, last: KIO
// lists a folder again on it. A folder none of whose files was changed
// gets none, nor does one whose file changed since.
TEST(Views, EachFolderGetsItsOwnEventAfterItsFiles) {
  Scratch scratch;
  std::string both = scratch.mkdir("both");
  std::string edited = scratch.mkdir("edited");
  std::string untouched = scratch.mkdir("untouched");
  std::string a = scratch.touch("both/a.txt");
  std::string b = scratch.touch("both/b.txt");
  std::string e = scratch.touch("edited/e.txt");
  scratch.touch("untouched/u.txt");
  for (const std::string& p : {a, b, e}) hide(p);
  win16::detail::syncProfiles();
  writeFile(e, "edited since");
  Watch watch;
  for (const std::string& d : {both, edited, untouched}) watch.add(d);
  mode_t mode = 0;
  struct stat st;
  ASSERT_EQ(stat(both.c_str(), &st), 0);
  mode = st.st_mode;
  win16::detail::nudgeViews(true);

  std::vector<std::string> order = watch.order();
  std::string seen;
  for (const std::string& o : order) seen += " " + o;
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), both) << "not last, or none:" << seen;
  EXPECT_EQ(std::count(order.begin(), order.end(), both), 1) << seen;
  for (const std::string& file : {a, b})
    EXPECT_NE(std::find(order.begin(), order.end(), file), order.end())
        << file << " had no event:" << seen;
  for (const std::string& other : {edited, untouched})
    for (const std::string& o : order)
      EXPECT_NE(o.rfind(other, 0), 0u) << "touched: " << o;
  ASSERT_EQ(stat(both.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, mode) << "the folder's mode changed";
}

// In a folder the user cannot change (another's, open to all), a
// hidden file gets no event: without the folder's after it, KIO would show
// it again. A file shown again still gets its own.
TEST(Views, AHiddenFileGetsNoEventWhereItsFolderCannotTakeOne) {
  Scratch scratch;
  std::string shared = scratch.mkdir("shared");
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  std::string result = inChild(
      [&] {
        std::string hidden = shared + "/hidden.txt";
        std::string shown = shared + "/shown.txt";
        writeFile(hidden, "data");
        writeFile(shown, "data");
        WORD attrib = 0;
        if (_dos_getfileattr(hidden.c_str(), &attrib) != 0 ||
            _dos_setfileattr(hidden.c_str(), attrib | _A_HIDDEN) != 0 ||
            _dos_setfileattr(shown.c_str(), attrib | _A_HIDDEN) != 0 ||
            _dos_setfileattr(shown.c_str(), attrib) != 0)
          return std::string("cannot hide or show");
        win16::detail::syncProfiles();
        Watch watch;
        watch.add(shared);
        win16::detail::nudgeViews(true);
        std::map<std::string, int> events = watch.events();
        std::string wrong;
        if (events.count(hidden)) wrong += " the hidden file had an event;";
        if (events.count(shared)) wrong += " the folder had an event;";
        if (!events.count(shown)) wrong += " the file shown had none;";
        return wrong;
      },
      true);
  EXPECT_EQ(result, "");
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
