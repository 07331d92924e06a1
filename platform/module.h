// A program module as the platform loads it: its name, its entry point and
// the resources bound into it. The build turns the sources in a program's
// resources folder into one ModuleDef.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace win16 {

using EntryPoint = int (*)(HINSTANCE hInstance, HINSTANCE hPrevInstance,
                           LPSTR lpszCmdLine, int nCmdShow);

// The sixteen colours of a 4-bit icon, as 0xRRGGBB, in the order of the
// standard VGA palette.
enum class IconColour : std::uint8_t {
  Black = 0,
  DarkRed = 1,
  DarkGreen = 2,
  DarkYellow = 3,
  DarkBlue = 4,
  DarkMagenta = 5,
  DarkCyan = 6,
  LightGrey = 7,
  DarkGrey = 8,
  Red = 9,
  Green = 10,
  Yellow = 11,
  Blue = 12,
  Magenta = 13,
  Cyan = 14,
  White = 15,
};

// 0xRRGGBB of a palette entry.
std::uint32_t iconColourRgb(IconColour c);

// A 32 x 32 icon of 16 colours with a transparency mask: `colour[y][x]` is
// the palette index of a pixel, `opaque[y][x]` false where the surface under
// the icon shows through.
struct IconResource {
  std::string name;
  std::uint8_t colour[32][32];
  bool opaque[32][32];
};

struct MenuItemResource {
  std::string text;  // with its "&" mnemonic marks; empty for a separator
  UINT id = 0;       // command identifier; 0 for a popup or a separator
  UINT flags = 0;    // MF_GRAYED, MF_SEPARATOR, MF_POPUP, ...
  std::vector<MenuItemResource> items;  // a popup's items
};

struct MenuResource {
  std::string name;
  std::vector<MenuItemResource> items;  // the menu bar's items
};

struct StringResource {
  UINT id;
  std::string text;
};

struct ExportResource {
  std::string name;  // exported name, e.g. "WNDPROC"
  WNDPROC proc;
};

struct ModuleDef {
  std::string name;         // module name, upper case
  std::string description;  // module description
  EntryPoint entry = nullptr;
  std::vector<IconResource> icons;
  std::vector<MenuResource> menus;
  std::vector<StringResource> strings;
  std::vector<ExportResource> exports;
  unsigned heapSize = 0;
  unsigned stackSize = 0;
};

}  // namespace win16
