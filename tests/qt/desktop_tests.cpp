// The real program on a real X server of the tests' own (Xvfb): the can on
// the screen, a real drag and drop onto it from another client, a restore
// by double-click, and an end by SIGTERM. xdotool plays the person.
//
// With VUMBLE_SCREENSHOTS=<dir> in the environment the screenshots of the
// icon (empty and full) and of the restored window are kept there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/files/dos.h"
#include "platform/files/profile_internal.h"
#include "platform/windows.h"
#include "tests/qt/runtime_folder.h"
#include "tests/qt/x_server.h"

namespace {

std::string g_skip;  // why the tests cannot run here, when they cannot
pid_t g_xvfb = -1;

constexpr int kScale = 2;  // an ordinary 96 dpi screen
// Where the can leaves the desktop showing (an icon pixel's expected
// colour): the screen as it was before the program started.
constexpr QRgb kBehind = 0x00000001;
// The root window's colour, for window managers that leave it in sight:
// neither the platform's desktop colour (teal) nor any of the can's.
constexpr QRgb kRoot = 0xFF6A4C93;
// The caption's plate, where nothing blends it with the desktop.
constexpr QRgb kPlate = 0xFF303030;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kDarkGrey = 0xFF808080;
constexpr QRgb kLightGrey = 0xFFC0C0C0;

using qttest::xdotool;

// Waits for `done` while the event loop runs; false after `ms`.
template <class F>
bool waitFor(F done, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(10000);
  }
  return true;
}

// A wallpaper under everything, so the screenshots show a desktop.
class Wallpaper : public QWidget {
 public:
  Wallpaper() : QWidget(nullptr, Qt::FramelessWindowHint) {
    setGeometry(QGuiApplication::primaryScreen()->geometry());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x3a, 0x5f, 0x8f));
    g.setColorAt(1, QColor(0x9a, 0xb8, 0xd6));
    p.fillRect(rect(), g);
  }
};

// A small client that drags a file when it is pressed, as a file manager
// would: copy, move and link offered.
class DragSource : public QWidget {
 public:
  explicit DragSource(QStringList paths)
      : QWidget(nullptr, Qt::FramelessWindowHint), paths_(std::move(paths)) {
    setGeometry(700, 100, 100, 100);
  }
  bool done = false;
  Qt::DropAction result = Qt::IgnoreAction;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), Qt::darkYellow);
  }
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths_) urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    drag->setMimeData(mime);
    result = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    done = true;
  }

 private:
  QStringList paths_;
};

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip.empty()) GTEST_SKIP() << g_skip;
#ifndef VUMBLE_BINARY
    GTEST_SKIP() << "the program is not built yet, so there is nothing to run";
#else
    ASSERT_TRUE(dir_.isValid());
    QDir(dir_.path()).mkpath("home");
    QDir(dir_.path()).mkpath("config");
    QDir(dir_.path()).mkpath("files");
    QDir(dir_.path()).mkpath("runtime");
    QFile::setPermissions(path("runtime"), QFile::ReadOwner |
                                               QFile::WriteOwner |
                                               QFile::ExeOwner);
    wallpaper_ = std::make_unique<Wallpaper>();
    wallpaper_->show();
    ASSERT_TRUE(waitFor([&] {
      return wallpaper_->windowHandle() &&
             wallpaper_->windowHandle()->isExposed();
    }));
#endif
  }

  void TearDown() override {
    if (program_ && program_->state() != QProcess::NotRunning) {
      program_->kill();
      program_->waitForFinished();
    }
  }

  QString path(const QString& name) const { return dir_.path() + "/" + name; }

  // The record file, as the program left it in its configuration folder.
  QString recordFile() const {
    QDir config(path("config/vumble"));
    for (const QString& name : config.entryList(QDir::Files)) {
      if (name.compare("VUMBLE.INI", Qt::CaseInsensitive) != 0) continue;
      QFile f(config.filePath(name));
      if (f.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(f.readAll());
    }
    return {};
  }

  void startProgram() {
    program_ = launch();
    ASSERT_TRUE(program_->waitForStarted());
  }

  // The program, started as the tests' user on their display, with a home,
  // a configuration folder and a runtime folder of its own.
  std::unique_ptr<QProcess> launch(
      const QStringList& args = {}, const QStringList& extraEnv = {},
      QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("HOME", path("home"));
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_RUNTIME_DIR", path("runtime"));
    env.remove("DESKTOP_STARTUP_ID");
    for (const QString& e : extraEnv)
      env.insert(e.section('=', 0, 0), e.section('=', 1));
    program->setProcessEnvironment(env);
    program->setProcessChannelMode(channels);
#ifdef VUMBLE_BINARY
    program->start(VUMBLE_BINARY, args);
#endif
    return program;
  }

  // The ids of the visible windows titled "Vumble".
  static QStringList vumbleWindowIds() {
    return xdotool({"search", "--onlyvisible", "--name", "^Vumble$"})
        .split('\n', Qt::SkipEmptyParts);
  }

  // Puts `files` in the trash as a drop would: hidden, and recorded with
  // the identity of each, through the platform's own file services (their
  // locks beside the program's record, as the program's own are).
  void putInTrash(const QStringList& files) {
    setenv("XDG_CONFIG_HOME", QFile::encodeName(path("config")).constData(), 1);
    win16::detail::resetDosCache();
    QDir().mkpath(path("config/vumble"));
    QByteArray record = "[TrashedFiles]\n";
    for (const QString& f : files) {
      QByteArray p = QFile::encodeName(f);
      WORD attributes = 0;
      ASSERT_EQ(_dos_getfileattr(p.constData(), &attributes), 0u) << p.data();
      ASSERT_EQ(_dos_setfileattr(p.constData(),
                                 static_cast<WORD>(attributes | _A_HIDDEN)),
                0u)
          << p.data();
      char id[320] = "";
      ASSERT_EQ(_dos_getfileid(p.constData(), id, sizeof id), 0u) << p.data();
      record += p + "=" + id + "\n";
    }
    win16::detail::resetDosCache();
    QFile out(path("config/vumble/VUMBLE.INI"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(record);
  }

  // The visible window titled "Vumble" (the icon, or the restored window);
  // its geometry on the screen.
  QRect vumbleWindow(bool restored) {
    return vumbleWindowWhere(
        [restored](const QRect& r) { return (r.width() > 200) == restored; });
  }

  // Where the window `id` is on the screen.
  static QRect geometryOf(const QString& id) {
    QString shell = xdotool({"getwindowgeometry", "--shell", id});
    QRect r;
    for (const QString& line : shell.split('\n')) {
      QString k = line.section('=', 0, 0), v = line.section('=', 1);
      if (k == "X") r.moveLeft(v.toInt());
      if (k == "Y") r.moveTop(v.toInt());
      if (k == "WIDTH") r.setWidth(v.toInt());
      if (k == "HEIGHT") r.setHeight(v.toInt());
    }
    return r;
  }

  template <class Pred>
  QRect vumbleWindowWhere(Pred wanted) {
    QRect found;
    waitFor([&] {
      QString ids = xdotool({"search", "--onlyvisible", "--name", "^Vumble$"});
      for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
        QRect r = geometryOf(id);
        if (r.isValid() && wanted(r)) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 public:
  static QImage screen() {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0)
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  // The can's top-left on the screen, from the handle's left end (icon
  // pixel 11, 1): the first black pixel of the icon window with black under
  // it and white under its right neighbour, whatever the desktop's colour.
  static QPoint canOrigin(const QImage& shot, const QRect& icon) {
    QRect inside = icon.adjusted(0, 0, -kScale, -kScale);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x)
        if (shot.pixel(x, y) == kBlack && shot.pixel(x, y + kScale) == kBlack &&
            shot.pixel(x + kScale, y + kScale) == kWhite)
          return QPoint(x - 11 * kScale, y - 1 * kScale);
    return {};
  }

  // Starts the program and waits until its icon shows icon pixel (x, y) in
  // `colour` (the first paint may still be on its way).
  void startAndSeeIcon(int x, int y, QRgb colour, QRect& icon, QImage& shot,
                       QPoint& origin) {
    behind_ = screen();
    startProgram();
    icon = vumbleWindow(false);
    ASSERT_TRUE(icon.isValid()) << "no icon window titled Vumble appeared";
    ASSERT_TRUE(waitForIconPixel(icon, x, y, colour, shot, origin))
        << "icon pixel " << x << "," << y << " never showed";
  }

  // Waits until icon pixel (x, y) shows `colour` on the screen; `shot` and
  // `origin` are the screen and the can's top-left it was seen in.
  bool waitForIconPixel(const QRect& icon, int x, int y, QRgb colour,
                        QImage& shot, QPoint& origin) {
    return waitFor([&] {
      shot = screen();
      origin = canOrigin(shot, icon);
      return iconPixel(shot, origin, x, y) == colour;
    });
  }

  // Icon pixel (x, y) as shown: every screen pixel of its block the same;
  // kBehind where each is what was there before the program started.
  QRgb iconPixel(const QImage& shot, QPoint origin, int x, int y) const {
    QPoint at = origin + QPoint(x, y) * kScale;
    bool desktop = !behind_.isNull();
    for (int dy = 0; dy < kScale; ++dy)
      for (int dx = 0; dx < kScale; ++dx)
        desktop = desktop && shot.pixel(at + QPoint(dx, dy)) ==
                                 behind_.pixel(at + QPoint(dx, dy));
    if (desktop) return kBehind;
    QRgb first = shot.pixel(at);
    for (int dy = 0; dy < kScale; ++dy)
      for (int dx = 0; dx < kScale; ++dx)
        if (shot.pixel(at + QPoint(dx, dy)) != first) return 0x12345678;
    return first;
  }

  struct Expect {
    int x, y;
    QRgb colour;
  };
  void expectPixels(const QImage& shot, QPoint origin,
                    std::initializer_list<Expect> expected) const {
    for (const Expect& e : expected)
      EXPECT_EQ(iconPixel(shot, origin, e.x, e.y), e.colour)
          << "icon pixel " << e.x << "," << e.y;
  }

  // The icon window shows the desktop everywhere but on the can's own
  // pixels and the caption's plate: at its corners, round the picture and
  // between the picture and the plate; the plate is opaque.
  void expectCutToTheCan(const QImage& shot, const QRect& icon,
                         QPoint origin) const {
    auto behind = [&](QPoint p) { return shot.pixel(p) == behind_.pixel(p); };
    for (QPoint corner : {icon.topLeft(), icon.topRight(), icon.bottomLeft(),
                          icon.bottomRight()})
      EXPECT_TRUE(behind(corner))
          << "the window's corner " << corner.x() << "," << corner.y();
    for (int x = icon.left(); x <= icon.right(); ++x)
      EXPECT_TRUE(behind(QPoint(x, icon.top()))) << "top row, x " << x;
    for (int y = origin.y(); y < origin.y() + 32 * kScale; ++y) {
      EXPECT_TRUE(behind(QPoint(icon.left(), y))) << "left column, y " << y;
      EXPECT_TRUE(behind(QPoint(icon.right(), y))) << "right column, y " << y;
    }
    int gap = origin.y() + 32 * kScale;  // the row under the picture
    EXPECT_TRUE(behind(QPoint(origin.x() + 16 * kScale, gap)));
    int plate = 0;
    for (int x = icon.left(); x <= icon.right(); ++x)
      plate += shot.pixel(x, icon.bottom() - 3) == kPlate;
    EXPECT_GT(plate, icon.width() / 4) << "no opaque plate under the caption";
  }

 protected:
  static void keep(const QImage& shot, const QRect& r, const char* name) {
    QByteArray dir = qgetenv("VUMBLE_SCREENSHOTS");
    if (dir.isEmpty()) return;
    shot.copy(r).save(QString::fromLocal8Bit(dir) + "/" + name);
  }

  QTemporaryDir dir_;
  QImage behind_;  // the screen before the program started
  std::unique_ptr<Wallpaper> wallpaper_;
  std::unique_ptr<QProcess> program_;
};

TEST_F(Desktop, TheEmptyCanIsOnTheScreenAndSigintEndsTheProgram) {
  QRect icon;
  QImage shot;
  QPoint origin;
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(15, 2, kWhite, icon, shot, origin));
  expectPixels(shot, origin,
               {{15, 1, kBlack},
                {15, 2, kWhite},
                {10, 5, kDarkGrey},
                {5, 15, kLightGrey},
                {8, 15, kBlack},
                {0, 15, kBehind},
                {30, 15, kBehind},
                {2, 29, kBlack},
                {4, 29, kLightGrey},
                {0, 0, kBehind},
                {31, 31, kBehind}});
  // Round the can, the wallpaper: no teal block on any desktop.
  expectCutToTheCan(shot, icon, origin);
  keep(shot, icon.adjusted(-24, -24, 24, 24), "icon-empty.png");

  // Frameless, below other windows, out of the taskbar and the pager.
  QString id = xdotool({"search", "--onlyvisible", "--name", "^Vumble$"})
                   .section('\n', 0, 0);
  QProcess xprop;
  xprop.start("xprop", {"-id", id, "_NET_WM_STATE"});
  ASSERT_TRUE(xprop.waitForFinished(10000)) << "xprop (x11-utils) did not run";
  QString states = QString::fromLocal8Bit(xprop.readAllStandardOutput());
  for (const char* s : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR",
                        "_NET_WM_STATE_SKIP_PAGER"})
    EXPECT_TRUE(states.contains(s)) << states.toStdString();

  ::kill(static_cast<pid_t>(program_->processId()), SIGINT);
  ASSERT_TRUE(program_->waitForFinished(10000));
  EXPECT_EQ(program_->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_->exitCode(), 0);
}

TEST_F(Desktop, FilesDraggedOntoTheIconAreHiddenRecordedAndShown) {
  QStringList names = {"report.txt", "old notes.md", "draft 2.odt"};
  QStringList files;
  for (const QString& name : names) {
    files << path("files/" + name);
    QFile f(files.back());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("some words\n");
  }
  QRect icon;
  QImage shot;
  QPoint origin;
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(15, 2, kWhite, icon, shot, origin));
  QPoint target = origin + QPoint(16, 16) * kScale;

  DragSource source(files);
  source.show();
  ASSERT_TRUE(waitFor([&] {
    return source.windowHandle() && source.windowHandle()->isExposed();
  }));
  QProcess person;
  QString tx = QString::number(target.x()), ty = QString::number(target.y());
  person.start("xdotool", {"mousemove",
                           "750",
                           "150",
                           "sleep",
                           "0.3",
                           "mousedown",
                           "1",
                           "sleep",
                           "0.3",
                           "mousemove",
                           "600",
                           "400",
                           "sleep",
                           "0.2",
                           "mousemove",
                           QString::number(target.x() - 6),
                           QString::number(target.y() - 6),
                           "sleep",
                           "0.2",
                           "mousemove",
                           tx,
                           ty,
                           "sleep",
                           "0.5",
                           "mouseup",
                           "1"});
  ASSERT_TRUE(waitFor(
      [&] { return source.done && person.state() == QProcess::NotRunning; },
      20000))
      << "the drag did not finish";
  // A file manager's drag offers a move too; the can takes a copy, so the
  // source never deletes the file it dragged.
  EXPECT_EQ(source.result, Qt::CopyAction);

  // Recorded in the record file and hidden from the file manager.
  QString record;
  EXPECT_TRUE(waitFor([&] {
    record = recordFile();
    for (const QString& f : files)
      if (!record.contains(QString::fromLocal8Bit(QFile::encodeName(f))))
        return false;
    return true;
  })) << "the record file holds: "
      << record.toStdString();
  EXPECT_TRUE(record.contains("[TrashedFiles]"));
  // The keys reach the record before the files are hidden, so the hiding
  // is waited for too.
  auto hidden = [&](int i) {
    QFile hiddenList(path("files/.hidden"));
    QList<QByteArray> listed;
    if (hiddenList.open(QIODevice::ReadOnly))
      listed = hiddenList.readAll().split('\n');
    char attr[32] = {};
    ssize_t n = getxattr(QFile::encodeName(files[i]).constData(),
                         "user.DOSATTRIB", attr, sizeof attr - 1);
    bool marked = n > 0 && (std::strtoul(attr, nullptr, 16) & 0x02);
    return marked || listed.contains(QFile::encodeName(names[i]));
  };
  for (int i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(QFile::exists(files[i]));
    EXPECT_TRUE(waitFor([&] { return hidden(i); }))
        << files[i].toStdString() << " is not hidden";
  }

  // The full can.
  ASSERT_TRUE(waitFor([&] {
    shot = screen();
    return iconPixel(shot, origin, 0, 15) == kBlack;
  })) << "the can did not fill";
  expectPixels(shot, origin,
               {{0, 15, kBlack},
                {1, 15, kLightGrey},
                {6, 15, kBlack},
                {15, 1, kBlack},
                {31, 15, kBehind}});
  keep(shot, icon.adjusted(-24, -24, 24, 24), "icon-full.png");

  // A double-click restores the window with the trash list.
  source.hide();
  xdotool(
      {"mousemove", tx, ty, "click", "--repeat", "2", "--delay", "80", "1"});
  QRect window = vumbleWindow(true);
  ASSERT_TRUE(window.isValid()) << "no restored window appeared";
  waitFor([] { return false; }, 500);  // let it paint
  keep(screen(), window.adjusted(-16, -16, 16, 16), "restored.png");

  // SIGTERM: ends without a question, the record file whole.
  program_->terminate();
  ASSERT_TRUE(program_->waitForFinished(10000));
  EXPECT_EQ(program_->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_->exitCode(), 0);
  // Whole: the same keys, each in one line, each value a whole identity.
  // The values themselves may have moved on since the keys came: the
  // program takes the identity its own hides (and, at its end, the file
  // managers' late change) leave into them.
  auto keysOf = [](const QString& text) {
    QStringList keys;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith(';') || line.startsWith('[')) continue;
      qsizetype eq = line.indexOf('=');
      EXPECT_GE(eq, 0) << line.toStdString();
      QString value = line.mid(eq + 1);
      EXPECT_TRUE(value.startsWith('{') && value.endsWith('}'))
          << line.toStdString();
      keys << line.left(eq);
    }
    keys.sort();
    return keys;
  };
  QString after = recordFile();
  EXPECT_TRUE(after.startsWith("[TrashedFiles]\n"));
  EXPECT_TRUE(after.endsWith('\n'));
  // Read as the keys came, a key being renewed may have stood in two lines.
  QStringList before = keysOf(record);
  before.removeDuplicates();
  EXPECT_EQ(keysOf(after), before);
  EXPECT_EQ(keysOf(after).size(), files.size());
  for (const QString& f : files) EXPECT_TRUE(QFile::exists(f));
}

// The whole road of emptying: restore, File menu, "Empty Trash", the
// question for the read-only file answered Yes, everything deleted; Exit
// then asks nothing, as the trash is empty.
TEST_F(Desktop, EmptyingFromTheMenuAsksForTheReadOnlyFileAndDeletesAll) {
  QStringList files = {path("files/plain.txt"), path("files/locked.txt")};
  for (const QString& f : files) {
    QFile out(f);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x\n");
  }
  ASSERT_TRUE(
      QFile::setPermissions(files[1], QFile::ReadOwner | QFile::ReadGroup));
  ASSERT_NO_FATAL_FAILURE(putInTrash(files));
  QRect icon;
  QImage shot;
  QPoint origin;
  // A full can: the bulge's outline at the left edge.
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(0, 15, kBlack, icon, shot, origin));
  QPoint centre = origin + QPoint(16, 16) * kScale;
  xdotool({"mousemove", QString::number(centre.x()),
           QString::number(centre.y()), "click", "--repeat", "2", "--delay",
           "80", "1"});
  QRect window = vumbleWindow(true);
  ASSERT_TRUE(window.isValid()) << "no restored window appeared";
  // The File menu has no mnemonic of its own: Alt, then Down opens it.
  xdotool({"key", "--delay", "200", "alt", "Down", "e"});
  // "Delete Readonly file: ... ?" for the locked file only.
  QRect box = vumbleWindowWhere([&](const QRect& r) {
    return r != window && r.width() < 700 && r.height() < 300 &&
           r.width() > 100;
  });
  ASSERT_TRUE(box.isValid()) << "no question came up";
  keep(screen(), box.adjusted(-16, -16, 16, 16), "question.png");
  xdotool({"key", "y"});
  EXPECT_TRUE(waitFor([&] {
    return !QFile::exists(files[0]) && !QFile::exists(files[1]);
  })) << "the trashed files were not deleted";
  EXPECT_TRUE(waitFor([&] { return !recordFile().contains("txt"); }))
      << recordFile().toStdString();
  xdotool({"key", "--delay", "200", "alt", "Down", "x"});
  ASSERT_TRUE(program_->waitForFinished(10000))
      << "Exit did not end the program";
  EXPECT_EQ(program_->exitCode(), 0);
}

// Runs `program` with `args`; its standard output.
QString output(const QString& program, const QStringList& args,
               int timeoutMs = 15000) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The window class the desktop entry says the windows carry.
QString startupWMClass() {
  QFile entry(VUMBLE_SOURCE_DIR "/packaging/org.vumble.Vumble.desktop");
  if (!entry.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : entry.readAll().split('\n'))
    if (line.startsWith("StartupWMClass="))
      return QString::fromUtf8(line.mid(15)).trimmed();
  return {};
}

// The same desktop with openbox managing it, as a user of a light desktop
// has it; and with PCManFM drawing the desktop (its window of the desktop's
// kind, covering the screen) where a test asks for it.
class WindowManager : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startManager("openbox", {"--sm-disable"}, "Openbox");
  }

  // Starts the window manager `program` (its Debian package of the same
  // name), which wmctrl then names `name`.
  void startManager(const QString& program, const QStringList& args,
                    const QString& name) {
    for (const QString& tool : {program, QString("wmctrl"), QString("xprop")})
      if (QStandardPaths::findExecutable(tool).isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (Debian "
                     << "packages " << program.toStdString()
                     << ", wmctrl, x11-utils): no window manager to test with";
    wallpaper_->hide();  // a managed window of its own now: not a wallpaper
    manager_ = startHelper(program, args);
    ASSERT_TRUE(waitFor([&] {
      return output("wmctrl", {"-m"}).contains("Name: " + name);
    })) << program.toStdString()
        << " did not come up";
  }

  // The window's states, each listed once, and those of a desktop icon
  // among them.
  static void expectStatesOnce(const QString& id) {
    QString line = props(id, {"_NET_WM_STATE"});
    QStringList states = line.section(" = ", 1).split(", ");
    for (const QString& s : states)
      EXPECT_EQ(states.count(s), 1) << line.toStdString();
    for (const char* s : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR",
                          "_NET_WM_STATE_SKIP_PAGER"})
      EXPECT_TRUE(states.contains(s)) << line.toStdString();
  }

  void TearDown() override {
    Desktop::TearDown();
    for (auto* helper : {&pcmanfm_, &manager_})
      if (*helper && (*helper)->state() != QProcess::NotRunning) {
        (*helper)->terminate();
        if (!(*helper)->waitForFinished(5000)) {
          (*helper)->kill();
          (*helper)->waitForFinished();
        }
      }
  }

  std::unique_ptr<QProcess> startHelper(const QString& program,
                                        const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", path("home"));
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_RUNTIME_DIR", path("runtime"));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(program, args);
    return p;
  }

  static QString props(const QString& id, const QStringList& names) {
    return output("xprop", QStringList{"-id", id} + names);
  }
  // The managed windows, bottom to top, as hex ids.
  static QStringList stacking() {
    QString list = output("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    QStringList ids;
    for (const QString& part : list.section('#', 1).split(','))
      if (!part.trimmed().isEmpty()) ids << part.trimmed();
    return ids;
  }
  static QString hex(const QString& decimalId) {
    return "0x" + QString::number(decimalId.toULongLong(), 16);
  }
  // The icon window's id: the program's visible window of the desktop's
  // kind (its title is the caption, which changes while the trash empties).
  static QString iconId() {
    for (const QString& id :
         xdotool({"search", "--onlyvisible", "--class", "^Vumble$"})
             .split('\n', Qt::SkipEmptyParts))
      if (props(id, {"_NET_WM_WINDOW_TYPE"}).contains("TYPE_DESKTOP"))
        return id;
    return {};
  }

  std::unique_ptr<QProcess> manager_, pcmanfm_;
};

// "Show desktop" and a change of workspace leave the can where it is, as a
// desktop icon; an ordinary window is hidden by the first.
TEST_F(WindowManager, ShowDesktopAndOtherWorkspacesLeaveTheCan) {
  QRect icon;
  QImage shot;
  QPoint origin;
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(15, 2, kWhite, icon, shot, origin));
  QString id = iconId();
  ASSERT_FALSE(id.isEmpty());
  QString p = props(id, {"_NET_WM_WINDOW_TYPE", "_NET_WM_DESKTOP", "WM_CLASS"});
  EXPECT_TRUE(
      p.contains("_NET_WM_WINDOW_TYPE(ATOM) = "
                 "_NET_WM_WINDOW_TYPE_DESKTOP"))
      << p.toStdString();
  EXPECT_TRUE(p.contains("_NET_WM_DESKTOP(CARDINAL) = 4294967295"))
      << p.toStdString();
  QString wmClass = startupWMClass();
  ASSERT_FALSE(wmClass.isEmpty());
  EXPECT_TRUE(p.contains("WM_CLASS(STRING) = \"vumble\", \"" + wmClass + "\""))
      << p.toStdString();
  expectStatesOnce(id);

  QWidget other;
  other.setWindowTitle("Other");
  other.setGeometry(300, 200, 200, 150);
  other.show();
  auto otherShown = [] {
    return !xdotool({"search", "--onlyvisible", "--name", "^Other$"}).isEmpty();
  };
  ASSERT_TRUE(waitFor(otherShown));

  output("wmctrl", {"-k", "on"});
  EXPECT_TRUE(waitFor([&] { return !otherShown(); }))
      << "Show desktop hid nothing";
  EXPECT_TRUE(waitForIconPixel(icon, 15, 2, kWhite, shot, origin))
      << "Show desktop hid the can";
  EXPECT_EQ(iconId(), id);
  output("wmctrl", {"-k", "off"});

  for (const char* workspace : {"1", "3", "0"}) {
    SCOPED_TRACE(workspace);
    output("wmctrl", {"-s", workspace});
    EXPECT_TRUE(waitFor([&] {
      return output("wmctrl", {"-d"})
                 .split('\n')
                 .filter(
                     QRegularExpression(QString("^%1\\s+\\*").arg(workspace)))
                 .size() == 1;
    }));
    EXPECT_TRUE(waitForIconPixel(icon, 15, 2, kWhite, shot, origin));
    EXPECT_EQ(iconId(), id);
  }
}

// PCManFM's desktop window shares the can's layer and covers the screen:
// the can stays above it, also when a click on the desktop raises it.
TEST_F(WindowManager, AFileManagersDesktopNeverCoversTheCan) {
  if (QStandardPaths::findExecutable("pcmanfm").isEmpty())
    GTEST_SKIP() << "pcmanfm is not installed (Debian package pcmanfm)";
  QRect icon;
  QImage shot;
  QPoint origin;
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(15, 2, kWhite, icon, shot, origin));
  QString id = hex(iconId());
  pcmanfm_ = startHelper("pcmanfm", {"--desktop"});
  QString desktop;
  ASSERT_TRUE(waitFor([&] {
    for (const QString& w : stacking())
      if (props(w, {"WM_CLASS"}).contains("pcmanfm")) desktop = w;
    return !desktop.isEmpty();
  })) << "PCManFM drew no desktop";
  auto above = [&] {
    QStringList order = stacking();
    return order.indexOf(id) > order.indexOf(desktop);
  };
  EXPECT_TRUE(waitFor(above)) << stacking().join(' ').toStdString();
  EXPECT_TRUE(waitForIconPixel(icon, 15, 2, kWhite, shot, origin))
      << "the desktop covers the can";

  // openbox raises a desktop window that is clicked.
  xdotool({"mousemove", "600", "300", "click", "1"});
  waitFor([] { return false; }, 300);
  EXPECT_TRUE(waitFor(above)) << stacking().join(' ').toStdString();
  EXPECT_TRUE(waitForIconPixel(icon, 15, 2, kWhite, shot, origin))
      << "the raised desktop covers the can";
}

// xfwm4 (Xfce's window manager, here with compositing off, so nothing
// blends the can with the desktop) writes the states of a window of the
// desktop's kind itself as it takes it on: the can adds none twice, and
// shows the desktop round it.
class Xfwm4 : public WindowManager {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startManager("xfwm4", {"--compositor=off"}, "Xfwm4");
  }
};

TEST_F(Xfwm4, TheCanListsEachStateOnceAndIsCutToItsShape) {
  QRect icon;
  QImage shot;
  QPoint origin;
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(15, 2, kWhite, icon, shot, origin));
  QString id = iconId();
  ASSERT_FALSE(id.isEmpty());
  expectStatesOnce(id);
  expectPixels(shot, origin, {{0, 0, kBehind}, {0, 15, kBehind}});
  expectCutToTheCan(shot, icon, origin);
}

// While the read-only question is up, the box stands beside the can: the
// creature peering out and the caption naming the file stay in sight.
TEST_F(WindowManager, TheReadOnlyQuestionStandsBesideTheCan) {
  QString locked = path("files/locked.txt");
  {
    QFile out(locked);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("x\n");
  }
  ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner));
  ASSERT_NO_FATAL_FAILURE(putInTrash({locked}));
  QRect icon;
  QImage shot;
  QPoint origin;
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(0, 15, kBlack, icon, shot, origin));
  QPoint centre = origin + QPoint(16, 16) * kScale;
  // One click: the can's menu, after a double-click's time; E: Empty Trash.
  xdotool({"mousemove", QString::number(centre.x()),
           QString::number(centre.y()), "click", "1"});
  // The menu: a window of the program's that stands for the can.
  QString canId = iconId();
  QRect menu;
  ASSERT_TRUE(waitFor([&] {
    for (const QString& w :
         xdotool({"search", "--onlyvisible", "--class", "^Vumble$"})
             .split('\n', Qt::SkipEmptyParts))
      if (props(w, {"WM_TRANSIENT_FOR"}).contains(hex(canId))) {
        menu = geometryOf(w);
        return true;
      }
    return false;
  })) << "the can's menu did not open";
  EXPECT_FALSE(menu.intersects(geometryOf(canId))) << "the menu covers the can";
  xdotool({"key", "e"});
  QString boxId;
  ASSERT_TRUE(waitFor([&] {
    for (const QString& w : vumbleWindowIds())
      if (!props(w, {"_NET_WM_WINDOW_TYPE"}).contains("TYPE_DESKTOP"))
        boxId = w;
    return !boxId.isEmpty();
  })) << "no question came up";
  QRect box;
  QRect can;
  // The caption names the file once the emptying has begun.
  EXPECT_TRUE(waitFor([&] {
    can = geometryOf(iconId());
    return can.width() > icon.width();
  })) << "the caption does not name the file";
  // The creature's eyes are bright green, in the can where it stood.
  const QRgb kGreen = 0xFF00FF00;
  EXPECT_TRUE(waitFor([&] {
    return iconPixel(screen(), origin, 10, 5) == kGreen &&
           iconPixel(screen(), origin, 17, 6) == kGreen;
  })) << "the creature is not in sight";
  // The window is as wide as the caption now; beside the picture, and at
  // its corners, the desktop shows, as round the can.
  EXPECT_TRUE(waitFor([&] {
    QImage shot = screen();
    can = geometryOf(iconId());
    QPoint beside(can.left() + 2, origin.y() + 16 * kScale);
    return can.width() > icon.width() &&
           shot.pixel(beside) == behind_.pixel(beside) &&
           shot.pixel(can.topRight()) == behind_.pixel(can.topRight()) &&
           shot.pixel(can.topLeft()) == behind_.pixel(can.topLeft());
  })) << "the emptying can is a block";
  // Read again until the window manager has placed both: a geometry read
  // while a window is being mapped or resized can be a passing one.
  EXPECT_TRUE(waitFor([&] {
    box = geometryOf(boxId);
    can = geometryOf(iconId());
    return !box.isEmpty() && !can.isEmpty() && !box.intersects(can);
  })) << "box "
      << box.x() << "," << box.y() << " " << box.width() << "x" << box.height()
      << " over the can at " << can.x() << "," << can.y() << " " << can.width()
      << "x" << can.height();
  keep(screen(), box.united(can).adjusted(-16, -16, 16, 16),
       "question-beside.png");
  // No: the file stays, and the can with it.
  xdotool({"key", "n"});
  EXPECT_TRUE(waitFor(
      [&] { return vumbleWindowIds().size() == 1 && !iconId().isEmpty(); }));
  EXPECT_TRUE(QFile::exists(locked));
}

// A box that comes up before the can (here: the record is a FIFO, which
// the program may not use) is shown and also written to standard error as
// one line, for a user who started the program from a terminal.
TEST_F(Desktop, AStartUpBoxIsAlsoOneLineOnStandardError) {
  QDir().mkpath(path("config/vumble"));
  QByteArray record = QFile::encodeName(path("config/vumble/VUMBLE.INI"));
  ASSERT_EQ(mkfifo(record.constData(), 0600), 0);
  program_ = launch({}, {}, QProcess::SeparateChannels);
  ASSERT_TRUE(program_->waitForStarted());
  QRect box = vumbleWindowWhere([](const QRect& r) { return r.width() > 200; });
  EXPECT_TRUE(box.isValid()) << "no box came up";
  QByteArray err;
  EXPECT_TRUE(waitFor([&] {
    err += program_->readAllStandardError();
    return err.contains('\n');
  }));
  EXPECT_EQ(err.toStdString(), "vumble: Unable to use " + record.toStdString() +
                                   " -- Not a plain file!\n");
  program_->terminate();
  ASSERT_TRUE(program_->waitForFinished(10000));
  EXPECT_EQ(program_->exitCode(), 0);
  err += program_->readAllStandardError();
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  struct stat st {};
  ASSERT_EQ(lstat(record.constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the record was replaced";
}

// The startup-notification messages that reach the root window, as a
// launcher receives them: the text of each, pieces joined.
class StartupMessages : public QAbstractNativeEventFilter {
 public:
  StartupMessages() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    c_ = x11 ? x11->connection() : nullptr;
    if (!c_) return;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
        c_, xcb_get_window_attributes(c_, root), nullptr);
    std::uint32_t mask =
        (a ? a->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE;
    std::free(a);
    xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
    begin_ = intern("_NET_STARTUP_INFO_BEGIN");
    more_ = intern("_NET_STARTUP_INFO");
    xcb_flush(c_);
    qApp->installNativeEventFilter(this);
  }
  ~StartupMessages() override { qApp->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message,
                         qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    if ((e->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
    if (m->format != 8 || (m->type != begin_ && m->type != more_)) return false;
    if (m->type == begin_) messages.push_back({});
    if (messages.empty()) return false;
    QByteArray piece(reinterpret_cast<const char*>(m->data.data8), 20);
    messages.back() +=
        piece.left(piece.indexOf('\0') < 0 ? 20 : piece.indexOf('\0'));
    return false;
  }

  QList<QByteArray> messages;

 private:
  xcb_atom_t intern(const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name),
        nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }
  xcb_connection_t* c_ = nullptr;
  xcb_atom_t begin_ = 0, more_ = 0;
};

// One can per session: a second start opens the first can's window and
// exits; once that can is killed, its socket left behind stops no start.
TEST_F(Desktop, ASecondStartOpensTheRunningCanAndAKilledCanStopsNoStart) {
  QRect icon;
  QImage shot;
  QPoint origin;
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(15, 2, kWhite, icon, shot, origin));
  // Launched from a menu: the launcher's start-up token goes to the window
  // that opens, and the launch is over.
  StartupMessages launcher;
  std::unique_ptr<QProcess> second =
      launch({}, {"DESKTOP_STARTUP_ID=menu-launch 42_TIME1234"});
  ASSERT_TRUE(second->waitForFinished(10000)) << "the second start stayed";
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  QRect window = vumbleWindow(true);
  EXPECT_TRUE(window.isValid()) << "the running can did not open its window";
  QString restoredId;
  for (const QString& id : vumbleWindowIds())
    if (geometryOf(id) == window) restoredId = id;
  EXPECT_EQ(
      output("xprop", {"-id", restoredId, "_NET_STARTUP_ID"}).toStdString(),
      "_NET_STARTUP_ID(UTF8_STRING) = \"menu-launch 42_TIME1234\"");
  EXPECT_TRUE(waitFor([&] { return !launcher.messages.isEmpty(); }));
  EXPECT_EQ(launcher.messages,
            QList<QByteArray>{"remove: ID=menu-launch\\ 42_TIME1234"});
  EXPECT_EQ(program_->state(), QProcess::Running);
  // One window, the restored one: the icon is hidden, and no second can.
  EXPECT_TRUE(waitFor([] { return vumbleWindowIds().size() == 1; }))
      << vumbleWindowIds().join(' ').toStdString();

  // Asked again with the window open, it stays one window.
  std::unique_ptr<QProcess> third = launch();
  ASSERT_TRUE(third->waitForFinished(10000));
  EXPECT_EQ(third->exitCode(), 0);
  EXPECT_EQ(vumbleWindowIds().size(), 1);

  ::kill(static_cast<pid_t>(program_->processId()), SIGKILL);
  ASSERT_TRUE(program_->waitForFinished(10000));
  QStringList sockets =
      QDir(path("runtime")).entryList({"vumble-*"}, QDir::System);
  EXPECT_FALSE(sockets.isEmpty()) << "the killed can left no socket behind";
  EXPECT_TRUE(waitFor([] { return vumbleWindowIds().isEmpty(); }));
  ASSERT_NO_FATAL_FAILURE(startAndSeeIcon(15, 2, kWhite, icon, shot, origin));
  EXPECT_EQ(program_->state(), QProcess::Running);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qttest::RuntimeFolder runtime;
  std::unique_ptr<QApplication> app;
  g_skip = qttest::whyNoXServer("play the person");
  if (g_skip.empty()) {
    std::string display = qttest::startXvfb(g_xvfb);
    if (display.empty()) {
      g_skip = "Xvfb did not start";
    } else {
      setenv("DISPLAY", display.c_str(), 1);
      unsetenv("WAYLAND_DISPLAY");
      qputenv("QT_QPA_PLATFORM", "xcb");
      app = std::make_unique<QApplication>(argc, argv);
      // The root window in a colour of its own, where no wallpaper covers it.
      if (auto* x11 =
              app->nativeInterface<QNativeInterface::QX11Application>()) {
        xcb_connection_t* c = x11->connection();
        xcb_window_t root =
            xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::uint32_t pixel = kRoot & 0xFFFFFF;
        xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(c, 0, root, 0, 0, 0, 0);
        xcb_flush(c);
      }
    }
  }
  int code = RUN_ALL_TESTS();
  app.reset();
  qttest::stopXvfb(g_xvfb);
  return code;
}
