#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "support.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace bt;

class MemoryBuiltinTest : public BuiltinTest {
 protected:
  test_support::ScratchDir scratch_{"builtins_memory"};
  std::filesystem::path dir_ = scratch_.path();
};

TEST_F(MemoryBuiltinTest, HeapBlocks) {
  int32_t p = Call(bi_malloc, {100});
  ASSERT_NE(p, 0);
  std::memset(VmHost(p), 'q', 100);
  int32_t q = Call(bi_realloc, {p, 1000});
  ASSERT_NE(q, 0);
  EXPECT_EQ(Bytes(q, 100), std::string(100, 'q'));
  EXPECT_EQ(Call(bi_free, {q}), 1);
  EXPECT_EQ(Call(bi_free, {0}), 1);
  EXPECT_EQ(Call(bi_malloc, {-1}), 0);
  EXPECT_NE(Call(bi_malloc, {0}), 0);
  int32_t fresh = Call(bi_realloc, {0, 16});
  EXPECT_NE(fresh, 0);
  EXPECT_EQ(Call(bi_realloc, {fresh, 0}), 0);  // frees
}

TEST_F(MemoryBuiltinTest, ForeignPointersAreRefused) {
  int32_t p = Call(bi_malloc, {64});
  ASSERT_NE(p, 0);
  // Inside a block, a freed block, a small integer: none is a live block.
  EXPECT_EQ(Call(bi_free, {p + 8}), 0);
  EXPECT_EQ(Call(bi_realloc, {p + 8, 10}), 0);
  EXPECT_EQ(Call(bi_free, {p}), 1);
  EXPECT_EQ(Call(bi_free, {p}), 0);
  EXPECT_EQ(Call(bi_realloc, {p, 10}), 0);
  EXPECT_EQ(Call(bi_free, {12}), 0);
}

TEST_F(MemoryBuiltinTest, OnlyScriptHeapBlocksAreFreedOrResized) {
  // Blocks the engine owns (a regex region, any engine record or picture) are live arena blocks
  // too; a script must not free or resize them: 0, and the block stays the engine's.
  int32_t region = Call(bi_match_new, {});
  ASSERT_NE(region, 0);
  VmAddr engine = ArenaAlloc(256);
  for (int32_t block : {region, A(engine)}) {
    EXPECT_EQ(Call(bi_free, {block}), 0);
    EXPECT_EQ(Call(bi_realloc, {block, 64}), 0);
    EXPECT_EQ(Call(bi_realloc, {block, 0}), 0);
    EXPECT_TRUE(ArenaIsBlock(static_cast<VmAddr>(block)));
  }
  // The region is still the regex builtins' own: freeing it there succeeds once, and no later
  // malloc hands the engine block out.
  EXPECT_EQ(Call(bi_match_free, {region}), 1);
  for (int i = 0; i < 64; i++) EXPECT_NE(Call(bi_malloc, {256}), A(engine));
  ArenaFree(engine);
  // Blocks of strdup, strndup and mload are the script's and are freed with free.
  int32_t copy = Call(bi_strdup, {A(Put("text"))});
  int32_t part = Call(bi_strndup, {A(Put("text")), 2});
  ASSERT_NE(copy, 0);
  ASSERT_NE(part, 0);
  int32_t grown = Call(bi_realloc, {copy, 4000});
  ASSERT_NE(grown, 0);
  EXPECT_EQ(Get(grown), "text");
  EXPECT_EQ(Call(bi_free, {grown}), 1);
  EXPECT_EQ(Call(bi_free, {part}), 1);
  EXPECT_EQ(Call(bi_free, {copy == grown ? 12 : copy}), 0);  // the old address died with the move
}

TEST_F(MemoryBuiltinTest, CopyFillCompareSwap) {
  VmAddr a = Put("abcdef"), b = Put("ABCDEF");
  EXPECT_EQ(Call(bi_memcpy, {A(a), A(b), 3}), 1);
  EXPECT_EQ(Get(a), "ABCdef");
  EXPECT_EQ(Call(bi_memmove, {A(a + 1), A(a), 4}), 1);
  EXPECT_EQ(Get(a), "AABCdf");
  EXPECT_EQ(Call(bi_memset, {A(a), 0x1FF, 2}), 1);
  EXPECT_EQ(Bytes(a, 3),
            "\xFF\xFF"
            "B");
  VmAddr x = Put("abc"), y = Put("abd");
  EXPECT_EQ(Call(bi_memcmp, {A(x), A(y), 3}), -1);
  EXPECT_EQ(Call(bi_memcmp, {A(y), A(x), 3}), 1);
  EXPECT_EQ(Call(bi_memcmp, {A(x), A(y), 2}), 0);
  EXPECT_EQ(Call(bi_memcmp, {A(Put("\x80")), A(Put("\x01")), 1}), 1);  // unsigned bytes
  EXPECT_EQ(Call(bi_memswap, {A(x), A(y), 3}), 1);
  EXPECT_EQ(Get(x), "abd");
  EXPECT_EQ(Get(y), "abc");
}

TEST_F(MemoryBuiltinTest, NegativeAndZeroCountsDoNothing) {
  VmAddr a = Put("keep"), b = Put("gone");
  for (int n : {0, -1, INT32_MIN}) {
    EXPECT_EQ(Call(bi_memcpy, {A(a), A(b), n}), 1);
    EXPECT_EQ(Call(bi_memmove, {A(a), A(b), n}), 1);
    EXPECT_EQ(Call(bi_memset, {A(a), 'z', n}), 1);
    EXPECT_EQ(Call(bi_memswap, {A(a), A(b), n}), 1);
    EXPECT_EQ(Call(bi_memcmp, {A(a), A(b), n}), 0);
  }
  EXPECT_EQ(Get(a), "keep");
  EXPECT_EQ(Get(b), "gone");
}

TEST_F(MemoryBuiltinTest, RangesOutsideScriptMemoryAreRefused) {
  VmAddr a = Buffer(16);
  EXPECT_EQ(Call(bi_memcpy, {A(a), 0x100, 4}), 0);
  EXPECT_EQ(Call(bi_memset, {0x7FFFFFF0, 0, 100}), 0);
  EXPECT_EQ(Call(bi_memcmp, {A(a), 0x7FFFFFF0, 100}), 0);
}

TEST_F(MemoryBuiltinTest, MloadReadsAndZeroFills) {
  int saved = g_file_system;
  g_file_system = 3;  // loose files and archives
  std::string path = (dir_ / "builtins_mload.bin").string();
  std::ofstream(path, std::ios::binary) << "0123456789";
  int32_t whole = Call(bi_mload, {A(Put(path)), 0, 0});
  ASSERT_NE(whole, 0);
  EXPECT_EQ(Bytes(whole, 10), "0123456789");
  int32_t part = Call(bi_mload, {A(Put(path)), 4, 3});
  ASSERT_NE(part, 0);
  EXPECT_EQ(Bytes(part, 3), "456");
  // Asking for more than the file holds: the rest of the block is zeros.
  int32_t big = Call(bi_mload, {A(Put(path)), 8, 6});
  ASSERT_NE(big, 0);
  EXPECT_EQ(Bytes(big, 6), std::string("89\0\0\0\0", 6));
  EXPECT_EQ(Call(bi_mload, {A(Put(path + ".missing")), 0, 0}), 0);
  EXPECT_EQ(Call(bi_mload, {0, 0, 0}), 0);
  for (int32_t block : {whole, part, big}) EXPECT_EQ(Call(bi_free, {block}), 1);  // the script's own
  g_file_system = saved;
}

TEST_F(MemoryBuiltinTest, PackedFileClaimingMoreThanItsDataCanGiveIsRefused) {
  int saved = g_file_system;
  g_file_system = 3;
  // The packed-file header ("acp", a zero byte, the size most significant byte first) claiming
  // 1 GiB, and a few bytes of code stream: nothing near that size can come out of them.
  std::string bomb = std::string("acp\0", 4) + std::string("\x40\x00\x00\x00", 4) + std::string(24, '\x55');
  const std::string path = (dir_ / "bomb.acp").string();
  std::ofstream(path, std::ios::binary) << bomb;
  const VmAddr name = Put(path);
  const uint64_t committed = ArenaCommittedBytes(), live = ArenaLiveBytes();
  EXPECT_EQ(Call(bi_mload, {A(name), 0, 0}), 0);
  EXPECT_LT(ArenaCommittedBytes() - committed, uint64_t{1} << 20);
  EXPECT_EQ(ArenaLiveBytes(), live);
  g_file_system = saved;
}

}  // namespace
