// The list box control, window class "listbox": a column of text lines with
// at most one selected line. With LBS_SORT the lines are kept in order; with
// LBS_NOTIFY the parent hears of the user's selection changes and
// double-clicks (and Enter on the selected line) through WM_COMMAND.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/internal.h"
#include "platform/listbox_lines.h"

namespace win16 {
namespace {

// Height of one line in pixels; a page is what fits in the client area.
constexpr int kLineHeight = 16;

// Indexes and counts are signed 16-bit words: a list holds at most this
// many lines, and a line more is out of space.
constexpr std::size_t kMaxLines = 0x7FFF;

struct ListBox {
  DWORD style = 0;
  detail::ListLines lines;
  int selection = -1;
};

// The control's state, made on first use. A shared owner, so that a parent
// that destroys the control while it handles a notification leaves the
// state alive until the control's own code has returned.
std::shared_ptr<ListBox> stateOf(HWND hwnd) {
  std::shared_ptr<void>* slot = detail::controlData(hwnd);
  if (!slot) return nullptr;
  if (!*slot) *slot = std::make_shared<ListBox>();
  return std::static_pointer_cast<ListBox>(*slot);
}

// The control's state where it has one, without making it.
const ListBox* existingState(HWND hwnd) {
  std::shared_ptr<void>* slot = detail::controlData(hwnd);
  return slot && *slot ? static_cast<const ListBox*>(slot->get()) : nullptr;
}

// Whether `hwnd` is still the list box whose state is `lb`.
bool alive(HWND hwnd, const std::shared_ptr<ListBox>& lb) {
  std::shared_ptr<void>* slot = detail::controlData(hwnd);
  return slot && slot->get() == lb.get();
}

// A list box index travels as a signed 16-bit word.
int indexOf(WPARAM wParam) { return static_cast<std::int16_t>(wParam); }

bool validIndex(const ListBox& lb, int index) {
  return index >= 0 && index < static_cast<int>(lb.lines.size());
}

void changed(HWND hwnd) { detail::notifyHost(hwnd, kContents); }

void notifyParent(HWND hwnd, const ListBox& lb, WORD code) {
  if (!(lb.style & LBS_NOTIFY)) return;
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  WPARAM id = GetWindowWord(hwnd, GWW_ID);
  SendMessage(parent, WM_COMMAND, id, MAKELONG(hwnd.value, code));
}

LRESULT outOfSpace(HWND hwnd, const ListBox& lb) {
  notifyParent(hwnd, lb, LBN_ERRSPACE);
  return LB_ERRSPACE;
}

// Inserts the line at `index` (or, when `sorted`, at its place in the
// order, after every line equal to it) and returns where it went.
LRESULT insertLine(HWND hwnd, ListBox& lb, int index, LPCSTR text,
                   bool sorted) {
  if (!text) return LB_ERR;
  if (lb.lines.size() >= kMaxLines) return outOfSpace(hwnd, lb);
  try {
    std::string_view line(text);
    if (sorted) index = static_cast<int>(lb.lines.sortedPlace(line));
    lb.lines.insert(static_cast<std::size_t>(index), line);
  } catch (const std::bad_alloc&) {
    return outOfSpace(hwnd, lb);
  } catch (const std::length_error&) {
    return outOfSpace(hwnd, lb);
  }
  if (lb.selection >= index) ++lb.selection;
  changed(hwnd);
  return index;
}

LRESULT addString(HWND hwnd, ListBox& lb, LPCSTR text) {
  return insertLine(hwnd, lb, static_cast<int>(lb.lines.size()), text,
                    (lb.style & LBS_SORT) != 0);
}

LRESULT insertString(HWND hwnd, ListBox& lb, int index, LPCSTR text) {
  if (index == -1) index = static_cast<int>(lb.lines.size());
  if (index < 0 || index > static_cast<int>(lb.lines.size())) return LB_ERR;
  return insertLine(hwnd, lb, index, text, false);
}

LRESULT deleteString(HWND hwnd, ListBox& lb, int index) {
  if (!validIndex(lb, index)) return LB_ERR;
  lb.lines.erase(static_cast<std::size_t>(index));
  if (lb.selection == index)
    lb.selection = -1;
  else if (lb.selection > index)
    --lb.selection;
  changed(hwnd);
  return static_cast<LRESULT>(lb.lines.size());
}

int pageOf(HWND hwnd) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  const int visible = (rc.bottom - rc.top) / kLineHeight;
  return std::max(1, visible - 1);
}

// The line a navigation key moves the selection to.
int keyTarget(HWND hwnd, const ListBox& lb, WPARAM key) {
  const int last = static_cast<int>(lb.lines.size()) - 1;
  const int from = lb.selection;
  switch (key) {
    case VK_UP:
      return from < 0 ? 0 : std::max(0, from - 1);
    case VK_DOWN:
      return from < 0 ? 0 : std::min(last, from + 1);
    case VK_HOME:
      return 0;
    case VK_END:
      return last;
    case VK_PRIOR:
      return from < 0 ? 0 : std::max(0, from - pageOf(hwnd));
    case VK_NEXT:
      return std::min(last, (from < 0 ? 0 : from) + pageOf(hwnd));
    default:
      return -1;
  }
}

// The user moves the selection to `index`; tells the parent when it moved.
bool userSelect(HWND hwnd, const std::shared_ptr<ListBox>& lb, int index) {
  if (lb->selection == index) return false;
  lb->selection = index;
  changed(hwnd);
  notifyParent(hwnd, *lb, LBN_SELCHANGE);
  return true;
}

bool keyDown(HWND hwnd, const std::shared_ptr<ListBox>& lb, WPARAM key) {
  if (lb->lines.empty()) return false;
  // Enter chooses the selected line, as a double-click on it would.
  if (key == VK_RETURN) {
    if (!validIndex(*lb, lb->selection)) return false;
    notifyParent(hwnd, *lb, LBN_DBLCLK);
    return true;
  }
  const int target = keyTarget(hwnd, *lb, key);
  if (target < 0) return false;
  return userSelect(hwnd, lb, target);
}

}  // namespace

namespace detail {

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ListBox> lb = stateOf(hwnd);
  if (!lb) return DefWindowProc(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
      if (cs) lb->style = static_cast<DWORD>(cs->style);
      return 0;
    }
    case LB_ADDSTRING:
      return addString(hwnd, *lb, reinterpret_cast<LPCSTR>(lParam));
    case LB_INSERTSTRING:
      return insertString(hwnd, *lb, indexOf(wParam),
                          reinterpret_cast<LPCSTR>(lParam));
    case LB_DELETESTRING:
      return deleteString(hwnd, *lb, indexOf(wParam));
    case LB_RESETCONTENT:
      lb->lines.clear();
      lb->selection = -1;
      changed(hwnd);
      return LB_OKAY;
    case LB_SETCURSEL: {
      const int index = indexOf(wParam);
      if (index != -1 && !validIndex(*lb, index)) return LB_ERR;
      if (lb->selection != index) {
        lb->selection = index;
        changed(hwnd);
      }
      // Clearing the selection answers LB_ERR as well, as it always has.
      return index == -1 ? LB_ERR : index;
    }
    case LB_GETCURSEL:
      return lb->selection < 0 ? LB_ERR : lb->selection;
    case LB_GETTEXT: {
      const int index = indexOf(wParam);
      if (!validIndex(*lb, index)) return LB_ERR;
      std::string_view line = lb->lines.at(static_cast<std::size_t>(index));
      auto* out = reinterpret_cast<char*>(lParam);
      if (!out) return LB_ERR;
      std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\0';
      return static_cast<LRESULT>(line.size());
    }
    case LB_GETTEXTLEN: {
      const int index = indexOf(wParam);
      if (!validIndex(*lb, index)) return LB_ERR;
      return static_cast<LRESULT>(
          lb->lines.at(static_cast<std::size_t>(index)).size());
    }
    case LB_GETCOUNT:
      return static_cast<LRESULT>(lb->lines.size());
    case WM_KEYDOWN:
      keyDown(hwnd, lb, wParam);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

ListBoxView listBoxView(HWND list, bool withLines) {
  ListBoxView view;
  const ListBox* lb = existingState(list);
  if (!lb) return view;
  if (withLines) view.lines = lb->lines.all();
  view.count = static_cast<int>(lb->lines.size());
  view.selection = lb->selection;
  view.notify = (lb->style & LBS_NOTIFY) != 0;
  view.sorted = (lb->style & LBS_SORT) != 0;
  return view;
}

std::string listBoxLine(HWND list, int index) {
  const ListBox* lb = existingState(list);
  if (!lb || !validIndex(*lb, index)) return {};
  return std::string(lb->lines.at(static_cast<std::size_t>(index)));
}

void forEachListBoxLine(HWND list,
                        const std::function<void(std::string_view)>& take) {
  if (const ListBox* lb = existingState(list)) lb->lines.forEach(take);
}

bool listBoxInput(HWND list, ListInput kind, int value) {
  std::shared_ptr<ListBox> lb = stateOf(list);
  // A disabled list box takes no input from the user.
  if (!lb || (lb->style & WS_DISABLED)) return false;
  switch (kind) {
    case ListInput::Click:
      if (!validIndex(*lb, value)) return false;
      userSelect(list, lb, value);
      return true;
    case ListInput::DoubleClick:
      // Off the lines (below the last one) a double-click chooses nothing
      // and is not reported.
      if (!validIndex(*lb, value)) return false;
      userSelect(list, lb, value);
      if (!(lb->style & LBS_NOTIFY)) return true;
      if (!alive(list, lb)) return true;  // the parent destroyed it
      notifyParent(list, *lb, LBN_DBLCLK);
      return true;
    case ListInput::Key:
      if (value < 0 || value > 0xFFFF) return false;
      return keyDown(list, lb, static_cast<WPARAM>(value));
  }
  return false;
}

}  // namespace detail
}  // namespace win16
