// Requests from the command line (`vumble FILE...`, --list, --restore,
// --empty), handed over by later starts, made the program's own input: a
// drop on the can, a double-click on a line, the menu's "Empty Trash". The
// program takes them only while it waits in its main loop with no box up,
// one at a time in the order they came; each start is answered once the
// program has carried its request out.
#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "hosts/qt/wire.h"
#include "platform/windows.h"

namespace vumble::qt {

class QtHost;

class RequestDesk : public QObject {
  Q_OBJECT

 public:
  // Hooks itself into `host`: into the program's wait for input and into
  // its boxes.
  explicit RequestDesk(QtHost& host);
  ~RequestDesk() override;
  RequestDesk(const RequestDesk&) = delete;
  RequestDesk& operator=(const RequestDesk&) = delete;

  // Queues a request; `client` waits for the answer.
  void take(QLocalSocket* client, const wire::Message& request);

 private:
  struct Pending {
    QPointer<QLocalSocket> client;
    wire::Message request;
    std::string entry;               // --restore: the line double-clicked
    std::vector<std::string> boxes;  // the texts of the boxes it brought up
  };

  // The program waits in its main loop: answers the request it has just
  // carried out, then gives it the next one. True when that was input.
  bool programWaits();
  // Hands `p` to the program; false when there was nothing to do, and `p`
  // can be answered at once.
  bool deliver(Pending& p);
  wire::Message outcome(const Pending& p) const;
  wire::Message dropOutcome(const Pending& p) const;

  HWND mainWindow() const;
  HWND listOf(HWND window) const;
  std::vector<std::string> lines() const;

  QtHost& host_;
  std::deque<Pending> queue_;
  std::optional<Pending> current_;
};

}  // namespace vumble::qt
