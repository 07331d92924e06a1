// One can per session: the first start listens on a local socket named after
// the display and the record; a later start for the same display and record
// hands its request to that one (open the window, or one given on the
// command line), and exits.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <optional>
#include <string>

#include "hosts/qt/wire.h"

namespace vumble::qt {

// The private folder the socket lives in: $XDG_RUNTIME_DIR where it is set,
// is a folder of the user's own and has mode 0700; else the record's folder,
// where the record may be used (`recordUsable`: no one else can change it)
// and the folder is the user's own. A record folder that is not there yet
// is made first (mode 0700, with the folders missing above it), so that a
// first start and a second one meet there. Nothing where neither holds:
// then no start looks for another.
std::optional<std::string> instanceFolder(const std::string& recordPath,
                                          bool recordUsable);

// The socket's path in `folder`, for the display and the record.
std::string instanceSocket(const std::string& folder,
                           const std::string& display,
                           const std::string& recordPath);

// The socket of the user's can for the display the program shows on
// (`chosenDisplay`, as displayName takes it) and the user's record, in the
// folder instanceFolder gives: the same for every start, the can's own and
// a request's. Nothing where there is no such folder.
std::optional<std::string> canSocket(const std::string& chosenDisplay);

// The display the program shows on, as its display server names it;
// `chosen` is the one named with -display, which Qt's X11 platform takes
// before $DISPLAY (empty: none was).
std::string displayName(const std::string& chosen = {});

// A start that carries a request: hands `request` to the can listening on
// `socketPath` and waits for its answer. Nothing when no can answers there,
// or the can went away before it answered; `reached` then says whether a
// can took the connection.
std::optional<wire::Message> askRunningCan(const std::string& socketPath,
                                           const wire::Message& request,
                                           bool* reached = nullptr);

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // Looks for a can listening on `socketPath`. When one answers it is handed
  // the request to open its window, with the start-up or activation token
  // this start was given (unless `quiet`: a can started to carry a request
  // has nothing to open), and false is returned: this start is not needed.
  // Otherwise (none, or a socket left by a can that was killed) this start
  // listens there itself and true is returned; also when it cannot listen.
  bool claim(const std::string& socketPath, const QByteArray& activationToken,
             bool quiet = false);

  // Answers a request this can was handed (see `requested`) and closes its
  // connection. A client that has gone is not answered.
  static void answer(QLocalSocket* client, const wire::Message& answer);

 signals:
  // A later start asked for the window, passing on its token (may be empty).
  void openRequested(const QByteArray& activationToken);
  // A later start handed over a request of another kind; it waits on
  // `client` for the answer. The socket is the server's child: it goes
  // when the start hangs up.
  void requested(QLocalSocket* client,
                 const vumble::qt::wire::Message& request);

 private:
  void serve(QLocalSocket* client);

  QLocalServer server_;
};

// The token a launcher gave this start, to let the window it opens be
// raised: XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11. Read
// it before the application object is made: Qt takes it away.
QByteArray activationToken();

}  // namespace vumble::qt
