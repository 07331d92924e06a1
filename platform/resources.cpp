// Resources bound into a module: icons, menus and the string table, found by
// name (case-insensitive) or by number.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/internal.h"
#include "platform/text.h"

namespace win16 {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  return text::sameFolded(a, b);
}

// The number of a resource named "#123" or "123"; none for other names.
std::optional<WORD> numberOf(std::string_view name) {
  if (!name.empty() && name.front() == '#') name.remove_prefix(1);
  if (name.empty() || name.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFF) return std::nullopt;
  return static_cast<WORD>(v);
}

// Whether a resource called `have` answers to the name or number asked for.
bool answersTo(const std::string& have, LPCSTR asked) {
  if (IS_INTRESOURCE(asked)) {
    auto n = numberOf(have);
    return n &&
           *n == static_cast<WORD>(reinterpret_cast<std::uintptr_t>(asked));
  }
  if (sameName(have, asked)) return true;
  auto want = numberOf(asked);
  auto n = numberOf(have);
  return want && n && *want == *n;
}

template <class Resource, class List>
const Resource* findIn(const List& list, LPCSTR name) {
  if (!name) return nullptr;
  for (const Resource& r : list)
    if (answersTo(r.name, name)) return &r;
  return nullptr;
}

// Icons are shared and never destroyed: one handle per icon resource for the
// life of the System.
struct Icons {
  std::map<const IconResource*, WORD> handles;
  std::map<WORD, const IconResource*> icons;
};

}  // namespace

std::uint32_t iconColourRgb(IconColour c) {
  static constexpr std::uint32_t kPalette[16] = {
      0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
      0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
      0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
  };
  return kPalette[static_cast<std::uint8_t>(c) & 0x0F];
}

namespace detail {

const IconResource* iconOf(HICON hIcon) {
  if (!hIcon || !System::current()) return nullptr;
  const auto& icons = part<Icons>().icons;
  auto it = icons.find(hIcon.value);
  return it == icons.end() ? nullptr : it->second;
}

const MenuResource* findMenuResource(HINSTANCE hInstance, LPCSTR name) {
  const ModuleDef* module = moduleOf(hInstance);
  if (!module) return nullptr;
  return findIn<MenuResource>(module->menus, name);
}

}  // namespace detail

}  // namespace win16

using namespace win16;

HICON LoadIcon(HINSTANCE hInstance, LPCSTR lpIconName) {
  const ModuleDef* module = detail::moduleOf(hInstance);
  if (!module) return HICON();
  const IconResource* icon = findIn<IconResource>(module->icons, lpIconName);
  if (!icon) return HICON();
  Icons& icons = detail::part<Icons>();
  auto it = icons.handles.find(icon);
  if (it != icons.handles.end()) return HICON(it->second);
  if (icons.icons.size() >= 0xFFFF) return HICON();
  WORD h = static_cast<WORD>(icons.icons.size() + 1);
  icons.handles.emplace(icon, h);
  icons.icons.emplace(h, icon);
  return HICON(h);
}

int LoadString(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int nBufferMax) {
  const ModuleDef* module = detail::moduleOf(hInstance);
  if (!module || !lpBuffer || nBufferMax <= 0) return 0;
  for (const StringResource& s : module->strings) {
    if (s.id != uID) continue;
    const std::size_t n = std::min<std::size_t>(
        s.text.size(), static_cast<std::size_t>(nBufferMax - 1));
    std::memcpy(lpBuffer, s.text.data(), n);
    lpBuffer[n] = '\0';
    return static_cast<int>(n);
  }
  // No such string: the caller still gets a terminated, empty text.
  lpBuffer[0] = '\0';
  return 0;
}
