// A new block runs as decoded ops and is translated into machine code at a later run: scripts
// that cross that moment mid-loop, mid-recursion, at a slice's end, at an error or while their
// code is rewritten run exactly as one instruction at a time and as decoded blocks (the state
// after every call, the error and memory).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fs/file_system_config.h"
#include "script/compiler/compiler.h"
#include "tests/support/scratch_dir.h"
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

// The runs at which the machine code way translates a block: right away, at the first runs
// after, the engine's own, and late enough that a loop is well under way.
constexpr int kTranslateAt[] = {1, 2, 3, kRunsBeforeFirstTranslation, 5, 8, 17};

enum class Way { kSingleSteps, kBlocks, kNative };

class TranslateLaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInit());
    SetCompileScriptDir(dir_.c_str());
    g_file_system = 3;
    g_stop_flag = 0;
    SetTrapHandler(nullptr);
  }
  void TearDown() override {
    SetThreadBlockCacheEnabled(true);
    SetThreadNativeCodeEnabled(true);
    SetThreadRunsBeforeTranslation(kRunsBeforeFirstTranslation);
    g_stop_flag = 0;
  }

  ScriptRun RunScript(const std::string& source, Way way, int translate_at, int per_call, int stack_size) {
    std::ofstream(dir_ + "t.c") << source;
    SetThreadBlockCacheEnabled(way != Way::kSingleSteps);
    SetThreadNativeCodeEnabled(way == Way::kNative);
    SetThreadRunsBeforeTranslation(translate_at);
    if (BlockCache* cache = ThreadBlockCache()) cache->Clear();  // every block new
    ScriptContext* ctx = LoadScript("t.c", 0, stack_size);
    EXPECT_NE(ctx, nullptr);
    if (!ctx) return ScriptRun{};
    ScriptRun out = RecordScriptRun(ctx, 100000, per_call);
    g_stop_flag = 0;  // an error stops the engine
    return out;
  }

  test_support::ScratchDir scratch_{"translatelater"};
  std::string dir_ = scratch_.path().string() + "/";
};

struct Case {
  const char* what;
  const char* source;
  int error;  // the run-time error it ends with, -1: none
  int stack_size;
};

const Case kCases[] = {
    {"nested loops and a global array",
     "int g[16];\n"
     "int main() {\n"
     "  int i, j, s;\n"
     "  s = 0;\n"
     "  for (i = 0; i < 40; i++) {\n"
     "    for (j = 0; j < 3; j++) s = s * 3 + i - j;\n"
     "    g[i & 15] += s;\n"
     "    if (s & 1) g[(s >> 4) & 15] -= i; else s = s ^ 0x55;\n"
     "  }\n"
     "  return s + g[3];\n"
     "}\n",
     -1, 8192},
    {"recursion, and calls from a loop",
     "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
     "int twice(int n) { return n + n; }\n"
     "int main() {\n"
     "  int i, s;\n"
     "  s = 0;\n"
     "  for (i = 0; i < 12; i++) s = s + fib(i) + twice(i);\n"
     "  return s;\n"
     "}\n",
     -1, 8192},
    {"a division by 0 after the loop was translated",
     "int main() {\n"
     "  int i, s, d;\n"
     "  s = 0; d = 90;\n"
     "  for (i = 0; i < 100; i++) s = s + 1000 / (d - i);\n"
     "  return s;\n"
     "}\n",
     kErrDivideByZero, 8192},
    {"a bad address after the loop was translated",
     "int g[4];\n"
     "int main() {\n"
     "  int i, s, *p;\n"
     "  s = 0; p = g;\n"
     "  for (i = 0; i < 100; i++) { if (i == 80) p = 0; s = s + *p + i; }\n"
     "  return s;\n"
     "}\n",
     kErrBadAddress, 8192},
    {"code that runs once, twice and three times, loops of one to three passes, then a long loop",
     "int g[8];\n"
     "int once(int a) { int i; for (i = 0; i < 1; i++) a = a * 3 + i; return a; }\n"
     "int some(int a, int n) { int i; for (i = 0; i < n; i++) { if (a & 1) a = a + i; else a = a ^ n; } "
     "return a; }\n"
     "int main() {\n"
     "  int s, k;\n"
     "  s = once(5);\n"
     "  for (k = 1; k <= 3; k++) { s = s + some(s, k); g[k] = s; }\n"
     "  s = s + some(s, 2) + g[2];\n"
     "  for (k = 0; k < 80; k++) s = s + (s >> 3) + k;\n"
     "  return s;\n"
     "}\n",
     -1, 8192},
    {"recursion that runs out of stack",
     "int down(int n) { if (n < 0) return 0; return down(n + 1) + 1; }\n"
     "int main() { return down(0); }\n",
     kErrStackOverrun, 8192},
};

// Every case, every moment of translation, a slice or several per call: the machine code way
// runs as the decoded blocks and the single steps.
TEST_F(TranslateLaterTest, CrossingIntoMachineCodeChangesNothingAScriptSees) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (int per_call : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << per_call << " slices per call");
      const ScriptRun steps = RunScript(c.source, Way::kSingleSteps, 1, per_call, c.stack_size);
      ASSERT_FALSE(steps.slices.empty());
      ASSERT_EQ(steps.error, c.error);
      ExpectSameScriptRuns(RunScript(c.source, Way::kBlocks, 1, per_call, c.stack_size), steps);
      {
        SCOPED_TRACE("decoded blocks after their runs undecoded");
        ExpectSameScriptRuns(
            RunScript(c.source, Way::kBlocks, kRunsBeforeFirstTranslation, per_call, c.stack_size), steps);
      }
      for (int at : kTranslateAt) {
        SCOPED_TRACE(::testing::Message() << "translated at run " << at);
        const ScriptRun native = RunScript(c.source, Way::kNative, at, per_call, c.stack_size);
        EXPECT_GT(native.entries, 0u) << "machine code never ran";
        ExpectSameScriptRuns(native, steps);
        if (HasFailure()) return;
      }
    }
  }
}

using TranslateLaterAsmTest = MachineCodeFixture;

// A loop whose first instruction is rewritten with the pass number on its first `rewrites`
// passes, after `pad` nops (so that slices end at each of its ops in turn): while its block
// waits to be translated it is decoded anew, and it crosses into machine code mid-loop, at
// every moment of translation; the state after every slice is the decoded blocks' and the
// single steps'.
TEST_F(TranslateLaterAsmTest, LoopRewrittenWhileItWaitsRunsAsTheInterpreter) {
  constexpr uint32_t kPasses = 300;
  for (uint32_t rewrites : {0u, 3u, 6u, 40u}) {
    for (int pad = 0; pad < 7; pad++) {
      SCOPED_TRACE(::testing::Message() << rewrites << " passes rewrite, " << pad << " nops first");
      Asm a(ctx_->program);
      for (int i = 0; i < pad; i++) a.Emit(kOpNop);
      EmitRewritingLoop(a, rewrites, kPasses);
      const VmAddr end = a.Here();
      std::vector<SliceState> want;
      auto run = [&](bool cache, bool native, int at) {
        SetThreadBlockCacheEnabled(cache);
        SetThreadNativeCodeEnabled(native);
        SetThreadRunsBeforeTranslation(at);
        if (BlockCache* c = ThreadBlockCache()) c->Clear();
        a.Commit();
        StartAt(ctx_->program);
        std::vector<SliceState> got;
        for (int i = 0; i < 100 && ctx_->ip != end && ctx_->state == kScriptRunning; i++) {
          RunScriptSlice(ctx_);
          got.push_back(StateOf(ctx_));
        }
        SetThreadBlockCacheEnabled(true);
        SetThreadNativeCodeEnabled(true);
        return got;
      };
      want = run(false, false, 1);
      ASSERT_EQ(want.back().ip, end);
      ASSERT_EQ(run(true, false, 1), want) << "decoded blocks";
      for (int at : kTranslateAt) {
        const std::vector<SliceState> got = run(true, true, at);
        ASSERT_EQ(got.size(), want.size()) << "translated at run " << at;
        for (size_t i = 0; i < got.size(); i++)
          ASSERT_TRUE(got[i] == want[i]) << "translated at run " << at << ", slice " << i;
      }
    }
  }
}

// A block that loops to itself counts each pass: it waits (as one instruction at a time, then as
// decoded ops) through the passes before its translation, and is machine code from the pass that
// makes it on. A loop that the code before it falls into starts its first pass inside the run of
// that code (which goes one instruction at a time up to the loop's jump back), so its own runs
// begin with the second pass.
TEST_F(TranslateLaterAsmTest, ABlockIsTranslatedAtItsRunOfTranslation) {
  constexpr int kAt = 6;
  for (bool jump_in : {true, false}) {
    const uint32_t translating_pass = jump_in ? kAt : kAt + 1;
    for (uint32_t passes : {translating_pass - 1, translating_pass}) {
      SCOPED_TRACE(::testing::Message() << passes << " passes, " << (jump_in ? "jumped into" : "fallen into"));
      Asm a(ctx_->program);
      a.Emit(kOpMovImm, 0, 4, 0);
      const size_t jump = jump_in ? a.Emit(kOpJmp, 0, 0, 0) : 0;
      const VmAddr loop = a.Here();
      if (jump_in) a.Patch(jump, loop);
      a.Emit(kOpAdd, 4, 3);  // r3 += r4
      a.Emit(kOpAddImm, 4, 4, 1);
      a.Emit(kOpCmpImm, 4, 4, passes);
      a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
      a.Trap(1);
      a.Commit();
      SetThreadRunsBeforeTranslation(kAt);
      BlockCache* cache = ThreadBlockCache();
      ASSERT_NE(cache, nullptr);
      cache->Clear();
      StartAt(ctx_->program);
      RunScriptSlice(ctx_);
      EXPECT_EQ(ctx_->r[3], passes * (passes - 1) / 2);
      const CodeBlock* b = FindBlock(cache, ArenaBase(), arena_detail::g_top.load(), loop);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(cache->ops[b->ops].kind, passes < translating_pass ? kFastLater : kFastNative);
    }
  }
}

// A start is decoded the time after its runs undecoded, one instruction at a time up to the next
// control transfer: here a function called from three places in a row (each call and return
// ends such a run), whose start holds a block only from its third call on, in both ways that
// decode.
using UndecodedRunsTest = VmFixture;  // (machine code need not run: the test is of decoding)

TEST_F(UndecodedRunsTest, AStartIsDecodedAfterItsRunsUndecoded) {
  static_assert(kRunsBeforeDecoding == 2);
  for (bool native : {false, true}) {
    for (uint32_t calls : {1u, 2u, 3u, 4u}) {
      SCOPED_TRACE(::testing::Message() << calls << " calls, " << (native ? "machine code" : "decoded blocks"));
      Asm a(ctx_->program);
      std::vector<size_t> sites;
      for (uint32_t i = 0; i < calls; i++) sites.push_back(a.Emit(kOpCall, 0, 0, 0));
      a.Trap(1);
      const VmAddr f = a.Here();
      a.Emit(kOpAddImm, 3, 3, 7);
      a.Emit(kOpAdd, 3, 4);  // r4 += r3
      a.Emit(kOpRet);
      for (size_t site : sites) a.Patch(site, f);
      a.Commit();
      SetThreadNativeCodeEnabled(native);
      SetThreadRunsBeforeTranslation(kRunsBeforeFirstTranslation);
      BlockCache* cache = ThreadBlockCache();
      ASSERT_NE(cache, nullptr);
      cache->Clear();
      StartAt(ctx_->program);
      ctx_->r[7] = StackEnd() - 16;  // (a return that empties the stack would be an overrun)
      RunScriptSlice(ctx_);
      EXPECT_EQ(g_last_runtime_error, -1);
      EXPECT_EQ(ctx_->r[3], 7 * calls);
      EXPECT_EQ(ctx_->r[4], 7 * calls * (calls + 1) / 2);
      const uint32_t slot = BlockCache::SlotOf(f);
      const bool decoded = cache->slot_addr[slot] == f && cache->slot_block[slot] >= 0;
      EXPECT_EQ(decoded, calls > kRunsBeforeDecoding);
      // The code before the trap ran once: it was never decoded.
      const uint32_t first = BlockCache::SlotOf(ctx_->program);
      EXPECT_FALSE(cache->slot_addr[first] == ctx_->program && cache->slot_block[first] >= 0);
      SetThreadNativeCodeEnabled(true);
    }
  }
}

}  // namespace
}  // namespace vmtest
