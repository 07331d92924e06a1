// The headless host: runs a real program, entry point and message loop, and
// feeds it a script of user actions whenever it waits for input.
//
//   headless::Script script;
//   script.then([&](headless::Desktop& d) { d.drop(d.mainWindow(), {path}); })
//         .then([&](headless::Desktop& d) { EXPECT_EQ(d.lines(d.list()).size(),
//         1u); }) .expectBox("Empty Trash?", IDNO);
//   headless::Result r = headless::run(module, std::move(script));
//
// Every message box is recorded and answered from the expected boxes, in
// order; a box nobody expected is a failure that shows its text (and is
// answered with Cancel, or OK when it has no Cancel). When the steps are
// done, the host closes the program's windows as a person would; a program
// that does not end then is a failure, not a hang.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/module.h"
#include "platform/windows.h"

namespace headless {

class Desktop;
using Step = std::function<void(Desktop&)>;

struct ExpectedBox {
  std::string text;
  int answer = IDOK;
  std::optional<std::string> caption;  // checked when given
  std::optional<UINT> flags;           // checked when given
  Step whileUp;                        // runs while the box is up
};

class Script {
 public:
  // A step runs the next time the program waits for input.
  Script& then(Step step);
  // The next message box must show `text`; it is answered with `answer`.
  Script& expectBox(std::string text, int answer);
  Script& expectBox(ExpectedBox box);
  // `step` runs each time the busy program lets the host in (PeekMessage),
  // as a desktop's events would arrive in the middle of a long operation.
  Script& whileBusy(Step step);

  std::vector<Step> steps;
  Step busy;
  std::vector<ExpectedBox> boxes;
  // Answers a box that is not the next expected one (where a test cannot
  // know the boxes in advance); none: such a box is a failure.
  std::function<int(const win16::MessageBoxRequest&)> otherBoxes;
};

struct Result {
  int exitCode = -1;
  bool ended = false;  // the entry point returned by itself
  std::vector<win16::MessageBoxRequest> boxes;  // every box shown, in order
  std::vector<std::string> failures;            // unexpected boxes, hangs
};

// What a test sees and does while the program runs.
class Desktop {
 public:
  explicit Desktop(win16::System& system);
  win16::System& system() { return system_; }

  // Finding windows.
  HWND mainWindow() const;  // the first top-level window still alive
  HWND findWindow(const std::string& className) const;
  HWND list(HWND parent) const;  // first child of a window
  HWND list() const { return list(mainWindow()); }

  // What a person sees.
  std::string title(HWND hwnd) const;
  bool iconic(HWND hwnd) const;
  bool visible(HWND hwnd) const;
  std::vector<std::string> lines(HWND list) const;
  int selection(HWND list) const;
  std::uint32_t pixel(HWND hwnd, int x, int y) const;     // 0xAARRGGBB
  std::uint32_t pixelRgb(HWND hwnd, int x, int y) const;  // 0xRRGGBB
  const win16::Surface& surface(HWND hwnd) const;
  std::uint32_t desktopRgb() const;  // the desktop colour as 0xRRGGBB
  // Every title the window had, in order, also those shown only during a
  // long operation.
  std::vector<std::string> titleHistory(HWND hwnd) const;
  // How many times something was drawn on the window's surface so far (an
  // erase, an icon, the end of a paint): a repaint shows as a change.
  int drawCount(HWND hwnd) const;
  // How many times the busy program let the host in (PeekMessage).
  int polls() const;
  // Every box shown so far.
  const std::vector<win16::MessageBoxRequest>& boxes() const;
  // Every interactive move (false) or size (true) the program started with
  // SC_MOVE or SC_SIZE; the headless desktop ends each at once, unchanged.
  std::vector<std::pair<HWND, bool>> moveSizeRequests() const;

  // What a person does.
  bool drop(HWND hwnd, const std::vector<std::string>& paths);
  bool clickLine(HWND list, int index);
  bool doubleClickLine(HWND list, int index);  // -1: below the last line
  bool key(HWND hwnd, WPARAM virtualKey);
  std::vector<win16::MenuItemView> openMenuBar(HWND hwnd);
  std::vector<win16::MenuItemView> openSystemMenu(HWND hwnd);
  bool chooseMenuItem(HWND hwnd, UINT id);
  bool chooseSystemMenuItem(HWND hwnd, UINT id);
  bool systemCommand(HWND hwnd, WPARAM command);
  bool minimize(HWND hwnd) { return systemCommand(hwnd, SC_MINIMIZE); }
  bool restore(HWND hwnd) { return systemCommand(hwnd, SC_RESTORE); }
  bool close(HWND hwnd) { return systemCommand(hwnd, SC_CLOSE); }
  bool endSession();

  // Starts another instance of a module in this process (it sees the first
  // as hPrevInstance) and runs it, with its own script, to its end.
  Result runInstance(const win16::ModuleDef& module, Script script,
                     const char* cmdLine = "", int nCmdShow = SW_SHOWNORMAL);

  struct State;
  State* state = nullptr;

 private:
  win16::System& system_;
};

// Runs `module` from its entry point to its exit with the script's input.
Result run(const win16::ModuleDef& module, Script script,
           const char* cmdLine = "", int nCmdShow = SW_SHOWNORMAL);

}  // namespace headless
