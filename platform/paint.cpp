// Painting: update regions, device contexts over window surfaces, erasing
// with class brushes, icons, system colours and cursors.
#include <algorithm>
#include <array>

#include "platform/core.h"

namespace win16 {
namespace {

// System colours by index, as 0x00BBGGRR.
constexpr std::array<COLORREF, 21> kSysColours = {
    0x00C0C0C0,            // scroll bar
    core::kDesktopColour,  // background (desktop)
    0x00800000,            // active caption
    0x00FFFFFF,            // inactive caption
    0x00C0C0C0,            // menu
    0x00FFFFFF,            // window
    0x00000000,            // window frame
    0x00000000,            // menu text
    0x00000000,            // window text
    0x00FFFFFF,            // caption text
    0x00C0C0C0,            // active border
    0x00C0C0C0,            // inactive border
    0x00808080,            // application workspace
    0x00800000,            // highlight
    0x00FFFFFF,            // highlight text
    0x00C0C0C0,            // button face
    0x00808080,            // button shadow
    0x00808080,            // gray text
    0x00000000,            // button text
    0x00000000,            // inactive caption text
    0x00FFFFFF,            // button highlight
};

// Two rectangles that do not meet give the all-zero RECT, not one with its edges crossed:
// {0,0,10,10} and {20,0,30,10} would otherwise have left 20 and right 10.
RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top),
         std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return RECT{};
  return r;
}

bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The bounding box of both. An empty rectangle is left out, since its zero corner would stretch
// the result: {0,0,0,0} with {50,50,60,60} must give {50,50,60,60}, not {0,0,60,60}.
RECT unite(const RECT& a, const RECT& b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top),
          std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

RECT wholeSurface(const Window& w) {
  return {0, 0, w.surface.width, w.surface.height};
}

// Dereferences sys() unchecked, so a System must exist. The predicate marks handle values still in
// `dcs` as taken. An entry stays there until EndPaint, ReleaseDC or releaseDcsOf removes it.
HDC newDc(HWND hwnd, const RECT& clip, bool paint) {
  System::Impl& s = *core::sys();
  HDC h(core::allocate(s.nextDc, [&](WORD v) { return s.dcs.count(v) != 0; }));
  s.dcs[h.value] = DeviceContext{hwnd, clip, paint};
  return h;
}

void invalidate(Window& w, const RECT* rect, bool erase) {
  RECT all = wholeSurface(w);
  RECT r = rect ? intersect(*rect, all) : all;
  // A rectangle wholly off the surface changes nothing. A window whose surface is itself empty is
  // still marked pending, with an empty update rectangle.
  if (empty(r) && !empty(all)) return;
  // `update` counts only while updatePending is set. The region is a single rectangle, so
  // {0,0,10,10} followed by {20,20,30,30} becomes {0,0,30,30}, gap included.
  w.update = w.updatePending ? unite(w.update, r) : r;
  w.updatePending = true;
  // The flag is only raised here: a later call without erase must not cancel an erase already
  // asked for.
  if (erase) w.erasePending = true;
}

}  // namespace

namespace core {

// COLORREF has red in the low byte and the surface has blue there, so 0x00800000 becomes
// 0xFF000080. The desktop colour gets alpha 0 in place of 0xFF.
std::uint32_t argbOf(COLORREF c, bool desktop) {
  std::uint32_t r = c & 0xFF;
  std::uint32_t g = (c >> 8) & 0xFF;
  std::uint32_t b = (c >> 16) & 0xFF;
  return (desktop ? 0u : 0xFF000000u) | (r << 16) | (g << 8) | b;
}

void invalidateAll(HWND hwnd, bool erase, bool children) {
  Window* w = window(hwnd);
  if (!w) return;
  invalidate(*w, nullptr, erase);
  if (!children) return;
  // The loop walks a copy, so it does not depend on the window's own list staying put. A child
  // handle that no longer resolves just ends its branch.
  std::vector<HWND> kids = w->children;
  for (HWND k : kids) invalidateAll(k, erase, true);
}

void releaseDcsOf(HWND hwnd) {
  std::erase_if(sys()->dcs,
                [&](const auto& kv) { return kv.second.hwnd == hwnd; });
}

// The brush comes from the class of `hwnd`, but the pixels go to the window the DC belongs to,
// which may be another one. False means nothing was painted.
bool eraseWithClassBrush(HWND hwnd, HDC hdc) {
  Window* w = window(hwnd);
  DeviceContext* d = dc(hdc);
  if (!w || !d) return false;
  Window* target = window(d->hwnd);
  if (!target) return false;
  WORD brush = w->cls->wc.hbrBackground.value;
  // The brush value is a system colour index plus one, with 0 for no brush. With 21 colours, 1 to
  // 21 are accepted; 6 selects index 5, the window colour.
  if (brush == 0 || brush > kSysColours.size()) return false;
  int index = brush - 1;
  std::uint32_t pixel = argbOf(GetSysColor(index), index == COLOR_BACKGROUND);
  // The clip dates from when the DC was made, so it is cut to the surface's present size before
  // the unchecked pixel writes below.
  RECT r = intersect(d->clip, wholeSurface(*target));
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      target->surface
          .pixels[static_cast<std::size_t>(y) *
                      static_cast<std::size_t>(target->surface.width) +
                  static_cast<std::size_t>(x)] = pixel;
  detail::notifyHost(d->hwnd, kSurface);
  return true;
}

}  // namespace core
}  // namespace win16

using namespace win16;

void InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
  Window* w = core::window(hWnd);
  if (!w) return;
  invalidate(*w, lpRect, bErase != FALSE);
}

HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint) {
  Window* w = core::window(hWnd);
  if (!w || !lpPaint) return HDC();
  *lpPaint = PAINTSTRUCT{};
  ++w->paintsBegun;
  RECT r = w->updatePending ? w->update : RECT{};
  bool erase = w->updatePending && w->erasePending;
  // The pending state is taken and cleared before WM_ERASEBKGND goes out, so an invalidation made
  // by its handler survives for the next paint.
  w->updatePending = false;
  w->erasePending = false;
  w->update = {};
  // With no update pending the clip is empty, and drawing through this DC changes no pixels.
  HDC hdc = newDc(hWnd, r, true);
  lpPaint->hdc = hdc;
  lpPaint->rcPaint = r;
  lpPaint->fErase = FALSE;
  if (erase) {
    // The handler receives the DC in wParam. A zero result means the background was not erased,
    // and fErase then leaves that to the caller. `w` is not used after this call, because the
    // handler runs program code.
    LRESULT erased = SendMessage(hWnd, WM_ERASEBKGND, hdc.value, 0);
    lpPaint->fErase = erased ? FALSE : TRUE;
  }
  return hdc;
}

void EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
  if (!lpPaint) return;
  System::Impl* s = core::sys();
  if (!s) return;
  auto it = s->dcs.find(lpPaint->hdc.value);
  // The DC must belong to this window. A second EndPaint with the same structure finds no entry
  // and does nothing.
  if (it == s->dcs.end() || it->second.hwnd != hWnd) return;
  s->dcs.erase(it);
  detail::notifyHost(hWnd, kSurface);
}

HDC GetWindowDC(HWND hWnd) {
  Window* w = core::window(hWnd);
  if (!w) return HDC();
  // The layer draws no frame of its own: a window DC draws on the same
  // surface as the client area, which for an iconic window is the icon.
  return newDc(hWnd, wholeSurface(*w), false);
}

HDC GetDC(HWND hWnd) { return GetWindowDC(hWnd); }

int ReleaseDC(HWND hWnd, HDC hDC) {
  System::Impl* s = core::sys();
  if (!s) return 0;
  auto it = s->dcs.find(hDC.value);
  // A DC from BeginPaint is refused here and stays open until EndPaint.
  if (it == s->dcs.end() || it->second.hwnd != hWnd || it->second.paint)
    return 0;
  s->dcs.erase(it);
  detail::notifyHost(hWnd, kSurface);
  return 1;
}

BOOL DrawIcon(HDC hDC, int x, int y, HICON hIcon) {
  DeviceContext* d = core::dc(hDC);
  if (!d) return FALSE;
  Window* w = core::window(d->hwnd);
  const IconResource* icon = detail::iconOf(hIcon);
  if (!w || !icon) return FALSE;
  RECT clip = intersect(d->clip, wholeSurface(*w));
  for (int iy = 0; iy < core::kIconSize; ++iy) {
    int sy = y + iy;
    if (sy < clip.top || sy >= clip.bottom) continue;
    for (int ix = 0; ix < core::kIconSize; ++ix) {
      int sx = x + ix;
      // Skipped pixels keep what lies beneath. The position may be negative: with x = -8 and a
      // clip starting at 0, columns 0 to 7 of the icon are passed over.
      if (sx < clip.left || sx >= clip.right || !icon->opaque[iy][ix]) continue;
      std::uint32_t rgb =
          iconColourRgb(static_cast<IconColour>(icon->colour[iy][ix] & 0x0F));
      // The palette colour is already 0xRRGGBB, so unlike a COLORREF it needs no swap of red and
      // blue, only the opaque alpha.
      w->surface.pixels[static_cast<std::size_t>(sy) *
                            static_cast<std::size_t>(w->surface.width) +
                        static_cast<std::size_t>(sx)] = 0xFF000000u | rgb;
    }
  }
  detail::notifyHost(d->hwnd, kSurface);
  return TRUE;
}

DWORD GetSysColor(int nIndex) {
  if (nIndex < 0 || nIndex >= static_cast<int>(kSysColours.size())) return 0;
  return kSysColours[static_cast<std::size_t>(nIndex)];
}

HCURSOR LoadCursor(HINSTANCE hInstance, LPCSTR lpCursorName) {
  // The platform's own cursors only; programs here bring none.
  if (hInstance || !lpCursorName || !IS_INTRESOURCE(lpCursorName))
    return HCURSOR();
  auto id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(lpCursorName));
  if (id < 32512 || id > 32516) return HCURSOR();
  // Identifiers 32512 to 32516 become handles 1 to 5, so a valid cursor never gets the value 0.
  return HCURSOR(static_cast<WORD>(id - 32512 + 1));
}
