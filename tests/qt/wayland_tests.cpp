// The can in a Wayland session: a headless sway of the tests' own, run as
// an unprivileged user with a runtime folder of its own. Natively, the can
// is a window with the application id, and a drop handed to the host's
// drop path is recorded; with the session's X server at hand the program
// goes through XWayland by default, and its window carries the class.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "tests/qt/x_server.h"

namespace {

using qttest::waitFor;

// sway, and what runs in its session, as one user.
class Sway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_ = new std::string;
    if (QStandardPaths::findExecutable("sway").isEmpty()) {
      *skip_ =
          "sway is not installed (Debian package sway): no Wayland "
          "compositor to test with";
      return;
    }
    dir_ = new QTemporaryDir;
    for (const char* sub : {"runtime", "home", "config", "files"})
      QDir(dir_->path()).mkpath(sub);
    QFile::setPermissions(path("runtime"), QFile::ReadOwner |
                                               QFile::WriteOwner |
                                               QFile::ExeOwner);
    QFile config(path("sway.conf"));
    if (config.open(QIODevice::WriteOnly))
      config.write(
          "xwayland enable\n"
          "exec sh -c 'echo \"$DISPLAY\" > " +
          QFile::encodeName(path("display")) + "'\n");
    config.close();
    // The programs run from copies in the session's folder, which the
    // session's user can reach wherever the build is.
    QDir(dir_->path()).mkpath("bin");
    QFile::copy(VUMBLE_BINARY, path("bin/vumble"));
    QFile::copy(VUMBLE_PROBE, path("bin/probe"));
    // As root, everything runs as nobody, in files that nobody owns.
    if (getuid() == 0) {
      // XWayland's socket folder, as the X packages make it at boot: where
      // nobody made it first, no X server as root could trust it.
      QDir().mkpath("/tmp/.X11-unix");
      QProcess::execute("chmod", {"1777", "/tmp/.X11-unix"});
      QProcess::execute("chown", {"-R", "65534:65534", dir_->path()});
      // The temporary folder's own mode lets only its owner in.
      QProcess::execute("chmod", {"0755", dir_->path()});
    }
    sway_ = start({"sway", "-c", path("sway.conf")}, {});
    bool up = waitFor([] {
      return !socketOf("wayland-*").isEmpty() &&
             !socketOf("sway-ipc.*").isEmpty() &&
             QFile::exists(path("display"));
    });
    if (!up) {
      QFile log(path("log"));
      QByteArray said = log.open(QIODevice::ReadOnly) ? log.readAll().right(300)
                                                      : QByteArray();
      *skip_ = "sway did not start here (headless backend, pixman renderer): " +
               said.toStdString();
      stopSway();
    }
  }

  static void TearDownTestSuite() {
    stopSway();
    delete dir_;
    dir_ = nullptr;
    delete skip_;
  }

  void SetUp() override {
    if (!skip_->empty()) GTEST_SKIP() << *skip_;
  }

  void TearDown() override {
    if (program_ && program_->state() != QProcess::NotRunning) {
      program_->terminate();
      if (!program_->waitForFinished(5000)) program_->kill();
      program_->waitForFinished();
    }
  }

  static QString path(const QString& name) { return dir_->path() + "/" + name; }
  static QString socketOf(const QString& pattern) {
    QStringList found =
        QDir(path("runtime")).entryList({pattern}, QDir::System);
    found = found.filter(QRegularExpression("^[^.]*(\\.[0-9]+)*(\\.sock)?$"));
    return found.isEmpty() ? QString() : found.front();
  }

  // The command line that runs `command` as the session's user, with only
  // the environment given (and the session's own).
  static QStringList asUser(const QStringList& command,
                            const QStringList& env = {}) {
    QStringList line;
    if (getuid() == 0)
      line << "setpriv"
           << "--reuid=65534"
           << "--regid=65534"
           << "--clear-groups";
    line << "env"
         << "-i"
         << "PATH=/usr/bin:/bin"
         << "HOME=" + path("home") << "XDG_RUNTIME_DIR=" + path("runtime")
         << "XDG_CONFIG_HOME=" + path("config") << "WLR_BACKENDS=headless"
         << "WLR_RENDERER=pixman"
         << "WLR_LIBINPUT_NO_DEVICES=1"
         << "ASAN_OPTIONS=detect_leaks=0";
    line << env << command;
    return line;
  }

  static std::unique_ptr<QProcess> start(const QStringList& command,
                                         const QStringList& env) {
    QStringList line = asUser(command, env);
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->setStandardErrorFile(path("log"), QIODevice::Append);
    p->start(line.front(), line.mid(1));
    p->waitForStarted();
    return p;
  }

  static void stopSway() {
    if (!sway_) return;
    sway_->terminate();
    if (!sway_->waitForFinished(5000)) sway_->kill();
    sway_->waitForFinished();
    sway_.reset();
  }

  // The windows in sway's tree with their shell, app id and X11 class.
  struct View {
    QString shell, appId, wmClass;
  };
  static std::vector<View> views() {
    QStringList line =
        asUser({"swaymsg", "-t", "get_tree"},
               {"SWAYSOCK=" + path("runtime/" + socketOf("sway-ipc.*"))});
    QProcess p;
    p.start(line.front(), line.mid(1));
    p.waitForFinished(10000);
    std::vector<View> found;
    std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& n) {
      if (n.contains("shell"))
        found.push_back(
            {n["shell"].toString(), n["app_id"].toString(),
             n["window_properties"].toObject()["class"].toString()});
      for (const char* kids : {"nodes", "floating_nodes"})
        for (const QJsonValue& k : n[kids].toArray()) walk(k.toObject());
    };
    walk(QJsonDocument::fromJson(p.readAllStandardOutput()).object());
    return found;
  }

  QString record() const {
    QFile f(path("config/vumble/VUMBLE.INI"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll())
                                       : QString();
  }

  static std::string* skip_;
  static QTemporaryDir* dir_;
  static std::unique_ptr<QProcess> sway_;
  std::unique_ptr<QProcess> program_;
};

std::string* Sway::skip_ = nullptr;
QTemporaryDir* Sway::dir_ = nullptr;
std::unique_ptr<QProcess> Sway::sway_;

// The path the README describes for a native session: QT_QPA_PLATFORM.
TEST_F(Sway, NativeTheCanIsAWindowWithTheAppIdAndADropIsRecorded) {
  QString file = path("files/dropped.txt");
  QFile(file).open(QIODevice::WriteOnly);
  if (getuid() == 0) QProcess::execute("chown", {"65534:65534", file});
  program_ = start(
      {path("bin/probe"), file},
      {"WAYLAND_DISPLAY=" + socketOf("wayland-*"), "QT_QPA_PLATFORM=wayland"});
  ASSERT_TRUE(waitFor([&] {
    program_->waitForReadyRead(50);
    return program_->canReadLine() || program_->state() != QProcess::Running;
  })) << "the can never came up";
  EXPECT_EQ(program_->readLine().trimmed().toStdString(), "dropped");
  EXPECT_TRUE(waitFor([&] {
    for (const View& v : views())
      if (v.shell == "xdg_shell" && v.appId == "org.vumble.Vumble") return true;
    return false;
  })) << "no window with the application id in sway's tree";
  EXPECT_TRUE(waitFor([&] {
    return record().contains(QString::fromLocal8Bit(QFile::encodeName(file)));
  })) << "the record holds: "
      << record().toStdString();
}

// With DISPLAY at hand too, and no platform chosen: XWayland.
TEST_F(Sway, ByDefaultTheCanGoesThroughXWaylandWithItsWindowClass) {
  if (QStandardPaths::findExecutable("Xwayland").isEmpty())
    GTEST_SKIP() << "Xwayland is not installed (Debian package xwayland)";
  QFile display(path("display"));
  ASSERT_TRUE(display.open(QIODevice::ReadOnly));
  QString x11 = QString::fromLocal8Bit(display.readAll()).trimmed();
  ASSERT_FALSE(x11.isEmpty()) << "sway gave its session no X display";
  program_ =
      start({path("bin/vumble")},
            {"WAYLAND_DISPLAY=" + socketOf("wayland-*"), "DISPLAY=" + x11});
  EXPECT_TRUE(waitFor([&] {
    for (const View& v : views())
      if (v.shell == "xwayland" && v.wmClass == "Vumble") return true;
    return false;
  })) << "no XWayland window of class Vumble in sway's tree";
  for (const View& v : views()) EXPECT_NE(v.shell.toStdString(), "xdg_shell");
}

}  // namespace
