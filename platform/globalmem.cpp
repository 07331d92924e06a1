// Global memory: blocks named by 16-bit handles, locked to get at their
// bytes. Blocks never move here, so a locked pointer stays valid until the
// block is freed; a block cannot be freed while it is locked.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/internal.h"

namespace win16 {
namespace {

// The largest block: 256 MB, room for the whole of a record of the longest
// paths in a full list (about 140 MB). The period's enhanced mode gave at
// most 16 MB less 64 KB.
constexpr DWORD kMaxBlock = 0x10000000;

struct FreeBytes {
  void operator()(std::byte* p) const { std::free(p); }
};

struct Block {
  std::unique_ptr<std::byte, FreeBytes> bytes;  // null for an empty
                                                // moveable block
  DWORD size = 0;
  UINT flags = 0;
  unsigned locks = 0;
};

struct GlobalHeap {
  std::map<WORD, Block> blocks;
  WORD next = 1;
};

Block* find(HGLOBAL h) {
  if (!h || !System::current()) return nullptr;
  auto& blocks = detail::part<GlobalHeap>().blocks;
  auto it = blocks.find(h.value);
  return it == blocks.end() ? nullptr : &it->second;
}

}  // namespace

}  // namespace win16

using namespace win16;

HGLOBAL GlobalAlloc(UINT uFlags, DWORD dwBytes) {
  if (!System::current()) return HGLOBAL();
  GlobalHeap& heap = detail::part<GlobalHeap>();
  if (dwBytes > kMaxBlock || heap.blocks.size() >= 0xFFFF) return HGLOBAL();
  // A fixed block of no bytes is nothing; a moveable one is a handle with
  // no room, as a discarded block: its lock gives no pointer.
  if (dwBytes == 0 && !(uFlags & GMEM_MOVEABLE)) return HGLOBAL();

  Block block;
  block.size = dwBytes;
  block.flags = uFlags;
  if (dwBytes) {
    // calloc: a large block comes zeroed from the kernel, without a pass
    // over every page before it is used.
    void* p = (uFlags & GMEM_ZEROINIT) ? std::calloc(dwBytes, 1)
                                       : std::malloc(dwBytes);
    block.bytes.reset(static_cast<std::byte*>(p));
    if (!block.bytes) return HGLOBAL();
  }

  WORD h = heap.next;
  while (h == 0 || heap.blocks.count(h)) ++h;
  heap.next = static_cast<WORD>(h + 1);
  heap.blocks.emplace(h, std::move(block));
  return HGLOBAL(h);
}

LPVOID GlobalLock(HGLOBAL hMem) {
  Block* b = find(hMem);
  if (!b || !b->bytes) return nullptr;
  ++b->locks;
  return b->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  Block* b = find(hMem);
  if (!b || b->locks == 0) return FALSE;
  --b->locks;
  return b->locks != 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  Block* b = find(hMem);
  if (!b || b->locks != 0) return hMem;
  detail::part<GlobalHeap>().blocks.erase(hMem.value);
  return HGLOBAL();
}
