// The code space is bounded: a translation that would pass the room left for it writes nothing
// past it and is refused; its block runs as decoded ops, and a code space too full for a block is
// cleared at the next slice's start. Scripts run exactly as one instruction at a time whatever
// room is left when their blocks come to be translated.
#include <algorithm>
#include <cstring>
#include <vector>

#include "script/vm/native_code.h"
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

constexpr uint32_t kPasses = 40;
constexpr uint32_t kExitPass = 33;  // the pass on which one of the loop's jumps is taken
constexpr int kJumps = 140;
constexpr int kTakenJump = 100;

// A loop whose body is one long run of compares and conditional jumps that are not taken, each
// with its own way out (two blocks of the most instructions a block holds: the largest
// translations a script makes). On pass kExitPass one of them is taken, to a load from an
// address outside the arena when `fault` (an error there), else to the end. Returns the loop's
// address.
VmAddr BuildLongBranchyLoop(Asm& a, bool fault) {
  a.Emit(kOpMovImm, 0, 1, 0);
  const VmAddr head = a.Here();
  std::vector<size_t> exits;
  constexpr uint8_t kNotTaken[] = {kOpJe, kOpJg, kOpJae, kOpJa};  // r1 stays below 1000
  for (int k = 0; k < kJumps; k++) {
    a.Emit(kOpCmpImm, 1, 1, k == kTakenJump ? kExitPass : 1000u + static_cast<uint32_t>(k));
    exits.push_back(a.Emit(k == kTakenJump ? uint8_t{kOpJe} : kNotTaken[k % 4], 0, 0, 0));
  }
  a.Emit(kOpAdd, 1, 3);  // r3 += r1
  a.Emit(kOpAddImm, 1, 1, 1);
  a.Emit(kOpCmpImm, 1, 1, kPasses);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), head);
  const VmAddr out = a.Here();
  if (fault) a.Emit(kOpLoadSymL, 0, 5, 0x10);
  a.Emit(kOpRet);  // to the end mark: the context ends
  for (size_t at : exits) a.Patch(at, out);
  return head;
}

struct Outcome {
  std::vector<SliceState> slices;
  int error = -1;
  uint32_t clears = 0;    // times the block cache was cleared during the run
  size_t code_bytes = 0;  // machine code held at the end
  uint64_t native_entries = 0;  // entries into machine code
};

enum Way { kSingleSteps, kMachineCode };
constexpr size_t kAsItComes = ~size_t{0};

class CodeSpaceTest : public VmFixture {
 protected:
  void TearDown() override {
    SetThreadNativeCodeEnabled(true);
    SetThreadBlockCacheEnabled(true);
    VmFixture::TearDown();
  }

  // Runs the loop from a fresh cache, `room` bytes of code space left (kAsItComes: all of it),
  // its blocks translated at their `runs`-th run; records the state after every slice.
  Outcome Run(bool fault, Way way, int32_t runs, size_t room) {
    SetThreadNativeCodeEnabled(way == kMachineCode);
    SetThreadBlockCacheEnabled(way != kSingleSteps);
    SetThreadRunsBeforeTranslation(runs);
    Outcome out;
    BlockCache* cache = way == kSingleSteps ? nullptr : ThreadBlockCache();
    EXPECT_TRUE(cache || way == kSingleSteps);
    if (cache) {
      cache->Clear();
      std::memset(cache->slot_churn, 0, sizeof cache->slot_churn);
      // (Nothing is decoded yet: the slice's start has no reason to clear the cache again.)
      cache->trap_generation = g_trap_generation.load();
    }
    if (cache && room != kAsItComes) {
      EXPECT_TRUE(InitNativeBuffer(&cache->native));
      NativeBuffer& buf = cache->native;
      // (Only ever forward, on a line of its own: nothing translated is overwritten.)
      buf.used = std::max(buf.used, (buf.size - std::min(room, buf.size)) & ~size_t{15});
    }
    const uint32_t generation = cache ? cache->generation : 0;
    StartAt(ctx_->program);
    ctx_->r[7] = StackEnd() - 256;
    const uint32_t end_mark = 0xFFFFFFFFu;
    VmWrite(ctx_->r[7], &end_mark, 4);
    Asm a(ctx_->program);
    BuildLongBranchyLoop(a, fault);
    a.Commit();
    g_last_runtime_error = -1;
    const test_support::MachineCodeProbe probe;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 200 && ctx_->state == kScriptRunning && !g_stop_flag; i++) {
      RunScriptSlice(ctx_);
      out.slices.push_back(StateOf(ctx_));
    }
    ::testing::internal::GetCapturedStderr();
    out.error = g_last_runtime_error.load();
    out.native_entries = probe.Entries();
    if (cache) {
      out.clears = cache->generation - generation;
      out.code_bytes = cache->native.code ? cache->native.used - cache->native.fixed : 0;
    }
    g_stop_flag = 0;
    return out;
  }
};

void ExpectSameSlices(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.error, want.error);
  ASSERT_EQ(got.slices.size(), want.slices.size());
  for (size_t i = 0; i < want.slices.size(); i++)
    ASSERT_TRUE(got.slices[i] == want.slices[i])
        << "slice " << i << ": ip " << std::hex << got.slices[i].ip << " / " << want.slices[i].ip;
}

// Whatever room the code space has left when the loop's long blocks come to be translated (none,
// a little, too little for one of them), and whether they are
// translated as they are decoded or after some runs as decoded ops: the state after every slice
// and the error are the single steps'. A block that did not fit waits for the next slice, whose
// start clears the cache (blocks already linked to each other included), and is machine code
// from then on.
TEST_F(CodeSpaceTest, BlocksThatFindTooLittleRoomRunAsTheInterpreter) {
  for (bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "ends in an error" : "ends");
    const Outcome steps = Run(fault, kSingleSteps, 1, kAsItComes);
    ASSERT_GT(steps.slices.size(), 20u);
    ASSERT_EQ(steps.slices.back().state, fault ? kScriptAborted : kScriptEnded);
    ASSERT_EQ(steps.error == -1, !fault);
    for (int32_t runs : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << "translated at run " << runs);
      const Outcome roomy = Run(fault, kMachineCode, runs, kAsItComes);
      ExpectSameSlices(roomy, steps);
      EXPECT_EQ(roomy.clears, 0u);
      EXPECT_GT(roomy.native_entries, 0u);
      for (size_t room : {size_t{0}, size_t{64}, size_t{8192}, size_t{24576}}) {
        SCOPED_TRACE(::testing::Message() << room << " bytes left");
        const Outcome got = Run(fault, kMachineCode, runs, room);
        ExpectSameSlices(got, steps);
        EXPECT_GE(got.clears, 1u) << "the code space that filled is cleared";
        EXPECT_GE(got.code_bytes, size_t{50000}) << "the long blocks are translated after the clearing";
        EXPECT_GT(got.native_entries, 0u);
      }
    }
  }
}

// The translator itself, given a code space that ends right after the room (bytes past it
// marked): the smallest room a long block's translation takes is found, every room short of it
// refuses the block without writing past the room, keeps `used` where it was and marks the space
// full; that room and more take it. The same for the code that runs the block within a slice's
// end.
TEST_F(CodeSpaceTest, ATranslationNeverWritesPastItsRoom) {
  SetThreadRunsBeforeTranslation(1 << 20);  // decoded, not translated: the test translates
  Asm a(ctx_->program);
  const VmAddr head = BuildLongBranchyLoop(a, false);
  a.Commit();
  BlockCache* cache = ThreadBlockCache();
  ASSERT_NE(cache, nullptr);
  cache->Clear();
  const uint32_t top = arena_detail::g_top.load();
  CodeBlock* b = FindBlock(cache, ArenaBase(), top, head);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, static_cast<uint32_t>(kMaxBlockInstructions));
  FastOp* ops = cache->ops + b->ops;
  ASSERT_EQ(ops[0].kind, kFastLater);
  ops[0].kind = ops[0].pad;  // as TranslateLater hands it over

  NativeBuffer buf;
  ASSERT_TRUE(InitNativeBuffer(&buf));
  const size_t whole_space = buf.size;
  constexpr size_t kMarked = 4096;
  constexpr uint8_t kMark = 0xA5;
  // One translation into a space of buf.fixed + room bytes: its body, and whether every marked
  // byte past the space is as it was.
  auto translate = [&](size_t room, bool counted, bool* marks_kept) -> const void* {
    ResetNativeBuffer(&buf);
    buf.size = buf.fixed + room;
    std::memset(buf.code + buf.size, kMark, kMarked);
    uint32_t covered = 0;
    const void* body = counted ? TranslateCountedBlock(&buf, ops, b->count, top)
                               : TranslateBlock(&buf, ops, b->count, top, cache->blocks, cache->ops, &covered);
    *marks_kept = std::all_of(buf.code + buf.size, buf.code + buf.size + kMarked, [](uint8_t v) { return v == 0xA5; });
    buf.size = whole_space;
    return body;
  };
  for (bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "counted" : "whole block");
    bool kept = false;
    ASSERT_NE(translate(kNativeBlockBytes, counted, &kept), nullptr);
    // The smallest room that takes it: below it the translation is refused.
    size_t lo = 0, hi = kNativeBlockBytes;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (translate(mid, counted, &kept)) hi = mid;
      else lo = mid + 1;
      ASSERT_TRUE(kept) << "wrote past a room of " << mid;
    }
    const size_t need = lo;
    ASSERT_GT(need, counted ? size_t{10000} : size_t{30000});
    for (size_t room : {need - 1, need - 2, need - 5, need - 16, need - 100, need / 2, size_t{8}, size_t{0}}) {
      SCOPED_TRACE(::testing::Message() << room << " bytes of room, " << need << " needed");
      EXPECT_EQ(translate(room, counted, &kept), nullptr);
      EXPECT_TRUE(kept);
      EXPECT_EQ(buf.used, buf.fixed) << "a refused block takes no room";
      EXPECT_TRUE(buf.full);
      EXPECT_TRUE(NativeBufferFull(buf));
    }
    for (size_t room : {need, need + 1, need + 15, need + 4096}) {
      SCOPED_TRACE(::testing::Message() << room << " bytes of room, " << need << " needed");
      EXPECT_NE(translate(room, counted, &kept), nullptr);
      EXPECT_TRUE(kept);
      EXPECT_EQ(buf.used, buf.fixed + ((need + 15) & ~size_t{15}));
      EXPECT_FALSE(buf.full);
    }
  }
  // A run longer than a block holds is refused whatever the room.
  ResetNativeBuffer(&buf);
  std::vector<FastOp> longer(kMaxBlockInstructions + 2, ops[1]);
  uint32_t covered = 0;
  EXPECT_EQ(TranslateBlock(&buf, longer.data(), kMaxBlockInstructions + 1, top, cache->blocks, cache->ops, &covered),
            nullptr);
  EXPECT_EQ(TranslateCountedBlock(&buf, longer.data(), kMaxBlockInstructions + 1, top), nullptr);
  EXPECT_EQ(buf.used, buf.fixed);
  FreeNativeBuffer(&buf);
  cache->Clear();
}

}  // namespace
}  // namespace vmtest
