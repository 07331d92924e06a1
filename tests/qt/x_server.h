// An X server of the tests' own (Xvfb) and xdotool to play the person on
// it, for the tests that run the real program on a real display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <string>

namespace qttest {

// Why tests on an X server of their own cannot run here, or "" when they
// can; `xdotoolDoes` is what xdotool does for them ("play the person").
inline std::string whyNoXServer(const char* xdotoolDoes) {
  if (QStandardPaths::findExecutable("Xvfb").isEmpty())
    return "Xvfb is not installed (Debian package xvfb): no X server to "
           "test on";
  if (QStandardPaths::findExecutable("xdotool").isEmpty())
    return std::string(
               "xdotool is not installed (Debian package xdotool): "
               "no one to ") +
           xdotoolDoes;
  return {};
}

// Starts Xvfb, an ordinary 96 dpi screen, on a display number it picks
// itself; returns ":N" and sets `pid`, or returns "" when it did not start.
inline std::string startXvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
           "1024x768x24", "-nolisten", "tcp", "-dpi", "96", nullptr);
    _exit(127);
  }
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    return {};
  }
  pid = child;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 15000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// Ends the Xvfb that startXvfb started, if it did.
inline void stopXvfb(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Runs xdotool with `args`; its standard output.
inline QString xdotool(const QStringList& args, int timeoutMs = 15000) {
  QProcess p;
  p.start("xdotool", args);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Waits for `done`, looking every 20 ms, where no event loop needs to run;
// false after `ms`.
template <class F>
bool waitFor(F done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    usleep(20000);
  }
  return true;
}

}  // namespace qttest
