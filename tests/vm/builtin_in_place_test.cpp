// Pure builtins (abs, sqrt, ...) are called in place by decoded blocks and machine code, without
// the dispatcher, and so are cheap readers of shared state (getpixel, rand, ...), under its lock.
// Scripts must not see the difference: the same state after every slice, the same argument-count
// refusals (also when the caller's pop is rewritten while the code runs), the same results from
// a misaligned stack.
#include <cstring>
#include <vector>

#include "script/builtins/builtin_table.h"
#include "script/vm/call_builtin.h"
#include "script/vm/native_code.h"
#include "core/config.h"
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

enum class Way { kDispatcher, kInPlace, kMachineCode };

class BuiltinInPlaceTest : public MachineCodeFixture {
 protected:
  void TearDown() override {
    SetThreadNativeCodeEnabled(true);
    g_debug_mode = saved_debug_;
    VmFixture::TearDown();
  }

  struct Program {
    const char* builtin;
    int argc;
    bool floats;      // the argument words are floats
    bool misaligned;  // r7 off a 4-byte boundary throughout
  };

  // A loop of kPasses calls of the builtin through its stub, summing the results in r4; then the
  // caller's pop is rewritten to pop one word more and the call runs once again.
  void Assemble(const Program& p) {
    const int number = FindBuiltin(p.builtin);
    ASSERT_GE(number, 0) << p.builtin;
    constexpr uint32_t kPasses = 300;
    Asm a(ctx_->program);
    if (p.misaligned) a.Emit(kOpAddImm, 7, 7, 0xFFFFFFFFu);
    if (p.argc == 0) a.Emit(kOpPushImm, 0, 0, 0);  // the word the rewritten pop takes
    a.Emit(kOpMovImm, 0, 5, 0);
    a.Emit(kOpMovImm, 0, 4, 0);
    a.Emit(kOpMovImm, 0, 1, 0);
    const VmAddr loop = a.Here();
    if (p.floats) {
      a.Emit(kOpItof, 5, 3);
    } else {
      a.Emit(kOpMovRR, 5, 3);
      a.Emit(kOpSubImm, 3, 3, kPasses / 2);
    }
    for (int i = 0; i < p.argc; i++) a.Emit(kOpPush, 3, 3);
    const size_t call = a.Emit(kOpCall, 0, 0, 0);
    const VmAddr pop = a.Here();
    a.Emit(kOpAddImm, 7, 7, 4u * static_cast<uint32_t>(p.argc));
    a.Emit(kOpAdd, 0, 4);
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Emit(kOpCmpImm, 5, 5, kPasses);
    a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
    a.Emit(kOpCmpImm, 1, 1, 0);
    const size_t done = a.Emit(kOpJne, 0, 0, 0);
    a.Emit(kOpMovImm, 0, 1, 1);
    a.Emit(kOpMovImm, 0, 0, 4u * static_cast<uint32_t>(p.argc + 1));
    a.Emit(kOpStoreSymL, 0, 0, pop + 2);
    a.Emit(kOpMovImm, 0, 5, kPasses - 1);
    a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
    a.Patch(done, a.Here());
    if (p.misaligned) a.Emit(kOpAddImm, 7, 7, 1);
    a.Emit(kOpLeave, 0, 0, 0);
    a.Patch(call, a.Here());
    a.Trap(static_cast<uint16_t>(number));
    a.Emit(kOpRet);
    a.Commit();
  }

  std::vector<SliceState> Run(const Program& p, Way way, int* refusals) {
    int32_t seed = 1;  // every way draws the same random numbers
    g_builtin_table[FindBuiltin("srand")].handler(&seed);
    std::memset(ctx_->r, 0, sizeof ctx_->r);
    ctx_->r[7] = StackEnd();
    ctx_->ip = ctx_->program;
    ctx_->state = kScriptRunning;
    Assemble(p);
    if (way == Way::kDispatcher) {
      SetTrapHandler(CallBuiltin);  // no traits: every trap through the dispatcher
    } else {
      InstallBuiltinDispatcher();
    }
    SetThreadNativeCodeEnabled(way == Way::kMachineCode);
    g_stop_flag = 0;
    int refused_before = g_builtin_refusals.load();
    std::vector<SliceState> out;
    const test_support::MachineCodeProbe probe;
    ::testing::internal::CaptureStderr();
    for (int n = 0; n < 1000 && ctx_->state == kScriptRunning && !g_stop_flag; n++) {
      RunScriptSlice(ctx_);
      out.push_back(StateOf(ctx_));
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(probe.Entries() > 0, way == Way::kMachineCode);
    *refusals = g_builtin_refusals.load() - refused_before;
    g_stop_flag = 0;
    return out;
  }

  int saved_debug_ = g_debug_mode;
};

TEST_F(BuiltinInPlaceTest, CallsInPlaceRunExactlyAsTheDispatcher) {
  // Pure functions, then readers of shared state (in place under the lock): rand takes no word,
  // getpixel ends the slice.
  const Program programs[] = {
      {"abs", 1, false, false},     {"abs", 1, false, true},    {"sqrt", 1, true, false},  {"sqrt", 1, true, true},
      {"pow", 2, true, true},       {"linear", 3, true, false}, {"linear", 3, true, true}, {"sgn", 1, false, true},
      {"tsin", 1, false, false},    {"tatan", 2, false, true},  {"rand", 0, false, false}, {"rand", 0, false, true},
      {"getpixel", 3, false, true},
  };
  for (int debug = 0; debug < 2; debug++) {
    g_debug_mode = debug;
    for (const Program& p : programs) {
      SCOPED_TRACE(std::string(p.builtin) + (p.misaligned ? " misaligned" : " aligned") + (debug ? " DebugMode" : ""));
      int refused[3];
      std::vector<SliceState> want = Run(p, Way::kDispatcher, &refused[0]);
      std::vector<SliceState> interpreted = Run(p, Way::kInPlace, &refused[1]);
      std::vector<SliceState> compiled = Run(p, Way::kMachineCode, &refused[2]);
      ASSERT_FALSE(want.empty());
      // DebugMode refuses the call whose caller pops a word too many; otherwise the run ends.
      EXPECT_EQ(refused[0], debug);
      EXPECT_EQ(want.back().state, debug ? kScriptAborted : kScriptEnded);
      EXPECT_EQ(refused[1], refused[0]);
      EXPECT_EQ(refused[2], refused[0]);
      if (!g_builtin_table[FindBuiltin(p.builtin)].yield) {
        EXPECT_TRUE(interpreted == want);
        EXPECT_TRUE(compiled == want);
        continue;
      }
      // A call that ends the slice goes on in place while a slice's end changes nothing: the same
      // end in fewer slices. While the program is paused (its threads nap between slices), every
      // slice is the dispatcher's.
      EXPECT_TRUE(interpreted.back() == want.back());
      EXPECT_TRUE(compiled.back() == want.back());
      EXPECT_LT(compiled.size(), want.size());
      const int active = g_app_active;
      g_app_active = 0;
      EXPECT_TRUE(Run(p, Way::kInPlace, &refused[1]) == want);
      EXPECT_TRUE(Run(p, Way::kMachineCode, &refused[2]) == want);
      g_app_active = active;
    }
  }
}

// Pure builtins, and those that write no script memory, leave cached code valid: other threads'
// compiled code is not checked against memory again after them. Any other builtin may have
// written code.
TEST_F(BuiltinInPlaceTest, OnlyBuiltinsThatMayWriteScriptMemoryMoveTheCodeEpoch) {
  g_debug_mode = 0;
  const struct {
    const char* builtin;
    int argc;
    bool moves_epoch;
  } cases[] = {{"abs", 1, false}, {"sqrt", 1, false}, {"strlen", 1, false}, {"free", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.builtin);
    for (bool native : {false, true}) {
      // The argument: a short string, which free refuses as a block it never gave out.
      std::memset(ctx_->r, 0, sizeof ctx_->r);
      g_stop_flag = 0;
      ctx_->r[7] = StackEnd();
      ctx_->ip = ctx_->program;
      ctx_->state = kScriptRunning;
      Asm a(ctx_->program);
      ASSERT_TRUE(VmWrite(a.Data(), "abc", 4));
      for (int i = 0; i < c.argc; i++) a.Emit(kOpPushImm, 0, 0, a.Data());
      const size_t call = a.Emit(kOpCall, 0, 0, 0);
      a.Emit(kOpAddImm, 7, 7, 4u * static_cast<uint32_t>(c.argc));
      a.Emit(kOpLeave, 0, 0, 0);
      a.Patch(call, a.Here());
      a.Trap(static_cast<uint16_t>(FindBuiltin(c.builtin)));
      a.Emit(kOpRet);
      a.Commit();
      InstallBuiltinDispatcher();
      SetThreadNativeCodeEnabled(native);
      uint32_t before = g_code_epoch.load();
      RunToEnd(10);
      EXPECT_EQ(ctx_->state, kScriptEnded);
      EXPECT_EQ(g_code_epoch.load() != before, c.moves_epoch);
    }
  }
}

// Builtins that write script memory tell the code cache what they wrote: a write over code makes
// the new code run (interpreted and compiled, also when the slice goes on after the call, as it
// does after strcpy); a write elsewhere leaves cached code valid. A loop of two passes adds the
// immediate of its first instruction, 11, which the call in the first pass may turn into 22.
TEST_F(BuiltinInPlaceTest, BuiltinWritesOverCodeRunTheNewCode) {
  g_debug_mode = 0;
  constexpr uint32_t kDst = 0xD0000000u, kSrc = 0xD0000001u;  // stand for the two addresses
  const struct {
    const char* builtin;
    std::vector<uint32_t> words;
  } calls[] = {{"memcpy", {kDst, kSrc, 1}}, {"memmove", {kDst, kSrc, 1}}, {"memset", {kDst, 22, 1}},
               {"strcpy", {kDst, kSrc}},    {"strncpy", {kDst, kSrc, 1}}, {"memswap", {kDst, kSrc, 1}}};
  for (const auto& c : calls) {
    for (bool over_code : {true, false}) {
      for (bool native : {false, true}) {
        SCOPED_TRACE(std::string(c.builtin) + (over_code ? " over code" : " elsewhere") +
                     (native ? " compiled" : " interpreted"));
        std::memset(ctx_->r, 0, sizeof ctx_->r);
        g_stop_flag = 0;
        ctx_->r[7] = StackEnd();
        ctx_->ip = ctx_->program;
        ctx_->state = kScriptRunning;
        Asm a(ctx_->program);
        const uint8_t src[] = {22, 0};
        ASSERT_TRUE(VmWrite(a.Data(), src, sizeof src));
        const VmAddr loop = a.Here();
        a.Emit(kOpMovImm, 0, 2, 11);
        a.Emit(kOpAdd, 2, 3);  // r3 += r2
        const VmAddr dst = over_code ? loop + 2 : a.Data(16);
        for (size_t i = c.words.size(); i-- > 0;)
          a.Emit(kOpPushImm, 0, 0, c.words[i] == kDst ? dst : c.words[i] == kSrc ? a.Data() : c.words[i]);
        const size_t call = a.Emit(kOpCall, 0, 0, 0);
        a.Emit(kOpAddImm, 7, 7, 4u * static_cast<uint32_t>(c.words.size()));
        a.Emit(kOpAddImm, 5, 5, 1);
        a.Emit(kOpCmpImm, 5, 5, 2);
        a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
        a.Emit(kOpLeave, 0, 0, 0);
        a.Patch(call, a.Here());
        a.Trap(static_cast<uint16_t>(FindBuiltin(c.builtin)));
        a.Emit(kOpRet);
        a.Commit();
        InstallBuiltinDispatcher();
        SetThreadNativeCodeEnabled(native);
        const uint32_t before = g_code_epoch.load();
        RunToEnd(10);
        EXPECT_EQ(ctx_->state, kScriptEnded);
        EXPECT_EQ(ctx_->r[3], over_code ? 33u : 22u);
        EXPECT_EQ(g_code_epoch.load() != before, over_code);
      }
    }
  }
}

// A loop whose locals live in registers calls sqrt in place on every pass: the word it pushes and
// the return address the call stores are checked once for both, against the stack's bounds and
// against the locals' own slots, and the stub's return takes the address the call stored. With r7
// placed so that either store lands on a local, or either slot lies off the stack, the machine
// code stops where the interpreter would act differently: the same state after every slice (the
// nops before the loop move where the slices end), the same error and the same locals.
TEST_F(BuiltinInPlaceTest, SqrtInALoopWithLocalsInRegisters) {
  g_debug_mode = 0;
  InstallBuiltinDispatcher();
  constexpr uint32_t kX = static_cast<uint32_t>(-4), kSum = static_cast<uint32_t>(-8), kI = static_cast<uint32_t>(-12);
  const VmAddr frame = StackEnd() - 64;
  const struct {
    const char* name;
    VmAddr r7;
    int error;
  } cases[] = {
      {"the stack below the frame", frame - 16, -1},
      {"r7 at the stack's end", StackEnd(), -1},
      {"the pushed word lands on a local", frame + kSum + 4, -1},
      {"the return address lands on a local", frame + 4, -1},
      {"the call's slot below the stack", ctx_->stack + 4, kErrStackOverrun},
      {"the pushed word below the stack", ctx_->stack, kErrStackOverrun},
  };
  for (const auto& c : cases) {
    for (int nops = 0; nops < 8; nops++) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << nops << " nops before");
      std::vector<SliceState> runs[2];
      int errors[2];
      uint32_t locals[2][3];
      for (int native = 0; native < 2; native++) {
        Asm a(ctx_->program);
        for (int k = 0; k < nops; k++) a.Emit(kOpNop);
        const VmAddr loop = a.Here();
        a.Emit(kOpLoadLocL, 0, 2, kI);  // while (i < 200) { sum += sqrt(x); x += 1; i++; }
        a.Emit(kOpCmpImm, 2, 2, 200);
        const size_t out = a.Emit(kOpJge, 0, 0, 0);
        a.Emit(kOpLoadLocL, 0, 0, kX);
        a.Emit(kOpPush, 0, 0);
        const size_t call = a.Emit(kOpCall, 0, 0, 0);
        a.Emit(kOpAddImm, 7, 7, 4);
        a.Emit(kOpLoadLocL, 0, 1, kSum);
        a.Emit(kOpFadd, 0, 1);
        a.Emit(kOpStoreLocL, 1, 0, kSum);
        a.Emit(kOpLoadLocL, 0, 0, kX);
        a.Emit(kOpMovImm, 0, 2, F2U(1.0f));
        a.Emit(kOpFadd, 2, 0);
        a.Emit(kOpStoreLocL, 0, 0, kX);
        a.Emit(kOpLoadLocL, 0, 2, kI);
        a.Emit(kOpAddImm, 2, 2, 1);
        a.Emit(kOpStoreLocL, 2, 0, kI);
        a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
        a.Patch(out, a.Here());
        a.Emit(kOpMovImm, 0, 7, StackEnd());  // the outermost frame's leave ends the run
        a.Emit(kOpLeave, 0, 0, 0);
        a.Patch(call, a.Here());
        a.Trap(static_cast<uint16_t>(FindBuiltin("sqrt")));
        a.Emit(kOpRet);
        a.Commit();
        const uint32_t start[3] = {0, 0, F2U(2.0f)};  // i, sum, x
        ASSERT_TRUE(VmWrite(frame + kI, start, sizeof start));
        SetThreadNativeCodeEnabled(native);
        std::memset(ctx_->r, 0, sizeof ctx_->r);
        ctx_->r[6] = frame;
        ctx_->r[7] = c.r7;
        ctx_->ip = ctx_->program;
        ctx_->state = kScriptRunning;
        g_stop_flag = 0;
        g_last_runtime_error = -1;
        ::testing::internal::CaptureStderr();
        for (int n = 0; n < 1000 && ctx_->state == kScriptRunning && !g_stop_flag; n++) {
          RunScriptSlice(ctx_);
          runs[native].push_back(StateOf(ctx_));
        }
        ::testing::internal::GetCapturedStderr();
        errors[native] = g_last_runtime_error.load();
        VmRead(frame + kI, locals[native], sizeof locals[native]);
        g_stop_flag = 0;
      }
      EXPECT_EQ(errors[0], c.error);
      EXPECT_EQ(errors[1], errors[0]);
      ASSERT_EQ(runs[1].size(), runs[0].size());
      for (size_t i = 0; i < runs[0].size(); i++)
        ASSERT_TRUE(runs[1][i] == runs[0][i]) << "slice " << i << ": ip " << std::hex << runs[1][i].ip;
      EXPECT_EQ(std::memcmp(locals[1], locals[0], sizeof locals[0]), 0);
      if (c.error == -1 && c.r7 < frame + kI) {
        EXPECT_EQ(locals[0][0], 200u);
      }
    }
  }
}

// A hook whose row called in place names more words than the aligned copy the call makes holds
// (9): the traits are refused and every trap calls the hook, in every way of running; the
// function of the row is never called with a copy too short for it.
bool g_nine_words_called = false;
int32_t NineWords(int32_t* words) {
  g_nine_words_called = true;
  return words[8];
}
TEST_F(BuiltinInPlaceTest, TraitsOfMoreWordsThanTheCopyHoldsAreRefused) {
  static const TrapTraits kTraits[2] = {{}, {NineWords, 9, true, nullptr, kTrapCallsHandler, false}};
  constexpr int kWords = 9;
  constexpr uint32_t kPasses = 40;
  for (Way way : {Way::kDispatcher, Way::kInPlace, Way::kMachineCode}) {
    SCOPED_TRACE(static_cast<int>(way));
    SetThreadBlockCacheEnabled(way != Way::kDispatcher);
    SetThreadNativeCodeEnabled(way == Way::kMachineCode);
    EXPECT_EQ(SetTrapHandler(
                  [](unsigned, ScriptContext* ctx) {
                    ctx->r[0] = 77;
                    return 0;
                  },
                  kTraits, 2),
              0);
    EXPECT_EQ(TrapTraitsOf(1), nullptr);
    Asm a(ctx_->program);
    a.Emit(kOpMovImm, 0, 5, 0);
    const VmAddr loop = a.Here();
    for (int i = 0; i < kWords; i++) a.Emit(kOpPush, 5, 5);
    const size_t call = a.Emit(kOpCall, 0, 0, 0);
    a.Emit(kOpAddImm, 7, 7, 4 * kWords);
    a.Emit(kOpAdd, 0, 4);  // r4 += r0
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Emit(kOpCmpImm, 5, 5, kPasses);
    a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
    a.Emit(kOpRet);  // to the end mark
    a.Patch(call, a.Here());
    a.Trap(1);
    a.Emit(kOpRet);
    a.Commit();
    StartAt(ctx_->program);
    ctx_->r[7] = StackEnd() - 64;
    const uint32_t end_mark = 0xFFFFFFFFu;
    VmWrite(ctx_->r[7], &end_mark, 4);
    g_nine_words_called = false;
    RunToEnd();
    EXPECT_EQ(ctx_->state, kScriptEnded);
    EXPECT_EQ(ctx_->r[4], 77 * kPasses);
    EXPECT_FALSE(g_nine_words_called);
  }
  SetThreadBlockCacheEnabled(true);
}

}  // namespace
}  // namespace vmtest
