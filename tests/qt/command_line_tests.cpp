// The program's command line, without a display; and where a start looks
// for a can that is already up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "hosts/qt/single_instance.h"

namespace {

#ifdef VUMBLE_BINARY
struct CommandCase {
  QStringList args;
  int code;
  const char* out;  // what standard output starts with; null: nothing
  const char* err;  // what the one line on standard error says; null: nothing
};

// No display at all: --help and --version still answer; a wrong option or
// a wrong mix of requests is refused before the display is missed; a
// request for the can finds none (but --list reads the record, here none);
// a name that is no local file's is refused as a drag of it is; Qt's own
// options are left for Qt, which then finds no display.
TEST(CommandLine, AnswersWithoutADisplayAndRefusesWhatItDoesNotKnow) {
  const CommandCase cases[] = {
      {{"--help"}, 0, "Usage: vumble", nullptr},
      {{"-h"}, 0, "Usage: vumble", nullptr},
      {{"--version"}, 0, "vumble " VUMBLE_VERSION "\n", nullptr},
      {{"-v"}, 0, "vumble " VUMBLE_VERSION "\n", nullptr},
      {{"--bogus"}, 2, nullptr, "vumble: Unknown option 'bogus'."},
      {{"-x"}, 2, nullptr, "vumble: Unknown option 'x'."},
      {{"some-file.txt"}, 3, nullptr, "vumble: no display"},
      {{"--", "--help"}, 3, nullptr, "vumble: no display"},
      {{"--restore", "some-file.txt"}, 3, nullptr, "vumble: no display"},
      {{"--empty"}, 3, nullptr, "vumble: no display"},
      {{"--list"}, 0, nullptr, nullptr},
      {{"https://example.org/some-file.txt"},
       1,
       nullptr,
       "vumble: https://example.org/some-file.txt: not a local file"},
      {{"file://elsewhere.example.org/some-file.txt"},
       1,
       nullptr,
       "vumble: file://elsewhere.example.org/some-file.txt: not a local file"},
      {{"--list", "--empty"}, 2, nullptr, "vumble: takes one of --list"},
      {{"--list", "some-file.txt"}, 2, nullptr, "vumble: takes no files"},
      {{"--restore"}, 2, nullptr, "vumble: Missing value after '--restore'."},
      {{"-session", "1234abcd"}, 1, nullptr, "vumble: no display"},
      // The platform it names is tried, and is not there.
      {{"-platform", "nosuchplatform"},
       1,
       nullptr,
       "vumble: cannot open the display"},
      // The display it names is tried, and is not there.
      {{"-display", ":97531", "-style", "fusion"},
       1,
       nullptr,
       "vumble: cannot open the display"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      env.remove(v);
    // A record folder of the test's own, with no record in it.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    env.insert("XDG_CONFIG_HOME", config.path());
    p.setProcessEnvironment(env);
    p.start(VUMBLE_BINARY, c.args);
    ASSERT_TRUE(p.waitForFinished(20000));
    QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.code);
    if (c.out) {
      EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
    } else {
      EXPECT_EQ(out.toStdString(), "");
    }
    // The help lists every form of the command.
    if (c.args == QStringList{"--help"}) {
      for (const char* form : {"vumble [--] FILE...", "--list",
                               "--restore PATH", "--empty", "Exit status"}) {
        EXPECT_TRUE(out.contains(form)) << form;
      }
    }
    if (c.err) {
      EXPECT_TRUE(err.startsWith(c.err)) << err.toStdString();
      EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    } else {
      EXPECT_EQ(err.toStdString(), "");
    }
  }
}
#endif

// The socket's folder: the runtime folder where it is private and the
// user's, else the record's folder where only the user may write to it,
// made private where it is not there yet (a first start), so that a second
// start finds the first.
TEST(InstanceFolder, PrivateRuntimeFolderElseTheRecordsOwnElseNone) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto make = [&](const char* name, mode_t mode, uid_t owner) {
    std::string path = (dir.path() + "/" + name).toStdString();
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    if (owner != getuid()) {
      EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    return path;
  };
  // Another user's folder needs root to make; without it those cases are
  // left out.
  bool root = getuid() == 0;
  uid_t other = 65534;
  std::string runtime = make("runtime", 0700, getuid());
  std::string open = make("open-runtime", 0755, getuid());
  std::string record = make("config", 0700, getuid());
  std::string shared = make("shared-config", 0777, getuid());
  std::string readable = make("readable-config", 0755, getuid());
  std::string theirs = root ? make("their-runtime", 0700, other) : "";
  std::string link = dir.path().toStdString() + "/link-runtime";
  ASSERT_EQ(symlink(runtime.c_str(), link.c_str()), 0);

  struct Case {
    const char* name;
    std::string runtime;  // empty: unset
    std::string recordFolder;
    bool recordUsable;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {"private runtime folder", runtime, record, true, runtime},
      {"private runtime folder, a record others can change", runtime, record,
       false, runtime},
      {"runtime folder others may read", open, record, true, record},
      {"runtime folder unset", "", record, true, record},
      {"runtime folder through a link", link, record, true, record},
      {"a record others can change", "", record, false, std::nullopt},
      {"a record folder others may write", "", shared, true, std::nullopt},
      {"a record folder others may read", "", readable, true, readable},
      {"no record folder yet", "", record + "/missing/deeper", true,
       record + "/missing/deeper"},
      {"no record folder yet, a record others can change", "",
       record + "/never-made", false, std::nullopt},
  };
  if (root)
    cases.push_back(
        {"another user's runtime folder", theirs, record, true, record});
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string restore = saved ? saved : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runtime.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    EXPECT_EQ(vumble::qt::instanceFolder(c.recordFolder + "/VUMBLE.INI",
                                         c.recordUsable),
              c.expected);
  }
  if (saved)
    setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  // What was made is the user's alone; nothing is made for a record that
  // is not used.
  for (const std::string& made :
       {record + "/missing", record + "/missing/deeper"}) {
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    EXPECT_EQ(st.st_uid, getuid());
  }
  struct stat st {};
  EXPECT_NE(lstat((record + "/never-made").c_str(), &st), 0);
}

// One socket for each display and record; the same for the same.
TEST(InstanceFolder, SocketIsNamedAfterTheDisplayAndTheRecord) {
  using vumble::qt::instanceSocket;
  std::string a = instanceSocket("/run/user/1", "x11 :0", "/h/.config/v/V.INI");
  EXPECT_EQ(a, instanceSocket("/run/user/1", "x11 :0", "/h/.config/v/V.INI"));
  EXPECT_NE(a, instanceSocket("/run/user/1", "x11 :1", "/h/.config/v/V.INI"));
  EXPECT_NE(a, instanceSocket("/run/user/1", "x11 :0", "/h/other/V.INI"));
  EXPECT_EQ(a.rfind("/run/user/1/vumble-", 0), 0u) << a;
}

}  // namespace
