// Pure builtins (abs, sqrt, ...) are called in place by decoded blocks and machine code, without
// the dispatcher. Scripts must not see the difference: the same state after every slice, the
// same argument-count refusals (also when the caller's pop is rewritten while the code runs),
// the same results from a misaligned stack.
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
    for (int n = 0; n < 100 && ctx_->state == kScriptRunning && !g_stop_flag; n++) {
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
  const Program programs[] = {
      {"abs", 1, false, false}, {"abs", 1, false, true},    {"sqrt", 1, true, false},  {"sqrt", 1, true, true},
      {"pow", 2, true, true},   {"linear", 3, true, false}, {"linear", 3, true, true}, {"sgn", 1, false, true},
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
      EXPECT_TRUE(interpreted == want);
      EXPECT_TRUE(compiled == want);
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

}  // namespace
}  // namespace vmtest
