// The program's command line, read before Qt starts: --help and --version
// answer without a display; Qt's own options (-platform, -display,
// -session, ...) are left for Qt; files, --list, --restore and --empty are
// requests for the user's can; anything else is refused.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vumble::qt {

// What the command line chose of Qt's own: a platform plugin (-platform),
// a display (-display); and every one of Qt's options as it was given,
// for a can started to carry a request.
struct QtChoices {
  bool platform = false;
  bool display = false;
  std::string displayName;  // -display's value
  std::vector<std::string> arguments;
};

// What a start asks of the can.
enum class Asked {
  kRun,      // no request: be the can (or open the running can's window)
  kDrop,     // `vumble [--] FILE...`
  kList,     // --list
  kRestore,  // --restore PATH
  kEmpty,    // --empty
};

struct Request {
  Asked asked = Asked::kRun;
  // The files, or --restore's path: the bytes as given, relative or not.
  std::vector<std::string> names;
};

// Reads argv. Returns the exit code when the program is to stop here, having
// written its answer (help or version on `out`, a refusal as one line on
// `err`); nothing when the program is to run, with `chosen` and `request`
// filled in.
std::optional<int> answerCommandLine(int argc, char** argv, std::FILE* out,
                                     std::FILE* err, QtChoices* chosen,
                                     Request* request = nullptr);

}  // namespace vumble::qt
