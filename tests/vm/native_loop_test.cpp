// A loop's integer locals held in general registers borrowed from the script registers the loop
// never reaches and from the line map's: every way out of the loop (a slice that ends, an address
// outside the arena, a store into the loop's own code, a stop) gives them back, and the state
// is the interpreter's.
#include <limits>
#include <thread>
#include <vector>

#include "script/vm/native_code.h"
#include "tests/support/wait_until.h"
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

class NativeLoopTest : public MachineCodeFixture {
 protected:
  static constexpr uint32_t kI = static_cast<uint32_t>(-4), kSum = static_cast<uint32_t>(-8),
                            kP = static_cast<uint32_t>(-12), kPasses = static_cast<uint32_t>(-16),
                            kLast = static_cast<uint32_t>(-20);

  struct Loop {
    int nops;         // before the loop: moves where the slices end inside it
    uint32_t p;       // first address the loop reads
    uint32_t stride;  // bytes p moves a pass
    uint32_t passes;
    bool patch;      // each pass stores i into the immediate of one of its own instructions
    bool head_test;  // the test at the loop's head and a jmp back (else a jl back at its end)
  };
  // The loop touches r0..r6; its four locals (p, sum, i and a count of passes, all written every
  // pass) are more than the three general registers it leaves (r7's, the line map's and rdi), so
  // one stays in an SSE register.
  //   sum += *p; p += stride; r4 += <imm>; i++; n++; [imm = i;] while (i < passes)
  void Write(const Loop& l) {
    Asm a(ctx_->program);
    for (int k = 0; k < l.nops; k++) a.Emit(kOpNop);
    const VmAddr loop = a.Here();
    size_t out = 0;
    if (l.head_test) {
      a.Emit(kOpLoadLocL, 0, 5, kI);
      a.Emit(kOpCmpImm, 5, 5, l.passes);
      out = a.Emit(kOpJge, 0, 0, 0);
    }
    a.Emit(kOpLoadLocL, 0, 0, kP);
    a.Emit(kOpLoadIndL, 0, 1);
    a.Emit(kOpLoadLocL, 0, 2, kSum);
    a.Emit(kOpAdd, 1, 2);
    a.Emit(kOpStoreLocL, 2, 0, kSum);
    a.Emit(kOpAddImm, 0, 0, l.stride);
    a.Emit(kOpStoreLocL, 0, 0, kP);
    const VmAddr imm = a.Emit(kOpMovImm, 0, 3, 0) + ctx_->program;
    a.Emit(kOpAdd, 3, 4);
    a.Emit(kOpLoadLocL, 0, 5, kI);
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Emit(kOpStoreLocL, 5, 0, kI);
    a.Emit(kOpLoadLocL, 0, 1, kPasses);
    a.Emit(kOpAddImm, 1, 1, 1);
    a.Emit(kOpStoreLocL, 1, 0, kPasses);
    if (l.patch) a.Emit(kOpStoreSymL, 5, 0, imm);
    else a.Emit(kOpMovRR, 5, 1);
    if (l.head_test) {
      a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
      a.Patch(out, a.Here());
    } else {
      a.Emit(kOpCmpImm, 5, 5, l.passes);
      a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
    }
    a.Trap(1);  // yields: the run ends here
    end_ = a.Here();
    a.Commit();
  }
  VmAddr Frame() const { return StackEnd() - 64; }
  VmAddr R7() const { return StackEnd() - 256; }  // the loop never reaches r7: it must come back as it was
  // A run from the program's start: r6 the frame, r7 below it, the other registers 0.
  void StartRegisters() {
    ctx_->state = kScriptRunning;
    std::memset(ctx_->r, 0, sizeof ctx_->r);
    ctx_->r[6] = Frame();
    ctx_->r[7] = R7();
    ctx_->ip = ctx_->program;
  }
  void Start(const Loop& l) {
    StartRegisters();
    const uint32_t locals[4] = {0, l.p, 0, 0};  // passes, p, sum, i
    ASSERT_TRUE(VmWrite(Frame() - 16, locals, sizeof locals));
  }
  // Runs slices up to the program's end, an error or a stop; the state after each, and the error.
  int RunSlicesToEnd(std::vector<SliceState>* slices) {
    g_last_runtime_error = -1;
    ::testing::internal::CaptureStderr();
    for (int n = 0; n < 10000 && ctx_->state == kScriptRunning && !g_stop_flag && ctx_->ip != end_; n++) {
      RunScriptSlice(ctx_);
      slices->push_back(StateOf(ctx_));
    }
    ::testing::internal::GetCapturedStderr();
    g_stop_flag = 0;  // an error stops the engine
    return g_last_runtime_error.load();
  }

  struct Run {
    std::vector<SliceState> slices;
    int error;
    std::vector<uint32_t> locals;
    VmAddr end;
  };
  Run RunLoop(const Loop& l, bool native) {
    SetThreadNativeCodeEnabled(native);
    Write(l);
    Start(l);
    Run out{{}, -1, std::vector<uint32_t>(4), 0};
    const test_support::MachineCodeProbe probe;
    out.error = RunSlicesToEnd(&out.slices);
    EXPECT_EQ(probe.Entries() > 0, native) << "nops " << l.nops << ", passes " << l.passes << ", patch " << l.patch;
    VmRead(Frame() - 16, out.locals.data(), 16);
    out.end = ctx_->ip;
    SetThreadNativeCodeEnabled(true);
    return out;
  }

  void WriteIndexed(int nops, uint32_t base, uint32_t passes);

  VmAddr end_ = 0;
};

// Slices that end at every instruction of the loop (the nops before it move where they fall),
// the last pass reading past the committed arena, and a store into the loop's own code on every
// pass: the same state after every slice, the same error and the same locals.
TEST_F(NativeLoopTest, IntegerLocalsInGeneralRegistersMatchTheInterpreter) {
  const uint32_t top = arena_detail::g_top.load();
  const uint32_t data = ctx_->program + kDataOffset;
  for (uint32_t k = 0; k < 400; k++) ASSERT_TRUE(VmStore32(data + 4 * k, k * 7 + 1));
  struct Case {
    const char* name;
    uint32_t p, stride, passes;
    bool patch;
    int error;
  };
  const Case cases[] = {
      {"a sum over an array", data, 4, 400, false, -1},
      {"the last pass reads past the arena's top", top - 4 - 298 * 64, 64, 300, false, kErrBadAddress},
      {"every pass patches the loop's own code", data, 4, 300, true, -1},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 32; k++) {
      const int nops = k % 16;
      const bool head_test = k >= 16;
      SCOPED_TRACE(::testing::Message() << c.name << ", " << nops << " nops before"
                                        << (head_test ? ", tested at the head" : ""));
      const Loop l{nops, c.p, c.stride, c.passes, c.patch, head_test};
      Run slow = RunLoop(l, false);
      Run fast = RunLoop(l, true);
      EXPECT_EQ(slow.error, c.error);
      EXPECT_EQ(fast.error, slow.error);
      ASSERT_EQ(fast.slices.size(), slow.slices.size());
      for (size_t i = 0; i < slow.slices.size(); i++) {
        ASSERT_EQ(fast.slices[i], slow.slices[i]) << "slice " << i << ": ip " << std::hex << fast.slices[i].ip;
        ASSERT_EQ(fast.slices[i].r[7], R7());
      }
      EXPECT_EQ(fast.locals, slow.locals);
      if (c.error == -1) {
        EXPECT_EQ(slow.locals[3], c.passes);
        EXPECT_EQ(slow.locals[0], c.passes);
      }
    }
  }
}

// An array indexed by a loop's local kept in a general register: the local loaded into a script
// register, scaled by a constant power of two and added to the array's address waits as one
// address until an access reads it (a[i], a[i + 1], 4 * i), and a copy of the old value still
// waiting when the local changes is written first. Slices ending at every instruction, the last
// pass reading past the arena's top, and stores into the loop's own code: the same state after
// every slice, the same error, the same locals and memory.
TEST_F(NativeLoopTest, IndexedByALocalInARegisterMatchesTheInterpreter) {
  const uint32_t top = arena_detail::g_top.load();
  const uint32_t data = ctx_->program + kDataOffset;
  struct Case {
    const char* name;
    uint32_t base;  // a[0] (0: right after the code, in the lines that hold its end)
    uint32_t passes;
    int error;
  };
  const Case cases[] = {
      {"an array in the data", data, 100, -1},
      {"the last pass reads past the arena's top", top - 4 * 60, 61, kErrBadAddress},
      {"a[i + 1] = sum lands in the lines of the loop's own code", 0, 24, -1},
  };
  for (const Case& c : cases) {
    for (int nops = 0; nops < 16; nops++) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << nops << " nops before");
      std::vector<SliceState> runs[2];
      int errors[2];
      std::vector<uint32_t> memory[2];
      for (int native = 0; native < 2; native++) {
        SetThreadNativeCodeEnabled(native);
        WriteIndexed(nops, c.base, c.passes);
        if (c.base == 0) WriteIndexed(nops, (end_ + 3) & ~3u, c.passes);
        for (uint32_t k = 0; k < 32; k++) ASSERT_TRUE(VmStore32(data + 4 * k, k * 3 + 1));
        const uint32_t locals[5] = {0, 0, 0, 0, 0};  // last, passes, p, sum, i
        ASSERT_TRUE(VmWrite(Frame() + kLast, locals, sizeof locals));
        StartRegisters();
        errors[native] = RunSlicesToEnd(&runs[native]);
        memory[native].resize(5 + 128 + 64);
        VmRead(Frame() + kLast, memory[native].data(), 20);
        VmRead(ctx_->program, memory[native].data() + 5, 4 * 128);
        VmRead(data, memory[native].data() + 5 + 128, 4 * 64);
        SetThreadNativeCodeEnabled(true);
      }
      EXPECT_EQ(errors[0], c.error);
      EXPECT_EQ(errors[1], errors[0]);
      ASSERT_EQ(runs[1].size(), runs[0].size());
      for (size_t i = 0; i < runs[0].size(); i++)
        ASSERT_EQ(runs[1][i], runs[0][i]) << "slice " << i << ": ip " << std::hex << runs[1][i].ip;
      EXPECT_EQ(memory[1], memory[0]);
      if (c.error == -1) {
        EXPECT_EQ(memory[0][4], c.passes);
        EXPECT_EQ(memory[0][0], c.passes - 1);
      }
    }
  }
}

// The loop of IndexedByALocalInARegisterMatchesTheInterpreter:
//   while (r3 = i, i < passes) { sum += (a[i] + i) * i; a[i + 1] = sum; last = i++; }
void NativeLoopTest::WriteIndexed(int nops, uint32_t base, uint32_t passes) {
  Asm a(ctx_->program);
  for (int k = 0; k < nops; k++) a.Emit(kOpNop);
  const VmAddr loop = a.Here();
  a.Emit(kOpLoadLocL, 0, 3, kI);  // r3 = i, still waiting when the loop ends
  a.Emit(kOpLoadLocL, 0, 5, kI);  // while (i < passes)
  a.Emit(kOpCmpImm, 5, 5, passes);
  const size_t out = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpMovImm, 0, 0, 4);  // sum += a[i], through 4 * i
  a.Emit(kOpLoadLocL, 0, 2, kI);
  a.Emit(kOpMul, 2, 0);
  a.Emit(kOpMovImm, 0, 1, base);
  a.Emit(kOpAdd, 0, 1);
  a.Emit(kOpLoadIndL, 1, 3);
  a.Emit(kOpLoadLocL, 0, 2, kI);  // (a[i] + i) * i, i read from its register
  a.Emit(kOpAdd, 2, 3);
  a.Emit(kOpMul, 2, 3);
  a.Emit(kOpLoadLocL, 0, 4, kSum);
  a.Emit(kOpAdd, 3, 4);
  a.Emit(kOpStoreLocL, 4, 0, kSum);
  a.Emit(kOpMovImm, 0, 0, 1);  // a[i + 1] = sum, through (i + 1) * 4
  a.Emit(kOpLoadLocL, 0, 2, kI);
  a.Emit(kOpAdd, 0, 2);
  a.Emit(kOpMovImm, 0, 0, 4);
  a.Emit(kOpMul, 0, 2);
  a.Emit(kOpMovImm, 0, 1, base);
  a.Emit(kOpAdd, 2, 1);
  a.Emit(kOpStoreIndL, 4, 1);
  a.Emit(kOpLoadLocL, 0, 2, kI);  // last = i, read after i++
  a.Emit(kOpLea, 0, 0, kI);
  a.Emit(kOpPostop, 0, 0, 1);
  a.Emit(kOpStoreLocL, 2, 0, kLast);
  a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
  a.Patch(out, a.Here());
  a.Trap(1);  // yields: the run ends here
  end_ = a.Here();
  a.Commit();
}

// A float compare whose jump leaves the loop inside it (while (it < 100 && z * z < 4)): its flags
// are written only on the way out and at stops. Leaving through the float test, through a NaN
// (unordered) and through the integer test, twenty times over (the later ways out go straight
// on), with slices ending at every instruction: the same state after every slice (the flags
// included) and the same locals.
TEST_F(NativeLoopTest, AFloatTestInsideTheLoopLeavesItsFlagsAsTheInterpreter) {
  const struct {
    const char* name;
    float z;
  } cases[] = {{"z grows past 2", 1.0f}, {"z is NaN", std::numeric_limits<float>::quiet_NaN()}, {"z stays 0", 0.0f}};
  for (const auto& c : cases) {
    for (int nops = 0; nops < 16; nops++) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << nops << " nops before");
      std::vector<SliceState> runs[2];
      uint32_t locals[2][2];
      for (int native = 0; native < 2; native++) {
        SetThreadNativeCodeEnabled(native);
        Asm a(ctx_->program);
        for (int k = 0; k < nops; k++) a.Emit(kOpNop);
        const VmAddr again = a.Here();
        a.Emit(kOpMovImm, 0, 0, F2U(c.z));  // z = start, it = 0
        a.Emit(kOpStoreLocL, 0, 0, kSum);
        a.Emit(kOpMovImm, 0, 0, 0);
        a.Emit(kOpStoreLocL, 0, 0, kI);
        const VmAddr loop = a.Here();
        a.Emit(kOpMovImm, 0, 0, 100);  // it < 100
        a.Emit(kOpLoadLocL, 0, 2, kI);
        a.Emit(kOpSub, 0, 2);
        const size_t out1 = a.Emit(kOpJge, 0, 0, 0);
        a.Emit(kOpLoadLocL, 0, 1, kSum);  // z * z < 4
        a.Emit(kOpLoadLocL, 0, 2, kSum);
        a.Emit(kOpFmul, 1, 2);
        a.Emit(kOpMovImm, 0, 3, F2U(4.0f));
        a.Emit(kOpFsub, 3, 2);
        const size_t out2 = a.Emit(kOpJge, 0, 0, 0);
        a.Emit(kOpMovImm, 0, 2, F2U(1.02f));  // z = z * 1.02 through copies of z read once, then thrice
        a.Emit(kOpLoadLocL, 0, 1, kSum);
        a.Emit(kOpFmul, 1, 2);
        a.Emit(kOpMovImm, 0, 1, 0);
        a.Emit(kOpLoadLocL, 0, 1, kSum);
        a.Emit(kOpFadd, 1, 2);
        a.Emit(kOpFsub, 1, 2);
        a.Emit(kOpFsub, 1, 2);
        a.Emit(kOpFadd, 1, 2);
        a.Emit(kOpMovImm, 0, 1, 0);
        a.Emit(kOpStoreLocL, 2, 0, kSum);
        a.Emit(kOpLea, 0, 0, kI);  // it++
        a.Emit(kOpPostop, 0, 0, 1);
        a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
        a.Patch(out1, a.Here());
        a.Patch(out2, a.Here());
        const size_t read = a.Emit(kOpJl, 0, 0, 0);  // r4 counts the ways out the flags say not less
        a.Emit(kOpAddImm, 4, 4, 1);
        a.Patch(read, a.Here());
        for (int k = 0; k < 8; k++) a.Emit(kOpNop);  // where slices end with the flags as they left
        a.Emit(kOpLea, 0, 0, kP);                    // twenty times
        a.Emit(kOpPostop, 0, 0, 1);
        a.Emit(kOpLoadLocL, 0, 0, kP);
        a.Emit(kOpCmpImm, 0, 0, 20);
        a.Patch(a.Emit(kOpJl, 0, 0, 0), again);
        a.Trap(1);  // yields: the run ends here
        end_ = a.Here();
        a.Commit();
        ASSERT_TRUE(VmStore32(Frame() + kP, 0));
        StartRegisters();
        EXPECT_EQ(RunSlicesToEnd(&runs[native]), -1);
        VmRead(Frame() + kSum, locals[native], sizeof locals[native]);
        SetThreadNativeCodeEnabled(true);
      }
      ASSERT_EQ(runs[1].size(), runs[0].size());
      for (size_t i = 0; i < runs[0].size(); i++)
        ASSERT_EQ(runs[1][i], runs[0][i]) << "slice " << i << ": ip " << std::hex << runs[1][i].ip;
      EXPECT_EQ(locals[1][0], locals[0][0]);
      EXPECT_EQ(locals[1][1], locals[0][1]);
      EXPECT_EQ(runs[0].back().ip, end_);
    }
  }
}

// A stop asked from another thread while the loop runs in machine code across many slices: it
// ends at once, with r7 back and the locals in memory as a whole pass leaves them.
TEST_F(NativeLoopTest, StopAskedWhileTheLoopRuns) {
  const uint32_t data = ctx_->program + kDataOffset;
  ASSERT_TRUE(VmStore32(data, 3));
  const Loop l{0, data, 0, 0x7FFFFFFF, false, true};
  Write(l);
  Start(l);
  // The count as the running loop leaves it in memory.
  const auto* count = reinterpret_cast<const uint32_t*>(VmHost(Frame() - 4));
  RunUntilStopAskedAt(count, 100000);
  const uint32_t i = Load32(Frame() - 4);
  EXPECT_GE(i, 100000u);
  EXPECT_LT(i, 0x7FFFFFFFu) << "the stop was not seen";
  EXPECT_EQ(Load32(Frame() - 8), 3 * i);
  EXPECT_EQ(Load32(Frame() - 12), data);
  EXPECT_EQ(ctx_->r[7], R7());
  EXPECT_EQ(ctx_->r[6], Frame());
  EXPECT_EQ(ctx_->r[5], i);
  EXPECT_EQ(ctx_->state, kScriptRunning);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

using NativeCheckTest = MachineCodeFixture;

// An address checked by one access is not checked again for another through the same value
// (x[i] += y), but it is when the value changed since, or when the second access is wider: each
// of these stops at the same instruction with the same state as in the interpreter.
TEST_F(NativeCheckTest, AnAddressIsCheckedAgainWhenItMayDiffer) {
  const uint32_t top = arena_detail::g_top.load();
  const uint32_t data = ctx_->program + kDataOffset;
  struct Case {
    const char* name;
    uint32_t first;  // r1
    std::vector<Ins> code;
    int error;
  };
  const Case cases[] = {
      {"a byte read, then a word written through a copy at the arena's end",
       top - 1,
       {{kOpLoadIndB, 1, 0}, {kOpMovRR, 1, 2}, {kOpStoreIndL, 3, 2}, {kOpMovImm, 0, 4, 1}},
       kErrBadAddress},
      {"a word read, the address moved, then written",
       top - 4,
       {{kOpLoadIndL, 1, 0}, {kOpAddImm, 1, 1, 4}, {kOpStoreIndL, 0, 1}, {kOpMovImm, 0, 4, 1}},
       kErrBadAddress},
      {"a word read and written back through a copy",
       data,
       {{kOpLoadIndL, 1, 0}, {kOpMovRR, 1, 2}, {kOpAddImm, 0, 0, 5}, {kOpStoreIndL, 0, 2}, {kOpMovImm, 0, 4, 1}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SliceState> runs[2];
    int errors[2];
    uint32_t stored[2];
    for (int native = 0; native < 2; native++) {
      SetThreadNativeCodeEnabled(native);
      Asm a(ctx_->program);
      for (const Ins& i : c.code) a.Emit(i);
      a.Trap(1);
      a.Commit();
      ASSERT_TRUE(VmStore32(data, 37));
      ctx_->state = kScriptRunning;
      std::memset(ctx_->r, 0, sizeof ctx_->r);
      ctx_->r[1] = c.first;
      ctx_->r[7] = StackEnd() - 64;
      ctx_->ip = ctx_->program;
      g_last_runtime_error = -1;
      ::testing::internal::CaptureStderr();
      RunScriptSlice(ctx_);
      ::testing::internal::GetCapturedStderr();
      runs[native].push_back(StateOf(ctx_));
      errors[native] = g_last_runtime_error.load();
      stored[native] = Load32(data);
      g_stop_flag = 0;
      SetThreadNativeCodeEnabled(true);
    }
    EXPECT_EQ(errors[0], c.error);
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(stored[1], stored[0]);
  }
}

}  // namespace
}  // namespace vmtest
