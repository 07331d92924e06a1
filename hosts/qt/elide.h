// Text too long for its place, shortened the way a path reads best: the
// folders elided in the middle and the last name whole.
#pragma once

#include <QFontMetrics>
#include <QString>

namespace vumble::qt {

// `text` within `width` pixels: as it stands where it fits; else, where it
// holds a "/", the part before the last one elided in the middle and the
// last name after it whole; only a last name that alone does not fit is
// elided itself.
QString elidePath(const QString& text, const QFontMetrics& metrics, int width);

// A box's text with the path in it (from the first "/" that starts a word
// to the " -- " of the reason, or to the end without a final " ?" or ".")
// shortened by elidePath to `width`; other text as it stands.
QString elidePathIn(const QString& text, const QFontMetrics& metrics,
                    int width);

}  // namespace vumble::qt
