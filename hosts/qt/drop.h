// What a drag onto one of the host's windows carries, as the platform wants
// it: the native byte paths of the local files, remote and non-file entries
// left out.
#pragma once

#include <QDropEvent>
#include <QMimeData>
#include <string>
#include <vector>

namespace vumble::qt {

// The paths of the local files among the mime data's URLs (text/uri-list),
// in their order, as the bytes the file system uses. A file URL on another
// host is remote and left out.
std::vector<std::string> localFilePaths(const QMimeData* mime);

// Takes a hovering or dropped drag when it carries local files and the
// window accepts files, with an action that leaves the source in place
// (copy or link, never move); refuses it otherwise. Returns whether it was
// taken.
bool takeDrag(QDropEvent* event, bool windowAcceptsFiles);

}  // namespace vumble::qt
