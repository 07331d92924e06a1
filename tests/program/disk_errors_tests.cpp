// Disk errors. A write or a sync that fails is a failed write: the call
// that made it fails and the program says so, or, where the failure comes
// after the call (a sync at the end of an action), the file is written
// again and synced once more, and what that does not mend is said in a
// "System Error" box with Retry and Cancel. Nothing is lost on the way: a
// file is never hidden without its key, never deleted unless it was in the
// trash when it was emptied.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/files/system_calls.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

namespace sys = win16::detail::sys;

constexpr UINT kSystemError = MB_RETRYCANCEL | MB_ICONSTOP | MB_SYSTEMMODAL;

bool isSystemError(const win16::MessageBoxRequest& box) {
  return box.caption == "System Error";
}

using DiskErrorsTest = ProgramTest;

TEST_F(DiskErrorsTest, ASyncThatFailsOnceIsMendedWithoutAWord) {
  std::string kept = makeFile("kept.txt");
  std::string a = makeFile("a.txt");
  std::string b = makeFile("b.txt");
  trash({kept});  // the keys are added in place, and synced before a hide
  int syncs = 0;
  sys::intercept([&](sys::Call call) {
    return call == sys::Call::Sync && ++syncs == 1 ? EIO : 0;
  });
  headless::Script s;
  s.then([&](headless::Desktop& d) {
    EXPECT_TRUE(d.drop(d.mainWindow(), {a, b}));
  });
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  sys::intercept({});
  EXPECT_GT(syncs, 1);
  EXPECT_EQ(recordKeys(), (std::vector<std::string>{kept, a, b}));
  EXPECT_NE(attrib(a) & _A_HIDDEN, 0);
  EXPECT_NE(attrib(b) & _A_HIDDEN, 0);
}

// Syncs fail until the user has done something about the disk: the hide
// that needed the key on the disk is refused, and the record that could
// not be written again is said at the end of the action.
TEST_F(DiskErrorsTest, ASyncThatKeepsFailingIsSaidWithRetryAndCancel) {
  for (int answer : {IDRETRY, IDCANCEL}) {
    SCOPED_TRACE(answer == IDRETRY ? "Retry" : "Cancel");
    const std::string n = std::to_string(answer);
    std::string kept = makeFile("kept" + n + ".txt");
    std::string a = makeFile("a" + n + ".txt");
    std::string later = makeFile("later" + n + ".txt");
    trash({kept});
    const int visible = attrib(a);
    bool failing = true;
    sys::intercept([&](sys::Call call) {
      return failing && call == sys::Call::Sync ? EIO : 0;
    });
    headless::Script s;
    s.then([&](headless::Desktop& d) {
       EXPECT_TRUE(d.drop(d.mainWindow(), {a}));
     }).then([&](headless::Desktop& d) {
      // The disk works again: the next drop is trashed as ever.
      EXPECT_TRUE(d.drop(d.mainWindow(), {later}));
    });
    s.expectBox(
        box("Unable to trash " + a + " -- Cannot hide it!", IDOK, kOkCancel));
    headless::ExpectedBox error{"Cannot write to file " + recordPath() + ".",
                                answer, "System Error", kSystemError,
                                [&](headless::Desktop&) { failing = false; }};
    s.expectBox(error);
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    sys::intercept({});
    EXPECT_EQ(attrib(a), visible);
    EXPECT_NE(attrib(later) & _A_HIDDEN, 0);
    EXPECT_EQ(recordKeys(), (std::vector<std::string>{kept, later}));
    std::filesystem::remove(recordPath());
  }
}

// EIO on the Nth call of each kind that writes, for every N over a drop, a
// restore and an emptying: whatever failed, the disk holds a trash that can
// be taken back, the file taken back is never deleted, nothing outside the
// trash is touched, and a file the emptying left was told of.
TEST_F(DiskErrorsTest, AFailureAtAnyCallLosesNothing) {
  const sys::Call kinds[] = {
      sys::Call::Write,        sys::Call::Truncate, sys::Call::Sync,
      sys::Call::Rename,       sys::Call::Unlink,   sys::Call::WriteRecord,
      sys::Call::RemoveRecord, sys::Call::Open,     sys::Call::Read,
      sys::Call::ReadRecord,   sys::Call::Status,   sys::Call::ChangeMode};
  int round = 0;
  // One round with no failure counts the calls of each kind.
  std::vector<std::uint64_t> made(sys::kCallKinds, 0);
  auto scenario = [&](std::optional<sys::Call> kind, std::uint64_t nth) {
    const std::string n = std::to_string(round++);
    std::string dir = makeDir("r" + n);
    std::vector<std::string> files = {makeFile("r" + n + "/a.txt"),
                                      makeFile("r" + n + "/b.txt"),
                                      makeFile("r" + n + "/c.txt")};
    std::string bystander = makeFile("r" + n + "/d.txt");
    const int visible = attrib(files[0]);
    std::vector<std::uint64_t> before(sys::kCallKinds);
    for (int k = 0; k < sys::kCallKinds; ++k)
      before[k] = sys::callsMade(static_cast<sys::Call>(k));
    std::uint64_t seen = 0;
    sys::intercept([&](sys::Call call) {
      return kind && call == *kind && ++seen == nth ? EIO : 0;
    });
    std::string restored;
    bool emptied = false;
    headless::Script s;
    s.then([&](headless::Desktop& d) { d.drop(d.mainWindow(), files); })
        .then([&](headless::Desktop& d) {
          std::vector<std::string> lines = d.lines(d.list());
          if (lines.empty()) return;
          restored = lines[0];
          d.restore(d.mainWindow());
          d.doubleClickLine(d.list(), 0);
        })
        .then([&](headless::Desktop& d) {
          // A restore that failed (and said so) left the entry in the trash.
          std::vector<std::string> lines = d.lines(d.list());
          if (std::find(lines.begin(), lines.end(), restored) != lines.end())
            restored.clear();
          emptied = true;
          d.chooseSystemMenuItem(d.mainWindow(), 1616);
        });
    int told = 0;
    s.otherBoxes = [&](const win16::MessageBoxRequest& b) {
      if (b.text == "Empty Trash?") return IDNO;
      ++told;
      return isSystemError(b) ? IDRETRY : IDOK;
    };
    headless::Result r = run(std::move(s));
    sys::intercept({});
    for (const std::string& f : r.failures) ADD_FAILURE() << f;
    if (!kind)
      for (int k = 0; k < sys::kCallKinds; ++k)
        made[k] = sys::callsMade(static_cast<sys::Call>(k)) - before[k];

    std::vector<std::string> keys = recordKeys();
    std::set<std::string> keyed(keys.begin(), keys.end());
    EXPECT_TRUE(emptied);
    EXPECT_TRUE(exists(bystander));
    EXPECT_EQ(attrib(bystander), visible);
    for (const std::string& f : files) {
      if (!exists(f)) {
        EXPECT_NE(f, restored) << "taken back, yet deleted";
        continue;
      }
      int bits = attrib(f);
      if (bits >= 0 && (bits & _A_HIDDEN)) {
        EXPECT_TRUE(keyed.count(f)) << f << " is hidden with no key";
      }
      // Left by the emptying: it was taken back, or the user was told.
      if (f != restored && !kind) ADD_FAILURE() << f << " survived an emptying";
      if (f != restored && kind) {
        EXPECT_GT(told, 0) << f << " survived unsaid";
      }
    }
  };

  scenario(std::nullopt, 0);
  for (sys::Call kind : kinds) {
    std::uint64_t calls = made[static_cast<int>(kind)];
    for (std::uint64_t nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(sys::nameOf(kind)) + " #" + std::to_string(nth));
      scenario(kind, nth);
    }
  }
}

// Every sync of a folder's list fails (a failing disk) while a file is
// restored: the user is asked at every Retry, the list written again before
// each sync, as for the record. Cancel undoes the restore as far as the
// files as last written allow: the file is hidden again by its line, the
// line is back in the list, the key stays; a Retry that is let through
// finishes it.
TEST_F(DiskErrorsTest, ARetryOfAListThatKeepsFailingAsksAgainAndCancelUndoes) {
  for (int last : {IDCANCEL, IDRETRY}) {
    SCOPED_TRACE(last == IDCANCEL ? "Cancel" : "Retry that works");
    const std::string n = std::to_string(last);
    const std::string dir = makeDir("d" + n);
    const std::string a = makeFile("d" + n + "/a.txt");
    const std::string b = makeFile("d" + n + "/b.txt");
    trash({a, b});
    const std::string list = dir + "/.hidden";
    bool failing = true;
    int listSyncs = 0;
    sys::intercept([&](sys::Call call) {
      if (!failing || call != sys::Call::Sync) return 0;
      sys::Target t = sys::target();
      char at[4096];
      std::string link = "/proc/self/fd/" + std::to_string(t.fd);
      ssize_t len = t.fd >= 0 ? readlink(link.c_str(), at, sizeof at) : -1;
      // The list, and the spare it is written whole through.
      if (len <= 0 ||
          std::string(at, static_cast<std::size_t>(len)).rfind(list, 0) != 0)
        return 0;
      ++listSyncs;
      return EIO;
    });
    int asked = 0;
    std::vector<std::string> lines;
    headless::Script s;
    s.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
        .then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); })
        .then([&](headless::Desktop& d) { lines = listLines(d); });
    s.otherBoxes = [&](const win16::MessageBoxRequest& box) {
      if (box.text == "Empty Trash?") return IDNO;
      EXPECT_EQ(box.text, "Cannot write to file " + list + ".");
      // Asked three times; the third answer is the one that counts.
      if (++asked < 3) return IDRETRY;
      if (last == IDRETRY) failing = false;
      return last;
    };
    headless::Result r = run(std::move(s));
    sys::intercept({});
    for (const std::string& f : r.failures) ADD_FAILURE() << f;
    // The list written again for the undo is asked about too.
    if (last == IDRETRY) {
      EXPECT_EQ(asked, 3);
    } else {
      EXPECT_GE(asked, 3);
    }
    EXPECT_GE(listSyncs, 3);
    if (last == IDCANCEL) {
      EXPECT_EQ(lines, (std::vector<std::string>{a, b}));
      // One key each: a's rewritten after b's, with the identity its hide
      // left.
      std::vector<std::string> keys = recordKeys();
      std::sort(keys.begin(), keys.end());
      EXPECT_EQ(keys, (std::vector<std::string>{a, b}));
      EXPECT_NE(attrib(a) & _A_HIDDEN, 0);
      // Hidden again as the trash left it: the disk working again, an
      // emptying deletes both, with no word of a change.
      headless::Script e;
      e.expectBox(emptyTrashQuestion(IDYES));
      e.otherBoxes = [&](const win16::MessageBoxRequest& box) {
        ADD_FAILURE() << box.text;
        return IDOK;
      };
      expectCleanRun(run(std::move(e)));
      EXPECT_FALSE(exists(a));
      EXPECT_FALSE(exists(b));
      EXPECT_TRUE(recordKeys().empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{b});
      EXPECT_EQ(recordKeys(), std::vector<std::string>{b});
      EXPECT_EQ(attrib(a) & _A_HIDDEN, 0);
    }
    std::filesystem::remove(recordPath());
  }
}

}  // namespace
}  // namespace vumbletest
