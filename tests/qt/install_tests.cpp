// What `cmake --install` and `cpack -G DEB` make of the build: every file a
// desktop looks for, passed by the validators Debian ships, the icons drawn
// from the program's own TRASH icon, and a package lintian passes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <map>
#include <string>

#include "hosts/qt/application.h"
#include "platform/module.h"
#include "resources/icons.h"

namespace {

const QString kId = QString::fromLatin1(vumble::qt::kApplicationId);
// The presence test and the pixel test both walk this list, so a size added here is checked in
// both. No size may be below 32, because the pixel test divides by size / 32.
const int kIconSizes[] = {32, 48, 64, 128, 256};

// A code of -1 covers a program that could not start, ran out of time or crashed, so comparing
// with 0 is enough to catch them all.
struct Outcome {
  int code = -1;
  QString out, err;
};

// Blocks until the program ends or `ms` milliseconds pass. After a timeout the output gathered so
// far is dropped and `err` holds just the message.
Outcome run(const QString& program, const QStringList& args, int ms = 60000) {
  QProcess p;
  p.start(program, args);
  Outcome r;
  if (!p.waitForFinished(ms)) {
    p.kill();
    // Waits for the killed process to be gone before the QProcess is destroyed.
    p.waitForFinished();
    r.err = program + " did not finish";
    return r;
  }
  // After a crash exitCode() has no meaning, so it is read only on a normal exit.
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body, not
// in a helper. Both arguments must be string literals, since they are joined to the text around
// them.
#define NEED_TOOL(tool, package)                                    \
  if (QStandardPaths::findExecutable(tool).isEmpty())               \
  GTEST_SKIP() << tool " is not installed (Debian package " package \
                       "): "                                        \
                       "nothing to check with"

// Where scripts/test has run the README's install commands itself, the tests
// check what they made: VUMBLE_TEST_PREFIX names the prefix of
// `cmake --install BUILD --prefix DIR`, VUMBLE_TEST_DEB the package of
// `cd BUILD && cpack -G DEB`. Otherwise the tests make their own.
QString given(const char* variable) {
  return QString::fromLocal8Bit(qgetenv(variable));
}

// One install into a temporary prefix, shared by the tests.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    log_ = new std::string;
    prefix_ = given("VUMBLE_TEST_PREFIX");
    if (!prefix_.isEmpty()) {
      installed_ = QFileInfo(prefix_ + "/bin/vumble").isExecutable();
      *log_ =
          "nothing installed in VUMBLE_TEST_PREFIX " + prefix_.toStdString();
      return;
    }
    dir_ = new QTemporaryDir;
    prefix_ = dir_->path();
    Outcome r =
        run(VUMBLE_CMAKE, {"--install", VUMBLE_BUILD_DIR, "--prefix", prefix_});
    installed_ = r.code == 0;
    *log_ = (r.out + r.err).toStdString();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    delete log_;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << *log_; }

  static QString file(const QString& relative) {
    return prefix_ + "/" + relative;
  }

  static QTemporaryDir* dir_;
  static QString prefix_;
  static bool installed_;
  static std::string* log_;
};

QTemporaryDir* Installed::dir_ = nullptr;
QString Installed::prefix_;
bool Installed::installed_ = false;
std::string* Installed::log_ = nullptr;

TEST_F(Installed, HoldsEveryFileADesktopLooksFor) {
  QStringList expected = {
      "bin/vumble",
      "share/applications/" + kId + ".desktop",
      "share/metainfo/" + kId + ".metainfo.xml",
      "share/man/man1/vumble.1.gz",
      "share/doc/vumble/copyright",
      "share/doc/vumble/changelog.gz",
      "share/doc/vumble/examples/autostart/" + kId + ".desktop",
      "share/kio/servicemenus/" + kId + ".desktop",
      "share/nemo/actions/" + kId + ".nemo_action",
      "share/file-manager/actions/" + kId + ".desktop",
  };
  for (int size : kIconSizes)
    expected
        << QString("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kId);
  for (const QString& f : expected)
    EXPECT_TRUE(QFile::exists(file(f))) << f.toStdString();
  EXPECT_TRUE(QFileInfo(file("bin/vumble")).isExecutable());
  // Nothing starts at login unless the user puts the example in place.
  EXPECT_FALSE(QDir(file("etc/xdg/autostart")).exists());
  EXPECT_FALSE(QDir(file("share/autostart")).exists());

  Outcome version = run(file("bin/vumble"), {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.trimmed().toStdString(), "vumble " VUMBLE_VERSION);
}

// The keys of a desktop entry's main group, as written.
std::map<QString, QString> desktopEntry(const QString& path) {
  std::map<QString, QString> keys;
  QFile f(path);
  // A file that cannot be opened gives an empty map, which the callers see as missing keys.
  if (!f.open(QIODevice::ReadOnly)) return keys;
  bool inMain = false;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    QString line = QString::fromUtf8(raw);
    // Every group header decides anew, so keys of a later group cannot overwrite those of the main
    // one.
    if (line.startsWith('[')) inMain = line == "[Desktop Entry]";
    // Splits at the first '=', so a value may hold more of them. A translated key such as Name[de]
    // is kept under that full name, apart from Name.
    int eq = line.indexOf('=');
    if (inMain && eq > 0) keys[line.left(eq)] = line.mid(eq + 1);
  }
  return keys;
}

TEST_F(Installed, DesktopEntryNamesTheProgramItsIconAndItsWindowClass) {
  std::map<QString, QString> entry =
      desktopEntry(file("share/applications/" + kId + ".desktop"));
  struct Key {
    const char* key;
    QString value;
  };
  for (const Key& k :
       {Key{"Type", "Application"}, Key{"Exec", "vumble"}, Key{"Icon", kId},
        Key{"Terminal", "false"}, Key{"Categories", "Utility;FileTools;"},
        Key{"StartupWMClass", vumble::qt::kWindowClass}})
    EXPECT_EQ(entry[k.key].toStdString(), k.value.toStdString()) << k.key;
  for (const char* k : {"Name", "GenericName", "Comment", "Keywords"})
    EXPECT_FALSE(entry[k].isEmpty()) << k;
  // The autostart example starts the same program.
  std::map<QString, QString> autostart = desktopEntry(
      file("share/doc/vumble/examples/autostart/" + kId + ".desktop"));
  EXPECT_EQ(autostart["Exec"].toStdString(), "vumble");
  // A copy left in ~/.config/autostart after the program is removed is
  // skipped at login, not an error at every login.
  EXPECT_EQ(autostart["TryExec"].toStdString(), "vumble");
  EXPECT_EQ(autostart["StartupWMClass"].toStdString(),
            vumble::qt::kWindowClass);
}

TEST_F(Installed, ValidatorsPassWithoutWarnings) {
  NEED_TOOL("desktop-file-validate", "desktop-file-utils");
  NEED_TOOL("appstreamcli", "appstream");
  for (QString entry :
       {"share/applications/" + kId + ".desktop",
        "share/doc/vumble/examples/autostart/" + kId + ".desktop"}) {
    Outcome r = run("desktop-file-validate", {file(entry)});
    EXPECT_EQ(r.code, 0) << entry.toStdString();
    // It says nothing about a file without faults.
    EXPECT_EQ((r.out + r.err).toStdString(), "") << entry.toStdString();
  }
  Outcome r =
      run("appstreamcli", {"validate", "--no-net", "--explain",
                           file("share/metainfo/" + kId + ".metainfo.xml")});
  EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
  for (const QString& line : (r.out + r.err).split('\n'))
    EXPECT_FALSE(line.startsWith("W:") || line.startsWith("E:") ||
                 line.startsWith("I:"))
        << line.toStdString();
  // The metadata launches the desktop entry that is installed.
  QFile meta(file("share/metainfo/" + kId + ".metainfo.xml"));
  ASSERT_TRUE(meta.open(QIODevice::ReadOnly));
  QByteArray xml = meta.readAll();
  EXPECT_TRUE(xml.contains("<id>" + kId.toLatin1() + "</id>"));
  EXPECT_TRUE(xml.contains("<launchable type=\"desktop-id\">" + kId.toLatin1() +
                           ".desktop</launchable>"));
  EXPECT_TRUE(xml.contains("<metadata_license>CC0-1.0</metadata_license>"));
  EXPECT_TRUE(xml.contains("<project_license>MIT</project_license>"));
  // A software centre, where the program is removed, says what that leaves.
  EXPECT_TRUE(xml.contains("Before you remove Vumble"));
}

TEST_F(Installed, ManualPageReadsWithoutWarnings) {
  NEED_TOOL("man", "man-db");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MANWIDTH", "80");
  p.setProcessEnvironment(env);
  p.start("man", {"--warnings", "-l", file("share/man/man1/vumble.1.gz")});
  ASSERT_TRUE(p.waitForFinished(30000));
  QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()).toStdString(), "");
  for (const char* part :
       {"NAME", "FILES", "SIGNALS", "VUMBLE.INI", "XDG_CONFIG_HOME", "SIGTERM",
        "--version", "vumble [--] file...", "--list", "--restore path",
        "--empty", "Move to Vumble"})
    EXPECT_TRUE(out.contains(part)) << part;
  // What removing the program leaves hidden, and how to show it again.
  QString notes = out.section("NOTES", 1).section("SEE ALSO", 0, 0);
  for (const char* part : {"Removing vumble", ".hidden", "[TrashedFiles]"})
    EXPECT_TRUE(notes.contains(part)) << part;
}

// "Move to Vumble" in the file managers' menus hands the selection to the
// command line, after "--" (a name may start with "-"). The actions the
// PCManFM family and Caja read are read here by caja-actions' own reader,
// as Caja takes them in. No tool checks a service menu of Dolphin's:
// desktop-file-validate knows no such type.
TEST_F(Installed, FileManagersMenusHandTheSelectionToTheCommandLine) {
  struct Entry {
    QString file;
    const char* exec;
  };
  for (const Entry& e : {Entry{"share/kio/servicemenus/" + kId + ".desktop",
                               "Exec=vumble -- %F"},
                         Entry{"share/nemo/actions/" + kId + ".nemo_action",
                               "Exec=vumble -- %F"},
                         Entry{"share/file-manager/actions/" + kId + ".desktop",
                               "Exec=vumble -- %F"}}) {
    QFile f(file(e.file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << e.file.toStdString();
    QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_TRUE(lines.contains(e.exec)) << e.file.toStdString();
    EXPECT_TRUE(lines.contains("Name=Move to Vumble")) << e.file.toStdString();
  }
  NEED_TOOL("caja-actions-print", "caja-actions");
  QProcess print;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_DIRS", file("share"));
  QTemporaryDir home;
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.path() + "/config");
  env.insert("XDG_DATA_HOME", home.path() + "/data");
  print.setProcessEnvironment(env);
  print.start("caja-actions-print", {"-i", kId});
  ASSERT_TRUE(print.waitForFinished(30000));
  QString out = QString::fromUtf8(print.readAllStandardOutput());
  EXPECT_TRUE(out.contains("Type=Action")) << out.toStdString();
  EXPECT_TRUE(out.contains("Name[C]=Move to Vumble")) << out.toStdString();
  EXPECT_TRUE(out.contains("Exec=vumble -- %F")) << out.toStdString();
  EXPECT_TRUE(out.contains("MimeTypes=all/all;")) << out.toStdString();
}

// Dolphin runs a service menu from outside the system's folders only when
// it is executable: one installed under the user's home is; one installed
// for the system is a plain file, as the package's checker wants it.
TEST(Install, ServiceMenuUnderTheHomeIsExecutable) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QString prefix = home.path() + "/.local";
  QProcess install;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  install.setProcessEnvironment(env);
  install.start(VUMBLE_CMAKE,
                {"--install", VUMBLE_BUILD_DIR, "--prefix", prefix});
  ASSERT_TRUE(install.waitForFinished(60000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().data();
  QString menu = "/share/kio/servicemenus/" + kId + ".desktop";
  EXPECT_TRUE(QFileInfo(prefix + menu).permission(QFile::ExeOwner));
  // The same install for the system (here, outside that home).
  QTemporaryDir system;
  install.start(VUMBLE_CMAKE,
                {"--install", VUMBLE_BUILD_DIR, "--prefix", system.path()});
  ASSERT_TRUE(install.waitForFinished(60000));
  ASSERT_EQ(install.exitCode(), 0);
  EXPECT_TRUE(QFileInfo::exists(system.path() + menu));
  EXPECT_FALSE(QFileInfo(system.path() + menu).permission(QFile::ExeOwner));
}

// Each icon is the TRASH icon in whole blocks of pixels, transparent round
// the can; a size that is no whole number of icons has it centred.
TEST_F(Installed, IconsArePixelsOfTheTrashIcon) {
  const win16::IconResource* trash = nullptr;
  // `trash` points into this vector, which therefore has to stay alive and unchanged to the end of
  // the test.
  std::vector<win16::IconResource> icons = VumbleIcons();
  for (const win16::IconResource& icon : icons)
    if (icon.name == "TRASH") trash = &icon;
  ASSERT_NE(trash, nullptr);
  for (int size : kIconSizes) {
    SCOPED_TRACE(size);
    QImage image(file(
        QString("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kId)));
    // An image that failed to load is null and has size 0 x 0, so this also catches a missing or
    // broken file.
    ASSERT_EQ(image.size(), QSize(size, size));
    // Alpha is not premultiplied in this format, so pixels can be compared exactly.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Size 48 gives k = 1 and margin = 8, the plain icon with a border of 8; size 256 gives k = 8
    // and margin = 0, each icon pixel an 8 x 8 block.
    int k = size / 32, margin = (size - 32 * k) / 2;
    int wrong = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        int ix = (x - margin) / k, iy = (y - margin) / k;
        // The margin is tested on x and y themselves, since division rounds towards zero: with k =
        // 2, a pixel one left of the margin would land in column 0. This test must also come
        // before `opaque` is indexed.
        bool inside = x >= margin && y >= margin && ix < 32 && iy < 32;
        QRgb want = 0;
        if (inside && trash->opaque[iy][ix])
          want = 0xFF000000u |
                 win16::iconColourRgb(
                     static_cast<win16::IconColour>(trash->colour[iy][ix]));
        QRgb got = image.pixel(x, y);
        // Where the icon is transparent only alpha counts, whatever colour lies beneath.
        // Mismatches are counted so that a bad image gives one failure, not thousands.
        if (qAlpha(want) == 0 ? qAlpha(got) != 0 : got != want) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// The Debian package: lintian finds no error, the dependencies include what
// shlibdeps cannot see, and the binary is stripped.
TEST(Package, LintianPassesTheDebianPackage) {
  NEED_TOOL("lintian", "lintian");
  NEED_TOOL("dpkg-shlibdeps", "dpkg-dev");
  QTemporaryDir out;
  QString deb = given("VUMBLE_TEST_DEB");
  if (deb.isEmpty()) {
    Outcome cpack = run(VUMBLE_CPACK,
                        {"-G", "DEB", "-B", out.path(), "--config",
                         VUMBLE_BUILD_DIR "/CPackConfig.cmake"},
                        120000);
    ASSERT_EQ(cpack.code, 0)
        << cpack.out.toStdString() << cpack.err.toStdString();
    QStringList debs = QDir(out.path()).entryList({"*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1);
    deb = out.path() + "/" + debs.front();
  }
  // The name the README gives it: vumble_<version>_<architecture>.deb.
  QString name = QFileInfo(deb).fileName();
  EXPECT_TRUE(name.startsWith("vumble_" VUMBLE_VERSION "_") &&
              name.endsWith(".deb"))
      << name.toStdString();

  Outcome lintian = run("lintian", {"--tag-display-limit", "0", deb}, 120000);
  EXPECT_EQ(lintian.code, 0) << lintian.out.toStdString();
  for (const QString& line : lintian.out.split('\n'))
    EXPECT_FALSE(line.startsWith("E:")) << line.toStdString();

  Outcome fields = run("dpkg-deb", {"-f", deb, "Depends", "Recommends",
                                    "Maintainer", "Description"});
  EXPECT_TRUE(fields.out.contains("qt6-qpa-plugins"))
      << fields.out.toStdString();
  EXPECT_TRUE(fields.out.contains("libqt6widgets6"))
      << fields.out.toStdString();
  EXPECT_TRUE(fields.out.contains("Recommends: qt6-wayland"))
      << fields.out.toStdString();
  // A summary and a long description under it.
  QString description = fields.out.section("Description:", 1);
  EXPECT_GE(description.trimmed().split('\n').size(), 3)
      << description.toStdString();
  // What removing the package leaves hidden, and how to show it again.
  for (const char* part : {"Removing the package", ".hidden", "VUMBLE.INI"})
    EXPECT_TRUE(description.contains(part)) << part;
  // Stripped: no symbol table in the installed binary.
  QTemporaryDir unpacked;
  ASSERT_EQ(run("dpkg-deb", {"-x", deb, unpacked.path()}).code, 0);
  Outcome file = run("file", {"-b", unpacked.path() + "/usr/bin/vumble"});
  EXPECT_TRUE(file.out.contains(", stripped")) << file.out.toStdString();
  Outcome contents = run("dpkg-deb", {"-c", deb});
  for (const char* f :
       {"./usr/bin/vumble", "./usr/share/doc/vumble/copyright",
        "./usr/share/doc/vumble/changelog.gz",
        "./usr/share/man/man1/vumble.1.gz",
        "./usr/share/kio/servicemenus/org.vumble.Vumble.desktop",
        "./usr/share/nemo/actions/org.vumble.Vumble.nemo_action",
        "./usr/share/file-manager/actions/org.vumble.Vumble.desktop"})
    EXPECT_TRUE(contents.out.contains(f)) << f;
}

}  // namespace
