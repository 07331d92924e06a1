// Painting: the minimised window shows the empty can, the full can, or the
// creature while the trash is emptied, over the desktop colour.
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/program/program_test.h"

namespace vumbletest {
namespace {

using PaintingTest = ProgramTest;
using Picture = std::array<std::string, 32>;  // '.' K W D L G, as the legend

// The three icons built from their geometry, row by row.
class Geometry {
 public:
  Geometry() { p_.fill(std::string(32, '.')); }
  Geometry& at(int y, int x, char c) {
    p_[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = c;
    return *this;
  }
  Geometry& span(int y, int x0, int x1, char c) {
    for (int x = x0; x <= x1; ++x) at(y, x, c);
    return *this;
  }
  // Black at both ends of the span, `fill` between.
  Geometry& outlined(int y, int x0, int x1, char fill) {
    return span(y, x0, x1, fill).at(y, x0, 'K').at(y, x1, 'K');
  }
  Picture picture() const { return p_; }

 private:
  Picture p_;
};

void handleAndLid(Geometry& g) {
  g.span(1, 11, 19, 'K').outlined(2, 11, 19, 'W');
  g.span(3, 1, 29, 'K').span(7, 1, 29, 'K');
  for (int y = 4; y <= 6; ++y) g.outlined(y, 1, 29, 'D');
}

void straightBody(Geometry& g) {
  for (int y = 8; y <= 27; ++y) g.outlined(y, 3, 27, 'L');
  for (int y = 11; y <= 25; ++y)
    for (int x : {8, 13, 18, 23}) g.at(y, x, 'K');
  for (int y : {10, 26})
    for (int x : {7, 12, 17, 22}) g.at(y, x, 'K');
}

void base(Geometry& g) {
  g.span(28, 2, 28, 'L').span(28, 2, 5, 'K').span(28, 25, 28, 'K');
  g.outlined(29, 2, 28, 'L').outlined(30, 2, 28, 'L');
  g.span(31, 2, 28, 'K');
}

Picture emptyCan() {
  Geometry g;
  handleAndLid(g);
  straightBody(g);
  base(g);
  return g.picture();
}

Picture fullCan() {
  Geometry g;
  handleAndLid(g);
  base(g);
  struct Span {
    int y0, y1, x0, x1;
  } const body[] = {{8, 8, 3, 27},   {9, 10, 2, 28},  {11, 12, 1, 29},
                    {13, 21, 0, 30}, {22, 23, 1, 29}, {24, 25, 2, 28},
                    {26, 27, 3, 27}};
  for (const Span& s : body)
    for (int y = s.y0; y <= s.y1; ++y) g.outlined(y, s.x0, s.x1, 'L');
  struct Ribs {
    int y0, y1;
    std::array<int, 4> x;
  } const ribs[] = {{10, 10, {7, 13, 17, 23}}, {11, 11, {7, 12, 18, 23}},
                    {12, 22, {6, 12, 18, 24}}, {23, 23, {7, 12, 18, 23}},
                    {24, 24, {7, 13, 17, 23}}, {25, 25, {8, 13, 17, 22}}};
  for (const Ribs& r : ribs)
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x : r.x) g.at(y, x, 'K');
  return g.picture();
}

Picture creature() {
  Geometry g;
  straightBody(g);
  base(g);
  g.span(0, 2, 28, 'K').outlined(1, 1, 29, 'D').outlined(2, 1, 29, 'D');
  g.span(3, 1, 29, 'K').span(4, 2, 28, 'K');
  for (int y = 5; y <= 7; ++y) g.span(y, 3, 27, 'K');
  for (int y : {5, 6})
    for (int x : {10, 11, 17, 18}) g.at(y, x, 'G');
  return g.picture();
}

std::uint32_t rgbOf(char c, std::uint32_t desktop) {
  switch (c) {
    case 'K':
      return 0x000000;
    case 'W':
      return 0xFFFFFF;
    case 'D':
      return 0x808080;
    case 'L':
      return 0xC0C0C0;
    case 'G':
      return 0x00FF00;
    default:
      return desktop;
  }
}

// What the window's top left 32 x 32 pixels show, as the legend; '?' for a
// colour that is none of the five nor the desktop's.
Picture shown(headless::Desktop& d) {
  Picture out;
  const std::uint32_t desktop = d.desktopRgb();
  for (int y = 0; y < 32; ++y) {
    std::string row;
    for (int x = 0; x < 32; ++x) {
      const std::uint32_t rgb = d.pixelRgb(d.mainWindow(), x, y);
      char c = '?';
      for (char k : {'.', 'K', 'W', 'D', 'L', 'G'})
        if (rgbOf(k, desktop) == rgb) c = k;
      row += c;
    }
    out[static_cast<std::size_t>(y)] = row;
  }
  return out;
}

// Compares row by row, so that a failure shows the two pictures' rows.
void expectPicture(const Picture& seen, const Picture& want, const char* name) {
  SCOPED_TRACE(name);
  for (std::size_t y = 0; y < 32; ++y)
    EXPECT_EQ(seen[y], want[y]) << "row " << y;
}

TEST_F(PaintingTest, TheIconsArePaintedPixelForPixelOverTheDesktopColour) {
  std::string readOnly = makeFile("a.txt");
  std::string plain = makeFile("b.txt");
  setAttrib(readOnly, _A_RDONLY);
  Picture atStart, afterDrop, whileEmptying, afterEmptying;
  std::uint32_t desktop = 0;
  headless::Script s;
  s.then([&](headless::Desktop& d) {
     desktop = d.desktopRgb();
     atStart = shown(d);
     d.drop(d.mainWindow(), {readOnly, plain});
   })
      .then([&](headless::Desktop& d) {
        afterDrop = shown(d);
        d.chooseSystemMenuItem(d.mainWindow(), 1616);
      })
      .then([&](headless::Desktop& d) { afterEmptying = shown(d); });
  s.expectBox(box("Delete Readonly file: " + readOnly + " ?", IDYES,
                  kYesNoCancel,
                  [&](headless::Desktop& d) { whileEmptying = shown(d); }));
  expectCleanRun(run(std::move(s)));

  // The desktop colour must differ from the five, or transparency would
  // not show.
  for (char k : {'K', 'W', 'D', 'L', 'G'}) EXPECT_NE(rgbOf(k, ~0u), desktop);
  expectPicture(atStart, emptyCan(), "TRASH at the start");
  expectPicture(afterDrop, fullCan(), "TRASHFULL after a drop on the icon");
  expectPicture(whileEmptying, creature(), "TRASHGUBBO while emptying");
  expectPicture(afterEmptying, emptyCan(), "TRASH after emptying");
}

// A few telling pixels of each picture, for a quick look at which can shows.
struct Telling {
  const char* what;
  int x, y;
  char colour;
};
const Telling kEmptyCan[] = {{"handle", 15, 2, 'W'},
                             {"lid", 15, 5, 'D'},
                             {"straight rib", 8, 15, 'K'},
                             {"no bulge", 0, 15, '.'},
                             {"rib's upper end", 7, 10, 'K'}};
const Telling kFullCan[] = {{"handle", 15, 2, 'W'},
                            {"bulge", 0, 15, 'K'},
                            {"curved rib", 6, 15, 'K'},
                            {"inside the bulge", 8, 15, 'L'}};

void expectTelling(headless::Desktop& d, const Telling* points, std::size_t n,
                   const char* name) {
  SCOPED_TRACE(name);
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(d.pixelRgb(d.mainWindow(), points[i].x, points[i].y),
              rgbOf(points[i].colour, d.desktopRgb()))
        << points[i].what;
}

TEST_F(PaintingTest, TheCanFollowsTheCountWhenTheWindowIsMinimisedAgain) {
  std::string p = makeFile("only.txt");
  headless::Script s;
  s.then([&](headless::Desktop& d) {
     // A drop while the window is restored: the can changes once it is an
     // icon again.
     d.restore(d.mainWindow());
   })
      .then([&](headless::Desktop& d) { d.drop(d.mainWindow(), {p}); })
      .then([](headless::Desktop& d) { d.minimize(d.mainWindow()); })
      .then([&](headless::Desktop& d) {
        expectTelling(d, kFullCan, std::size(kFullCan), "full after drop");
        d.restore(d.mainWindow());
      })
      .then([](headless::Desktop& d) { d.doubleClickLine(d.list(), 0); })
      .then([](headless::Desktop& d) { d.minimize(d.mainWindow()); })
      .then([&](headless::Desktop& d) {
        expectTelling(d, kEmptyCan, std::size(kEmptyCan),
                      "empty after restore");
      });
  expectCleanRun(run(std::move(s)));
}

// Only a drop into an empty trash on the icon asks for a repaint; the can
// is the same after any other drop, and so is the restored window.
TEST_F(PaintingTest, OnlyADropIntoAnEmptyTrashOnTheIconRepaints) {
  struct Case {
    const char* name;
    bool trashedBefore;  // a file is in the trash before the drop
    bool restored;       // the drop lands on the restored window
    bool repaints;
  } const cases[] = {
      {"into an empty trash on the icon", false, false, true},
      {"into a non-empty trash on the icon", true, false, false},
      {"into an empty trash, window restored", false, true, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = makeFile("before" + std::to_string(i));
    std::string dropped = makeFile("dropped" + std::to_string(i++));
    int drawsBefore = -1;
    int drawsAfter = -1;
    headless::Script s;
    if (c.trashedBefore)
      s.then([&](headless::Desktop& d) { d.drop(d.mainWindow(), {before}); });
    if (c.restored)
      s.then([](headless::Desktop& d) { d.restore(d.mainWindow()); });
    s.then([&](headless::Desktop& d) {
       drawsBefore = d.drawCount(d.mainWindow());
       d.drop(d.mainWindow(), {dropped});
     }).then([&](headless::Desktop& d) {
      drawsAfter = d.drawCount(d.mainWindow());
      if (!c.restored)
        expectTelling(d, kFullCan, std::size(kFullCan), "full after the drop");
    });
    s.expectBox(emptyTrashQuestion(IDNO));
    expectCleanRun(run(std::move(s)));
    ASSERT_GE(drawsBefore, 0);
    if (c.repaints)
      EXPECT_GT(drawsAfter, drawsBefore);
    else
      EXPECT_EQ(drawsAfter, drawsBefore);
    std::remove(recordPath().c_str());
  }
}

}  // namespace
}  // namespace vumbletest
