// The allocator of the script address space: sizes, zero-fill, resizing, bad frees and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/arena.h"

namespace {

class ArenaAllocTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ArenaInit()); }
};

// Sizes around every boundary the allocator has: tiny, class steps, the small/large split,
// page multiples and runs big enough to go back to the system when freed.
const uint32_t kSizes[] = {0,    1,    15,   16,    17,    255,   256,   257,    1000,   4096,
                           8191, 8192, 8193, 12288, 65535, 65536, 65537, 262144, 300000, 5u << 20};

// Fills a block with bytes derived from a seed, and checks them.
void Fill(VmAddr a, uint32_t n, uint32_t seed) {
  uint8_t* p = VmHost(a);
  for (uint32_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>((seed * 2654435761u + i * 40503u) >> 13);
}
bool Check(VmAddr a, uint32_t n, uint32_t seed) {
  const uint8_t* p = VmHost(a);
  for (uint32_t i = 0; i < n; i++)
    if (p[i] != static_cast<uint8_t>((seed * 2654435761u + i * 40503u) >> 13)) return false;
  return true;
}
bool AllZero(VmAddr a, uint32_t n) {
  const uint8_t* p = VmHost(a);
  for (uint32_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

TEST_F(ArenaAllocTest, BlocksAreUsableAlignedAndSized) {
  std::vector<VmAddr> blocks;
  for (uint32_t size : kSizes) {
    SCOPED_TRACE(size);
    VmAddr a = ArenaAllocRaw(size);
    ASSERT_NE(a, 0u);
    EXPECT_GE(a, kArenaFirstAddress);
    EXPECT_LT(static_cast<uint64_t>(a) + size, uint64_t{kArenaLimit});
    EXPECT_EQ(a % 16, 0u);
    EXPECT_TRUE(ArenaIsBlock(a));
    EXPECT_GE(ArenaBlockSize(a), std::max(size, 1u));
    EXPECT_TRUE(VmValid(a, ArenaBlockSize(a)));
    blocks.push_back(a);
  }
  // Size 0 gives distinct blocks.
  VmAddr z1 = ArenaAlloc(0), z2 = ArenaAlloc(0);
  EXPECT_NE(z1, 0u);
  EXPECT_NE(z1, z2);
  ArenaFree(z1);
  ArenaFree(z2);
  for (VmAddr a : blocks) {
    ArenaFree(a);
    EXPECT_FALSE(ArenaIsBlock(a));
    EXPECT_EQ(ArenaBlockSize(a), 0u);
  }
}

TEST_F(ArenaAllocTest, ZeroFilledEvenWhenMemoryIsReused) {
  for (uint32_t size : kSizes) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 3; round++) {
      // Dirty a few blocks of the size, free them, then ask for zeroed ones in their place.
      VmAddr dirty[4];
      for (VmAddr& d : dirty) {
        d = ArenaAllocRaw(size);
        ASSERT_NE(d, 0u);
        std::memset(VmHost(d), 0xA5, ArenaBlockSize(d));
      }
      for (VmAddr d : dirty) ArenaFree(d);
      VmAddr z[4];
      for (VmAddr& a : z) {
        a = ArenaAlloc(size);
        ASSERT_NE(a, 0u);
        EXPECT_TRUE(AllZero(a, ArenaBlockSize(a)));
      }
      for (VmAddr a : z) ArenaFree(a);
    }
  }
}

TEST_F(ArenaAllocTest, ReallocKeepsContents) {
  struct Step {
    uint32_t from, to;
  } steps[] = {
      {16, 24},       {24, 16},       {100, 1000},       {1000, 20},      {8000, 9000}, {9000, 8000},
      {20000, 40000}, {40000, 20000}, {70000, 5u << 20}, {5u << 20, 100}, {0, 300},     {300, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.from << " -> " << s.to);
    VmAddr a = ArenaAllocRaw(s.from);
    ASSERT_NE(a, 0u);
    Fill(a, s.from, s.from);
    // A neighbour allocated after it must not be disturbed by growing in place.
    VmAddr neighbour = ArenaAllocRaw(s.from);
    ASSERT_NE(neighbour, 0u);
    Fill(neighbour, s.from, s.from + 1);
    VmAddr b = ArenaRealloc(a, s.to);
    ASSERT_NE(b, 0u);
    EXPECT_GE(ArenaBlockSize(b), s.to);
    EXPECT_TRUE(Check(b, std::min(s.from, s.to), s.from));
    if (b != a) {
      EXPECT_FALSE(ArenaIsBlock(a));
    }
    // The whole new size is writable without touching the neighbour.
    std::memset(VmHost(b), 0x3C, s.to);
    EXPECT_TRUE(Check(neighbour, s.from, s.from + 1));
    ArenaFree(b);
    ArenaFree(neighbour);
  }
  // Growing a large block in place when the space behind it is free.
  VmAddr big = ArenaAllocRaw(64 * 1024);
  VmAddr behind = ArenaAllocRaw(256 * 1024);
  Fill(big, 64 * 1024, 7);
  ArenaFree(behind);
  VmAddr grown = ArenaRealloc(big, 200 * 1024);
  ASSERT_NE(grown, 0u);
  EXPECT_TRUE(Check(grown, 64 * 1024, 7));
  ArenaFree(grown);
}

TEST_F(ArenaAllocTest, ReallocEdges) {
  VmAddr fresh = ArenaRealloc(0, 40);  // null allocates
  ASSERT_NE(fresh, 0u);
  EXPECT_GE(ArenaBlockSize(fresh), 40u);
  Fill(fresh, 40, 9);
  // A failing resize leaves the block as it was.
  EXPECT_EQ(ArenaRealloc(fresh, 0xFFFFFFFFu), 0u);
  EXPECT_EQ(ArenaRealloc(fresh, kArenaLimit), 0u);
  EXPECT_TRUE(ArenaIsBlock(fresh));
  EXPECT_TRUE(Check(fresh, 40, 9));
  // Something that is not a block is neither resized nor freed.
  EXPECT_EQ(ArenaRealloc(fresh + 1, 100), 0u);
  EXPECT_EQ(ArenaRealloc(12345, 100), 0u);
  EXPECT_TRUE(Check(fresh, 40, 9));
  ArenaFree(fresh);
  EXPECT_EQ(ArenaRealloc(fresh, 100), 0u);  // freed
}

TEST_F(ArenaAllocTest, ImpossibleRequestsFail) {
  for (uint32_t size : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x7FFF0000u}) {
    EXPECT_EQ(ArenaAlloc(size), 0u) << size;
    EXPECT_EQ(ArenaAllocRaw(size), 0u) << size;
  }
}

TEST_F(ArenaAllocTest, ExhaustionFailsCleanlyAndRecovers) {
  // Take the whole space in big untouched blocks: every one ends below the limit, then it fails.
  std::vector<VmAddr> blocks;
  for (;;) {
    VmAddr a = ArenaAllocRaw(128u << 20);
    if (!a) break;
    EXPECT_LE(static_cast<uint64_t>(a) + (128u << 20), uint64_t{kArenaLimit});
    blocks.push_back(a);
    ASSERT_LT(blocks.size(), 20u);
  }
  EXPECT_GE(blocks.size(), 14u);
  EXPECT_LE(arena_detail::g_top.load(), kArenaLimit);
  VmAddr small = ArenaAlloc(64);  // small pieces may still fit
  if (small) ArenaFree(small);
  for (VmAddr a : blocks) ArenaFree(a);
  VmAddr again = ArenaAlloc(512u << 20);
  EXPECT_NE(again, 0u);
  ArenaFree(again);
}

TEST_F(ArenaAllocTest, BadFreesAreIgnored) {
  VmAddr small = ArenaAllocRaw(32);
  VmAddr large = ArenaAllocRaw(3 * 4096);
  ASSERT_TRUE(small && large);
  Fill(small, 32, 1);
  Fill(large, 3 * 4096, 2);
  const uint64_t live = ArenaLiveBytes();
  VmAddr freed = ArenaAllocRaw(48);
  ArenaFree(freed);
  std::mt19937 rng(1234);
  std::vector<VmAddr> bad = {small + 1, small + 16, small + 31, large + 1,   large + 4096, large + 8192,
                             freed,     1,          0xFFFF,     0x7FFFFFF0u, 0x80000000u,  0xFFFFFFFFu};
  for (int i = 0; i < 2000; i++) {
    VmAddr r = rng();
    if (r != small && r != large) bad.push_back(r);
  }
  for (VmAddr a : bad) ArenaFree(a);
  EXPECT_EQ(ArenaLiveBytes(), live);
  EXPECT_TRUE(ArenaIsBlock(small));
  EXPECT_TRUE(ArenaIsBlock(large));
  // Double free: the second is ignored and cannot hand the block out twice.
  ArenaFree(small);
  ArenaFree(small);
  VmAddr x = ArenaAllocRaw(32), y = ArenaAllocRaw(32);
  EXPECT_NE(x, y);
  ArenaFree(large);
  ArenaFree(large);
  VmAddr p = ArenaAllocRaw(3 * 4096), q = ArenaAllocRaw(3 * 4096);
  EXPECT_TRUE(p + 3 * 4096 <= q || q + 3 * 4096 <= p);
  for (VmAddr a : {x, y, p, q}) ArenaFree(a);
}

TEST_F(ArenaAllocTest, FreedSpaceIsReusedNotLeaked) {
  // Many rounds of mixed large blocks freed in random order must not keep growing the arena:
  // free runs coalesce and get reused.
  std::mt19937 rng(99);
  for (int round = 0; round < 5; round++) {
    std::vector<VmAddr> blocks;
    for (int i = 0; i < 200; i++) blocks.push_back(ArenaAllocRaw(8193 + rng() % (512 * 1024)));
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (VmAddr a : blocks) ArenaFree(a);
  }
  const uint64_t committed = ArenaCommittedBytes();
  for (int round = 0; round < 20; round++) {
    std::vector<VmAddr> blocks;
    for (int i = 0; i < 200; i++) blocks.push_back(ArenaAllocRaw(8193 + rng() % (512 * 1024)));
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (VmAddr a : blocks) ArenaFree(a);
  }
  EXPECT_LE(ArenaCommittedBytes(), committed + (64u << 20));
}

TEST_F(ArenaAllocTest, FreedPagesStayCommittedForReuseWithinABound) {
  ArenaTerm();
  ASSERT_TRUE(ArenaInit());
  EXPECT_EQ(ArenaRetainedBytes(), 0u);
  const uint32_t big = 4u << 20;
  // A freed picture-sized block is kept as it was: the next block of its size takes its pages
  // without going back to the system.
  VmAddr a = ArenaAllocRaw(big);
  ASSERT_NE(a, 0u);
  Fill(a, big, 7);
  ArenaFree(a);
  EXPECT_EQ(ArenaRetainedBytes(), big);
  VmAddr b = ArenaAllocRaw(big);
  EXPECT_EQ(b, a);
  EXPECT_TRUE(Check(b, big, 7));
  EXPECT_EQ(ArenaRetainedBytes(), 0u);
  // A zero-filled block over kept pages still reads as zero, also when it only partly overlaps them.
  ArenaFree(b);
  VmAddr z = ArenaAlloc(big + (1u << 20));
  ASSERT_NE(z, 0u);
  EXPECT_TRUE(AllZero(z, big + (1u << 20)));
  ArenaFree(z);

  // Freeing far more than the bound keeps at most the bound. Live guards between the blocks keep
  // the freed runs apart.
  std::vector<VmAddr> blocks, guards;
  for (int i = 0; i < 48; i++) {
    blocks.push_back(ArenaAllocRaw(big));
    guards.push_back(ArenaAllocRaw(3 * 4096));
    ASSERT_TRUE(blocks.back() && guards.back());
    for (uint32_t off = 0; off < big; off += 4096) VmHost(blocks.back())[off] = 1;
  }
  const uint64_t committed = ArenaCommittedBytes();
  std::mt19937 rng(5);
  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (VmAddr block : blocks) {
    ArenaFree(block);
    EXPECT_LE(ArenaRetainedBytes(), kArenaRetainLimit);
  }
  EXPECT_GE(ArenaRetainedBytes(), kArenaRetainLimit - big);  // the bound is used, not wasted
  // Kept or given back, the space is reused and every zero-filled block reads as zero.
  blocks.clear();
  for (int i = 0; i < 48; i++) {
    blocks.push_back(ArenaAlloc(big));
    ASSERT_NE(blocks.back(), 0u);
    EXPECT_TRUE(AllZero(blocks.back(), big)) << i;
  }
  EXPECT_EQ(ArenaCommittedBytes(), committed);
  EXPECT_EQ(ArenaRetainedBytes(), 0u);
  for (VmAddr block : blocks) ArenaFree(block);
  for (VmAddr guard : guards) ArenaFree(guard);
  EXPECT_LE(ArenaRetainedBytes(), kArenaRetainLimit);

  // Blocks too small to give back one by one still go back once their freed runs merge.
  std::vector<VmAddr> pieces;
  for (uint64_t total = 0; total < kArenaRetainLimit + (32u << 20); total += 16384) {
    pieces.push_back(ArenaAllocRaw(16384));
    ASSERT_NE(pieces.back(), 0u);
    std::memset(VmHost(pieces.back()), 1, 16384);
  }
  for (VmAddr piece : pieces) ArenaFree(piece);
  EXPECT_LE(ArenaRetainedBytes(), kArenaRetainLimit);
}

TEST_F(ArenaAllocTest, ThreadsNeverGetOverlappingBlocks) {
  constexpr int kThreads = 4;
  constexpr int kSteps = 6000;
  struct Held {
    VmAddr addr;
    uint32_t size;
    uint32_t seed;
  };
  std::vector<std::vector<Held>> kept(kThreads);
  std::atomic<int> failures{0};
  auto worker = [&](int t) {
    std::mt19937 rng(1000 + t);
    std::vector<Held>& held = kept[t];
    uint32_t serial = static_cast<uint32_t>(t) << 24;
    auto pick_size = [&]() -> uint32_t {
      uint32_t r = rng() % 100;
      if (r < 70) return rng() % 257;
      if (r < 95) return rng() % 8500;
      return rng() % (300 * 1024);
    };
    for (int step = 0; step < kSteps; step++) {
      uint32_t op = rng() % 10;
      if (held.size() < 8 || op < 4) {
        uint32_t size = pick_size();
        VmAddr a = (op & 1) ? ArenaAlloc(size) : ArenaAllocRaw(size);
        if (!a || !VmValid(a, size) || a + size > kArenaLimit) {
          failures++;
          continue;
        }
        if ((op & 1) && !AllZero(a, size)) failures++;
        Fill(a, size, ++serial);
        held.push_back({a, size, serial});
      } else if (op < 8 || held.size() > 200) {
        size_t i = rng() % held.size();
        if (!Check(held[i].addr, held[i].size, held[i].seed)) failures++;
        ArenaFree(held[i].addr);
        held[i] = held.back();
        held.pop_back();
      } else {
        size_t i = rng() % held.size();
        Held& h = held[i];
        if (!Check(h.addr, h.size, h.seed)) failures++;
        uint32_t size = pick_size();
        VmAddr b = ArenaRealloc(h.addr, size);
        if (!b) {
          failures++;
          continue;
        }
        if (!Check(b, std::min(size, h.size), h.seed)) failures++;
        Fill(b, size, ++serial);
        h = {b, size, serial};
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) threads.emplace_back(worker, t);
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // What is still held is intact and pairwise disjoint.
  std::vector<std::pair<VmAddr, uint32_t>> all;
  for (auto& held : kept)
    for (const Held& h : held) {
      EXPECT_TRUE(Check(h.addr, h.size, h.seed));
      all.push_back({h.addr, std::max(ArenaBlockSize(h.addr), 1u)});
    }
  std::sort(all.begin(), all.end());
  for (size_t i = 1; i < all.size(); i++) EXPECT_LE(all[i - 1].first + all[i - 1].second, all[i].first);
  for (auto& held : kept)
    for (const Held& h : held) ArenaFree(h.addr);
}

TEST_F(ArenaAllocTest, BlocksFreedByAnotherThread) {
  // Script threads pass blocks around: one thread's blocks are resized and freed by others.
  const uint64_t live = ArenaLiveBytes();
  constexpr int kBatches = 200;
  std::vector<std::vector<std::pair<VmAddr, uint32_t>>> batches(kBatches);
  std::atomic<int> made{0};
  std::atomic<int> failures{0};
  std::thread producer([&] {
    std::mt19937 rng(5);
    for (int b = 0; b < kBatches; b++) {
      for (int i = 0; i < 50; i++) {
        uint32_t size = rng() % 3 ? rng() % 300 : rng() % 20000;
        VmAddr a = ArenaAllocRaw(size);
        if (!a) failures++;
        Fill(a, size, a);
        batches[b].push_back({a, size});
      }
      made.store(b + 1, std::memory_order_release);
    }
  });
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; c++)
    consumers.emplace_back([&, c] {
      for (int b = c; b < kBatches; b += 3) {
        while (made.load(std::memory_order_acquire) <= b) std::this_thread::yield();
        for (auto [a, size] : batches[b]) {
          if (!Check(a, size, a)) failures++;
          VmAddr r = ArenaRealloc(a, size + 100);
          if (!r || !Check(r, size, a)) failures++;
          ArenaFree(r);
        }
      }
    });
  producer.join();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ArenaLiveBytes(), live);
}

TEST_F(ArenaAllocTest, TermReleasesAndInitStartsOver) {
  VmAddr a = ArenaAlloc(100);
  ASSERT_NE(a, 0u);
  ArenaTerm();
  EXPECT_FALSE(VmValid(a, 1));
  EXPECT_FALSE(ArenaIsBlock(a));
  ArenaFree(a);  // harmless
  ArenaTerm();   // twice is harmless
  ASSERT_TRUE(ArenaInit());
  EXPECT_EQ(ArenaLiveBytes(), 0u);
  VmAddr b = ArenaAlloc(100);
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(AllZero(b, 100));
  ArenaFree(b);
}

}  // namespace
