/*
 * Turns argv into an exit code or a request. The arguments are read twice: Qt's parser checks
 * them, recognises the options and words the errors, then a second walk over argv collects file
 * names and the restore path as raw bytes, which decoding to QString could alter. The two must
 * agree on what is an option and what is a value, so both work from the same tables of Qt options.
 * Help and version are answered first, then conflicting requests are refused, and the caller's
 * structures are filled only when the program is to go on.
 */
#include "hosts/qt/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <string_view>

namespace vumble::qt {
namespace {

// The options QGuiApplication, QApplication and the X11 platform take for
// themselves; they are Qt's to read once the application object exists.
constexpr const char* kQtOptionsWithValue[] = {
    "platform",      "platformpluginpath",
    "platformtheme", "plugin",
    "qmljsdebugger", "qwindowgeometry",
    "qwindowicon",   "qwindowtitle",
    "session",       "display",
    "geometry",      "style",
    "stylesheet",    "name",
    "title"};
// These take no value; listed with the others, they would make the walk swallow the argument after
// them.
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb",
                                    "dograb", "sync"};

constexpr const char kHelp[] =
    "Usage: vumble [Qt options]\n"
    "       vumble [--] FILE...\n"
    "       vumble --list | --restore PATH | --empty\n"
    "A wastebasket on the desktop: drop files on the can to hide them,\n"
    "open it to take them back, empty it to delete them for good.\n"
    "\n"
    "With FILEs, hands them to your can as one drop (a can is started where\n"
    "none is up) and waits until it has taken them: exit 0 when every one is\n"
    "in the trash, 1 when one is not, with one line for each such file.\n"
    "\n"
    "Options:\n"
    "  --list          Print the trash list, one entry a line.\n"
    "  --restore PATH  Take PATH back out of the trash, as a double-click\n"
    "                  on its line does.\n"
    "  --empty         Empty the trash, as \"Empty Trash\" does; exit 0 when\n"
    "                  it is then empty.\n"
    "  --              Take what follows as files, also names with a '-'.\n"
    "  -h, --help      Show this help and exit.\n"
    "  -v, --version   Show the version and exit.\n"
    "\n"
    "Exit status 2: bad usage; 3: no display, or no can to hand it to.\n"
    "Qt's own options (-platform, -display, -session, ...) are passed to Qt.\n"
    "A second start on the same display opens the running can's window.\n"
    "The trash is recorded in $XDG_CONFIG_HOME/vumble/VUMBLE.INI\n"
    "(~/.config/vumble/VUMBLE.INI). See vumble(1).\n";

// Expects the name without dashes or "=value". An option of the program's own that takes a value
// must be named here too, or its value would be taken for a file.
bool takesValue(std::string_view name) {
  if (name == "restore") return true;
  return std::any_of(std::begin(kQtOptionsWithValue),
                     std::end(kQtOptionsWithValue),
                     [&](const char* q) { return name == q; });
}

bool isQtOption(std::string_view name) {
  // Needed because takesValue also accepts "restore", which must not be handed on to Qt.
  if (name == "restore") return false;
  return takesValue(name) ||
         std::any_of(std::begin(kQtFlags), std::end(kQtFlags),
                     [&](const char* q) { return name == q; });
}

// The arguments QCommandLineParser took as positional, and --restore's
// value, as the bytes argv holds (a name need not be valid in the locale's
// encoding); Qt's options as given. Walks argv as the parser does: "--"
// ends the options, "-" alone is an argument, "-name" and "--name" are one
// option, its value after "=" or in the next argument.
void rawArguments(int argc, char** argv, std::vector<std::string>& positional,
                  std::string& restore, std::vector<std::string>& qt) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // The size test lets an empty argument and a lone "-" through as positional, and keeps arg[1]
    // below within bounds.
    if (!options || arg.size() < 2 || arg[0] != '-') {
      positional.emplace_back(arg);
      continue;
    }
    // "--display=:1" loses its dashes, then splits at the first "=" into the name "display" and an
    // inline value. The whole argument goes into qt unsplit.
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::string_view::size_type eq = name.find('=');
    bool inline_value = eq != std::string_view::npos;
    if (inline_value) name = name.substr(0, eq);
    bool qtOwn = isQtOption(name);
    if (qtOwn) qt.emplace_back(arg);
    if (!takesValue(name) || inline_value) {
      if (name == "restore" && inline_value)
        restore = std::string(arg.substr(arg.find('=') + 1));
      continue;
    }
    // An option at the very end with its value missing; answerCommandLine has already refused such
    // a line when parse() failed.
    if (i + 1 >= argc) continue;
    ++i;
    if (name == "restore") restore = argv[i];
    // The value follows its option as an entry of its own, so "-display :1" is kept as two
    // arguments in their order.
    if (qtOwn) qt.emplace_back(argv[i]);
  }
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv, std::FILE* out,
                                     std::FILE* err, QtChoices* chosen,
                                     Request* request) {
  QStringList arguments;
  // Includes argv[0], which parse() skips as the program's name; rawArguments starts at 1 for the
  // same reason.
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  QCommandLineParser parser;
  // "-session" is one option, not -s -e -s ...
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  QCommandLineOption help({"h", "help", "?"}, "Show this help.");
  QCommandLineOption version({"v", "version"}, "Show the version.");
  QCommandLineOption list("list", "Print the trash list.");
  QCommandLineOption restore("restore", "Take a file back.", "path");
  QCommandLineOption empty("empty", "Empty the trash.");
  parser.addOptions({help, version, list, restore, empty});
  // Registered only so that the parser accepts them and pairs them with their values; otherwise
  // parse() would refuse them as unknown.
  for (const char* name : kQtOptionsWithValue)
    parser.addOption(
        QCommandLineOption(QString::fromLatin1(name), {}, "value"));
  for (const char* name : kQtFlags)
    parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

  auto refuse = [&](const std::string& why) {
    std::fprintf(err, "vumble: %s Try 'vumble --help'.\n", why.c_str());
    return 2;
  };
  // parse(), not process(): process() ends the program with exit code 1 on
  // an unknown option, and needs the application object.
  if (!parser.parse(arguments))
    return refuse(parser.errorText().toLocal8Bit().toStdString());
  // Comes before the checks on requests, so "--help --list --empty" shows the help and returns 0.
  if (parser.isSet(help)) {
    std::fputs(kHelp, out);
    return 0;
  }
  if (parser.isSet(version)) {
    std::fprintf(out, "vumble %s\n", VUMBLE_VERSION);
    return 0;
  }

  std::vector<std::string> positional;
  std::string restorePath;
  QtChoices qt;
  rawArguments(argc, argv, positional, restorePath, qt.arguments);
  // Each option counts once however often it is given, so "--list --list" is one form. A repeated
  // --restore is caught by its number of values, since only one path can be carried out.
  int forms = parser.isSet(list) + parser.isSet(restore) + parser.isSet(empty);
  if (forms > 1 || parser.values(restore).size() > 1)
    return refuse("takes one of --list, --restore and --empty at a time.");
  Request asked;
  if (forms == 1 && !positional.empty())
    return refuse(
        "takes no files with --list, --restore or --empty, but "
        "was given '" +
        positional.front() + "'.");
  if (parser.isSet(list)) {
    asked.asked = Asked::kList;
  } else if (parser.isSet(empty)) {
    asked.asked = Asked::kEmpty;
  } else if (parser.isSet(restore)) {
    // Reached by "--restore=" or an empty argument after --restore, which the parser accepts as a
    // value.
    if (restorePath.empty()) return refuse("--restore needs a path.");
    asked.asked = Asked::kRestore;
    asked.names.push_back(restorePath);
  } else if (!positional.empty()) {
    asked.asked = Asked::kDrop;
    asked.names = std::move(positional);
  }
  qt.platform = parser.isSet("platform");
  qt.display = parser.isSet("display");
  // When -display is given more than once, value() returns the last one.
  qt.displayName = parser.value("display").toLocal8Bit().toStdString();
  // Both pointers may be null. On every earlier return they are left untouched, so callers may
  // read them only when no exit code came back.
  if (chosen) *chosen = std::move(qt);
  if (request) *request = std::move(asked);
  return std::nullopt;
}

}  // namespace vumble::qt
