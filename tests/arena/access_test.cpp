// Range checks, checked loads and stores, strings and record pointers over the script address space.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/arena.h"

namespace {

class ArenaAccess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ArenaInit()); }
};

uint32_t Top() { return arena_detail::g_top.load(); }

TEST_F(ArenaAccess, BadRangesAreRejectedAndLeaveOutputsAlone) {
  VmAddr block = ArenaAlloc(64);
  ASSERT_NE(block, 0u);
  const uint32_t top = Top();
  struct Case {
    VmAddr addr;
    uint32_t len;
  } cases[] = {
      {0, 1},           {1, 1},           {0xFFFF, 1},      {0xFFFE, 4},  // never-mapped low 64 KiB
      {top, 1},         {top - 2, 4},     {top - 1, 2},                   // straddling the top
      {0x7FFFFFFE, 4},  {0x80000000u, 1}, {0x80000000u, 4},               // around the allocation limit
      {0xFFFFFFFFu, 1}, {0xFFFFFFFDu, 4}, {0xFFFFFFFEu, 2},               // would wrap around
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.addr << " len " << c.len);
    EXPECT_FALSE(VmValid(c.addr, c.len));
    EXPECT_EQ(VmPtrChecked(c.addr, c.len), nullptr);
    // Loads and stores of the same width refuse too and leave the output alone.
    uint32_t w = 0x5A5A5A5A;
    uint16_t h = 0x5A5A;
    uint8_t b = 0x5A;
    bool loaded = c.len == 1 ? VmLoad8(c.addr, &b) : c.len == 2 ? VmLoad16(c.addr, &h) : VmLoad32(c.addr, &w);
    bool stored = c.len == 1 ? VmStore8(c.addr, 1) : c.len == 2 ? VmStore16(c.addr, 1) : VmStore32(c.addr, 1);
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(stored);
    EXPECT_EQ(w, 0x5A5A5A5Au);
    EXPECT_EQ(h, 0x5A5A);
    EXPECT_EQ(b, 0x5A);
  }
  // Huge lengths from a valid start.
  EXPECT_FALSE(VmValid(block, 0xFFFFFFFFu));
  EXPECT_FALSE(VmValid(block, top));
  uint8_t buf[4] = {1, 2, 3, 4};
  EXPECT_FALSE(VmRead(top - 2, buf, 4));
  EXPECT_EQ(buf[0], 1);
  // The last valid word and empty ranges are fine.
  EXPECT_TRUE(VmValid(top - 4, 4));
  EXPECT_TRUE(VmValid(top, 0));
  EXPECT_TRUE(VmValid(block, 64));
  EXPECT_TRUE(VmValid(kArenaFirstAddress, 0));
  EXPECT_FALSE(VmValid(0, 0));
  EXPECT_TRUE(IsArenaPointer(VmHost(block)));
  EXPECT_FALSE(IsArenaPointer(&top));
  EXPECT_EQ(VmAddrOf(VmHost(block)), block);
  ArenaFree(block);
}

TEST_F(ArenaAccess, StoresOutsideTheArenaWriteNothing) {
  // A store refused at the top must not touch the last valid bytes either.
  VmAddr block = ArenaAlloc(16);  // something is committed
  ASSERT_NE(block, 0u);
  const uint32_t top = Top();
  ASSERT_TRUE(VmStore32(top - 4, 0x11223344));
  EXPECT_FALSE(VmStore32(top - 2, 0xAABBCCDD));
  EXPECT_FALSE(VmStore16(top - 1, 0xAABB));
  EXPECT_FALSE(VmWrite(top - 3, "abcdef", 6));
  uint32_t w = 0;
  ASSERT_TRUE(VmLoad32(top - 4, &w));
  EXPECT_EQ(w, 0x11223344u);
  EXPECT_TRUE(VmStore32(top - 4, 0));
  ArenaFree(block);
}

TEST_F(ArenaAccess, MisalignedLoadsAndStoresAreLittleEndian) {
  VmAddr block = ArenaAlloc(64);
  ASSERT_NE(block, 0u);
  uint8_t* host = VmHost(block);
  for (uint32_t off = 0; off < 8; off++) {
    SCOPED_TRACE(off);
    std::memset(host, 0xEE, 64);
    ASSERT_TRUE(VmStore32(block + off, 0x04030201u));
    ASSERT_TRUE(VmStore16(block + 16 + off, 0x0B0Au));
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(host[off + i], i + 1);
    EXPECT_EQ(host[off + 4], 0xEE);
    if (off > 0) {
      EXPECT_EQ(host[off - 1], 0xEE);
    }
    EXPECT_EQ(host[16 + off], 0x0A);
    EXPECT_EQ(host[16 + off + 1], 0x0B);
    EXPECT_EQ(host[16 + off + 2], 0xEE);
    uint32_t w = 0;
    uint16_t h = 0;
    uint8_t b = 0;
    ASSERT_TRUE(VmLoad32(block + off, &w));
    ASSERT_TRUE(VmLoad16(block + 16 + off, &h));
    ASSERT_TRUE(VmLoad8(block + off + 3, &b));
    EXPECT_EQ(w, 0x04030201u);
    EXPECT_EQ(h, 0x0B0Au);
    EXPECT_EQ(b, 4);
    ASSERT_TRUE(VmStore8(block + off, 0x77));
    EXPECT_EQ(host[off], 0x77);
  }
  char out[4] = {};
  ASSERT_TRUE(VmWrite(block + 3, "xyz", 3));
  ASSERT_TRUE(VmRead(block + 3, out, 3));
  EXPECT_STREQ(out, "xyz");
  ArenaFree(block);
}

TEST_F(ArenaAccess, StringLength) {
  VmAddr block = ArenaAlloc(32);
  ASSERT_NE(block, 0u);
  std::memcpy(VmHost(block), "hello", 6);
  EXPECT_EQ(VmStrLen(block), 5);
  EXPECT_EQ(VmStrLen(block + 5), 0);
  EXPECT_EQ(VmStrLen(block, 3), 3);  // no NUL within the limit
  EXPECT_EQ(VmStrLen(block, 5), 5);
  EXPECT_EQ(VmStrLen(block, 0), 0);
  EXPECT_EQ(VmStrLen(0), -1);
  EXPECT_EQ(VmStrLen(0xFFFF), -1);
  EXPECT_EQ(VmStrLen(0xFFFFFFF0u), -1);
  // A string that runs into the end of the committed space has no end.
  const uint32_t top = Top();
  ASSERT_TRUE(VmWrite(top - 4, "abcd", 4));
  EXPECT_EQ(VmStrLen(top - 4), -1);
  EXPECT_EQ(VmStrLen(top - 4, 4), 4);
  EXPECT_EQ(VmStrLen(top), -1);
  ASSERT_TRUE(VmStore32(top - 4, 0));
  ArenaFree(block);
}

TEST_F(ArenaAccess, RecordPointersAreChecked) {
  VmAddr block = ArenaAlloc(16);
  ASSERT_NE(block, 0u);
  VmPtr<uint32_t> p{block};
  EXPECT_TRUE(p);
  EXPECT_EQ(p.Get(), reinterpret_cast<uint32_t*>(VmHost(block)));
  EXPECT_NE(p.Get(4), nullptr);
  // A count whose byte length wraps around 32 bits must not pass as a short range.
  EXPECT_EQ(p.Get(0x40000001u), nullptr);
  EXPECT_EQ(p.Get(0xFFFFFFFFu), nullptr);
  VmPtr<uint32_t> null{0};
  EXPECT_FALSE(null);
  EXPECT_EQ(null.Get(), nullptr);
  VmPtr<uint64_t> high{Top() - 4};
  EXPECT_EQ(high.Get(), nullptr);
  ArenaFree(block);
}

}  // namespace
