#include "hosts/qt/accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "hosts/qt/icon_window.h"
#include "hosts/qt/qt_host.h"
#include "hosts/qt/restored_window.h"

namespace vumble::qt {
namespace {

// The can: pressing it is what a double-click or Enter on it does, given to
// the platform as the same input (SC_RESTORE); the platform decides what
// happens.
class CanAccessible : public QAccessibleWidget {
 public:
  explicit CanAccessible(IconWindow* can)
      : QAccessibleWidget(can, QAccessible::Button) {}

  // The first action is the default one.
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == pressAction()) return {QStringLiteral("Return")};
    return QAccessibleWidget::keyBindingsForAction(name);
  }
  void doAction(const QString& name) override {
    if (name != pressAction()) return QAccessibleWidget::doAction(name);
    auto* can = static_cast<IconWindow*>(widget());
    can->host().systemCommand(can->hwnd(), SC_RESTORE);
  }
};

// Qt's AT-SPI bridge reports QAccessible::Border as "frame", the role of an
// application's top-level window (QAccessible::Window is its "window", that
// of a tool window or a popup).
QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (className == QLatin1String(IconWindow::staticMetaObject.className()))
    return new CanAccessible(static_cast<IconWindow*>(object));
  if (className == QLatin1String(RestoredWindow::staticMetaObject.className()))
    return new QAccessibleWidget(static_cast<RestoredWindow*>(object),
                                 QAccessible::Border);
  return nullptr;
}

}  // namespace

void installAccessibility() { QAccessible::installFactory(factory); }

}  // namespace vumble::qt
