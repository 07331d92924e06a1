// Windows: classes, creation, the WM_SIZE rules, destruction.
#include <gtest/gtest.h>

#include "platform/internal.h"
#include "tests/platform/core_program.h"

namespace {

using coretest::state;

// Follows windows from class registration through creation, sizing and activation to destruction,
// and checks both the messages their procedure receives and the records the System keeps. Most
// tests call the API on a DirectSystem and see results at once. The test of size changes instead
// runs the whole program on the headless host, with scripted steps between its messages, and the
// last test runs the module on a bare System. All share one program state, which must be reset
// before a hook or an answer is set in it.
constexpr UINT kPrivateMessage = 0x0500;

TEST(System, OneIsCurrentAtATimeAndEachStartsClean) {
  coretest::RecordingHost outerHost;
  // Constructing a System makes it the current one, which the free API functions then work on.
  win16::System outer(outerHost);
  EXPECT_EQ(win16::System::current(), &outer);
  // The list box class is there without any registration, so this needs no setup.
  HWND h = CreateWindow("listbox", "", WS_POPUP, 0, 0, 5, 5, HWND(), HMENU(),
                        HINSTANCE(), nullptr);
  ASSERT_TRUE(h);
  {
    coretest::RecordingHost innerHost;
    // Declared after its host, so it is destroyed first; leaving the block makes the outer System
    // current again.
    win16::System inner(innerHost);
    EXPECT_EQ(win16::System::current(), &inner);
    // A handle means something only to the System that made it.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(inner.topLevelWindows().empty());
  }
  EXPECT_EQ(win16::System::current(), &outer);
  EXPECT_TRUE(IsWindow(h));
}

TEST(WindowClasses, NamesAreUniqueAndFoundWithoutRegardToCase) {
  coretest::DirectSystem ds;
  WNDCLASS wc{};
  wc.lpfnWndProc = coretest::WndProc;
  // The first two clash with the class registered by DirectSystem, the third with the built-in
  // list box, whatever the case of the letters.
  for (const char* name : {"TESTWND", "testwnd", "ListBox"}) {
    wc.lpszClassName = name;
    EXPECT_EQ(RegisterClass(&wc), 0) << name;
  }
  wc.lpszClassName = nullptr;
  EXPECT_EQ(RegisterClass(&wc), 0);
  // A name not yet taken, so the missing procedure is the only reason left to refuse.
  wc.lpszClassName = "NoProc";
  wc.lpfnWndProc = nullptr;
  EXPECT_EQ(RegisterClass(&wc), 0);

  HWND h = CreateWindow("tEsTwNd", "x", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                        HWND(), HMENU(), HINSTANCE(), nullptr);
  EXPECT_TRUE(h);
  // The record keeps the spelling used at registration, not the one passed to CreateWindow.
  EXPECT_EQ(ds.system.window(h).className, "TestWnd");
  EXPECT_FALSE(CreateWindow("NoSuchClass", "x", WS_OVERLAPPEDWINDOW, 0, 0, 10,
                            10, HWND(), HMENU(), HINSTANCE(), nullptr));
  // A child needs a parent.
  EXPECT_FALSE(CreateWindow("listbox", nullptr, WS_CHILD, 0, 0, 10, 10, HWND(),
                            HMENU(1), HINSTANCE(), nullptr));
}

TEST(CreateWindow, SendsCreateWithItsArgumentsBeforeReturning) {
  coretest::DirectSystem ds;
  int param = 0;
  CREATESTRUCT seen{};
  std::string titleInCreate;
  state().hook = [&](HWND h, UINT msg, WPARAM, LPARAM lParam, LRESULT&) {
    if (msg == WM_CREATE) {
      // Copied so that the fields can be compared after the call has returned.
      seen = *reinterpret_cast<const CREATESTRUCT*>(lParam);
      char buf[16];
      // The title must already be set when WM_CREATE arrives.
      GetWindowText(h, buf, sizeof buf);
      titleInCreate = buf;
    }
    // Left unhandled so that the procedure goes on to create its list box, which is checked below.
    return false;
  };
  HWND h = CreateWindow("TestWnd", "Caption", WS_OVERLAPPEDWINDOW, 10, 20, 300,
                        200, HWND(), HMENU(), HINSTANCE(0x1234), &param);
  ASSERT_TRUE(h);
  EXPECT_EQ(seen.lpCreateParams, &param);
  EXPECT_EQ(seen.hInstance, HINSTANCE(0x1234));
  EXPECT_EQ(std::string(seen.lpszName), "Caption");
  EXPECT_EQ(std::string(seen.lpszClass), "TestWnd");
  EXPECT_EQ(seen.x, 10);
  EXPECT_EQ(seen.y, 20);
  EXPECT_EQ(seen.cx, 300);
  EXPECT_EQ(seen.cy, 200);
  EXPECT_EQ(static_cast<DWORD>(seen.style), WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(titleInCreate, "Caption");
  EXPECT_EQ(GetWindowWord(h, GWW_HINSTANCE), 0x1234);
  // The list box made in WM_CREATE is the window's child, with its id.
  HWND list = GetWindow(h, GW_CHILD);
  ASSERT_TRUE(list);
  EXPECT_EQ(GetParent(list), h);
  // For a child window the menu argument holds its id, here HMENU(1).
  EXPECT_EQ(GetWindowWord(list, GWW_ID), 1);
  // Created hidden: shown only when asked.
  EXPECT_FALSE(IsWindowVisible(h));
  // The result tells whether the window was visible before the call: false the first time, true
  // when it is hidden again.
  EXPECT_FALSE(ShowWindow(h, SW_SHOWNORMAL));
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
}

TEST(CreateWindow, MinusOneFromCreateFailsAndLeavesNoWindow) {
  coretest::DirectSystem ds;
  // Set after the constructor's reset, which would wipe it. The procedure then returns -1 before
  // it creates the list box.
  state().createResult = -1;
  EXPECT_FALSE(ds.create());
  EXPECT_TRUE(ds.system.topLevelWindows().empty());
  EXPECT_EQ(state().messages(WM_CREATE).size(), 1u);
  // Creation gives up right after WM_CREATE, before any size is announced.
  EXPECT_TRUE(state().messages(WM_SIZE).empty());
  ASSERT_FALSE(ds.host.changes.empty());
  // The host has heard of the window by now, so the last notice it gets must be that it is
  // destroyed.
  EXPECT_TRUE(ds.host.changes.back().second & win16::kDestroyed);
}

TEST(CreateWindow, DefaultPlacementLiesOnTheDesktop) {
  coretest::DirectSystem ds;
  RECT area = ds.host.desktopArea();
  // Repeated because later default positions have to fit on the desktop as well as the first.
  for (int i = 0; i < 3; ++i) {
    HWND h =
        CreateWindow("TestWnd", "x", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                     CW_USEDEFAULT, 0, HWND(), HMENU(), HINSTANCE(), nullptr);
    RECT r = ds.system.window(h).rect;
    EXPECT_GE(r.left, area.left);
    EXPECT_GE(r.top, area.top);
    EXPECT_LE(r.right, area.right);
    EXPECT_LE(r.bottom, area.bottom);
    // The height passed is 0, so a size above 100 shows that the default was used for both
    // dimensions.
    EXPECT_GT(r.right - r.left, 100);
    EXPECT_GT(r.bottom - r.top, 100);
  }
}

// The size a window procedure was told last, and the list box's size.
struct Sizes {
  // The wParam of WM_SIZE, one of the SIZE_ values.
  WPARAM kind;
  int cx, cy;
};

// Reads the log backwards in effect: keeps the WM_SIZE entries of this window, since others of the
// class log there too, and unpacks the last. With none it returns 0xFFFF and -1, which match no
// real size.
Sizes lastSize(HWND h) {
  auto sizes = state().messages(WM_SIZE);
  std::erase_if(sizes, [&](const coretest::Logged& l) { return l.hwnd != h; });
  if (sizes.empty()) return {0xFFFF, -1, -1};
  const auto& l = sizes.back();
  return {l.wParam, LOWORD(l.lParam), HIWORD(l.lParam)};
}

TEST(WmSize, FollowsEveryStateChangeAndKeepsTheChildFitted) {
  coretest::reset();
  struct Step {
    WPARAM command;  // 0: the state after creation
    WPARAM kind;
    bool iconic;
  };
  const Step steps[] = {
      {0, SIZE_MINIMIZED, true},           {SC_RESTORE, SIZE_RESTORED, false},
      {SC_MINIMIZE, SIZE_MINIMIZED, true}, {SC_MAXIMIZE, SIZE_MAXIMIZED, false},
      {SC_RESTORE, SIZE_RESTORED, false},
  };
  // Counts the callbacks that got to their end, so that skipped steps can't pass unnoticed.
  std::size_t checked = 0;
  headless::Script script;
  for (const Step& step : steps) {
    // Each step takes two callbacks: this one posts the command, the next sees its effect once the
    // program has handled it. They run later, inside headless::run, so the step is captured by
    // value.
    script.then([&, step](headless::Desktop& d) {
      HWND h = d.mainWindow();
      if (step.command) {
        std::size_t before = state().messages(WM_SIZE).size();
        ASSERT_TRUE(d.systemCommand(h, step.command));
        // The command is posted: nothing happens until it is delivered.
        EXPECT_EQ(state().messages(WM_SIZE).size(), before);
        return;
      }
      // Reached only by the first step, which posts nothing and looks at the minimised state the
      // program starts in.
      Sizes s = lastSize(h);
      EXPECT_EQ(s.kind, SIZE_MINIMIZED);
      ++checked;
    });
    script.then([&, step](headless::Desktop& d) {
      HWND h = d.mainWindow();
      Sizes s = lastSize(h);
      RECT client;
      GetClientRect(h, &client);
      EXPECT_EQ(s.kind, step.kind) << step.command;
      EXPECT_EQ(d.iconic(h), step.iconic);
      EXPECT_EQ(s.cx, client.right);
      EXPECT_EQ(s.cy, client.bottom);
      if (step.iconic) {
        EXPECT_EQ(s.cx, 32);
        EXPECT_EQ(s.cy, 32);
      }
      // The surface has to be resized along with the client area, or painting would not fit it.
      EXPECT_EQ(d.surface(h).width, client.right);
      EXPECT_EQ(d.surface(h).height, client.bottom);
      // The procedure moves the list box on every WM_SIZE; its rectangle is relative to the
      // parent, so it must equal the client area.
      RECT list = d.system().window(d.list(h)).rect;
      EXPECT_EQ(list.left, 0);
      EXPECT_EQ(list.top, 0);
      EXPECT_EQ(list.right, client.right);
      EXPECT_EQ(list.bottom, client.bottom);
      ++checked;
    });
  }
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(r.failures.empty());
  // Five second callbacks, plus the first callback of the step without a command.
  EXPECT_EQ(checked, 6u);
  // The first WM_SIZE came before WinMain showed the window: from
  // CreateWindow itself.
  auto& log = state().log;
  auto firstSize = std::find_if(log.begin(), log.end(),
                                [](auto& l) { return l.msg == WM_SIZE; });
  auto firstShow = std::find_if(log.begin(), log.end(),
                                [](auto& l) { return l.msg == WM_SHOWWINDOW; });
  ASSERT_NE(firstSize, log.end());
  // Compares positions in the log, where a smaller index means an earlier message.
  EXPECT_LT(firstSize - log.begin(), firstShow - log.begin());
}

TEST(WmSize, RestoredSizeIsKeptWhileIconic) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  RECT before;
  GetClientRect(h, &before);
  ShowWindow(h, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(h));
  RECT icon;
  GetClientRect(h, &icon);
  EXPECT_EQ(icon.right, 32);
  EXPECT_EQ(ds.system.surface(h).width, 32);
  std::size_t sizes = state().messages(WM_SIZE).size();
  ShowWindow(h, SW_SHOWMINNOACTIVE);  // already iconic: no new size
  EXPECT_EQ(state().messages(WM_SIZE).size(), sizes);
  // The placement from before minimising must come back, although the client area and surface
  // shrank to 32 x 32 in between.
  ShowWindow(h, SW_RESTORE);
  RECT after;
  GetClientRect(h, &after);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_EQ(lastSize(h).kind, SIZE_RESTORED);
}

TEST(ShowWindow, ActivatesUnlessToldNotToAndMinimisingGivesItUp) {
  struct Case {
    const char* name;
    int command;
    bool activeBefore;  // the window is active when the command comes
    bool activeAfter;
  } const cases[] = {
      {"shown normal", SW_SHOWNORMAL, false, true},
      {"restored", SW_RESTORE, false, true},
      {"shown", SW_SHOW, false, true},
      {"shown minimised", SW_SHOWMINIMIZED, false, true},
      {"shown maximised", SW_SHOWMAXIMIZED, false, true},
      {"shown minimised without activation", SW_SHOWMINNOACTIVE, false, false},
      {"an active window shown minimised without activation",
       SW_SHOWMINNOACTIVE, true, true},
      {"an active window minimised", SW_MINIMIZE, true, false},
      {"an active window hidden", SW_HIDE, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coretest::DirectSystem ds;
    HWND h = ds.create(WS_OVERLAPPEDWINDOW);
    // Creating a window without WS_VISIBLE doesn't activate it, so each case starts from an
    // inactive one.
    EXPECT_FALSE(ds.system.window(h).active) << "created hidden";
    if (c.activeBefore) ShowWindow(h, SW_SHOWNORMAL);
    ASSERT_EQ(ds.system.window(h).active, c.activeBefore);
    // The two ways to minimise differ: SW_SHOWMINNOACTIVE leaves activation as it was, on or off,
    // while SW_MINIMIZE takes it away.
    ShowWindow(h, c.command);
    EXPECT_EQ(ds.system.window(h).active, c.activeAfter);
  }
}

TEST(ShowWindow, OneWindowIsActiveAtATimeAndNoneAfterItIsDestroyed) {
  coretest::DirectSystem ds;
  HWND a = ds.create(WS_OVERLAPPEDWINDOW);
  HWND b = ds.create(WS_OVERLAPPEDWINDOW);
  ShowWindow(a, SW_SHOWNORMAL);
  ShowWindow(b, SW_SHOWNORMAL);
  // Activating b has to clear the flag on a.
  EXPECT_FALSE(ds.system.window(a).active);
  EXPECT_TRUE(ds.system.window(b).active);
  DestroyWindow(b);
  // Activation isn't handed on to the remaining window.
  EXPECT_FALSE(ds.system.window(a).active);
  ShowWindow(a, SW_SHOWMINNOACTIVE);
  EXPECT_FALSE(ds.system.window(a).active);
}

TEST(DestroyWindow, DestroysChildrenFirstAndInvalidatesEveryHandle) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  HWND list = GetWindow(h, GW_CHILD);
  // This child uses the test class, so its messages are logged, unlike those of the built-in list
  // box.
  HWND mine = CreateWindow("TestWnd", nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 5,
                           5, h, HMENU(2), HINSTANCE(), nullptr);
  ASSERT_TRUE(list);
  ASSERT_TRUE(mine);
  EXPECT_EQ(GetWindow(h, GW_CHILD), mine);  // the newest child is on top
  EXPECT_EQ(GetWindow(mine, GW_HWNDNEXT), list);
  // Taken before the window dies, to show at the end that its release then fails.
  HDC dc = GetWindowDC(h);
  // Still queued when the window is destroyed, so the last check can prove that it is dropped.
  PostMessage(h, WM_COMMAND, 5, 0);
  state().log.clear();

  ASSERT_TRUE(DestroyWindow(h));
  // WM_DESTROY reaches the parent first; its children are gone before the
  // parent's last message.
  std::vector<std::pair<HWND, UINT>> order;
  for (auto& l : state().log)
    if (l.msg == WM_DESTROY || l.msg == WM_NCDESTROY)
      order.emplace_back(l.hwnd, l.msg);
  // The list box goes too, but its own procedure writes no log, so it is missing from this order.
  EXPECT_EQ(order, (std::vector<std::pair<HWND, UINT>>{{h, WM_DESTROY},
                                                       {mine, WM_DESTROY},
                                                       {mine, WM_NCDESTROY},
                                                       {h, WM_NCDESTROY}}));
  for (HWND dead : {h, list, mine}) {
    state().log.clear();
    EXPECT_FALSE(IsWindow(dead));
    EXPECT_FALSE(ds.system.exists(dead));
    EXPECT_EQ(SendMessage(dead, kPrivateMessage, 1, 2), 0);
    EXPECT_FALSE(PostMessage(dead, WM_COMMAND, 1, 0));
    EXPECT_FALSE(DestroyWindow(dead));
    EXPECT_FALSE(ShowWindow(dead, SW_SHOW));
    EXPECT_FALSE(MoveWindow(dead, 0, 0, 1, 1, TRUE));
    EXPECT_FALSE(GetWindow(dead, GW_CHILD));
    EXPECT_FALSE(GetWindowDC(dead));
    EXPECT_EQ(GetWindowWord(dead, GWW_HINSTANCE), 0);
    char buf[8] = "x";
    EXPECT_EQ(GetWindowText(dead, buf, sizeof buf), 0);
    // This call and the next return nothing, so only the empty log can show that they had no
    // effect.
    SetWindowText(dead, "y");
    InvalidateRect(dead, nullptr, TRUE);
    EXPECT_TRUE(state().log.empty());
  }
  EXPECT_EQ(ReleaseDC(h, dc), 0);
  EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_TRUE(ds.system.topLevelWindows().empty());
  // Nothing posted to the dead window is delivered.
  ds.drain();
  EXPECT_TRUE(state().messages(WM_COMMAND).empty());
}

TEST(DestroyWindow, WhileIconicAndFromItsOwnDestroyMessage) {
  coretest::DirectSystem ds;
  HWND h = ds.create(WS_OVERLAPPEDWINDOW | WS_MINIMIZE | WS_VISIBLE);
  int destroys = 0;
  state().hook = [&](HWND hw, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg == WM_DESTROY) {
      ++destroys;
      // The nested call reports success but sends no second WM_DESTROY; otherwise this hook would
      // call itself without end.
      EXPECT_TRUE(DestroyWindow(hw));  // already on its way: no second round
    }
    return false;
  };
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_EQ(destroys, 1);
  EXPECT_FALSE(IsWindow(h));
}

}  // namespace

namespace {

TEST(Instances, ClassesGoWithTheLastInstanceOfTheirModule) {
  coretest::reset();
  // Not a DirectSystem, because that registers TestWnd itself and the program's own registration
  // would then fail as a duplicate. The host comes first because the System is built on it.
  struct {
    coretest::RecordingHost host;
    win16::System system{host};
  } ds;
  // Runs when the loop has nothing left to deliver. The posted quit ends WinMain with code 0;
  // without it the run would not return.
  ds.host.onWait = [] { PostQuitMessage(0); };
  ASSERT_EQ(ds.system.runModule(coretest::module(), "", SW_SHOW), 0);
  EXPECT_NE(state().registered, 0);
  // Kept now, since the reset further down clears the state that holds it.
  HINSTANCE first = state().instance;
  EXPECT_TRUE(ds.system.topLevelWindows().empty());  // gone with its task
  EXPECT_FALSE(win16::detail::moduleOf(first));

  // A later run is a first instance again and registers anew.
  coretest::reset();
  ASSERT_EQ(ds.system.runModule(coretest::module(), "", SW_SHOW), 0);
  EXPECT_FALSE(state().prevInstance);
  // The reset set this to 0, and a class left over from the first run would make RegisterClass
  // return 0, so a non-zero value proves that the old class went.
  EXPECT_NE(state().registered, 0);
}

}  // namespace
