// Stand-ins for platform areas that are not in the tree yet, so that the
// window manager's tests link. Each part drops out by itself as soon as the
// real area's source file exists.
#include <strings.h>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/internal.h"

#if !__has_include("platform/resources.cpp")
namespace {
struct LoadedIcon {
  const win16::IconResource* icon;
};
std::vector<LoadedIcon>& loadedIcons() {
  static std::vector<LoadedIcon> icons;
  return icons;
}
}  // namespace

std::uint32_t win16::iconColourRgb(IconColour c) {
  static const std::uint32_t kPalette[16] = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
      0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  return kPalette[static_cast<unsigned>(c) & 0xF];
}

HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) {
  const win16::ModuleDef* m = win16::detail::moduleOf(hInstance);
  if (!m || !lpIconName || IS_INTRESOURCE(lpIconName)) return HICON();
  for (const win16::IconResource& icon : m->icons)
    if (strcasecmp(icon.name.c_str(), lpIconName) == 0) {
      loadedIcons().push_back({&icon});
      return HICON(static_cast<WORD>(loadedIcons().size()));
    }
  return HICON();
}

const win16::IconResource* win16::detail::iconOf(HICON hIcon) {
  if (!hIcon || hIcon.value > loadedIcons().size()) return nullptr;
  return loadedIcons()[hIcon.value - 1u].icon;
}

const win16::MenuResource* win16::detail::findMenuResource(HINSTANCE hInstance,
                                                           LPCSTR name) {
  const win16::ModuleDef* m = moduleOf(hInstance);
  if (!m || !name || IS_INTRESOURCE(name)) return nullptr;
  for (const win16::MenuResource& menu : m->menus)
    if (strcasecmp(menu.name.c_str(), name) == 0) return &menu;
  return nullptr;
}
#endif
