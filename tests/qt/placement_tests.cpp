// The desktop host as a desktop citizen: where the icon, its menu and its
// boxes go, what it says to assistive tools, what a start-up box leaves on
// standard error, and what another start's request does.
#include <QAbstractButton>
#include <QScreen>
#include <algorithm>
#include <cstdio>

#include "tests/qt/harness.h"

namespace qttest {
namespace {

using vumble::qt::IconWindow;

QRect pictureOnScreen(const IconWindow* icon) {
  QRect pic = icon->pictureRect();
  return QRect(icon->mapToGlobal(pic.topLeft()), pic.size());
}

// After an emptying with the window open (the caption changed while the
// icon was hidden), minimising puts the can back where it stood.
TEST_F(HostTest, CanComesBackWhereItWasAfterCaptionChangesWhileRestored) {
  QRect area;
  for (QPoint offset : {QPoint(4, 100), QPoint(300, 300)}) {
    resetRecord();
    longCaptionOnAsk();
    QPoint before, after;
    run({[&] {
           area = icon()->screen()->availableGeometry();
           icon()->placePicture(area.topLeft() + offset);
           host_.iconMoved(mainWindow());
           before = pictureOnScreen(icon()).topLeft();
           host_.systemCommand(mainWindow(), SC_RESTORE);
         },
         [&] { host_.chooseMenuItem(mainWindow(), kAsk); },
         [&] { host_.chooseMenuItem(mainWindow(), kAsk); },
         [&] { host_.systemCommand(mainWindow(), SC_MINIMIZE); },
         [&] {
           ASSERT_TRUE(icon()->isVisible());
           after = pictureOnScreen(icon()).topLeft();
           host_.systemCommand(mainWindow(), SC_CLOSE);
         }});
    EXPECT_EQ(after, before) << "placed at " << offset.x() << "," << offset.y();
  }
}

// Dragged towards any edge, the whole can stays in the work area.
TEST_F(HostTest, CanCannotBeDraggedOffTheScreen) {
  std::vector<QPoint> targets = {
      {-400, 200}, {5000, 200}, {200, -400}, {200, 5000}, {-400, -400}};
  std::vector<QRect> pictures;
  RECT lastRect{};
  QRect area;
  std::vector<std::function<void()>> steps;
  for (QPoint target : targets)
    steps.push_back([&, target] {
      area = icon()->screen()->availableGeometry();
      QPoint from = icon()->pictureRect().center();
      auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
        QPoint local = icon()->mapFromGlobal(global);
        QMouseEvent e(type, QPointF(local), QPointF(global), Qt::LeftButton,
                      held, Qt::NoModifier);
        QCoreApplication::sendEvent(icon(), &e);
      };
      QPoint start = icon()->mapToGlobal(from);
      send(QEvent::MouseButtonPress, start, Qt::LeftButton);
      send(QEvent::MouseMove, start + QPoint(20, 20), Qt::LeftButton);
      send(QEvent::MouseMove, target, Qt::LeftButton);
      send(QEvent::MouseButtonRelease, target, Qt::NoButton);
      pictures.push_back(pictureOnScreen(icon()));
      lastRect = system_.window(mainWindow()).rect;
    });
  steps.push_back([&] { host_.systemCommand(mainWindow(), SC_CLOSE); });
  run(steps);
  ASSERT_EQ(pictures.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i)
    EXPECT_TRUE(area.contains(pictures[i]))
        << "dragged to " << targets[i].x() << "," << targets[i].y()
        << ", the can is at " << pictures[i].x() << "," << pictures[i].y();
  // The platform was told where the can is.
  EXPECT_EQ(lastRect.left, pictures.back().left());
  EXPECT_EQ(lastRect.top, pictures.back().top());
}

// A box the icon's window asks, and the icon's menu, stand beside the icon
// and never cover the picture or its caption; wherever the icon is.
TEST_F(HostTest, BoxAndMenuOfTheIconNeverCoverIt) {
  record().onCommand = [&](HWND hWnd, UINT id) {
    if (id == kAsk)
      record().answers.push_back(
          MessageBox(hWnd, "Delete Readonly file: /tmp/x ?", "Test Can",
                     MB_YESNOCANCEL | MB_ICONQUESTION));
  };
  struct Seen {
    QRect icon, box, menu;
  };
  std::vector<Seen> seen;
  std::vector<std::function<void()>> steps;
  QRect area;
  for (QPoint corner :
       {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
    steps.push_back([&, corner] {
      area = icon()->screen()->availableGeometry();
      QPoint at(corner.x() ? area.right() - 64 : area.left(),
                corner.y() ? area.bottom() - 64 : area.top());
      icon()->placePicture(at);
      host_.iconMoved(mainWindow());
      seen.push_back({icon()->frameGeometry(), {}, {}});
      whenReady(openMenu, [&] {
        seen.back().menu = openMenu()->geometry();
        openMenu()->close();
      });
      host_.openSystemMenu(mainWindow(), icon()->mapToGlobal(QPoint(4, 4)));
    });
    steps.push_back([&] {
      whenReady(openBox, [&] {
        seen.back().box = openBox()->frameGeometry();
        openBox()->button(QMessageBox::Cancel)->click();
      });
      host_.chooseSystemMenuItem(mainWindow(), kAsk);
    });
  }
  steps.push_back([&] { host_.systemCommand(mainWindow(), SC_CLOSE); });
  run(steps);
  ASSERT_EQ(seen.size(), 4u);
  for (const Seen& s : seen) {
    SCOPED_TRACE(testing::Message()
                 << "icon at " << s.icon.x() << "," << s.icon.y());
    ASSERT_TRUE(s.box.isValid());
    ASSERT_TRUE(s.menu.isValid());
    EXPECT_FALSE(s.box.intersects(s.icon));
    EXPECT_FALSE(s.menu.intersects(s.icon));
    EXPECT_TRUE(area.contains(s.menu));
    EXPECT_TRUE(area.contains(s.box));
  }
  EXPECT_EQ(record().answers, std::vector<int>(4, IDCANCEL));
}

TEST_F(HostTest, CanAndListCarryAccessibleNamesThatFollowTheTrash) {
  QString empty, full, listName, emptyDescription, fullDescription;
  run({[&] {
         empty = icon()->accessibleName();
         emptyDescription = icon()->accessibleDescription();
         host_.dropFiles(mainWindow(), {"/tmp/a.txt"}, QPoint(16, 16));
       },
       [&] {
         // The test program's drop adds no line; a line comes with a
         // restore of the list, as the program's own drop would add it.
         SendMessage(GetWindow(mainWindow(), GW_CHILD), LB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>("/tmp/a.txt"));
         host_.systemCommand(mainWindow(), SC_RESTORE);
       },
       [&] {
         listName = list()->accessibleName();
         host_.systemCommand(mainWindow(), SC_MINIMIZE);
       },
       [&] {
         full = icon()->accessibleName();
         fullDescription = icon()->accessibleDescription();
         host_.systemCommand(mainWindow(), SC_CLOSE);
       }});
  EXPECT_EQ(empty.toStdString(), "Test Can, empty");
  EXPECT_EQ(emptyDescription.toStdString(), "Nothing in the trash");
  EXPECT_EQ(fullDescription.toStdString(), "1 file in the trash");
  EXPECT_EQ(full.toStdString(), "Test Can, full");
  EXPECT_EQ(listName.toStdString(), "Trashed files");
}

// Another start's request opens the window from the icon, and raises the
// window where it is open already.
TEST_F(HostTest, AnotherStartsRequestOpensTheWindow) {
  bool restoredAfterFirst = false, stillRestored = false;
  run({[&] { host_.openOnRequest(QByteArray()); },
       [&] {
         restoredAfterFirst = restored()->isVisible() && !icon()->isVisible();
         host_.openOnRequest(QByteArray("a-token"));
       },
       [&] {
         stillRestored = restored()->isVisible() && !icon()->isVisible();
         host_.systemCommand(mainWindow(), SC_CLOSE);
       }});
  EXPECT_TRUE(restoredAfterFirst);
  EXPECT_TRUE(stillRestored);
  EXPECT_EQ(std::count(record().sysCommands.begin(), record().sysCommands.end(),
                       WPARAM(SC_RESTORE)),
            1);
}

// A box that comes up before any window is shown is also one line on
// standard error; later boxes are not.
class StartupLogTest : public HostTest {
 protected:
  StartupLogTest() : HostTest(withLog()) {}
  static vumble::qt::HostOptions withLog() {
    vumble::qt::HostOptions o;
    o.iconScale = 2;
    o.startupLog = log_ = std::tmpfile();
    return o;
  }
  ~StartupLogTest() override { std::fclose(log_); }
  static std::string logged() {
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, log_)) text += buf;
    return text;
  }
  static inline std::FILE* log_ = nullptr;
};

TEST_F(StartupLogTest, BoxesBeforeTheFirstWindowAreOneLineEach) {
  record().startupBoxes = {"Unable to use /x/VUMBLE.INI -- Not a plain file!",
                           "two\nlines"};
  record().onCommand = [&](HWND hWnd, UINT id) {
    if (id == kAsk) MessageBox(hWnd, "Empty Trash?", "Test Can", MB_YESNO);
  };
  std::function<void()> ok = [] {
    openBox()->button(QMessageBox::Ok)->click();
  };
  whenReady(openBox, [&] {
    ok();
    whenReady(openBox, ok);
  });
  run({[&] {
    whenReady(openBox, [&] { openBox()->button(QMessageBox::No)->click(); });
    host_.chooseSystemMenuItem(mainWindow(), kAsk);
  }});
  EXPECT_EQ(logged(),
            "vumble: Unable to use /x/VUMBLE.INI -- Not a plain file!\n"
            "vumble: two lines\n");
}

}  // namespace
}  // namespace qttest
