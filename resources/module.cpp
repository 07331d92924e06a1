// The module "VUMBLE": its entry, its exported window procedure, and the
// resources bound into it (icons, the menu "TRASHMENU", the string table).
#include "resources/icons.h"
#include "resources/vumble_module.h"
#include "shell/vumble.h"

// Turns text drawings into icon resources and gathers what the program is loaded with into one
// module value. Each character of a drawing picks a colour and whether the pixel covers the
// background. The shell code finds the menu, strings and icons by name or number, so both sides
// must agree.
win16::IconResource MakeIcon(const char* name, const char* const (&rows)[32]) {
  win16::IconResource icon;
  icon.name = name;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      win16::IconColour colour = win16::IconColour::Black;
      bool bOpaque = true;
      switch (rows[y][x]) {
        case 'K':
          colour = win16::IconColour::Black;
          break;
        case 'W':
          colour = win16::IconColour::White;
          break;
        case 'D':
          colour = win16::IconColour::DarkGrey;
          break;
        case 'L':
          colour = win16::IconColour::LightGrey;
          break;
        case 'G':
          colour = win16::IconColour::Green;
          break;
        // A dot ends here: the pixel stays Black in the colour table but is marked as not opaque.
        default:
          bOpaque = false;
          break;
      }
      icon.colour[y][x] = static_cast<std::uint8_t>(colour);
      icon.opaque[y][x] = bOpaque;
    }
  }
  return icon;
}

namespace {

// "TRASHMENU": the class menu of the main window.
win16::MenuResource MakeTrashMenu() {
  win16::MenuItemResource file;
  file.text = "File";
  file.flags = MF_POPUP;
  // The numbers must equal IDM_EMPTY and IDM_EXIT, which ProcessMenuCommand switches on. The item
  // starts grayed until WM_INITMENU finds lines in the list.
  file.items.push_back({"&Empty Trash", 101, MF_GRAYED, {}});
  file.items.push_back({"", 0, MF_SEPARATOR, {}});
  file.items.push_back({"E&xit", 102, MF_ENABLED, {}});

  win16::MenuResource menu;
  menu.name = "TRASHMENU";
  menu.items.push_back(file);
  return menu;
}

win16::ModuleDef MakeVumbleModule() {
  win16::ModuleDef module;
  module.name = "VUMBLE";
  module.description = "vumble.exe";
  module.entry = WinMain;
  module.icons = VumbleIcons();
  module.menus.push_back(MakeTrashMenu());
  // WinMain loads these texts by number: 1 for a failed registration, 2 for a failed window.
  module.strings.push_back({1, "Error registering window class"});
  module.strings.push_back({2, "Window creation failed!"});
  module.exports.push_back({"WNDPROC", WndProc});
  module.heapSize = 4096;
  module.stackSize = 5110;
  return module;
}

}  // namespace

const win16::ModuleDef& vumbleModule() {
  // Built on the first call; later calls return this same object.
  static const win16::ModuleDef module = MakeVumbleModule();
  return module;
}
