// Global memory: allocation with its flags, locking and its count, freeing,
// and the failures of each call.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host.h"
#include "tests/platform/areas_harness.h"

namespace {

using areastest::QuietHost;

TEST(GlobalMemory, MoveableZeroedBlockLifecycle) {
  QuietHost host;
  win16::System sys(host);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20000);
  ASSERT_TRUE(h);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
  std::memset(p, 'x', 20000);  // every byte is there to be written

  // A second lock gives the same bytes and counts.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));   // still locked once
  EXPECT_FALSE(GlobalUnlock(h));  // now unlocked
  EXPECT_FALSE(GlobalUnlock(h));  // not locked at all: no count below zero
  EXPECT_EQ(GlobalFree(h), HGLOBAL());

  // The handle is gone.
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GlobalFree(h), h);
}

TEST(GlobalMemory, LockedBlockIsNotFreed) {
  QuietHost host;
  win16::System sys(host);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
  auto* p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  std::strcpy(p, "still here");
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_STREQ(p, "still here");
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GlobalFree(h), HGLOBAL());
}

TEST(GlobalMemory, BlocksAreSeparate) {
  QuietHost host;
  win16::System sys(host);
  HGLOBAL a = GlobalAlloc(GMEM_FIXED, 16);
  HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_NE(a, b);
  auto* pa = static_cast<char*>(GlobalLock(a));
  auto* pb = static_cast<char*>(GlobalLock(b));
  ASSERT_NE(pa, nullptr);
  ASSERT_NE(pb, nullptr);
  std::memset(pa, 'a', 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pb[i], 0);
  GlobalUnlock(a);
  GlobalUnlock(b);
  EXPECT_EQ(GlobalFree(a), HGLOBAL());
  EXPECT_EQ(GlobalLock(a), nullptr);
  EXPECT_NE(GlobalLock(b), nullptr);
  GlobalUnlock(b);
  EXPECT_EQ(GlobalFree(b), HGLOBAL());
}

TEST(GlobalMemory, FailuresTable) {
  QuietHost host;
  win16::System sys(host);
  struct Case {
    UINT flags;
    DWORD bytes;
  };
  for (Case c : {Case{GMEM_MOVEABLE, 0xFFFFFFFFu},
                 Case{GMEM_MOVEABLE | GMEM_ZEROINIT, 0x7FFFFFFFu},
                 Case{GMEM_FIXED, 0x10000001u}, Case{GMEM_FIXED, 0}}) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, flags " << c.flags);
    EXPECT_EQ(GlobalAlloc(c.flags, c.bytes), HGLOBAL());
  }
  // The largest block, 256 MB, holds the whole of a record of the longest
  // paths in a full list.
  HGLOBAL largest = GlobalAlloc(GMEM_MOVEABLE, 0x10000000u);
  ASSERT_TRUE(largest);
  auto* bytes = static_cast<char*>(GlobalLock(largest));
  ASSERT_NE(bytes, nullptr);
  bytes[0x10000000u - 1] = 'x';
  GlobalUnlock(largest);
  EXPECT_EQ(GlobalFree(largest), HGLOBAL());

  // An empty moveable block has a handle but nothing to lock.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(GlobalLock(empty), nullptr);
  EXPECT_EQ(GlobalFree(empty), HGLOBAL());

  EXPECT_EQ(GlobalLock(HGLOBAL()), nullptr);
  EXPECT_EQ(GlobalLock(HGLOBAL(0x7777)), nullptr);
  EXPECT_EQ(GlobalFree(HGLOBAL(0x7777)), HGLOBAL(0x7777));
}

TEST(GlobalMemory, NoSystemNoMemory) {
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 16), HGLOBAL());
  EXPECT_EQ(GlobalLock(HGLOBAL(1)), nullptr);
  EXPECT_EQ(GlobalFree(HGLOBAL(1)), HGLOBAL(1));
}

}  // namespace
