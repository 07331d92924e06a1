// Starting the program: what it loads from the record file, how its window
// comes up, a second copy, and the failures of start-up.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/system_calls.h"
#include "resources/vumble_module.h"
#include "shell/vumble.h"
#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

using StartingTest = ProgramTest;

// One start with a given record file. An empty `lines` also means that closing asks nothing, so
// the loop below expects the question about emptying only for the other cases.
struct RecordCase {
  const char* name;
  std::string record;  // "" : no record file at all
  // The exact list contents, in list order. Marked keys come first because '!' (0x21) sorts before
  // '/' (0x2F), wherever they stand in the record.
  std::vector<std::string> lines;
};

// A key of exactly n characters, the prefix included: longKey(127) is the 6 characters of "/long/"
// and 121 times 'k'. An n below 6 would cut the prefix itself short.
std::string longKey(std::size_t n) {
  std::string k = "/long/";
  k.resize(n, 'k');
  return k;
}

TEST_F(StartingTest, LoadsTheRecordFileIntoASortedList) {
  const RecordCase cases[] = {
      {"no record file", "", {}},
      {"empty section", "[TrashedFiles]\n", {}},
      {"keys in any order",
       "[TrashedFiles]\n/t/b=\n/t/c=\n!/t/c=\n/t/a=\n",
       {"!/t/c", "/t/a", "/t/b", "/t/c"}},
      {"a key's value is ignored",
       "[TrashedFiles]\n/t/a=anything at all\n",
       {"/t/a"}},
      {"other sections are not read",
       "[Other]\n/t/x=\n[TrashedFiles]\n/t/a=\n[More]\n/t/y=\n",
       {"/t/a"}},
      // A key that is no absolute path is not an entry: it is neither
      // listed nor acted on, and the walk goes on past it.
      {"keys that are no absolute paths are left out",
       "[TrashedFiles]\n/t/b=\n=x\nnotes\n./x=\nrel/y=\n!rel=\n!=\n"
       "!!/t/c=\n/t/a=\n",
       {"/t/a", "/t/b"}},
      {"one path plain and marked",
       "[TrashedFiles]\n/t/a=\n!/t/a=\n",
       {"!/t/a", "/t/a"}},
      // An entry holds the mark and the longest path the system names.
      {"a key of 4,096 bytes loads, a longer one is skipped",
       "[TrashedFiles]\n" + longKey(4097) + "=\n" + longKey(4096) + "=\n" +
           "!" + longKey(4095) + "=\n" + longKey(9000) + "=\n/t/a=\n",
       {"!" + longKey(4095), longKey(4096), "/t/a"}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.record.empty()) writeRecord(c.record);
    std::vector<std::string> seen;
    headless::Script s;
    s.then([&](headless::Desktop& d) { seen = listLines(d); });
    if (!c.lines.empty()) s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    EXPECT_EQ(seen, c.lines);
    // Loading changes nothing in the file.
    EXPECT_EQ(recordText(), c.record);
    std::remove(recordPath().c_str());
  }
}

TEST_F(StartingTest, EveryKeyOfALargeRecordIsListed) {
  // 2,000 keys need far more than a small read block; a key too long for an
  // entry stands early among them and hides none of those after it.
  std::string record = "[TrashedFiles]\n/t/first=\n" + longKey(20000) + "=\n";
  // First in the file but last in the sorted list: 'f' sorts after the digits that follow "/t/" in
  // the other keys.
  std::vector<std::string> keys = {"/t/first"};
  for (int i = 0; i < 2000; ++i) {
    std::string k = "/t/" + std::to_string(1000 + i) + "/";
    // The number is in the key before the padding, so the keys stay distinct at 99 characters.
    // With "=" and the line end each takes 101 bytes, about 202,000 for all 2,000.
    k.resize(99, 'x');
    keys.push_back(k);
    record += k + "=\n";
  }
  writeRecord(record);
  std::vector<std::string> seen;
  headless::Script s;
  s.then([&](headless::Desktop& d) { seen = listLines(d); });
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seen, sorted);
  // The long key stays in the file.
  EXPECT_EQ(recordText(), record);
}

TEST_F(StartingTest,
       ARecordOfMoreEntriesThanTheListHoldsSaysHowManyAreNotListed) {
  std::string record = "[TrashedFiles]\n";
  // 0x7FFF + 3 is 32,770 keys, three more than the list holds. Counting from 100000 keeps each
  // number at six digits, so no two keys are alike. The values are not empty, so no entry here is
  // one that lacks an identity.
  for (int i = 0; i < 0x7FFF + 3; ++i)
    record += "/t/f" + std::to_string(100000 + i) + "={0}\n";
  writeRecord(record);
  std::size_t count = 0;
  headless::Script s;
  s.then([&](headless::Desktop& d) { count = listLines(d).size(); });
  // The 3 is what was left over: 32,770 keys in the record less the 32,767 listed. This box
  // belongs to the start, so it is expected ahead of the closing question.
  s.expectBox(box("Trash is full -- 3 trashed files are not listed!", IDOK,
                  MB_OK | MB_ICONEXCLAMATION));
  s.expectBox(emptyTrashQuestion(IDNO));
  headless::Result r = run(std::move(s));
  expectCleanRun(r);
  EXPECT_EQ(r.boxes.size(), 2u);  // said once, and the close
  EXPECT_EQ(count, 0x7FFFu);
  EXPECT_EQ(recordText(), record);
}

TEST_F(StartingTest, AnEntryWithoutAnIdentityTakesThatOfItsHiddenFile) {
  // As earlier versions wrote entries: no value. Only a file that is still
  // hidden can be the one trashed.
  std::string hidden = makeFile("hidden.txt");
  std::string marked = makeFile("marked.txt");
  std::string visible = makeFile("visible.txt");
  std::string missing = path("missing.txt");
  hide(hidden);
  hide(marked);
  // The '!' belongs to the key alone; the file on disk has the plain name. The four entries cover
  // hidden, hidden and marked, visible, and missing.
  writeRecord("[TrashedFiles]\n" + hidden + "=\n!" + marked + "=\n" + visible +
              "=\n" + missing + "=\n");
  char hiddenId[256];
  char markedId[256];
  // Read before the program runs, so the values expected below do not come from what it wrote.
  // These are ASSERTs because a failed call could leave the buffers, which are not initialised,
  // without a string to compare.
  ASSERT_EQ(_dos_getfileid(hidden.c_str(), hiddenId, sizeof hiddenId), 0u);
  ASSERT_EQ(_dos_getfileid(marked.c_str(), markedId, sizeof markedId), 0u);

  headless::Script s;
  s.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(s)));
  // The identity is in the record after a mere start and a close answered with No; no emptying is
  // needed for it.
  EXPECT_EQ(recordValue(hidden), std::string(hiddenId));
  EXPECT_EQ(recordValue("!" + marked), std::string(markedId));
  EXPECT_EQ(recordValue(visible), "");
  EXPECT_EQ(recordValue(missing), "");

  // Emptied: the two that adopted theirs are deleted; the visible one is
  // another file, the missing one is reported as ever.
  headless::Script t;
  t.then([](headless::Desktop& d) {
    d.chooseSystemMenuItem(d.mainWindow(), 1616);
  });
  // The missing file is reported before the visible one, although the record names them the other
  // way round: the deletions follow the sorted list, where "missing.txt" comes before
  // "visible.txt".
  t.expectBox(box("Unable to delete " + missing + " -- No such path!", IDOK,
                  kOkCancel));
  t.expectBox(box("Unable to delete " + visible + " -- File was replaced!",
                  IDOK, kOkCancel));
  // Asked because the missing file's entry is still listed when the program closes.
  t.expectBox(emptyTrashQuestion(IDNO));
  expectCleanRun(run(std::move(t)));
  EXPECT_FALSE(exists(hidden));
  EXPECT_FALSE(exists(marked));
  EXPECT_TRUE(exists(visible));
  EXPECT_EQ(attrib(visible) & _A_HIDDEN, 0);
  // The two failures end differently: the replaced file loses its entry and stays on disk, while
  // the entry of the missing file is kept.
  EXPECT_EQ(recordKeys(), std::vector<std::string>{missing});
}

TEST_F(StartingTest, ARecordThatIsNotTrustedOrCannotBeReadIsSaidAndNotUsed) {
  // Anyone may write the record's folder, or the record is a link: what it
  // names could be anything. A disk error, or a record larger than any trash
  // writes: what it holds is not known. Either way it is said once at the
  // start, nothing in it is listed or changed, and a drop cannot be
  // recorded (a write would lose what it holds).
  namespace sys = win16::detail::sys;
  enum Kind { OthersMayWrite, Link, DiskError, TooLarge };
  struct Case {
    const char* name;
    Kind kind;
    const char* reason;
  } const cases[] = {
      {"a folder others may write", OthersMayWrite, "Others can change it!"},
      {"a record that is a link", Link, "Not a plain file!"},
      {"a disk error", DiskError, "Cannot read it!"},
      {"larger than any record", TooLarge, "Cannot read it!"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string n = std::to_string(i++);
    std::string victim = makeFile("victim" + n + ".txt");
    std::string dropped = makeFile("dropped" + n + ".txt");
    const int before = attrib(victim);
    const std::string text = "[TrashedFiles]\n" + victim + "=\n";
    std::string folder = std::filesystem::path(recordPath()).parent_path();
    std::filesystem::create_directories(folder);
    if (c.kind == Link) {
      std::string planted = root_ + "/planted" + n + ".ini";
      std::ofstream(planted) << text;
      std::filesystem::create_symlink(planted, recordPath());
    } else {
      writeRecord(text);
    }
    if (c.kind == OthersMayWrite) {
      ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    if (c.kind == TooLarge)
      std::filesystem::resize_file(recordPath(), std::uintmax_t{161} << 20);
    const std::uintmax_t size = std::filesystem::file_size(recordPath());
    if (c.kind == DiskError)
      sys::intercept(
          [](sys::Call call) { return call == sys::Call::Read ? EIO : 0; });
    std::vector<std::string> seen;
    headless::Script s;
    s.then([&](headless::Desktop& d) {
       sys::intercept({});  // the disk mends: the record stays unused
       seen = listLines(d);
       d.drop(d.mainWindow(), {dropped});
     }).then([](headless::Desktop& d) {
      d.chooseSystemMenuItem(d.mainWindow(), 1616);
    });
    s.expectBox(box("Unable to use " + recordPath() + " -- " + c.reason, IDOK,
                    MB_OK | MB_ICONEXCLAMATION));
    s.expectBox(box("Unable to trash " + dropped + " -- Cannot record it!",
                    IDOK, kOkCancel));
    headless::Result r = run(std::move(s));
    sys::intercept({});
    expectCleanRun(r);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(exists(victim));
    EXPECT_EQ(attrib(victim), before);
    EXPECT_EQ(attrib(dropped), before);
    // The record as it was: its size, and the text it starts with.
    EXPECT_EQ(std::filesystem::file_size(recordPath()), size);
    std::string head(text.size(), '\0');
    std::ifstream(recordPath())
        .read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, text);
    ::chmod(folder.c_str(), 0700);
    std::filesystem::remove(recordPath());
  }
}

TEST_F(StartingTest,
       ComesUpAsAnUnactivatedIconThatAcceptsFilesWhateverItIsAskedToShow) {
  const int shows[] = {SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOWMINIMIZED,
                       SW_SHOW, SW_RESTORE};
  for (int nCmdShow : shows) {
    SCOPED_TRACE(nCmdShow);
    win16::WindowView main{};
    win16::WindowView list{};
    headless::Script s;
    s.then([&](headless::Desktop& d) {
      // Copied while the program runs, as the windows are gone by the time the checks below are
      // made.
      main = d.system().window(d.mainWindow());
      list = d.system().window(d.list());
    });
    // The command line is ignored: it names no file and no option.
    expectCleanRun(run(std::move(s), "/etc/passwd -x", nCmdShow));
    EXPECT_EQ(main.className, "TRASH");
    EXPECT_EQ(main.title, "Vumble");
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.iconic);
    EXPECT_FALSE(main.maximized);
    EXPECT_FALSE(main.active);
    EXPECT_TRUE(main.acceptsFiles);
    EXPECT_EQ(list.className, "listbox");
    EXPECT_EQ(list.id, 1);
    EXPECT_EQ(list.style, 0x50A00103u);
  }
}

TEST_F(StartingTest, TheListFillsTheClientAreaInEveryState) {
  auto fits = [](headless::Desktop& d) {
    win16::WindowView main = d.system().window(d.mainWindow());
    win16::WindowView list = d.system().window(d.list());
    EXPECT_EQ(list.rect.left, 0);
    EXPECT_EQ(list.rect.top, 0);
    EXPECT_EQ(list.rect.right, main.clientRect.right);
    EXPECT_EQ(list.rect.bottom, main.clientRect.bottom);
  };
  // Guards the other checks: had the restore done nothing, the list would still fit the small
  // client area of the icon and every fits() would pass.
  bool restoredBigger = false;
  headless::Script s;
  s.then(fits)
      .then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
      .then([&](headless::Desktop& d) {
        fits(d);
        restoredBigger = d.system().window(d.list()).rect.right > 32;
      })
      .then([](headless::Desktop& d) {
        d.systemCommand(d.mainWindow(), SC_MAXIMIZE);
      })
      .then(fits)
      .then([](headless::Desktop& d) { d.minimize(d.mainWindow()); })
      .then(fits);
  expectCleanRun(run(std::move(s)));
  EXPECT_TRUE(restoredBigger);
}

TEST_F(StartingTest, ASecondCopyRegistersNothingAndWorksOnItsOwn) {
  std::string file = makeFile("second.txt");
  headless::Result second;
  std::vector<std::string> firstLinesAfter;
  std::vector<std::string> secondLines;
  headless::Script s;
  s.then([&](headless::Desktop& d) {
    headless::Script t;
    t.then([&](headless::Desktop& e) {
       EXPECT_TRUE(e.drop(e.mainWindow(), {file}));
     }).then([&](headless::Desktop& e) {
      secondLines = listLines(e);
      EXPECT_TRUE(e.iconic(e.mainWindow()));
    });
    t.expectBox(emptyTrashQuestion(IDNO));
    // The second copy runs from start to end inside this one step of the first, so the list read
    // next is the first copy's after the other has recorded its file.
    second = d.runInstance(vumbleModule(), std::move(t));
    firstLinesAfter = listLines(d);
  });
  expectCleanRun(run(std::move(s)));
  // Had the second copy registered its class again, "Error registering
  // window class" would have been an unexpected box.
  expectCleanRun(second);
  EXPECT_EQ(secondLines, std::vector<std::string>{file});
  // Both copies share the record, but the first does not take up an entry that another copy adds
  // while it runs. Its list stays empty, so its script expects no closing question.
  EXPECT_TRUE(firstLinesAfter.empty());
  EXPECT_EQ(recordKeys(), std::vector<std::string>{file});
}

// A module that takes the class name "TRASH" before the program starts, so
// that the program's registration fails. Its windows either refuse to be
// created or live until they are closed.
struct Squatter {
  // Static, as Proc is a plain function pointer and gets no other state. It must be set before
  // each run, because the value of the last case stays.
  static inline bool refuseCreate = false;
  static inline headless::Result program;

  static LRESULT Proc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Returning -1 from WM_CREATE makes the creation of the window fail, which gives the program
    // its second error.
    if (msg == WM_CREATE && refuseCreate) return -1;
    // The program's window runs on this procedure when its own class was refused, so the quit
    // message that ends its loop has to come from here.
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProc(hWnd, msg, wParam, lParam);
  }

  static int Main(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = hInstance;
    wc.hbrBackground = (HBRUSH)(COLOR_BACKGROUND + 1);
    wc.lpszClassName = "TRASH";
    // A code of its own, so that a squatter that did not get the class name shows up in the check
    // for exit code 0 below.
    if (!RegisterClass(&wc)) return 9;
    // No window is created here. The loop only keeps the class registered until the script step
    // posts the quit message.
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
    return 0;
  }

  static win16::ModuleDef module() {
    win16::ModuleDef m;
    m.name = "SQUATTER";
    m.entry = Main;
    return m;
  }
};

TEST_F(StartingTest, FailuresOfStartUpAreShownAndEndWithTheirCode) {
  struct Case {
    const char* name;
    bool refuseCreate;
    std::vector<std::string> boxes;
    int exitCode;
  } const cases[] = {
      {"registration and creation fail",
       true,
       {"Error registering window class", "Window creation failed!"},
       2},
      {"registration fails, creation with the class there succeeds",
       false,
       {"Error registering window class"},
       0},
  };
  const win16::ModuleDef squatter = Squatter::module();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Squatter::refuseCreate = c.refuseCreate;
    headless::Script s;
    s.then([&](headless::Desktop& d) {
      headless::Script t;
      for (const std::string& text : c.boxes) {
        headless::ExpectedBox b;
        b.text = text;
        b.answer = IDOK;
        b.caption = "Error";  // the platform's default caption
        b.flags = MB_ICONEXCLAMATION | MB_OK;
        t.expectBox(b);
      }
      // Runs the program to its end while the squatter still holds the class name. The quit
      // message after it is then for the squatter's own loop.
      Squatter::program = d.runInstance(vumbleModule(), std::move(t));
      PostQuitMessage(0);
    });
    headless::Result r = headless::run(squatter, std::move(s));
    EXPECT_EQ(r.exitCode, 0);
    const headless::Result& p = Squatter::program;
    // The nested run keeps its failures in its own result, apart from `r`, so they are handed to
    // the test here.
    for (const std::string& f : p.failures) ADD_FAILURE() << f;
    EXPECT_EQ(p.exitCode, c.exitCode);
    ASSERT_EQ(p.boxes.size(), c.boxes.size());
    // Each of these boxes comes up when the program has no window yet, so none can have an owner.
    for (const auto& b : p.boxes) EXPECT_FALSE(b.owner);
  }
}

TEST_F(StartingTest, TheModuleIsVumbleWithItsWindowProcedureExported) {
  const win16::ModuleDef& m = vumbleModule();
  EXPECT_EQ(m.name, "VUMBLE");
  EXPECT_EQ(m.description, "vumble.exe");
  EXPECT_EQ(m.entry, &WinMain);
  ASSERT_EQ(m.exports.size(), 1u);
  EXPECT_EQ(m.exports[0].name, "WNDPROC");
  EXPECT_EQ(m.exports[0].proc, &WndProc);
  EXPECT_EQ(m.heapSize, 4096u);
  EXPECT_EQ(m.stackSize, 5110u);
}

}  // namespace
}  // namespace vumbletest
