// Resources of a module: strings with truncation, icons by name and number
// and their handles, menus, and the icon palette.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "tests/platform/areas_harness.h"

namespace {

using areastest::QuietHost;

// Checks string, icon and menu lookup against one small module built in memory. The tests that
// need a module handle start a QuietHost, pass testModule() to runInModule and do their checks in
// the callback, where hInst stands for that module. Icon handles are followed back to their
// resource with iconOf, or drawn in a window and counted as pixels. The expectations repeat the
// names, numbers and colours of testModule(), so a change to an entry there has to be carried into
// the cases that look it up. The palette test needs neither host nor module.
win16::IconResource icon(const char* name, win16::IconColour fill) {
  win16::IconResource r{};
  r.name = name;
  for (auto& row : r.colour)
    for (auto& px : row) px = static_cast<std::uint8_t>(fill);
  for (auto& row : r.opaque)
    for (auto& px : row) px = true;
  return r;
}

win16::ModuleDef testModule() {
  win16::ModuleDef m;
  m.name = "RESTEST";
  m.icons.push_back(icon("TRASH", win16::IconColour::LightGrey));
  // TRASH is a prefix of this name, so a lookup that compared only the shorter length would
  // confuse the two icons. The different fills let a test tell them apart by pixel.
  m.icons.push_back(icon("TRASHFULL", win16::IconColour::DarkMagenta));
  m.icons.push_back(icon("#42", win16::IconColour::Green));
  win16::MenuResource menu;
  menu.name = "TRASHMENU";
  menu.items.push_back({"&File", 0, MF_POPUP, {}});
  m.menus.push_back(menu);
  win16::MenuResource numbered;
  // A bare "7" here, against "#42" for the icon: both spellings of a number have to be found
  // through MAKEINTRESOURCE.
  numbered.name = "7";
  m.menus.push_back(numbered);
  m.strings.push_back({1, "Error registering window class"});
  m.strings.push_back({2, "Window creation failed!"});
  m.strings.push_back({3, ""});
  return m;
}

struct StringCase {
  UINT id;
  int size;
  // Characters copied without the NUL, at most size - 1: the 30-character string 1 gives 30 in 31
  // bytes but 29 in 30 bytes.
  int result;
  std::string text;  // the buffer up to its NUL afterwards
};

TEST(LoadStringTest, TruncationTable) {
  const std::vector<StringCase> cases = {
      {1, 80, 30, "Error registering window class"},
      {1, 31, 30, "Error registering window class"},  // room for the NUL
      {1, 30, 29, "Error registering window clas"},
      {2, 7, 6, "Window"},
      {1, 1, 0, ""},
      {3, 80, 0, ""},   // an empty string
      {99, 80, 0, ""},  // no such string: an empty text
  };
  QuietHost host;
  areastest::runInModule(host, testModule(), [&](HINSTANCE hInst) {
    for (const StringCase& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "string " << c.id << " into " << c.size << " bytes");
      // Eight bytes beyond the size passed to LoadString stay '#' unless the call writes past its
      // limit; the loop below checks them.
      std::vector<char> buf(static_cast<std::size_t>(c.size) + 8, '#');
      EXPECT_EQ(LoadString(hInst, c.id, buf.data(), c.size), c.result);
      EXPECT_EQ(std::string(buf.data()), c.text);
      for (std::size_t i = static_cast<std::size_t>(c.size); i < buf.size();
           ++i)
        EXPECT_EQ(buf[i], '#');
    }
    // With a size of zero or less there is no room even for a NUL, so the buffer must keep its old
    // text.
    char untouched[4] = "abc";
    EXPECT_EQ(LoadString(hInst, 1, untouched, 0), 0);
    EXPECT_EQ(LoadString(hInst, 1, untouched, -5), 0);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(LoadString(hInst, 1, nullptr, 80), 0);
    char buf[80] = "abc";
    EXPECT_EQ(LoadString(HINSTANCE(0x7777), 1, buf, sizeof buf), 0);
  });
}

TEST(LoadIconTest, ByNameAndNumberWithStableHandles) {
  QuietHost host;
  const win16::ModuleDef module = testModule();
  areastest::runInModule(host, module, [&](HINSTANCE hInst) {
    HICON empty = LoadIcon(hInst, "TRASH");
    HICON full = LoadIcon(hInst, "TRASHFULL");
    // A failed ASSERT returns from this callback only, before a null handle could be used further
    // down.
    ASSERT_TRUE(empty);
    ASSERT_TRUE(full);
    EXPECT_NE(empty, full);
    // The same icon is the same handle, however it is named.
    EXPECT_EQ(LoadIcon(hInst, "trash"), empty);
    EXPECT_EQ(LoadIcon(hInst, "TrashFull"), full);

    const win16::IconResource* e = win16::detail::iconOf(empty);
    const win16::IconResource* f = win16::detail::iconOf(full);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(e->name, "TRASH");
    EXPECT_EQ(f->name, "TRASHFULL");
    // One pixel is enough, since icon() fills the whole picture with a single colour.
    EXPECT_EQ(f->colour[5][5],
              static_cast<std::uint8_t>(win16::IconColour::DarkMagenta));
    EXPECT_EQ(e->colour[5][5],
              static_cast<std::uint8_t>(win16::IconColour::LightGrey));

    HICON numbered = LoadIcon(hInst, MAKEINTRESOURCE(42));
    ASSERT_TRUE(numbered);
    EXPECT_EQ(LoadIcon(hInst, "#42"), numbered);
    EXPECT_EQ(win16::detail::iconOf(numbered)->name, "#42");

    // Near misses: a longer name starting with TRASH, a cut-off one, TRASHFULL with one letter
    // more, and the empty name. Only a match of the whole name may give a handle.
    for (LPCSTR missing : {"TRASHGUBBO", "TRAS", "TRASHFULLX", ""}) {
      SCOPED_TRACE(missing);
      EXPECT_EQ(LoadIcon(hInst, missing), HICON());
    }
    EXPECT_EQ(LoadIcon(hInst, MAKEINTRESOURCE(43)), HICON());
    EXPECT_EQ(LoadIcon(hInst, nullptr), HICON());
    EXPECT_EQ(LoadIcon(HINSTANCE(), "TRASH"), HICON());
    EXPECT_EQ(win16::detail::iconOf(HICON()), nullptr);
    EXPECT_EQ(win16::detail::iconOf(HICON(0x7777)), nullptr);
  });
}

TEST(LoadIconTest, DrawnIconShowsItsColour) {
  // Through the painting of the window manager: the handle LoadIcon gave
  // is the picture DrawIcon draws.
  QuietHost host;
  areastest::runInModule(host, testModule(), [&](HINSTANCE hInst) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.hInstance = hInst;
    wc.hbrBackground = HBRUSH(COLOR_BACKGROUND + 1);
    wc.lpszClassName = "ICONWND";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND w = CreateWindow("ICONWND", "Icon", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                          200, HWND(), HMENU(), hInst, nullptr);
    ASSERT_TRUE(w);
    auto magentaPixels = [&] {
      int n = 0;
      // DarkMagenta is 0x800080 in the palette; a surface pixel carries FF in its top byte as
      // well.
      for (std::uint32_t px : win16::System::current()->surface(w).pixels)
        if (px == 0xFF800080u) ++n;
      return n;
    };
    // The window must start without this colour, or the count after drawing would prove nothing.
    EXPECT_EQ(magentaPixels(), 0);
    HDC dc = GetDC(w);
    EXPECT_FALSE(DrawIcon(dc, 0, 0, HICON(0x7777)));
    EXPECT_EQ(magentaPixels(), 0);
    ASSERT_TRUE(DrawIcon(dc, 0, 0, LoadIcon(hInst, "TRASHFULL")));
    ReleaseDC(w, dc);
    // The icon is opaque throughout and lies wholly inside the window's drawing area, so its 32 by
    // 32 pixels all show: 1024.
    EXPECT_EQ(magentaPixels(), 32 * 32);
    DestroyWindow(w);
  });
}

TEST(MenuResourceTest, FoundByNameOrNumber) {
  QuietHost host;
  areastest::runInModule(host, testModule(), [&](HINSTANCE hInst) {
    // Menu names are matched without regard to case, as icon names are; the resource keeps its own
    // spelling.
    const win16::MenuResource* m =
        win16::detail::findMenuResource(hInst, "trashmenu");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->name, "TRASHMENU");
    const win16::MenuResource* n =
        win16::detail::findMenuResource(hInst, MAKEINTRESOURCE(7));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->name, "7");
    EXPECT_EQ(win16::detail::findMenuResource(hInst, "NOMENU"), nullptr);
    EXPECT_EQ(win16::detail::findMenuResource(HINSTANCE(), "TRASHMENU"),
              nullptr);
    EXPECT_NE(LoadMenu(hInst, "TrashMenu"), HMENU());
  });
}

TEST(IconPalette, StandardSixteenColours) {
  using C = win16::IconColour;
  const std::vector<std::pair<C, std::uint32_t>> palette = {
      {C::Black, 0x000000},     {C::DarkRed, 0x800000},
      {C::DarkGreen, 0x008000}, {C::DarkYellow, 0x808000},
      {C::DarkBlue, 0x000080},  {C::DarkMagenta, 0x800080},
      {C::DarkCyan, 0x008080},  {C::LightGrey, 0xC0C0C0},
      {C::DarkGrey, 0x808080},  {C::Red, 0xFF0000},
      {C::Green, 0x00FF00},     {C::Yellow, 0xFFFF00},
      {C::Blue, 0x0000FF},      {C::Magenta, 0xFF00FF},
      {C::Cyan, 0x00FFFF},      {C::White, 0xFFFFFF},
  };
  for (const auto& [colour, rgb] : palette) {
    // The trace gives the number of the colour, as a failed comparison shows only the two RGB
    // values.
    SCOPED_TRACE(static_cast<int>(colour));
    EXPECT_EQ(win16::iconColourRgb(colour), rgb);
  }
}

}  // namespace
