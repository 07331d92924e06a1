// Runs the tests' program on the desktop host, with steps that run as a
// person's actions, each the next time the program waits for input.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <functional>
#include <vector>

#include "hosts/qt/icon_window.h"
#include "hosts/qt/qt_host.h"
#include "hosts/qt/restored_window.h"
#include "platform/host.h"
#include "tests/qt/test_program.h"

namespace qttest {

// A caption as long as an emptying shows: a file's whole path.
inline constexpr const char* kLongCaption =
    "/home/someone/Documents/a rather long folder name/and a long file "
    "name.txt";

class HostTest : public ::testing::Test {
 protected:
  HostTest();
  explicit HostTest(vumble::qt::HostOptions options);

  // Runs the program to its end. Every step must give the program input (a
  // drop, a click that opens a menu, a command...); after the last one the
  // harness closes the program's windows. A program that hangs is stopped
  // and fails the test. Returns the program's exit code.
  int run(std::vector<std::function<void()>> steps);

  // Runs `then` from the event loop as soon as `ready` holds (it is polled,
  // also inside menus and boxes); fails the test after five seconds.
  void whenReady(std::function<bool()> ready, std::function<void()> then);
  // Runs `then` once a double-click's time has passed, when a click would
  // have opened its menu.
  void afterDoubleClickTime(std::function<void()> then);

  // From now on, each kAsk command sets the program's caption, to
  // kLongCaption and then back to "Test Can", in turn.
  static void longCaptionOnAsk();

  HWND mainWindow() const { return record().hwnd; }
  vumble::qt::IconWindow* icon() const {
    return host_.iconWindow(mainWindow());
  }
  vumble::qt::RestoredWindow* restored() const {
    return host_.restoredWindow(mainWindow());
  }
  vumble::qt::ListBoxWidget* list() const;

  // What is on the screen now.
  static QMenu* openMenu();
  static QMessageBox* openBox();

  // A person's mouse: a left click, a double-click.
  static void click(QWidget* w, QPoint at);
  static void doubleClick(QWidget* w, QPoint at);
  static void key(QWidget* w, int key, Qt::KeyboardModifiers mods = {});
  // Chooses the menu's item with `text` as a person would: highlight, Enter.
  static void choose(QMenu* menu, const QString& text);

  vumble::qt::QtHost host_;
  win16::System system_;
};

}  // namespace qttest
