#include "hosts/qt/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QThread>
#include <cstdlib>

namespace vumble::qt {
namespace {

constexpr int kLineLimit = 4096;
constexpr char kRequest[] = "open ";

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

}  // namespace

std::optional<std::string> instanceFolder(const std::string& recordPath,
                                          bool recordUsable) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && ownFolder(runtime, true)) return runtime;
  if (!recordUsable) return std::nullopt;
  std::string::size_type slash = recordPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  std::string folder = recordPath.substr(0, slash);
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

std::string displayName() {
  QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("xcb"))
    return "x11 " + qEnvironmentVariable("DISPLAY").toStdString();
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

bool SingleInstance::claim(const std::string& socketPath,
                           const QByteArray& token) {
  StartLock lock(socketPath + ".lock");
  QString path = QString::fromLocal8Bit(socketPath);
  {
    QLocalSocket running;
    running.connectToServer(path);
    if (running.waitForConnected(1000)) {
      QByteArray line = kRequest + QByteArray(token).replace('\n', ' ') + '\n';
      running.write(line.left(kLineLimit - 1));
      running.waitForBytesWritten(2000);
      // The answer says the request was taken; a can busy emptying answers
      // late, and is alive all the same.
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

void SingleInstance::serve(QLocalSocket* client) {
  connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
  connect(client, &QLocalSocket::readyRead, this, [this, client] {
    if (!client->canReadLine()) {
      if (client->bytesAvailable() >= kLineLimit) client->abort();
      return;
    }
    QByteArray line = client->readLine(kLineLimit).trimmed();
    client->write("ok\n");
    client->flush();
    client->disconnectFromServer();
    if (line.startsWith(QByteArray(kRequest).trimmed()))
      emit openRequested(line.mid(sizeof kRequest - 1).trimmed());
  });
}

}  // namespace vumble::qt
