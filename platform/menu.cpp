// Menus: menus from resources, the system menu, items and their states, and
// a person opening a menu and choosing from it.
#include <algorithm>
#include <cstring>

#include "platform/core.h"

namespace win16 {
namespace {

// The state bits an item may store. build and AppendMenu mask incoming flags with these plus the
// separator and popup bits, so a lookup flag such as MF_BYPOSITION never ends up in an item.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED;

// Needs a current System. The menu is entered in the table at once, so its handle already counts
// as taken when a nested build asks for the next one.
HMENU newMenu() {
  System::Impl& s = *core::sys();
  HMENU h(core::allocate(s.nextMenu,
                         [&](WORD v) { return s.menus.count(v) != 0; }));
  s.menus[h.value] = Menu{};
  return h;
}

HMENU build(const std::vector<MenuItemResource>& items) {
  HMENU h = newMenu();
  // Items gather in a local vector because the recursive build below adds menus to the table. The
  // new menu is looked up by handle only after that, so no pointer into the table is held across
  // the recursion.
  std::vector<MenuItem> built;
  for (const MenuItemResource& r : items) {
    MenuItem item;
    item.text = r.text;
    item.id = r.id;
    item.flags = r.flags & (kStateBits | MF_SEPARATOR | MF_POPUP);
    if (r.flags & MF_POPUP) {
      item.popup = build(r.items);
      // A popup answers to its handle, not to a command, so any id in the resource is dropped.
      item.id = 0;
    }
    built.push_back(std::move(item));
  }
  core::menu(h)->items = std::move(built);
  return h;
}

// One line of the standard system menu; a null text stands for a separator.
struct DefaultItem {
  const char* text;
  UINT id;
};

constexpr DefaultItem kSystemItems[] = {
    {"&Restore", SC_RESTORE},
    {"&Move", SC_MOVE},
    {"&Size", SC_SIZE},
    {"Mi&nimize", SC_MINIMIZE},
    {"Ma&ximize", SC_MAXIMIZE},
    {nullptr, 0},
    {"&Close", SC_CLOSE},
    {nullptr, 0},
    {"S&witch To...", SC_TASKLIST},
};

// 1 when the item can be chosen, 0 when it or a popup holding it is grayed,
// -1 when the menu has no such item.
int choosable(HMENU hmenu, UINT id) {
  // The menu's own items are tried before its popups, so an id used in both places is judged by
  // the outer one.
  Menu* m = core::menu(hmenu);
  if (!m) return -1;
  constexpr UINT kOff = MF_GRAYED | MF_DISABLED;
  for (const MenuItem& it : m->items)
    if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == id)
      return (it.flags & kOff) ? 0 : 1;
  // A popup without the id gives -1 and the search goes on. A popup that has it ends the search,
  // and a grayed popup turns a 1 from inside into 0.
  for (const MenuItem& it : m->items)
    if (it.popup)
      if (int r = choosable(it.popup, id); r >= 0)
        return (it.flags & kOff) ? 0 : r;
  return -1;
}

// The platform keeps the standard items in step with the window's state
// before the program sees the menu.
void updateSystemItems(HMENU sysMenu, const Window& w) {
  // Replaces only the two enabling bits, so a check mark survives. An item the program no longer
  // has is skipped.
  auto set = [&](UINT id, bool enabled) {
    if (MenuItem* item = core::findItem(sysMenu, id, MF_BYCOMMAND))
      item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) |
                    (enabled ? MF_ENABLED : MF_GRAYED);
  };
  // For example, a minimized window that is not maximized and has both box styles gets Restore,
  // Move and Maximize enabled, with Size and Minimize grayed.
  bool normal = !w.iconic && !w.maximized;
  set(SC_RESTORE, !normal);
  set(SC_MOVE, !w.maximized);
  set(SC_SIZE, normal && (w.style & WS_THICKFRAME));
  set(SC_MINIMIZE, !w.iconic && (w.style & WS_MINIMIZEBOX));
  set(SC_MAXIMIZE, !w.maximized && (w.style & WS_MAXIMIZEBOX));
}

}  // namespace

namespace core {

// Removes the menu and the popups below it from the table. The popup handles are copied out first
// because the erase frees the items that hold them. Erasing before recursing also means that a
// popup reached a second time is no longer found and is skipped.
void destroyMenuTree(HMENU hmenu) {
  Menu* m = menu(hmenu);
  if (!m) return;
  std::vector<HMENU> popups;
  for (MenuItem& it : m->items)
    if (it.popup) popups.push_back(it.popup);
  sys()->menus.erase(hmenu.value);
  for (HMENU p : popups) destroyMenuTree(p);
}

// Builds a separate menu on each call, so changes a program makes to one window's system menu
// leave other windows alone.
HMENU copyDefaultSystemMenu() {
  HMENU h = newMenu();
  Menu* m = menu(h);
  for (const DefaultItem& d : kSystemItems) {
    MenuItem item;
    if (d.text) {
      item.text = d.text;
      item.id = d.id;
    } else {
      item.flags = MF_SEPARATOR;
    }
    m->items.push_back(item);
  }
  return h;
}

// Only a window without a parent and with WS_SYSMENU has a system menu. It is made on the first
// request with `create` set and then kept in the window; without `create` the result may be a null
// handle.
HMENU systemMenuFor(HWND hwnd, bool create) {
  Window* w = window(hwnd);
  if (!w || w->parent || !(w->style & WS_SYSMENU)) return HMENU();
  if (!w->sysMenu && create) w->sysMenu = copyDefaultSystemMenu();
  return w->sysMenu;
}

// True for `root` itself as well as for popups at any depth. A null root contains nothing, so
// windows without a menu drop out early.
bool menuContains(HMENU root, HMENU target) {
  if (!root) return false;
  if (root == target) return true;
  Menu* m = menu(root);
  if (!m) return false;
  for (MenuItem& it : m->items)
    if (it.popup && menuContains(it.popup, target)) return true;
  return false;
}

// By position, `id` is an index into this menu alone, and separators and popups count. By command,
// separators and popups are skipped, and the menu's own items come before nested ones. `owner`
// receives the menu that directly holds the item and stays untouched when nothing is found. The
// pointer leads into the item vector, so appending to that menu can invalidate it.
MenuItem* findItem(HMENU hmenu, UINT id, UINT flags, HMENU* owner) {
  Menu* m = menu(hmenu);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (id >= m->items.size()) return nullptr;
    if (owner) *owner = hmenu;
    return &m->items[id];
  }
  for (MenuItem& it : m->items) {
    if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == id) {
      if (owner) *owner = hmenu;
      return &it;
    }
  }
  for (MenuItem& it : m->items)
    if (it.popup)
      if (MenuItem* found = findItem(it.popup, id, flags, owner)) return found;
  return nullptr;
}

// The windows are collected first and the host is told afterwards, so the window table is not
// being walked while the host reacts.
void notifyMenuOwners(HMENU hmenu) {
  std::vector<HWND> owners;
  for (auto& [value, w] : sys()->windows)
    if (!w.parent &&
        (menuContains(w.menu, hmenu) || menuContains(w.sysMenu, hmenu)))
      owners.push_back(w.hwnd);
  for (HWND h : owners) detail::notifyHost(h, kMenu);
}

}  // namespace core

std::vector<MenuItemView> System::menuItems(HMENU hmenu) const {
  std::vector<MenuItemView> out;
  Menu* m = core::menu(hmenu);
  if (!m) return out;
  for (const MenuItem& it : m->items) {
    MenuItemView v;
    v.text = it.text;
    v.id = it.id;
    v.separator = (it.flags & MF_SEPARATOR) != 0;
    v.grayed = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    v.popup = it.popup;
    out.push_back(std::move(v));
  }
  return out;
}

// Asking is enough to create the menu when the window has none yet.
HMENU System::systemMenuOf(HWND hwnd) const {
  return core::systemMenuFor(hwnd, true);
}

std::vector<MenuItemView> System::openMenuBar(HWND hwnd) {
  Window* w = core::window(hwnd);
  if (!w || w->parent || !w->menu || w->iconic || !core::visibleOnScreen(*w))
    return {};
  HMENU m = w->menu;
  SendMessage(hwnd, WM_INITMENU, m.value, 0);
  // The handler of WM_INITMENU may have destroyed the window, so `w` is not used again after the
  // send.
  if (!core::window(hwnd)) return {};
  return menuItems(m);
}

std::vector<MenuItemView> System::openSystemMenu(HWND hwnd) {
  Window* w = core::window(hwnd);
  if (!w || !core::visibleOnScreen(*w)) return {};
  HMENU m = core::systemMenuFor(hwnd, true);
  if (!m) return {};
  // Done before WM_INITMENU, so the program's own changes in its handler have the last word.
  updateSystemItems(m, *w);
  SendMessage(hwnd, WM_INITMENU, m.value, 0);
  if (!core::window(hwnd)) return {};
  // Asked for again because the handler may have called GetSystemMenu with bRevert, which destroys
  // the menu `m` named.
  HMENU now = core::systemMenuFor(hwnd, true);
  return menuItems(now);
}

// The command is posted, not sent, so the program handles it when its message loop gets there.
// Both a grayed item (0) and a missing one (-1) are refused.
bool System::chooseMenuItem(HWND hwnd, UINT id) {
  Window* w = core::window(hwnd);
  if (!w || w->parent || !w->menu || w->iconic) return false;
  if (choosable(w->menu, id) != 1) return false;
  return PostMessage(hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0) != FALSE;
}

bool System::chooseSystemMenuItem(HWND hwnd, UINT id) {
  HMENU m = core::systemMenuFor(hwnd, true);
  if (!m || choosable(m, id) != 1) return false;
  return PostMessage(hwnd, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0) != FALSE;
}

}  // namespace win16

using namespace win16;

// Each call builds a new menu tree with handles of its own, even for the same resource.
HMENU LoadMenu(HINSTANCE hInstance, LPCSTR lpMenuName) {
  if (!core::sys() || !lpMenuName) return HMENU();
  const MenuResource* res = detail::findMenuResource(hInstance, lpMenuName);
  if (!res) return HMENU();
  return build(res->items);
}

HMENU GetMenu(HWND hWnd) {
  Window* w = core::window(hWnd);
  if (!w || w->parent) return HMENU();
  return w->menu;
}

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert) {
  Window* w = core::window(hWnd);
  if (!w || w->parent || !(w->style & WS_SYSMENU)) return HMENU();
  // Reverting only discards the window's copy and returns a null handle; the next request builds
  // the default menu afresh.
  if (bRevert) {
    if (w->sysMenu) {
      core::destroyMenuTree(w->sysMenu);
      w->sysMenu = HMENU();
      detail::notifyHost(hWnd, kMenu);
    }
    return HMENU();
  }
  return core::systemMenuFor(hWnd, true);
}

BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT uIDNewItem, LPCSTR lpNewItem) {
  Menu* m = core::menu(hMenu);
  if (!m) return FALSE;
  MenuItem item;
  item.flags = uFlags & (kStateBits | MF_SEPARATOR | MF_POPUP);
  if (uFlags & MF_SEPARATOR) {
    // A separator keeps no other flag and needs no text.
    item.flags = MF_SEPARATOR;
  } else {
    if (!lpNewItem) return FALSE;
    item.text = lpNewItem;
    if (uFlags & MF_POPUP) {
      // With MF_POPUP the id argument carries the handle of an existing menu. From then on that
      // menu belongs to this tree and is destroyed with it.
      HMENU popup(uIDNewItem);
      if (!core::menu(popup)) return FALSE;
      item.popup = popup;
    } else {
      item.id = uIDNewItem;
    }
  }
  m->items.push_back(std::move(item));
  core::notifyMenuOwners(hMenu);
  return TRUE;
}

// `uEnable` says both how to find the item and what its new state is. Graying an enabled item
// returns 0; doing it again returns MF_GRAYED and tells the host nothing, since nothing changed. A
// missing item gives -1.
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
  MenuItem* item = core::findItem(hMenu, uIDEnableItem, uEnable);
  if (!item) return -1;
  UINT previous = item->flags & (MF_GRAYED | MF_DISABLED);
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) |
                (uEnable & (MF_GRAYED | MF_DISABLED));
  if (previous != (item->flags & (MF_GRAYED | MF_DISABLED)))
    core::notifyMenuOwners(hMenu);
  return static_cast<BOOL>(previous);
}

int GetMenuString(HMENU hMenu, UINT uIDItem, LPSTR lpString, int nMaxCount,
                  UINT uFlag) {
  MenuItem* item = core::findItem(hMenu, uIDItem, uFlag);
  if (!item) return 0;
  // Without a usable buffer the full length is returned. Otherwise one byte is kept for the
  // terminator: "&Close" with nMaxCount 4 copies "&Cl" and returns 3.
  if (!lpString || nMaxCount <= 0) return static_cast<int>(item->text.size());
  std::size_t n = std::min<std::size_t>(
      item->text.size(), static_cast<std::size_t>(nMaxCount - 1));
  std::memcpy(lpString, item->text.data(), n);
  lpString[n] = '\0';
  return static_cast<int>(n);
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
  MenuItem* item = core::findItem(hMenu, uId, uFlags);
  if (!item) return static_cast<UINT>(-1);
  UINT state = item->flags & (kStateBits | MF_SEPARATOR | MF_POPUP);
  // A popup's item count goes above the low byte: an enabled popup of 5 items gives MF_POPUP |
  // 0x500. Popups are found only by position.
  if (Menu* popup = core::menu(item->popup))
    state = static_cast<UINT>(state | (popup->items.size() << 8));
  return state;
}
