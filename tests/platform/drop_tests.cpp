// Drop objects: counts, lengths, copies into buffers of every size, bad
// handles and indexes, freeing, and the way a drop reaches a window.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "tests/platform/areas_harness.h"

namespace {

using areastest::QuietHost;
using win16::detail::makeDrop;

const std::vector<std::string> kPaths = {"/home/u/a.txt",
                                         "/tmp/longer name.doc", ""};

TEST(DropQuery, CountAndLengths) {
  QuietHost host;
  win16::System sys(host);
  HDROP h = makeDrop(kPaths, {5, 6});
  ASSERT_TRUE(h);
  EXPECT_EQ(DragQueryFile(h, 0xFFFF, nullptr, 0), 3);
  EXPECT_EQ(DragQueryFile(h, 0, nullptr, 0), 13);
  EXPECT_EQ(DragQueryFile(h, 1, nullptr, 0), 20);
  EXPECT_EQ(DragQueryFile(h, 2, nullptr, 0), 0);
  // Asking for the count ignores any buffer it is given.
  char buf[4] = "xyz";
  EXPECT_EQ(DragQueryFile(h, 0xFFFF, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "xyz");
}

struct CopyCase {
  UINT index;
  UINT size;
  UINT copied;
  std::string text;  // what the buffer holds up to its NUL
};

TEST(DropQuery, CopiesTable) {
  const std::vector<CopyCase> cases = {
      {0, 128, 13, "/home/u/a.txt"},
      {0, 14, 13, "/home/u/a.txt"},  // exactly room for the NUL
      {0, 13, 12, "/home/u/a.tx"},   // one short: cut, still terminated
      {1, 6, 5, "/tmp/"},
      {1, 1, 0, ""},
      {2, 128, 0, ""},
  };
  QuietHost host;
  win16::System sys(host);
  HDROP h = makeDrop(kPaths, {0, 0});
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "file " << c.index << " into " << c.size << " bytes");
    std::vector<char> buf(c.size + 8, '#');
    EXPECT_EQ(DragQueryFile(h, c.index, buf.data(), c.size), c.copied);
    EXPECT_EQ(std::string(buf.data()), c.text);
    // Nothing is written past the buffer's size.
    for (std::size_t i = c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#');
  }
  char untouched[2] = {'#', '#'};
  EXPECT_EQ(DragQueryFile(h, 0, untouched, 0), 0);
  EXPECT_EQ(untouched[0], '#');
}

TEST(DropQuery, BadHandlesAndIndexesAnswerZero) {
  QuietHost host;
  win16::System sys(host);
  HDROP h = makeDrop(kPaths, {0, 0});
  char buf[32] = "keep";
  EXPECT_EQ(DragQueryFile(h, 3, buf, sizeof buf), 0);
  EXPECT_EQ(DragQueryFile(h, 3, nullptr, 0), 0);
  EXPECT_EQ(DragQueryFile(h, 0xFFFE, nullptr, 0), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(DragQueryFile(HDROP(), 0xFFFF, nullptr, 0), 0);
  EXPECT_EQ(DragQueryFile(HDROP(h.value + 1), 0xFFFF, nullptr, 0), 0);
  DragFinish(HDROP(h.value + 1));  // harmless
  EXPECT_EQ(DragQueryFile(h, 0xFFFF, nullptr, 0), 3);
}

TEST(DropLife, FinishFreesOnlyThatDrop) {
  QuietHost host;
  win16::System sys(host);
  HDROP a = makeDrop({"/a"}, {0, 0});
  HDROP b = makeDrop({"/b1", "/b2"}, {0, 0});
  ASSERT_NE(a, b);
  DragFinish(a);
  EXPECT_EQ(DragQueryFile(a, 0xFFFF, nullptr, 0), 0);
  EXPECT_EQ(DragQueryFile(a, 0, nullptr, 0), 0);
  EXPECT_EQ(DragQueryFile(b, 0xFFFF, nullptr, 0), 2);
  DragFinish(a);  // twice: harmless
  DragFinish(b);
  EXPECT_EQ(DragQueryFile(b, 0xFFFF, nullptr, 0), 0);
}

TEST(DropLife, DropsBelongToTheirSystem) {
  HDROP h;
  {
    QuietHost host;
    win16::System sys(host);
    h = makeDrop({"/old"}, {0, 0});
    ASSERT_EQ(DragQueryFile(h, 0xFFFF, nullptr, 0), 1);
  }
  QuietHost host;
  win16::System sys(host);
  EXPECT_EQ(DragQueryFile(h, 0xFFFF, nullptr, 0), 0);
}

TEST(DropPaths, PathWithANulByteIsLeftOut) {
  // Handed on, such a path would name a different, shorter file.
  QuietHost host;
  win16::System sys(host);
  HDROP h = makeDrop({"/ok", std::string("/tmp/x\0/etc", 11), "/ok2"}, {0, 0});
  ASSERT_EQ(DragQueryFile(h, 0xFFFF, nullptr, 0), 2);
  char buf[16];
  DragQueryFile(h, 1, buf, sizeof buf);
  EXPECT_STREQ(buf, "/ok2");
}

TEST(DropPaths, LongAndNonAsciiPathsKeepTheirBytes) {
  QuietHost host;
  win16::System sys(host);
  const std::string deep = "/d/" + std::string(300, 'n') + "/\xC3\xA9t\xC3\xA9";
  HDROP h = makeDrop({deep}, {0, 0});
  EXPECT_EQ(DragQueryFile(h, 0, nullptr, 0), deep.size());
  std::vector<char> buf(deep.size() + 1);
  EXPECT_EQ(DragQueryFile(h, 0, buf.data(), static_cast<UINT>(buf.size())),
            deep.size());
  EXPECT_EQ(std::string(buf.data()), deep);
}

// The drop as a window sees it: WM_DROPFILES with a handle to query.
std::vector<std::string> g_received;

LRESULT DropProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DROPFILES) {
    HDROP h(wParam);
    const UINT n = DragQueryFile(h, 0xFFFF, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      char buf[128];
      DragQueryFile(h, i, buf, sizeof buf);
      g_received.push_back(buf);
    }
    DragFinish(h);
    return 0;
  }
  return DefWindowProc(hWnd, msg, wParam, lParam);
}

// Runs `body` with a window of DropProc, in a module of its own; the window
// is destroyed afterwards.
void withDropWindow(const std::function<void(HWND)>& body) {
  g_received.clear();
  QuietHost host;
  win16::ModuleDef module;
  module.name = "DROPTEST";
  areastest::runInModule(host, module, [&](HINSTANCE hInst) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DropProc;
    wc.hInstance = hInst;
    wc.lpszClassName = "DROPWND";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND w = CreateWindow("DROPWND", "Drop", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                          200, HWND(), HMENU(), hInst, nullptr);
    ASSERT_TRUE(w);
    body(w);
    DestroyWindow(w);
  });
}

TEST(DropWindow, AcceptingWindowGetsTheDrop) {
  withDropWindow([](HWND w) {
    win16::System& sys = *win16::System::current();
    EXPECT_FALSE(sys.dropFiles(w, {"/refused"}, {1, 1}));
    DragAcceptFiles(w, TRUE);
    ASSERT_TRUE(sys.dropFiles(w, {"/x/one", "/x/two"}, {1, 1}));
    MSG m{};
    ASSERT_TRUE(GetMessage(&m, HWND(), 0, 0));
    EXPECT_EQ(m.message, WM_DROPFILES);
    EXPECT_EQ(m.hwnd, w);
    HDROP h(m.wParam);
    DispatchMessage(&m);
    EXPECT_EQ(g_received, (std::vector<std::string>{"/x/one", "/x/two"}));
    // The window finished with it: the handle is dead.
    EXPECT_EQ(DragQueryFile(h, 0xFFFF, nullptr, 0), 0);
  });
}

TEST(DropWindow, ADropLargerThanAProgramCountsComesInPartsItCanCount) {
  // A program counts the files of a drop in a signed 16-bit word.
  struct Case {
    std::size_t paths;
    std::vector<UINT> parts;
  } const cases[] = {
      {0, {0}},
      {0x7FFF, {0x7FFF}},
      {0x8000, {0x7FFF, 1}},
      {70000, {0x7FFF, 0x7FFF, 70000 - 2 * 0x7FFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths);
    withDropWindow([&](HWND w) {
      DragAcceptFiles(w, TRUE);
      std::vector<std::string> paths;
      for (std::size_t i = 0; i < c.paths; ++i)
        paths.push_back("/p/" + std::to_string(i));
      // A path the drop leaves out does not take a place in a part.
      if (c.paths > 0) paths.insert(paths.begin() + 1, std::string("/x\0y", 4));
      ASSERT_TRUE(win16::System::current()->dropFiles(w, paths, {1, 1}));
      PostQuitMessage(0);  // after the parts
      std::vector<UINT> parts;
      MSG m{};
      while (GetMessage(&m, HWND(), 0, 0)) {
        if (m.message != WM_DROPFILES) continue;
        parts.push_back(DragQueryFile(HDROP(m.wParam), 0xFFFF, nullptr, 0));
        DispatchMessage(&m);
      }
      EXPECT_EQ(parts, c.parts);
      // Every path, once, in the order of the drop.
      ASSERT_EQ(g_received.size(), c.paths);
      for (std::size_t i = 0; i < c.paths; ++i)
        ASSERT_EQ(g_received[i], "/p/" + std::to_string(i)) << i;
    });
  }
}

}  // namespace
