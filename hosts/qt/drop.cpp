/*
 * Decides whether a drag is taken and extracts the file paths it carries. takeDrag() asks
 * localFilePaths() for at least one usable path, so one filter governs both the answer to the drag
 * and the list a caller reads.
 */
#include "hosts/qt/drop.h"

#include <QSysInfo>
#include <QUrl>

namespace vumble::qt {
namespace {

bool isThisHost(const QString& host) {
  if (host.isEmpty()) return true;
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
    return true;
  return host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::vector<std::string> localFilePaths(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (!url.isValid() || !url.isLocalFile() || !isThisHost(url.host()))
      continue;
    // The path's bytes straight from the URL's percent-encoding, so a name
    // that is not valid UTF-8 arrives as the file system spells it.
    QByteArray bytes = QByteArray::fromPercentEncoding(
        url.path(QUrl::FullyEncoded).toLatin1());
    // A NUL, as from %00, would cut the path short once it is used as a C string.
    if (bytes.isEmpty() || !bytes.startsWith('/') || bytes.contains('\0'))
      continue;
    paths.emplace_back(bytes.constData(),
                       static_cast<std::size_t>(bytes.size()));
  }
  return paths;
}

bool takeDrag(QDropEvent* event, bool windowAcceptsFiles) {
  Qt::DropActions possible = event->possibleActions();
  Qt::DropAction action = Qt::IgnoreAction;
  // Copy wins where both are offered; a source that offers only move leaves the action at ignore
  // and is refused.
  if (possible & Qt::CopyAction)
    action = Qt::CopyAction;
  else if (possible & Qt::LinkAction)
    action = Qt::LinkAction;
  if (!windowAcceptsFiles || action == Qt::IgnoreAction ||
      localFilePaths(event->mimeData()).empty()) {
    event->ignore();
    return false;
  }
  event->setDropAction(action);
  event->accept();
  return true;
}

}  // namespace vumble::qt
