/*
 * Fits a path into a pixel width, and finds the path inside a longer message so that only it is
 * measured and shortened, not the words round it.
 */
#include "hosts/qt/elide.h"

namespace vumble::qt {

QString elidePath(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  // The slash stays with the last name: "/home/me/a.txt" splits into "/home/me" and "/a.txt",
  // which join again without a separator.
  QString last = slash > 0 ? text.mid(slash) : QString();
  int room = width - metrics.horizontalAdvance(last);
  // Room for at least the start of the folders and the ellipsis.
  if (slash <= 0 ||
      room < metrics.horizontalAdvance(text.left(1) + QChar(0x2026)))
    return metrics.elidedText(text, Qt::ElideMiddle, width);
  return metrics.elidedText(text.left(slash), Qt::ElideMiddle, room) + last;
}

QString elidePathIn(const QString& text, const QFontMetrics& metrics,
                    int width) {
  qsizetype from =
      text.startsWith(QLatin1Char('/')) ? 0 : text.indexOf(QLatin1String(" /"));
  if (from < 0) return text;
  // Steps from the space onto the slash: in "Delete /a/b ?" `from` goes from 6 to 7.
  if (from > 0) ++from;
  qsizetype to = text.indexOf(QLatin1String(" -- "), from);
  if (to < 0) {
    to = text.size();
    if (text.endsWith(QLatin1String(" ?")))
      to -= 2;
    else if (text.endsWith(QLatin1Char('.')))
      to -= 1;
  }
  QString path = text.mid(from, to - from);
  return text.left(from) + elidePath(path, metrics, width) + text.mid(to);
}

}  // namespace vumble::qt
