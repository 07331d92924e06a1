// What a screen reader is told: the can is a push button whose default action
// opens the window as a double-click does; the restored window is a frame;
// what is not on the screen is not showing; a menu shows the states the
// program gave its items.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenuBar>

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

// What a screen reader is told of each line of the list: its text, and
// whether it is showing.
struct LineSeen {
  QString text;
  bool invisible;
  bool operator==(const LineSeen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LineSeen& l) {
  return os << l.text.toStdString() << (l.invisible ? " (hidden)" : "");
}

std::vector<LineSeen> linesSeen(QWidget* list) {
  std::vector<LineSeen> seen;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
  if (!iface) return seen;
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* child = iface->child(i);
    if (child && child->role() == QAccessible::ListItem)
      seen.push_back(
          {child->text(QAccessible::Name), child->state().invisible != 0});
  }
  return seen;
}

TEST_F(HostTest, TheListsLinesAreHiddenWhileTheWindowIsIconic) {
  record().startIconic = false;
  record().lines = {"b", "a"};
  std::vector<std::vector<LineSeen>> seen;
  run({[&] {
         seen.push_back(linesSeen(list()));
         host_.systemCommand(mainWindow(), SC_MINIMIZE);
       },
       [&] {
         seen.push_back(linesSeen(list()));
         host_.systemCommand(mainWindow(), SC_RESTORE);
       },
       [&] {
         seen.push_back(linesSeen(list()));
         host_.systemCommand(mainWindow(), SC_CLOSE);
       }});
  std::vector<LineSeen> shown = {{"a", false}, {"b", false}};
  std::vector<LineSeen> hidden = {{"a", true}, {"b", true}};
  EXPECT_EQ(seen, (std::vector<std::vector<LineSeen>>{shown, hidden, shown}));
}

// The items of the File menu, as a screen reader finds them under the menu
// bar: each with whether it is enabled.
std::vector<std::pair<QString, bool>> fileMenuSeen(QMenuBar* bar) {
  std::vector<std::pair<QString, bool>> seen;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
  QAccessibleInterface* file = iface ? iface->child(0) : nullptr;
  QAccessibleInterface* menu = file ? file->child(0) : nullptr;
  if (!menu) return seen;
  for (int i = 0; i < menu->childCount(); ++i)
    if (QAccessibleInterface* item = menu->child(i))
      if (item->role() == QAccessible::MenuItem)
        seen.push_back(
            {item->text(QAccessible::Name), item->state().disabled == 0});
  return seen;
}

// A closed menu lists no items, since their states are set only as it
// opens (here "Do it" goes from the grayed of the menu resource to
// enabled); an open one lists them with those states.
TEST_F(HostTest, AMenuListsItsItemsWithTheProgramsStatesOnlyWhileOpen) {
  record().startIconic = false;
  record().doItEnabled = true;
  std::vector<std::pair<QString, bool>> before, open, after;
  run({[&] {
         before = fileMenuSeen(restored()->menuBar());
         QMenuBar* bar = restored()->menuBar();
         bar->setActiveAction(bar->actions().value(0));
       },
       [&] {
         ASSERT_NE(openMenu(), nullptr);
         open = fileMenuSeen(restored()->menuBar());
         openMenu()->close();
         afterDoubleClickTime([&] {
           after = fileMenuSeen(restored()->menuBar());
           host_.systemCommand(mainWindow(), SC_CLOSE);
         });
       }});
  EXPECT_TRUE(before.empty()) << before.front().first.toStdString();
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(open.front(), (std::pair<QString, bool>{"Do it", true}));
  EXPECT_EQ(open.size(), 4u);  // the separator is no item
  EXPECT_TRUE(after.empty());
}

}  // namespace
}  // namespace qttest
