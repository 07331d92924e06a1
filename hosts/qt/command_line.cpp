/*
 * Reads argv to one of three ends: an answer on `out` with exit code 0, a refusal on `err` with
 * exit code 2, or no value, which lets the program go on. Qt's options are declared to a parser so
 * that they are recognised and their values skipped; of these only a named platform or display is
 * noted. argv itself is not changed, so Qt can still read it afterwards.
 */
#include "hosts/qt/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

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
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb",
                                    "dograb", "sync"};

constexpr const char kHelp[] =
    "Usage: vumble [Qt options]\n"
    "A wastebasket on the desktop: drop files on the can to hide them,\n"
    "open it to take them back, empty it to delete them for good.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the version and exit.\n"
    "\n"
    "Qt's own options (-platform, -display, -session, ...) are passed to Qt.\n"
    "A second start on the same display opens the running can's window.\n"
    "The trash is recorded in $XDG_CONFIG_HOME/vumble/VUMBLE.INI\n"
    "(~/.config/vumble/VUMBLE.INI). See vumble(1).\n";

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv, std::FILE* out,
                                     std::FILE* err, QtChoices* chosen) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  QCommandLineParser parser;
  // "-session" is one option, not -s -e -s ...
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  QCommandLineOption help({"h", "help", "?"}, "Show this help.");
  QCommandLineOption version({"v", "version"}, "Show the version.");
  parser.addOption(help);
  parser.addOption(version);
  // Declared with a value, a name takes the next word along: in `-platform xcb` the word xcb is
  // consumed here and does not count as a stray argument below.
  for (const char* name : kQtOptionsWithValue)
    parser.addOption(
        QCommandLineOption(QString::fromLatin1(name), {}, "value"));
  for (const char* name : kQtFlags)
    parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

  // parse(), not process(): process() ends the program with exit code 1 on
  // an unknown option, and needs the application object.
  if (!parser.parse(arguments)) {
    std::fprintf(err, "vumble: %s Try 'vumble --help'.\n",
                 parser.errorText().toLocal8Bit().constData());
    return 2;
  }
  // Help goes before version, so `-h -v` prints only the help. Both go before the check for stray
  // arguments, so `--help foo` still returns 0.
  if (parser.isSet(help)) {
    std::fputs(kHelp, out);
    return 0;
  }
  if (parser.isSet(version)) {
    std::fprintf(out, "vumble %s\n", VUMBLE_VERSION);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(
        err,
        "vumble: takes no arguments, but was given '%s'. Try "
        "'vumble --help'.\n",
        parser.positionalArguments().front().toLocal8Bit().constData());
    return 2;
  }
  // Reached only when the program is to run; on the returns above `chosen` keeps what it held. It
  // may be null.
  if (chosen) {
    chosen->platform = parser.isSet("platform");
    chosen->display = parser.isSet("display");
  }
  return std::nullopt;
}

}  // namespace vumble::qt
