// The list box control: sorted order, selection rules, text queries, the
// notifications a parent hears and their packing, and what the host sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "tests/platform/areas_harness.h"

namespace {

using areastest::QuietHost;

// Drives a list box through the messages a program sends it and through the input calls a host
// makes, then checks the lines, the selection and the commands its parent received. withList
// builds a parent window and a list for one run and hands both handles to the test body.
// ParentProc records each WM_COMMAND in the shared log returned by parent(), which withList clears
// before and after the run, so a body reads just its own commands. The tables run one fresh list
// per row, and a randomised test compares the control with a plain vector.
constexpr WORD kListId = 7;

struct Command {
  WPARAM id;
  WORD hwnd;
  WORD code;
};

// The parent: logs every WM_COMMAND and may act on it, as a program does.
struct Parent {
  std::vector<Command> commands;
  std::function<void(HWND list, WORD code)> onCommand;
};

// The window procedure is a plain function with no pointer to the test, so the log has to live in
// one static object that both can reach.
Parent& parent() {
  static Parent p;
  return p;
}

LRESULT ParentProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) {
    // WM_COMMAND carries the control's identifier in wParam, its handle in the low word of lParam
    // and the notification code in the high word. The command is logged before the callback runs,
    // so it stays on record even when the callback destroys the list.
    parent().commands.push_back({wParam, LOWORD(lParam), HIWORD(lParam)});
    if (parent().onCommand)
      parent().onCommand(HWND(LOWORD(lParam)), HIWORD(lParam));
    return 0;
  }
  return DefWindowProc(hWnd, msg, wParam, lParam);
}

// Runs `body` with a list box of `style` on a parent window; the list is
// 200 x 80 pixels, room for five lines.
void withList(QuietHost& host, DWORD style,
              const std::function<void(HWND parentWnd, HWND list)>& body) {
  // Starts from an empty log and no callback, because table tests call this several times within
  // one test and count commands from zero.
  parent() = Parent{};
  win16::ModuleDef module;
  module.name = "LISTTEST";
  areastest::runInModule(host, module, [&](HINSTANCE hInst) {
    WNDCLASS wc{};
    wc.lpfnWndProc = ParentProc;
    wc.hInstance = hInst;
    wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    wc.lpszClassName = "LISTPARENT";
    // A failed ASSERT inside this lambda leaves the lambda only; control still comes back to
    // withList and the reset at its end.
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND p = CreateWindow("LISTPARENT", "Parent", WS_OVERLAPPEDWINDOW, 10, 10,
                          400, 300, HWND(), HMENU(), hInst, nullptr);
    ASSERT_TRUE(p);
    // For a child window the menu argument holds the control's identifier, which is how kListId
    // comes back in wParam of the parent's WM_COMMAND.
    HWND list = CreateWindow("listbox", nullptr, WS_CHILD | WS_VISIBLE | style,
                             0, 0, 200, 80, p, HMENU(kListId), hInst, nullptr);
    ASSERT_TRUE(list);
    body(p, list);
  });
  // Drops the callback along with the log, so a handler set by one body cannot run for the next
  // list.
  parent() = Parent{};
}

LRESULT add(HWND list, const std::string& s) {
  return SendMessage(list, LB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(s.c_str()));
}

// Reads the list back through messages alone: the count, then each line's length and text. It also
// checks that LB_GETTEXT answers the same length as LB_GETTEXTLEN.
std::vector<std::string> linesOf(HWND list) {
  std::vector<std::string> out;
  const LRESULT n = SendMessage(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT len =
        SendMessage(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    // One byte more than the length leaves room for the NUL. The filler is not zero, so finding a
    // NUL in the last place proves that LB_GETTEXT wrote it.
    std::string s(static_cast<std::size_t>(len) + 1, '\x7f');
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i),
                          reinterpret_cast<LPARAM>(s.data())),
              len);
    EXPECT_EQ(s.back(), '\0');
    s.pop_back();
    out.push_back(s);
  }
  return out;
}

LRESULT curSel(HWND list) { return SendMessage(list, LB_GETCURSEL, 0, 0); }

// -- Sorted order

struct SortCase {
  const char* what;
  std::vector<std::string> added;
  // Each index is the position at the moment of adding, not the final one. Adding b, A, c gives 0,
  // 0, 2: A goes in front of b, and c follows both.
  std::vector<LRESULT> indexes;  // what each LB_ADDSTRING returned
  std::vector<std::string> order;
};

// The order folds letters to lower case, which decides where punctuation between the two cases
// falls: "_" is 0x5F, below "a" at 0x61, so "_x" goes before "ax". Folding to upper case would put
// it after "Z" at 0x5A. Lines that differ only in case fall back to their bytes, which is why
// "Abc" lands between "ABC" and "abc".
TEST(ListBoxOrder, SortedInsertionTable) {
  const std::vector<SortCase> cases = {
      {"letters compare without case",
       {"b", "A", "c"},
       {0, 0, 2},
       {"A", "b", "c"}},
      {"lines equal but for case go by byte",
       {"abc", "ABC", "Abc"},
       {0, 0, 1},
       {"ABC", "Abc", "abc"}},
      {"a prefix goes first",
       {"ab", "a", "abc"},
       {0, 0, 2},
       {"a", "ab", "abc"}},
      {"the empty line goes first", {"x", ""}, {0, 0}, {"", "x"}},
      {"punctuation between the cases sorts before letters",
       {"Zx", "ax", "_x"},
       {0, 0, 0},
       {"_x", "ax", "Zx"}},
      {"bytes above 127 sort after letters",
       {"\xC3\xA9t\xC3\xA9", "zz"},
       {0, 0},
       {"zz", "\xC3\xA9t\xC3\xA9"}},
      {"trash entries",
       {"C:\\DOCS\\B.TXT", "c:\\docs\\a.txt", "!C:\\DOCS\\A.TXT"},
       {0, 0, 0},
       {"!C:\\DOCS\\A.TXT", "c:\\docs\\a.txt", "C:\\DOCS\\B.TXT"}},
      {"an equal line goes after those present",
       {"same", "Same", "same"},
       {0, 0, 2},
       {"Same", "same", "same"}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.what);
    QuietHost host;
    withList(host, LBS_SORT, [&](HWND, HWND list) {
      std::vector<LRESULT> got;
      for (const std::string& s : c.added) got.push_back(add(list, s));
      // The returned indexes and the final order are checked apart, since a list can end up in the
      // right order and still have answered a wrong position.
      EXPECT_EQ(got, c.indexes);
      EXPECT_EQ(linesOf(list), c.order);
    });
  }
}

TEST(ListBoxOrder, EqualLineGoesAfterTheSelectedEqualOne) {
  QuietHost host;
  withList(host, LBS_SORT, [&](HWND, HWND list) {
    add(list, "a");
    add(list, "m");
    add(list, "z");
    ASSERT_EQ(SendMessage(list, LB_SETCURSEL, 1, 0), 1);
    // The new "m" goes below the equal line at 1, so the selection stays at 1. Had it gone in
    // front, the selected line would have moved to 2.
    EXPECT_EQ(add(list, "m"), 2);
    EXPECT_EQ(curSel(list), 1);
    EXPECT_EQ(add(list, "b"), 1);  // before the selection: it moves down
    EXPECT_EQ(curSel(list), 2);
  });
}

TEST(ListBoxOrder, UnsortedAppendsAndInsertsWhereAsked) {
  QuietHost host;
  withList(host, 0, [&](HWND, HWND list) {
    EXPECT_EQ(add(list, "b"), 0);
    EXPECT_EQ(add(list, "a"), 1);
    EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 0,
                          reinterpret_cast<LPARAM>("first")),
              0);
    // An index of -1 means the end. Three lines are present by now, so the new one lands at 3.
    EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(-1),
                          reinterpret_cast<LPARAM>("last")),
              3);
    // With four lines the last valid place is 4; an index of 9 is refused, not moved to the end.
    EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 9,
                          reinterpret_cast<LPARAM>("nowhere")),
              LB_ERR);
    // A null text pointer adds nothing and answers LB_ERR.
    EXPECT_EQ(SendMessage(list, LB_ADDSTRING, 0, 0), LB_ERR);
    EXPECT_EQ(linesOf(list),
              (std::vector<std::string>{"first", "b", "a", "last"}));
  });
}

TEST(ListBoxOrder, InsertStringIgnoresTheSortOrder) {
  QuietHost host;
  withList(host, LBS_SORT, [&](HWND, HWND list) {
    add(list, "a");
    add(list, "c");
    // LB_INSERTSTRING takes the index literally even with LBS_SORT, so "z" stays above "a" and the
    // list is no longer in order.
    EXPECT_EQ(
        SendMessage(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("z")),
        0);
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"z", "a", "c"}));
  });
}

// -- Selection rules

struct SelectionCase {
  const char* what;
  int selected;  // before the operation, on lines a b c d
  UINT msg;
  int index;
  // The meaning depends on the message: LB_DELETESTRING answers how many lines are left,
  // LB_INSERTSTRING the index used, LB_SETCURSEL the index selected. Deleting one of four lines
  // therefore gives 3, whichever line it was.
  LRESULT result;
  int after;         // selection afterwards
  std::string line;  // the selected line afterwards, when there is one
  std::vector<std::string> lines;
};

TEST(ListBoxSelection, RulesTable) {
  using V = std::vector<std::string>;
  const V abcd = {"a", "b", "c", "d"};
  const std::vector<SelectionCase> cases = {
      {"deleting the selected line leaves none",
       1,
       LB_DELETESTRING,
       1,
       3,
       -1,
       "",
       {"a", "c", "d"}},
      {"a selection below a deleted line moves up with it",
       2,
       LB_DELETESTRING,
       0,
       3,
       1,
       "c",
       {"b", "c", "d"}},
      {"a selection above a deleted line stays",
       1,
       LB_DELETESTRING,
       3,
       3,
       1,
       "b",
       {"a", "b", "c"}},
      {"deleting past the end fails", 1, LB_DELETESTRING, 4, LB_ERR, 1, "b",
       abcd},
      {"deleting at -1 fails", 1, LB_DELETESTRING, -1, LB_ERR, 1, "b", abcd},
      {"inserting at the selection moves it down",
       1,
       LB_INSERTSTRING,
       1,
       1,
       2,
       "b",
       {"a", "new", "b", "c", "d"}},
      {"inserting after the selection keeps it",
       1,
       LB_INSERTSTRING,
       2,
       2,
       1,
       "b",
       {"a", "b", "new", "c", "d"}},
      {"selecting a line answers its index", -1, LB_SETCURSEL, 3, 3, 3, "d",
       abcd},
      {"-1 clears the selection and answers LB_ERR", 2, LB_SETCURSEL, -1,
       LB_ERR, -1, "", abcd},
      {"a bad index fails and keeps the selection", 2, LB_SETCURSEL, 4, LB_ERR,
       2, "c", abcd},
      {"a negative index fails too", 2, LB_SETCURSEL, -2, LB_ERR, 2, "c", abcd},
      {"resetting empties the list and the selection",
       2,
       LB_RESETCONTENT,
       0,
       LB_OKAY,
       -1,
       "",
       {}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    QuietHost host;
    // The list has LBS_NOTIFY, so an empty command log at the end shows that the messages
    // themselves notify nobody, not that the style was missing.
    withList(host, LBS_NOTIFY, [&](HWND, HWND list) {
      for (const std::string& s : abcd) add(list, s);
      if (c.selected >= 0) {
        ASSERT_EQ(
            SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(c.selected), 0),
            c.selected);
      }
      const LPARAM text = reinterpret_cast<LPARAM>("new");
      // Only LB_INSERTSTRING is given text; the other messages in the table get 0 in lParam.
      EXPECT_EQ(SendMessage(list, c.msg, static_cast<WPARAM>(c.index),
                            c.msg == LB_INSERTSTRING ? text : 0),
                c.result);
      EXPECT_EQ(curSel(list), c.after < 0 ? LB_ERR : c.after);
      EXPECT_EQ(linesOf(list), c.lines);
      if (c.after >= 0) {
        EXPECT_EQ(linesOf(list)[static_cast<std::size_t>(c.after)], c.line);
      }
      // Changes made by messages are the program's own: nobody is told.
      EXPECT_TRUE(parent().commands.empty());
    });
  }
}

TEST(ListBoxText, LinesOfAnyLengthAreKeptWhole) {
  QuietHost host;
  withList(host, LBS_SORT, [&](HWND, HWND list) {
    const std::string longLine(5000, 'q');
    add(list, longLine);
    EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 0, 0), 5000);
    EXPECT_EQ(linesOf(list), std::vector<std::string>{longLine});

    // The list holds one line, so indexes 1 and -1 are both off it and no text may be copied. The
    // "#" filler shows that the refused calls left the buffer alone.
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(buf)),
              LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(-1),
                          reinterpret_cast<LPARAM>(buf)),
              LB_ERR);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 1, 0), LB_ERR);
    // Adding a line does not select it, not even the first one.
    EXPECT_EQ(curSel(list), LB_ERR);
  });
}

TEST(ListBoxText, IndexesAreSignedWords) {
  // Indexes travel as signed words: 0xFFFF is -1, not 65535.
  QuietHost host;
  withList(host, 0, [&](HWND, HWND list) {
    add(list, "only");
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 0xFFFF, 0), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0xFFFF, 0), LB_ERR);
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 1);
  });
}

// The order a sorted list keeps, written out plainly for comparison.
bool sortsBefore(const std::string& a, const std::string& b) {
  // Works on unsigned bytes so that those above 127 compare higher than the letters, and folds
  // only A to Z: "Z" (90) becomes "z" (122), and 0xC3 stays as it is.
  auto lower = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
  };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    unsigned char x = lower(static_cast<unsigned char>(a[i]));
    unsigned char y = lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // The shorter line is here a prefix of the other but for case, so it goes first: "a" before
  // "ab".
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached when the lines differ in case at most. Equal lines give false, as std::upper_bound
  // needs from an ordering.
  return a < b;
}

TEST(ListBoxText, LongListsAgreeWithASimpleModel) {
  // Thousands of lines added, inserted and deleted at random places, with a
  // selection, checked against a plain vector after every step.
  for (DWORD style : {DWORD{LBS_SORT}, DWORD{0}}) {
    SCOPED_TRACE(style == LBS_SORT ? "sorted" : "unsorted");
    QuietHost host;
    withList(host, style, [&](HWND, HWND list) {
      // The fixed seed repeats the same sequence of steps on each run, so the step number in a
      // failure can be reached again.
      std::mt19937 rng(20261222);
      std::vector<std::string> model;
      int sel = -1;
      const char* letters = "aAbB_zZ";
      for (int step = 0; step < 6000; ++step) {
        const int n = static_cast<int>(model.size());
        // Values 0 to 5 add a line, 6 to 8 delete one and 9 selects one, so the list grows by
        // about 0.3 lines a step, some 1800 over 6000 steps. An empty list forces an add, since
        // the other two need a line to pick.
        const unsigned op = rng() % 10;
        if (op < 6 || n == 0) {
          // Up to three letters from a set of seven after a common prefix make just 400 different
          // lines (1 + 7 + 49 + 343). A list of over a thousand must therefore hold equal lines,
          // which exercises the placing of ties.
          std::string line = "/d/";
          for (unsigned k = rng() % 4; k-- > 0;) line += letters[rng() % 7];
          LRESULT at;
          if (style == LBS_SORT) {
            // upper_bound gives the place after any equal lines, the same place that LB_ADDSTRING
            // must choose.
            auto it =
                std::upper_bound(model.begin(), model.end(), line, sortsBefore);
            at = it - model.begin();
            ASSERT_EQ(add(list, line), at);
          } else {
            // The range is 0 to n inclusive: inserting at n, below the last line, is allowed.
            at = static_cast<LRESULT>(rng() % static_cast<unsigned>(n + 1));
            ASSERT_EQ(
                SendMessage(list, LB_INSERTSTRING, static_cast<WPARAM>(at),
                            reinterpret_cast<LPARAM>(line.c_str())),
                at);
          }
          model.insert(model.begin() + at, line);
          if (sel >= at) ++sel;
        } else if (op < 9) {
          const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
          ASSERT_EQ(
              SendMessage(list, LB_DELETESTRING, static_cast<WPARAM>(at), 0),
              n - 1);
          model.erase(model.begin() + at);
          // Deleting the selected line clears the selection; deleting one above it moves it up by
          // one, so that it stays on the same text.
          if (sel == at)
            sel = -1;
          else if (sel > at)
            --sel;
        } else {
          sel = static_cast<int>(rng() % static_cast<unsigned>(n));
          SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
        }
        ASSERT_EQ(curSel(list), sel < 0 ? LB_ERR : sel);
        // Reading the whole list takes two messages a line, so it is done every thousandth step
        // and after the last; the cheap selection check runs on each step.
        if (step % 1000 == 0 || step == 5999) {
          ASSERT_EQ(linesOf(list), model) << "step " << step;
          const win16::System& sys = *win16::System::current();
          ASSERT_EQ(sys.listBox(list).lines, model);
          // What a host reads one line at a time.
          ASSERT_EQ(sys.listBoxState(list).count,
                    static_cast<int>(model.size()));
          // The state answers the count but leaves its lines empty; the text is fetched by index
          // through listBoxLine.
          ASSERT_TRUE(sys.listBoxState(list).lines.empty());
          for (std::size_t k = 0; k < model.size(); k += 97)
            ASSERT_EQ(sys.listBoxLine(list, static_cast<int>(k)), model[k]);
          // One past the last line gives an empty string.
          ASSERT_EQ(sys.listBoxLine(list, static_cast<int>(model.size())), "");
        }
      }
      // Guards the test itself: it shows that the run did build a long list and did not hover near
      // empty.
      ASSERT_GT(model.size(), 1000u);
    });
  }
}

TEST(ListBoxText, FullListIsOutOfSpace) {
  // Counts are signed words: the 32768th line does not fit.
  QuietHost host;
  withList(host, LBS_NOTIFY, [&](HWND, HWND list) {
    // The last index added here is 32766, which makes 32767 lines, the most a signed word can
    // count.
    for (int i = 0; i < 0x7FFF; ++i) ASSERT_EQ(add(list, "x"), i);
    EXPECT_EQ(add(list, "one too many"), LB_ERRSPACE);
    EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 0,
                          reinterpret_cast<LPARAM>("nor this")),
              LB_ERRSPACE);
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0x7FFF);
    // Each refused line sends the parent one LBN_ERRSPACE, for the insert as well as the add,
    // while the 32767 lines that fitted sent nothing.
    ASSERT_EQ(parent().commands.size(), 2u);
    EXPECT_EQ(parent().commands[0].code, LBN_ERRSPACE);
    EXPECT_EQ(parent().commands[0].hwnd, list.value);
    // Room again once a line goes.
    SendMessage(list, LB_DELETESTRING, 0, 0);
    // The deletion leaves 32766 lines, so the appended one gets index 32766, which is 0x7FFE.
    EXPECT_EQ(add(list, "fits"), 0x7FFE);
  });
}

// -- User input and notifications

TEST(ListBoxNotify, ClickPacksIdentifierHandleAndCode) {
  QuietHost host;
  withList(host, LBS_NOTIFY | LBS_SORT, [&](HWND, HWND list) {
    for (const char* s : {"a", "b", "c"}) add(list, s);
    win16::System& sys = *win16::System::current();

    // Nothing is selected yet, so the click changes the selection and one LBN_SELCHANGE goes out.
    EXPECT_TRUE(sys.clickListLine(list, 2));
    ASSERT_EQ(parent().commands.size(), 1u);
    EXPECT_EQ(parent().commands[0].id, kListId);
    EXPECT_EQ(parent().commands[0].hwnd, list.value);
    EXPECT_EQ(parent().commands[0].code, LBN_SELCHANGE);
    EXPECT_EQ(curSel(list), 2);

    // The same line again changes nothing and tells nothing.
    EXPECT_TRUE(sys.clickListLine(list, 2));
    EXPECT_EQ(parent().commands.size(), 1u);

    // Past the last line, or a window that is not a list box: nothing.
    EXPECT_FALSE(sys.clickListLine(list, 3));
    EXPECT_FALSE(sys.clickListLine(list, -1));
    EXPECT_EQ(curSel(list), 2);
    EXPECT_EQ(parent().commands.size(), 1u);

    // The program's own LB_SETCURSEL is not the user's doing.
    SendMessage(list, LB_SETCURSEL, 0, 0);
    EXPECT_EQ(parent().commands.size(), 1u);
  });
}

struct DoubleClickCase {
  const char* what;
  int selected;  // before
  int clicked;   // -1: below the last line
  bool taken;    // the input did something
  // The codes are compared in order: the selection change has to come before the double-click, so
  // that a parent reading the selection on LBN_DBLCLK finds the clicked line.
  std::vector<WORD> codes;
  int after;
};

TEST(ListBoxNotify, DoubleClickTable) {
  const std::vector<DoubleClickCase> cases = {
      {"selects the line first, then reports",
       -1,
       1,
       true,
       {LBN_SELCHANGE, LBN_DBLCLK},
       1},
      {"on the selected line only reports", 1, 1, true, {LBN_DBLCLK}, 1},
      {"on another line moves the selection",
       0,
       2,
       true,
       {LBN_SELCHANGE, LBN_DBLCLK},
       2},
      // Off the lines nothing is chosen: reporting it would make the parent
      // act on whichever line happens to be selected.
      {"below the last line reports nothing", -1, -1, false, {}, -1},
      {"below the last line keeps the selection, reports nothing",
       2,
       -1,
       false,
       {},
       2},
      {"past the last line reports nothing", 0, 3, false, {}, 0},
  };
  for (const DoubleClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    QuietHost host;
    withList(host, LBS_NOTIFY, [&](HWND, HWND list) {
      for (const char* s : {"a", "b", "c"}) add(list, s);
      if (c.selected >= 0)
        SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(c.selected), 0);
      // Two kinds of miss are covered, -1 for below the lines and 3 for an index just past the
      // three present. Both must return false and leave the selection as it was.
      EXPECT_EQ(win16::System::current()->doubleClickListLine(list, c.clicked),
                c.taken);
      std::vector<WORD> codes;
      for (const Command& cmd : parent().commands) {
        EXPECT_EQ(cmd.id, kListId);
        EXPECT_EQ(cmd.hwnd, list.value);
        codes.push_back(cmd.code);
      }
      EXPECT_EQ(codes, c.codes);
      EXPECT_EQ(curSel(list), c.after < 0 ? LB_ERR : c.after);
    });
  }
}

TEST(ListBoxNotify, DoubleClickOnAnEmptyListReportsNothing) {
  QuietHost host;
  withList(host, LBS_NOTIFY, [&](HWND, HWND list) {
    // On an empty list even index 0 is off the lines.
    EXPECT_FALSE(win16::System::current()->doubleClickListLine(list, -1));
    EXPECT_FALSE(win16::System::current()->doubleClickListLine(list, 0));
    EXPECT_TRUE(parent().commands.empty());
  });
}

TEST(ListBoxNotify, EnterOnTheSelectedLineReportsADoubleClick) {
  struct Case {
    const char* what;
    DWORD style;
    int selected;
    // Enter counts as taken whenever a line is selected, even on a list without LBS_NOTIFY, where
    // no command follows. The return value tells about the input, not about the notification.
    bool taken;
    std::vector<WORD> codes;
  } const cases[] = {
      {"a selected line", LBS_NOTIFY, 1, true, {LBN_DBLCLK}},
      {"no selected line", LBS_NOTIFY, -1, false, {}},
      {"a list that does not notify", 0, 1, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuietHost host;
    withList(host, c.style, [&](HWND, HWND list) {
      for (const char* s : {"a", "b", "c"}) add(list, s);
      if (c.selected >= 0)
        SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(c.selected), 0);
      EXPECT_EQ(win16::System::current()->keyDown(list, VK_RETURN), c.taken);
      std::vector<WORD> codes;
      for (const Command& cmd : parent().commands) codes.push_back(cmd.code);
      EXPECT_EQ(codes, c.codes);
      // Enter chooses; it moves nothing.
      EXPECT_EQ(curSel(list), c.selected < 0 ? LB_ERR : c.selected);
    });
  }
}

TEST(ListBoxNotify, WithoutNotifyStyleTheParentHearsNothing) {
  QuietHost host;
  withList(host, LBS_SORT, [&](HWND, HWND list) {
    for (const char* s : {"a", "b", "c"}) add(list, s);
    win16::System& sys = *win16::System::current();
    EXPECT_TRUE(sys.clickListLine(list, 1));
    EXPECT_TRUE(sys.doubleClickListLine(list, 2));
    EXPECT_TRUE(sys.keyDown(list, VK_UP));
    // The click selects 1, the double-click 2 and VK_UP goes back to 1, so the input worked three
    // times although the parent heard nothing.
    EXPECT_EQ(curSel(list), 1);
    EXPECT_TRUE(parent().commands.empty());
  });
}

TEST(ListBoxNotify, DisabledListTakesNoInput) {
  QuietHost host;
  withList(host, LBS_NOTIFY | WS_DISABLED, [&](HWND, HWND list) {
    for (const char* s : {"a", "b"}) add(list, s);
    win16::System& sys = *win16::System::current();
    // WS_DISABLED turns away the click, the double-click and the key alike; each call returns
    // false before the selection changes.
    EXPECT_FALSE(sys.clickListLine(list, 1));
    EXPECT_FALSE(sys.doubleClickListLine(list, 0));
    EXPECT_FALSE(sys.keyDown(list, VK_DOWN));
    EXPECT_EQ(curSel(list), LB_ERR);
    EXPECT_TRUE(parent().commands.empty());
    // The program itself still may.
    EXPECT_EQ(SendMessage(list, LB_SETCURSEL, 1, 0), 1);
  });
}

// A selection of -1 stands for none. The moved flag is both the expected return of keyDown and
// whether one LBN_SELCHANGE is sent.
struct KeyCase {
  int selected;
  WPARAM key;
  int after;
  bool moved;
};

TEST(ListBoxNotify, KeysMoveTheSelectionTable) {
  // Ten lines in a list with room for five: a page is four lines.
  const std::vector<KeyCase> cases = {
      {-1, VK_DOWN, 0, true},  {0, VK_DOWN, 1, true},  {9, VK_DOWN, 9, false},
      {0, VK_UP, 0, false},    {5, VK_UP, 4, true},    {-1, VK_UP, 0, true},
      {3, VK_HOME, 0, true},   {3, VK_END, 9, true},   {-1, VK_END, 9, true},
      {9, VK_END, 9, false},   {0, VK_NEXT, 4, true},  {8, VK_NEXT, 9, true},
      {-1, VK_NEXT, 4, true},  {6, VK_PRIOR, 2, true}, {1, VK_PRIOR, 0, true},
      {2, VK_SPACE, 2, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "from " << c.selected << " key " << c.key);
    QuietHost host;
    withList(host, LBS_NOTIFY, [&](HWND, HWND list) {
      for (char ch = '0'; ch <= '9'; ++ch) add(list, std::string(1, ch));
      if (c.selected >= 0)
        SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(c.selected), 0);
      EXPECT_EQ(win16::System::current()->keyDown(list, c.key), c.moved);
      EXPECT_EQ(curSel(list), c.after < 0 ? LB_ERR : c.after);
      ASSERT_EQ(parent().commands.size(), c.moved ? 1u : 0u);
      if (c.moved) {
        EXPECT_EQ(parent().commands[0].code, LBN_SELCHANGE);
      }
    });
  }
}

TEST(ListBoxNotify, KeysOnAnEmptyListDoNothing) {
  QuietHost host;
  withList(host, LBS_NOTIFY, [&](HWND, HWND list) {
    EXPECT_FALSE(win16::System::current()->keyDown(list, VK_DOWN));
    EXPECT_EQ(curSel(list), LB_ERR);
    EXPECT_TRUE(parent().commands.empty());
  });
}

TEST(ListBoxNotify, ParentMayChangeTheListWhileItIsTold) {
  // As a program restores a file: on LBN_DBLCLK it deletes the selected line
  // and selects the one that moved up.
  QuietHost host;
  withList(host, LBS_NOTIFY | LBS_SORT, [&](HWND, HWND list) {
    for (const char* s : {"a", "b", "c"}) add(list, s);
    parent().onCommand = [](HWND l, WORD code) {
      if (code != LBN_DBLCLK) return;
      // The index is read before the deletion, because deleting the selected line clears the
      // selection. Here it is 0: "a" goes, "b" moves up to 0 and is selected.
      const LRESULT sel = SendMessage(l, LB_GETCURSEL, 0, 0);
      SendMessage(l, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
      SendMessage(l, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    };
    EXPECT_TRUE(win16::System::current()->doubleClickListLine(list, 0));
    EXPECT_EQ(linesOf(list), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(curSel(list), 0);
  });
}

TEST(ListBoxNotify, ParentMayDestroyTheListWhileItIsTold) {
  QuietHost host;
  withList(host, LBS_NOTIFY, [&](HWND, HWND list) {
    for (const char* s : {"a", "b"}) add(list, s);
    parent().onCommand = [](HWND l, WORD) { DestroyWindow(l); };
    win16::System::current()->doubleClickListLine(list, 1);
    EXPECT_FALSE(IsWindow(list));
    // Only the selection change got through; the list was gone before the
    // double-click could be reported.
    ASSERT_EQ(parent().commands.size(), 1u);
    EXPECT_EQ(parent().commands[0].code, LBN_SELCHANGE);
    // A message to a window that no longer exists answers 0.
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
  });
}

TEST(ListBoxNotify, KeyDownMessageMovesTheSelection) {
  QuietHost host;
  withList(host, LBS_NOTIFY, [&](HWND, HWND list) {
    for (const char* s : {"a", "b"}) add(list, s);
    // Goes through the list's own window procedure instead of the host's keyDown call, and has to
    // move and notify in the same way.
    SendMessage(list, WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(curSel(list), 1);
    ASSERT_EQ(parent().commands.size(), 1u);
    EXPECT_EQ(parent().commands[0].code, LBN_SELCHANGE);
  });
}

// -- What the host sees

TEST(ListBoxHost, EveryChangeIsToldAndShown) {
  QuietHost host;
  withList(host, LBS_NOTIFY | LBS_SORT, [&](HWND, HWND list) {
    win16::System& sys = *win16::System::current();
    win16::ListBoxView view = sys.listBox(list);
    EXPECT_TRUE(view.notify);
    EXPECT_TRUE(view.sorted);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(view.selection, -1);

    // Counting starts after creation, so whatever the host was told while the window was being
    // made is left out.
    int told = host.count(list, win16::kContents);
    // Expects exactly one more kContents notice since the last check and then moves the baseline,
    // so a change told twice fails as surely as one not told.
    auto expectTold = [&](const char* what) {
      SCOPED_TRACE(what);
      EXPECT_EQ(host.count(list, win16::kContents), told + 1);
      told = host.count(list, win16::kContents);
    };
    add(list, "b");
    expectTold("added");
    add(list, "a");
    expectTold("added before");
    SendMessage(list, LB_SETCURSEL, 1, 0);
    expectTold("selected");
    sys.clickListLine(list, 0);
    expectTold("clicked");
    SendMessage(list, LB_DELETESTRING, 1, 0);
    expectTold("deleted");

    view = sys.listBox(list);
    EXPECT_EQ(view.lines, std::vector<std::string>{"a"});
    EXPECT_EQ(view.selection, 0);

    SendMessage(list, LB_RESETCONTENT, 0, 0);
    expectTold("reset");
    EXPECT_TRUE(sys.listBox(list).lines.empty());

    // Questions change nothing and are not told.
    SendMessage(list, LB_GETCOUNT, 0, 0);
    SendMessage(list, LB_GETCURSEL, 0, 0);
    // The reset has already cleared the selection, so clearing it again changes nothing and the
    // host is not told.
    SendMessage(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(host.count(list, win16::kContents), told);
  });
}

TEST(ListBoxHost, PlainListShowsItsStyle) {
  QuietHost host;
  withList(host, 0, [&](HWND, HWND list) {
    win16::ListBoxView view = win16::System::current()->listBox(list);
    EXPECT_FALSE(view.notify);
    EXPECT_FALSE(view.sorted);
  });
}

}  // namespace
