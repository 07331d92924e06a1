// Menus and commands: the File menu and the icon's system menu, their
// "&Empty Trash" items grayed while the trash is empty, and the routing of
// system commands.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

using MenusTest = ProgramTest;

// One menu line cut down to what these tests compare. The defaulted equality checks all four
// fields, so a wrong id or gray state fails just as a wrong text does.
struct Item {
  std::string text;
  UINT id;
  bool separator;
  bool grayed;
  friend bool operator==(const Item&, const Item&) = default;
};

// The test framework prints a failed comparison through this, for example {"&Empty Trash" 1616
// grayed}. It has to stay in the same namespace as Item to be found.
std::ostream& operator<<(std::ostream& os, const Item& i) {
  return os << "{\"" << i.text << "\" " << i.id << (i.separator ? " sep" : "")
            << (i.grayed ? " grayed" : "") << "}";
}

// Keeps the order of the menu, which the tests rely on when they take back() as the last item, and
// drops the popup handle, which would differ between runs.
std::vector<Item> itemsOf(const std::vector<win16::MenuItemView>& views) {
  std::vector<Item> out;
  for (const auto& v : views)
    out.push_back({v.text, v.id, v.separator, v.grayed});
  return out;
}

// The File menu as the restored window's menu bar opens it.
std::vector<Item> fileMenu(headless::Desktop& d) {
  std::vector<win16::MenuItemView> bar = d.openMenuBar(d.mainWindow());
  EXPECT_EQ(bar.size(), 1u);
  // The expectation above only records a failure and goes on, so an empty bar must return here
  // before bar[0] is read.
  if (bar.empty()) return {};
  EXPECT_EQ(bar[0].text, "File");
  return itemsOf(d.system().menuItems(bar[0].popup));
}

TEST_F(MenusTest, BothEmptyTrashItemsAreGrayedExactlyWhileTheTrashIsEmpty) {
  std::string p = makeFile("a.txt");
  std::vector<Item> fileEmpty, fileFull, fileAfterRestore;
  Item sysEmpty{}, sysFull{};
  std::size_t sysCount = 0;
  headless::Script s;
  // The step reads the system menu before it drops the file, so sysEmpty is the state with nothing
  // in the trash.
  s.then([&](headless::Desktop& d) {
     auto sys = d.openSystemMenu(d.mainWindow());
     sysCount = sys.size();
     if (!sys.empty()) sysEmpty = itemsOf(sys).back();
     d.drop(d.mainWindow(), {p});
   })
      .then([&](headless::Desktop& d) {
        auto sys = d.openSystemMenu(d.mainWindow());
        if (!sys.empty()) sysFull = itemsOf(sys).back();
        // The same number of items as before the drop shows that the item is switched between gray
        // and active, not added or removed.
        EXPECT_EQ(sys.size(), sysCount);
        // The window has to be restored before the next step, because fileMenu() opens the menu
        // bar of a restored window.
        d.restore(d.mainWindow());
      })
      .then([&](headless::Desktop& d) {
        fileFull = fileMenu(d);
        // The only entry is restored by this double click, so the trash is empty again for the
        // last reading, and the run ends without a question that would need an expectBox().
        d.doubleClickLine(d.list(), 0);
      })
      .then([&](headless::Desktop& d) { fileAfterRestore = fileMenu(d); });
  expectCleanRun(run(std::move(s)));

  // Appended last, with no separator, its text copied from the File menu.
  EXPECT_EQ(sysEmpty, (Item{"&Empty Trash", 1616, false, true}));
  EXPECT_EQ(sysFull, (Item{"&Empty Trash", 1616, false, false}));
  const Item separator{"", 0, true, false};
  // The ids here are the program's own, 101 and 102; the system menu carries the same command
  // times sixteen, 101 * 16 = 1616.
  EXPECT_EQ(fileFull, (std::vector<Item>{{"&Empty Trash", 101, false, false},
                                         separator,
                                         {"E&xit", 102, false, false}}));
  EXPECT_EQ(fileAfterRestore,
            (std::vector<Item>{{"&Empty Trash", 101, false, true},
                               separator,
                               {"E&xit", 102, false, false}}));
}

TEST_F(MenusTest, AnEmptyTrashStartsWithTheFileMenuItemGrayed) {
  std::vector<Item> file;
  headless::Script s;
  s.then([](headless::Desktop& d) {
     d.restore(d.mainWindow());
   }).then([&](headless::Desktop& d) { file = fileMenu(d); });
  expectCleanRun(run(std::move(s)));
  // Stops the test on a short menu, since the lines below index it. Item 1 is the separator, so
  // the exit item is at 2.
  ASSERT_EQ(file.size(), 3u);
  EXPECT_TRUE(file[0].grayed);
  EXPECT_FALSE(file[2].grayed);
}

TEST_F(MenusTest, EmptyTrashFromEitherMenuEmptiesWithoutAsking) {
  struct Case {
    const char* name;
    headless::Step choose;
  } const cases[] = {
      {"the icon's system menu",
       [](headless::Desktop& d) {
         EXPECT_TRUE(d.chooseSystemMenuItem(d.mainWindow(), 1616));
       }},
      {"the File menu",
       [](headless::Desktop& d) {
         EXPECT_TRUE(d.chooseMenuItem(d.mainWindow(), 101));
       }},
  };
  // Gives each pass a file name of its own, so a file left by one menu cannot be mistaken for the
  // other's.
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = makeFile(numbered("e", i++) + ".txt");
    // Starts with a line in it, so that the list can be found empty only if the last step really
    // read it.
    std::vector<std::string> lines{"unread"};
    headless::Script s;
    s.then([&](headless::Desktop& d) {
       d.drop(d.mainWindow(), {p});
       d.restore(d.mainWindow());
     })
        .then(c.choose)
        .then([&](headless::Desktop& d) { lines = listLines(d); });
    headless::Result r = run(std::move(s));
    expectCleanRun(r);
    // Emptying leaves nothing to ask about at the end of the run either, so no box at all may
    // appear.
    EXPECT_TRUE(r.boxes.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(exists(p));
  }
}

TEST_F(MenusTest, ExitClosesAskingOnlyWhenTheTrashHoldsSomething) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "empty");
    std::string p = makeFile(full ? "full.txt" : "empty.txt");
    headless::Script s;
    s.then([&](headless::Desktop& d) {
       if (full) d.drop(d.mainWindow(), {p});
     })
        .then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
        .then([](headless::Desktop& d) {
          EXPECT_TRUE(d.chooseMenuItem(d.mainWindow(), 102));
        });
    // Answering no closes the program with the entry still in the trash, which is why the file
    // must exist in both passes.
    if (full) s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    expectCleanRun(r);
    EXPECT_EQ(r.boxes.size(), full ? 1u : 0u);
    EXPECT_TRUE(exists(p));
    // A record left behind would be listed by the next run, so each pass ends by removing it.
    std::remove(recordPath().c_str());
  }
}

// The low four bits do not count: 1616 to 1631 all divide to 101 and empty the trash, 1632 to 1647
// divide to 102 and close. The neighbours 1615 and 1648 divide to 100 and 103, which do nothing,
// and 0xEFF0 tests the top of the range below F000.
TEST_F(MenusTest, SystemCommandsBelowF000AreTheProgramsCommandTimesSixteen) {
  enum Effect { Empties, Closes, Nothing };
  struct Case {
    WPARAM command;
    Effect effect;
  } const cases[] = {
      {1616, Empties}, {1623, Empties},   {1631, Empties},
      {1632, Closes},  {1647, Closes},    {1615, Nothing},
      {1648, Nothing}, {0x0010, Nothing}, {0xEFF0, Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string p = makeFile(numbered("s", c.command) + ".txt");
    std::vector<std::string> lines{"unread"};
    // Stays false if the program ends before the last step runs, which is one of the two right
    // outcomes for Closes.
    bool alive = false;
    headless::Script s;
    s.then([&](headless::Desktop& d) { d.drop(d.mainWindow(), {p}); })
        .then([&](headless::Desktop& d) {
          EXPECT_TRUE(d.systemCommand(d.mainWindow(), c.command));
        })
        .then([&](headless::Desktop& d) {
          // The order matters: the window is looked up only once it is known to exist. The class
          // name then makes sure that it is the program's main window.
          alive = d.system().exists(d.mainWindow()) &&
                  d.system().window(d.mainWindow()).className == "TRASH";
          if (alive) lines = listLines(d);
        });
    // Both other effects leave the file in the trash, so the question comes once: at the command
    // for Closes, at the end of the run for Nothing.
    if (c.effect != Empties) s.expectBox(emptyTrashQuestion(IDNO));
    headless::Result r = run(std::move(s));
    if (c.effect == Closes) {
      // The window closed at the command; the last step found no window,
      // or the program ended before it ran.
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_FALSE(alive);
    } else {
      expectCleanRun(r);
      EXPECT_TRUE(alive);
      EXPECT_EQ(lines, c.effect == Empties ? std::vector<std::string>{}
                                           : std::vector<std::string>{p});
    }
    // Only emptying deletes the file; the answer no keeps it in the other two cases.
    EXPECT_EQ(exists(p), c.effect != Empties);
    EXPECT_EQ(r.boxes.size(), c.effect == Empties ? 0u : 1u);
    std::remove(recordPath().c_str());
  }
}

TEST_F(MenusTest, SystemCommandsFromF000UpAreThePlatformsOwn) {
  headless::Script s;
  std::vector<std::pair<HWND, bool>> moveSize;
  // Both start as the opposite of what is expected, so a step that never ran fails the test.
  bool iconicAfterRestore = true, iconicAfterMinimize = false;
  s.then([](headless::Desktop& d) { d.restore(d.mainWindow()); })
      .then([&](headless::Desktop& d) {
        iconicAfterRestore = d.iconic(d.mainWindow());
        d.systemCommand(d.mainWindow(), SC_SIZE);
      })
      .then([](headless::Desktop& d) {
        d.systemCommand(d.mainWindow(), SC_MOVE);
      })
      .then([&](headless::Desktop& d) {
        // Read in a step after both commands were sent, so it holds the two requests in the order
        // they were made.
        moveSize = d.moveSizeRequests();
        d.minimize(d.mainWindow());
      })
      .then([&](headless::Desktop& d) {
        iconicAfterMinimize = d.iconic(d.mainWindow());
      });
  headless::Result r = run(std::move(s));
  expectCleanRun(r);
  EXPECT_FALSE(iconicAfterRestore);
  EXPECT_TRUE(iconicAfterMinimize);
  ASSERT_EQ(moveSize.size(), 2u);
  EXPECT_TRUE(moveSize[0].second);   // SC_SIZE: keyboard sizing
  EXPECT_FALSE(moveSize[1].second);  // SC_MOVE
}

}  // namespace
}  // namespace vumbletest
