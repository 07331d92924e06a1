// A start that carries a request to the user's can (`vumble FILE...`,
// --list, --restore, --empty): finds the can as a second start does,
// starts one detached where none is up, hands the request over, waits for
// the answer and tells it on the terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hosts/qt/command_line.h"

namespace vumble::qt {

// Exit statuses of a start that carries a request, besides 0 and 2 (bad
// usage): 1 when a file is not in the trash (or, --restore, still is; or,
// --empty, the trash is not empty); 3 when there is no display, or no can
// to hand it to.
inline constexpr int kNotDone = 1;
inline constexpr int kNoCan = 3;

// Carries `request` out; its exit status. `argv0` is the program's name as
// started; `qt` the Qt options it was given, for the can it may start.
int carryRequest(const Request& request, const QtChoices& qt, char* argv0);

// The path of a file named on the command line, as a drop carries it:
// absolute (a relative name is taken from `folder`), "." and ".." and
// doubled or trailing slashes folded away. A file URL of this computer is
// its path. Nothing for a name that is not a local file's: an empty one, a
// URL of another kind or computer.
std::optional<std::string> localPath(std::string_view name,
                                     const std::string& folder);

// The caller's folder, as the shell shows it: $PWD where it is this very
// folder (it keeps the links the user came through), else getcwd's.
std::string callersFolder();

// `text` as one line: a line end is written "\n", a backslash "\\".
std::string oneLine(std::string_view text);

}  // namespace vumble::qt
