// The command line against a real can on an X server of the tests' own
// (Xvfb): files handed to the running can, a can started where none is up,
// refused files and their lines, names no line-based channel could carry,
// --list, --restore and --empty, and a request that waits for a box.
// xdotool answers the boxes as the person would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <set>
#include <string>

#include "tests/qt/x_server.h"

// Bytes as text in the tests' messages.
void PrintTo(const QByteArray& bytes, std::ostream* os) {
  *os << '"' << bytes.toStdString() << '"';
}

namespace {

std::string g_skip;  // why the tests cannot run here, when they cannot
pid_t g_xvfb = -1;
std::string g_display;

using qttest::waitFor;
using qttest::xdotool;

struct Outcome {
  int code = -1;
  QByteArray out, err;
};

class Requests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
#ifndef VUMBLE_BINARY
    GTEST_SKIP() << "the program is not built yet, so there is nothing to run";
#endif
    ASSERT_TRUE(dir_.isValid());
    for (const char* d : {"home", "files"}) QDir(dir_.path()).mkpath(d);
    QDir(dir_.path()).mkpath("runtime");
    ASSERT_EQ(chmod(path("runtime").constData(), 0700), 0);
  }

  void TearDown() override {
    // The cans these tests started, also those the command line started.
    for (pid_t pid : canPids()) kill(pid, SIGKILL);
    if (can_ && can_->state() != QProcess::NotRunning) {
      can_->kill();
      can_->waitForFinished();
    }
    waitFor([] { return canPids().empty(); }, 5000);
  }

  QByteArray path(const QByteArray& name) const {
    return QFile::encodeName(dir_.path()) + "/" + name;
  }
  QByteArray file(const QByteArray& name) const {
    return path("files/" + name);
  }
  void make(const QByteArray& name) const {
    int fd = open(file(name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name.constData();
    ASSERT_EQ(write(fd, "x\n", 2), 2);
    close(fd);
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY",
                          "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
      env.remove(v);
    env.insert("DISPLAY", QString::fromStdString(g_display));
    env.insert("HOME", QString::fromLocal8Bit(path("home")));
    env.insert("XDG_CONFIG_HOME", QString::fromLocal8Bit(path("config")));
    if (runtimeFolder_)
      env.insert("XDG_RUNTIME_DIR", QString::fromLocal8Bit(path("runtime")));
    else
      env.remove("XDG_RUNTIME_DIR");
    // The shell's folder is what a relative name is taken from.
    env.insert("PWD", QString::fromLocal8Bit(file("")));
    return env;
  }

  // `vumble ARGS...` from the files' folder, started; `changed`: variables
  // set otherwise than for the can.
  std::unique_ptr<QProcess> start(
      const std::vector<QByteArray>& args,
      const std::vector<std::pair<QString, QString>>& changed = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    for (const auto& [name, value] : changed) env.insert(name, value);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(QString::fromLocal8Bit(file("")));
    QStringList list;
    // QProcess passes arguments as the local 8-bit encoding of each.
    for (const QByteArray& a : args) list << QString::fromLocal8Bit(a);
#ifdef VUMBLE_BINARY
    p->start(VUMBLE_BINARY, list);
#endif
    return p;
  }
  static Outcome finish(QProcess& p, int ms = 20000) {
    Outcome r;
    if (!p.waitForFinished(ms)) {
      p.kill();
      p.waitForFinished();
      r.err = "did not finish";
      return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
  }
  Outcome vumble(const std::vector<QByteArray>& args) {
    return finish(*start(args));
  }

  // The can, as the desktop starts it, up on the screen.
  void startCan() {
    can_ = start({});
    ASSERT_TRUE(can_->waitForStarted());
    ASSERT_TRUE(waitFor([] { return canPids().size() == 1; }))
        << "no can came up";
  }

  // The processes that show a window titled "Vumble": the cans.
  static std::set<pid_t> canPids() {
    std::set<pid_t> pids;
    for (const QString& id :
         xdotool({"search", "--onlyvisible", "--name", "^Vumble$"})
             .split('\n', Qt::SkipEmptyParts)) {
      pid_t pid = xdotool({"getwindowpid", id}).toInt();
      if (pid > 0) pids.insert(pid);
    }
    return pids;
  }

  // Waits for a box of the can's (a window titled "Vumble" that stands for
  // another, as a box does for its owner, and is not the can, whose caption
  // widens it while it empties) and answers it with `key`, the pointer over
  // it as a person's is.
  static bool answerBox(const char* key) {
    QString box;
    bool up = waitFor([&] {
      for (const QString& id :
           xdotool({"search", "--onlyvisible", "--name", "^Vumble$"})
               .split('\n', Qt::SkipEmptyParts)) {
        QProcess xprop;
        xprop.start("xprop",
                    {"-id", id, "WM_TRANSIENT_FOR", "_NET_WM_WINDOW_TYPE"});
        xprop.waitForFinished(10000);
        QByteArray props = xprop.readAllStandardOutput();
        if (props.contains("window id") && !props.contains("TYPE_DESKTOP"))
          box = id;
      }
      return !box.isEmpty();
    });
    if (!up) return false;
    xdotool({"mousemove", "--window", box, "20", "20", "windowfocus", "--sync",
             box, "key", key});
    return waitFor([&] {
      return !xdotool({"search", "--onlyvisible", "--name", "^Vumble$"})
                  .split('\n', Qt::SkipEmptyParts)
                  .contains(box);
    });
  }

  // The names a folder's .hidden lists (a line made void, as a taken-back
  // name's is, holds a slash: no name).
  std::set<QByteArray> hiddenIn(const QByteArray& folder) const {
    QFile f(QString::fromLocal8Bit(folder + "/.hidden"));
    std::set<QByteArray> names;
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray& n : f.readAll().split('\n'))
        if (!n.isEmpty() && !n.contains('/')) names.insert(n);
    return names;
  }

  QTemporaryDir dir_;
  bool runtimeFolder_ = true;
  std::unique_ptr<QProcess> can_;
};

TEST_F(Requests, WithACanUpFilesGoToItsTrashAndItStaysTheOneCan) {
  ASSERT_NO_FATAL_FAILURE(startCan());
  make("report.txt");
  make("-dash.txt");
  // Relative names from the caller's folder; "--" before a name with a
  // dash; a Qt option on the way, for Qt.
  Outcome r = vumble({"-display", QByteArray::fromStdString(g_display), "--",
                      "report.txt", "-dash.txt"});
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(hiddenIn(file("")),
            (std::set<QByteArray>{"report.txt", "-dash.txt"}));
  Outcome list = vumble({"--list"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, file("-dash.txt") + "\n" + file("report.txt") + "\n");
  // The display named with -display, not $DISPLAY, is the can's.
  make("elsewhere.txt");
  r = finish(*start(
      {"-display", QByteArray::fromStdString(g_display), "elsewhere.txt"},
      {{"DISPLAY", ":7531"}}));
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_TRUE(hiddenIn(file("")).count("elsewhere.txt"));
  list.out = file("-dash.txt") + "\n" + file("elsewhere.txt") + "\n" +
             file("report.txt") + "\n";
  // Already in the trash: counts, and adds nothing.
  r = vumble({file("report.txt")});
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_EQ(vumble({"--list"}).out, list.out);
  EXPECT_EQ(canPids(), std::set<pid_t>{static_cast<pid_t>(can_->processId())});

  // With no can up, --list reads the record, and starts no can.
  can_->terminate();
  ASSERT_TRUE(can_->waitForFinished(10000));
  Outcome read = vumble({"--list"});
  EXPECT_EQ(read.code, 0) << read.err.constData();
  EXPECT_EQ(read.out, list.out);
  EXPECT_EQ(canPids(), std::set<pid_t>{});
}

// No runtime folder and no record folder yet, as on a first login of a
// bare session: the command starts a can of its own and ends; a later
// command and a later start find that one.
TEST_F(Requests, WithoutACanOneIsStartedDetachedAndLaterStartsFindIt) {
  runtimeFolder_ = false;
  make("first.txt");
  make("second.txt");
  Outcome r = vumble({"first.txt"});
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_EQ(r.err, "");  // nothing of Qt's about the missing runtime folder
  std::set<pid_t> cans = canPids();
  ASSERT_EQ(cans.size(), 1u) << "no can came up, or more than one";
  pid_t can = *cans.begin();
  EXPECT_EQ(getsid(can), can) << "the can is not in a session of its own";
  for (int fd = 0; fd <= 2; ++fd) {
    std::string link =
        "/proc/" + std::to_string(can) + "/fd/" + std::to_string(fd);
    char target[64] = "";
    EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null") << "standard stream " << fd;
  }
  EXPECT_EQ(hiddenIn(file("")), std::set<QByteArray>{"first.txt"});
  struct stat st {};
  ASSERT_EQ(stat(path("config/vumble").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  r = vumble({"second.txt"});
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_EQ(hiddenIn(file("")),
            (std::set<QByteArray>{"first.txt", "second.txt"}));
  // A start from the menu opens that can's window, and starts no other.
  Outcome again = vumble({});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(canPids(), std::set<pid_t>{can});
}

// A file the can refuses is exit status 1 and the box's text, one line;
// a name with a line end is one name, and one of 4,000 bytes arrives
// whole: neither names another file.
TEST_F(Requests, ARefusedFileIsItsBoxsLineAndNoNameIsCutOrSplit) {
  ASSERT_NO_FATAL_FAILURE(startCan());
  make("b\nc.txt");
  make("b");
  make("c.txt");
  QByteArray deep = "";
  while (deep.size() < 3800) deep += QByteArray(200, 'd') + "/";
  ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(file(deep))));
  QByteArray longName = deep + QByteArray(200, 'f');
  make(longName);
  ASSERT_GE(file(longName).size(), 4000);

  auto command = start({"nosuch.txt", "b\nc.txt", longName});
  // The boxes come up on the desktop, one after the other.
  EXPECT_TRUE(answerBox("Return"));
  EXPECT_TRUE(answerBox("Return"));
  Outcome r = finish(*command);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vumble: Unable to trash " + file("nosuch.txt") +
                       " -- Access Denied!\n"
                       "vumble: Unable to trash " +
                       file("b\\nc.txt") + " -- Cannot hide it!\n");
  EXPECT_EQ(vumble({"--list"}).out, file(longName) + "\n");
  QByteArray folder = file(longName.left(longName.lastIndexOf('/')));
  EXPECT_EQ(hiddenIn(folder), std::set<QByteArray>{QByteArray(200, 'f')});
  EXPECT_EQ(hiddenIn(file("")), std::set<QByteArray>{});
}

// --restore is a double-click on the path's line; --empty the menu's
// "Empty Trash", its question on the desktop, and its outcome the status.
TEST_F(Requests, RestoreAndEmptyAreTheCansOwnDoubleClickAndMenuCommand) {
  ASSERT_NO_FATAL_FAILURE(startCan());
  for (const char* name : {"keep.txt", "gone.txt", "locked.txt"}) make(name);
  ASSERT_EQ(chmod(file("locked.txt").constData(), 0444), 0);
  ASSERT_EQ(vumble({"keep.txt", "gone.txt", "locked.txt"}).code, 0);

  Outcome r = vumble({"--restore", "./keep.txt"});
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_EQ(hiddenIn(file("")),
            (std::set<QByteArray>{"gone.txt", "locked.txt"}));
  r = vumble({"--restore", "keep.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vumble: " + file("keep.txt") + ": not in the trash\n");

  // No to the read-only file: it stays, and so the trash is not empty.
  auto empty = start({"--empty"});
  EXPECT_TRUE(answerBox("n"));
  r = finish(*empty);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vumble: the trash is not empty: 1 file stays in it\n");
  EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(file("gone.txt"))));
  EXPECT_EQ(vumble({"--list"}).out, file("locked.txt") + "\n");

  empty = start({"--empty"});
  EXPECT_TRUE(answerBox("y"));
  r = finish(*empty);
  EXPECT_EQ(r.code, 0) << r.err.constData();
  EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(file("locked.txt"))));
  EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(file("keep.txt"))));
  // An empty trash: nothing to do, done.
  EXPECT_EQ(vumble({"--empty"}).code, 0);
  EXPECT_EQ(vumble({"--list"}).out, "");
}

// While the emptying asks its question, a drop and a list wait their turn:
// a drop in the middle would change the lines the emptying walks. So does
// a drop while a menu is open.
TEST_F(Requests, ARequestSentWhileABoxIsUpWaitsItsTurn) {
  ASSERT_NO_FATAL_FAILURE(startCan());
  make("locked.txt");
  make("later.txt");
  ASSERT_EQ(chmod(file("locked.txt").constData(), 0444), 0);
  ASSERT_EQ(vumble({"locked.txt"}).code, 0);

  auto empty = start({"--empty"});
  // The question is up once the emptying's caption names the file.
  ASSERT_TRUE(waitFor([] {
    return !xdotool({"search", "--onlyvisible", "--name", "locked.txt$"})
                .isEmpty();
  })) << "the emptying did not start";
  auto drop = start({"later.txt"});
  auto list = start({"--list"});
  ASSERT_TRUE(list->waitForStarted());
  EXPECT_FALSE(drop->waitForFinished(1500)) << "the drop did not wait";
  EXPECT_EQ(list->state(), QProcess::Running) << "the list did not wait";
  EXPECT_EQ(hiddenIn(file("")), std::set<QByteArray>{"locked.txt"});

  EXPECT_TRUE(answerBox("y"));
  EXPECT_EQ(finish(*empty).code, 0);
  Outcome dropped = finish(*drop);
  EXPECT_EQ(dropped.code, 0) << dropped.err.constData();
  EXPECT_EQ(finish(*list).code, 0);
  EXPECT_EQ(hiddenIn(file("")), std::set<QByteArray>{"later.txt"});
  EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(file("locked.txt"))));

  // Nor while the person has the window's File menu open.
  make("last.txt");
  ASSERT_EQ(vumble({}).code, 0);  // opens the window
  QString window;
  ASSERT_TRUE(waitFor([&] {
    for (const QString& id :
         xdotool({"search", "--onlyvisible", "--name", "^Vumble$"})
             .split('\n', Qt::SkipEmptyParts))
      if (xdotool({"getwindowgeometry", "--shell", id})
              .contains(QRegularExpression("WIDTH=[2-9]\\d\\d")))
        window = id;
    return !window.isEmpty();
  })) << "the window did not open";
  auto popups = [] {
    return xdotool({"search", "--onlyvisible", "--class", "^Vumble$"})
        .split('\n', Qt::SkipEmptyParts)
        .size();
  };
  int before = popups();
  xdotool({"mousemove", "--window", window, "40", "40", "windowfocus", "--sync",
           window, "key", "--delay", "200", "alt", "Down"});
  ASSERT_TRUE(waitFor([&] { return popups() > before; }))
      << "the File menu did not open";
  drop = start({"last.txt"});
  EXPECT_FALSE(drop->waitForFinished(1000)) << "the drop did not wait";
  xdotool({"key", "Escape", "Escape"});
  dropped = finish(*drop);
  EXPECT_EQ(dropped.code, 0) << dropped.err.constData();
  EXPECT_EQ(hiddenIn(file("")),
            (std::set<QByteArray>{"later.txt", "last.txt"}));
}

// Nemo reads its actions when it starts and says which it cannot use: the
// entry the package installs is not one of them, where a copy that lacks
// its command is (so the warning is looked for where it comes).
TEST_F(Requests, NemoTakesTheMenuEntry) {
  if (QStandardPaths::findExecutable("nemo").isEmpty())
    GTEST_SKIP() << "nemo is not installed (Debian package nemo)";
  QByteArray actions = path("share/nemo/actions");
  ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(actions)));
  QFile entry(VUMBLE_SOURCE_DIR "/packaging/menus/nemo.nemo_action");
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  QByteArray text = entry.readAll();
  ASSERT_TRUE(text.contains("\nExec="));
  QByteArray control;
  for (const QByteArray& line : text.split('\n'))
    if (!line.startsWith("Exec=")) control += line + "\n";
  for (const auto& [name, bytes] :
       {std::pair{"org.vumble.Vumble.nemo_action", text},
        std::pair{"control.nemo_action", control}}) {
    QFile out(QString::fromLocal8Bit(actions + "/" + name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  QProcess nemo;
  QProcessEnvironment env = environment();
  env.insert("XDG_DATA_DIRS",
             QString::fromLocal8Bit(path("share")) + ":/usr/share");
  // No session bus: none is started for it either.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  nemo.setProcessEnvironment(env);
  nemo.start("nemo", {QString::fromLocal8Bit(file(""))});
  QByteArray said;
  bool read = waitFor([&] {
    said += nemo.readAllStandardError() + nemo.readAllStandardOutput();
    nemo.waitForReadyRead(50);
    return said.contains("control.nemo_action");
  });
  nemo.kill();
  nemo.waitForFinished();
  ASSERT_TRUE(read) << "Nemo read no actions: " << said.constData();
  EXPECT_FALSE(said.contains("org.vumble.Vumble")) << said.constData();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  g_skip = qttest::whyNoXServer("answer the boxes");
  if (g_skip.empty()) {
    g_display = qttest::startXvfb(g_xvfb);
    if (g_display.empty())
      g_skip = "Xvfb did not start";
    else
      setenv("DISPLAY", g_display.c_str(), 1);  // for xdotool
  }
  int code = RUN_ALL_TESTS();
  qttest::stopXvfb(g_xvfb);
  return code;
}
