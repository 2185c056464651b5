// Decoded code blocks: code that changes under them, slices that end inside a fused sequence,
// errors inside one, and flag bytes that are not 0 or 1.
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

using CodeCacheTest = VmFixture;

// A loop that patches the word of its own first instruction on the first pass, through each of
// the store forms; the second pass must run the patched instruction.
TEST_F(CodeCacheTest, StoresIntoRunningCodeTakeEffect) {
  struct Case {
    const char* name;
    bool byte_store;  // patch the low byte through movb (rD), rS
  };
  for (Case c : {Case{"movl sym", false}, Case{"movb (rD)", true}}) {
    SCOPED_TRACE(c.name);
    StartAt(ctx_->program);
    Asm a(ctx_->program);
    const VmAddr loop = a.Here();
    a.Emit(kOpMovImm, 0, 2, 11);  // patched to 22
    a.Emit(kOpAdd, 2, 3);         // r3 += r2
    a.Emit(kOpMovImm, 0, 0, 22);
    if (c.byte_store) {
      a.Emit(kOpMovImm, 0, 4, 0);
      a.Emit(kOpMovLabel, 0, 1, loop + 2);
      a.Emit(kOpAdd, 4, 1);
      a.Emit(kOpStoreIndB, 0, 1);  // movb (r1), r0
    } else {
      a.Emit(kOpStoreSymL, 0, 0, loop + 2);
    }
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Emit(kOpCmpImm, 5, 5, 2);
    size_t back = a.Emit(kOpJl, 0, 0, 0);
    a.Patch(back, loop);
    a.Trap(1);  // the default hook ends the slice
    a.Commit();
    RunScriptSlice(ctx_);
    EXPECT_EQ(ctx_->r[3], 33u) << "11 on the first pass, 22 on the second";
  }
}

// A block goes on through an unconditional jump: a store before the jump into code after its
// target (in another 64-byte line) takes effect at once, and the loop is not misled later.
TEST_F(CodeCacheTest, StoresAcrossAJumpTakeEffect) {
  Asm a(ctx_->program);
  const VmAddr loop = a.Here();
  a.Emit(kOpMovImm, 0, 0, 5);
  size_t patch = a.Emit(kOpStoreSymL, 0, 0, 0);
  size_t to_body = a.Emit(kOpJmp, 0, 0, 0);
  const VmAddr end = a.Here();
  a.Trap(1);
  for (int i = 0; i < 80; i++) a.Emit(kOpNop);
  a.Patch(to_body, a.Here());
  a.Patch(patch, a.Here() + 2);
  a.Emit(kOpMovImm, 0, 4, 1);  // patched to 5 before it first runs
  a.Emit(kOpAdd, 4, 5);        // r5 += r4
  a.Emit(kOpAddImm, 1, 1, 1);
  a.Emit(kOpCmpImm, 1, 1, 2);
  size_t back = a.Emit(kOpJl, 0, 0, 0);
  a.Patch(back, loop);
  size_t out = a.Emit(kOpJmp, 0, 0, 0);
  a.Patch(out, end);
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[5], 10u);
  EXPECT_EQ(ctx_->ip, end + 3);
}

// Code rewritten by the host between slices, or by a builtin during one, runs as it now stands.
TEST_F(CodeCacheTest, HostAndBuiltinWritesTakeEffect) {
  Asm a(ctx_->program);
  a.Emit(kOpMovImm, 0, 1, 5);
  a.Trap(1);
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[1], 5u);
  ASSERT_TRUE(VmStore32(ctx_->program + 2, 7));
  ctx_->ip = ctx_->program;
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[1], 7u) << "a host write between slices";
}

VmAddr g_patch_at;
int g_trap_calls;
int PatchingTrap(unsigned n, ScriptContext*) {
  if (n != 5) return 1;
  if (++g_trap_calls == 2) VmStore32(g_patch_at, 10);
  return 0;
}

TEST_F(CodeCacheTest, BuiltinRewritingCodeInALoop) {
  g_trap_calls = 0;
  SetTrapHandler(PatchingTrap);
  Asm a(ctx_->program);
  const VmAddr loop = a.Here();
  a.Trap(5);
  g_patch_at = a.Here() + 2;
  a.Emit(kOpMovImm, 0, 1, 1);  // patched to 10 by the second trap
  a.Emit(kOpAdd, 1, 2);
  a.Emit(kOpCmpImm, 2, 2, 3);
  size_t back = a.Emit(kOpJl, 0, 0, 0);
  a.Patch(back, loop);
  a.Trap(1);
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[2], 11u) << "1, then the patched 10";
  EXPECT_EQ(g_trap_calls, 2);
}

// The cache's check serial comes round again after 2^32 new serials: a block that did not run
// in all that time, checked under the serial it comes round to, must still be compared with
// memory. Block B is rewritten while it is not run; the serial is put just before its wrap (as
// after an hour of a game), and a few slices of another program bring it round to B's value.
// B is reached from block A through a jump's link or, in machine code, A's direct way to it.
TEST_F(CodeCacheTest, ABlockCheckedBeforeTheSerialWrappedIsComparedAgain) {
  Asm a(ctx_->program);
  const VmAddr block_a = a.Here();
  a.Emit(kOpAddImm, 4, 4, 1);  // r4: passes
  a.Emit(kOpCmpImm, 5, 5, 0);  // r5 = 0: the jump to B is always taken
  size_t to_b = a.Emit(kOpJe, 0, 0, 0);
  a.Trap(1);
  while (a.size() < 0x100) a.Emit(kOpNop);
  const VmAddr block_b = a.Here();
  a.Patch(to_b, block_b);
  a.Emit(kOpMovImm, 0, 1, 5);  // rewritten to 7
  a.Emit(kOpAdd, 1, 3);        // r3 += r1
  a.Emit(kOpCmpImm, 4, 4, 4);
  size_t back = a.Emit(kOpJl, 0, 0, 0);
  a.Patch(back, block_a);
  a.Trap(1);
  while (a.size() < 0x200) a.Emit(kOpNop);
  const VmAddr other = a.Here();
  a.Trap(1);
  a.Commit();
  auto run = [&](VmAddr ip) {
    StartAt(ip);
    RunScriptSlice(ctx_);  // each slice starts a new serial: the trap before it may have written code
  };
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "machine code" : "decoded blocks");
    SetThreadNativeCodeEnabled(native);
    BlockCache* cache = ThreadBlockCache();
    ASSERT_NE(cache, nullptr);
    cache->Clear();
    cache->serial = 0;
    ASSERT_TRUE(VmStore32(block_b + 2, 5));
    run(block_a);
    ASSERT_EQ(ctx_->r[3], 4u * 5);
    const int32_t b = cache->slot_block[BlockCache::SlotOf(block_b)];
    ASSERT_GE(b, 0);
    ASSERT_EQ(cache->blocks[b].start, block_b);
    const uint32_t checked = cache->blocks[b].checked;
    ASSERT_LT(checked, 3u) << "the three slices below must pass the wrap";
    ASSERT_TRUE(VmStore32(block_b + 2, 7));
    cache->serial = checked - 3;  // 2^32 - 3 new serials since B was checked
    run(other);
    run(other);
    run(block_a);
    EXPECT_EQ(ctx_->r[3], 4u * 7) << "B as memory now holds it";
  }
  SetThreadNativeCodeEnabled(true);
}

// After a clearing of the cache no block it held looks current to a link that names it (its
// index): neither one whose index is not handed out again nor, under the same serial, one
// whose index goes to a block of another start. The code then still runs as before.
TEST_F(CodeCacheTest, BlocksOfAClearedCacheNoLongerLookCurrent) {
  Asm a(ctx_->program);
  const VmAddr first = a.Here();
  a.Emit(kOpAddImm, 1, 1, 1);
  a.Emit(kOpAddImm, 2, 2, 2);
  a.Trap(1);
  const VmAddr second = a.Here();
  a.Emit(kOpAddImm, 3, 3, 3);
  a.Emit(kOpAddImm, 4, 4, 4);
  a.Trap(1);
  a.Commit();
  const uint32_t top = arena_detail::g_top.load();
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "machine code" : "decoded blocks");
    SetThreadNativeCodeEnabled(native);
    BlockCache* cache = ThreadBlockCache();
    ASSERT_NE(cache, nullptr);
    cache->Clear();
    const CodeBlock* f = FindBlock(cache, ArenaBase(), top, first);
    const CodeBlock* g = FindBlock(cache, ArenaBase(), top, second);
    ASSERT_TRUE(f && g);
    const size_t fi = static_cast<size_t>(f - cache->blocks), gi = static_cast<size_t>(g - cache->blocks);
    auto current = [&](size_t i, VmAddr start) {
      return cache->blocks[i].start == start && cache->blocks[i].checked == cache->serial;
    };
    ASSERT_TRUE(current(fi, first) && current(gi, second));
    cache->Clear();
    EXPECT_FALSE(current(fi, first));
    EXPECT_FALSE(current(gi, second));
    // Decoded again in the other order, each start gets the other's index.
    ASSERT_EQ(FindBlock(cache, ArenaBase(), top, second), &cache->blocks[fi]);
    EXPECT_FALSE(current(gi, second)) << "index " << gi << " is free again";
    EXPECT_TRUE(current(fi, second));
    StartAt(first);
    RunScriptSlice(ctx_);
    EXPECT_EQ(ctx_->r[1] + ctx_->r[2], 3u);
  }
  SetThreadNativeCodeEnabled(true);
}

// A freed context takes the marks of the code it ran with it, from its program and from its
// stack alike: otherwise whoever gets that memory next (a new context's stack most often) would
// have every store there checked against code that is gone, and every stack run over it would
// take the careful way.
TEST_F(CodeCacheTest, AFreedContextLeavesNoCodeMarks) {
  for (bool in_stack : {false, true}) {
    SCOPED_TRACE(in_stack ? "code in the stack" : "code in the program");
    ScriptContext* other = NewScriptContext(kProgramSize, kStackSize);
    ASSERT_NE(other, nullptr);
    const VmAddr at = ((in_stack ? other->stack : other->program) + 127) & ~63u;
    Asm a(at);
    const VmAddr loop = a.Here();
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Emit(kOpCmpImm, 5, 5, 3);
    a.Emit(kOpJl, 0, 0, loop);
    a.Trap(1);
    a.Commit();
    other->ip = at;
    RunScriptSlice(other);
    ASSERT_EQ(other->r[5], 3u);
    ASSERT_NE(CodeLineMap()[at >> 6], 0) << "the loop ran as a decoded block";
    FreeScriptContext(other);
    EXPECT_EQ(CodeLineMap()[at >> 6], 0);
  }
}

// A block that starts with a jump back to a loop at a lower address: the loop's own jump back
// to its head is not mistaken for an inner loop of the block's straight run (the block's kept
// bytes would then have been measured from its start back to the lower head, round 2^32).
TEST_F(CodeCacheTest, AFirstJumpBackIntoALoopKeepsTheBlocksBytes) {
  Asm a(ctx_->program);
  const VmAddr loop = a.Here();
  a.Emit(kOpAddImm, 3, 3, 10);
  a.Emit(kOpAddImm, 5, 5, 1);
  a.Emit(kOpCmpImm, 5, 5, 3);
  size_t back = a.Emit(kOpJl, 0, 0, 0);
  a.Patch(back, loop);
  a.Trap(1);
  for (int i = 0; i < 100; i++) a.Emit(kOpNop);
  const VmAddr start = a.Here();
  size_t to_loop = a.Emit(kOpJmp, 0, 0, 0);
  a.Patch(to_loop, loop);
  a.Commit();
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "machine code" : "decoded blocks");
    SetThreadNativeCodeEnabled(native);
    ThreadBlockCache()->Clear();
    StartAt(start);
    RunScriptSlice(ctx_);
    EXPECT_EQ(ctx_->r[3], 30u);
    EXPECT_EQ(ctx_->r[5], 3u);
  }
  SetThreadNativeCodeEnabled(true);
}

// A loop that rewrites the immediate of its first instruction with the pass number, on every
// pass or on its first 40 only: machine code runs it as decoded blocks do, slice after slice. A
// block whose code keeps changing is not translated again on every pass (the code space holds
// a few translations at most and is never filled), and one whose code settles is translated.
TEST_F(CodeCacheTest, CodeThatKeepsChangingIsNotTranslatedOnEveryPass) {
  constexpr uint32_t kPasses = 4000;
  struct Case {
    const char* name;
    uint32_t rewrites;  // passes whose r4 (after the increment) below this store it into the code
    uint32_t sum;       // r3 at the end: pass k adds the number stored by pass k - 1
  };
  const Case cases[] = {{"every pass", kPasses, (kPasses - 1) * kPasses / 2},
                        {"the first 40 passes", 40, 39 * 40 / 2 + (kPasses - 40) * 39}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Asm a(ctx_->program);
    const VmAddr loop = EmitRewritingLoop(a, c.rewrites, kPasses);
    const VmAddr end = a.Here();
    a.Commit();
    std::vector<SliceState> want;
    for (bool native : {false, true}) {
      SCOPED_TRACE(native ? "machine code" : "decoded blocks");
      SetThreadNativeCodeEnabled(native);
      ASSERT_TRUE(VmStore32(loop + 2, 0));
      NoteCodeWrittenFromHost();
      BlockCache* cache = ThreadBlockCache();
      ASSERT_NE(cache, nullptr);
      cache->Clear();
      const uint32_t generation = cache->generation;
      StartAt(loop);
      std::vector<SliceState> got;
      for (int i = 0; i < 1000 && ctx_->ip != end && ctx_->state == kScriptRunning; i++) {
        RunScriptSlice(ctx_);
        got.push_back(StateOf(ctx_));
      }
      EXPECT_EQ(ctx_->r[3], c.sum);
      if (!native) {
        want = got;
        continue;
      }
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); i++) ASSERT_TRUE(got[i] == want[i]) << "slice " << i;
      EXPECT_EQ(cache->generation, generation) << "the code space filled up";
      EXPECT_LT(cache->native.used - cache->native.fixed, size_t{32768});
      const CodeBlock* b = FindBlock(cache, ArenaBase(), arena_detail::g_top.load(), loop);
      ASSERT_NE(b, nullptr);
      if (c.rewrites < kPasses) {
        EXPECT_EQ(cache->ops[b->ops].kind, kFastNative) << "translated once it settled";
      }
    }
  }
  SetThreadNativeCodeEnabled(true);
}

// The same for a function that rewrites its own first instruction on its first 40 calls, called
// through a register from a loop in machine code (whose link takes it there without a look-up):
// once it settles, it is translated too.
TEST_F(CodeCacheTest, CodeThatSettlesIsTranslatedWhenMachineCodeGoesOnIntoIt) {
  constexpr uint32_t kCalls = 400;
  Asm a(ctx_->program);
  const size_t to_loop = a.Emit(kOpJmp, 0, 0, 0);
  const VmAddr function = a.Here();
  a.Emit(kOpMovImm, 0, 2, 0);  // rewritten with the call's number on the first 40 calls
  a.Emit(kOpAdd, 2, 3);        // r3 += r2
  a.Emit(kOpCmpImm, 4, 4, 40);
  const size_t over = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpStoreSymL, 4, 0, function + 2);
  a.Patch(over, a.Here());
  a.Emit(kOpRet);
  const VmAddr loop = a.Here();
  a.Patch(to_loop, loop);
  a.Emit(kOpMovImm, 0, 1, function);
  a.Emit(kOpAddImm, 4, 4, 1);
  a.Emit(kOpCallReg, 1, 0);
  a.Emit(kOpCmpImm, 4, 4, kCalls);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
  a.Trap(1);
  const VmAddr end = a.Here();
  a.Commit();
  BlockCache* cache = ThreadBlockCache();
  ASSERT_NE(cache, nullptr);
  cache->Clear();
  ctx_->r[7] = StackEnd() - 64;
  for (int i = 0; i < 100 && ctx_->ip != end && ctx_->state == kScriptRunning; i++) RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->ip, end);
  EXPECT_EQ(ctx_->r[3], 39u * 40 / 2 + (kCalls - 40) * 39) << "call k adds the number call k - 1 stored";
  const CodeBlock* b = FindBlock(cache, ArenaBase(), arena_detail::g_top.load(), function);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(cache->ops[b->ops].kind, kFastNative);
}

// With machine code, a loop's block goes on through the conditional jump at its head: a slice
// that ends inside the loop goes on there with a block that ends at the loop's jump back, so the
// loop's own block runs on, rather than a copy of the loop turned round from that place (one per
// place a slice may end in it, each translated). (Decoded blocks end at the conditional jump,
// and the block of its other way goes on to the head as it did.)
TEST_F(CodeCacheTest, ASliceGoingOnInsideALoopRunsTheLoopsOwnBlock) {
  constexpr uint32_t kPasses = 1000;
  Asm a(ctx_->program);
  a.Emit(kOpMovImm, 0, 4, 0);
  const VmAddr head = a.Here();
  a.Emit(kOpCmpImm, 4, 4, kPasses);
  const size_t out = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpAddImm, 4, 4, 1);  // 1 + 63 passes of 4 and 2 more: the first slice ends here
  a.Patch(a.Emit(kOpJmp, 0, 0, 0), head);
  a.Patch(out, a.Here());
  a.Trap(1);
  const VmAddr end = a.Here();
  a.Commit();
  for (bool native : {true, false}) {
    SCOPED_TRACE(native ? "machine code" : "decoded blocks");
    SetThreadNativeCodeEnabled(native);
    BlockCache* cache = ThreadBlockCache();
    ASSERT_NE(cache, nullptr);
    cache->Clear();
    StartAt(ctx_->program);
    RunScriptSlice(ctx_);
    const VmAddr resumed = ctx_->ip;
    ASSERT_EQ(resumed, head + 11) << "the slice ends at the add";
    for (int i = 0; i < 100 && ctx_->ip != end && ctx_->state == kScriptRunning; i++) RunScriptSlice(ctx_);
    EXPECT_EQ(ctx_->ip, end);
    EXPECT_EQ(ctx_->r[4], kPasses);
    if (!native) continue;
    const CodeBlock* b = FindBlock(cache, ArenaBase(), arena_detail::g_top.load(), resumed);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->n_ranges, 1u);
    ASSERT_EQ(b->count, 2u) << "the add and the jump back";
    EXPECT_EQ(cache->ops[b->ops + 1].op, kOpJmp);
  }
  SetThreadNativeCodeEnabled(true);
}

// 150 fused pairs (movl r0, $3; add r1, r0): the slice ends after exactly 255 instructions, in
// the middle of a pair, and the next slice finishes the rest.
TEST_F(CodeCacheTest, SliceEndsInsideAFusedPair) {
  Asm a(ctx_->program);
  for (int i = 0; i < 150; i++) {
    a.Emit(kOpMovImm, 0, 0, 3);
    a.Emit(kOpAdd, 0, 1);
  }
  a.Trap(1);
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->ip, ctx_->program + 127 * 8 + 6);
  EXPECT_EQ(ctx_->r[1], 127u * 3);
  EXPECT_EQ(ctx_->r[0], 3u);
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[1], 150u * 3);
  EXPECT_EQ(ctx_->ip, ctx_->program + 150 * 8 + 3);
}

// A bad address inside a fused sequence: the earlier parts have run, ip names the faulting one.
TEST_F(CodeCacheTest, ErrorInsideAFusedSequence) {
  struct Case {
    const char* name;
    std::vector<Ins> code;
    int faulting;     // index of the instruction that faults
    uint32_t r0, r1;  // registers after the error
  };
  const Case cases[] = {
      {"compare with a local",
       {{kOpMovImm, 0, 0, 5}, {kOpLoadLocL, 0, 2, 0x40}, {kOpSub, 0, 2}, {kOpJl, 0, 0, 0}},
       1,
       5,
       0},
      {"compound assignment",
       {{kOpLea, 0, 0, 0x40}, {kOpMovRR, 0, 1}, {kOpLoadIndL, 0, 0}, {kOpAdd, 2, 0}, {kOpStoreIndL, 0, 1}},
       2,
       0x40,
       0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_stop_flag = 0;
    StartAt(ctx_->program);  // r6 = 0: every d(r6) operand is a bad address
    Asm a(ctx_->program);
    VmAddr at = 0;
    for (size_t i = 0; i < c.code.size(); i++) {
      if (static_cast<int>(i) == c.faulting) at = a.Here();
      a.Emit(c.code[i]);
    }
    a.Commit();
    ::testing::internal::CaptureStderr();
    RunScriptSlice(ctx_);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_last_runtime_error.load(), kErrBadAddress);
    EXPECT_EQ(ctx_->state, kScriptAborted);
    EXPECT_EQ(ctx_->ip, at);
    EXPECT_EQ(ctx_->r[0], c.r0);
    EXPECT_EQ(ctx_->r[1], c.r1);
  }
}

// Flag bytes restored by longjmp may hold any value: non-zero counts as set, and they are kept
// as they are until an instruction sets them.
TEST_F(CodeCacheTest, FlagBytesOtherThanOne) {
  Asm a(ctx_->program);
  size_t to = a.Emit(kOpJe, 0, 0, 0);
  a.Emit(kOpMovImm, 0, 1, 1);
  a.Trap(1);
  a.Patch(to, a.Here());
  a.Emit(kOpMovImm, 0, 1, 2);
  a.Trap(1);
  a.Commit();
  ctx_->eq = 2;
  ctx_->lt = 7;
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[1], 2u) << "EQ = 2 is set";
  EXPECT_EQ(ctx_->eq, 2);
  EXPECT_EQ(ctx_->lt, 7);
}

}  // namespace
}  // namespace vmtest
