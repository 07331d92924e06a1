// The DOS attribute record against a real Samba server: smbd runs on the
// loopback address only, on a free port, from a private configuration in a
// temporary folder, and smbclient lists and changes the shared files. A
// file hidden through the DOS file services is listed hidden over SMB, and
// one that Samba hid is read hidden here, and dropped as hidden.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/dos.h"
#include "platform/files/dos_attrib.h"
#include "platform/files/profile_internal.h"
#include "platform/windows.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs `argv` with `env` added to the environment and its standard input
// from /dev/null; its exit status (-1: it did not exit), its output and
// errors in `output`.
int run(const std::vector<std::string>& argv,
        const std::vector<std::string>& env, std::string& output) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  output.clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin";
  std::stringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
      return true;
  return false;
}

// A port on the loopback address that no one listens on now.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool listening(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// smbd serving the folder share/ of a temporary folder as "share", on
// 127.0.0.1 only, every file access done as this user; its lock, state,
// cache, private and pid folders and its log are in the temporary folder.
class Samba {
 public:
  // Null, with the reason in `why`, where smbd cannot run here.
  static std::unique_ptr<Samba> start(std::string& why) {
    if (!onPath("smbd") || !onPath("smbclient")) {
      why = "smbd or smbclient is not installed (Debian: samba, smbclient)";
      return nullptr;
    }
    if (geteuid() != 0) {
      why = "smbd runs only as root";
      return nullptr;
    }
    std::unique_ptr<Samba> s(new Samba);
    if (!s->launch(why)) return nullptr;
    return s;
  }
  ~Samba() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);  // smbd and the helpers it forked
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::string share() const { return root_ + "/share"; }
  std::string root() const { return root_; }

  // smbclient's output for `commands`, run as a guest.
  std::string client(const std::string& commands) const {
    std::string out;
    run({"smbclient", "-s", root_ + "/client.conf", "-p", std::to_string(port_),
         "-N", "//127.0.0.1/share", "-c", commands},
        {}, out);
    return out;
  }

  // The attribute letters smbclient lists for `name` ("N", "AH", ...);
  // empty when it lists no such file.
  std::string attributes(const std::string& name) const {
    std::stringstream lines(client("ls " + name));
    std::string line;
    while (std::getline(lines, line)) {
      std::stringstream words(line);
      std::string first, second;
      words >> first >> second;
      if (first == name) return second;
    }
    return "";
  }

 private:
  Samba() {
    std::string templ =
        (fs::temp_directory_path() / "vumble-smb-XXXXXX").string();
    root_ = mkdtemp(templ.data());
    chmod(root_.c_str(), 0755);
  }

  bool launch(std::string& why) {
    for (const char* d :
         {"share", "lock", "state", "cache", "private", "pid", "ncalrpc"})
      fs::create_directory(root_ + "/" + d);
    port_ = freePort();
    const passwd* me = getpwuid(geteuid());
    std::string conf =
        "[global]\n"
        "  server role = standalone server\n"
        "  interfaces = 127.0.0.1\n"
        "  bind interfaces only = yes\n"
        "  smb ports = " +
        std::to_string(port_) +
        "\n"
        "  disable netbios = yes\n"
        "  lock directory = " +
        root_ +
        "/lock\n"
        "  state directory = " +
        root_ +
        "/state\n"
        "  cache directory = " +
        root_ +
        "/cache\n"
        "  private dir = " +
        root_ +
        "/private\n"
        "  pid directory = " +
        root_ +
        "/pid\n"
        "  ncalrpc dir = " +
        root_ +
        "/ncalrpc\n"
        "  passdb backend = tdbsam:" +
        root_ +
        "/private/passdb.tdb\n"
        "  map to guest = Bad User\n"
        "  load printers = no\n"
        "  printcap name = /dev/null\n"
        "  disable spoolss = yes\n"
        "  store dos attributes = yes\n"
        "[share]\n"
        "  path = " +
        root_ +
        "/share\n"
        "  read only = no\n"
        "  guest ok = yes\n"
        "  force user = " +
        std::string(me ? me->pw_name : "root") + "\n";
    writeFile(root_ + "/smb.conf", conf);
    writeFile(root_ + "/client.conf", "[global]\n");
    std::string log = root_ + "/smbd.log";
    pid_ = fork();
    if (pid_ < 0) {
      why = "cannot fork";
      return false;
    }
    if (pid_ == 0) {
      setpgid(0, 0);  // a group of its own, ended as one
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      execlp("smbd", "smbd", "--foreground", "--no-process-group",
             "--debug-stdout", "--debuglevel=1",
             ("--configfile=" + root_ + "/smb.conf").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (listening(port_)) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "smbd did not start listening: " + readFile(log);
    return false;
  }

  std::string root_;
  int port_ = -1;
  pid_t pid_ = -1;
};

class SambaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = Samba::start(why_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Samba cannot run here: " << why_;
    win16::detail::resetDosCache();
  }
  void TearDown() override { win16::detail::resetDosCache(); }

  std::string file(const std::string& name) const {
    std::string p = server_->share() + "/" + name;
    writeFile(p, name);
    chmod(p.c_str(), 0644);
    return p;
  }
  static WORD attrOf(const std::string& path) {
    WORD a = 0xBEEF;
    EXPECT_EQ(_dos_getfileattr(path.c_str(), &a), 0u) << path;
    return a;
  }
  static std::optional<std::string> record(const std::string& path) {
    std::string value;
    if (win16::detail::readAttribRecordNow(path, value) != 0) return std::nullopt;
    return value;
  }
  static bool has(const std::string& letters, char c) {
    return letters.find(c) != std::string::npos;
  }

  static Samba* server_;
  static std::string why_;
};
Samba* SambaTest::server_ = nullptr;
std::string SambaTest::why_;

TEST_F(SambaTest, AFileHiddenHereIsListedHiddenOverSmb) {
  std::string plain = file("plain.txt");
  ASSERT_EQ(server_->attributes("plain.txt").find('H'), std::string::npos);
  ASSERT_EQ(_dos_setfileattr(plain.c_str(), attrOf(plain) | _A_HIDDEN), 0u);
  EXPECT_TRUE(has(server_->attributes("plain.txt"), 'H'))
      << server_->client("ls");

  // A file Samba made a system file keeps that bit, and its blob, when it
  // is hidden here and made visible again.
  std::string sys = file("system.txt");
  server_->client("setmode system.txt +s");
  std::optional<std::string> blob = record(sys);
  ASSERT_TRUE(blob && win16::detail::decodeAttrib(*blob) &&
              win16::detail::decodeAttrib(*blob)->blob)
      << "Samba wrote no blob";
  WORD a = attrOf(sys);
  EXPECT_TRUE(a & _A_SYSTEM);
  ASSERT_EQ(_dos_setfileattr(sys.c_str(), a | _A_HIDDEN), 0u);
  std::string letters = server_->attributes("system.txt");
  EXPECT_TRUE(has(letters, 'H') && has(letters, 'S')) << letters;
  std::optional<std::string> hidden = record(sys);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->size(), blob->size());
  EXPECT_EQ(win16::detail::decodeAttrib(*hidden)->version,
            win16::detail::decodeAttrib(*blob)->version);
  EXPECT_EQ(hidden->substr(16), blob->substr(16));  // the creation time

  ASSERT_EQ(_dos_setfileattr(sys.c_str(), a), 0u);
  letters = server_->attributes("system.txt");
  EXPECT_TRUE(!has(letters, 'H') && has(letters, 'S')) << letters;
  EXPECT_EQ(record(sys), blob);
}

TEST_F(SambaTest, AFileSambaHidIsReadHiddenAndDroppedAsHidden) {
  std::string p = file("marked.txt");
  server_->client("setmode marked.txt +h");
  ASSERT_TRUE(has(server_->attributes("marked.txt"), 'H'));
  EXPECT_EQ(attrOf(p) & (_A_HIDDEN | _A_RDONLY), _A_HIDDEN);

  // Samba keeps read-only in the blob and leaves the mode as it is.
  std::string ro = file("readonly.txt");
  server_->client("setmode readonly.txt +r");
  ASSERT_TRUE(has(server_->attributes("readonly.txt"), 'R'));
  WORD a = attrOf(ro);
  EXPECT_TRUE(a & _A_RDONLY);
  ASSERT_EQ(_dos_setfileattr(ro.c_str(), a & ~_A_RDONLY), 0u);
  EXPECT_FALSE(has(server_->attributes("readonly.txt"), 'R'));

#ifdef VUMBLE_HEADLESS
  // The program's drop: the entry is marked "!" and the file is left as
  // it was.
  std::optional<std::string> before = record(p);
  std::string script = server_->root() + "/drop.txt";
  writeFile(script, "answer no Empty Trash?\ndrop " + p + "\nlines\nquit\n");
  fs::create_directories(server_->root() + "/config");
  fs::create_directories(server_->root() + "/home");
  std::string out;
  int status = run({VUMBLE_HEADLESS, script},
                   {"XDG_CONFIG_HOME=" + server_->root() + "/config",
                    "HOME=" + server_->root() + "/home"},
                   out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("line !" + p + "\n"), std::string::npos) << out;
  EXPECT_EQ(record(p), before);
  EXPECT_TRUE(has(server_->attributes("marked.txt"), 'H'));
#else
  GTEST_SKIP() << "the drop needs vumble-headless, not built in this build";
#endif
}

// A file trashed here whose hidden bit a Samba client cleared was taken
// back: Empty leaves it, shown by every means, and drops its entry without
// a box. A file no client touched is deleted as ever.
TEST_F(SambaTest, AFileShownAgainOverSmbIsKeptByEmpty) {
#ifdef VUMBLE_HEADLESS
  std::string shown = file("shown.txt");
  std::string readOnly = file("shown-readonly.txt");
  server_->client("setmode shown-readonly.txt +r");
  std::string kept = file("kept.txt");
  std::string folder = server_->share() + "/shown-folder";
  fs::create_directory(folder);
  writeFile(folder + "/inside.txt", "inside");
  std::string config = server_->root() + "/config-shown";
  std::string home = server_->root() + "/home";
  fs::create_directories(config);
  fs::create_directories(home);
  auto vumble = [&](const std::string& commands) {
    std::string script = server_->root() + "/shown.txt-script";
    writeFile(script, "answer no Empty Trash?\n" + commands + "quit\n");
    std::string out;
    EXPECT_EQ(run({VUMBLE_HEADLESS, script},
                  {"XDG_CONFIG_HOME=" + config, "HOME=" + home}, out),
              0)
        << out;
    win16::detail::resetDosCache();
    return out;
  };
  vumble("drop " + shown + " " + readOnly + " " + kept + " " + folder + "\n");
  for (const char* name :
       {"shown.txt", "shown-readonly.txt", "kept.txt", "shown-folder"})
    ASSERT_TRUE(has(server_->attributes(name), 'H')) << name;
  for (const char* name : {"shown.txt", "shown-readonly.txt", "shown-folder"})
    server_->client(std::string("setmode ") + name + " -h");
  ASSERT_FALSE(has(server_->attributes("shown.txt"), 'H'));

  std::string out = vumble("empty\nlines\n");
  EXPECT_EQ(out.find("box "), std::string::npos) << out;
  EXPECT_NE(out.find("count 0 "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(folder + "/inside.txt"));
  for (const std::string& p : {shown, readOnly, folder}) {
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_FALSE(attrOf(p) & _A_HIDDEN) << p;
  }
  EXPECT_TRUE(attrOf(readOnly) & _A_RDONLY);
  EXPECT_FALSE(has(server_->attributes("shown-readonly.txt"), 'H'));
  EXPECT_TRUE(has(server_->attributes("shown-readonly.txt"), 'R'));
  std::string list = readFile(server_->share() + "/.hidden");
  EXPECT_EQ(list.find("shown"), std::string::npos) << list;
  std::string record = readFile(config + "/vumble/VUMBLE.INI");
  EXPECT_EQ(record.find("txt="), std::string::npos) << record;
#else
  GTEST_SKIP() << "the program needs vumble-headless, not built in this build";
#endif
}

}  // namespace
