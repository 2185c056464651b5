// Slices, the trap hook, run-time errors and whole assembled programs.
#include <string>
#include <tuple>
#include <vector>

#include "script/vm/native_code.h"
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

using SliceTest = VmFixture;

std::vector<unsigned> g_traps;
int g_yield_on = -1;  // trap number that yields; others go on
int RecordingTrap(unsigned n, ScriptContext*) {
  g_traps.push_back(n);
  return static_cast<int>(n) == g_yield_on;
}

TEST_F(SliceTest, AtMost255InstructionsPerSlice) {
  Asm a(ctx_->program);
  for (int i = 0; i < 300; i++) a.Emit(kOpNop);
  a.Trap(1);
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->ip, ctx_->program + 255);
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->ip, ctx_->program + 303) << "the rest and the yielding trap run in the next slice";
  EXPECT_EQ(ctx_->state, kScriptRunning);
}

TEST_F(SliceTest, YieldingTrapEndsSliceOthersGoOn) {
  g_traps.clear();
  g_yield_on = 8;
  SetTrapHandler(RecordingTrap);
  Asm a(ctx_->program);
  a.Trap(7);
  a.Emit(kOpMovImm, 0, 1, 11);
  a.Trap(8);
  a.Emit(kOpMovImm, 0, 2, 22);
  a.Trap(8);
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(g_traps, (std::vector<unsigned>{7, 8}));
  EXPECT_EQ(ctx_->r[1], 11u);
  EXPECT_EQ(ctx_->r[2], 0u) << "nothing runs after a yielding trap";
  EXPECT_EQ(ctx_->ip, ctx_->program + 12);
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[2], 22u);
}

TEST_F(SliceTest, DefaultHookOnlyEndsTheSlice) {
  Asm a(ctx_->program);
  a.Trap(200);
  a.Emit(kOpMovImm, 0, 1, 11);
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[1], 0u);
  EXPECT_EQ(ctx_->ip, ctx_->program + 3);
}

TEST_F(SliceTest, NothingRunsWhenEndedAbortedOrStopped) {
  Asm a(ctx_->program);
  a.Emit(kOpMovImm, 0, 1, 11);
  a.Commit();
  for (uint8_t state : {kScriptEnded, kScriptAborted}) {
    ctx_->state = state;
    RunScriptSlice(ctx_);
    EXPECT_EQ(ctx_->r[1], 0u);
    EXPECT_EQ(ctx_->ip, ctx_->program);
  }
  ctx_->state = kScriptRunning;
  g_stop_flag = 1;
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[1], 0u);
  EXPECT_EQ(ctx_->ip, ctx_->program);
}

int StoppingTrap(unsigned, ScriptContext*) {
  g_stop_flag = 1;
  return 0;
}

TEST_F(SliceTest, StopFlagSetDuringSliceStopsAtOnce) {
  SetTrapHandler(StoppingTrap);
  Asm a(ctx_->program);
  a.Trap(1);
  a.Emit(kOpMovImm, 0, 1, 11);
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[1], 0u);
  EXPECT_EQ(ctx_->ip, ctx_->program + 3);
}

// The handler sees ip past the trap and the flags of the script; it may free the context.
struct Seen {
  VmAddr ip;
  uint8_t eq, lt, below;
};
Seen g_seen;
int FreeingTrap(unsigned, ScriptContext* ctx) {
  g_seen = {ctx->ip, ctx->eq, ctx->lt, ctx->below};
  FreeScriptContext(ctx);
  return 1;
}

TEST_F(SliceTest, TrapSeesStoredStateAndMayFreeTheContext) {
  SetTrapHandler(FreeingTrap);
  Asm a(ctx_->program);
  a.Emit(kOpMovImm, 0, 0, 1);
  a.Emit(kOpCmpImm, 0, 0, 2);  // LT and B
  a.Trap(3);
  a.Emit(kOpMovImm, 0, 1, 11);
  a.Commit();
  const VmAddr program = ctx_->program;
  ScriptContext* c = ctx_;
  ctx_ = nullptr;  // freed by the handler
  RunScriptSlice(c);
  EXPECT_EQ(g_seen.ip, program + 15);
  EXPECT_EQ(g_seen.eq, 0);
  EXPECT_EQ(g_seen.lt, 1);
  EXPECT_EQ(g_seen.below, 1);
}

// A builtin stub reached by the call sequence: the arguments at r7 + 4, the caller's
// "add r7, $4n" at the return address.
struct StubView {
  uint32_t args[3];
  uint8_t after[2];
  uint32_t removed;
};
StubView g_stub;
int StubTrap(unsigned n, ScriptContext* ctx) {
  if (n != 42) return 1;
  uint32_t ret = 0;
  VmLoad32(ctx->r[7], &ret);
  for (int i = 0; i < 3; i++) VmLoad32(ctx->r[7] + 4 + 4 * i, &g_stub.args[i]);
  VmLoad8(ret, &g_stub.after[0]);
  VmLoad8(ret + 1, &g_stub.after[1]);
  VmLoad32(ret + 2, &g_stub.removed);
  ctx->r[0] = 99;  // what a dispatcher does with a result
  return 0;
}

TEST_F(SliceTest, BuiltinStubCallingConvention) {
  SetTrapHandler(StubTrap);
  Asm a(ctx_->program);
  size_t to_main = a.Emit(kOpJmp);
  VmAddr stub = a.Here();
  uint8_t bytes[kVmStubLength];
  EncodeVmBuiltinStub(bytes, 42);
  for (uint8_t b : bytes) a.Byte(b);
  a.Patch(to_main, a.Here());
  a.Emit(kOpPushImm, 0, 0, 0);  // keep r7 off the stack end
  a.Emit(kOpPushImm, 0, 0, 30);
  a.Emit(kOpPushImm, 0, 0, 20);
  a.Emit(kOpPushImm, 0, 0, 10);
  a.Emit(kOpCall, 0, 0, stub);
  a.Emit(kOpAddImm, 7, 7, 12);
  a.Emit(kOpMovRR, 0, 5);
  a.Trap(1000);
  a.Commit();
  g_yield_on = -1;
  RunScriptSlice(ctx_);
  EXPECT_EQ(g_stub.args[0], 10u);
  EXPECT_EQ(g_stub.args[1], 20u);
  EXPECT_EQ(g_stub.args[2], 30u);
  EXPECT_EQ(g_stub.after[0], kOpAddImm);
  EXPECT_EQ(g_stub.after[1], 0x77);
  EXPECT_EQ(g_stub.removed, 12u);
  EXPECT_EQ(ctx_->r[5], 99u);
  EXPECT_EQ(ctx_->r[7], StackEnd() - 4);
}

// Arguments a script did not pass read as zeros from the pad behind the stack.
TEST_F(SliceTest, ReadsPastTheStackEndSeeZeros) {
  for (uint32_t off = 0; off < kStackPadBytes; off += 4) {
    uint32_t v = 1;
    ASSERT_TRUE(VmLoad32(StackEnd() + off, &v));
    EXPECT_EQ(v, 0u) << off;
  }
}

TEST_F(SliceTest, RuntimeErrorTextsAndEffects) {
  const char* const expected[] = {
      "\x82\x4f\x82\xc5\x8f\x9c\x8e\x5a\x82\xb5\x82\xdc\x82\xb5\x82\xbd",
      "\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80\x97\xcc\x88\xe6\x82\xf0\x83\x49\x81\x5b\x83\x6f\x81\x5b\x82\xb5\x82\xdc"
      "\x82\xb5\x82\xbd",
      "\x83\x58\x83\x5e\x83\x62\x83\x4e\x97\xcc\x88\xe6\x82\xf0\x83\x49\x81\x5b\x83\x6f\x81\x5b\x82\xb5\x82\xdc\x82\xb5"
      "\x82\xbd",
      "\x95\x73\x90\xb3\x82\xc8\x96\xbd\x97\xdf\x83\x52\x81\x5b\x83\x68\x82\xaa\x8c\xbb\x82\xea\x82\xdc\x82\xb5\x82"
      "\xbd",
  };
  for (int i = 0; i < 4; i++) EXPECT_STREQ(g_runtime_error_texts[i], expected[i]) << i;

  // Division by zero: the box (stderr when headless), the aborted context, the stop flag.
  Asm a(ctx_->program);
  a.Emit(kOpMovImm, 0, 0, 5);
  a.Emit(kOpDiv, 1, 0);
  a.Emit(kOpMovImm, 0, 2, 7);
  a.Commit();
  ::testing::internal::CaptureStderr();
  RunScriptSlice(ctx_);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find("\xEF\xBC\x90\xE3\x81\xA7\xE9\x99\xA4\xE7\xAE\x97\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F"),
      std::string::npos)
      << err;
  EXPECT_EQ(ctx_->state, kScriptAborted);
  EXPECT_EQ(g_stop_flag.load(), 1);
  EXPECT_EQ(ctx_->r[0], 5u);
  EXPECT_EQ(ctx_->r[2], 0u);
}

// No further instruction of any context runs after a run-time error.
TEST_F(SliceTest, ErrorStopsEveryContext) {
  ScriptContext* other = NewScriptContext(64, 256);
  ASSERT_NE(other, nullptr);
  Asm b(other->program);
  b.Emit(kOpMovImm, 0, 1, 11);
  b.Commit();
  Asm a(ctx_->program);
  a.Emit(kOpLoadSymL, 0, 0, 0x20);  // a wild pointer
  a.Commit();
  RunScriptSlice(ctx_);
  EXPECT_EQ(g_last_runtime_error.load(), kErrBadAddress);
  RunScriptSlice(other);
  EXPECT_EQ(other->r[1], 0u);
  EXPECT_EQ(other->state, kScriptRunning);
  FreeScriptContext(other);
}

// Recursive fib(n) in the compiler's calling convention; main's leave ends the context.
void EmitFibProgram(Asm& a, uint32_t n) {
  size_t to_main = a.Emit(kOpJmp);
  VmAddr fib = a.Here();
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 0, 8);  // r0 = n
  a.Emit(kOpCmpImm, 0, 0, 2);
  size_t small = a.Emit(kOpJl);
  a.Emit(kOpMovRR, 0, 1);  // r1 = n
  a.Emit(kOpAddImm, 1, 1, static_cast<uint32_t>(-1));
  a.Emit(kOpPush, 1, 1);
  a.Emit(kOpCall, 0, 0, fib);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpMovRR, 0, 2);  // r2 = fib(n-1)
  a.Emit(kOpLoadLocL, 0, 1, 8);
  a.Emit(kOpAddImm, 1, 1, static_cast<uint32_t>(-2));
  a.Emit(kOpPush, 1, 1);
  a.Emit(kOpCall, 0, 0, fib);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 2, 0);  // r0 += r2
  a.Patch(small, a.Here());
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
  a.Patch(to_main, a.Here());
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpPushImm, 0, 0, n);
  a.Emit(kOpCall, 0, 0, fib);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpLeave, 0, 0, 0);
}

TEST_F(SliceTest, RecursiveProgramEndsWithResult) {
  Asm a(ctx_->program);
  EmitFibProgram(a, 15);
  a.Commit();
  int slices = RunToEnd(100000);
  EXPECT_EQ(ctx_->state, kScriptEnded);
  EXPECT_EQ(ctx_->r[0], 610u);
  EXPECT_GT(slices, 1);
  EXPECT_EQ(ctx_->r[7], StackEnd() - 24) << "main's frame stays open when it ends";
}

TEST_F(SliceTest, RunawayRecursionIsAStackOverrun) {
  Asm a(ctx_->program);
  VmAddr f = a.Here();
  a.Emit(kOpEnter, 0, 0, 16);
  a.Emit(kOpCall, 0, 0, f);
  a.Commit();
  RunToEnd(100000);
  EXPECT_EQ(ctx_->state, kScriptAborted);
  EXPECT_EQ(g_last_runtime_error.load(), kErrStackOverrun);
}

TEST_F(SliceTest, DecodeRegisterPair) {
  ASSERT_TRUE(VmStore8(ctx_->program, 0x35));
  ASSERT_TRUE(VmStore8(ctx_->program + 1, 0x81));
  uint32_t *s = nullptr, *d = nullptr;
  ASSERT_TRUE(DecodeRegisterPair(ctx_, &s, &d));
  EXPECT_EQ(s, &ctx_->r[3]);
  EXPECT_EQ(d, &ctx_->r[5]);
  EXPECT_EQ(ctx_->ip, ctx_->program + 1);
  EXPECT_FALSE(DecodeRegisterPair(ctx_, &s, &d)) << "nibble 8 names no register";
}

// A run of several slices whose traps are slow ends at the end of the slice in which its time ran
// out, in the same state as that many single slices; a run whose time never runs out is N slices.
int g_traps_run = 0;
int g_time_up_at = 0;  // the trap whose return finds the run's time up (0: never)
int CountingTrap(unsigned, ScriptContext*) {
  g_traps_run++;
  return 0;
}
uint64_t FakeRunClock() { return g_time_up_at > 0 && g_traps_run >= g_time_up_at ? kScriptRunMicros : 0; }

struct RunTimeCase {
  const char* name;
  int time_up_at;
  int slices_per_run;
  int slices;  // single slices the run equals (traps at instructions 3, 7, ..., 4k-1)
};
void PrintTo(const RunTimeCase& c, std::ostream* os) { *os << c.name; }

class RunTimeTest : public VmFixture, public ::testing::WithParamInterface<std::tuple<RunTimeCase, bool>> {
 protected:
  void TearDown() override {
    SetScriptRunClock(nullptr);
    SetThreadNativeCodeEnabled(true);
    VmFixture::TearDown();
  }
};

TEST_P(RunTimeTest, SlowTrapsEndTheRunAtASliceEnd) {
  const auto& [c, native] = GetParam();
  SetThreadNativeCodeEnabled(native);
  SetTrapHandler(CountingTrap);
  SetScriptRunClock(FakeRunClock);
  // Four instructions a pass: the 64th trap is the last instruction of the first slice, and
  // passes do not line up with later slice ends.
  Asm a(ctx_->program);
  const VmAddr loop = a.Here();
  a.Emit(kOpAddImm, 2, 2, 1);
  a.Emit(kOpAddImm, 3, 3, 3);
  a.Trap(5);
  a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
  a.Commit();

  // The reference: single slices up to the one in which the time-up trap runs (all of them when
  // the time never runs out).
  StartAt(loop);
  g_traps_run = 0;
  int slices = 0;
  while (slices < c.slices_per_run && (c.time_up_at == 0 || g_traps_run < c.time_up_at)) {
    RunScriptSlice(ctx_);
    slices++;
  }
  const SliceState expected = StateOf(ctx_);

  StartAt(loop);
  g_traps_run = 0;
  g_time_up_at = c.time_up_at;
  const test_support::MachineCodeProbe probe;
  RunTimedScriptSlices(ctx_, c.slices_per_run);
  EXPECT_EQ(StateOf(ctx_), expected) << slices << " single slices";
  EXPECT_EQ(slices, c.slices);
  EXPECT_EQ(probe.Entries() > 0, native);

  // An untimed run is its slices whatever the clock says.
  while (slices < c.slices_per_run) {
    RunScriptSlice(ctx_);
    slices++;
  }
  const SliceState all = StateOf(ctx_);
  StartAt(loop);
  g_traps_run = 0;
  RunScriptSlices(ctx_, c.slices_per_run);
  g_time_up_at = 0;
  EXPECT_EQ(StateOf(ctx_), all);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunTimeTest,
                         ::testing::Combine(::testing::Values(RunTimeCase{"NeverUp", 0, 4, 4},
                                                              RunTimeCase{"UpAtFirstTrap", 1, 8, 1},
                                                              RunTimeCase{"UpAtFirstSlicesLastInstruction", 64, 8, 1},
                                                              RunTimeCase{"UpAtSecondSlicesFirstTrap", 65, 8, 2},
                                                              RunTimeCase{"UpInThirdSlice", 150, 8, 3}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "MachineCode" : "Interpreter");
                         });

}  // namespace
}  // namespace vmtest
