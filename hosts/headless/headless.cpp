// The headless host: a desktop without a screen. It runs a program's entry
// point, feeds it the script's steps whenever it waits for input, answers
// its message boxes from the script and records what a person would have
// seen.
#include "hosts/headless/headless.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace headless {

Script& Script::then(Step step) {
  steps.push_back(std::move(step));
  return *this;
}

// The answer is checked only when the box comes up: one that names no button of that box is
// recorded there as a failure.
Script& Script::expectBox(std::string text, int answer) {
  ExpectedBox box;
  box.text = std::move(text);
  box.answer = answer;
  boxes.push_back(std::move(box));
  return *this;
}

Script& Script::expectBox(ExpectedBox box) {
  boxes.push_back(std::move(box));
  return *this;
}

Script& Script::whileBusy(Step step) {
  busy = std::move(step);
  return *this;
}

namespace {

// After the script's steps, the host closes the program's windows and waits
// this many more times for it to end before it makes it quit, and as many
// again after that before it gives up on it.
constexpr int kWaitsAfterClose = 16;
constexpr int kWaitsAfterQuit = 16;

// Unwinds a program that goes on waiting for input after it was told to quit.
struct Abandon {};

// The progress of one program run. It lives on runOne's stack; step and box are the indexes of the
// next script step and the next expected box, so whatever lies at or beyond them at the end was
// never used.
struct Run {
  Script script;
  Result result;
  std::size_t step = 0;
  std::size_t box = 0;
  bool closed = false;
  bool forcedQuit = false;
  int waitsAfterSteps = 0;
};

// The do-while writes at least one digit, so 0 gives "0x0". Digits come out lowest first and go in
// at the front: 0x24 yields "4", then "24".
std::string hex(unsigned v) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v);
  return "0x" + out;
}

std::string describe(const win16::MessageBoxRequest& box) {
  return "\"" + box.text + "\" (caption \"" + box.caption + "\", flags " +
         hex(box.flags) + ")";
}

}  // namespace

class HeadlessHost final : public win16::Host {
 public:
  win16::System* system = nullptr;
  Desktop* desktop = nullptr;
  // A stack, since a step may start a second instance through runInstance. The innermost run is at
  // the back, and it alone gets input, boxes and polls until it ends.
  std::vector<Run*> runs;
  // Keyed by handle value, like draws. Both start afresh when a window is created, so a handle
  // value used again does not inherit an earlier window's record.
  std::map<WORD, std::vector<std::string>> titles;
  std::map<WORD, int> draws;
  std::vector<win16::MessageBoxRequest> boxes;
  std::vector<std::pair<HWND, bool>> moveSizes;
  int polls = 0;

  void poll() override {
    ++polls;
    if (runs.empty() || !runs.back()->script.busy) return;
    // Runs a copy, so the callable stays alive for the whole call whatever happens to the script
    // meanwhile.
    Step busy = runs.back()->script.busy;
    busy(*desktop);
  }

  void windowChanged(HWND hwnd, unsigned changes) override {
    // The reset comes before the count, so a change that carries both kCreated and kSurface leaves
    // the count at 1.
    if (changes & win16::kCreated) draws.erase(hwnd.value);
    if (changes & win16::kSurface) ++draws[hwnd.value];
    if (!system || !(changes & (win16::kCreated | win16::kTitle))) return;
    // window() is asked only for a handle that still exists; a change reported for a window
    // already gone adds no title.
    if (!system->exists(hwnd)) return;
    std::vector<std::string>& history = titles[hwnd.value];
    if (changes & win16::kCreated) history.clear();
    std::string title = system->window(hwnd).title;
    // Drops only repeats in a row: "A", "A", "B", "A" is kept as "A", "B", "A".
    if (history.empty() || history.back() != title) history.push_back(title);
  }

  int messageBox(const win16::MessageBoxRequest& box) override {
    // Kept twice: this list spans all runs and feeds Desktop::boxes(), while the run's own result
    // holds just the boxes shown during that run.
    boxes.push_back(box);
    if (runs.empty()) return win16::messageBoxEscape(box.flags);
    // The reference stays good even if a nested run grows the vector below, because the vector
    // holds pointers and the Run itself does not move.
    Run& r = *runs.back();
    r.result.boxes.push_back(box);
    system->pumpModal();
    // The text alone decides the match. A box with another text does not use up the expected one:
    // with "A" expected, a box "C" goes on to otherBoxes and "A" is still next. A wrong caption or
    // wrong flags are recorded as failures, but the box still counts as matched and gets its
    // answer.
    if (r.box < r.script.boxes.size() &&
        r.script.boxes[r.box].text == box.text) {
      // The index moves on before whileUp runs, so a second box raised while this one is up is
      // compared with the next expectation, not with this one again.
      ExpectedBox expected = r.script.boxes[r.box++];
      if (expected.caption && *expected.caption != box.caption)
        r.result.failures.push_back("message box " + describe(box) +
                                    ": expected caption \"" +
                                    *expected.caption + "\"");
      if (expected.flags && *expected.flags != box.flags)
        r.result.failures.push_back("message box " + describe(box) +
                                    ": expected flags " + hex(*expected.flags));
      if (expected.whileUp) {
        expected.whileUp(*desktop);
        system->pumpModal();
      }
      // A person can press only a button the box has, so an answer outside that set is a failure,
      // and the program gets the escape answer instead of an impossible value.
      std::vector<int> buttons = win16::messageBoxButtons(box.flags);
      if (std::find(buttons.begin(), buttons.end(), expected.answer) ==
          buttons.end()) {
        r.result.failures.push_back("message box " + describe(box) +
                                    " has no button " +
                                    std::to_string(expected.answer));
        return win16::messageBoxEscape(box.flags);
      }
      return expected.answer;
    }
    if (r.script.otherBoxes) {
      // An answer that is not one of the box's buttons falls through and is reported as an
      // unexpected box.
      int answer = r.script.otherBoxes(box);
      std::vector<int> buttons = win16::messageBoxButtons(box.flags);
      if (std::find(buttons.begin(), buttons.end(), answer) != buttons.end())
        return answer;
    }
    r.result.failures.push_back("unexpected message box " + describe(box));
    return win16::messageBoxEscape(box.flags);
  }

  void waitForInput() override {
    if (runs.empty()) return;
    Run& r = *runs.back();
    if (r.step < r.script.steps.size()) {
      // The index advances before the step runs, so if the step itself leads to another wait, that
      // wait takes the following step. An empty step still uses up one wait.
      Step step = r.script.steps[r.step++];
      if (step) step(*desktop);
      return;
    }
    // Counts from the first wait after the last step. Wait 1 closes the windows, waits 2 to 16 do
    // nothing, wait 17 posts the quit, 18 to 32 do nothing, and wait 33 throws Abandon.
    ++r.waitsAfterSteps;
    if (!r.closed) {
      // Set before the commands go out, since closing a window may show a box or wait again, and
      // that must not start a second round of closing.
      r.closed = true;
      for (HWND h : ownWindows()) system->systemCommand(h, SC_CLOSE);
      return;
    }
    if (!r.forcedQuit && r.waitsAfterSteps > kWaitsAfterClose) {
      r.forcedQuit = true;
      r.result.failures.push_back(
          "the program did not end after its windows were closed");
      PostQuitMessage(0);
      return;
    }
    if (r.forcedQuit && r.waitsAfterSteps > kWaitsAfterClose + kWaitsAfterQuit)
      throw Abandon{};
  }

  void beginMoveSize(HWND hwnd, bool size) override {
    moveSizes.emplace_back(hwnd, size);
  }

  RECT desktopArea() const override { return {0, 0, 1024, 768}; }

  // Filters by the instance now running, so a nested run closes its own windows and leaves those
  // of the outer program alone. The result is a separate list, unaffected by windows that go away
  // while a caller walks it.
  std::vector<HWND> ownWindows() const {
    std::vector<HWND> out;
    HINSTANCE inst = system->runningInstance();
    for (HWND h : system->topLevelWindows())
      if (system->window(h).instance == inst) out.push_back(h);
    return out;
  }

  // Pushes a run, lets the program run to its end, then turns unused steps and boxes into
  // failures. Input reaches the script only through the host's callbacks, which look at the top of
  // the stack.
  Result runOne(const win16::ModuleDef& module, Script script,
                const char* cmdLine, int nCmdShow) {
    Run r;
    r.script = std::move(script);
    runs.push_back(&r);
    try {
      r.result.exitCode = system->runModule(module, cmdLine, nCmdShow);
      // A program that ended only because of the posted quit still reports its exit code, but not
      // as ended by itself. After Abandon the exit code keeps its initial -1.
      r.result.ended = !r.forcedQuit;
    } catch (const Abandon&) {
      r.result.ended = false;
      r.result.failures.push_back(
          "the program went on waiting for input after it was made to quit");
    }
    runs.pop_back();
    // With 5 steps and step at 3, the message says that 2 did not run.
    if (r.step < r.script.steps.size())
      r.result.failures.push_back(
          "the program ended before " +
          std::to_string(r.script.steps.size() - r.step) + " of its steps ran");
    for (std::size_t i = r.box; i < r.script.boxes.size(); ++i)
      r.result.failures.push_back("expected message box \"" +
                                  r.script.boxes[i].text + "\" was not shown");
    // The result is a member of a local, which a plain return would copy; the move avoids that.
    return std::move(r.result);
  }
};

// Defined here so that the header need not know HeadlessHost. It belongs to run(), and Desktop
// only points to it.
struct Desktop::State {
  HeadlessHost* host = nullptr;
};

Desktop::Desktop(win16::System& system) : system_(system) {}

HWND Desktop::mainWindow() const {
  // The running instance's first window; a script of a second instance
  // sees its own window first.
  for (HWND h : state->host->ownWindows()) return h;
  std::vector<HWND> all = system_.topLevelWindows();
  return all.empty() ? HWND() : all.front();
}

// Compares class names without regard to case and prefers the running instance's windows over
// those of others. The casts matter because tolower is undefined for negative char values.
HWND Desktop::findWindow(const std::string& className) const {
  auto same = [&](const std::string& a) {
    return a.size() == className.size() &&
           std::equal(a.begin(), a.end(), className.begin(),
                      [](char x, char y) {
                        return std::tolower(static_cast<unsigned char>(x)) ==
                               std::tolower(static_cast<unsigned char>(y));
                      });
  };
  for (HWND h : state->host->ownWindows())
    if (same(system_.window(h).className)) return h;
  for (HWND h : system_.topLevelWindows())
    if (same(system_.window(h).className)) return h;
  return HWND();
}

HWND Desktop::list(HWND parent) const {
  std::vector<HWND> kids = system_.children(parent);
  return kids.empty() ? HWND() : kids.front();
}

std::string Desktop::title(HWND hwnd) const {
  return system_.window(hwnd).title;
}
bool Desktop::iconic(HWND hwnd) const { return system_.window(hwnd).iconic; }
bool Desktop::visible(HWND hwnd) const { return system_.window(hwnd).visible; }
std::vector<std::string> Desktop::lines(HWND list) const {
  return system_.listBox(list).lines;
}
int Desktop::selection(HWND list) const {
  return system_.listBoxState(list).selection;
}

std::uint32_t Desktop::pixel(HWND hwnd, int x, int y) const {
  const win16::Surface& s = system_.surface(hwnd);
  // Points outside the surface read as 0, which a caller cannot tell from a pixel whose value is
  // 0.
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return 0;
  return s.at(x, y);
}

std::uint32_t Desktop::pixelRgb(HWND hwnd, int x, int y) const {
  return pixel(hwnd, x, y) & 0x00FFFFFFu;
}

const win16::Surface& Desktop::surface(HWND hwnd) const {
  return system_.surface(hwnd);
}

std::uint32_t Desktop::desktopRgb() const {
  // COLORREF keeps red in the low byte, so red and blue change places: 0x00804020 becomes
  // 0x204080.
  COLORREF c = system_.desktopColour();
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

std::vector<std::string> Desktop::titleHistory(HWND hwnd) const {
  // Uses find, so asking about an unknown window gives an empty history without adding an entry.
  auto it = state->host->titles.find(hwnd.value);
  return it == state->host->titles.end() ? std::vector<std::string>{}
                                         : it->second;
}

int Desktop::drawCount(HWND hwnd) const {
  auto it = state->host->draws.find(hwnd.value);
  return it == state->host->draws.end() ? 0 : it->second;
}

int Desktop::polls() const { return state->host->polls; }

const std::vector<win16::MessageBoxRequest>& Desktop::boxes() const {
  return state->host->boxes;
}

std::vector<std::pair<HWND, bool>> Desktop::moveSizeRequests() const {
  return state->host->moveSizes;
}

bool Desktop::drop(HWND hwnd, const std::vector<std::string>& paths) {
  RECT r = system_.window(hwnd).rect;
  // The middle of the window, counted from its own top left corner: a rect from (100, 100) to
  // (300, 200) gives (100, 50).
  POINT pt{(r.right - r.left) / 2, (r.bottom - r.top) / 2};
  return system_.dropFiles(hwnd, paths, pt);
}

bool Desktop::clickLine(HWND list, int index) {
  return system_.clickListLine(list, index);
}
bool Desktop::doubleClickLine(HWND list, int index) {
  return system_.doubleClickListLine(list, index);
}
bool Desktop::key(HWND hwnd, WPARAM virtualKey) {
  return system_.keyDown(hwnd, virtualKey);
}
std::vector<win16::MenuItemView> Desktop::openMenuBar(HWND hwnd) {
  return system_.openMenuBar(hwnd);
}
std::vector<win16::MenuItemView> Desktop::openSystemMenu(HWND hwnd) {
  return system_.openSystemMenu(hwnd);
}

// A person opens the menu before choosing from it, so the program sets the
// items' states first.
bool Desktop::chooseMenuItem(HWND hwnd, UINT id) {
  if (system_.openMenuBar(hwnd).empty()) return false;
  return system_.chooseMenuItem(hwnd, id);
}
bool Desktop::chooseSystemMenuItem(HWND hwnd, UINT id) {
  if (system_.openSystemMenu(hwnd).empty()) return false;
  return system_.chooseSystemMenuItem(hwnd, id);
}
bool Desktop::systemCommand(HWND hwnd, WPARAM command) {
  return system_.systemCommand(hwnd, command);
}
bool Desktop::endSession() { return system_.endSession(); }

// Usually called from a step of the outer script. The outer program stays inside that step until
// the new instance has ended and its run is off the stack.
Result Desktop::runInstance(const win16::ModuleDef& module, Script script,
                            const char* cmdLine, int nCmdShow) {
  return state->host->runOne(module, std::move(script), cmdLine, nCmdShow);
}

Result run(const win16::ModuleDef& module, Script script, const char* cmdLine,
           int nCmdShow) {
  // The host comes first because System takes it by reference, and Desktop in turn needs the
  // System. The pointers back are filled in before runOne, whose callbacks use them.
  HeadlessHost host;
  win16::System system(host);
  Desktop desktop(system);
  Desktop::State state;
  state.host = &host;
  desktop.state = &state;
  host.system = &system;
  host.desktop = &desktop;
  return host.runOne(module, std::move(script), cmdLine, nCmdShow);
}

}  // namespace headless
