// The desktop host on Qt 6 Widgets: shows the platform's windows as real
// windows on the desktop and turns what a person does with them into the
// System's input calls.
//
// A top-level window has two faces: an icon window (a small frameless window
// on the desktop showing the 32 x 32 surface and the title under it) while it
// is iconic, and a restored window (a normal top-level with the class menu as
// its menu bar and its children inside) otherwise. Children are widgets of
// the restored window's client area; a "listbox" child is a native list.
//
// The platform keeps every state; the host mirrors it in windowChanged and
// never decides behaviour itself.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

class QMessageBox;
class QMenu;
class QWidget;

namespace vumble::qt {

class IconWindow;
class RestoredWindow;
class MoveSizeTracker;

struct HostOptions {
  // Show the desktop through the icon window's desktop-coloured pixels. Only
  // where a compositor can blend translucent windows; otherwise those pixels
  // are painted in the desktop colour.
  bool seeThrough = false;
  // Cut the icon window to the picture's pixels and the caption's plate
  // (on X11, where windows have shapes): without see-through that is what
  // shows the desktop round the can; with it, window managers that draw a
  // translucent window opaque in places (KWin's "Show desktop") draw no
  // more than the can either.
  bool shaped = false;
  // Screen pixels per icon pixel; 0 picks it from the screen's density.
  int iconScale = 0;
  // Where the text of a box that comes up before any window is shown goes,
  // one line each (null: nowhere): at start-up a box may be all a person
  // who started the program from a terminal ever sees.
  std::FILE* startupLog = stderr;
};

class QtHost : public QObject, public win16::Host {
  Q_OBJECT

 public:
  explicit QtHost(HostOptions options = {});
  ~QtHost() override;
  QtHost(const QtHost&) = delete;
  QtHost& operator=(const QtHost&) = delete;

  // The System this host shows; set before the program runs.
  void attach(win16::System& system) { system_ = &system; }
  win16::System& system() { return *system_; }
  const HostOptions& options() const { return options_; }

  // -- Host
  void windowChanged(HWND hwnd, unsigned changes) override;
  int messageBox(const win16::MessageBoxRequest& box) override;
  void waitForInput() override;
  void waitForInputUntil(std::chrono::steady_clock::time_point wake) override;
  void poll() override;
  void beginMoveSize(HWND hwnd, bool size) override;
  RECT desktopArea() const override;

  // -- A person's input, from the widgets. Each makes the program's wait
  // for input end.
  bool dropFiles(HWND target, const std::vector<std::string>& paths,
                 QPoint clientPos);
  bool systemCommand(HWND hwnd, WPARAM command);
  bool clickListLine(HWND list, int index);
  bool doubleClickListLine(HWND list, int index);
  bool keyDown(HWND hwnd, WPARAM virtualKey);
  bool userMoved(HWND hwnd, const RECT& rect);
  // The person has put the icon somewhere else.
  bool iconMoved(HWND hwnd);
  bool chooseMenuItem(HWND hwnd, UINT id);
  bool chooseSystemMenuItem(HWND hwnd, UINT id);
  // Another start asked for the window: opens it as a double-click on the
  // icon would, or raises it where it is open already. `activationToken`
  // is that start's token for raising a window, when it had one.
  void openOnRequest(const QByteArray& activationToken);
  // Fills `menu` with the items of the window's menu-bar popup `popup`;
  // when the person opens it, the program first gets WM_INITMENU, so the
  // items show the states it has just set.
  void fillMenuBarPopup(HWND hwnd, HMENU popup, QMenu& menu, bool opening);
  // Opens the window's system menu at `globalPos` and carries out the
  // chosen item.
  void openSystemMenu(HWND hwnd, QPoint globalPos);

  // The end of the desktop session: asks every window; false when one of
  // them refuses. Without interaction, boxes get their Escape answer.
  bool endSession(bool interactionAllowed);
  // Ends the program without questions (a termination signal, the session
  // manager's last word): open menus close, boxes get their Escape answer,
  // and the program's loop is left the next time it waits.
  void terminate();
  bool terminating() const { return terminating_; }

  // -- The widgets that show a window (null when none).
  IconWindow* iconWindow(HWND hwnd) const;
  RestoredWindow* restoredWindow(HWND hwnd) const;
  QWidget* childWidget(HWND hwnd) const;
  // The widget a box owned by `hwnd` is parented to: the face the window
  // shows now, or its top-level's.
  QWidget* ownerWidget(HWND hwnd) const;
  // Puts the window's children where the platform has them. A child that
  // fills the client area of a maximised window fills the one the window
  // manager gave it.
  void placeChildren(HWND parent);

  // Tests: runs each time the program starts waiting for input; whether
  // the person has done something since it started waiting.
  void setIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }
  bool inputMade() const { return inputMade_; }

  // Requests of later starts: `hook` runs while the program waits for input
  // in its main loop, before the wait blocks and after each batch of
  // events, never while a box or a menu is up or the window is being moved;
  // it returns whether it gave the program input. `boxes` is told the text
  // of each box that comes up.
  void setWaitHook(std::function<bool()> hook) { waitHook_ = std::move(hook); }
  void setBoxHook(std::function<void(const std::string&)> boxes) {
    boxHook_ = std::move(boxes);
  }

 private:
  struct TopLevel {
    QPointer<IconWindow> icon;
    QPointer<RestoredWindow> restored;
    bool iconPlaced = false;
  };

  void createPeer(HWND hwnd);
  void destroyPeer(HWND hwnd);
  void updateTopLevel(HWND hwnd, TopLevel& peer, unsigned changes);
  void updateChild(HWND hwnd, QWidget& widget, unsigned changes);
  QWidget* clientAreaOf(HWND parent) const;
  QRect childGeometry(const win16::WindowView& child) const;
  // Brings the lists whose contents changed up to date: before the host
  // waits or paints, and after input the program took, never on every line
  // a long fill adds.
  void syncLists();
  // Waits for input, or until `*woke` (where given) turns true.
  void waitFor(const bool* woke);
  bool delivered(bool done);
  void fillMenu(QMenu& menu, const std::vector<win16::MenuItemView>& items,
                const std::function<void(UINT)>& choose);
  void endMoveSize(HWND hwnd, bool icon);
  // Where a box owned by the icon goes: beside it, never over it.
  void placeBesideIcon(QWidget& box, const IconWindow& icon) const;
  void updateAccessibleNames(HWND hwnd);

  HostOptions options_;
  win16::System* system_ = nullptr;
  std::map<WORD, TopLevel> topLevels_;
  std::map<WORD, QPointer<QWidget>> children_;
  std::vector<HWND> staleLists_;
  std::vector<QPointer<QMessageBox>> openBoxes_;
  std::unique_ptr<MoveSizeTracker> tracker_;
  std::function<void()> idleHook_;
  std::function<bool()> waitHook_;
  std::function<void(const std::string&)> boxHook_;
  bool inputMade_ = false;
  bool terminating_ = false;
  bool interactive_ = true;
  bool windowShown_ = false;  // a window of the program has been shown
};

}  // namespace vumble::qt
