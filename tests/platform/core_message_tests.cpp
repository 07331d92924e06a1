// Messages and default processing: sends and posts, system commands, close,
// end of session, message boxes, drops.
#include <gtest/gtest.h>

#include "tests/platform/core_program.h"

namespace {

using coretest::state;

// The hook answers only 0x0500, with wParam + lParam, so 40 and 2 coming back as 42 shows that a
// send returns the window procedure's own result. Sends to an unknown or null handle return 0 and
// reach no procedure, which is why the log still holds one entry.
TEST(Messages, SendCallsAtOncePostWaitsForTheLoop) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  // Creation leaves messages queued. They are drained and the log cleared, so that the counts
  // below cover this test's messages alone.
  ds.drain();
  state().log.clear();
  state().hook = [](HWND, UINT msg, WPARAM wParam, LPARAM lParam,
                    LRESULT& result) {
    if (msg != 0x0500) return false;
    result = static_cast<LRESULT>(wParam) + lParam;
    return true;
  };
  EXPECT_EQ(SendMessage(h, 0x0500, 40, 2), 42);
  EXPECT_EQ(SendMessage(HWND(0x7777), 0x0500, 40, 2), 0);
  EXPECT_EQ(SendMessage(HWND(), 0x0500, 40, 2), 0);
  EXPECT_EQ(state().log.size(), 1u);

  EXPECT_TRUE(PostMessage(h, 0x0500, 1, 2));
  EXPECT_TRUE(PostMessage(h, 0x0501, 3, 4));
  // A bad handle is refused at the time of posting. The two good posts are queued but not yet in
  // the log, which grows from 1 to 3 entries only once the loop runs.
  EXPECT_FALSE(PostMessage(HWND(0x7777), 0x0500, 1, 2));
  EXPECT_EQ(state().log.size(), 1u);
  ds.drain();
  ASSERT_EQ(state().log.size(), 3u);
  EXPECT_EQ(state().log[1].msg, 0x0500);  // in the order posted
  EXPECT_EQ(state().log[2].msg, 0x0501);
  EXPECT_EQ(state().log[2].lParam, 4);
}

TEST(Messages, QuitEndsTheLoopWithItsCode) {
  // There is no drain after the create here: it would use up the pending paint that the quit has
  // to overtake.
  coretest::DirectSystem ds;
  HWND h = ds.create();
  PostMessage(h, 0x0500, 0, 0);
  PostQuitMessage(7);
  MSG m;
  ASSERT_TRUE(GetMessage(&m, HWND(), 0, 0));
  EXPECT_EQ(m.message, 0x0500);  // posted messages first
  // Painting is due, but the quit comes before it.
  EXPECT_FALSE(GetMessage(&m, HWND(), 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7);
}

// A busy program looks without waiting: the host is let in first (unless
// told not to), what it posts then is there to be taken, a range takes only
// its messages, and a paint is due until the window is painted.
TEST(Messages, PeekMessageNeverWaitsAndLetsTheHostInFirst) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  ds.drain();
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, HWND(), 0, 0, PM_REMOVE));
  EXPECT_EQ(ds.host.polls, 1);
  EXPECT_FALSE(PeekMessage(&m, HWND(), 0, 0, PM_REMOVE | PM_NOYIELD));
  EXPECT_EQ(ds.host.polls, 1);

  // Both messages arrive during the poll itself, 0x0500 first, so the range has to pass over the
  // head of the queue to find 0x0600. The handler is removed straight after, as a later poll would
  // post the pair again.
  ds.host.onPoll = [h] {
    PostMessage(h, 0x0500, 1, 0);
    PostMessage(h, 0x0600, 2, 0);
  };
  ASSERT_TRUE(PeekMessage(&m, HWND(), 0x0600, 0x0600, PM_NOREMOVE));
  ds.host.onPoll = nullptr;
  EXPECT_EQ(m.message, 0x0600u);
  // PM_NOREMOVE left 0x0600 in the queue, so this peek takes it and the next finds none. The
  // skipped 0x0500 keeps its place until a peek without a range.
  ASSERT_TRUE(PeekMessage(&m, h, 0x0600, 0x0600, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2);
  EXPECT_FALSE(PeekMessage(&m, HWND(), 0x0600, 0x0600, PM_REMOVE));
  ASSERT_TRUE(PeekMessage(&m, HWND(), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, 0x0500u);

  InvalidateRect(h, nullptr, TRUE);
  ASSERT_TRUE(PeekMessage(&m, HWND(), WM_PAINT, WM_PAINT, PM_REMOVE));
  EXPECT_EQ(m.message, WM_PAINT);
  EXPECT_EQ(m.hwnd, h);
  // PM_REMOVE does not use up a paint: the second peek is given it again, and it goes away only
  // after the dispatch.
  EXPECT_TRUE(PeekMessage(&m, HWND(), WM_PAINT, WM_PAINT, PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_FALSE(PeekMessage(&m, HWND(), WM_PAINT, WM_PAINT, PM_REMOVE));

  PostQuitMessage(3);
  ASSERT_TRUE(PeekMessage(&m, HWND(), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3);
  // The quit is handed out once; after that the queue is empty again.
  EXPECT_FALSE(PeekMessage(&m, HWND(), 0, 0, PM_REMOVE));
}

TEST(DefWindowProc, SystemCommandsAndTheirEffects) {
  // A command and the state expected after it; moveSizes is how often the host is asked to begin a
  // move or size.
  struct Case {
    WPARAM command;
    bool iconic;
    bool maximized;
    bool exists;
    int moveSizes;
  };
  const Case cases[] = {
      {SC_MINIMIZE, true, false, true, 0},
      {SC_MAXIMIZE, false, true, true, 0},
      {SC_RESTORE, false, false, true, 0},
      {SC_SIZE, false, false, true, 1},
      {SC_MOVE, false, false, true, 1},
      {SC_TASKLIST, false, false, true, 0},
      {SC_CLOSE, false, false, false, 0},
      {SC_MINIMIZE | 0x0002, true, false, true, 0},  // low bits are ours
  };
  for (const Case& c : cases) {
    // Each case needs a fresh system, since a command leaves its window minimized, maximized or
    // destroyed.
    coretest::DirectSystem ds;
    HWND h = ds.create();
    EXPECT_EQ(DefWindowProc(h, WM_SYSCOMMAND, c.command, 0), 0);
    EXPECT_EQ(IsWindow(h) != FALSE, c.exists) << c.command;
    if (c.exists) {
      EXPECT_EQ(IsIconic(h) != FALSE, c.iconic) << c.command;
      EXPECT_EQ(ds.system.window(h).maximized, c.maximized) << c.command;
    } else {
      // The window does not just vanish: the command reaches it as one WM_CLOSE.
      EXPECT_EQ(state().messages(WM_CLOSE).size(), 1u);
    }
    // This must be an ASSERT, because the lines below index the first entry.
    ASSERT_EQ(ds.host.moveSizes.size(), static_cast<std::size_t>(c.moveSizes));
    if (c.moveSizes) {
      EXPECT_EQ(ds.host.moveSizes[0].first, h);
      EXPECT_EQ(ds.host.moveSizes[0].second, c.command == SC_SIZE);
    }
  }
}

TEST(DefWindowProc, MovingOrSizingEndsWithTheHostsRectangle) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  // The command only asks the host to start. The rectangle stays as it is until the host reports
  // the outcome through userMoved.
  DefWindowProc(h, WM_SYSCOMMAND, SC_SIZE, 0);
  ASSERT_EQ(ds.host.moveSizes.size(), 1u);
  state().log.clear();
  ASSERT_TRUE(ds.system.userMoved(h, RECT{50, 60, 450, 360}));
  EXPECT_EQ(ds.system.window(h).rect.left, 50);
  EXPECT_EQ(ds.system.window(h).rect.bottom, 360);
  auto sizes = state().messages(WM_SIZE);
  ASSERT_EQ(sizes.size(), 1u);
  RECT client;
  GetClientRect(h, &client);
  // WM_SIZE carries the client area, width in the low word and height in the high word, not the
  // 400 by 300 window rectangle.
  EXPECT_EQ(LOWORD(sizes[0].lParam), client.right);
  EXPECT_EQ(HIWORD(sizes[0].lParam), client.bottom);
  EXPECT_FALSE(ds.system.userMoved(HWND(0x7777), RECT{}));

  // An icon moves without changing its size or the restored placement.
  ShowWindow(h, SW_MINIMIZE);
  state().log.clear();
  // The host reports 495 by 494, but only the corner is taken: the icon stays 32 by 32, so its
  // right edge is 5 + 32 = 37 and its bottom 6 + 32 = 38.
  ASSERT_TRUE(ds.system.userMoved(h, RECT{5, 6, 500, 500}));
  RECT icon = ds.system.window(h).rect;
  EXPECT_EQ(icon.left, 5);
  EXPECT_EQ(icon.top, 6);
  EXPECT_EQ(icon.right, 37);
  EXPECT_EQ(icon.bottom, 38);
  EXPECT_TRUE(state().messages(WM_SIZE).empty());
  ShowWindow(h, SW_RESTORE);
  EXPECT_EQ(ds.system.window(h).rect.left, 50);
  EXPECT_EQ(ds.system.window(h).rect.bottom, 360);
}

TEST(DefWindowProc, CloseTextAndEndOfSession) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  EXPECT_EQ(DefWindowProc(h, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(DefWindowProc(h, WM_INITMENU, 0, 0), 0);
  char buf[5];
  SetWindowText(h, "Longer title");
  // Five bytes hold four characters and the terminator, so the title is cut, while
  // WM_GETTEXTLENGTH below still counts all 12.
  EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "Long");
  EXPECT_EQ(DefWindowProc(h, WM_GETTEXTLENGTH, 0, 0), 12);
  EXPECT_EQ(DefWindowProc(h, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(DefWindowProc(h, WM_QUERYENDSESSION, 0, 0), 0);  // gone
}

TEST(EndSession, ARefusalKeepsTheSessionAndTellsEveryoneAsked) {
  coretest::DirectSystem ds;
  HWND a = ds.create();
  HWND b = ds.create();
  // Only b refuses; the same question to a falls through to the usual handling. Both then get
  // WM_ENDSESSION, with wParam FALSE because the session goes on.
  state().hook = [&](HWND h, UINT msg, WPARAM, LPARAM, LRESULT& result) {
    if (msg == WM_QUERYENDSESSION && h == b) {
      result = FALSE;
      return true;
    }
    return false;
  };
  EXPECT_FALSE(ds.system.endSession());
  auto ends = state().messages(WM_ENDSESSION);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].hwnd, a);
  EXPECT_EQ(ends[0].wParam, FALSE);
  EXPECT_TRUE(IsWindow(a));
  EXPECT_TRUE(IsWindow(b));
}

TEST(MessageBox, AsksTheHostWithDefaultsAndOnlyTakesItsButtons) {
  // The host's answer counts only if the box has that button: IDYES to an OK/Cancel box becomes
  // IDCANCEL, and IDOK to a Yes/No box becomes IDNO. A null caption becomes "Error".
  struct Case {
    LPCSTR caption;
    UINT flags;
    int hostAnswer;
    int result;
  };
  const Case cases[] = {
      {nullptr, MB_OK | MB_ICONEXCLAMATION, IDOK, IDOK},
      {"Test", MB_YESNO | MB_ICONQUESTION, IDYES, IDYES},
      {"Test", MB_YESNOCANCEL, IDCANCEL, IDCANCEL},
      {"Test", MB_OKCANCEL, IDYES, IDCANCEL},  // not a button of the box
      {"Test", MB_YESNO, IDOK, IDNO},
  };
  for (const Case& c : cases) {
    coretest::DirectSystem ds;
    HWND h = ds.create();
    ds.host.answer = c.hostAnswer;
    EXPECT_EQ(MessageBox(h, "Text", c.caption, c.flags), c.result);
    ASSERT_EQ(ds.host.boxes.size(), 1u);
    EXPECT_EQ(ds.host.boxes[0].owner, h);
    EXPECT_EQ(ds.host.boxes[0].text, "Text");
    EXPECT_EQ(ds.host.boxes[0].caption, c.caption ? c.caption : "Error");
    EXPECT_EQ(ds.host.boxes[0].flags, c.flags);
  }
  coretest::DirectSystem ds;
  // Without an owner the box is still shown, and a null text reaches the host as an empty string.
  EXPECT_EQ(MessageBox(HWND(), nullptr, nullptr, MB_OK), IDOK);
  EXPECT_FALSE(ds.host.boxes[0].owner);
  EXPECT_EQ(ds.host.boxes[0].text, "");
}

TEST(Drops, GoToTheNearestWindowThatAcceptsFiles) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  HWND list = GetWindow(h, GW_CHILD);
  ds.drain();
  // Neither the window nor its parent accepts files yet, so a drop on either is refused.
  EXPECT_FALSE(ds.system.dropFiles(h, {"/tmp/a"}, POINT{1, 1}));
  EXPECT_FALSE(ds.system.dropFiles(list, {"/tmp/a"}, POINT{1, 1}));
  // Cleared so that the kAcceptFiles bit can come only from the call below.
  ds.host.changes.clear();
  DragAcceptFiles(h, TRUE);
  EXPECT_TRUE(ds.host.changesOf(h) & win16::kAcceptFiles);
  EXPECT_TRUE(ds.system.window(h).acceptsFiles);
  state().log.clear();
  // The list itself accepts nothing, so the drop climbs to its parent h, which gets the message.
  EXPECT_TRUE(ds.system.dropFiles(list, {"/tmp/a", "/tmp/b c"}, POINT{1, 1}));
  EXPECT_TRUE(state().log.empty());  // posted, not sent
  ds.drain();
  auto drops = state().messages(WM_DROPFILES);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].hwnd, h);
  HDROP drop(drops[0].wParam);
  // Index 0xFFFF asks for the number of files; other indexes count from 0, so 1 is the second
  // path, its space kept.
  EXPECT_EQ(DragQueryFile(drop, 0xFFFF, nullptr, 0), 2);
  char buf[16];
  DragQueryFile(drop, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "/tmp/b c");
  // The handle is finished with only after the last query on it.
  DragFinish(drop);
  DragAcceptFiles(h, FALSE);
  EXPECT_FALSE(ds.system.dropFiles(h, {"/tmp/a"}, POINT{1, 1}));
  EXPECT_FALSE(ds.system.dropFiles(HWND(0x7777), {"/tmp/a"}, POINT{1, 1}));
}

}  // namespace
