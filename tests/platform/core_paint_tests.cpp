// Painting: WM_PAINT synthesis, erasing with class brushes, icons over the
// desktop colour, window DCs, and paints while a message box is up.
#include <gtest/gtest.h>

#include "tests/platform/core_program.h"

namespace {

using coretest::state;

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

TEST(Painting, IconIsDrawnThroughItsMaskOverTheErasedDesktopColour) {
  coretest::reset();
  headless::Script script;
  script.then([](headless::Desktop& d) {
    HWND h = d.mainWindow();
    ASSERT_EQ(d.surface(h).width, 32);
    ASSERT_EQ(d.surface(h).height, 32);
    const std::uint32_t desktop = d.desktopRgb();  // alpha 0: see-through
    struct Probe {
      int x, y;
      std::uint32_t argb;
    };
    for (Probe p :
         {Probe{0, 0, desktop}, Probe{7, 12, desktop}, Probe{24, 12, desktop},
          Probe{31, 31, desktop}, Probe{8, 8, kWhite}, Probe{23, 8, kWhite},
          Probe{8, 9, kRed}, Probe{23, 23, kRed}})
      EXPECT_EQ(d.pixel(h, p.x, p.y), p.argb) << p.x << "," << p.y;
  });
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(r.failures.empty());
  // One paint, erased by BeginPaint through the default procedure.
  EXPECT_EQ(state().paints, 1);
  EXPECT_EQ(state().messages(WM_ERASEBKGND).size(), 1u);
}

TEST(Painting, DesktopColourIsTheBackgroundSystemColour) {
  coretest::DirectSystem ds;
  COLORREF c = GetSysColor(COLOR_BACKGROUND);
  EXPECT_EQ(c, ds.system.desktopColour());
  EXPECT_EQ(c & 0xFF000000u, 0u);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x00FFFFFFu);
  EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), 0u);
  EXPECT_TRUE(LoadCursor(HINSTANCE(), IDC_ARROW));
}

TEST(Painting, EraseUsesTheClassBrushOrLeavesItToTheProgram) {
  struct Case {
    HBRUSH brush;
    LRESULT erased;
    std::uint32_t pixel;
  };
  for (Case c : {Case{HBRUSH(COLOR_BACKGROUND + 1), 1, 0},
                 Case{HBRUSH(COLOR_WINDOW + 1), 1, kWhite},
                 Case{HBRUSH(), 0, 0x12345678}}) {
    coretest::DirectSystem ds;
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.hbrBackground = c.brush;
    wc.lpszClassName = "Brushed";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND h = CreateWindow("Brushed", "", WS_POPUP | WS_VISIBLE, 0, 0, 4, 4,
                          HWND(), HMENU(), HINSTANCE(), nullptr);
    auto& pixels = const_cast<win16::Surface&>(ds.system.surface(h)).pixels;
    std::fill(pixels.begin(), pixels.end(), 0x12345678u);
    HDC dc = GetWindowDC(h);
    EXPECT_EQ(SendMessage(h, WM_ERASEBKGND, dc.value, 0), c.erased);
    ReleaseDC(h, dc);
    std::uint32_t expected =
        c.pixel ? c.pixel
                : coretest::desktopArgb(GetSysColor(COLOR_BACKGROUND));
    EXPECT_EQ(ds.system.surface(h).at(3, 3), expected);
    InvalidateRect(h, nullptr, TRUE);
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    EXPECT_EQ(ps.fErase, c.erased ? FALSE : TRUE);  // the program's to do
    EndPaint(h, &ps);
  }
}

TEST(Painting, PaintComesWhenTheQueueIsEmptyAndEraseOnlyWhenAsked) {
  coretest::DirectSystem ds;
  HWND h = ds.create();
  ds.drain();  // the first paint after showing
  ASSERT_EQ(state().paints, 1);
  state().log.clear();

  RECT part{10, 10, 20, 20};
  InvalidateRect(h, &part, FALSE);
  InvalidateRect(h, nullptr, FALSE);  // two invalidations, one paint
  PostMessage(h, WM_COMMAND, 99, 0);
  PAINTSTRUCT seen{};
  state().hook = [&](HWND hw, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg != WM_PAINT) return false;
    BeginPaint(hw, &seen);
    EndPaint(hw, &seen);
    return true;
  };
  ds.drain();
  std::vector<UINT> order;
  for (auto& l : state().log) order.push_back(l.msg);
  EXPECT_EQ(order, (std::vector<UINT>{WM_COMMAND, WM_PAINT}));
  RECT client;
  GetClientRect(h, &client);
  EXPECT_EQ(seen.rcPaint.right, client.right);
  EXPECT_EQ(seen.rcPaint.bottom, client.bottom);
  EXPECT_EQ(seen.fErase, FALSE);

  // Validated: nothing more to paint. With erasing, the erase comes first.
  state().log.clear();
  ds.drain();
  EXPECT_TRUE(state().log.empty());
  InvalidateRect(h, &part, TRUE);
  ds.drain();
  order.clear();
  for (auto& l : state().log) order.push_back(l.msg);
  EXPECT_EQ(order, (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  EXPECT_EQ(seen.rcPaint.left, 10);
  EXPECT_EQ(seen.rcPaint.bottom, 20);
}

TEST(Painting, HiddenAndUnpaintedWindowsDoNotLoopForever) {
  coretest::DirectSystem ds;
  HWND h = ds.create(WS_OVERLAPPEDWINDOW);  // hidden
  ds.drain();
  EXPECT_EQ(state().paints, 0);
  // A procedure that neither paints nor passes WM_PAINT on is asked once.
  state().hook = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT&) {
    return msg == WM_PAINT;
  };
  ShowWindow(h, SW_SHOW);
  ds.drain();
  EXPECT_EQ(state().messages(WM_PAINT).size(), 1u);
}

TEST(Painting, InvalidatingDuringAPaintAsksForAnother) {
  coretest::DirectSystem ds;
  ds.create();
  int paints = 0;
  state().hook = [&](HWND hw, UINT msg, WPARAM, LPARAM, LRESULT&) {
    if (msg != WM_PAINT) return false;
    PAINTSTRUCT ps;
    BeginPaint(hw, &ps);
    EndPaint(hw, &ps);
    if (++paints == 1) InvalidateRect(hw, nullptr, FALSE);
    return true;
  };
  ds.drain();
  EXPECT_EQ(paints, 2);
}

TEST(Painting, WindowDcOfAnIconShowsAtOnceWithoutAMessageLoop) {
  coretest::DirectSystem ds;
  static std::function<void(HINSTANCE)> body;
  body = [&](HINSTANCE hi) {
    HWND h = CreateWindow("TestWnd", "Icon",
                          WS_OVERLAPPEDWINDOW | WS_MINIMIZE | WS_VISIBLE, 0, 0,
                          200, 100, HWND(), HMENU(), hi, nullptr);
    ASSERT_TRUE(IsIconic(h));
    // What a program does in the middle of a long operation: erase the
    // icon and draw on it through the window DC, no message loop running.
    HDC dc = GetWindowDC(h);
    ASSERT_TRUE(dc);
    const win16::Surface& s = ds.system.surface(h);
    ASSERT_EQ(s.width, 32);
    ds.host.changes.clear();
    EXPECT_EQ(SendMessage(h, WM_ERASEBKGND, dc.value, 0), 1);
    EXPECT_TRUE(ds.host.changesOf(h) & win16::kSurface);
    EXPECT_EQ(s.at(10, 10), coretest::desktopArgb(ds.system.desktopColour()));
    ds.host.changes.clear();
    ASSERT_TRUE(DrawIcon(dc, 0, 0, LoadIcon(hi, "BOX")));
    EXPECT_TRUE(ds.host.changesOf(h) & win16::kSurface);  // before release
    EXPECT_EQ(s.at(10, 10), kRed);
    EXPECT_EQ(s.at(2, 2) >> 24, 0u);  // masked: the erased desktop stays
    EXPECT_FALSE(DrawIcon(dc, 0, 0, LoadIcon(hi, "NOSUCHICON")));
    EXPECT_EQ(ReleaseDC(h, dc), 1);
    EXPECT_EQ(ReleaseDC(h, dc), 0);  // once only
    EXPECT_FALSE(DrawIcon(dc, 0, 0, LoadIcon(hi, "BOX")));
    DestroyWindow(h);
  };
  win16::ModuleDef mod = coretest::module();
  mod.entry = [](HINSTANCE hi, HINSTANCE, LPSTR, int) {
    body(hi);
    return 0;
  };
  ds.system.runModule(mod, "", SW_SHOW);
  body = nullptr;
}

TEST(Painting, PaintsGoOnWhileAMessageBoxIsUp) {
  coretest::reset();
  int paintsBeforeBox = -1, paintsWhileUp = -1, paintsAfter = -1;
  std::uint32_t pixelWhileUp = 0;
  state().hook = [&](HWND hWnd, UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
    if (msg == WM_COMMAND && wParam == coretest::kDoId) {
      // Make the icon need a paint, then wait for an answer: the box's loop
      // must deliver that paint, entering this procedure again.
      HDC dc = GetWindowDC(hWnd);
      auto& px =
          const_cast<win16::Surface&>(win16::System::current()->surface(hWnd))
              .pixels;
      std::fill(px.begin(), px.end(), 0xFF000000u);
      ReleaseDC(hWnd, dc);
      InvalidateRect(hWnd, nullptr, TRUE);
      paintsBeforeBox = state().paints;
      MessageBox(hWnd, "Wait", "Test", MB_OK);
      paintsAfter = state().paints;
      return true;
    }
    return false;
  };
  headless::Script script;
  script.then([](headless::Desktop& d) {
    PostMessage(d.mainWindow(), WM_COMMAND, coretest::kDoId, 0);
  });
  headless::ExpectedBox box;
  box.text = "Wait";
  box.whileUp = [&](headless::Desktop& d) {
    paintsWhileUp = state().paints;
    pixelWhileUp = d.pixel(d.mainWindow(), 10, 10);
    // Input while the box is up: the window is invalidated again and the
    // host's modal loop repaints it before the box goes.
    InvalidateRect(d.mainWindow(), nullptr, TRUE);
  };
  script.expectBox(box);
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(paintsWhileUp, paintsBeforeBox + 1);
  EXPECT_EQ(paintsAfter, paintsBeforeBox + 2);
  EXPECT_EQ(pixelWhileUp, kRed);
}

}  // namespace
