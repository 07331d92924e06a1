// Drop objects: the paths a person dropped on a window, handed to the
// program as an HDROP with WM_DROPFILES and queried with DragQueryFile until
// DragFinish frees them.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/internal.h"

namespace win16 {
namespace {

// A program counts the files of a drop in a signed 16-bit word: a larger
// drop reaches it in parts of at most this many.
constexpr std::size_t kMaxDropFiles = 0x7FFF;

struct Drop {
  std::vector<std::string> paths;
  POINT pt{};
};

struct Drops {
  std::map<WORD, Drop> live;
  WORD next = 1;
};

Drop* find(HDROP h) {
  if (!h || !System::current()) return nullptr;
  auto& drops = detail::part<Drops>().live;
  auto it = drops.find(h.value);
  return it == drops.end() ? nullptr : &it->second;
}

}  // namespace

namespace detail {

HDROP makeDrop(const std::vector<std::string>& paths, POINT pt) {
  Drops& drops = part<Drops>();
  if (drops.live.size() >= 0xFFFF) return HDROP();
  WORD h = drops.next;
  while (h == 0 || drops.live.count(h)) ++h;
  drops.next = static_cast<WORD>(h + 1);
  Drop& d = drops.live[h];
  // A path with a NUL byte inside would reach the program as a shorter,
  // different path; such an item is left out of the drop.
  std::copy_if(
      paths.begin(), paths.end(), std::back_inserter(d.paths),
      [](const std::string& p) { return p.find('\0') == std::string::npos; });
  d.pt = pt;
  return HDROP(h);
}

bool postDrop(HWND target, const std::vector<std::string>& paths, POINT pt) {
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  std::copy_if(
      paths.begin(), paths.end(), std::back_inserter(kept),
      [](const std::string& p) { return p.find('\0') == std::string::npos; });
  std::size_t from = 0;
  do {
    const std::size_t n = std::min(kMaxDropFiles, kept.size() - from);
    const auto first = kept.begin() + static_cast<std::ptrdiff_t>(from);
    HDROP drop = makeDrop(
        std::vector<std::string>(first, first + static_cast<std::ptrdiff_t>(n)),
        pt);
    if (!drop) return false;
    if (!PostMessage(target, WM_DROPFILES, drop.value, 0)) {
      DragFinish(drop);
      return false;
    }
    from += n;
  } while (from < kept.size());
  return true;
}

}  // namespace detail

}  // namespace win16

using namespace win16;

UINT DragQueryFile(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch) {
  const Drop* d = find(hDrop);
  if (!d) return 0;
  if (iFile == 0xFFFF) return static_cast<UINT>(d->paths.size());
  if (iFile >= d->paths.size()) return 0;
  const std::string& path = d->paths[iFile];
  if (!lpszFile)
    return static_cast<UINT>(std::min<std::size_t>(path.size(), 0xFFFF));
  if (cch == 0) return 0;
  const std::size_t n = std::min<std::size_t>(path.size(), cch - 1u);
  std::memcpy(lpszFile, path.data(), n);
  lpszFile[n] = '\0';
  return static_cast<UINT>(n);
}

void DragFinish(HDROP hDrop) {
  if (!hDrop || !System::current()) return;
  detail::part<Drops>().live.erase(hDrop.value);
}
