// Contexts, reference counts, LoadScript and the context builtins (jump, call, exit, setjmp,
// longjmp) over a small thread table of the tests' own.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fs/file_system_config.h"
#include "script/compiler/compiler.h"
#include "script/vm/context_builtins.h"
#include "core/config.h"
#include "tests/support/scratch_dir.h"
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

// --- contexts and reference counts ------------------------------------------------------------

TEST(ContextTest, NewCloneFreeShareTheProgram) {
  ASSERT_TRUE(ArenaInit());
  // The two sizes are chosen so that the layout can be read off the asserts: the count word sits
  // right behind the 100 program bytes, and r7 starts one past the 512 stack bytes because the
  // stack grows down.
  ScriptContext* a = NewScriptContext(100, 512);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ip, a->program);
  EXPECT_EQ(a->r[7], a->stack + 512);
  EXPECT_EQ(a->ref_count, a->program + 100);
  EXPECT_EQ(a->state, kScriptRunning);
  // The count is kept twice: the block's own, read through ProgramBlockRefCount, and a copy in
  // script memory at ref_count.
  EXPECT_EQ(ProgramBlockRefCount(a->program), 1);
  EXPECT_EQ(Load32(a->ref_count), 1u);

  // Moves the parent off its starting state, so the asserts below tell a fresh start from a copy:
  // the clone has ip at the program's start and r3 at 0, not 10 bytes in and 5.
  a->r[3] = 5;
  a->ip = a->program + 10;
  ScriptContext* b = CloneScriptContext(a, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->program, a->program);
  EXPECT_NE(b->stack, a->stack);
  EXPECT_EQ(b->stack_size, 512) << "stack size 0 takes the parent's";
  EXPECT_EQ(b->ip, a->program);
  EXPECT_EQ(b->r[3], 0u);
  EXPECT_EQ(b->r[7], b->stack + 512);
  EXPECT_EQ(ProgramBlockRefCount(a->program), 2);
  // A clone of a clone counts on the same program block, so the count goes to 3. A stack size
  // other than 0 is taken as given.
  ScriptContext* c = CloneScriptContext(b, 2048);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stack_size, 2048);
  EXPECT_EQ(ProgramBlockRefCount(a->program), 3);

  // The address is kept in a local because the context that holds it is freed on the next line.
  const VmAddr program = a->program;
  EXPECT_EQ(FreeScriptContext(a), 1);
  EXPECT_EQ(ProgramBlockRefCount(program), 2);
  EXPECT_TRUE(ArenaIsBlock(program)) << "clones keep the program alive";
  // The clones go in the reverse of the order they were made. The block lives until the last
  // holder is freed, whichever that is.
  FreeScriptContext(c);
  FreeScriptContext(b);
  EXPECT_EQ(ProgramBlockRefCount(program), 0);
  EXPECT_FALSE(ArenaIsBlock(program));
  EXPECT_EQ(FreeScriptContext(nullptr), 1);
  EXPECT_EQ(CloneScriptContext(nullptr, 0), nullptr);
}

TEST(ContextTest, CountBehindTheBlockIsNotTrusted) {
  ASSERT_TRUE(ArenaInit());
  ScriptContext* a = NewScriptContext(16, 256);
  ScriptContext* b = CloneScriptContext(a, 0);
  // Zeroes the copy in script memory while two contexts hold the program. If freeing went by that
  // word, the block would not reliably last until b is freed, which is what the asserts below
  // check.
  ASSERT_TRUE(VmStore32(a->ref_count, 0));  // a script scribbling past its data
  const VmAddr program = a->program;
  FreeScriptContext(a);
  EXPECT_TRUE(ArenaIsBlock(program));
  FreeScriptContext(b);
  EXPECT_FALSE(ArenaIsBlock(program));
}

TEST(ContextTest, RefusesBadSizes) {
  ASSERT_TRUE(ArenaInit());
  EXPECT_EQ(NewScriptContext(-1, 256), nullptr);
  EXPECT_EQ(NewScriptContext(16, 0), nullptr);
  // 0x7FFFFFFF is the largest 32-bit int, so adding even the count word to it would overflow. The
  // size has to be refused, not wrapped to a small one.
  EXPECT_EQ(NewScriptContext(0x7FFFFFFF, 256), nullptr);
  EXPECT_EQ(NewScriptContext(16, 0x7FFFFFFF), nullptr);
}

// --- a thread table and dispatcher of the tests' own --------------------------------------------

struct FakeThread {
  ScriptContext* stack[32];
  // Index of the top context, not a count: -1 is an empty thread, 0 is one context, 31 is a full
  // table.
  int depth;
};
FakeThread g_threads[2];

// Frees the top context and puts ctx in its place at the same depth. After a return of 1 the old
// context is gone, so a caller must not touch it again; after 0 nothing has changed and the table
// has not taken ctx.
int FakeReplace(int slot, ScriptContext* ctx) {
  if (slot < 0 || slot > 1 || !ctx) return 0;
  FakeThread& t = g_threads[slot];
  FreeScriptContext(t.stack[t.depth]);
  ctx->slot = slot;
  t.stack[t.depth] = ctx;
  return 1;
}
int FakePush(int slot, ScriptContext* ctx) {
  if (slot < 0 || slot > 1 || !ctx) return 0;
  FakeThread& t = g_threads[slot];
  // Depth 31 is the last usable index, so a thread holds 32 contexts and a push from depth 31 is
  // refused.
  if (t.depth + 1 >= 32) return 0;
  ctx->slot = slot;
  t.stack[++t.depth] = ctx;
  return 1;
}
// A bad slot and an empty thread both give -1.
int FakeDepth(int slot) { return slot < 0 || slot > 1 ? -1 : g_threads[slot].depth; }
ScriptContext* FakeAt(int slot, int depth) {
  if (slot < 0 || slot > 1 || depth < 0 || depth > g_threads[slot].depth) return nullptr;
  return g_threads[slot].stack[depth];
}
// Only takes the context off the table and does not free it. Whoever pops must have fetched the
// pointer first and must free it, or its arena blocks stay live.
int FakePop(int slot) {
  if (slot < 0 || slot > 1 || g_threads[slot].depth < 0) return 0;
  g_threads[slot].stack[g_threads[slot].depth--] = nullptr;
  return 1;
}

// The handler order has to match the order of the #trap lines that Write puts at the head of a
// script: jump is 0 and longjmp is 4. A new builtin goes at the same place in both lists, and the
// bound below grows with them.
int TestDispatcher(unsigned n, ScriptContext* ctx) {
  static uint32_t (*const handlers[])(VmAddr) = {BuiltinJump, BuiltinCall, BuiltinExit, BuiltinSetjmp, BuiltinLongjmp};
  if (n >= 5) return 1;
  g_current_context = ctx;
  // On entry r7 points at the stub's return address, so the first argument lies 4 bytes above it.
  uint32_t result = handlers[n](ctx->r[7] + 4);
  // Goes through g_current_context, not ctx: a jump or a longjmp out of a called script may have
  // freed ctx. It also puts longjmp's value in r0 of the context being resumed, where the script
  // sees it as setjmp's result.
  g_current_context->r[0] = result;
  return 1;
}

// The thread loop's handling of ended contexts: a called script hands its r0 to its caller.
uint32_t RunThread(int slot, int max_slices = 100000) {
  FakeThread& t = g_threads[slot];
  for (int i = 0; i < max_slices && !g_stop_flag; i++) {
    // Read again on each round, since a slice may have pushed, replaced or popped the top context.
    ScriptContext* ctx = t.stack[t.depth];
    if (ctx->state == kScriptRunning) {
      RunScriptSlice(ctx);
    } else if (ctx->state == kScriptEnded && t.depth > 0) {
      // r0 has to be read before the free. It then lands in the caller's r0, where the script
      // finds the value of its call().
      uint32_t r0 = ctx->r[0];
      FreeScriptContext(ctx);
      t.stack[t.depth--] = nullptr;
      t.stack[t.depth]->r[0] = r0;
    } else {
      // An aborted context, or one that ended at depth 0, stays in the table so that a test can
      // still read its state through Top. TearDown frees it.
      break;
    }
  }
  return t.stack[t.depth]->r[0];
}

// Fixture for scripts that go the whole way: Write puts the source in a scratch directory,
// LoadScript compiles it from there, and RunThread drives it on the fake thread table, with traps
// going through TestDispatcher.
class ScriptFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInit());
    SetCompileScriptDir(dir_.c_str());
    g_file_system = 3;  // loose files
    g_program_size = 0;
    g_stack_size = 8192;
    g_stop_flag = 0;
    // -1 stands for no runtime error; tests compare against it to tell a plain abort from an
    // error.
    g_last_runtime_error = -1;
    SetTrapHandler(TestDispatcher);
    // The initializer is positional, so the functions must stay in this order: replace, push,
    // depth, at, pop.
    SetScriptThreadOps({FakeReplace, FakePush, FakeDepth, FakeAt, FakePop});
    for (FakeThread& t : g_threads) t = FakeThread{{}, -1};
  }
  // Frees whatever contexts a test left, from the top down. The handler and the thread ops are
  // globals that outlast the fixture, so they are taken out as well.
  void TearDown() override {
    for (FakeThread& t : g_threads) {
      while (t.depth >= 0) FreeScriptContext(t.stack[t.depth--]);
    }
    SetTrapHandler(nullptr);
    SetScriptThreadOps({});
    g_stop_flag = 0;
  }
  void Write(const std::string& name, const std::string& body) {
    std::ofstream f(dir_ + name);
    // The order of these declarations gives the trap numbers that TestDispatcher indexes its table
    // with.
    f << "#trap int jump(char *path);\n#trap int call(char *path);\n#trap int exit();\n"
         "#trap int setjmp(int *buf);\n#trap int longjmp(int *buf, int value);\n"
      << body;
  }
  // Loads name as the first context of thread slot and runs the thread to its end.
  uint32_t Run(const std::string& name, int slot = 0) {
    ScriptContext* ctx = LoadScript(name.c_str(), 0, 8192);
    EXPECT_NE(ctx, nullptr) << name;
    if (!ctx) return 0xDEADDEAD;
    ctx->slot = slot;
    // Overwrites entry 0 without freeing what was there, so a slot can be used for only one Run
    // per test; a second script needs the other slot.
    g_threads[slot].stack[0] = ctx;
    g_threads[slot].depth = 0;
    return RunThread(slot);
  }
  // Needs a thread with at least one context: at depth -1 it would read before the array.
  ScriptContext* Top(int slot = 0) { return g_threads[slot].stack[g_threads[slot].depth]; }

  // Must be declared before dir_: members are initialized in declaration order, and dir_ reads
  // this one's path.
  test_support::ScratchDir scratch_{"vmtest"};
  std::string dir_ = scratch_.path().string() + "/";
};

TEST_F(ScriptFilesTest, LoadScriptMeasuresAndRuns) {
  Write("seven.c", "int main() { return 7; }\n");
  // A program size of 0 asks LoadScript to measure the program; big.c further down passes a fixed
  // size instead.
  ScriptContext* ctx = LoadScript("seven.c", 0, 4096);
  ASSERT_NE(ctx, nullptr);
  EXPECT_GT(ctx->program_size, 5);
  ctx->slot = 0;
  g_threads[0] = FakeThread{{ctx}, 0};
  EXPECT_EQ(RunThread(0), 7u);
  EXPECT_EQ(Top()->state, kScriptEnded);
}

TEST_F(ScriptFilesTest, LoadScriptChecksTheExtension) {
  Write("upper.C", "int main() { return 3; }\n");
  Write("prog.cpp", "int main() { return 3; }\n");
  ScriptContext* upper = LoadScript("upper.C", 0, 4096);
  EXPECT_NE(upper, nullptr) << "the extension is compared ignoring case";
  // This context never enters the thread table, so TearDown would not find it and the test has to
  // free it.
  FreeScriptContext(upper);
  // The near misses include a ".c" that belongs to the directory and not to the file name, a bare
  // dot, and extensions that merely begin with ".c".
  for (const char* path : {"prog.cpp", "prog", "dir.c\\prog", "prog.", "prog.cc", ""}) {
    EXPECT_EQ(LoadScript(path, 0, 4096), nullptr) << path;
  }
  EXPECT_EQ(LoadScript(nullptr, 0, 4096), nullptr);
  std::string longpath(300, 'a');
  // The ending is a valid one, so only the length can be the reason for the refusal.
  longpath += ".c";
  EXPECT_EQ(LoadScript(longpath.c_str(), 0, 4096), nullptr);
}

TEST_F(ScriptFilesTest, LoadScriptFailsCleanlyOnCompileErrors) {
  Write("broken.c", "int main() { return ; ; }} \n");
  // Taken before the first failure and compared after the last, so a block leaked by any of the
  // three loads shows up as a difference.
  const uint64_t live = ArenaLiveBytes();
  EXPECT_EQ(LoadScript("broken.c", 0, 4096), nullptr);
  EXPECT_EQ(LoadScript("missing.c", 0, 4096), nullptr);
  // A configured size that is too small fails in the emitting pass and leaves nothing behind.
  Write("big.c", "char text[4000];\nint main() { return 1; }\n");
  // The 4000-byte array cannot fit in a program of 64 bytes.
  EXPECT_EQ(LoadScript("big.c", 64, 4096), nullptr);
  EXPECT_EQ(ArenaLiveBytes(), live);
}

// A refusal no compiler message explains is said on stderr: a start script refused this way used
// to leave an empty window and nothing to go on.
TEST_F(ScriptFilesTest, LoadScriptSaysWhyItRefusedWhereTheCompilerSaysNothing) {
  Write("ok.c", "int main() { return 1; }\n");
  const std::string longpath = std::string(300, 'a') + ".c";
  const struct {
    std::string path;
    int program_size, stack_size;
    const char* said;  // nullptr: loads, and nothing is said
  } cases[] = {
      {"ok.c", 0, 4096, nullptr},
      {"ok.txt", 0, 4096, "ok.txt : not loaded: a script's name ends in .c"},
      {longpath, 0, 4096, "not loaded: the path is longer than 259 bytes"},
      {"ok.c", 0, 0, "ok.c : not loaded: a stack of 0 bytes holds nothing (see [Script] StackSize)"},
      {"ok.c", 0, -5, "a stack of -5 bytes holds nothing"},
      {"ok.c", 0, 0x7FFFFFFF, "ok.c : not loaded: the script memory has no room for its program"},
      {"ok.c", 0x7FFFFFFF, 4096, "(2147483647 bytes) and stack (4096 bytes) (see [Script] ProgramSize and StackSize)"},
  };
  const uint64_t live = ArenaLiveBytes();
  for (const auto& c : cases) {
    // The path is cut to 20 characters to keep the 300-character case from flooding the trace.
    SCOPED_TRACE(c.path.substr(0, 20) + " " + std::to_string(c.program_size) + " " + std::to_string(c.stack_size));
    ::testing::internal::CaptureStderr();
    ScriptContext* ctx = LoadScript(c.path.c_str(), c.program_size, c.stack_size);
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!c.said) {
      EXPECT_NE(ctx, nullptr);
      EXPECT_EQ(err, "");
      // Must be freed inside the loop, or the comparison of live bytes after it would fail.
      FreeScriptContext(ctx);
      continue;
    }
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
  }
  EXPECT_EQ(ArenaLiveBytes(), live);
  // A compile error is the compiler's to tell: no second note.
  Write("broken.c", "int main() { return ; ; }} \n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadScript("broken.c", 0, 4096), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("not loaded"), std::string::npos);
}

TEST_F(ScriptFilesTest, CallHandsBackTheResult) {
  Write("callee.c", "int main() { return 7; }\n");
  Write("caller.c", "int main() { int r; r = call(\"callee.c\"); return r + 100; }\n");
  EXPECT_EQ(Run("caller.c"), 107u);
  // RunThread has popped the callee, so the caller is the top again when it ends: 7 + 100 = 107.
  EXPECT_EQ(g_threads[0].depth, 0);
}

TEST_F(ScriptFilesTest, CallOfAMissingScriptReturnsZero) {
  // One path has no file and the other has the wrong extension. Both calls give 0 and the script
  // carries on: 0 + 100 + 0.
  Write("caller.c", "int main() { return call(\"nothere.c\") + 100 + call(\"x.txt\"); }\n");
  EXPECT_EQ(Run("caller.c"), 100u);
}

TEST_F(ScriptFilesTest, NestedCallsStopAtTheLimit) {
  // Every level adds one; the 32nd context's call is refused and returns 0.
  Write("rec.c", "int main() { return call(\"rec.c\") + 1; }\n");
  // Contexts fill depths 0 to 31. The call from depth 31 gives 0, so that script returns 1, and
  // each of the 31 callers below adds one: 32.
  EXPECT_EQ(Run("rec.c"), 32u);
}

TEST_F(ScriptFilesTest, JumpReplacesTheCaller) {
  Write("target.c", "int main() { return 9; }\n");
  Write("jumper.c", "int main() { jump(\"target.c\"); return 5; }\n");
  ScriptContext* ctx = LoadScript("jumper.c", 0, 8192);
  ASSERT_NE(ctx, nullptr);
  // The jump frees ctx, so the program's address has to be saved first; ctx must not be used after
  // the run.
  const VmAddr old_program = ctx->program;
  ctx->slot = 0;
  g_threads[0] = FakeThread{{ctx}, 0};
  EXPECT_EQ(RunThread(0), 9u) << "the rest of the jumping script never runs";
  EXPECT_FALSE(ArenaIsBlock(old_program)) << "the replaced script's program is freed";
}

TEST_F(ScriptFilesTest, JumpToABadPathContinues) {
  Write("jumper.c", "int main() { return jump(\"nothere.c\") + 5; }\n");
  // The failed jump returns 0 and leaves the script in place: 0 + 5.
  EXPECT_EQ(Run("jumper.c"), 5u);
}

TEST_F(ScriptFilesTest, ExitAbortsWithoutStoppingTheEngine) {
  Write("quit.c", "int main() { exit(); return 5; }\n");
  // The result is ignored: RunThread stops at the aborted context, whose r0 is not a return value.
  Run("quit.c");
  EXPECT_EQ(Top()->state, kScriptAborted);
  EXPECT_EQ(g_stop_flag.load(), 0) << "the thread loop, not exit, stops the engine";
  EXPECT_EQ(g_last_runtime_error.load(), -1);
}

// The path through the script: setjmp gives 0, depth1(7) jumps back with r = 7, depth1(0) jumps
// back with r = 1, and neither branch is taken, so the result is 1000 + 1 * 10. A 50 or 60 would
// mean that a longjmp returned to its caller. The local keep must survive both jumps.
TEST_F(ScriptFilesTest, LongjmpAcrossFrames) {
  Write("lj.c",
        "int buf[16];\n"
        "int depth2(int v) { longjmp(buf, v); return 1; }\n"
        "int depth1(int v) { depth2(v); return 2; }\n"
        "int main() { int r; int keep; keep = 1000; r = setjmp(buf);\n"
        "  if (r == 0) { depth1(7); return 50; }\n"
        "  if (r == 7) { depth1(0); return 60; }\n"
        "  return keep + r * 10; }\n");
  // The first longjmp delivers 7, the second 0, which setjmp sees as 1.
  EXPECT_EQ(Run("lj.c"), 1010u);
  EXPECT_EQ(Top()->state, kScriptEnded);
}

TEST_F(ScriptFilesTest, LongjmpAfterTheSetjmpFunctionReturnedIsRefused) {
  Write("stale.c",
        "int buf[16];\n"
        "int g() { return setjmp(buf); }\n"
        "int main() { int r; g(); r = longjmp(buf, 5); return r + 40; }\n");
  // g's frame is gone by the time longjmp runs, so there is nothing valid to resume. The refusal
  // comes back as an ordinary result of 0, hence 0 + 40.
  EXPECT_EQ(Run("stale.c"), 40u);
}

TEST_F(ScriptFilesTest, WildBufferPointerIsARuntimeError) {
  Write("wild.c", "int main() { int *p; p = 16; setjmp(p); return 1; }\n");
  Run("wild.c");
  EXPECT_EQ(g_last_runtime_error.load(), kErrBadAddress);
  EXPECT_EQ(Top()->state, kScriptAborted);
  // Unlike exit, which also aborts the context, a runtime error raises the stop flag.
  EXPECT_EQ(g_stop_flag.load(), 1);
}

TEST_F(ScriptFilesTest, WildPointerInAScriptIsReported) {
  // Here the script's own store hits the bad address, where the test above has a builtin do it.
  Write("wild.c", "int main() { int *p; p = 0x7FFFFF00; *p = 5; return 1; }\n");
  Run("wild.c");
  EXPECT_EQ(g_last_runtime_error.load(), kErrBadAddress);
  EXPECT_EQ(Top()->state, kScriptAborted);
  // The engine carries on: a new script runs once the stop is cleared.
  g_stop_flag = 0;
  Write("fine.c", "int main() { return 3; }\n");
  // Slot 1, because slot 0 still holds the aborted context. With the stop flag left set, RunThread
  // would not run a single slice.
  EXPECT_EQ(Run("fine.c", 1), 3u);
}

// --- setjmp / longjmp on hand-made contexts ------------------------------------------------------

class JmpTest : public ScriptFilesTest {
 protected:
  // No script runs in these tests. A stack frame is built by hand and BuiltinSetjmp is called on
  // it directly, so each test starts with a filled buffer at buffer_.
  void SetUp() override {
    ScriptFilesTest::SetUp();
    ctx_ = NewScriptContext(256, 1024);
    ASSERT_NE(ctx_, nullptr);
    // From here the table owns ctx_ and the base TearDown frees it. Depth 0 is also what setjmp
    // records as the thread's depth.
    g_threads[0] = FakeThread{{ctx_}, 0};
    // The buffer is 16 words, so it takes bytes 64 to 127 of the 256-byte program.
    buffer_ = ctx_->program + 64;
    // As if inside setjmp's stub: return address on top, the buffer argument above it.
    SetStackFrame(ctx_, ctx_->stack + 512, ctx_->program + 40, buffer_);
    // Values that stand out, so a later test can tell restored registers from untouched ones.
    ctx_->r[1] = 11;
    ctx_->r[6] = 66;
    ctx_->eq = 1;
    g_current_context = ctx_;
    ASSERT_EQ(BuiltinSetjmp(ctx_->r[7] + 4), 0u);
  }
  // Lays out what a builtin finds on entry: the return address at sp, then the arguments at sp + 4
  // and sp + 8. The ASSERTs leave only this helper, not the calling test.
  static void SetStackFrame(ScriptContext* c, VmAddr sp, VmAddr ret, VmAddr arg0, uint32_t arg1 = 0) {
    c->r[7] = sp;
    ASSERT_TRUE(VmStore32(sp, ret));
    ASSERT_TRUE(VmStore32(sp + 4, arg0));
    ASSERT_TRUE(VmStore32(sp + 8, arg1));
  }
  uint32_t Word(int i) { return Load32(buffer_ + 4 * static_cast<uint32_t>(i)); }
  // Calls longjmp from ctx (as inside its stub, deeper in the same stack).
  uint32_t Longjmp(ScriptContext* c, VmAddr buffer, uint32_t value) {
    // For ctx_ the live stack pointer, 400, has to be below the saved one, 516, or longjmp would
    // refuse a good buffer. Another context just needs a place within its own stack.
    VmAddr sp = c == ctx_ ? ctx_->stack + 400 : c->stack + 100;
    SetStackFrame(c, sp, c->program + 4, buffer, value);
    g_current_context = c;
    return BuiltinLongjmp(c->r[7] + 4);
  }

  ScriptContext* ctx_ = nullptr;
  VmAddr buffer_ = 0;
};

TEST_F(JmpTest, SetjmpFillsTheBuffer) {
  EXPECT_EQ(Word(0), 0u);
  EXPECT_EQ(Word(1), 0x100u) << "state 0, EQ 1, LT 0, B 0";
  EXPECT_EQ(Word(2), ctx_->program + 40);
  EXPECT_EQ(Word(3), ctx_->ref_count);
  EXPECT_EQ(Word(4), ctx_->program);
  EXPECT_EQ(Word(5), ctx_->stack);
  EXPECT_EQ(Word(6), 256u);
  EXPECT_EQ(Word(7), 1024u);
  EXPECT_EQ(Word(8), 0u) << "the thread's depth";
  // Registers r1 to r7 take words 9 to 15.
  EXPECT_EQ(Word(9), 11u);
  EXPECT_EQ(Word(14), 66u);
  // 512 + 4: the stack pointer as it will be once setjmp's return address is popped. With ip taken
  // from that address (word 2), restoring the buffer looks just like setjmp returning again.
  EXPECT_EQ(Word(15), ctx_->stack + 516);
}

TEST_F(JmpTest, RefusalsChangeNothing) {
  // A live context with the same stack size, so its program and stack are real addresses that
  // merely belong to someone else.
  ScriptContext* other = NewScriptContext(64, 1024);
  ASSERT_NE(other, nullptr);
  const struct {
    const char* what;
    int word;
    uint32_t value;
  } cases[] = {
      {"another thread's buffer", 0, 1},
      {"a depth above the thread's", 8, 1},
      {"a negative depth", 8, 0xFFFFFFFF},
      {"another program", 4, other->program},
      {"another stack", 5, other->stack},
      {"a stack pointer below the live one", 15, ctx_->stack + 100},
      {"a stack pointer outside the stack", 15, ctx_->stack + 2000},
      {"a stack pointer below the stack", 15, ctx_->stack - 4},
  };
  // The good buffer is put back before each case, so exactly one word is wrong at a time and the
  // refusal can be put down to it. The stack pointer cases are measured against a live one at 400
  // in a stack of 1024 bytes.
  uint32_t saved[16];
  ASSERT_TRUE(VmRead(buffer_, saved, sizeof saved));
  for (const auto& c : cases) {
    ASSERT_TRUE(VmWrite(buffer_, saved, sizeof saved));
    ASSERT_TRUE(VmStore32(buffer_ + 4 * static_cast<uint32_t>(c.word), c.value));
    ScriptContext before = *ctx_;
    EXPECT_EQ(Longjmp(ctx_, buffer_, 3), 0u) << c.what;
    EXPECT_EQ(g_current_context, ctx_) << c.what;
    EXPECT_EQ(ctx_->ip, before.ip) << c.what;
    EXPECT_EQ(ctx_->r[1], before.r[1]) << c.what;
  }
  // It was never pushed on the table, so TearDown would not free it.
  FreeScriptContext(other);
}

TEST_F(JmpTest, RestoresOnlyFlagsIpAndRegisters) {
  // Forged sizes and count address are ignored: the live context keeps its own.
  ASSERT_TRUE(VmStore32(buffer_ + 12, 0x10000));
  // Byte offsets 12, 24 and 28 are words 3, 6 and 7: the count's address, the program size and the
  // stack size.
  ASSERT_TRUE(VmStore32(buffer_ + 24, 0x7FFFFFFF));
  ASSERT_TRUE(VmStore32(buffer_ + 28, 0x7FFFFFFF));
  // Changes the live values, so that the 11 and the flag found afterwards can only have come from
  // the buffer.
  ctx_->r[1] = 0;
  ctx_->eq = 0;
  EXPECT_EQ(Longjmp(ctx_, buffer_, 0), 1u) << "value 0 comes back as 1";
  EXPECT_EQ(ctx_->ip, ctx_->program + 40);
  EXPECT_EQ(ctx_->r[1], 11u);
  EXPECT_EQ(ctx_->r[6], 66u);
  EXPECT_EQ(ctx_->r[7], ctx_->stack + 516);
  EXPECT_EQ(ctx_->eq, 1);
  EXPECT_EQ(ctx_->program_size, 256);
  EXPECT_EQ(ctx_->stack_size, 1024);
  EXPECT_EQ(ctx_->ref_count, ctx_->program + 256);
  // A longjmp within one context neither takes nor drops a reference to the program.
  EXPECT_EQ(ProgramBlockRefCount(ctx_->program), 1);
}

TEST_F(JmpTest, LongjmpFromACalledScriptUnwindsIt) {
  ScriptContext* called = NewScriptContext(64, 1024);
  ASSERT_NE(called, nullptr);
  // The called script sits at depth 1, while the buffer in its caller's program recorded depth 0.
  ASSERT_EQ(FakePush(0, called), 1);
  const VmAddr called_program = called->program;
  // The longjmp frees the context it is called from, so called is dangling after this line; its
  // program's address was saved above for the check.
  EXPECT_EQ(Longjmp(called, buffer_, 5), 5u);
  EXPECT_EQ(g_threads[0].depth, 0);
  EXPECT_EQ(g_current_context, ctx_);
  EXPECT_FALSE(ArenaIsBlock(called_program)) << "the called script is freed";
  EXPECT_EQ(ctx_->ip, ctx_->program + 40);
}

}  // namespace
}  // namespace vmtest
