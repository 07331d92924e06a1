// Menus: the system menu and its copy, appended items and graying, the
// order of opening, and choosing.
#include <gtest/gtest.h>

#include "tests/platform/core_program.h"

namespace {

using coretest::kDoId;
using coretest::kSysItemId;
using coretest::state;

// The nine rows set here, separators included, are the base for the counts and positions in the
// tests below: Close is row 6, and a first appended item becomes row 9, the tenth.
TEST(SystemMenu, DefaultItemsOfAnOverlappedWindow) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  HMENU sys = GetSystemMenu(h, FALSE);
  ASSERT_TRUE(sys);
  EXPECT_EQ(GetSystemMenu(h, FALSE), sys);  // the window's one copy
  struct Item {
    const char* text;
    UINT id;
    bool separator;
  };
  const Item expected[] = {
      {"&Restore", SC_RESTORE, false},
      {"&Move", SC_MOVE, false},
      {"&Size", SC_SIZE, false},
      {"Mi&nimize", SC_MINIMIZE, false},
      {"Ma&ximize", SC_MAXIMIZE, false},
      {"", 0, true},
      {"&Close", SC_CLOSE, false},
      {"", 0, true},
      {"S&witch To...", SC_TASKLIST, false},
  };
  auto items = ds.system.menuItems(sys);
  // A fatal check, because the loop indexes `expected` by the live menu's size and would run past
  // the array if the menu were longer.
  ASSERT_EQ(items.size(), std::size(expected));
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].text, expected[i].text) << i;
    EXPECT_EQ(items[i].id, expected[i].id) << i;
    EXPECT_EQ(items[i].separator, expected[i].separator) << i;
    EXPECT_FALSE(items[i].grayed) << i;
  }
  // A child window, or one without a system menu, has none.
  EXPECT_FALSE(GetSystemMenu(GetWindow(h, GW_CHILD), FALSE));
  // WS_POPUP without WS_SYSMENU: a top-level window gets a system menu only if its style asks for
  // one.
  HWND popup = CreateWindow("TestWnd", "", WS_POPUP, 0, 0, 10, 10, HWND(),
                            HMENU(), HINSTANCE(), nullptr);
  EXPECT_FALSE(GetSystemMenu(popup, FALSE));
}

TEST(SystemMenu, RevertDropsTheCopyAndReturnsZero) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  HMENU sys = GetSystemMenu(h, FALSE);
  ASSERT_TRUE(AppendMenu(sys, MF_STRING, kSysItemId, "&Extra"));
  EXPECT_EQ(ds.system.menuItems(sys).size(), 10u);
  // AppendMenu reports kMenu as well, so the record is emptied here; otherwise the check after the
  // revert would pass on the append alone.
  ds.host.changes.clear();
  EXPECT_FALSE(GetSystemMenu(h, TRUE));
  EXPECT_TRUE(ds.host.changesOf(h) & win16::kMenu);
  EXPECT_TRUE(ds.system.menuItems(sys).empty());  // the old copy is gone
  EXPECT_EQ(EnableMenuItem(sys, kSysItemId, MF_GRAYED), -1);
  HMENU fresh = GetSystemMenu(h, FALSE);
  ASSERT_TRUE(fresh);
  // Nine rows, not ten: the fresh copy is built from the defaults, and the item appended to the
  // old copy does not carry over.
  EXPECT_EQ(ds.system.menuItems(fresh).size(), 9u);
  // GetMenuState returns a UINT, so the -1 for a missing item has to be compared as all bits set.
  EXPECT_EQ(GetMenuState(fresh, kSysItemId, MF_BYCOMMAND),
            static_cast<UINT>(-1));
}

TEST(SystemMenu, AppendedItemIsGrayedAndChosenByTheProgramsRules) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  ds.drain();
  HMENU sys = GetSystemMenu(h, FALSE);
  ds.host.changes.clear();
  ASSERT_TRUE(AppendMenu(sys, MF_STRING, kSysItemId, "&Do"));
  EXPECT_TRUE(ds.host.changesOf(h) & win16::kMenu);
  auto items = ds.system.menuItems(sys);
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.back().text, "&Do");  // last, no separator added
  EXPECT_EQ(items.back().id, kSysItemId);
  // Row 8 is still "S&witch To...", the last default item, directly before the new one.
  EXPECT_FALSE(items[8].separator);

  // Previous states come back; a missing item gives -1.
  EXPECT_EQ(EnableMenuItem(sys, kSysItemId, MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(sys, kSysItemId, MF_GRAYED), MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(sys, 0x0660, MF_ENABLED), -1);
  EXPECT_EQ(GetMenuState(sys, kSysItemId, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_TRUE(ds.system.menuItems(sys).back().grayed);

  state().log.clear();
  EXPECT_FALSE(ds.system.chooseSystemMenuItem(h, kSysItemId));
  // The queue is drained before the log is read, so a WM_SYSCOMMAND that was posted rather than
  // sent would show up too.
  ds.drain();
  EXPECT_TRUE(state().messages(WM_SYSCOMMAND).empty());

  EXPECT_EQ(EnableMenuItem(sys, kSysItemId, MF_ENABLED), MF_GRAYED);
  EXPECT_TRUE(ds.system.chooseSystemMenuItem(h, kSysItemId));
  EXPECT_FALSE(ds.system.chooseSystemMenuItem(h, 0x0660));
  ds.drain();
  auto sysCommands = state().messages(WM_SYSCOMMAND);
  // Two choices were made since the item was enabled, but the id that is not in the menu was
  // refused and adds no message.
  ASSERT_EQ(sysCommands.size(), 1u);
  EXPECT_EQ(sysCommands[0].wParam, kSysItemId);
}

TEST(Menus, StringsAreCopiedWithTheirMarksAndTruncated) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  HMENU sys = GetSystemMenu(h, FALSE);
  struct Case {
    int size;
    const char* text;
    int result;
  };
  // The size counts the ending zero and the result does not. "Mi&nimize" has 9 characters with its
  // mark, so 10 holds it whole, 9 cuts it to 8 characters, and 1 leaves room for the zero alone.
  for (Case c : {Case{50, "Mi&nimize", 9}, Case{10, "Mi&nimize", 9},
                 Case{9, "Mi&nimiz", 8}, Case{1, "", 0}}) {
    char buf[64];
    // The filler makes a write past the given size visible; the largest size, 50, still leaves
    // `buf[c.size]` inside the 64 bytes.
    std::fill(std::begin(buf), std::end(buf), '#');
    EXPECT_EQ(GetMenuString(sys, SC_MINIMIZE, buf, c.size, MF_BYCOMMAND),
              c.result)
        << c.size;
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(buf[c.size], '#');  // nothing written past the buffer
  }
  char buf[8] = "keep";
  EXPECT_EQ(GetMenuString(sys, 0x1234, buf, 8, MF_BYCOMMAND), 0);
  EXPECT_EQ(GetMenuString(HMENU(0x7777), SC_CLOSE, buf, 8, MF_BYCOMMAND), 0);
  // The two sixes are unrelated: the first is Close's position, counting the separator above it,
  // the second the length of "&Close".
  EXPECT_EQ(GetMenuString(sys, 6, buf, 8, MF_BYPOSITION), 6);
  EXPECT_STREQ(buf, "&Close");
}

TEST(Menus, OpeningSendsInitMenuFirstAndShowsTheStatesItSet) {
  coretest::reset();
  // The program enables its grayed item, or grays Close, on WM_INITMENU;
  // the items a person sees must already carry that.
  std::vector<HMENU> initMenus;
  state().hook = [&](HWND hWnd, UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
    if (msg != WM_INITMENU) return false;
    initMenus.push_back(HMENU(wParam));
    // The same message comes for both menus, and wParam tells which one is opening. Enabling by
    // command on the bar reaches `kDoId` although it sits in the File popup.
    if (wParam == GetMenu(hWnd))
      EnableMenuItem(HMENU(wParam), kDoId, MF_ENABLED);
    else
      EnableMenuItem(HMENU(wParam), SC_CLOSE, MF_GRAYED);
    return true;
  };
  // Without this the window starts as an icon, as in the last test, and has no menu bar to open.
  state().showCmd = SW_SHOWNORMAL;
  headless::Script script;
  script.then([&](headless::Desktop& d) {
    HWND h = d.mainWindow();
    HMENU main = GetMenu(h);
    ASSERT_TRUE(main);
    auto bar = d.system().menuItems(main);
    ASSERT_EQ(bar.size(), 1u);
    // Reading the items through the System opens nothing and sends no WM_INITMENU, so this is the
    // state before the hook has run.
    EXPECT_TRUE(d.system().menuItems(bar[0].popup)[0].grayed);  // resource

    bar = d.openMenuBar(h);
    ASSERT_EQ(initMenus.size(), 1u);
    EXPECT_EQ(initMenus[0], main);  // the top-level menu, not the popup
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0].text, "&File");
    auto file = d.system().menuItems(bar[0].popup);
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0].text, "&Do");
    EXPECT_FALSE(file[0].grayed);
    EXPECT_TRUE(file[1].separator);
    EXPECT_EQ(file[2].text, "E&xit");

    auto sys = d.openSystemMenu(h);
    ASSERT_EQ(initMenus.size(), 2u);
    EXPECT_EQ(initMenus[1], GetSystemMenu(h, FALSE));
    ASSERT_EQ(sys.size(), 9u);
    EXPECT_TRUE(sys[6].grayed);  // Close, grayed by the program
    // The platform's own states for a restored window.
    EXPECT_TRUE(sys[0].grayed);   // Restore
    EXPECT_FALSE(sys[3].grayed);  // Minimize
    EXPECT_FALSE(d.chooseSystemMenuItem(h, SC_CLOSE));
  });
  script.then([](headless::Desktop& d) {
    // The resource grays this item, so the choice is accepted only because the hook enabled it
    // when the bar was opened.
    ASSERT_TRUE(d.chooseMenuItem(d.mainWindow(), kDoId));
  });
  script.then([](headless::Desktop& d) {
    ASSERT_TRUE(d.chooseMenuItem(d.mainWindow(), coretest::kExitId));
  });
  // The steps above are only queued until here; `initMenus` and the hook are used while this call
  // runs.
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(r.ended);
  auto commands = state().messages(WM_COMMAND);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].wParam, kDoId);
  // A zero lParam marks a WM_COMMAND from a menu; one from a control carries the control's handle
  // there.
  EXPECT_EQ(commands[0].lParam, 0);
  EXPECT_EQ(commands[1].wParam, coretest::kExitId);
}

TEST(Menus, GrayedOrHiddenMenusCannotBeChosen) {
  coretest::reset();
  headless::Script script;
  script.then([](headless::Desktop& d) {
    HWND h = d.mainWindow();
    // Iconic: there is no menu bar to open.
    EXPECT_TRUE(d.openMenuBar(h).empty());
    // Exit itself is enabled, as the last step shows; it is refused here because the window is an
    // icon.
    EXPECT_FALSE(d.chooseMenuItem(h, coretest::kExitId));
    ASSERT_TRUE(d.restore(h));
  });
  script.then([](headless::Desktop& d) {
    HWND h = d.mainWindow();
    EXPECT_FALSE(d.chooseMenuItem(h, kDoId));  // grayed in the resource
    EXPECT_FALSE(d.chooseMenuItem(h, 999));
    // A grayed popup keeps its items from being chosen.
    HMENU main = GetMenu(h);
    // A popup has no command id of its own, so it is addressed by position: 0 is File.
    EXPECT_EQ(EnableMenuItem(main, 0, MF_BYPOSITION | MF_GRAYED), MF_ENABLED);
    EXPECT_FALSE(d.system().chooseMenuItem(h, coretest::kExitId));
    EnableMenuItem(main, 0, MF_BYPOSITION | MF_ENABLED);
    EXPECT_TRUE(d.system().chooseMenuItem(h, coretest::kExitId));
  });
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(r.ended);
  // Of the five choices tried, only the last was accepted, so the refused ones sent nothing.
  EXPECT_EQ(state().messages(WM_COMMAND).size(), 1u);
}

}  // namespace
