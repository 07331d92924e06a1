#include "hosts/qt/requester.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QHostInfo>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hosts/qt/application.h"
#include "hosts/qt/desktop.h"
#include "hosts/qt/single_instance.h"
#include "platform/files/file_run.h"
#include "platform/listbox_lines.h"
#include "platform/windows.h"

extern char** environ;

namespace vumble::qt {
namespace {

// The program's record and its one section, as the program names them.
constexpr char kRecord[] = "VUMBLE.INI";
constexpr char kSection[] = "TrashedFiles";
// The most lines the trash list holds.
constexpr std::size_t kMaxLines = 32767;
// How long a can that was started may take to listen.
constexpr int kStartMs = 20000;

// Names the can started for a request runs with, so that it only listens:
// where another can is up by then, it leaves the request to that one.
constexpr char kQuietStart[] = "VUMBLE_QUIET_START=1";

void say(const std::string& line) {
  std::fprintf(stderr, "vumble: %s\n", oneLine(line).c_str());
}

// Folds "." and ".." and empty parts of an absolute path, as GLib does
// for a name given on a command line: ".." takes away the part before it,
// whatever that part is.
std::string folded(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

bool isThisComputer(const QString& host) {
  return host.isEmpty() ||
         host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
         host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) == 0;
}

// The trash list as a can would list the record: its entries (a key that
// is an absolute path, after its mark), sorted as the list sorts them, as
// many as the list holds. The platform reads the record under its lock.
int listRecord() {
  char path[PATH_MAX] = "";
  if (CheckPrivateProfile(kRecord, path, sizeof path) != PF_OK) {
    say(std::string("Unable to use ") + path);
    return kNotDone;
  }
  std::vector<char> names(1 << 16);
  int got = 0;
  for (;;) {
    got = GetPrivateProfileString(kSection, nullptr, "", names.data(),
                                  static_cast<int>(names.size()), kRecord);
    // A buffer too small comes back filled to its size less two.
    if (got != static_cast<int>(names.size()) - 2 || names.size() >= (1u << 30))
      break;
    names.resize(names.size() * 2);
  }
  std::vector<std::string> entries;
  for (int at = 0; at < got;) {
    std::string name(names.data() + at);
    at += static_cast<int>(name.size()) + 1;
    if (name.size() > (name[0] == '!' ? 1u : 0u) &&
        name[name[0] == '!' ? 1 : 0] == '/')
      entries.push_back(std::move(name));
  }
  if (entries.size() > kMaxLines) entries.resize(kMaxLines);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) {
                     return win16::detail::lineBefore(a, b);
                   });
  win16::detail::FileRun::current().end();  // the lock goes
  for (const std::string& e : entries) std::printf("%s\n", oneLine(e).c_str());
  return 0;
}

// Starts a can of its own for the request: its own session, so that no
// terminal it was started from can stop it, and /dev/null for its standard
// streams, so that it writes to no terminal and holds none of the caller's
// pipes open. Its pid, or -1.
pid_t startCan(const QtChoices& qt) {
  char self[PATH_MAX] = "";
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  // Made before fork(): the child only calls what is safe after a fork in
  // a process with threads.
  std::vector<char*> args{self};
  for (const std::string& a : qt.arguments)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VUMBLE_QUIET_START=", 19) != 0) env.push_back(*e);
  env.push_back(const_cast<char*>(kQuietStart));
  env.push_back(nullptr);

  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
  execve(self, args.data(), env.data());
  _exit(127);
}

// The answer of the can at `socket`, starting one where none is up.
std::optional<wire::Message> askOrStart(const std::string& socket,
                                        const wire::Message& request,
                                        const QtChoices& qt, bool& reached) {
  std::optional<wire::Message> answer =
      askRunningCan(socket, request, &reached);
  if (reached) return answer;
  pid_t can = startCan(qt);
  if (can < 0) return std::nullopt;
  bool started = true;
  for (int waited = 0; waited < kStartMs; waited += 25) {
    QThread::msleep(25);
    // A can that ended has failed to start, unless it found another can up
    // (exit 0): that one takes the request.
    int status = 0;
    if (started && waitpid(can, &status, WNOHANG) == can) {
      started = false;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    }
    answer = askRunningCan(socket, request, &reached);
    if (reached) return answer;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> localPath(std::string_view name,
                                     const std::string& folder) {
  if (name.empty()) return std::nullopt;
  // scheme://...: a URL, as a file manager or a browser gives one.
  std::size_t colon = name.find("://");
  bool url = colon != std::string_view::npos && colon > 0 &&
             std::isalpha(static_cast<unsigned char>(name[0]));
  for (std::size_t i = 0; url && i < colon; ++i) {
    char c = name[i];
    url = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
          c == '.';
  }
  if (url) {
    QUrl u = QUrl::fromEncoded(
        QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    if (!u.isValid() || !u.isLocalFile() || !isThisComputer(u.host()))
      return std::nullopt;
    QByteArray bytes =
        QByteArray::fromPercentEncoding(u.path(QUrl::FullyEncoded).toLatin1());
    if (bytes.isEmpty() || bytes.contains('\0')) return std::nullopt;
    return folded(std::string_view(bytes.constData(),
                                   static_cast<std::size_t>(bytes.size())));
  }
  if (name.front() == '/') return folded(name);
  return folded(folder + "/" + std::string(name));
}

std::string callersFolder() {
  // getcwd: the folder's path with no link in it.
  char buffer[PATH_MAX];
  std::string real = getcwd(buffer, sizeof buffer) ? buffer : "/";
  const char* pwd = std::getenv("PWD");
  struct stat a {
  }, b{};
  if (pwd && pwd[0] == '/' && stat(pwd, &a) == 0 && stat(".", &b) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return pwd;
  return real;
}

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

int carryRequest(const Request& request, const QtChoices& qt, char* argv0) {
  wire::Message message;
  int status = 0;
  std::string folder = callersFolder();
  switch (request.asked) {
    case Asked::kDrop:
      message.code = wire::kDrop;
      break;
    case Asked::kList:
      message.code = wire::kList;
      break;
    case Asked::kRestore:
      message.code = wire::kRestore;
      break;
    case Asked::kEmpty:
      message.code = wire::kEmpty;
      break;
    case Asked::kRun:
      return 2;
  }
  for (const std::string& name : request.names) {
    std::optional<std::string> path = localPath(name, folder);
    // As a drag of it is: a name that is not a local file's is not taken.
    if (!path) {
      say(name + ": not a local file");
      status = kNotDone;
      continue;
    }
    // No file has a longer path: the system names none.
    if (path->size() >= PATH_MAX) {
      say(name + ": File name too long");
      status = kNotDone;
      continue;
    }
    message.strings.push_back(*path);
  }
  if (request.asked != Asked::kList && request.asked != Asked::kEmpty &&
      message.strings.empty())
    return status;
  if (wire::encode(message, wire::kMaxRequest).isEmpty()) {
    say("too many files at once: at most " +
        std::to_string(wire::kMaxRequest >> 20) +
        " MiB of names; nothing was done");
    return 2;
  }

  // No display, no can: the record is still there to list.
  if (auto missing = missingDisplay(); missing && !qt.display && !qt.platform) {
    if (request.asked == Asked::kList) return listRecord();
    say(*missing);
    return kNoCan;
  }
  preferXWayland(qt.platform);
  // Qt's own options only: the files are not Qt's to read.
  std::vector<std::string> kept{argv0};
  kept.insert(kept.end(), qt.arguments.begin(), qt.arguments.end());
  std::vector<char*> qtArgv;
  for (std::string& a : kept) qtArgv.push_back(a.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(kept.size());
  // This start talks to its user on the terminal: what Qt has to say there
  // (no runtime folder, say) is not for them. A fatal complaint (no display
  // to connect to) is one line and the status of no can.
  qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtFatalMsg) return;
        std::fprintf(
            stderr, "vumble: cannot open the display: %s\n",
            text.section(QLatin1Char('\n'), 0, 0).toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(kNoCan);
      });
  QGuiApplication app(qtArgc, qtArgv.data());

  std::optional<std::string> found = canSocket(qt.displayName);
  // Judging the record reads it under its lock, which the platform keeps
  // until its run of calls ends: let go of it before the wait for the can,
  // which needs it for the request.
  win16::detail::FileRun::current().end();
  if (!found) {
    if (request.asked == Asked::kList) return listRecord();
    say("no can to hand it to: no private folder for its socket "
        "($XDG_RUNTIME_DIR, or the record's folder)");
    return kNoCan;
  }
  const std::string& socket = *found;
  bool reached = false;
  std::optional<wire::Message> answer;
  if (request.asked == Asked::kList) {
    answer = askRunningCan(socket, message, &reached);
    if (!reached) return listRecord();
  } else {
    // A can that goes away while the request is written makes the write
    // fail, not this start end on SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    answer = askOrStart(socket, message, qt, reached);
  }
  if (!answer) {
    say(reached ? "the can went away before it had carried the request out"
                : "no can to hand it to: none came up");
    return kNoCan;
  }
  for (const std::string& line : answer->strings) {
    if (request.asked == Asked::kList)
      std::printf("%s\n", oneLine(line).c_str());
    else
      say(line);
  }
  std::fflush(stdout);
  if (answer->code != 0) return static_cast<int>(answer->code);
  return status;
}

}  // namespace vumble::qt
