#include "hosts/qt/single_instance.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstdlib>

#include "platform/files/trust.h"
#include "platform/windows.h"

namespace vumble::qt {
namespace {

// A folder that belongs to this user; `exact` mode 0700, else writable by
// no one but the owner. lstat: a link in its place is not followed.
bool ownFolder(const std::string& path, bool exact) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if (st.st_uid != getuid()) return false;
  mode_t bits = st.st_mode & 07777;
  return exact ? bits == 0700 : (bits & 022) == 0;
}

// Whether the process at the other end of `client` runs as this user:
// SO_PEERCRED gives the credentials it had when it connected, which it
// cannot forge. Only the user's own starts may drop files in the trash.
bool ownUser(const QLocalSocket& client) {
  ucred peer{};
  socklen_t size = sizeof peer;
  int fd = static_cast<int>(client.socketDescriptor());
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return false;
  return peer.uid == getuid();
}

// Holds the socket's lock while a start looks and listens, so that two
// starts at once do not both listen. The lock is flock's: it goes with the
// process, also one that is killed.
class StartLock {
 public:
  explicit StartLock(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    // Bounded: a start stopped while it holds the lock stops no other.
    for (int i = 0; i < 150; ++i) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      QThread::msleep(20);
    }
  }
  ~StartLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

 private:
  int fd_ = -1;
};

bool writeAll(QLocalSocket& socket, const QByteArray& bytes) {
  if (socket.write(bytes) != bytes.size()) return false;
  while (socket.bytesToWrite() > 0)
    if (!socket.waitForBytesWritten(-1)) return false;
  return true;
}

}  // namespace

std::optional<std::string> instanceFolder(const std::string& recordPath,
                                          bool recordUsable) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && ownFolder(runtime, true)) return runtime;
  if (!recordUsable) return std::nullopt;
  std::string::size_type slash = recordPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  std::string folder = recordPath.substr(0, slash);
  // A first start: the record's folder comes with the first drop, too late
  // for a second start to find the socket. The record was judged usable, so
  // the folders above are the user's; what is made is the user's alone.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
    win16::detail::makePrivateFolders(folder);
  if (ownFolder(folder, false)) return folder;
  return std::nullopt;
}

std::string instanceSocket(const std::string& folder,
                           const std::string& display,
                           const std::string& recordPath) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArray::fromStdString(display));
  hash.addData(QByteArray(1, '\0'));
  hash.addData(QByteArray::fromStdString(recordPath));
  return folder + "/vumble-" + hash.result().toHex().left(16).toStdString();
}

std::optional<std::string> canSocket(const std::string& chosenDisplay) {
  char record[PATH_MAX] = "";
  bool usable =
      CheckPrivateProfile("VUMBLE.INI", record, sizeof record) == PF_OK;
  std::optional<std::string> folder = instanceFolder(record, usable);
  if (!folder) return std::nullopt;
  return instanceSocket(*folder, displayName(chosenDisplay), record);
}

std::string displayName(const std::string& chosen) {
  QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("xcb"))
    return "x11 " + (chosen.empty()
                         ? qEnvironmentVariable("DISPLAY").toStdString()
                         : chosen);
  if (platform.startsWith(QLatin1String("wayland"))) {
    QString name = qEnvironmentVariable("WAYLAND_DISPLAY", "wayland-0");
    return "wayland " + name.toStdString();
  }
  return platform.toStdString();
}

QByteArray activationToken() {
  QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
  if (token.isEmpty()) token = qgetenv("DESKTOP_STARTUP_ID");
  return token;
}

std::optional<wire::Message> askRunningCan(const std::string& socketPath,
                                           const wire::Message& request,
                                           bool* reached) {
  if (reached) *reached = false;
  QByteArray frame = wire::encode(request, wire::kMaxRequest);
  QLocalSocket can;
  can.connectToServer(QString::fromLocal8Bit(socketPath));
  if (!can.waitForConnected(1000)) return std::nullopt;
  if (reached) *reached = true;
  if (frame.isEmpty() || !writeAll(can, frame)) return std::nullopt;
  // The can answers once the program has carried the request out, which
  // waits for any box that is up: as long as it takes.
  QByteArray buffer;
  for (;;) {
    buffer += can.readAll();
    wire::Message answer;
    switch (wire::take(buffer, answer, wire::kMaxAnswer)) {
      case wire::Taken::kDone:
        return answer;
      case wire::Taken::kMore:
        break;
      default:
        return std::nullopt;
    }
    if (can.state() != QLocalSocket::ConnectedState &&
        can.bytesAvailable() == 0)
      return std::nullopt;
    can.waitForReadyRead(-1);
  }
}

bool SingleInstance::claim(const std::string& socketPath,
                           const QByteArray& token, bool quiet) {
  StartLock lock(socketPath + ".lock");
  QString path = QString::fromLocal8Bit(socketPath);
  {
    QLocalSocket running;
    running.connectToServer(path);
    if (running.waitForConnected(1000)) {
      if (quiet) return false;
      wire::Message open{wire::kOpen, {token.toStdString()}};
      if (writeAll(running, wire::encode(open, wire::kMaxRequest)))
        // The answer says the request was taken; a can busy emptying
        // answers late, and is alive all the same.
        running.waitForReadyRead(3000);
      return false;
    }
  }
  // Nobody answers: no socket, or one left behind by a can that was killed.
  QLocalServer::removeServer(path);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(path)) return true;
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* client = server_.nextPendingConnection())
      serve(client);
  });
  return true;
}

void SingleInstance::answer(QLocalSocket* client, const wire::Message& answer) {
  if (!client || client->state() != QLocalSocket::ConnectedState) return;
  client->write(wire::encode(answer, wire::kMaxAnswer));
  client->disconnectFromServer();  // once what was written has gone
}

void SingleInstance::serve(QLocalSocket* client) {
  connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
  if (!ownUser(*client)) {
    client->abort();
    return;
  }
  // What has come of the request so far; once it is answered, what else
  // comes is dropped.
  auto buffer = std::make_shared<QByteArray>();
  auto answered = std::make_shared<bool>(false);
  connect(client, &QLocalSocket::readyRead, this,
          [this, client, buffer, answered] {
            QByteArray bytes = client->readAll();
            if (*answered) return;
            *buffer += bytes;
            wire::Message request;
            switch (wire::take(*buffer, request, wire::kMaxRequest)) {
              case wire::Taken::kMore:
                return;
              case wire::Taken::kMalformed:
                client->abort();
                return;
              case wire::Taken::kTooLarge:
                // Refused whole, before any of it is read; the rest of it
                // is let in and dropped, so that the start hears why.
                *answered = true;
                buffer->clear();
                answer(client, {2,
                                {"the request does not fit: at most " +
                                 std::to_string(wire::kMaxRequest >> 20) +
                                 " MiB of names at once; nothing was done"}});
                return;
              case wire::Taken::kDone:
                break;
            }
            *answered = true;
            buffer->clear();
            if (request.code == wire::kOpen) {
              answer(client, {0, {}});
              QByteArray token =
                  request.strings.empty()
                      ? QByteArray()
                      : QByteArray::fromStdString(request.strings.front());
              emit openRequested(token.replace('\n', ' ').trimmed());
              return;
            }
            emit requested(client, request);
          });
}

}  // namespace vumble::qt
