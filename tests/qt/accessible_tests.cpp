// What a screen reader is told: the can is a push button whose default action
// opens the window as a double-click does; the restored window is a frame.
#include <QAccessible>
#include <QAccessibleActionInterface>

#include "tests/qt/harness.h"

namespace qttest {
namespace {

TEST_F(HostTest, CanIsAPushButtonWhosePressOpensTheWindow) {
  QAccessible::Role canRole = QAccessible::NoRole,
                    windowRole = QAccessible::NoRole;
  QStringList actions;
  QString canName;
  bool restoredAfterPress = false, canHiddenAfterPress = false;
  run({[&] {
         QAccessibleInterface* can =
             QAccessible::queryAccessibleInterface(icon());
         ASSERT_NE(can, nullptr);
         canRole = can->role();
         canName = can->text(QAccessible::Name);
         ASSERT_NE(can->actionInterface(), nullptr);
         actions = can->actionInterface()->actionNames();
         can->actionInterface()->doAction(
             QAccessibleActionInterface::pressAction());
       },
       [&] {
         restoredAfterPress = restored()->isVisible();
         canHiddenAfterPress = !icon()->isVisible();
         QAccessibleInterface* window =
             QAccessible::queryAccessibleInterface(restored());
         ASSERT_NE(window, nullptr);
         windowRole = window->role();
         host_.systemCommand(mainWindow(), SC_CLOSE);
       }});
  EXPECT_EQ(canRole, QAccessible::PushButton);
  EXPECT_EQ(canName.toStdString(), "Test Can, empty");
  ASSERT_FALSE(actions.isEmpty());
  // The first action is the default one.
  EXPECT_EQ(actions.front().toStdString(),
            QAccessibleActionInterface::pressAction().toStdString());
  // The press is the platform's input, as a double-click's is.
  ASSERT_FALSE(record().sysCommands.empty());
  EXPECT_EQ(record().sysCommands.front(), SC_RESTORE);
  EXPECT_TRUE(restoredAfterPress);
  EXPECT_TRUE(canHiddenAfterPress);
  // Qt's AT-SPI bridge reports QAccessible::Border as "frame".
  EXPECT_EQ(windowRole, QAccessible::Border);
}

}  // namespace
}  // namespace qttest
