// The program's command line, read before Qt starts: --help and --version
// answer without a display; Qt's own options (-platform, -display,
// -session, ...) are left for Qt; anything else is refused.
#pragma once

#include <cstdio>
#include <optional>

namespace vumble::qt {

// What the command line chose of Qt's own: a platform plugin (-platform),
// a display (-display).
struct QtChoices {
  bool platform = false;
  bool display = false;
};

// Reads argv. Returns the exit code when the program is to stop here, having
// written its answer (help or version on `out`, a refusal as one line on
// `err`); nothing when the program is to run, with `chosen` filled in.
std::optional<int> answerCommandLine(int argc, char** argv, std::FILE* out,
                                     std::FILE* err, QtChoices* chosen);

}  // namespace vumble::qt
