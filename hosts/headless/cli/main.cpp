// vumble-headless: runs the wastebasket, from its entry point to its exit, on
// a headless host that reads what the user does from a script, one command a
// line, from a file or from standard input. Commands are read only when the
// program waits for input, so a parent process can write them one at a time
// and read the results as they come, or kill the run at any moment: every
// line of output is flushed as it is written.
//
//   vumble-headless [SCRIPT]      SCRIPT "-" or none: standard input
//
// Words are escaped as escape.h says (a path "\x0a" holds a newline). Input:
//   drop PATH...           drop these paths on the window, as one drop
//   drop-list FILE         drop every path in FILE (NUL-separated) at once
//   restore N              restore the window if it is an icon, double-click
//                          line N
//   restore-all            restore the window, double-click line 0 until the
//                          list is empty
//   click N / dblclick N   click or double-click line N (-1: below the last)
//   empty                  open the system menu, choose "Empty Trash" (1616)
//   menu ID / sysmenu ID   open the menu bar or system menu, choose item ID
//   minimize / restore-window / endsession
//   close                  close the window from its system menu
//   quit                   close, and read no further command
// Settings and output, no input to the program:
//   answer BUTTON [TEXT]   answer boxes whose text begins with TEXT (the rest
//                          of the line; none: every box) with ok, cancel,
//                          yes, no or retry; later rules come first
//   forget                 drop every answer rule
//   progress on|off        print "progress N" whenever the list changes
//   stop-at N              when the list next changes to N lines, print
//                          "stopped N" and stop this process (SIGSTOP)
//   lines                  print "line TEXT" for each line, then
//                          "count N selected S"
//   status                 print "status count=N iconic=B title=TEXT"
//   mark NAME / echo TEXT  print "mark NAME US" / the text
//
// Output lines: "ready US" when the program first waits for input (US: micro-
// seconds since this process started), "ok CMD US" when a command is done
// (US: from its first input until the program waited again, every box and
// paint included), "box ANSWER FLAGS CAPTION TEXT" for each message box,
// "box-unexpected ..." for a box no rule answers (then answered Cancel, No or
// OK, never Yes), "error ..." for a command that could not be carried out,
// and "exit CODE" with the program's exit code at the end. The exit status is
// the program's, or 3 after an unexpected box or an error.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/headless/cli/escape.h"
#include "platform/host.h"
#include "resources/vumble_module.h"

namespace {

using Clock = std::chrono::steady_clock;

const Clock::time_point kProcessStart = Clock::now();

long long microsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t)
      .count();
}

void emit(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

std::vector<std::string> splitWords(const std::string& s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

std::optional<int> parseAnswer(const std::string& word) {
  if (word == "ok") return IDOK;
  if (word == "cancel") return IDCANCEL;
  if (word == "yes") return IDYES;
  if (word == "no") return IDNO;
  if (word == "retry") return IDRETRY;
  return std::nullopt;
}

const char* answerName(int answer) {
  switch (answer) {
    case IDOK:
      return "ok";
    case IDCANCEL:
      return "cancel";
    case IDYES:
      return "yes";
    case IDNO:
      return "no";
    case IDRETRY:
      return "retry";
    default:
      return "?";
  }
}

std::optional<int> parseInt(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < -32768 || v > 65535)
    return std::nullopt;
  return static_cast<int>(v);
}

// The safe answer to a box nobody expected: never one that deletes.
int fallbackAnswer(UINT flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

// A command that gives the program input, possibly in several steps; each
// call of `next` makes one input and returns true, or returns false when the
// command is done (or could not go on, having said so).
struct Pending {
  std::string name;
  std::function<bool()> next;
  Clock::time_point start;
  bool started = false;
};

class CliHost final : public win16::Host {
 public:
  // `inFd`: the descriptor `in` reads, where a wait on it can end at a
  // given time (standard input); -1 for a file, which is read at once.
  CliHost(std::istream& in, int inFd) : in_(in), inFd_(inFd) {}

  void attach(win16::System* system) { system_ = system; }
  bool failed() const { return failed_; }

  // After the program's entry point returned.
  void finish() {
    if (pending_ && pending_->started)
      emit("ok " + pending_->name + " " +
           std::to_string(microsSince(pending_->start)));
    pending_.reset();
  }

  void windowChanged(HWND hwnd, unsigned changes) override {
    if ((!progress_ && !stopAt_) || system_ == nullptr ||
        !(changes & win16::kContents))
      return;
    if (!system_->exists(hwnd) || hwnd != list()) return;
    int n = static_cast<int>(SendMessage(hwnd, LB_GETCOUNT, 0, 0));
    if (progress_) emit("progress " + std::to_string(n));
    if (stopAt_ && *stopAt_ == n) {
      // Frozen in the middle of whatever changed the list, for a parent
      // that kills at exactly this point.
      stopAt_.reset();
      emit("stopped " + std::to_string(n));
      raise(SIGSTOP);
    }
  }

  int messageBox(const win16::MessageBoxRequest& box) override {
    if (system_ != nullptr) system_->pumpModal();
    std::optional<int> answer;
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (box.text.compare(0, it->prefix.size(), it->prefix) == 0) {
        answer = it->answer;
        break;
      }
    }
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%02X",
                  static_cast<unsigned>(box.flags));
    std::string rest = std::string(flags) + " " + cli::escape(box.caption) +
                       " " + cli::escape(box.text);
    if (answer) {
      emit(std::string("box ") + answerName(*answer) + " " + rest);
      return *answer;
    }
    int fallback = fallbackAnswer(box.flags);
    std::string line =
        std::string("box-unexpected ") + answerName(fallback) + " " + rest;
    emit(line);
    std::fprintf(stderr, "vumble-headless: %s\n", line.c_str());
    failed_ = true;
    return fallback;
  }

  void waitForInput() override {
    if (!ready_) {
      ready_ = true;
      emit("ready " + std::to_string(microsSince(kProcessStart)));
    }
    for (;;) {
      if (pending_) {
        if (!pending_->started) {
          pending_->started = true;
          pending_->start = Clock::now();
        }
        if (pending_->next()) return;
        emit("ok " + pending_->name + " " +
             std::to_string(microsSince(pending_->start)));
        pending_.reset();
      }
      if (atEnd_) {
        // Nothing more to feed: the user closes what is still open.
        if (++closesAtEnd_ > 3) {
          std::fprintf(stderr,
                       "vumble-headless: the program did not end when its "
                       "windows were closed\n");
          emit("error the program did not end");
          std::fflush(nullptr);
          std::_Exit(4);
        }
        startClose("close");
        continue;
      }
      // The platform's own work due: back to it until a command comes.
      if (wake_ && !commandWaiting()) return;
      std::string line;
      if (!std::getline(in_, line)) {
        atEnd_ = true;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      command(line);
    }
  }

  void waitForInputUntil(Clock::time_point wake) override {
    wake_ = wake;
    waitForInput();
    wake_.reset();
  }

  void beginMoveSize(HWND hwnd, bool) override {
    // Nobody drags here: the move or size ends where it began.
    if (system_ != nullptr)
      system_->userMoved(hwnd, system_->window(hwnd).rect);
  }

  RECT desktopArea() const override { return RECT{0, 0, 1024, 768}; }

 private:
  HWND mainWindow() const {
    for (HWND h : system_->topLevelWindows())
      if (system_->exists(h)) return h;
    return HWND();
  }

  HWND list() const {
    HWND main = mainWindow();
    if (!main) return HWND();
    std::vector<HWND> kids = system_->children(main);
    return kids.empty() ? HWND() : kids.front();
  }

  int count() const {
    HWND l = list();
    return l ? static_cast<int>(SendMessage(l, LB_GETCOUNT, 0, 0)) : 0;
  }

  void error(const std::string& what) {
    emit("error " + what);
    std::fprintf(stderr, "vumble-headless: %s\n", what.c_str());
    failed_ = true;
  }

  void start(std::string name, std::function<bool()> next) {
    pending_ = Pending{std::move(name), std::move(next), Clock::now(), false};
  }

  // One input, then done.
  void startOnce(std::string name, std::function<bool()> input) {
    auto done = std::make_shared<bool>(false);
    std::string what = name;
    start(std::move(name), [this, done, input, what]() {
      if (*done) return false;
      *done = true;
      if (!input()) {
        error(what + ": the program took no input");
        return false;
      }
      return true;
    });
  }

  void startClose(const std::string& name) {
    startOnce(name, [this]() {
      HWND main = mainWindow();
      return main && system_->systemCommand(main, SC_CLOSE);
    });
  }

  // Restores the window when it is an icon: returns true when it did so.
  bool restoreIfIconic() {
    HWND main = mainWindow();
    if (main && system_->window(main).iconic) {
      if (!system_->systemCommand(main, SC_RESTORE)) {
        error("the window could not be restored");
        return false;
      }
      return true;
    }
    return false;
  }

  void startRestore(int line) {
    auto stage = std::make_shared<int>(0);
    start("restore", [this, stage, line]() {
      if (*stage == 0) {
        *stage = 1;
        if (restoreIfIconic()) return true;
      }
      if (*stage == 1) {
        *stage = 2;
        if (!system_->doubleClickListLine(list(), line)) {
          error("restore: no line " + std::to_string(line));
          return false;
        }
        return true;
      }
      return false;
    });
  }

  void startRestoreAll() {
    auto restored = std::make_shared<bool>(false);
    auto before = std::make_shared<int>(-1);
    start("restore-all", [this, restored, before]() {
      if (!*restored) {
        *restored = true;
        if (restoreIfIconic()) return true;
      }
      int n = count();
      if (n == 0) return false;
      if (*before == n) {
        error("restore-all: a double-click took no line out");
        return false;
      }
      *before = n;
      if (!system_->doubleClickListLine(list(), 0)) {
        error("restore-all: line 0 took no double-click");
        return false;
      }
      return true;
    });
  }

  void startMenu(const std::string& name, bool systemMenu, UINT id) {
    auto done = std::make_shared<bool>(false);
    start(name, [this, done, systemMenu, id, name]() {
      if (*done) return false;
      *done = true;
      HWND main = mainWindow();
      std::vector<win16::MenuItemView> items =
          systemMenu ? system_->openSystemMenu(main)
                     : system_->openMenuBar(main);
      std::function<const win16::MenuItemView*(
          const std::vector<win16::MenuItemView>&)>
          find = [&](const std::vector<win16::MenuItemView>& v)
          -> const win16::MenuItemView* {
        for (const auto& item : v) {
          if (!item.separator && item.id == id && !item.popup) return &item;
          if (item.popup) {
            if (const auto* hit = find(system_->menuItems(item.popup)))
              return hit;
          }
        }
        return nullptr;
      };
      const win16::MenuItemView* item = find(items);
      if (item == nullptr) {
        error(name + ": no item " + std::to_string(id));
        return false;
      }
      if (item->grayed) {
        emit("grayed " + std::to_string(id));
        return false;
      }
      bool taken = systemMenu ? system_->chooseSystemMenuItem(main, id)
                              : system_->chooseMenuItem(main, id);
      if (!taken) error(name + ": item " + std::to_string(id) + " not taken");
      return taken;
    });
  }

  void command(const std::string& line) {
    std::vector<std::string> words = splitWords(line);
    if (words.empty() || words[0][0] == '#') return;
    const std::string& verb = words[0];
    auto arg = [&](std::size_t i) -> std::string {
      return i < words.size() ? words[i] : std::string();
    };
    if (verb == "drop") {
      std::vector<std::string> paths;
      for (std::size_t i = 1; i < words.size(); ++i) {
        std::optional<std::string> p = cli::unescape(words[i]);
        if (!p) return error("drop: bad escape in " + words[i]);
        paths.push_back(*p);
      }
      startDrop(std::move(paths));
    } else if (verb == "drop-list") {
      std::optional<std::string> file = cli::unescape(arg(1));
      if (!file || file->empty()) return error("drop-list: no file named");
      std::ifstream f(*file, std::ios::binary);
      if (!f) return error("drop-list: cannot read " + arg(1));
      std::string all((std::istreambuf_iterator<char>(f)),
                      std::istreambuf_iterator<char>());
      std::vector<std::string> paths;
      std::size_t from = 0;
      while (from < all.size()) {
        std::size_t nul = all.find('\0', from);
        if (nul == std::string::npos) nul = all.size();
        paths.push_back(all.substr(from, nul - from));
        from = nul + 1;
      }
      startDrop(std::move(paths));
    } else if (verb == "restore") {
      std::optional<int> n = parseInt(arg(1));
      if (!n) return error("restore: no line number");
      startRestore(*n);
    } else if (verb == "restore-all") {
      startRestoreAll();
    } else if (verb == "click" || verb == "dblclick") {
      std::optional<int> n = parseInt(arg(1));
      if (!n) return error(verb + ": no line number");
      bool dbl = verb == "dblclick";
      int index = *n;
      startOnce(verb, [this, dbl, index]() {
        return dbl ? system_->doubleClickListLine(list(), index)
                   : system_->clickListLine(list(), index);
      });
    } else if (verb == "empty") {
      startMenu("empty", true, 1616);
    } else if (verb == "menu" || verb == "sysmenu") {
      std::optional<int> id = parseInt(arg(1));
      if (!id || *id < 0) return error(verb + ": no item identifier");
      startMenu(verb, verb == "sysmenu", static_cast<UINT>(*id));
    } else if (verb == "minimize" || verb == "restore-window") {
      WPARAM cmd = verb == "minimize" ? SC_MINIMIZE : SC_RESTORE;
      startOnce(verb, [this, cmd]() {
        HWND main = mainWindow();
        return main && system_->systemCommand(main, cmd);
      });
    } else if (verb == "endsession") {
      startOnce(verb, [this]() {
        system_->endSession();
        return true;
      });
    } else if (verb == "close") {
      startClose("close");
    } else if (verb == "quit") {
      atEnd_ = true;
      startClose("quit");
    } else if (verb == "answer") {
      std::optional<int> answer = parseAnswer(arg(1));
      if (!answer) return error("answer: say ok, cancel, yes or no");
      // The text is the rest of the line after the button's word.
      std::size_t at =
          line.find(words[1], line.find(verb) + verb.size()) + words[1].size();
      std::string text = at < line.size() ? line.substr(at + 1) : "";
      std::optional<std::string> prefix = cli::unescape(text);
      if (!prefix) return error("answer: bad escape");
      rules_.push_back(Rule{*prefix, *answer});
    } else if (verb == "forget") {
      rules_.clear();
    } else if (verb == "progress") {
      progress_ = arg(1) == "on";
    } else if (verb == "stop-at") {
      std::optional<int> n = parseInt(arg(1));
      if (!n) return error("stop-at: no count");
      stopAt_ = *n;
    } else if (verb == "lines") {
      HWND l = list();
      win16::ListBoxView view = l ? system_->listBox(l) : win16::ListBoxView{};
      std::string out;
      for (const std::string& s : view.lines)
        out += "line " + cli::escape(s) + "\n";
      std::fwrite(out.data(), 1, out.size(), stdout);
      emit("count " + std::to_string(view.lines.size()) + " selected " +
           std::to_string(view.selection));
    } else if (verb == "status") {
      HWND main = mainWindow();
      win16::WindowView w = system_->window(main);
      emit("status count=" + std::to_string(count()) + " iconic=" +
           (w.iconic ? "1" : "0") + " title=" + cli::escape(w.title));
    } else if (verb == "mark") {
      emit("mark " + arg(1) + " " + std::to_string(microsSince(kProcessStart)));
    } else if (verb == "echo") {
      emit(line.size() > 5 ? line.substr(5) : "");
    } else {
      error("unknown command " + cli::escape(verb));
    }
  }

  void startDrop(std::vector<std::string> paths) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(paths));
    startOnce("drop", [this, shared]() {
      HWND main = mainWindow();
      return main && system_->dropFiles(main, *shared, POINT{16, 16});
    });
  }

  struct Rule {
    std::string prefix;
    int answer;
  };

  // Whether a command can be read before the platform's wake time: one is
  // read already, or one arrives on the input by then.
  bool commandWaiting() {
    if (inFd_ < 0 || in_.rdbuf()->in_avail() > 0) return true;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *wake_ - Clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p = {inFd_, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (n > 0) return true;  // input, or its end
      if (n < 0 && errno != EINTR) return true;
    }
  }

  std::istream& in_;
  int inFd_ = -1;
  std::optional<Clock::time_point> wake_;
  win16::System* system_ = nullptr;
  std::vector<Rule> rules_;
  std::optional<Pending> pending_;
  bool ready_ = false;
  bool atEnd_ = false;
  int closesAtEnd_ = 0;
  bool progress_ = false;
  std::optional<int> stopAt_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: vumble-headless [SCRIPT]\n");
    return 2;
  }
  std::ifstream file;
  std::istream* in = &std::cin;
  if (argc == 2 && std::strcmp(argv[1], "-") != 0) {
    file.open(argv[1], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "vumble-headless: cannot read %s: %s\n", argv[1],
                   std::strerror(errno));
      return 2;
    }
    in = &file;
  }
  // Standard input read through its own buffer, so that what it holds
  // already can be told.
  if (in == &std::cin) std::ios::sync_with_stdio(false);
  CliHost host(*in, in == &std::cin ? 0 : -1);
  int code = 0;
  {
    win16::System system(host);
    host.attach(&system);
    code = system.runModule(vumbleModule(), "", SW_SHOWNORMAL);
    host.finish();
    host.attach(nullptr);
  }
  emit("exit " + std::to_string(code));
  return host.failed() ? 3 : code;
}
