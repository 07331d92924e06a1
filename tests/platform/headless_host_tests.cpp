// The headless host: scripted runs of the test program from its entry point
// to its end.
#include <gtest/gtest.h>

#include "tests/platform/core_program.h"

namespace {

using coretest::state;

// A test hands headless::run a module and a Script of steps, then checks both the returned Result
// and what coretest::state() recorded. That state is global and the hooks, switches and message
// logs in it outlive a run, so it has to be reset before a test starts.
class HeadlessHost : public ::testing::Test {
 protected:
  void SetUp() override { coretest::reset(); }
};

TEST_F(HeadlessHost, RunsTheProgramToItsEndAndClosesItsWindow) {
  // Filled in by the step through a reference capture. The check after the run that it is set
  // shows that the step ran and found a main window.
  HWND seen;
  headless::Script script;
  script.then([&](headless::Desktop& d) {
    seen = d.mainWindow();
    EXPECT_TRUE(d.iconic(seen));
    EXPECT_TRUE(d.visible(seen));
    EXPECT_EQ(d.title(seen), "Test");
  });
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.exitCode, 0);
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(r.failures.empty()) << r.failures.front();
  EXPECT_TRUE(seen);
  // The host closed the window as a person would: through the system menu
  // command, which default processing turned into WM_CLOSE.
  auto sys = state().messages(WM_SYSCOMMAND);
  // Stops the test here on a wrong count, because sys[0] is read next.
  ASSERT_EQ(sys.size(), 1u);
  EXPECT_EQ(sys[0].wParam, SC_CLOSE);
  EXPECT_EQ(state().messages(WM_CLOSE).size(), 1u);
  EXPECT_EQ(state().messages(WM_DESTROY).size(), 1u);
}

TEST_F(HeadlessHost, ExpectedBoxesAreAnsweredInOrderAndCheckedWhenAsked) {
  std::vector<int> answers;
  state().hook = [&](HWND hWnd, UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
    if (msg == WM_COMMAND && wParam == coretest::kDoId) {
      // MessageBox returns only once the box is answered, so the order of the answers is the order
      // in which the script dealt with the boxes.
      answers.push_back(MessageBox(hWnd, "First?", "Test", MB_YESNO));
      answers.push_back(MessageBox(hWnd, "Second", nullptr, MB_OKCANCEL));
      return true;
    }
    return false;
  };
  headless::Script script;
  script.then([](headless::Desktop& d) {
    // Posted, not sent: the step returns first and the command is then handled from the program's
    // own message loop.
    PostMessage(d.mainWindow(), WM_COMMAND, coretest::kDoId, 0);
  });
  // Gives only text and answer. The caption and flags of this box are not asked about, so they
  // cause no failure.
  script.expectBox("First?", IDNO);
  headless::ExpectedBox second;
  second.text = "Second";
  second.answer = IDOK;
  // Wrong on purpose. The box is opened with a null caption and shows "Error", so the mismatch
  // must be reported, yet the program still receives IDOK.
  second.caption = "Wrong caption";
  second.flags = MB_OKCANCEL;
  script.expectBox(second);
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_EQ(answers, (std::vector<int>{IDNO, IDOK}));
  ASSERT_EQ(r.boxes.size(), 2u);
  EXPECT_EQ(r.boxes[1].caption, "Error");
  EXPECT_EQ(r.boxes[0].owner, r.boxes[1].owner);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_NE(r.failures[0].find("Wrong caption"), std::string::npos);
}

TEST_F(HeadlessHost, UnexpectedBoxFailsWithItsTextAndIsCancelled) {
  struct Case {
    UINT flags;
    int answer;
  };
  for (Case c : {Case{MB_OKCANCEL, IDCANCEL}, Case{MB_YESNOCANCEL, IDCANCEL},
                 Case{MB_YESNO, IDNO}, Case{MB_OK, IDOK}}) {
    // SetUp runs once per test, but this loop runs the program once per row, so each row needs its
    // own fresh state.
    coretest::reset();
    // Zero is no button's identifier, so a box that was never opened or answered cannot pass for a
    // match.
    int answer = 0;
    // The hook holds a reference to this iteration's answer, so it must not be called after the
    // iteration ends; the next row installs its own.
    state().hook = [&](HWND hWnd, UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
      if (msg == WM_COMMAND && wParam == coretest::kDoId)
        answer = MessageBox(hWnd, "Nobody asked for me", "Test", c.flags);
      return false;
    };
    headless::Script script;
    script.then([](headless::Desktop& d) {
      PostMessage(d.mainWindow(), WM_COMMAND, coretest::kDoId, 0);
    });
    headless::Result r = headless::run(coretest::module(), std::move(script));
    // The answer is Cancel where the box has that button, No for a Yes/No box, and OK when that is
    // the only button.
    EXPECT_EQ(answer, c.answer) << c.flags;
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_NE(r.failures[0].find("Nobody asked for me"), std::string::npos);
  }
}

TEST_F(HeadlessHost, BoxesAndStepsThatNeverCameAreFailures) {
  headless::Script script;
  script.expectBox("Never shown", IDOK);
  script.then([](headless::Desktop& d) {
    // Sent, so the window handles the close before this step returns. The program then ends with
    // one step of the script still waiting.
    SendMessage(d.mainWindow(), WM_CLOSE, 0, 0);
  });
  script.then([](headless::Desktop&) { ADD_FAILURE() << "ran after exit"; });
  headless::Result r = headless::run(coretest::module(), std::move(script));
  // A program that ends normally can still have a failed script: ending and failures are reported
  // separately, unrun steps first and unseen boxes second.
  EXPECT_TRUE(r.ended);
  ASSERT_EQ(r.failures.size(), 2u);
  EXPECT_NE(r.failures[0].find("1 of its steps"), std::string::npos);
  EXPECT_NE(r.failures[1].find("Never shown"), std::string::npos);
}

TEST_F(HeadlessHost, RecordsEveryTitleEvenDuringALongOperation) {
  state().hook = [](HWND hWnd, UINT msg, WPARAM wParam, LPARAM, LRESULT&) {
    if (msg == WM_COMMAND && wParam == coretest::kDoId) {
      // No message loop runs between these.
      SetWindowText(hWnd, "Working on A");
      SetWindowText(hWnd, "Working on B");
      SetWindowText(hWnd, "Test");
      return true;
    }
    return false;
  };
  std::vector<std::string> history;
  headless::Script script;
  script.then([](headless::Desktop& d) {
    PostMessage(d.mainWindow(), WM_COMMAND, coretest::kDoId, 0);
  });
  // Has to run after the posted command was handled; any earlier and the history would hold just
  // the first "Test".
  script.then(
      [&](headless::Desktop& d) { history = d.titleHistory(d.mainWindow()); });
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(r.failures.empty());
  // The first "Test" is the title from before the command, the last one is the title being put
  // back. A repeated title gets its own entry.
  EXPECT_EQ(history, (std::vector<std::string>{"Test", "Working on A",
                                               "Working on B", "Test"}));
}

TEST_F(HeadlessHost, ProgramThatDoesNotEndFailsInsteadOfHanging) {
  state().ignoreClose = true;
  headless::Result r = headless::run(coretest::module(), headless::Script{});
  EXPECT_FALSE(r.ended);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_NE(r.failures[0].find("did not end"), std::string::npos);
  // At least one, because the number of times the host asks before giving up is not fixed here.
  EXPECT_GE(state().messages(WM_CLOSE).size(), 1u);
}

TEST_F(HeadlessHost, ProgramThatIgnoresItsQuitIsAbandoned) {
  state().ignoreClose = true;
  // A loop that goes on after GetMessage said to quit.
  win16::ModuleDef stubborn = coretest::module();
  // Runs the normal program until its loop has seen the quit, then waits for messages again
  // without looking at GetMessage's result. Control gets back to the test only because the host
  // abandons the run.
  stubborn.entry = [](HINSTANCE hInstance, HINSTANCE prev, LPSTR cmd,
                      int show) {
    coretest::WinMain(hInstance, prev, cmd, show);
    MSG m;
    for (;;) GetMessage(&m, HWND(), 0, 0);
    return 0;
  };
  headless::Result r = headless::run(stubborn, headless::Script{});
  EXPECT_FALSE(r.ended);
  // The complaint about waiting comes second, after the failure for not ending when asked.
  ASSERT_EQ(r.failures.size(), 2u);
  EXPECT_NE(r.failures[1].find("went on waiting"), std::string::npos);
}

TEST_F(HeadlessHost, SecondInstanceSeesTheFirstAndUsesItsClass) {
  HINSTANCE first;
  HWND firstWindow, secondWindow;
  headless::Result inner;
  headless::Script script;
  script.then([&](headless::Desktop& d) {
    // Saved now because the second run shares the same state() and overwrites the instance
    // recorded there.
    first = state().instance;
    firstWindow = d.mainWindow();
    headless::Script second;
    second.then([&](headless::Desktop& d2) {
      secondWindow = d2.mainWindow();
      EXPECT_TRUE(d2.iconic(secondWindow));
    });
    // The second run is nested in this step and is complete when the call returns. Its outcome is
    // in inner, which is why inner's failures are checked apart from r's.
    inner = d.runInstance(coretest::module(), std::move(second));
    // The first instance goes on with its own window.
    EXPECT_TRUE(d.system().exists(firstWindow));
    EXPECT_FALSE(d.system().exists(secondWindow));
    EXPECT_EQ(d.mainWindow(), firstWindow);
  });
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(inner.failures.empty());
  EXPECT_TRUE(inner.ended);
  EXPECT_EQ(inner.exitCode, 0);
  EXPECT_EQ(state().prevInstance, first);  // seen by the second instance
  EXPECT_NE(state().instance, first);
  EXPECT_TRUE(secondWindow);
  EXPECT_NE(secondWindow, firstWindow);
}

TEST_F(HeadlessHost, EndOfSessionEndsTheProgram) {
  bool ended = false;
  headless::Script script;
  script.then([&](headless::Desktop& d) { ended = d.endSession(); });
  headless::Result r = headless::run(coretest::module(), std::move(script));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(state().messages(WM_QUERYENDSESSION).size(), 1u);
  auto end = state().messages(WM_ENDSESSION);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].wParam, TRUE);
  // The program ended through the session messages alone, so the host had no window left to close
  // at the end of the script.
  EXPECT_TRUE(state().messages(WM_CLOSE).empty());
}

}  // namespace
