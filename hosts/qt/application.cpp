#include "hosts/qt/application.h"

#include <QApplication>
#include <cstdlib>

namespace vumble::qt {
namespace {

bool isSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

}  // namespace

void preferXWayland(bool platformChosen) {
  if (platformChosen || isSet("QT_QPA_PLATFORM")) return;
  if (isSet("WAYLAND_DISPLAY") && isSet("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
}

void nameApplication() {
  // The X11 platform takes the window class from the application name.
  QApplication::setApplicationName(QString::fromLatin1(kWindowClass));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
  QApplication::setQuitOnLastWindowClosed(false);
}

}  // namespace vumble::qt
