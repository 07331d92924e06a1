// What later starts and the running can say to each other: frames that carry
// any name as it is, and a can that answers only its own user and refuses a
// request too large whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstring>
#include <string>

#include "hosts/qt/single_instance.h"
#include "hosts/qt/wire.h"

namespace {

using vumble::qt::wire::Message;
using vumble::qt::wire::Taken;
namespace wire = vumble::qt::wire;

std::string longName() {
  std::string name = "/home/someone";
  while (name.size() < 4000) name += "/a folder of many words";
  return name;
}

// Frames arrive in pieces: nothing is taken until the last byte is there,
// then every string comes back byte for byte, and the next frame stays.
TEST(Wire, AnyNameTravelsWholeWhateverPiecesItArrivesIn) {
  const Message messages[] = {
      {wire::kDrop, {"/home/someone/b\nc.txt", longName(), "/tmp/\xff\x01 x"}},
      {wire::kDrop, {"/a\n", "/b\r\n", "/-dash", ""}},
      {wire::kEmpty, {}},
  };
  for (const Message& m : messages) {
    QByteArray frame = wire::encode(m, wire::kMaxRequest);
    ASSERT_FALSE(frame.isEmpty());
    QByteArray second = wire::encode({wire::kList, {"x"}}, wire::kMaxRequest);
    QByteArray buffer;
    Message out;
    for (qsizetype i = 0; i + 1 < frame.size(); ++i) {
      buffer += frame[i];
      ASSERT_EQ(wire::take(buffer, out, wire::kMaxRequest), Taken::kMore) << i;
    }
    buffer += frame.back();
    buffer += second;
    ASSERT_EQ(wire::take(buffer, out, wire::kMaxRequest), Taken::kDone);
    EXPECT_EQ(out.code, m.code);
    EXPECT_EQ(out.strings, m.strings);
    EXPECT_EQ(buffer, second);
  }
}

// Lengths that do not add up, or a frame that is not ours, are refused; a
// frame that says it holds more than the limit is refused from its header.
TEST(Wire, RefusesWhatDoesNotAddUpAndWhatIsTooLarge) {
  QByteArray good = wire::encode({wire::kDrop, {"/a", "/b"}}, 1000);
  auto withByte = [&](int at, char value) {
    QByteArray b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* name;
    QByteArray bytes;
    Taken expected;
  };
  QByteArray trailing = good;
  trailing[4] = static_cast<char>(good[4] + 1);  // a byte more in the body
  trailing += 'x';
  const Case cases[] = {
      {"another mark", withByte(0, 'X'), Taken::kMalformed},
      {"a line of the old kind", "open token\n", Taken::kMalformed},
      {"more strings than the body holds", withByte(12, 9), Taken::kMalformed},
      {"a string past the end", withByte(16, 100), Taken::kMalformed},
      {"bytes after the last string", trailing, Taken::kMalformed},
      {"a body too large", withByte(7, 1), Taken::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray buffer = c.bytes;
    Message out;
    EXPECT_EQ(wire::take(buffer, out, 1000), c.expected);
  }
  EXPECT_TRUE(
      wire::encode({wire::kDrop, {std::string(2000, 'a')}}, 1000).isEmpty());
}

// A child process that connects to `socket` as `uid`, sends `frame` and
// reads what comes back until the can hangs up; its exit status: 0 when the
// can answered `expected` (a string of its answer), 1 when it hung up
// without an answer, 2 for any other answer, 3 when nothing happened.
pid_t client(const std::string& socket, uid_t uid, const QByteArray& frame,
             const std::string& expected) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (uid != getuid() &&
      (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
    _exit(4);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    _exit(5);
  for (qsizetype at = 0; at < frame.size();) {
    ssize_t n = send(fd, frame.constData() + at,
                     static_cast<size_t>(frame.size() - at), MSG_NOSIGNAL);
    if (n <= 0) break;
    at += n;
  }
  QByteArray got;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char b[4096];
    ssize_t n = read(fd, b, sizeof b);
    if (n <= 0) break;
    got.append(b, n);
  }
  Message answer;
  if (wire::take(got, answer, wire::kMaxAnswer) != Taken::kDone)
    _exit(got.isEmpty() ? 1 : 2);
  for (const std::string& s : answer.strings)
    if (s.find(expected) != std::string::npos) _exit(0);
  _exit(2);
}

// Runs the event loop until `pid` ends; its exit status, or -1.
int finish(pid_t pid) {
  QElapsedTimer t;
  t.start();
  int status = 0;
  while (t.elapsed() < 20000) {
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The socket and its folder opened to everyone here, so that only the
// credentials the can checks itself keep another user out.
TEST(RunningCan, AnswersOnlyItsOwnUserAndRefusesATooLargeRequestWhole) {
  if (getuid() != 0)
    GTEST_SKIP() << "another user's start needs root to be made";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::string socket = dir.path().toStdString() + "/vumble-test";
  vumble::qt::SingleInstance can;
  ASSERT_TRUE(can.claim(socket, {}));
  ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
  ASSERT_EQ(chmod(socket.c_str(), 0777), 0);
  int requests = 0;
  QObject::connect(&can, &vumble::qt::SingleInstance::requested,
                   [&](QLocalSocket* c, const Message& request) {
                     ++requests;
                     vumble::qt::SingleInstance::answer(
                         c, {0, {"listed " + std::to_string(request.code)}});
                   });
  QByteArray list = wire::encode({wire::kList, {}}, wire::kMaxRequest);

  EXPECT_EQ(finish(client(socket, 65534, list, "listed")), 1)
      << "another user's request was answered";
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(finish(client(socket, getuid(), list, "listed 3")), 0);
  EXPECT_EQ(requests, 1);

  // A frame that says it holds more than a request may: answered at once,
  // never handed on, whatever follows it.
  QByteArray huge = wire::encode({wire::kDrop, {"/a"}}, wire::kMaxRequest);
  std::uint32_t body = wire::kMaxRequest + 1;
  std::memcpy(huge.data() + 4, &body, 4);
  huge += QByteArray(1 << 16, 'x');
  EXPECT_EQ(finish(client(socket, getuid(), huge, "does not fit")), 0);
  EXPECT_EQ(requests, 1);
}

}  // namespace
