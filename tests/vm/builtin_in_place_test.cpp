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

class BuiltinInPlaceTest : public VmFixture {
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
    ::testing::internal::CaptureStderr();
    for (int n = 0; n < 1000 && ctx_->state == kScriptRunning && !g_stop_flag; n++) {
      RunScriptSlice(ctx_);
      out.push_back(StateOf(ctx_));
    }
    ::testing::internal::GetCapturedStderr();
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

}  // namespace
}  // namespace vmtest
