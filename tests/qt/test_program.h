// A small program of the tests' own for the desktop host: a window with a
// class menu, a sorted notifying list box (a double-click takes its line
// away), items of its own in the system menu, an icon it paints itself,
// and a record of what reached its window procedure.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/windows.h"

namespace qttest {

// Command identifiers of the menu "TESTMENU" and the system menu.
constexpr UINT kDoIt = 201;
constexpr UINT kExit = 202;
constexpr UINT kAsk = 203;  // in both menus
constexpr UINT kFlash = 204;
constexpr UINT kSpecial = 1616;  // appended to the system menu

// Pixels of the three icons (0xRRGGBB): each a filled square at 8..23 over
// transparent pixels, "FLASH" the whole 32 x 32.
constexpr std::uint32_t kEmptyRgb = 0xFF0000;  // red, "EMPTY"
constexpr std::uint32_t kFullRgb = 0x00FF00;   // green, "FULL"
constexpr std::uint32_t kFlashRgb = 0x0000FF;  // blue, "FLASH"

struct Record {
  // Set up by a test before the program runs.
  bool startIconic = true;
  bool acceptFiles = true;
  std::vector<std::string> lines;         // the list box's lines at creation
  std::vector<std::string> startupBoxes;  // asked before the window exists
  bool specialEnabled = false;  // set on WM_INITMENU of the system menu
  bool doItEnabled = false;     // set on WM_INITMENU of the main menu
  BOOL allowEndSession = TRUE;
  // WM_COMMAND from the menu bar, and WM_SYSCOMMAND below 0xF000 (the
  // system menu's own items: kSpecial, kAsk and kFlash).
  std::function<void(HWND, UINT)> onCommand;
  std::function<void(HWND)> onQueryEndSession;

  // What reached the window procedure.
  HWND hwnd;
  std::vector<std::string> log;  // "initmenu main", "initmenu system", ...
  std::vector<std::vector<std::string>> drops;
  std::vector<UINT> commands;
  std::vector<WPARAM> sysCommands;
  std::vector<WORD> listNotifications;
  std::vector<int> answers;  // message box answers a test's handler kept
  bool closed = false;
  bool endSession = false;
};

Record& record();
void resetRecord();

const win16::ModuleDef& testModule();

}  // namespace qttest
