// The desktop host under Qt's offscreen platform: what a person's actions on
// the host's widgets become for the program, and what the program's state
// looks like on the screen.
#include <signal.h>

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QTextLayout>
#include <QUrl>

#include "hosts/qt/desktop.h"
#include "hosts/qt/elide.h"
#include "hosts/qt/message_box.h"
#include "tests/qt/harness.h"
#include "tests/qt/runtime_folder.h"

namespace qttest {
namespace {

using vumble::qt::IconWindow;

// One menu item cut down to what the tests compare. The text keeps its ampersand, so the mnemonic
// letter is part of what must match: "&Restore" and "Restore" are different lines.
struct MenuLine {
  QString text;
  bool enabled;
  // Member by member, so two whole vectors of lines can be compared with one EXPECT_EQ.
  bool operator==(const MenuLine&) const = default;
};

// Returns copies, not pointers to actions: the tests close the menu, and often let the whole run
// end, before they compare the lines.
std::vector<MenuLine> linesOf(const QMenu* menu) {
  std::vector<MenuLine> out;
  // A separator is written as "-" whatever its text, but its enabled flag is still read from the
  // action, which is why the expected tables hold {"-", true}.
  for (const QAction* a : menu->actions())
    out.push_back(
        {a->isSeparator() ? QString("-") : a->text(), a->isEnabled()});
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in MenuLine's own namespace.
// Without it a failed comparison would not show the lines in readable form.
std::ostream& operator<<(std::ostream& os, const MenuLine& l) {
  return os << l.text.toStdString() << (l.enabled ? "" : " (grayed)");
}

// The point is in the icon window's own coordinates, as mouse and drag events to that window need.
// A test that wants the point on the screen maps it itself with mapToGlobal.
QPoint pictureCentre(const IconWindow* icon) {
  return icon->pictureRect().center();
}

// -- Drops

struct DropCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and made of
  // letters, digits and underscores.
  const char* name;
  std::vector<const char*> urls;  // as they stand in text/uri-list
  // What the drag's source permits. The host has to choose among these, so a case can offer
  // several actions and still expect one.
  Qt::DropActions offered;
  bool taken;
  // The action the window picks on the hover. It is compared when the drag is taken; a refused
  // case's value is not looked at.
  Qt::DropAction action;
  // In the order of the URLs, as raw bytes rather than QString, because a file name need not be
  // valid UTF-8.
  std::vector<std::string> paths;
};

// HostTest brings the host and the program, WithParamInterface the case. Each DropCase gets a
// fixture of its own, so no drop is carried over in the host from one case to the next.
class DropTest : public HostTest,
                 public ::testing::WithParamInterface<DropCase> {};

// Drags a person makes onto the icon window: the hover is taken or refused,
// and a drop becomes one WM_DROPFILES with the local files' native paths.
TEST_P(DropTest, OnTheIcon) {
  const DropCase& c = GetParam();
  bool hoverTaken = false;
  Qt::DropAction hoverAction = Qt::IgnoreAction;
  // The drag events keep just a pointer to this object, so it has to live outside the step. It
  // stays alive through run(), which does not return until the steps are done.
  QMimeData mime;
  QList<QUrl> urls;
  // The case's text is already percent-encoded and is parsed as such: %20 has to arrive as a space
  // in the path, and %E9, which is not UTF-8 by itself, as the single byte \xE9.
  for (const char* u : c.urls) urls.push_back(QUrl::fromEncoded(u));
  mime.setUrls(urls);
  run({[&] {
    // A failed ASSERT leaves this lambda and not the test: run() carries on, and the expectations
    // after it are still checked.
    IconWindow* w = icon();
    ASSERT_NE(w, nullptr);
    QPoint at = pictureCentre(w);
    QDragEnterEvent enter(at, c.offered, &mime, Qt::LeftButton, Qt::NoModifier);
    // The event starts out refused, so that an accepted state afterwards can come just from the
    // window's own handling.
    enter.ignore();
    QCoreApplication::sendEvent(w, &enter);
    hoverTaken = enter.isAccepted();
    hoverAction = enter.dropAction();
    // The drop is sent whether or not the hover was taken. A refused case thus also checks that a
    // drop arriving anyway gives the program no files.
    QDropEvent drop(QPointF(at), c.offered, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(w, &drop);
    // A refused drop gives the program nothing to do; a restore does.
    if (!drop.isAccepted()) host_.systemCommand(mainWindow(), SC_RESTORE);
  }});
  EXPECT_EQ(hoverTaken, c.taken);
  // The files of one drop must come as one entry in drops, however many there are: "LocalFiles"
  // has two URLs and expects one drop with two paths.
  if (c.taken) {
    EXPECT_EQ(hoverAction, c.action);
    ASSERT_EQ(record().drops.size(), 1u);
    EXPECT_EQ(record().drops[0], c.paths);
  } else {
    EXPECT_TRUE(record().drops.empty());
  }
}

// The cases fix two choices. For the action: copy when it is offered, link when that is the sole
// offer, and a move by itself is refused. For the files: an empty host or "localhost" counts as
// local, another host or scheme is dropped from the list, and a drag with no local file left is
// refused as a whole.
INSTANTIATE_TEST_SUITE_P(
    Drags, DropTest,
    ::testing::Values(
        DropCase{"LocalFiles",
                 {"file:///tmp/a%20b.txt", "file:///home/u/notes"},
                 Qt::CopyAction | Qt::MoveAction,
                 true,
                 Qt::CopyAction,
                 {"/tmp/a b.txt", "/home/u/notes"}},
        DropCase{"LocalhostAndNonUtf8Names",
                 {"file://localhost/tmp/x", "file:///tmp/caf%E9.txt"},
                 Qt::CopyAction,
                 true,
                 Qt::CopyAction,
                 {"/tmp/x", "/tmp/caf\xE9.txt"}},
        DropCase{"MixedKeepsOnlyLocalFilesInOrder",
                 {"https://example.org/a.txt", "file:///tmp/one",
                  "file://otherhost/share/two", "mailto:a@example.org",
                  "file:///tmp/three"},
                 Qt::CopyAction,
                 true,
                 Qt::CopyAction,
                 {"/tmp/one", "/tmp/three"}},
        DropCase{"RemoteOnlyIsRefused",
                 {"https://example.org/a.txt", "file://otherhost/share/two"},
                 Qt::CopyAction,
                 false,
                 Qt::IgnoreAction,
                 {}},
        DropCase{"LinkOnlyIsTakenAsLink",
                 {"file:///tmp/one"},
                 Qt::LinkAction,
                 true,
                 Qt::LinkAction,
                 {"/tmp/one"}},
        // A move would let the source delete the file it thinks was moved.
        DropCase{"MoveOnlyIsRefused",
                 {"file:///tmp/one"},
                 Qt::MoveAction,
                 false,
                 Qt::IgnoreAction,
                 {}}),
    [](const ::testing::TestParamInfo<DropCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(HostTest, DropOnTheRestoredWindowGoesToTheWindowAtTheClientPoint) {
  // Set before run(), because the program reads it when it starts. The same holds for the other
  // fields of record() that the tests set first.
  record().startIconic = false;
  QMimeData mime;
  // The space in the name checks that the path reaches the program decoded and not as %20.
  mime.setUrls({QUrl::fromLocalFile("/tmp/restored drop")});
  run({[&] {
    vumble::qt::RestoredWindow* w = restored();
    ASSERT_TRUE(w && w->isVisible());
    // Over the list, which fills the client area.
    QPoint at = w->clientArea()->geometry().topLeft() + QPoint(10, 12);
    // The event goes to the top-level window, so the point is in its coordinates: the client
    // area's corner there, plus a little. The client area does not start at the window's own
    // corner when a menu bar stands above it.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
  }});
  ASSERT_EQ(record().drops.size(), 1u);
  EXPECT_EQ(record().drops[0], std::vector<std::string>{"/tmp/restored drop"});
}

TEST_F(HostTest, WindowThatAcceptsNoFilesRefusesTheDrag) {
  record().acceptFiles = false;
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/x")});
  // Starts as true, so a step that never got as far as the drag fails the test instead of passing
  // it.
  bool taken = true;
  run({[&] {
    QDragEnterEvent enter(pictureCentre(icon()), Qt::CopyAction, &mime,
                          Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QCoreApplication::sendEvent(icon(), &enter);
    taken = enter.isAccepted();
    // Each step owes the program some input, and a refused drag gives none. The restore lets the
    // program's wait end and the run go on.
    host_.systemCommand(mainWindow(), SC_RESTORE);
  }});
  EXPECT_FALSE(taken);
  EXPECT_TRUE(record().drops.empty());
}

// -- Menus

TEST_F(HostTest, ClickOnIconOpensSystemMenuWithStatesSetOnInitMenu) {
  // The same menu is read twice, with a state changed in between, to show that its items are built
  // from the program's answer at each opening and not kept from the first.
  std::vector<MenuLine> first, second;
  std::size_t initsWhenShown = 0;
  run({[&] {
         // Set up before the click because the menu does not open inside click(): the host first
         // lets a double-click's time pass. The poll also runs in the menu's own loop, where the
         // lines can be read while it is open.
         whenReady(openMenu, [&] {
           first = linesOf(openMenu());
           // The log's length while the menu is on the screen. At least one entry by then, the
           // first of them "initmenu system", proves that the program was asked before the items
           // were shown and not after.
           initsWhenShown = record().log.size();
           openMenu()->close();
         });
         click(icon(), pictureCentre(icon()));
       },
       [&] {
         // Changes what the program answers at the next WM_INITMENU; the menu that was just closed
         // is not touched.
         record().specialEnabled = true;
         whenReady(openMenu, [&] {
           second = linesOf(openMenu());
           choose(openMenu(), "&Special");
         });
         click(icon(), pictureCentre(icon()));
       }});
  ASSERT_GE(initsWhenShown, 1u);
  EXPECT_EQ(record().log[0], "initmenu system");
  std::vector<MenuLine> expected = {
      {"&Restore", true},   {"&Move", true},     {"&Size", false},
      {"Mi&nimize", false}, {"Ma&ximize", true}, {"-", true},
      {"&Close", true},     {"-", true},         {"S&witch To...", true},
      {"&Special", false},  {"&Ask", true},      {"F&lash", true}};
  EXPECT_EQ(first, expected);
  // Index 9 is "&Special", counting from "&Restore" at 0 with both separators included (5 and 7).
  // Nothing else may differ between the two openings.
  expected[9].enabled = true;
  EXPECT_EQ(second, expected);
  // Searched for rather than compared as a whole list, so other system commands in the same run do
  // not matter.
  EXPECT_NE(std::find(record().sysCommands.begin(), record().sysCommands.end(),
                      kSpecial),
            record().sysCommands.end());
}

// A busy program lets the host in (PeekMessage): what the desktop sends
// meanwhile (here a timer, as a window manager's ping) is answered then,
// not when the program next waits.
TEST_F(HostTest, ABusyProgramsPollAnswersTheDesktop) {
  // This test has no run(): it calls PeekMessage itself, in the place of a busy program. The zero
  // timer is due at once but can fire only when the host processes events.
  bool answered = false;
  QTimer::singleShot(0, [&] { answered = true; });
  MSG m;
  // PM_NOYIELD asks that the caller not give way, so the timer must still be waiting after this
  // call. The message filter and PM_NOREMOVE keep the poll from taking anything off the queue.
  PeekMessage(&m, HWND(), WM_PAINT, WM_PAINT, PM_NOREMOVE | PM_NOYIELD);
  EXPECT_FALSE(answered);
  // The same call without PM_NOYIELD. The one flag is the sole difference, so the timer's firing
  // here is due to the yield.
  PeekMessage(&m, HWND(), WM_PAINT, WM_PAINT, PM_NOREMOVE);
  EXPECT_TRUE(answered);
}

TEST_F(HostTest, DoubleClickRestoresWithoutOpeningTheMenu) {
  bool menuSeen = false;
  run({[&] { doubleClick(icon(), pictureCentre(icon())); },
       [&] {
         EXPECT_TRUE(restored()->isVisible());
         // A menu opened by mistake from the first of the two clicks would appear late, so its
         // absence means something only once the double-click's time is over.
         afterDoubleClickTime([&] {
           menuSeen = openMenu() != nullptr;
           // A menu left open would keep its own loop running and hide the real failure behind a
           // hang; it is closed first and reported after the run.
           if (menuSeen) openMenu()->close();
           restored()->close();
         });
       }});
  EXPECT_FALSE(menuSeen);
  EXPECT_EQ(record().sysCommands.front(), SC_RESTORE);
  EXPECT_TRUE(record().closed);
}

TEST_F(HostTest, DraggingTheIconMovesItAndTellsThePlatform) {
  QPoint before, after;
  RECT placed{};
  bool menuSeen = false;
  run({[&] {
         IconWindow* w = icon();
         before = w->mapToGlobal(w->pictureRect().topLeft());
         QPoint local = pictureCentre(w);
         // The pointer's place on the screen at the press. The moves are given with both local and
         // global positions, as the desktop would send them, since the window shifts under the
         // pointer while it is dragged.
         QPointF global = w->mapToGlobal(QPointF(local));
         QPointF moved = global + QPointF(120, -80);
         QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global,
                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(w, &press);
         // For a move, no single button caused the event, but the left one is held. The release
         // below is the reverse: the left button caused it and none is held afterwards. A handler
         // that looks at held buttons depends on this difference.
         QMouseEvent move(QEvent::MouseMove, QPointF(local) + QPointF(120, -80),
                          moved, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(w, &move);
         QMouseEvent release(QEvent::MouseButtonRelease,
                             QPointF(local) + QPointF(120, -80), moved,
                             Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
         QCoreApplication::sendEvent(w, &release);
       },
       [&] {
         // Read in the next step, once the program has waited again, so the host has had the
         // chance to pass the new place on to the platform.
         after = icon()->mapToGlobal(icon()->pictureRect().topLeft());
         placed = system_.window(mainWindow()).rect;
         // If the drag were taken for a click, its menu would come after the double-click's time;
         // looking earlier would prove nothing.
         afterDoubleClickTime([&] {
           menuSeen = openMenu() != nullptr;
           if (menuSeen) openMenu()->close();
           host_.systemCommand(mainWindow(), SC_CLOSE);
         });
       }});
  // The picture moves by exactly the pointer's way, 120 right and 80 up, and the platform's
  // rectangle for the iconic window starts at the picture's corner and not at the corner of the
  // wider window with its caption.
  EXPECT_EQ(after, before + QPoint(120, -80));
  EXPECT_EQ(QPoint(placed.left, placed.top), after);
  EXPECT_FALSE(menuSeen);  // a drag is not a click
}

// Move from the icon's menu: the icon follows the arrow keys until Enter;
// Escape puts a restored window's size back.
TEST_F(HostTest, MoveAndSizeFromTheSystemMenuFollowTheKeys) {
  QPoint before, after;
  RECT placed{};
  QSize sizeBefore, sizeAfterEscape, sizeAfterEnter, clientAfterEnter;
  RECT sized{};
  // Choosing Move or Size starts a mode in which the window follows keys, so the choice and the
  // keys are in separate steps: the keys are sent when the program next waits. Each result is read
  // one step later again.
  run({[&] {
         before = icon()->mapToGlobal(icon()->pictureRect().topLeft());
         host_.chooseSystemMenuItem(mainWindow(), SC_MOVE);
       },
       [&] {
         key(icon(), Qt::Key_Right);
         key(icon(), Qt::Key_Right);
         key(icon(), Qt::Key_Down);
         key(icon(), Qt::Key_Return);
       },
       [&] {
         after = icon()->mapToGlobal(icon()->pictureRect().topLeft());
         placed = system_.window(mainWindow()).rect;
         host_.systemCommand(mainWindow(), SC_RESTORE);
       },
       [&] {
         sizeBefore = restored()->size();
         host_.chooseSystemMenuItem(mainWindow(), SC_SIZE);
       },
       [&] {
         key(restored(), Qt::Key_Left);
         // Escape comes after a key that has already changed the size, so the test sees the old
         // size put back and not merely left alone.
         key(restored(), Qt::Key_Escape);
       },
       [&] {
         sizeAfterEscape = restored()->size();
         host_.chooseSystemMenuItem(mainWindow(), SC_SIZE);
       },
       [&] {
         key(restored(), Qt::Key_Left);
         key(restored(), Qt::Key_Up);
         key(restored(), Qt::Key_Return);
       },
       [&] {
         sizeAfterEnter = restored()->size();
         clientAfterEnter = restored()->clientArea()->size();
         // Kept from the platform's side, to be held against the widget's size. A client rectangle
         // starts at 0, 0, so its right and bottom are its width and height.
         sized = system_.window(mainWindow()).clientRect;
         restored()->close();
       }});
  // An arrow key moves by 8 pixels: two to the right and one down make (16, 8). Sizing uses the
  // same step, so one Left and one Up take 8 off the width and 8 off the height.
  EXPECT_EQ(after, before + QPoint(16, 8));
  EXPECT_EQ(QPoint(placed.left, placed.top), after);
  EXPECT_EQ(sizeAfterEscape, sizeBefore);
  EXPECT_EQ(sizeAfterEnter, sizeBefore - QSize(8, 8));
  // The platform has the new size: its client area is the one shown.
  EXPECT_EQ(QSize(sized.right, sized.bottom), clientAfterEnter);
}

TEST_F(HostTest, MenuBarPopupIsFilledAfterInitMenuEachTimeItOpens) {
  record().startIconic = false;
  std::vector<MenuLine> first, second;
  std::vector<QString> titles;
  run({[&] {
         QMenuBar* bar = restored()->menuBar();
         for (QAction* a : bar->actions()) titles.push_back(a->text());
         // Making the bar's action active opens its popup, as a person's click on the title would.
         bar->setActiveAction(bar->actions().value(0));
       },
       [&] {
         ASSERT_NE(openMenu(), nullptr);
         // The program's WM_INITMENU changed item states; the bar still
         // holds the popup that is open.
         EXPECT_EQ(restored()->menuBar()->actions().value(0)->menu(),
                   openMenu());
         first = linesOf(openMenu());
         // The first popup has to be gone before the bar's action is made active again, or there
         // would be no second opening to send WM_INITMENU for.
         openMenu()->close();
         record().doItEnabled = true;
         QMenuBar* bar = restored()->menuBar();
         bar->setActiveAction(bar->actions().value(0));
       },
       [&] {
         ASSERT_NE(openMenu(), nullptr);
         second = linesOf(openMenu());
         choose(openMenu(), "&Do it");
       }});
  EXPECT_EQ(titles, std::vector<QString>{"&File"});
  // at() throws on an empty log, so a missing WM_INITMENU fails the test instead of reading past
  // the end. "main" tells this menu from the system menu.
  EXPECT_EQ(record().log.at(0), "initmenu main");
  std::vector<MenuLine> expected = {{"&Do it", false},
                                    {"&Ask", true},
                                    {"F&lash", true},
                                    {"-", true},
                                    {"E&xit", true}};
  EXPECT_EQ(first, expected);
  expected[0].enabled = true;
  EXPECT_EQ(second, expected);
  // One command in the whole run: opening and closing the popup without choosing sends the program
  // nothing.
  EXPECT_EQ(record().commands, std::vector<UINT>{kDoIt});
}

TEST_F(HostTest, AltSpaceOpensTheRestoredWindowsSystemMenu) {
  record().startIconic = false;
  std::vector<MenuLine> shown;
  run({[&] {
    // Must be set up before the key is sent, as the menu then runs a loop of its own. Choosing
    // Minimize both ends that loop and gives the step its effect.
    whenReady(openMenu, [&] {
      shown = linesOf(openMenu());
      choose(openMenu(), "Mi&nimize");
    });
    // Keys the list does not take go up to its window.
    key(list(), Qt::Key_Space, Qt::AltModifier);
  }});
  ASSERT_FALSE(shown.empty());
  // Restore is grayed because the window is already restored, which tells this menu from the one
  // the icon shows, where Restore can be chosen.
  EXPECT_EQ(shown.front(), (MenuLine{"&Restore", false}));
  EXPECT_EQ(record().sysCommands.front(), SC_MINIMIZE);
}

// -- Message boxes

struct BoxCase {
  const char* name;
  UINT flags;
  QMessageBox::StandardButtons buttons;
  QMessageBox::Icon icon;
  QMessageBox::StandardButton click;  // NoButton: Escape
  // What MessageBox returns to the program, an ID... value and not Qt's button code.
  int answer;
};

class BoxTest : public HostTest,
                public ::testing::WithParamInterface<BoxCase> {};

TEST_P(BoxTest, ShowsFlagsButtonsAndReturnsTheClickedOne) {
  const BoxCase& c = GetParam();
  QMessageBox::StandardButtons shownButtons;
  QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
  QString title, text;
  bool ownedByIcon = false;
  bool modal = false;
  // MessageBox does not return until the box is answered, so the answer is recorded after the
  // click made in whenReady below. The lambda holds references to this test's locals and is called
  // while run() is still on the stack.
  record().onCommand = [&](HWND hWnd, UINT id) {
    if (id == kAsk)
      record().answers.push_back(
          MessageBox(hWnd, "Delete <b>a&b</b> ?", "Test Can", c.flags));
  };
  run({[&] {
    // The checks are gathered while the box is up and compared after the run, since the box no
    // longer exists then.
    whenReady(openBox, [&] {
      QMessageBox* box = openBox();
      shownButtons = box->standardButtons();
      shownIcon = box->icon();
      title = box->windowTitle();
      text = box->text();
      ownedByIcon = box->parentWidget() == icon();
      modal = box->isModal();
      if (c.click == QMessageBox::NoButton)
        key(box, Qt::Key_Escape);
      else
        box->button(c.click)->click();
    });
    host_.chooseSystemMenuItem(mainWindow(), kAsk);
  }});
  EXPECT_EQ(shownButtons, c.buttons);
  EXPECT_EQ(shownIcon, c.icon);
  EXPECT_EQ(title, "Test Can");
  // The markup and the ampersand have to come through unchanged: the program's text is plain text,
  // and file names may hold either.
  EXPECT_EQ(text, "Delete <b>a&b</b> ?");
  EXPECT_TRUE(modal);
  EXPECT_TRUE(ownedByIcon);
  EXPECT_EQ(record().answers, std::vector<int>{c.answer});
}

// The Escape cases fix the answer for each set of buttons: IDOK where OK stands alone, IDCANCEL
// where there is a Cancel, and IDNO for Yes/No, which has no Cancel to fall back on.
INSTANTIATE_TEST_SUITE_P(
    Flags, BoxTest,
    ::testing::Values(
        BoxCase{"OkExclamationClickOk", MB_OK | MB_ICONEXCLAMATION,
                QMessageBox::Ok, QMessageBox::Warning, QMessageBox::Ok, IDOK},
        BoxCase{"OkNoIconEscape", MB_OK, QMessageBox::Ok, QMessageBox::NoIcon,
                QMessageBox::NoButton, IDOK},
        BoxCase{"OkCancelClickOk", MB_OKCANCEL | MB_ICONEXCLAMATION,
                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
                QMessageBox::Ok, IDOK},
        BoxCase{"OkCancelEscape", MB_OKCANCEL | MB_ICONEXCLAMATION,
                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
                QMessageBox::NoButton, IDCANCEL},
        BoxCase{"YesNoCancelClickNo", MB_YESNOCANCEL | MB_ICONQUESTION,
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                QMessageBox::Question, QMessageBox::No, IDNO},
        BoxCase{"YesNoCancelEscape", MB_YESNOCANCEL | MB_ICONQUESTION,
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                QMessageBox::Question, QMessageBox::NoButton, IDCANCEL},
        BoxCase{"YesNoClickYes", MB_YESNO | MB_ICONQUESTION,
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
                QMessageBox::Yes, IDYES},
        BoxCase{"YesNoEscape", MB_YESNO | MB_ICONQUESTION,
                QMessageBox::Yes | QMessageBox::No, QMessageBox::Question,
                QMessageBox::NoButton, IDNO}),
    [](const ::testing::TestParamInfo<BoxCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(HostTest, IconRepaintsWhileABoxIsUp) {
  bool repainted = false;
  record().onCommand = [&](HWND hWnd, UINT id) {
    // The child is the program's list box; a line added to it makes the can full. The rectangle is
    // then just marked as due, and the program is stuck in MessageBox, so WM_PAINT can reach it
    // solely through the box's loop.
    if (id != kAsk) return;
    // The trash fills and the icon is due a repaint; nothing paints it but
    // the box's own wait.
    SendMessage(GetWindow(hWnd, GW_CHILD), LB_ADDSTRING, 0,
                reinterpret_cast<LPARAM>("/tmp/x"));
    InvalidateRect(hWnd, nullptr, TRUE);
    record().answers.push_back(MessageBox(hWnd, "Wait", "Test Can", MB_OK));
  };
  run({[&] {
    whenReady(
        [&] {
          // The box is tested first so that the pixel counts only while the box is up. (16, 16) is
          // near the middle of the 32 x 32 picture, and lastPicture holds opaque pixels, hence the
          // 0xFF alpha.
          return openBox() && icon()->lastPicture().pixel(16, 16) ==
                                  (0xFF000000u | kFullRgb);
        },
        [&] {
          // The box is dismissed just after the new picture has been seen. Were it closed earlier,
          // the program's ordinary loop could do the painting and the test would prove nothing.
          repainted = true;
          openBox()->button(QMessageBox::Ok)->click();
        });
    host_.chooseSystemMenuItem(mainWindow(), kAsk);
  }});
  EXPECT_TRUE(repainted);
  EXPECT_EQ(record().answers, std::vector<int>{IDOK});
}

// -- Painting at once

TEST_F(HostTest, SurfaceAndTitleChangesReachTheScreenBeforeTheLoopRuns) {
  bool flashShown = false, captionShown = false, cornerIsDesktop = false;
  // The checks are made inside the command, between the program's own calls, so no event loop runs
  // between a drawing and the look at the screen. Moving them after run() would let a late repaint
  // pass.
  record().onCommand = [&](HWND hWnd, UINT id) {
    if (id != kFlash) return;
    IconWindow* w = icon();
    // Counted before drawing: a pixel of the right colour shows that the picture was updated, a
    // higher count that the widget was really painted.
    int paints = w->paintCount();
    HDC hdc = GetWindowDC(hWnd);
    SendMessage(hWnd, WM_ERASEBKGND, static_cast<WPARAM>(hdc.value), 0);
    DrawIcon(hdc, 0, 0,
             LoadIcon(HINSTANCE(GetWindowWord(hWnd, GWW_HINSTANCE)), "FLASH"));
    ReleaseDC(hWnd, hdc);
    flashShown = w->paintCount() > paints &&
                 w->lastPicture().pixel(0, 0) == (0xFF000000u | kFlashRgb);
    // Taken anew, so that the paint caused by the icon cannot stand in for the one the caption
    // must cause.
    paints = w->paintCount();
    SetWindowText(hWnd, "/tmp/some file being deleted");
    captionShown = w->paintCount() > paints &&
                   w->caption() == "/tmp/some file being deleted";
    // The erase alone: desktop colour where the icon leaves pixels open.
    hdc = GetWindowDC(hWnd);
    SendMessage(hWnd, WM_ERASEBKGND, static_cast<WPARAM>(hdc.value), 0);
    DrawIcon(hdc, 0, 0,
             LoadIcon(HINSTANCE(GetWindowWord(hWnd, GWW_HINSTANCE)), "EMPTY"));
    ReleaseDC(hWnd, hdc);
    COLORREF d = system_.desktopColour();
    // A COLORREF holds red in its lowest byte, while qRgb takes red first and adds an opaque
    // alpha. For example 0x00808000 gives red 0, green 0x80, blue 0x80, that is 0xFF008080.
    QRgb desktop = qRgb(d & 0xFF, (d >> 8) & 0xFF, (d >> 16) & 0xFF);
    cornerIsDesktop =
        w->lastPicture().pixel(0, 0) == desktop &&
        w->lastPicture().pixel(16, 16) == (0xFF000000u | kEmptyRgb);
  };
  run({[&] { host_.chooseSystemMenuItem(mainWindow(), kFlash); }});
  EXPECT_TRUE(flashShown);
  EXPECT_TRUE(captionShown);
  EXPECT_TRUE(cornerIsDesktop);
}

TEST_F(HostTest, LongCaptionKeepsThePictureInPlaceAndTheWindowOnTheScreen) {
  longCaptionOnAsk();
  // The picture's corner on the screen, the whole window and the caption, taken together so that
  // each look can be judged by itself after the run.
  struct Look {
    QPoint picture;
    QRect window;
    QString caption;
  };
  std::vector<Look> looks;
  QRect area;
  auto look = [&] {
    looks.push_back({icon()->mapToGlobal(icon()->pictureRect().topLeft()),
                     icon()->frameGeometry(), icon()->caption()});
  };
  run({[&] {
         area = icon()->screen()->availableGeometry();
         // Four pixels from the left edge, a long caption has no room to grow evenly on both sides
         // of the picture. The window has to grow to the other side without taking the picture
         // along.
         icon()->placePicture(area.topLeft() + QPoint(4, 100));  // at the edge
         look();
         host_.chooseSystemMenuItem(mainWindow(), kAsk);
       },
       [&] {
         look();
         // The second kAsk puts the short caption back, so the last look shows whether the window
         // returns to where it began.
         host_.chooseSystemMenuItem(mainWindow(), kAsk);
       },
       [&] {
         look();
         host_.systemCommand(mainWindow(), SC_CLOSE);
       }});
  ASSERT_EQ(looks.size(), 3u);
  // The picture must not move with the caption, and the window, caption included, must stay within
  // the desktop's usable area. The caption is printed on failure to tell which look it was.
  for (const Look& l : looks) {
    EXPECT_EQ(l.picture, looks[0].picture) << l.caption.toStdString();
    EXPECT_TRUE(area.contains(l.window)) << l.caption.toStdString();
  }
  EXPECT_EQ(looks[1].caption, kLongCaption);
  EXPECT_GT(looks[1].window.width(), looks[0].window.width());
  EXPECT_EQ(looks[2].window, looks[0].window);
}

// A path too long for its place (a line of the list, the caption, a box)
// keeps its last name whole and its start, and loses folders in between.
TEST(Elide, APathKeepsItsLastNameWholeWithinItsWidth) {
  // Widths depend on the font installed, so the test measures with the same metrics it hands to
  // elidePath and expects no particular shortened text.
  QFontMetrics fm(QApplication::font());
  // Forty folders make 280 characters between the start and the last name, far more than fits in
  // 300 pixels, while the last name is short enough to be kept whole.
  const QString deep = "/home/user/" + QString("folder/").repeated(40) +
                       QString::fromUtf8("\u5831\u544a\u66f8.txt");
  const QString longName = "/home/" + QString("n").repeated(300);
  struct Case {
    const char* name;
    QString text;
    int width;
    bool whole;      // shown as it stands
    bool lastWhole;  // its last name whole at the end
  } const cases[] = {
      {"a path that fits", "/home/user/a.txt", 2000, true, true},
      {"deep folders", deep, 300, false, true},
      {"a last name longer than the room", longName, 200, false, false},
      {"no folder at all", QString("n").repeated(300), 200, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString shown = vumble::qt::elidePath(c.text, fm, c.width);
    EXPECT_LE(fm.horizontalAdvance(shown), c.width) << shown.toStdString();
    EXPECT_EQ(shown == c.text, c.whole) << shown.toStdString();
    // The last name with its slash in front. Without a slash lastIndexOf gives -1 and mid(-1)
    // returns the whole text, so for "no folder at all" the check asks whether the full 300
    // letters survived, which they must not.
    QString last = c.text.mid(c.text.lastIndexOf('/'));
    EXPECT_EQ(shown.endsWith(last), c.lastWhole) << shown.toStdString();
    EXPECT_EQ(shown.front(), c.text.front());
  }
  // In a box's text only the path is shortened, its reason kept.
  QString box = "Unable to delete " + deep + " -- Access Denied!";
  // The path has to be found within the sentence. The words before it and the reason after it must
  // both survive, so the cut falls between "/home/" and the last name.
  QString shown = vumble::qt::elidePathIn(box, fm, 300);
  EXPECT_TRUE(shown.startsWith("Unable to delete /home/"))
      << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(
      QString::fromUtf8("\u5831\u544a\u66f8.txt -- Access Denied!")))
      << shown.toStdString();
  EXPECT_LT(shown.size(), box.size());
  // Here the path is followed by a blank and a question mark. They are not part of the file's name
  // and have to remain after it.
  QString asked = "Delete Readonly file: " + deep + " ?";
  EXPECT_TRUE(vumble::qt::elidePathIn(asked, fm, 300).endsWith(".txt ?"));
}

// Where the desktop blends windows, the desktop-coloured pixels round the
// can are see-through; elsewhere they are the desktop colour (above).
class SeeThroughTest : public HostTest {
 protected:
  // options() runs before the base class exists, so it must be static and may not use any member
  // of the fixture.
  SeeThroughTest() : HostTest(options()) {}
  static vumble::qt::HostOptions options() {
    vumble::qt::HostOptions o;
    o.seeThrough = true;
    o.iconScale = 3;
    return o;
  }
};

TEST_F(SeeThroughTest, DesktopPixelsAreClearAndTheRestOpaqueAtTheScale) {
  QImage shown;
  bool translucent = false;
  int k = 0;
  QPoint origin;
  run({[&] {
    IconWindow* w = icon();
    // grab() gives the widget in device pixels. The conversion to plain ARGB32 undoes any
    // premultiplied format, so the pixels can be compared with the colours directly.
    shown = w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    translucent = w->testAttribute(Qt::WA_TranslucentBackground);
    k = w->devicePixelsPerIconPixel();
    qreal dpr = w->devicePixelRatioF();
    // pictureRect is in Qt's logical units and the grabbed image in device pixels, so the corner
    // is scaled: a left edge of 10 at a ratio of 1.5 is device column 15.
    origin =
        QPoint(static_cast<int>(std::lround(w->pictureRect().left() * dpr)),
               static_cast<int>(std::lround(w->pictureRect().top() * dpr)));
    host_.systemCommand(mainWindow(), SC_CLOSE);
  }});
  EXPECT_TRUE(translucent);
  // Three screen pixels per icon pixel, more where the screen is denser:
  // always a whole number of device pixels.
  EXPECT_GE(k, 3);
  // "EMPTY": a red square at 8..23 over open pixels; every icon pixel a
  // crisp k x k block.
  auto block = [&](int x, int y) {
    // Reads one icon pixel as its k x k device pixels and returns their common colour. If one of
    // them differs, as smoothing would make it, the result is a marker whose alpha is 0x12:
    // neither the 0 nor the 0xFF expected below, so both kinds of check fail.
    QRgb first = shown.pixel(origin + QPoint(x, y) * k);
    for (int dy = 0; dy < k; ++dy)
      for (int dx = 0; dx < k; ++dx)
        if (shown.pixel(origin + QPoint(x, y) * k + QPoint(dx, dy)) != first)
          return QRgb(0x12345678);
    return first;
  };
  // The picture is 32 icon pixels wide, 96 device pixels at k = 3. Checked first, because the
  // reads below would fall outside a narrower image.
  ASSERT_GE(shown.width(), origin.x() + 32 * k);
  // The points are chosen on both sides of the square's edges: 7 and 24 are the first open pixels
  // outside, 8 and 23 the last red ones inside, so a shift by one icon pixel is caught.
  EXPECT_EQ(qAlpha(block(0, 0)), 0);
  EXPECT_EQ(qAlpha(block(7, 7)), 0);
  EXPECT_EQ(block(8, 8), 0xFF000000u | kEmptyRgb);
  EXPECT_EQ(block(23, 23), 0xFF000000u | kEmptyRgb);
  EXPECT_EQ(block(15, 20), 0xFF000000u | kEmptyRgb);
  EXPECT_EQ(qAlpha(block(24, 24)), 0);
  EXPECT_EQ(qAlpha(block(31, 31)), 0);
}

// On X11 the icon window is cut to the picture's own pixels and the
// caption's plate, and its shape follows both: a picture that changes, a
// caption that grows.
class ShapedTest : public HostTest {
 protected:
  ShapedTest() : HostTest(options()) {}
  static vumble::qt::HostOptions options() {
    vumble::qt::HostOptions o;
    o.shaped = true;
    o.iconScale = 3;
    return o;
  }
};

TEST_F(ShapedTest, TheWindowIsCutToThePicturesPixelsAndTheCaptionsPlate) {
  struct Look {
    // The window's mask, in the same logical window coordinates as the two rectangles, so points
    // taken from those can be tested against it directly.
    QRegion shape;
    QRect picture, plate;
    QString caption;
  };
  std::vector<Look> looks;
  auto look = [&] {
    looks.push_back({icon()->mask(), icon()->pictureRect(),
                     icon()->captionRect(), icon()->caption()});
  };
  // Both are measured in the first step, when the window exists, and used after the run to turn
  // icon pixels into window points.
  int k = 0;
  qreal dpr = 1;
  // Serves both commands: kAsk changes the caption and has the program repaint its icon, then
  // returns at the kFlash test; kFlash draws straight to the window.
  record().onCommand = [&](HWND hWnd, UINT id) {
    if (id == kAsk) {  // a long caption, and the picture painted anew
      SetWindowText(hWnd, kLongCaption);
      InvalidateRect(hWnd, nullptr, TRUE);
    }
    if (id != kFlash) return;
    HDC hdc = GetWindowDC(hWnd);
    SendMessage(hWnd, WM_ERASEBKGND, static_cast<WPARAM>(hdc.value), 0);
    DrawIcon(hdc, 0, 0,
             LoadIcon(HINSTANCE(GetWindowWord(hWnd, GWW_HINSTANCE)), "FLASH"));
    ReleaseDC(hWnd, hdc);
    // This look falls between the two made in the steps, so looks[0] is the start, looks[1] the
    // flash and looks[2] the long caption with the first picture back.
    look();  // drawn at once, with no loop running: shaped at once too
  };
  run({[&] {
         k = icon()->devicePixelsPerIconPixel();
         dpr = icon()->devicePixelRatioF();
         look();
         host_.chooseSystemMenuItem(mainWindow(), kFlash);
       },
       [&] { host_.chooseSystemMenuItem(mainWindow(), kAsk); },
       [&] {
         look();
         host_.systemCommand(mainWindow(), SC_CLOSE);
       }});
  ASSERT_EQ(looks.size(), 3u);
  // Icon pixel (x, y) in the window, at its block's centre.
  auto at = [&](const Look& l, int x, int y) {
    // The same corner in device pixels as the see-through test works out, since an icon pixel is a
    // whole number of device pixels but not of logical ones.
    QPoint origin(static_cast<int>(std::lround(l.picture.left() * dpr)),
                  static_cast<int>(std::lround(l.picture.top() * dpr)));
    // The block's centre is used so that rounding stays inside the block. With k = 3, the origin
    // at 0 and a ratio of 1, icon pixel 8 covers 24 to 26; its centre 25.5 rounds to 26.
    QPointF device = QPointF(origin + QPoint(x, y) * k) + QPointF(k, k) / 2;
    return (device / dpr).toPoint();
  };
  struct Case {
    // look is an index into looks; x and y are icon pixels from 0 to 31.
    int look, x, y;
    bool inside;
  };
  // "EMPTY" is a square at 8..23 over open pixels; "FLASH" fills all 32 x 32.
  for (const Case& c : std::initializer_list<Case>{{0, 8, 8, true},
                                                   {0, 23, 23, true},
                                                   {0, 15, 20, true},
                                                   {0, 7, 15, false},
                                                   {0, 24, 15, false},
                                                   {0, 0, 0, false},
                                                   {0, 31, 31, false},
                                                   {1, 0, 0, true},
                                                   {1, 31, 31, true},
                                                   {1, 7, 15, true},
                                                   {2, 0, 0, false},
                                                   {2, 8, 8, true}}) {
    // The same icon pixels change sides between looks: (7, 15) is open at first and solid in the
    // flash, and (0, 0) is open again at the end, so a mask that grew but did not shrink back
    // would fail.
    const Look& l = looks[c.look];
    EXPECT_EQ(l.shape.contains(at(l, c.x, c.y)), c.inside)
        << "picture " << c.look << ", icon pixel " << c.x << "," << c.y;
  }
  // The plate, whatever the caption's length; its corners rounded off.
  EXPECT_EQ(looks[2].caption, kLongCaption);
  EXPECT_GT(looks[2].plate.width(), looks[0].plate.width());
  // These two looks hold the short and the long caption, so the plate's shape is checked at both
  // widths.
  for (const Look& l : {looks[0], looks[2]}) {
    SCOPED_TRACE(l.caption.toStdString());
    ASSERT_FALSE(l.plate.isEmpty());
    EXPECT_TRUE(l.shape.contains(l.plate.center()));
    // Three pixels along from a corner the edge row belongs to the plate, while the corner pixel
    // itself does not. bottomRight() of a QRect is its last pixel inside, not one past it, so the
    // two ends are tested alike.
    EXPECT_TRUE(l.shape.contains(l.plate.topLeft() + QPoint(3, 0)));
    EXPECT_TRUE(l.shape.contains(l.plate.bottomRight() - QPoint(3, 0)));
    EXPECT_FALSE(l.shape.contains(l.plate.topLeft()));
    EXPECT_FALSE(l.shape.contains(l.plate.bottomRight()));
    // Between the picture and the plate: open.
    EXPECT_FALSE(
        l.shape.contains(QPoint(l.plate.center().x(), l.plate.top() - 2)));
  }
}

// -- Iconic and restored

TEST_F(HostTest, IconicAndRestoredStatesShowTheRightWindows) {
  // Given out of order on purpose; the list is expected to show them sorted without regard to
  // case, as A, b, c.
  record().lines = {"b", "A", "c"};
  struct Seen {
    bool icon, restored;
  };
  // One entry per step. The four must alternate between icon and restored window, with exactly one
  // of the two on the screen each time.
  std::vector<Seen> seen;
  auto look = [&] {
    seen.push_back({icon()->isVisible(), restored()->isVisible()});
  };
  QString iconCaption, restoredTitle;
  QImage taskbarIcon;  // the restored window's own, from the icon's picture
  QStringList lines;
  QRect listGeometry, clientGeometry;
  run({[&] {
         look();
         iconCaption = icon()->caption();
         EXPECT_TRUE(icon()->windowFlags() & Qt::FramelessWindowHint);
         EXPECT_TRUE(icon()->windowFlags() & Qt::WindowStaysOnBottomHint);
         EXPECT_EQ(icon()->pictureRect().size(), QSize(64, 64));
         doubleClick(icon(), pictureCentre(icon()));
       },
       [&] {
         look();
         restoredTitle = restored()->windowTitle();
         // Asked for at 32 x 32, the size of the program's picture, so that icon pixels can be
         // read one to one.
         taskbarIcon = restored()->windowIcon().pixmap(QSize(32, 32)).toImage();
         // The list is tested for null in the condition, so a missing list gives no lines and a
         // failed comparison rather than a crash.
         for (int i = 0; list() && i < list()->count(); ++i)
           lines << list()->lineText(i);
         listGeometry = list() ? list()->geometry() : QRect();
         clientGeometry = restored()->clientArea()->rect();
         // Done to the widget directly, without telling the platform. The host has to notice and
         // turn it into SC_MINIMIZE, as the list of commands at the end checks.
         restored()->showMinimized();  // the window manager's minimise
       },
       [&] {
         look();
         doubleClick(icon(), pictureCentre(icon()));
       },
       [&] {
         look();
         restored()->close();  // the window manager's close button
       }});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].icon && !seen[0].restored);
  EXPECT_TRUE(!seen[1].icon && seen[1].restored);
  EXPECT_TRUE(seen[2].icon && !seen[2].restored);
  EXPECT_TRUE(!seen[3].icon && seen[3].restored);
  EXPECT_EQ(iconCaption, "Test Can");
  EXPECT_EQ(restoredTitle, "Test Can");
  ASSERT_FALSE(taskbarIcon.isNull());
  EXPECT_EQ(taskbarIcon.pixel(16, 16), 0xFF000000u | kFullRgb);  // lines: full
  EXPECT_EQ(qAlpha(taskbarIcon.pixel(1, 1)), 0);
  EXPECT_EQ(lines, (QStringList{"A", "b", "c"}));
  EXPECT_EQ(listGeometry, clientGeometry);
  // Each change sends exactly one command, whether it came from a double-click or from the window
  // manager. A second SC_MINIMIZE, echoed when the host hides the window, would show up here.
  EXPECT_EQ(record().sysCommands, (std::vector<WPARAM>{SC_RESTORE, SC_MINIMIZE,
                                                       SC_RESTORE, SC_CLOSE}));
  EXPECT_TRUE(record().closed);
}

TEST_F(HostTest, MaximisedAndRestoredTheListFillsTheClientArea) {
  record().startIconic = false;
  bool maximised = false, restoredAgain = false;
  QRect maxList, maxClient, normalList, normalClient;
  // The two directions start from opposite sides: maximising is chosen in the program's menu and
  // seen on the widget, restoring is done to the widget and seen in the platform's state.
  run({[&] { host_.chooseSystemMenuItem(mainWindow(), SC_MAXIMIZE); },
       [&] {
         maximised = restored()->isMaximized();
         // The list's geometry is relative to the client area, whose rect() starts at 0, 0, so
         // equal rectangles mean that it is filled with no gap.
         maxList = list()->geometry();
         maxClient = restored()->clientArea()->rect();
         restored()->showNormal();  // the window manager's restore
       },
       [&] {
         restoredAgain = !system_.window(mainWindow()).maximized;
         normalList = list()->geometry();
         normalClient = restored()->clientArea()->rect();
         restored()->close();
       }});
  EXPECT_TRUE(maximised);
  EXPECT_TRUE(restoredAgain);
  EXPECT_EQ(maxList, maxClient);
  EXPECT_EQ(normalList, normalClient);
}

// A line drawn in a taller fallback font (a CJK one, which draws the
// underscores between its characters too) fits its row whole, selected or
// not; every row is as high, whichever lines come first and last (here
// Latin ones).
TEST_F(HostTest, EveryLineFitsItsRowInTheFontsThatDrawIt) {
  const char* cjk =
      "/home/u/\u30c6\u30b9\u30c8_\u30a2\u30f3\u30c0\u30fc_"
      "\u30b9\u30b3\u30a2.txt";
  record().startIconic = false;
  // Sorted by the list, "/a/plain.txt" comes first, the CJK line second and "/srv/gjpqy.txt" last,
  // so the tall line is row 1 with a Latin one on either side.
  record().lines = {"/srv/gjpqy.txt", cjk, "/a/plain.txt"};
  std::vector<int> rows;
  int needed = 0, latin = 0;
  run({[&] {
         // How high the list's font and its fallbacks draw each line.
         auto height = [&](const QString& text) {
           // A text layout takes in the fallback fonts that really draw the characters, which the
           // metrics of the list's font alone would not. The very wide line keeps the text from
           // wrapping, and the height is rounded up to whole pixels.
           QTextLayout layout(text, list()->font());
           layout.beginLayout();
           QTextLine line = layout.createLine();
           line.setLineWidth(100000);
           layout.endLayout();
           return static_cast<int>(std::ceil(line.height()));
         };
         needed = height(QString::fromUtf8(cjk));
         latin = height("/srv/gjpqy.txt");
         // Selects the CJK line, as a selected row may be drawn and measured by another path than
         // a plain one.
         click(list()->viewport(), list()->lineRect(1).center());
       },
       [&] {
         for (int i = 0; i < list()->count(); ++i)
           rows.push_back(list()->lineRect(i).height());
         host_.systemCommand(mainWindow(), SC_CLOSE);
       }});
  // Where no installed font draws the line taller, rows sized for Latin text would pass as well,
  // so the test is skipped rather than counted as a success.
  if (needed <= latin)
    GTEST_SKIP() << "no fallback font here draws these characters taller "
                    "than the list's own (Debian package fonts-noto-cjk)";
  ASSERT_EQ(rows.size(), 3u);
  for (int h : rows) {
    EXPECT_EQ(h, rows[0]);
    EXPECT_GE(h, needed) << "a line of " << needed << " pixels in a row of "
                         << h;
  }
}

TEST_F(HostTest, ListMirrorsThePlatformAndSendsClicksKeysAndDoubleClicks) {
  record().startIconic = false;
  record().lines = {"b", "A", "d", "c"};
  std::vector<int> rows;
  std::vector<QStringList> shown;
  // Takes the lines and the selected row together, before each new action, so entry n shows the
  // result of action n - 1.
  auto look = [&] {
    QStringList lines;
    for (int i = 0; i < list()->count(); ++i) lines << list()->lineText(i);
    shown.push_back(lines);
    rows.push_back(list()->selectedRow());
  };
  // Works out the row's place when called, not beforehand: the double-clicks take lines away, and
  // later rows move up.
  auto rowCentre = [&](int row) { return list()->lineRect(row).center(); };
  run({[&] {
         look();
         click(list()->viewport(), rowCentre(1));
       },
       [&] {
         look();
         key(list(), Qt::Key_Down);
       },
       [&] {
         look();
         // Row 1 is "b" here. The program removes the line it is told of, so the next look shows
         // A, c, d.
         doubleClick(list()->viewport(), rowCentre(1));
       },
       [&] {
         look();
         // Below the last line: no line is selected by it.
         doubleClick(list()->viewport(),
                     rowCentre(list()->count() - 1) + QPoint(0, 60));
       },
       [&] {
         look();
         // Gives a selection again after it was lost, so that Enter in the next step has a line to
         // act on; it is row 0, "A".
         key(list(), Qt::Key_Home);
       },
       [&] {
         look();
         // Enter on the selected line: the platform's double-click.
         key(list(), Qt::Key_Return);
       },
       [&] {
         look();
         restored()->close();
       }});
  std::vector<QStringList> lines = {{"A", "b", "c", "d"},
                                    {"A", "b", "c", "d"},
                                    {"A", "b", "c", "d"},
                                    {"A", "c", "d"},
                                    {"A", "c", "d"},
                                    {"A", "c", "d"},
                                    {"c", "d"}};
  EXPECT_EQ(shown, lines);
  // None; the click's line; one down; the double-clicked line is gone and
  // with it the selection; the double-click below selects nothing; Home;
  // the line Enter chose is gone.
  EXPECT_EQ(rows, (std::vector<int>{-1, 1, 2, -1, -1, 0, -1}));
  // The click and the Down key come first, and each changes the selection once before there is a
  // double-click.
  std::vector<WORD> n = record().listNotifications;
  ASSERT_GE(n.size(), 3u);
  EXPECT_EQ(n[0], LBN_SELCHANGE);
  EXPECT_EQ(n[1], LBN_SELCHANGE);
  // The double-click on a line and Enter; none below the last line.
  EXPECT_EQ(std::count(n.begin(), n.end(), LBN_DBLCLK), 2);
}

// -- Waiting

// Work of the platform's own due at a time (a late change of the files):
// the wait for input ends then, without input.
TEST_F(HostTest, AWaitWithAWakeTimeEndsThenWithoutInput) {
  using namespace std::chrono_literals;
  // A host that waits on for input is ended after 3 s.
  QTimer::singleShot(3000, &host_, [this] { host_.terminate(); });
  // A steady clock, so a change of the system's time cannot disturb the measurement. The 3 s timer
  // is tied to host_ and goes with it when the test ends sooner.
  auto start = std::chrono::steady_clock::now();
  host_.waitForInputUntil(start + 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  // A coarse timer may fire 5% early.
  EXPECT_GE(took, 280ms);
  // Well below the 3 s at which the host is ended, so a wait that stopped for that reason cannot
  // pass for one that kept its time.
  EXPECT_LT(took, 2s);
  // The wait came back because of the time alone; a caller can tell the two apart by this.
  EXPECT_FALSE(host_.inputMade());
}

// -- Session end and termination

TEST_F(HostTest, SessionEndRefusedByAWindowIsCancelled) {
  record().allowEndSession = FALSE;
  // Starts as the opposite of what is expected, so that a step that did not run is noticed.
  bool ended = true;
  run({[&] { ended = host_.endSession(true); }});
  EXPECT_FALSE(ended);
  // The program is asked and nothing more: after a refusal there is no second message that would
  // tell it the session is ending.
  EXPECT_EQ(record().log, std::vector<std::string>{"queryendsession"});
  EXPECT_FALSE(record().endSession);
  EXPECT_TRUE(record().closed);  // closed afterwards by the harness
}

TEST_F(HostTest, SessionEndAsksWithInteractionAndEndsTheProgram) {
  bool ended = false;
  bool boxShown = false;
  record().onQueryEndSession = [&](HWND hWnd) {
    record().answers.push_back(MessageBox(hWnd, "Save?", "Test Can", MB_YESNO));
  };
  run({[&] {
    // Set up before endSession, which does not return while the program's question is open. The
    // click has to come from the box's own loop.
    whenReady(openBox, [&] {
      boxShown = true;
      openBox()->button(QMessageBox::Yes)->click();
    });
    ended = host_.endSession(true);
  }});
  EXPECT_TRUE(ended);
  EXPECT_TRUE(boxShown);
  EXPECT_EQ(record().answers, std::vector<int>{IDYES});
  EXPECT_TRUE(record().endSession);
  // The program leaves its loop through the session's end, so the harness finds no window left to
  // send WM_CLOSE to.
  EXPECT_FALSE(record().closed);  // the session's end, not a close
}

TEST_F(HostTest, SessionEndWithoutInteractionAnswersBoxesWithEscape) {
  record().onQueryEndSession = [&](HWND hWnd) {
    record().answers.push_back(MessageBox(hWnd, "Save?", "Test Can", MB_YESNO));
  };
  bool ended = false;
  // No step answers the box here, unlike in the test above. If the host showed it and waited for a
  // person, the run would hang and be stopped by the harness.
  run({[&] { ended = host_.endSession(false); }});
  EXPECT_TRUE(ended);
  // The same answer as Escape gives on a Yes/No box in BoxTest: the choice that does not agree to
  // anything.
  EXPECT_EQ(record().answers, std::vector<int>{IDNO});
}

TEST_F(HostTest, TerminationClosesTheBoxAsksNothingMoreAndLeavesTheLoop) {
  record().onCommand = [&](HWND hWnd, UINT id) {
    if (id != kAsk) return;
    // Two boxes in a row: the first is open when the termination comes, the second is asked for
    // afterwards, by a program that does not yet know it is ending.
    record().answers.push_back(
        MessageBox(hWnd, "Delete?", "Test Can", MB_YESNOCANCEL));
    record().answers.push_back(MessageBox(hWnd, "Sure?", "Test Can", MB_YESNO));
  };
  int code = -1;
  code = run({[&] {
    // Called from inside the first box's loop, so the host must end that loop, let the program's
    // command return and then end the main one.
    whenReady(openBox, [&] { host_.terminate(); });
    host_.chooseSystemMenuItem(mainWindow(), kAsk);
  }});
  EXPECT_EQ(code, 0);
  // Both answers are those of Escape: IDCANCEL for the box with a Cancel, IDNO for the one
  // without. The second one comes back without anybody having clicked.
  EXPECT_EQ(record().answers, (std::vector<int>{IDCANCEL, IDNO}));
  EXPECT_FALSE(record().closed);  // no WM_CLOSE, so no close questions
  EXPECT_EQ(openBox(), nullptr);
}

TEST(TerminationSignals, ArriveThroughTheEventLoop) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // Made anew for each signal and destroyed at the end of the round. It must exist before
    // raise(), since the default action of these signals is to end the process.
    vumble::qt::TerminationSignals termination;
    int received = 0;
    QObject::connect(&termination, &vumble::qt::TerminationSignals::received,
                     [&](int s) { received = s; });
    ::raise(sig);
    // received is set by the connected lambda, which runs when events are processed; the loop
    // stops at the first delivery. Zero can stand for "none yet" because no signal has that
    // number.
    for (int i = 0; i < 200 && !received; ++i)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(received, sig);
  }
}

#ifdef VUMBLE_BINARY
// Without a display the program says so in one line and fails.
TEST(NoDisplay, OneLineAndANonZeroExit) {
  struct Case {
    const char* display;  // null: unset
  };
  // Two ways to have no display: the variable is missing, or it is set but names a display that is
  // not expected to answer.
  for (Case c : {Case{nullptr}, Case{":97531"}}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // main() below puts "offscreen" into this process's environment, and a child inherits it. Left
    // in place, the program would start without a display and there would be no error to look at.
    env.remove("QT_QPA_PLATFORM");
    if (c.display) env.insert("DISPLAY", c.display);
    // Keeps the settings and files of whoever runs the tests out of the child's way.
    env.insert("HOME", "/nonexistent");
    p.setProcessEnvironment(env);
    p.start(VUMBLE_BINARY, {});
    // False also when the program could not be started. The limit ends the test if the program
    // stays running instead of giving up.
    ASSERT_TRUE(p.waitForFinished(20000));
    QString err = QString::fromLocal8Bit(p.readAllStandardError());
    SCOPED_TRACE(err.toStdString());
    // An abort counts as a crash here, and Qt itself aborts when it finds no display. The program
    // has to notice the lack first and leave in an orderly way with a code of its own.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_EQ(err.count('\n'), 1);
    EXPECT_TRUE(err.startsWith("vumble: "));
    EXPECT_TRUE(err.contains("display"));
  }
}
#endif

}  // namespace
}  // namespace qttest

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform when it is constructed. A platform
  // already set by the caller is kept, so the tests can also be run on a real display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  qttest::RuntimeFolder runtime;  // also while the build lists the tests
  // Constructed before GoogleTest reads the arguments: Qt takes out the options it knows and
  // leaves the rest. Declared after the runtime folder, it is also destroyed before it.
  QApplication app(argc, argv);
  // The tests close and hide the program's windows again and again within one process. With Qt's
  // default, the last one closing would ask the application to quit in the middle of a run.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  // Runs while app is alive, which also the tests without a fixture need: Elide asks for its font,
  // and TerminationSignals for its event loop.
  return RUN_ALL_TESTS();
}
