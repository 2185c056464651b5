// Machine code for decoded blocks must run scripts exactly as the interpreter does: the same
// state after every slice (so slices still end after 255 instructions), the same errors at the
// same ip, the same memory, and stores into code still take effect.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fs/file_system_config.h"
#include "script/compiler/compiler.h"
#include "script/vm/call_builtin.h"
#include "core/config.h"
#include "script/vm/native_code.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait_until.h"
#include "fuzz/driver/vm_differential.h"
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

class NativeCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInit());
    SetCompileScriptDir(dir_.c_str());
    g_file_system = 3;
    g_stop_flag = 0;
    SetTrapHandler(nullptr);
    SetThreadRunsBeforeTranslation(1);  // every block as machine code from its first run
  }
  void TearDown() override {
    EXPECT_GT(probe_.Entries(), 0u) << "machine code never ran: the test ran only decoded ops";
    SetThreadNativeCodeEnabled(true);
    SetThreadRunsBeforeTranslation(kRunsBeforeFirstTranslation);
    g_stop_flag = 0;
  }

  using Run = ScriptRun;

  // Runs the script to its end (or an error), recording the state after every call that runs
  // `per_call` slices.
  Run RunScript(const std::string& name, bool native, int per_call = 1, int stack_size = 8192) {
    SetThreadNativeCodeEnabled(native);
    ScriptContext* ctx = LoadScript(name.c_str(), 0, stack_size);
    EXPECT_NE(ctx, nullptr) << name;
    Run out = ctx ? RecordScriptRun(ctx, 200000, per_call) : Run{};
    SetThreadNativeCodeEnabled(true);
    return out;
  }

  // The same state after every slice, the same error and the same memory at the end.
  static void ExpectSameRuns(const Run& fast, const Run& slow) {
    EXPECT_GT(fast.entries, 0u) << "the run with machine code ran only decoded ops";
    EXPECT_EQ(slow.entries, 0u);
    ExpectSameScriptRuns(fast, slow);
  }

  // Runs t.c with and without machine code: the expected error, and the same state after
  // every slice.
  void ExpectLikeTheInterpreter(int error, int stack_size) {
    Run slow = RunScript("t.c", false, 1, stack_size);
    Run fast = RunScript("t.c", true, 1, stack_size);
    ASSERT_FALSE(slow.slices.empty());
    EXPECT_EQ(slow.error, error);
    EXPECT_EQ(fast.error, slow.error);
    ExpectSameRuns(fast, slow);
  }

  // Runs t.c (a recursion that counts its calls in its only global) until another thread asks
  // to stop.
  void StopRecursionFromAnotherThread();

  bool CopyBuiltinsHeader() const {
    std::ifstream header(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h", std::ios::binary);
    if (!header) return false;
    std::ofstream(dir_ + "builtins.h", std::ios::binary) << header.rdbuf();
    return true;
  }

  test_support::ScratchDir scratch_{"nativetest"};
  test_support::MachineCodeProbe probe_;
  std::string dir_ = scratch_.path().string() + "/";
};

TEST_F(NativeCodeTest, RunsScriptsExactlyAsTheInterpreter) {
  struct Case {
    const char* name;
    const char* source;
    int error;  // expected run-time error, -1 for none
  };
  const Case cases[] = {
      {"nested loops over locals and arrays",
       "int a[400]; int main() { int i, j, s; s = 0;\n"
       "  for (i = 0; i < 20; i++) for (j = 0; j < 20; j++) { a[i * 20 + j] = i ^ j; s += a[j * 20 + i] * 3; }\n"
       "  return s; }\n",
       -1},
      {"recursion through calls and returns",
       "int f(int n) { if (n < 2) return n; return f(n - 1) + f(n - 2); }\n"
       "int main() { return f(17); }\n",
       -1},
      {"bytes, words, signed loads and increments",
       "char b[300]; short w[50]; int main() { int i, s; char *p; s = 0;\n"
       "  for (i = 0; i < 300; i++) b[i] = i * 7;\n"
       "  for (i = 0; i < 50; i++) { w[i] = i * 1000 - 20000; w[i]++; }\n"
       "  p = b; for (i = 0; i < 300; i++) { s += *p; p++; }\n"
       "  for (i = 0; i < 50; i++) s += w[i];\n"
       "  return s; }\n",
       -1},
      {"floats, conversions and comparisons",
       "int main() { float x, y; int i, n; x = 0.5; y = 0.0; n = 0;\n"
       "  for (i = 0; i < 500; i++) { y = y * 0.999 + x * i; if (y > 100.0) n++; x = -x; }\n"
       "  return n + (int)y; }\n",
       -1},
      {"floats kept in SSE registers up to a stop",
       "int main() { float x, y, z; int i, s; int *p; x = 1.5; y = 0.25; s = 0; p = 0x7FFF0000;\n"
       "  for (i = 0; i < 300; i++) { z = x * y + 1.0; y = y - z * 0.5; x = z / (y * y + 1.0); s += x;\n"
       "    if (i == 250) { x = x + y; s += *p; } }\n"
       "  return s; }\n",
       kErrBadAddress},
      {"floats kept in SSE registers up to a division by zero",
       "int main() { float x, y; int i, s; x = 2.5; y = -0.75; s = 0;\n"
       "  for (i = 0; i < 400; i++) { x = x * 0.5 + y; y = y * x - 0.125; s += 1000 / (i - 333) + x; }\n"
       "  return s; }\n",
       kErrDivideByZero},
      {"division, remainder and shifts",
       "int main() { int i, s; s = 1;\n"
       "  for (i = 1; i < 700; i++) { s = s * 31 + i; s = s ^ (s >> 3); s += s / i + s % 7; s = s << (i & 3); }\n"
       "  return s; }\n",
       -1},
      {"division by zero inside a loop",
       "int main() { int i, s; s = 0; for (i = 5; i > -5; i--) s += 100 / i; return s; }\n", kErrDivideByZero},
      {"a wild pointer inside a loop",
       "int main() { int i, s; int *p; s = 0; p = 0x7FFF0000;\n"
       "  for (i = 0; i < 100; i++) { s += i; if (i == 60) s += *p; } return s; }\n",
       kErrBadAddress},
      {"a wild local frame",
       "int f(int *q) { int x; x = 3; return x + *q; }\n"
       "int main() { int s; s = 4; return f(&s) + f(0); }\n",
       kErrBadAddress},
      {"more locals in a loop than it keeps in registers",
       "int main() { int a, b, c, d, e, f, g, h, i, s; float x, y, z;\n"
       "  a = 1; b = 2; c = 3; d = 4; e = 5; f = 6; g = 7; h = 8; s = 0; x = 0.5; y = 1.5; z = 0.0;\n"
       "  for (i = 0; i < 2000; i++) { a += b; b ^= c; c += d * 3; d -= e; e += f >> 1; f = f * 5 + g; g += h;\n"
       "    h = h - a; x = x * 0.75 + y; y = y - x * 0.125; z = z + x * y;\n"
       "    s += a + b + c + d + e + f + g + h + (int)z; }\n"
       "  return s; }\n",
       -1},
      {"branches out of a loop and back in",
       "int main() { int i, j, s, t; s = 0; t = 7;\n"
       "  for (i = 0; i < 3000; i++) {\n"
       "    if (i % 3 == 0) continue;\n"
       "    if (i & 4) s += i; else s -= t;\n"
       "    for (j = 0; j < 3; j++) { if (s > 5000) break; t = t * 3 + j; }\n"
       "    if (t > 100000) t = t % 1000;\n"
       "    if (i == 2999 - 17) break; }\n"
       "  return s + t; }\n",
       -1},
      {"a jump into the middle of a loop",
       "int main() { int i, s; s = 0; i = 0; goto inside;\n"
       "  while (i < 1000) { s += i * 2; inside: s ^= i; i++; } return s; }\n",
       -1},
      {"float and integer locals mixed in one loop",
       "int main() { float x, y; int i, n, k; x = 0.0; y = 3.0; n = 0; k = 1;\n"
       "  for (i = 0; i < 2500; i++) { x = x + i * 0.5; k = (int)x % 97; if (x > y * k) n += k; else n -= 1;\n"
       "    y = y + 0.25; if (y >= 50.0) y = -y; }\n"
       "  return n + (int)y; }\n",
       -1},
      {"a pointer to a loop's local",
       "int main() { int i, s, x; int *p; s = 0; x = 1; p = &x;\n"
       "  for (i = 0; i < 3000; i++) { x += i; if (i % 7 == 0) *p = *p / 2; s += x + *p; } return s; }\n",
       -1},
      {"bytes and words beside a loop's locals",
       "int main() { char c[4]; int i, s; short w; s = 0; w = 0;\n"
       "  for (i = 0; i < 2000; i++) { c[i & 3] = i; w = w + c[0]; s += c[1] + w; } return s; }\n",
       -1},
      {"a wild pointer inside a loop that keeps locals in registers",
       "int main() { int i, s, t; int *p; s = 0; t = 3; p = 0x7FFF0000;\n"
       "  for (i = 0; i < 900; i++) { s += i * t; t = t ^ s; if (i == 700) s += *p; } return s; }\n",
       kErrBadAddress},
      {"float results pushed, passed and stored through pointers",
       "float g(float a, float b) { return a * b - 1.0; }\n"
       "int main() { float x, y, *q; float arr[4]; int i, s; x = 1.25; y = 0.5; s = 0; q = arr;\n"
       "  arr[0] = 0.0; arr[1] = 0.0; arr[2] = 0.0; arr[3] = 0.0;\n"
       "  for (i = 0; i < 600; i++) { x = g(x * 0.5 + y, y) + i; q[i & 3] = x - y;\n"
       "    y = q[(i + 1) & 3] * 0.25 + 0.125; s += (int)x ^ i; }\n"
       "  return s; }\n",
       -1},
      {"an fsub's flags, not yet read, up to a wild pointer",
       "int a[4]; int main() { float x, y; int i, s; int *q; x = 3.5; y = 1.25; s = 0; q = a;\n"
       "  for (i = 0; i < 100000; i++) { x = x * 0.5 + y; y = y - x; s += *q; q = q + 16384; }\n"
       "  return s; }\n",
       kErrBadAddress},
      {"a matrix product's counters and sums in general registers",
       "int a[144]; int b[144]; int c[144];\n"
       "int main() { int i, j, k, n, sum; n = 12;\n"
       "  for (i = 0; i < n * n; i++) { a[i] = i % 17 - 8; b[i] = i % 13 - 6; }\n"
       "  for (i = 0; i < n; i++) for (j = 0; j < n; j++) { sum = 0;\n"
       "    for (k = 0; k < n; k++) sum += a[i * n + k] * b[k * n + j]; c[i * n + j] = sum; }\n"
       "  sum = 0; for (i = 0; i < n * n; i++) sum = sum * 31 + c[i]; return sum; }\n",
       -1},
      {"a sieve's stores through indices in general registers",
       "char flags[3000]; int main() { int pass, i, j, count;\n"
       "  for (pass = 0; pass < 2; pass++) { for (i = 0; i < 3000; i++) flags[i] = 1; count = 0;\n"
       "    for (i = 2; i < 3000; i++) if (flags[i]) { count++; for (j = i + i; j < 3000; j += i) flags[j] = 0; } }\n"
       "  return count; }\n",
       -1},
      {"floats loaded into and stored from SSE registers, up to a wild store",
       "float v[8]; int main() { float x, *q; int i, s; x = 0.25; s = 0;\n"
       "  for (i = 0; i < 8; i++) v[i] = i * 0.5;\n"
       "  for (i = 0; i < 3000; i++) { q = v + (i & 7); *q = *q * 0.75 + x; x = x - v[(i + 3) & 7] * 0.125;\n"
       "    if (i == 2900) q = 0x7FFF0000; *q = x * 2.0; s += (int)(x * 100.0); }\n"
       "  return s; }\n",
       kErrBadAddress},
      {"deep recursion runs out of stack",
       "int f(int n) { int pad[8]; pad[0] = n; return f(n + 1) + pad[0]; }\n"
       "int main() { return f(0); }\n",
       kErrStackOverrun},
      {"recursion deeper than the returns machine code predicts",
       "int f(int n) { if (n == 0) return 0; return f(n - 1) + (n & 3); }\n"
       "int main() { int i, s; s = 0; for (i = 0; i < 3; i++) s += f(1500 + i); return s; }\n",
       -1},
      {"recursion deeper than the stack, returning through it first",
       "int f(int n) { if (n == 0) return 1; return f(n - 1) * 3 + 1; }\n"
       "int main() { int i, s; s = 0; for (i = 1; i < 4000; i = i * 2) s += f(i); return s; }\n",
       kErrStackOverrun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ + "t.c") << c.source;
    ExpectLikeTheInterpreter(c.error, 65536);
  }
}

// A call's pushes, its call and the callee's enter are checked together before the first of
// them: a stack that runs out at any one of them (the stack's size moved a word at a time) still
// fails at the same instruction with the same state.
TEST_F(NativeCodeTest, StackRunningOutAtEachStepOfACall) {
  std::ofstream(dir_ + "t.c") << "int f(int a, int b) { int x[2]; x[0] = a; return f(x[0] + 1, b) + x[1]; }\n"
                                 "int g(int n) { return g(n + 1) - 1; }\n"
                                 "int main() { int s; s = 0; if (s) s = g(0); return f(1, 2) + s; }\n";
  std::ofstream(dir_ + "u.c") << "int g(int n) { return g(n + 1) - 1; }\n"
                                 "int main() { return g(0); }\n";
  for (const char* name : {"t.c", "u.c"}) {
    for (int words = 0; words < 12; words++) {
      SCOPED_TRACE(::testing::Message() << name << ", stack of 4096 + " << words << " words");
      Run slow = RunScript(name, false, 1, 4096 + 4 * words);
      Run fast = RunScript(name, true, 1, 4096 + 4 * words);
      EXPECT_EQ(slow.error, kErrStackOverrun);
      EXPECT_EQ(fast.error, slow.error);
      ExpectSameRuns(fast, slow);
    }
  }
}

// Blocks go on into the functions they call and come back from them by themselves: the callee's
// ifs, calls two deep, returns both ways out of an if, leaves out of the callee (recursion), a
// run out of stack inside such a callee, each from starts shifted so that the slices end at
// every instruction of the calls.
TEST_F(NativeCodeTest, CallsTheBlockReturnsFromItselfMatchTheInterpreter) {
  struct Case {
    const char* name;
    const char* functions;
    const char* body;  // main's, after the shift
    int error;
  };
  const Case cases[] = {
      {"recursion", "int f(int n) { if (n < 2) return n; return f(n - 1) + f(n - 2); }\n", "s = f(13);", -1},
      {"an if in the callee, returning from both ways",
       "int f(int n) { int k; k = n & 3; if (k == 1) return n * 3; else if (k == 2) k = n - 1; else k = -n; return k; "
       "}\n",
       "for (i = 0; i < 150; i++) s += f(i) + f(i + 1);", -1},
      {"calls two deep",
       "int g(int x, int y) { return x * 5 - y; }\n"
       "int f(int x) { int t; t = g(x, 3) + 1; return g(t, x) * 2; }\n",
       "for (i = 0; i < 150; i++) s += f(i) - f(s & 7);", -1},
      {"two functions calling each other",
       "int odd(int n);\n"
       "int even(int n) { if (n == 0) return 1; return odd(n - 1); }\n"
       "int odd(int n) { if (n == 0) return 0; return even(n - 1); }\n",
       "for (i = 0; i < 60; i++) s = s * 2 + even(i);", -1},
      {"Ackermann's function",
       "int a(int m, int n) { if (m == 0) return n + 1; if (n == 0) return a(m - 1, 1); return a(m - 1, a(m, n - 1)); "
       "}\n",
       "s = a(2, 6);", -1},
      {"a callee writing over the registers its frame saved",
       "int f(int n) { int a[2]; a[0] = n; a[4] = n * 7; return a[0] + 1; }\n",
       "for (i = 0; i < 200; i++) s = s + f(i) * 3 + f(i + 1);", -1},
      {"out of stack inside a called function",
       "int f(int n) { int pad[4]; pad[n & 3] = n; if (n > 100000) return 0; return f(n + 1) + pad[0]; }\n",
       "s = f(0);", kErrStackOverrun},
  };
  for (const Case& c : cases) {
    for (int shift = 0; shift < 4; shift++) {
      SCOPED_TRACE(::testing::Message() << c.name << ", shifted by " << shift);
      std::string source = std::string(c.functions) + "int main() { int i, s, t; s = 0; t = 0;";
      for (int k = 0; k < shift; k++) source += " t = t + 1;";
      source += std::string(c.body) + " return s + t; }\n";
      std::ofstream(dir_ + "t.c") << source;
      ExpectLikeTheInterpreter(c.error, 16384);
    }
  }
}

// Recursion deeper than the host frames go, with many slices per call so that machine code runs
// long: the returns past the deepest host frame take the links, the ones below it their frames,
// and a recursion that runs out of stack fails at the same place.
TEST_F(NativeCodeTest, RecursionDeeperThanTheHostFramesMatchesTheInterpreter) {
  for (int depth : {3000, 100000}) {
    SCOPED_TRACE(::testing::Message() << "depth " << depth);
    std::ofstream(dir_ + "t.c") << "int f(int n) { if (n == 0) return 0; return f(n - 1) + n; }\n"
                                   "int main() { return f("
                                << depth << ") - f(" << depth / 2 << "); }\n";
    Run slow = RunScript("t.c", false, 64, 262144);
    Run fast = RunScript("t.c", true, 64, 262144);
    ASSERT_FALSE(slow.slices.empty());
    EXPECT_EQ(slow.error, depth == 3000 ? -1 : kErrStackOverrun);
    EXPECT_EQ(fast.error, slow.error);
    ExpectSameRuns(fast, slow);
  }
}

// A run of machine code keeps a host frame on the thread's own stack for every call it makes and
// checks no floor: the run is held to what the thread's stack has room for. Recursion 200000 calls
// deep, in calls of a million slices, ends as in the interpreter on the test's thread and on a
// thread of 1 MiB of stack (which would not hold a frame per level). (The script stack is kept
// small: the arena's committed top stays where it grows to, and later tests copy all of it.)
TEST_F(NativeCodeTest, DeepRecursionInLongRunsFitsTheThreadsStack) {
  std::ofstream(dir_ + "t.c") << "int f(int n) { if (n == 0) return 0; return f(n - 1) + (n & 7); }\n"
                                 "int main() { return f(200000) & 0x7F; }\n";
  const int per_call = 1 << 20, stack_size = 7 << 20;
  Run slow = RunScript("t.c", false, per_call, stack_size);
  ASSERT_FALSE(slow.slices.empty());
  EXPECT_EQ(slow.error, -1);
  EXPECT_EQ(slow.slices.back().r[0], 700000u & 0x7F);
  ExpectSameRuns(RunScript("t.c", true, per_call, stack_size), slow);
  Run small;
  std::function<void()> run_small = [&] { small = RunScript("t.c", true, per_call, stack_size); };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{1} << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* job) -> void* {
                  (*static_cast<std::function<void()>*>(job))();
                  return nullptr;
                },
                &run_small),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // (Its program lies elsewhere: the states after each call, its addresses made relative.)
  EXPECT_EQ(small.error, slow.error);
  EXPECT_TRUE(small.slices == slow.slices);
}

// A stop asked by another thread while deep recursion runs in machine code ends the run, with
// the blocks translated from their first run and at their usual run (when the blocks' jumps
// have found their blocks, and go on into them past the ops those start with).
TEST_F(NativeCodeTest, StopAskedDuringRecursionEndsTheRun) {
  // (Counted at every call, or in the leaves only: f then starts as the compiler's recursion.)
  const char* const sources[] = {
      "int calls;\n"
      "int f(int n) { calls++; if (n < 2) return n; return f(n - 1) + f(n - 2); }\n"
      "int main() { return f(60); }\n",
      "int calls;\n"
      "int f(int n) { if (n < 2) { calls++; return n; } return f(n - 1) + f(n - 2); }\n"
      "int main() { return f(60); }\n",
  };
  for (const char* source : sources) {
    for (int32_t translate_at : {1, kRunsBeforeFirstTranslation}) {
      SCOPED_TRACE(::testing::Message() << source << "translated at run " << translate_at);
      SetThreadRunsBeforeTranslation(translate_at);
      std::ofstream(dir_ + "t.c") << source;
      StopRecursionFromAnotherThread();
    }
  }
}

// Recursion of one function, of two in turn (20001 deep, on a megabyte stack) and with builtins
// computed in place between its calls, stopped again and again by another thread (each stop
// answered by going on) and told now and then that code changed, in machine code and decoded
// ops: it ends with the result and the number of calls its definition gives.
TEST_F(NativeCodeTest, RecursionStoppedAgainAndAgainEndsWithItsOwnResult) {
  ASSERT_TRUE(CopyBuiltinsHeader());
  struct Case {
    const char* source;
    uint32_t result, calls;  // fib(n) makes 2 fib(n + 1) - 1 calls
    int stack;
  };
  const Case cases[] = {
      {"int calls;\nint fib(int n) { calls++; if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
       "int main() { return fib(24); }\n",
       46368, 150049, 65536},
      {"int calls;\nint odd(int n);\n"
       "int even(int n) { calls++; if (n == 0) return 1; return odd(n - 1); }\n"
       "int odd(int n) { calls++; if (n == 0) return 0; return even(n - 1); }\n"
       "int main() { int i, s; s = 0; for (i = 0; i < 10; i++) s += even(20001 + i) * 10 + odd(20001 + i);\n"
       "  return s; }\n",
       55, 400130, 1 << 20},
      {"#include \"builtins.h\"\nint calls;\n"
       "int f(int n) { calls++; if (n < 2) return n; return abs(-f(n - 1)) + sgn(n) * f(n - 2); }\n"
       "int main() { return f(22); }\n",
       17711, 57313, 65536},
  };
  InstallBuiltinDispatcher();
  int stops_inside = 0;  // calls that a stop ended before the script did
  for (const Case& c : cases) {
    std::ofstream(dir_ + "t.c") << c.source;
    for (const bool native : {true, false}) {
      for (const int32_t translate_at : {1, kRunsBeforeFirstTranslation}) {
        SCOPED_TRACE(::testing::Message() << c.source << (native ? "machine code" : "decoded ops")
                                          << ", translated at run " << translate_at);
        SetThreadNativeCodeEnabled(native);
        SetThreadRunsBeforeTranslation(translate_at);
        if (BlockCache* cache = ThreadBlockCache()) cache->Clear();
        test_support::ForgetCodeChurn();
        g_stop_flag = 0;
        ScriptContext* ctx = LoadScript("t.c", 0, c.stack);
        ASSERT_NE(ctx, nullptr);
        const VmAddr calls = ctx->program + static_cast<uint32_t>(ctx->program_size) - 4;  // the only global
        {
          const vmgen::StopsFromAnotherThread other(translate_at * 2 + native, 5000, 4);
          // One call would run the whole script: each return before its end is a stop's.
          for (int n = 0; n < 1000000 && ctx->state == kScriptRunning; n++) {
            RunScriptSlices(ctx, 1 << 30);
            stops_inside += ctx->state == kScriptRunning;
            g_stop_flag = 0;
          }
        }
        g_stop_flag = 0;
        uint32_t made = 0;
        EXPECT_TRUE(VmLoad32(calls, &made));
        EXPECT_EQ(ctx->state, kScriptEnded);
        EXPECT_EQ(ctx->r[0], c.result);
        EXPECT_EQ(made, c.calls);
        FreeScriptContext(ctx);
      }
    }
  }
  EXPECT_GT(stops_inside, 0) << "no stop landed inside a run";
  SetThreadNativeCodeEnabled(true);
  SetTrapHandler(nullptr);
}

// The compiler's recursion with its blocks translated at their usual run: every slice as the
// interpreter's, also when the stack runs out in the middle of the calls.
TEST_F(NativeCodeTest, RecursionTranslatedWhenWarmMatchesTheInterpreter) {
  SetThreadRunsBeforeTranslation(kRunsBeforeFirstTranslation);
  std::ofstream(dir_ + "t.c") << "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
                                 "int main() { return fib(18) + fib(12); }\n";
  ExpectLikeTheInterpreter(-1, 8192);
  std::ofstream(dir_ + "t.c") << "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
                                 "int main() { return fib(15) + fib(5000); }\n";
  ExpectLikeTheInterpreter(kErrStackOverrun, 8192);
}

void NativeCodeTest::StopRecursionFromAnotherThread() {
  g_stop_flag = 0;
  // (The blocks of a run before, of the same code at the same place, would run on otherwise.)
  if (BlockCache* cache = ThreadBlockCache()) {
    cache->Clear();
    std::memset(cache->slot_churn, 0, sizeof cache->slot_churn);
  }
  ScriptContext* ctx = LoadScript("t.c", 0, 65536);
  ASSERT_NE(ctx, nullptr);
  const VmAddr calls = ctx->program + static_cast<uint32_t>(ctx->program_size) - 4;  // the only global
  std::thread stopper([&] {
    test_support::WaitUntil([&] {
      uint32_t n = 0;
      return VmLoad32(calls, &n) && n > 100000;
    });
    g_stop_flag = 1;
  });
  for (int i = 0; i < 1000000 && ctx->state == kScriptRunning && !g_stop_flag; i++) RunScriptSlices(ctx, 64);
  stopper.join();
  EXPECT_EQ(ctx->state, kScriptRunning) << "stopped, not ended";
  uint32_t n = 0, later = 0;
  ASSERT_TRUE(VmLoad32(calls, &n));
  RunScriptSlices(ctx, 64);
  ASSERT_TRUE(VmLoad32(calls, &later));
  EXPECT_EQ(later, n) << "a stopped engine runs nothing";
  FreeScriptContext(ctx);
}

// Several slices per call run the same instructions as one slice per call: the state after call
// k is the interpreter's after slice k * n (or its last, when the script ends before).
TEST_F(NativeCodeTest, SeveralSlicesPerCallMatchTheirSlicesOneByOne) {
  const char* const sources[] = {
      "int main() { float x, y; int i, n; x = 0.5; y = 0.0; n = 0;\n"
      "  for (i = 0; i < 3000; i++) { y = y * 0.999 + x * i; if (y > 100.0) n++; x = -x; }\n"
      "  return n + (int)y; }\n",
      "int f(int n) { if (n < 2) return n; return f(n - 1) + f(n - 2); }\n"
      "int main() { return f(15); }\n",
      "int main() { int i, s; s = 0; for (i = 3000; i > -5; i--) s += 100 / i; return s; }\n",
      "int f(int n) { if (n == 0) return 0; return f(n - 1) + (n & 3); }\n"
      "int main() { int i, s; s = 0; for (i = 0; i < 3; i++) s += f(1500 + i); return s; }\n",
      "int a[64]; int main() { int i, j, s; s = 0;\n"
      "  for (i = 0; i < 200; i++) { for (j = 0; j < 64; j++) { if (j & 1) a[j] += i; else a[j] -= j; s += a[j]; } }\n"
      "  return s; }\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    std::ofstream(dir_ + "t.c") << source;
    Run slow = RunScript("t.c", false, 1, 65536);
    ASSERT_FALSE(slow.slices.empty());
    for (bool native : {false, true}) {
      for (int per_call : {2, 7, 16, 64}) {
        SCOPED_TRACE(::testing::Message() << "native " << native << ", " << per_call << " per call");
        Run fast = RunScript("t.c", native, per_call, 65536);
        EXPECT_EQ(fast.entries > 0, native);
        EXPECT_EQ(fast.error, slow.error);
        ASSERT_EQ(fast.slices.size(), (slow.slices.size() + per_call - 1) / per_call);
        for (size_t i = 0; i < fast.slices.size(); i++) {
          size_t k = std::min(slow.slices.size() - 1, (i + 1) * per_call - 1);
          if (!(fast.slices[i] == slow.slices[k])) {
            ADD_FAILURE() << "call " << i << ": ip " << std::hex << fast.slices[i].ip << " / " << slow.slices[k].ip;
            break;
          }
        }
        EXPECT_EQ(fast.program, slow.program);
      }
    }
  }
}

// Builtins called in place from a loop whose locals live in registers: the call may change
// those registers, and its words may be among the locals. Pure ones, and readers of shared state
// (rand, tsin, getpixel); getpixel, whose call ends the slice, declines while the program is
// paused, and the code stops before it.
TEST_F(NativeCodeTest, BuiltinCallsInsideALoopWithLocalsInRegisters) {
  ASSERT_TRUE(CopyBuiltinsHeader());
  std::ofstream(dir_ + "t.c") << "#include \"builtins.h\"\n"
                                 "int main() { int i, s, t; float x, y; s = 0; t = -3; x = 2.0; y = 0.0; srand(7);\n"
                                 "  for (i = 0; i < 3000; i++) { s += abs(t - i); t = t ^ s; x = sqrt(x + i);\n"
                                 "    y = y + x * 0.5; s += abs(s / 3); s += rand() & 7; t += tsin(i + s);\n"
                                 "    s += getpixel(1, i & 3, t & 3); }\n"
                                 "  return s + (int)y; }\n";
  const int active = g_app_active;
  for (int paused = 0; paused < 2; paused++) {
    SCOPED_TRACE(paused ? "paused" : "active");
    g_app_active = !paused;
    InstallBuiltinDispatcher();
    Run slow = RunScript("t.c", false);
    Run fast = RunScript("t.c", true);
    SetTrapHandler(nullptr);
    ASSERT_FALSE(slow.slices.empty());
    EXPECT_EQ(slow.error, -1);
    ExpectSameRuns(fast, slow);
  }
  g_app_active = active;
}

// sqrt, fabs, abs and sgn, which machine code computes without calling their handlers: the
// handlers' bits for every kind of input (NaNs signalling and quiet, infinities, zeros of both
// signs, denormals, the most negative int), inside a loop long enough that slices end all over
// its body. main returns how many results differ from the values the functions are defined to
// give (NaN results are compared with the interpreter's only).
TEST_F(NativeCodeTest, BuiltinsComputedInPlaceGiveTheirHandlersBits) {
  ASSERT_TRUE(CopyBuiltinsHeader());
  struct Row {
    uint32_t in, sqrt_out, fabs_out;  // 0xFFFFFFFF: a NaN, compared with the interpreter only
  };
  const Row rows[] = {
      {0x40800000, 0x40000000, 0x40800000},                                        // 4
      {0x40000000, 0x3FB504F3, 0x40000000},                                        // 2: 1.41421354
      {0x00800000, 0x20000000, 0x00800000},                                        // 2^-126
      {0x00000001, 0x1A3504F3, 0x00000001},                                        // 2^-149, a denormal
      {0x00000000, 0x00000000, 0x00000000}, {0x80000000, 0x80000000, 0x00000000},  // -0
      {0xBF800000, 0xFFFFFFFF, 0x3F800000},                                        // -1
      {0x80000001, 0xFFFFFFFF, 0x00000001},                                        // a negative denormal
      {0x7F800000, 0x7F800000, 0x7F800000},                                        // infinity
      {0xFF800000, 0xFFFFFFFF, 0x7F800000},                                        // -infinity
      {0x7FC00000, 0xFFFFFFFF, 0xFFFFFFFF},                                        // a quiet NaN
      {0x7F800001, 0xFFFFFFFF, 0xFFFFFFFF},                                        // a signalling NaN
      {0xFF800001, 0xFFFFFFFF, 0xFFFFFFFF},                                        // a negative signalling NaN
      {0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},                                        // INT_MAX as an int
  };
  std::string source =
      "#include \"builtins.h\"\n"
      "int in[14]; int want_sqrt[14]; int want_fabs[14]; int got[56];\n"
      "int main() { int i, k, bad; float *f, *g; f = in; g = got; bad = 0;\n";
  for (size_t i = 0; i < std::size(rows); i++) {
    source += "  in[" + std::to_string(i) + "] = " + std::to_string(static_cast<int32_t>(rows[i].in)) + "; want_sqrt[" +
              std::to_string(i) + "] = " + std::to_string(static_cast<int32_t>(rows[i].sqrt_out)) + "; want_fabs[" +
              std::to_string(i) + "] = " + std::to_string(static_cast<int32_t>(rows[i].fabs_out)) + ";\n";
  }
  source +=
      "  for (k = 0; k < 40; k++) for (i = 0; i < 14; i++) {\n"
      "    g[i * 4] = sqrt(f[i]); g[i * 4 + 1] = fabs(f[i]); got[i * 4 + 2] = abs(in[i] + k);\n"
      "    got[i * 4 + 3] = sgn(in[i] - k) + abs(in[i]) + sgn(k - 20);\n"
      "    if (want_sqrt[i] != -1 && got[i * 4] != want_sqrt[i]) bad++;\n"
      "    if (want_fabs[i] != -1 && got[i * 4 + 1] != want_fabs[i]) bad++; }\n"
      "  return bad; }\n";
  std::ofstream(dir_ + "t.c") << source;
  InstallBuiltinDispatcher();
  Run slow = RunScript("t.c", false);
  Run fast = RunScript("t.c", true);
  SetTrapHandler(nullptr);
  ASSERT_FALSE(slow.slices.empty());
  EXPECT_EQ(slow.error, -1);
  EXPECT_EQ(slow.slices.back().r[0], 0u);
  ExpectSameRuns(fast, slow);
}

// A loop whose builtins machine code computes in place (their calls only push and pop) keeps its
// integer locals in general registers all the same: the calls' stack words, a slice ending
// anywhere and a wild index on the last pass leave the interpreter's state.
TEST_F(NativeCodeTest, BuiltinsComputedInPlaceBesideIntegerLocalsInRegisters) {
  ASSERT_TRUE(CopyBuiltinsHeader());
  const char* const sources[] = {
      "#include \"builtins.h\"\n"
      "float px[8]; int main() { int i, j, n; float s, d; s = 0.0; n = 0;\n"
      "  for (i = 0; i < 8; i++) px[i] = i * 1.5;\n"
      "  for (i = 0; i < 3000; i++) { j = i & 7; d = px[j] + 1.0; s = s + sqrt(d) * 0.5; n += j - 4; }\n"
      "  return n + (int)s; }\n",
      "#include \"builtins.h\"\n"
      "int a[64]; int main() { int i, k, n; n = 0;\n"
      "  for (i = 0; i < 64; i++) a[i] = i * 37 - 1000;\n"
      "  for (i = 0; i <= 64; i++) { k = i * (1 + (i >> 6) * 0x6FFFFF); n += abs(a[k]) + a[k]; } return n; }\n",
  };
  const int errors[] = {-1, kErrBadAddress};
  int case_no = 0;
  InstallBuiltinDispatcher();
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    std::ofstream(dir_ + "t.c") << source;
    Run slow = RunScript("t.c", false);
    Run fast = RunScript("t.c", true);
    ASSERT_FALSE(slow.slices.empty());
    EXPECT_EQ(slow.error, errors[case_no++]);
    EXPECT_EQ(fast.error, slow.error);
    ExpectSameRuns(fast, slow);
  }
  SetTrapHandler(nullptr);
}

// A loop with more locals than six SSE registers hold (eight floats and two ints), whose sqrt and
// abs take words pushed from registers that float or integer arithmetic just set (the compiler
// moves registers between the push and the call): the interpreter's state after every slice.
TEST_F(NativeCodeTest, ManyLocalsAndBuiltinsOfFreshValuesInALoop) {
  ASSERT_TRUE(CopyBuiltinsHeader());
  std::ofstream(dir_ + "t.c")
      << "#include \"builtins.h\"\n"
         "float v[8];\n"
         "int main() { int i, n; float a, b, c, d, e, f, g, h;\n"
         "  a = 1.0; b = 0.5; c = 0.25; d = 2.0; e = 0.0; f = 1.5; g = 3.0; h = 0.125; n = 0;\n"
         "  for (i = 0; i < 2000; i++) {\n"
         "    a = a * 0.999 + b; b = b * 0.5 + c * 0.5; c = sqrt(a * a + d); d = d - e * 0.001;\n"
         "    e = e + f * h; f = f * 0.5 + 0.75; h = h * 1.0001;\n"
         "    g = g * 0.9 + sqrt(c + h) - abs(i - 1000) * 0.001;\n"
         "    n = n + abs(i * 3 - 2500); v[i & 7] = a + b + c + d + e + f + g + h; }\n"
         "  return n + (int)(a + b + c + d + e + f + g + h); }\n";
  InstallBuiltinDispatcher();
  ExpectLikeTheInterpreter(-1, 8192);
  SetTrapHandler(nullptr);
}

using NativeAsmTest = MachineCodeFixture;

// A loop whose body stores a new immediate into its own first instruction on every pass.
TEST_F(NativeAsmTest, SelfPatchingLoopMatchesTheInterpreter) {
  auto run = [&](bool native) {
    SetThreadNativeCodeEnabled(native);
    ctx_->state = kScriptRunning;
    std::memset(ctx_->r, 0, sizeof ctx_->r);
    ctx_->ip = ctx_->program;
    Asm a(ctx_->program);
    const VmAddr loop = a.Here();
    a.Emit(kOpMovImm, 0, 2, 1);  // patched each pass
    a.Emit(kOpAdd, 2, 3);        // r3 += r2
    a.Emit(kOpAddImm, 5, 5, 1);  // r5++
    a.Emit(kOpMovRR, 5, 0);      // r0 = r5
    a.Emit(kOpStoreSymL, 0, 0, loop + 2);
    a.Emit(kOpCmpImm, 5, 5, 100);
    size_t back = a.Emit(kOpJl, 0, 0, 0);
    a.Patch(back, loop);
    a.Trap(1);
    a.Commit();
    RunToEnd(10);
    SetThreadNativeCodeEnabled(true);
    return std::make_pair(ctx_->r[3], ctx_->ip);
  };
  auto slow = run(false);
  auto fast = run(true);
  EXPECT_EQ(slow.first, 1u + 4950u);  // 1, then 1 + 2 + ... + 99
  EXPECT_EQ(fast, slow);
}

// The same with the loop's counters in locals, which machine code keeps in registers: the store
// into the code still stops there, and memory holds the locals as the interpreter leaves them.
TEST_F(NativeAsmTest, SelfPatchingLoopWithLocalsInRegisters) {
  auto run = [&](bool native) {
    SetThreadNativeCodeEnabled(native);
    ctx_->state = kScriptRunning;
    std::memset(ctx_->r, 0, sizeof ctx_->r);
    ctx_->r[6] = StackEnd() - 64;
    ctx_->ip = ctx_->program;
    const uint32_t zero[2] = {0, 0};
    VmWrite(ctx_->r[6] - 8, zero, sizeof zero);
    Asm a(ctx_->program);
    const VmAddr loop = a.Here();
    a.Emit(kOpMovImm, 0, 2, 1);  // patched each pass
    a.Emit(kOpLoadLocL, 0, 3, static_cast<uint32_t>(-8));
    a.Emit(kOpAdd, 2, 3);
    a.Emit(kOpStoreLocL, 3, 0, static_cast<uint32_t>(-8));
    a.Emit(kOpLoadLocL, 0, 5, static_cast<uint32_t>(-4));
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Emit(kOpStoreLocL, 5, 0, static_cast<uint32_t>(-4));
    a.Emit(kOpMovRR, 5, 0);
    a.Emit(kOpStoreSymL, 0, 0, loop + 2);
    a.Emit(kOpCmpImm, 5, 5, 100);
    a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
    a.Trap(1);
    a.Commit();
    RunToEnd(20);
    SetThreadNativeCodeEnabled(true);
    uint32_t locals[2] = {};
    VmRead(ctx_->r[6] - 8, locals, sizeof locals);
    return std::make_tuple(locals[0], locals[1], ctx_->r[3], ctx_->ip);
  };
  auto slow = run(false);
  auto fast = run(true);
  EXPECT_EQ(std::get<0>(slow), 1u + 4950u);
  EXPECT_EQ(std::get<1>(slow), 100u);
  EXPECT_EQ(fast, slow);
}

// Locals spread over several lines, the middle one holding the loop's own code, which the loop
// patches through one of them: the locals' check before the loop must look at every line they
// span, not just the first and the last, or the patch would go unseen.
TEST_F(NativeAsmTest, LocalsSpanningLinesOfCodeStillSeeAStoreIntoIt) {
  const VmAddr lines = (ctx_->program + 63) & ~VmAddr{63};
  const VmAddr loop = lines + 0x48;  // lines 1 and 2 (a mark starts 3 bytes early); 0 and 3 hold no code
  const VmAddr frame = lines + 0x80;
  const int32_t first = -0x70, patch = static_cast<int32_t>(loop + 2 - frame), last = 0x60;
  auto run = [&](bool native) {
    SetThreadNativeCodeEnabled(native);
    ctx_->state = kScriptRunning;
    std::memset(ctx_->r, 0, sizeof ctx_->r);
    ctx_->r[6] = frame;
    ctx_->ip = loop;
    Asm a(ctx_->program);
    while (a.Here() < loop) a.Emit(kOpNop);
    a.Emit(kOpMovImm, 0, 2, 1);  // patched each pass
    a.Emit(kOpLoadLocL, 0, 3, static_cast<uint32_t>(first));
    a.Emit(kOpAdd, 2, 3);
    a.Emit(kOpStoreLocL, 3, 0, static_cast<uint32_t>(first));
    a.Emit(kOpLoadLocL, 0, 5, static_cast<uint32_t>(last));
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Emit(kOpStoreLocL, 5, 0, static_cast<uint32_t>(last));
    a.Emit(kOpStoreLocL, 5, 0, static_cast<uint32_t>(patch));
    a.Emit(kOpCmpImm, 5, 5, 100);
    const size_t done = a.Emit(kOpJge, 0, 0, 0);
    a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
    EXPECT_LT(a.Here(), lines + 0xC0);
    a.Patch(done, a.Here());
    a.Emit(kOpLeave, 0, 0, 0);  // the outermost frame: the end
    a.Commit();
    const uint32_t zero = 0;
    VmWrite(frame + first, &zero, 4);
    VmWrite(frame + last, &zero, 4);
    RunToEnd(20);
    SetThreadNativeCodeEnabled(true);
    return std::make_tuple(Load32(frame + first), Load32(frame + last), ctx_->state, ctx_->ip);
  };
  auto fast = run(true);
  auto slow = run(false);
  EXPECT_EQ(std::get<0>(slow), 1u + 4950u);  // 1, then 1 + 2 + ... + 99
  EXPECT_EQ(std::get<1>(slow), 100u);
  EXPECT_EQ(fast, slow);
}

int g_hook_calls = 0;
int CountingHook(unsigned, ScriptContext*) {
  g_hook_calls++;
  return 0;
}
int32_t Negate(int32_t* words) { return -words[0]; }

// A loop whose back jump runs on into its head and from there into a builtin's call: the call
// still reaches a pure builtin in place, not through the hook, on every pass.
TEST_F(NativeAsmTest, PureBuiltinCalledInPlaceAfterTheLoopsBackJump) {
  const TrapTraits traits[1] = {{Negate, 1, true, nullptr}};
  SetTrapHandler(CountingHook, traits, 1);
  g_hook_calls = 0;
  ctx_->r[7] = StackEnd();
  Asm a(ctx_->program);
  a.Emit(kOpMovImm, 0, 5, 0);
  a.Emit(kOpMovImm, 0, 4, 0);
  const VmAddr loop = a.Here();
  a.Emit(kOpCmpImm, 5, 5, 300);
  const size_t done = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpPush, 5, 0);
  const size_t call = a.Emit(kOpCall, 0, 0, 0);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 0, 4);
  a.Emit(kOpAddImm, 5, 5, 1);
  a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
  a.Patch(done, a.Here());
  a.Emit(kOpLeave, 0, 0, 0);
  a.Patch(call, a.Here());
  a.Trap(0);
  a.Emit(kOpRet);
  a.Commit();
  RunToEnd(100);
  SetTrapHandler(nullptr);
  EXPECT_EQ(ctx_->state, kScriptEnded);
  EXPECT_EQ(static_cast<int32_t>(ctx_->r[4]), -44850);  // -(0 + 1 + ... + 299)
  EXPECT_EQ(g_hook_calls, 0);
}

// A builtin called in place whose return address was changed under it (here by the builtin
// itself, against its traits, as another thread could): its stub's return goes where the stack
// says, not back into the calling block.
VmAddr g_redirect_at = 0, g_redirect_to = 0;
int32_t NegateAndRedirectAt150(int32_t* words) {
  if (words[0] == 150) VmWrite(g_redirect_at, &g_redirect_to, 4);
  return -words[0];
}

// The same through the dispatcher's way (a slice that ends between the call and its trap).
int NegatingHook(unsigned, ScriptContext* ctx) {
  int32_t word = static_cast<int32_t>(Load32(ctx->r[7] + 4));
  ctx->r[0] = static_cast<uint32_t>(NegateAndRedirectAt150(&word));
  return 0;
}

TEST_F(NativeAsmTest, BuiltinStubReturnsWhereTheStackSays) {
  const TrapTraits traits[1] = {{NegateAndRedirectAt150, 1, true, nullptr}};
  auto run = [&](bool native) {
    SetThreadNativeCodeEnabled(native);
    SetTrapHandler(NegatingHook, traits, 1);
    ctx_->state = kScriptRunning;
    std::memset(ctx_->r, 0, sizeof ctx_->r);
    ctx_->r[7] = StackEnd();
    ctx_->ip = ctx_->program;
    g_redirect_at = StackEnd() - 8;  // the call's return address, under its word
    Asm a(ctx_->program);
    const VmAddr loop = a.Here();
    a.Emit(kOpCmpImm, 5, 5, 300);
    const size_t done = a.Emit(kOpJge, 0, 0, 0);
    a.Emit(kOpPush, 5, 0);
    const size_t call = a.Emit(kOpCall, 0, 0, 0);
    a.Emit(kOpAddImm, 7, 7, 4);
    a.Emit(kOpAdd, 0, 4);
    const VmAddr next = a.Here();
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
    g_redirect_to = a.Here();  // the word popped, 1000 added instead of the result
    a.Emit(kOpAddImm, 7, 7, 4);
    a.Emit(kOpAddImm, 4, 4, 1000);
    a.Patch(a.Emit(kOpJmp, 0, 0, 0), next);
    a.Patch(done, a.Here());
    a.Emit(kOpLeave, 0, 0, 0);
    a.Patch(call, a.Here());
    a.Trap(0);
    a.Emit(kOpRet);
    a.Commit();
    RunToEnd(100);
    SetTrapHandler(nullptr);
    SetThreadNativeCodeEnabled(true);
    return std::make_tuple(ctx_->state, ctx_->r[4], ctx_->r[5], ctx_->r[7]);
  };
  auto slow = run(false);
  auto fast = run(true);
  EXPECT_EQ(std::get<0>(slow), kScriptEnded);
  EXPECT_EQ(static_cast<int32_t>(std::get<1>(slow)), -44850 + 150 + 1000);
  EXPECT_EQ(fast, slow);
}

// Calls, returns and jumps between translated blocks that do what the compiler's code never
// does: returns to another place than the call's, calls that never return, and code rewritten
// under a jump that machine code goes on through directly. The state after every slice is the
// interpreter's.
TEST_F(NativeAsmTest, UnusualCallsAndReturnsMatchTheInterpreter) {
  struct Case {
    const char* name;
    void (*build)(Asm& a);
    int reg1;  // two registers and what the program leaves in them
    uint32_t value1;
    int reg2;
    uint32_t value2;
  };
  static const Case cases[] = {
      {"every return goes elsewhere: its address on the stack replaced",
       [](Asm& a) {
         a.Emit(kOpMovImm, 0, 5, 0);
         const VmAddr loop = a.Here();
         a.Emit(kOpPush, 5, 0);
         const size_t call = a.Emit(kOpCall, 0, 0, 0);
         const VmAddr back = a.Here();
         a.Emit(kOpAddImm, 7, 7, 4);
         a.Emit(kOpAddImm, 5, 5, 1);
         a.Emit(kOpCmpImm, 5, 5, 2000);
         a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
         const VmAddr spin = a.Here();
         a.Patch(a.Emit(kOpJmp, 0, 0, 0), spin);
         const VmAddr other = a.Here();  // counts, then goes on where the call would have
         a.Emit(kOpAddImm, 3, 3, 7);
         a.Patch(a.Emit(kOpJmp, 0, 0, 0), back);
         a.Patch(call, a.Here());
         a.Emit(kOpAddImm, 4, 4, 1);
         a.Emit(kOpMovImm, 0, 2, other);
         a.Emit(kOpMovRR, 5, 1);
         a.Emit(kOpMovImm, 0, 0, 1);
         a.Emit(kOpAnd, 0, 1);
         a.Emit(kOpCmpImm, 1, 1, 0);
         const size_t odd = a.Emit(kOpJne, 0, 0, 0);  // odd passes return home
         a.Emit(kOpStoreIndL, 2, 7);
         a.Patch(odd, a.Here());
         a.Emit(kOpRet);
       },
       4, 2000, 3, 7000},
      {"calls that drop their return address and never return",
       [](Asm& a) {
         a.Emit(kOpMovImm, 0, 5, 0);
         const VmAddr loop = a.Here();
         const size_t call = a.Emit(kOpCall, 0, 0, 0);
         const VmAddr back = a.Here();
         a.Emit(kOpAddImm, 5, 5, 1);
         a.Emit(kOpCmpImm, 5, 5, 3000);
         a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
         const VmAddr spin = a.Here();
         a.Patch(a.Emit(kOpJmp, 0, 0, 0), spin);
         a.Patch(call, a.Here());
         a.Emit(kOpAddImm, 7, 7, 4);
         a.Emit(kOpAdd, 5, 4);
         a.Patch(a.Emit(kOpJmp, 0, 0, 0), back);
       },
       4, 4498500, 5, 3000},
      {"a jump's target rewritten on every pass",
       [](Asm& a) {
         // A: r1++, on through a jump into B, whose immediate C rewrites; B jumps on to C.
         const VmAddr head = a.Here();
         a.Emit(kOpAddImm, 1, 1, 1);
         const size_t to_b = a.Emit(kOpJmp, 0, 0, 0);
         const VmAddr c = a.Here();
         a.Emit(kOpMovRR, 1, 0);
         a.Emit(kOpMovImm, 0, 6, 15);
         a.Emit(kOpAnd, 6, 0);
         const size_t patch_b = a.Emit(kOpStoreSymL, 0, 0, 0);
         a.Emit(kOpCmpImm, 1, 1, 1500);
         a.Patch(a.Emit(kOpJl, 0, 0, 0), head);
         const VmAddr spin = a.Here();
         a.Patch(a.Emit(kOpJmp, 0, 0, 0), spin);
         const VmAddr b = a.Here();
         a.Emit(kOpMovImm, 0, 2, 5);  // rewritten
         a.Emit(kOpAdd, 2, 3);
         a.Patch(a.Emit(kOpJmp, 0, 0, 0), c);
         a.Patch(to_b, b);
         a.Patch(patch_b, b + 2);
       },
       // B adds 5, then what C wrote a pass before: (k & 15) for k = 1 .. 1499
       1, 1500, 3, 5 + 93 * 120 + (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One slice per call, and runs long enough for calls deeper than the host frames.
    for (int per_call : {1, 64}) {
      SCOPED_TRACE(::testing::Message() << per_call << " per call");
      std::vector<SliceState> runs[2];
      for (int native = 0; native < 2; native++) {
        SetThreadNativeCodeEnabled(native);
        ctx_->state = kScriptRunning;
        std::memset(ctx_->r, 0, sizeof ctx_->r);
        ctx_->r[7] = StackEnd();
        ctx_->ip = ctx_->program;
        Asm a(ctx_->program);
        c.build(a);
        a.Commit();
        for (int i = 0; i < 19200 / per_call && ctx_->state == kScriptRunning; i++) {
          RunScriptSlices(ctx_, per_call);
          runs[native].push_back(StateOf(ctx_));
        }
      }
      SetThreadNativeCodeEnabled(true);
      ASSERT_EQ(runs[1].size(), runs[0].size());
      for (size_t i = 0; i < runs[0].size(); i++) {
        if (!(runs[1][i] == runs[0][i])) {
          ADD_FAILURE() << "call " << i << ": ip " << std::hex << runs[1][i].ip << " / " << runs[0][i].ip;
          break;
        }
      }
      EXPECT_EQ(runs[0].back().r[c.reg1], c.value1);
      EXPECT_EQ(runs[0].back().r[c.reg2], c.value2);
    }
  }
}

// A frame left right at the stack's top, with the return's word checked together with the
// leave: the outermost frame ends the context, a return word past the stack is an overrun, and
// one inside (the end mark here) returns. Then calls made ever closer to the top, so that the
// return's links are set when the last one overruns; also with a frame that leaves its block
// before its leave, so that a host frame stands for the call, and returns from another block (the
// return from the call that pushed into the top word overruns the stack although the call could
// push there). The same state and error with machine code as without.
TEST_F(NativeAsmTest, LeaveAndReturnAtTheStacksTop) {
  auto frame = [](Asm& a, bool away) {
    a.Emit(kOpEnter, 0, 0, 0);
    a.Emit(kOpMovImm, 0, 1, 5);
    if (away) {
      a.Emit(kOpCmpImm, 1, 1, 0);
      const size_t jump = a.Emit(kOpJne, 0, 0, 0);
      a.Emit(kOpMovImm, 0, 2, 22);
      a.Patch(jump, a.Here());
    }
    a.Emit(kOpAddImm, 1, 1, 1);
    a.Emit(kOpLeave, 0, 0, 0);
    a.Emit(kOpRet);
  };
  struct Case {
    uint32_t below_top;  // r7 at the start
    bool climb;          // calls the frame from a loop that moves r7 up a word per pass
    bool away;           // the frame leaves its block
    int error;
    int state;
  };
  const Case cases[] = {
      {0, false, false, -1, kScriptEnded},
      {4, false, false, kErrStackOverrun, kScriptAborted},
      {8, false, false, -1, kScriptEnded},
      {12, false, false, -1, kScriptEnded},
      {40, true, false, kErrStackOverrun, kScriptAborted},
      {40, true, true, kErrStackOverrun, kScriptAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "entered " << c.below_top << " bytes below the top"
                                      << (c.climb ? ", climbing" : "") << (c.away ? ", away" : ""));
    SliceState states[2];
    int errors[2];
    for (int native = 0; native < 2; native++) {
      SetThreadNativeCodeEnabled(native);
      g_stop_flag = 0;  // an error stops the engine
      g_last_runtime_error = -1;
      ctx_->state = kScriptRunning;
      std::memset(ctx_->r, 0, sizeof ctx_->r);
      ctx_->r[7] = StackEnd() - c.below_top;
      ctx_->ip = ctx_->program;
      for (uint32_t a = StackEnd() - 16; a < StackEnd(); a += 4)
        ASSERT_TRUE(VmStore32(a, 0xFFFFFFFFu));  // the end mark
      Asm a(ctx_->program);
      if (c.climb) {
        const VmAddr loop = a.Here();
        a.Emit(kOpAddImm, 7, 7, 4);
        const size_t call = a.Emit(kOpCall, 0, 0, 0);
        a.Emit(kOpAddImm, 5, 5, 1);
        a.Emit(kOpCmpImm, 5, 5, 100);
        a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
        a.Emit(kOpRet);
        a.Patch(call, a.Here());
      }
      frame(a, c.away);
      a.Commit();
      ::testing::internal::CaptureStderr();
      RunToEnd(10);
      ::testing::internal::GetCapturedStderr();
      states[native] = StateOf(ctx_);
      errors[native] = g_last_runtime_error.load();
    }
    SetThreadNativeCodeEnabled(true);
    EXPECT_EQ(errors[0], c.error);
    EXPECT_EQ(states[0].state, c.state);
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_TRUE(states[1] == states[0]) << std::hex << states[1].ip << " / " << states[0].ip;
  }
}

// A leave right before a return, from stack pointers around the stack's start: a frame whose
// top lies below the stack is the outermost (the context ends), not one to return from.
TEST_F(NativeAsmTest, LeaveAndReturnAtTheStacksBottom) {
  for (int32_t delta = -12; delta <= 12; delta += 4) {
    SCOPED_TRACE(::testing::Message() << "leave's new sp " << delta << " bytes from the stack's start");
    SliceState states[2];
    int errors[2];
    for (int native = 0; native < 2; native++) {
      SetThreadNativeCodeEnabled(native);
      g_stop_flag = 0;
      g_last_runtime_error = -1;
      ctx_->state = kScriptRunning;
      std::memset(ctx_->r, 0, sizeof ctx_->r);
      Asm a(ctx_->program);
      a.Emit(kOpMovImm, 0, 1, 1);
      a.Emit(kOpLeave, 0, 0, 8);
      a.Emit(kOpRet);
      const VmAddr spin = a.Here();
      a.Emit(kOpAddImm, 2, 2, 1);
      a.Patch(a.Emit(kOpJmp, 0, 0, 0), spin);
      a.Commit();
      // The word the return would pop, below and inside the stack, leads to the spin.
      for (int32_t k = -16; k < 16; k += 4) ASSERT_TRUE(VmStore32(ctx_->stack + k, spin));
      ctx_->r[7] = ctx_->stack + delta - 32;
      ctx_->ip = ctx_->program;
      ::testing::internal::CaptureStderr();
      RunToEnd(3);
      ::testing::internal::GetCapturedStderr();
      states[native] = StateOf(ctx_);
      errors[native] = g_last_runtime_error.load();
    }
    SetThreadNativeCodeEnabled(true);
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_TRUE(states[1] == states[0]) << std::hex << states[1].ip << " / " << states[0].ip << ", state "
                                        << states[1].state << " / " << states[0].state;
  }
}

// Pushes, a call and an enter checked together, from stack pointers at and past either end of
// the stack: each fails (or not) at the same instruction as in the interpreter.
TEST_F(NativeAsmTest, CallSequenceFromStackPointersNearTheStacksEnds) {
  const int64_t starts[] = {0, 4, 8, 36, 40, 44};  // from either end, outwards and inwards
  for (int64_t start : starts) {
    for (int from_top = 0; from_top < 2; from_top++) {
      for (int outside = 0; outside < 2; outside++) {
        const int64_t edge = from_top ? StackEnd() : ctx_->stack;
        const uint32_t r7 = static_cast<uint32_t>(edge + ((from_top != 0) == (outside != 0) ? start : -start));
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "r7 " << r7 << ", stack " << ctx_->stack << ".." << StackEnd());
        SliceState states[2];
        int errors[2];
        for (int native = 0; native < 2; native++) {
          SetThreadNativeCodeEnabled(native);
          g_stop_flag = 0;  // an error stops the engine
          g_last_runtime_error = -1;
          ctx_->state = kScriptRunning;
          std::memset(ctx_->r, 0, sizeof ctx_->r);
          ctx_->r[7] = r7;
          ctx_->ip = ctx_->program;
          Asm a(ctx_->program);
          a.Emit(kOpMovImm, 0, 1, 11);
          a.Emit(kOpPush, 1, 0);
          a.Emit(kOpPushImm, 0, 0, 22);
          const size_t call = a.Emit(kOpCall, 0, 0, 0);
          a.Emit(kOpMovImm, 0, 3, 33);
          const VmAddr spin = a.Here();
          a.Patch(a.Emit(kOpJmp, 0, 0, 0), spin);
          a.Patch(call, a.Here());
          a.Emit(kOpEnter, 0, 0, 8);
          a.Emit(kOpMovImm, 0, 2, 44);
          a.Emit(kOpLeave, 0, 0, 8);
          a.Emit(kOpRet);
          a.Commit();
          ::testing::internal::CaptureStderr();
          RunToEnd(3);
          ::testing::internal::GetCapturedStderr();
          states[native] = StateOf(ctx_);
          errors[native] = g_last_runtime_error.load();
        }
        SetThreadNativeCodeEnabled(true);
        EXPECT_EQ(errors[1], errors[0]);
        EXPECT_TRUE(states[1] == states[0]) << std::hex << states[1].ip << " / " << states[0].ip;
      }
    }
  }
}

// The stop flag, set while a translated loop runs, ends it between blocks.
TEST_F(NativeAsmTest, StopFlagEndsATranslatedLoop) {
  Asm a(ctx_->program);
  const VmAddr loop = a.Here();
  a.Emit(kOpAddImm, 1, 1, 1);
  a.Emit(kOpAddImm, 2, 2, 2);
  size_t back = a.Emit(kOpJmp, 0, 0, 0);
  a.Patch(back, loop);
  a.Commit();
  ctx_->ip = ctx_->program;
  RunScriptSlice(ctx_);
  uint32_t after_one = ctx_->r[1];
  EXPECT_GT(after_one, 0u);
  g_stop_flag = 1;
  RunScriptSlice(ctx_);
  EXPECT_EQ(ctx_->r[1], after_one) << "a stopped engine runs nothing";
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

enum Way { kSingleSteps, kBlocks, kNative };

// Runs the code `build` writes after `pad` nops (so that slices end at every op of it in turn),
// from a frame whose locals start zeroed (and the stack below it), and records the state after
// every slice; a ret from the frame ends the context. *error gets the run's error (-1: none),
// *stacks the stack's bytes after every slice.
std::vector<SliceState> SlicesAfterPad(ScriptContext* ctx, VmAddr stack_end, Way way, int pad, void (*build)(Asm& a),
                                       int* error = nullptr, std::vector<std::vector<uint8_t>>* stacks = nullptr) {
  SetThreadNativeCodeEnabled(way == kNative);
  SetThreadBlockCacheEnabled(way != kSingleSteps);
  // Each run starts as a first one: code decoded anew at one place run after run (every run
  // writes its code at the program's start) would otherwise run as decoded ops for a while.
  if (BlockCache* cache = ThreadBlockCache()) cache->Clear();
  test_support::ForgetCodeChurn();
  // Nor does it know code in the stack: code an earlier test ran there would make every stack
  // run over its lines take the careful way.
  ForgetCodeLines(ctx->stack, static_cast<uint32_t>(ctx->stack_size) + kStackPadBytes);
  g_stop_flag = 0;
  g_last_runtime_error = -1;
  ctx->state = kScriptRunning;
  std::memset(ctx->r, 0, sizeof ctx->r);
  ctx->r[6] = stack_end - 64;
  ctx->r[7] = stack_end - 512;
  ctx->ip = ctx->program;
  std::vector<uint8_t> stack(stack_end - 64 - ctx->stack, 0);
  std::memset(stack.data() + (stack_end - 512 - ctx->stack), 0xFF, 4);  // the end mark a ret from the frame pops
  VmWrite(ctx->stack, stack.data(), static_cast<uint32_t>(stack.size()));
  Asm a(ctx->program);
  for (int i = 0; i < pad; i++) a.Emit(kOpNop);
  build(a);
  a.Commit();
  std::vector<SliceState> out;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 100 && ctx->state == kScriptRunning && !g_stop_flag; i++) {
    RunScriptSlice(ctx);
    out.push_back(StateOf(ctx));
    if (stacks) {
      stacks->emplace_back(stack_end - ctx->stack);
      VmRead(ctx->stack, stacks->back().data(), static_cast<uint32_t>(stacks->back().size()));
    }
  }
  ::testing::internal::GetCapturedStderr();
  if (error) *error = g_last_runtime_error.load();
  g_stop_flag = 0;  // an error stops the engine
  SetThreadBlockCacheEnabled(true);
  SetThreadNativeCodeEnabled(true);
  return out;
}

// The same state after every slice as the single steps.
void ExpectSameSlices(const std::vector<SliceState>& got, const std::vector<SliceState>& steps) {
  ASSERT_EQ(got.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++)
    if (!(got[i] == steps[i])) {
      ADD_FAILURE() << "slice " << i << ": ip " << std::hex << got[i].ip << " / " << steps[i].ip;
      return;
    }
}

// Every way of running gives the single steps' state and stack after every slice, and their
// error (`error`, -1: the code ends without one).
void ExpectSameSlicesEveryWay(ScriptContext* ctx, VmAddr stack_end, int pad, void (*build)(Asm& a), int error = -1) {
  SCOPED_TRACE(::testing::Message() << pad << " nops first");
  int step_error = 0;
  std::vector<std::vector<uint8_t>> step_stacks;
  const auto steps = SlicesAfterPad(ctx, stack_end, kSingleSteps, pad, build, &step_error, &step_stacks);
  ASSERT_EQ(steps.back().state, error == -1 ? kScriptEnded : kScriptAborted);
  ASSERT_EQ(step_error, error);
  for (Way way : {kBlocks, kNative}) {
    SCOPED_TRACE(way == kNative ? "machine code" : "blocks");
    int got_error = 0;
    std::vector<std::vector<uint8_t>> stacks;
    const auto got = SlicesAfterPad(ctx, stack_end, way, pad, build, &got_error, &stacks);
    EXPECT_EQ(got_error, error);
    ExpectSameSlices(got, steps);
    for (size_t i = 0; i < stacks.size() && i < step_stacks.size(); i++)
      if (stacks[i] != step_stacks[i]) {
        ADD_FAILURE() << "slice " << i << ": the stack differs";
        break;
      }
    if (::testing::Test::HasFailure()) return;
  }
}

// A loop that stores into its own code, slices ending at each of its ops in turn: every slice
// still runs 255 instructions.
TEST_F(NativeAsmTest, SelfPatchingLoopSlicedAtEveryOp) {
  auto build = [](Asm& a) {
    a.Emit(kOpMovImm, 0, 0, 2);
    a.Emit(kOpStoreLocL, 0, 0, static_cast<uint32_t>(-40));
    const VmAddr loop = a.Here();
    a.Emit(kOpXor, 3, 3);
    a.Emit(kOpXor, 5, 4);
    a.Emit(kOpSar, 1, 2);
    a.Emit(kOpAdd, 1, 4);
    a.Emit(kOpStoreLocL, 1, 0, static_cast<uint32_t>(-36));
    const VmAddr patched = a.Here() + 2;
    a.Emit(kOpMovImm, 0, 2, 1);
    a.Emit(kOpStoreLocL, 2, 0, static_cast<uint32_t>(-24));
    a.Emit(kOpLoadSymSW, 0, 2, a.Data(0x3c));
    a.Emit(kOpLoadLocSW, 0, 3, static_cast<uint32_t>(-27));
    a.Emit(kOpAdd, 3, 2);
    a.Emit(kOpMul, 2, 3);
    a.Emit(kOpStoreLocL, 2, 0, static_cast<uint32_t>(-44));
    a.Emit(kOpMovImm, 0, 2, 60);
    a.Emit(kOpStoreSymL, 2, 0, patched);
    a.Emit(kOpLea, 0, 0, static_cast<uint32_t>(-40));
    a.Emit(kOpPostop, 0, 0, 1);
    a.Emit(kOpLoadLocL, 0, 2, static_cast<uint32_t>(-40));
    a.Emit(kOpCmpImm, 0, 2, 12);
    a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
    a.Emit(kOpRet);
  };
  for (int pad = 0; pad < 255; pad += 3) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, build);
}

// Machine code writes a compare's flags only where something may read them, and keeps the
// compared values until then, in their registers or, once those change, in the frame. Each
// variant compares, changes the compared registers (or renames them), then meets a store into its
// own code line (machine code stops before it and the interpreter goes on), and, on the last
// pass, a load from a bad address that ends the run with the flags as they were. The last one
// leaves its block on the flags and reads them in the next. Slices end at every op in turn.
using KeptCompare = void (*)(Asm& a);
const KeptCompare kKeptCompares[] = {
    [](Asm& a) {  // cmp r1, r2; r1 changes
      a.Emit(kOpCmp, 2, 1);
      a.Emit(kOpMovImm, 0, 1, 5);
    },
    [](Asm& a) {  // sub r1, r2; r2 changes, then r1
      a.Emit(kOpSub, 2, 1);
      a.Emit(kOpMovImm, 0, 2, 9);
      a.Emit(kOpMovImm, 0, 1, 9);
    },
    [](Asm& a) {  // sub by a register holding a constant, which then changes
      a.Emit(kOpMovImm, 0, 0, 3);
      a.Emit(kOpSub, 0, 1);
      a.Emit(kOpMovImm, 0, 0, 0);
      a.Emit(kOpMovImm, 0, 1, 4);
    },
    [](Asm& a) {  // sub of an immediate, renamed by an exchange, then changed
      a.Emit(kOpSubImm, 1, 1, 3);
      a.Emit(kOpXchg, 1, 2);
      a.Emit(kOpMovImm, 0, 2, 1);
    },
    [](Asm& a) {  // cmp with an immediate; push and pop change r7 and r1
      a.Emit(kOpCmpImm, 1, 1, 2);
      a.Emit(kOpPush, 1, 0);
      a.Emit(kOpPop, 0, 1);
    },
    [](Asm& a) {  // a register from itself
      a.Emit(kOpSub, 1, 1);
      a.Emit(kOpMovImm, 0, 1, 7);
    },
};
template <int V>
void KeptCompareLoop(Asm& a) {
  a.Emit(kOpMovImm, 0, 5, 0);
  a.Emit(kOpMovImm, 0, 3, 0);
  const VmAddr loop = a.Here();
  a.Emit(kOpAddImm, 5, 5, 1);
  a.Emit(kOpMovRR, 5, 1);
  a.Emit(kOpSubImm, 1, 1, 20);  // r1 = pass - 20: below 0 and above, signed and unsigned
  a.Emit(kOpMovImm, 0, 2, 9);
  a.Emit(kOpXor, 5, 2);  // r2 = pass ^ 9
  // r4: a word of data, far outside the arena on the last pass
  a.Emit(kOpMovRR, 5, 0);
  a.Emit(kOpSubImm, 0, 0, 40);
  a.Emit(kOpMovImm, 0, 4, 31);
  a.Emit(kOpSar, 4, 0);
  a.Emit(kOpNot, 0, 0);
  a.Emit(kOpMovImm, 0, 4, 0x70000000);
  a.Emit(kOpAnd, 0, 4);
  a.Emit(kOpAddImm, 4, 4, a.Data(0));
  const VmAddr patched = a.Here() + 2;
  a.Emit(kOpMovImm, 0, 0, 77);
  if (V == 6) {
    // Taken, the jump leaves the block: the next one reads the flags first.
    a.Emit(kOpCmp, 2, 1);
    const size_t out = a.Emit(kOpJl, 0, 0, 0);
    a.Emit(kOpMovImm, 0, 1, 5);
    a.Emit(kOpStoreSymL, 0, 0, patched);
    const size_t on = a.Emit(kOpJmp, 0, 0, 0);
    a.Patch(out, a.Here());
    const size_t skip = a.Emit(kOpJb, 0, 0, 0);
    a.Emit(kOpAddImm, 3, 3, 16);
    a.Patch(skip, a.Here());
    a.Patch(on, a.Here());
  } else {
    kKeptCompares[V](a);
    a.Emit(kOpMovImm, 0, 0, 77);
    a.Emit(kOpStoreSymL, 0, 0, patched);  // the same word: stops, and the code stays as it is
    a.Emit(kOpLoadIndL, 4, 0);
  }
  for (int i = 0; i < 4; i++) a.Emit(kOpAddImm, 3, 3, 1);
  a.Emit(kOpCmpImm, 5, 5, 40);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
  a.Emit(kOpRet);
}
template <int... V>
void ExpectKeptComparesLikeSingleSteps(ScriptContext* ctx, VmAddr stack_end, std::integer_sequence<int, V...>) {
  for (void (*build)(Asm&) : {KeptCompareLoop<V>...}) {
    for (int pad = 0; pad < 24; pad++)
      ExpectSameSlicesEveryWay(ctx, stack_end, pad, build, build == KeptCompareLoop<6> ? -1 : kErrBadAddress);
  }
}
TEST_F(NativeAsmTest, KeptCompareFlagsReachTheInterpreterWhereverItGoesOn) {
  ExpectKeptComparesLikeSingleSteps(ctx_, StackEnd(), std::make_integer_sequence<int, 7>());
}

// A reader of shared state called in place, right after float arithmetic whose result machine
// code still holds in an SSE register, slices ending at each op in turn: a slice that ends before
// the call still leaves every register as it is. When the reader declines (as getpixel does while
// the program is paused), the call is made a trap in the middle of its block, and the ops after
// it still run in that slice.
TEST_F(NativeAsmTest, InPlaceCallsOfASharedReaderSlicedAtEveryOp) {
  static const TrapTraits kTraits[2] = {
      {},
      {nullptr, 1, true,
       [](unsigned, int32_t* args) {
         if (args[0] % 3 == 0) return 0;  // declines
         args[0] = args[0] * 7;
         return 1;
       },
       kTrapCallsHandler, false},
  };
  SetTrapHandler(
      [](unsigned number, ScriptContext* c) {
        uint32_t word = 0;
        if (number == 1 && VmLoad32(c->r[7] + 4, &word)) c->r[0] = word * 7;
        return number == 1 ? 0 : 1;
      },
      kTraits, 2);
  auto build = [](Asm& a) {
    const size_t to_loop = a.Emit(kOpJmp, 0, 0, 0);
    const VmAddr stub = a.Here();
    a.Trap(1);
    a.Emit(kOpRet);
    const VmAddr loop = a.Here();
    a.Patch(to_loop, loop);
    a.Emit(kOpMovRR, 5, 1);
    a.Emit(kOpItof, 1, 1);
    a.Emit(kOpFadd, 1, 2);
    a.Emit(kOpPush, 5, 0);
    a.Emit(kOpCall, 0, 0, stub);
    a.Emit(kOpAddImm, 7, 7, 4);
    a.Emit(kOpAdd, 0, 4);
    a.Emit(kOpAddImm, 3, 3, 3);
    a.Emit(kOpXor, 4, 3);
    a.Emit(kOpAddImm, 5, 5, 1);
    a.Emit(kOpCmpImm, 5, 5, 200);
    a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
    a.Emit(kOpRet);
  };
  for (int pad = 0; pad < 16; pad++) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, build);
  SetTrapHandler(nullptr);
}

// Two nested loops in the shape of a matrix product's inner loop: constants and the addresses of
// locals that wait outside their registers (an index times 4, an array's address plus it, a sum's
// address and its copy), a float the loop head leaves in an SSE register, and the inner loop's
// exit inside its block, taken with a constant not yet in its register. Slices end at each op in
// turn, so the exit is also taken by the counted code of a slice's last block. The last pass may
// read through an index that went wild, or every pass may rewrite the multiplier (a constant) in
// the loop's own code.
enum KnownLoopCase { kKnownPlain, kKnownWildIndex, kKnownPatched };
template <KnownLoopCase kCase>
void BuildKnownValuesLoop(Asm& a) {
  constexpr uint32_t kN = 4, kOuter = 30, kK = static_cast<uint32_t>(-4), kSum = static_cast<uint32_t>(-8),
                     kNLocal = static_cast<uint32_t>(-12), kI = static_cast<uint32_t>(-16),
                     kFloats = static_cast<uint32_t>(-20);
  const VmAddr table = a.Data(0), values = a.Data(0x200);
  for (uint32_t k = 0; k < kN; k++) ASSERT_TRUE(VmStore32(table + 4 * k, k * 5 % 11));
  if (kCase == kKnownWildIndex) {
    ASSERT_TRUE(VmStore32(table + 4 * (kN - 1), 0x10000000));
  }
  for (uint32_t k = 0; k < 128; k++) ASSERT_TRUE(VmStore32(values + 4 * k, k * 3 + 1));
  a.Emit(kOpMovImm, 0, 0, kN);
  a.Emit(kOpStoreLocL, 0, 0, kNLocal);
  const VmAddr outer = a.Here();
  a.Emit(kOpMovImm, 0, 0, 0);
  a.Emit(kOpStoreLocL, 0, 0, kK);
  const VmAddr inner = a.Here();
  a.Emit(kOpLoadLocL, 0, 5, kK);
  a.Emit(kOpItof, 5, 5);
  a.Emit(kOpLoadLocL, 0, 0, kNLocal);
  a.Emit(kOpMovImm, 0, 3, values);
  a.Emit(kOpLoadLocL, 0, 2, kK);
  a.Emit(kOpSub, 0, 2);
  const size_t out = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpMovImm, 0, 0, 4);
  a.Emit(kOpLoadLocL, 0, 2, kK);
  a.Emit(kOpMul, 0, 2);
  a.Emit(kOpMovImm, 0, 1, table);
  a.Emit(kOpAdd, 2, 1);
  a.Emit(kOpLoadIndL, 1, 1);
  const VmAddr multiplier = a.Here() + 2;
  a.Emit(kOpMovImm, 0, 0, 4);
  a.Emit(kOpMul, 0, 1);
  a.Emit(kOpAdd, 1, 3);
  a.Emit(kOpLoadIndL, 3, 3);
  a.Emit(kOpMovImm, 0, 4, 3);
  a.Emit(kOpMul, 3, 4);
  a.Emit(kOpMovImm, 0, 0, static_cast<uint32_t>(-5));
  a.Emit(kOpAdd, 0, 4);
  a.Emit(kOpLea, 0, 0, kSum);
  a.Emit(kOpMovRR, 0, 5);
  a.Emit(kOpLoadIndL, 0, 0);
  a.Emit(kOpAdd, 4, 0);
  a.Emit(kOpStoreIndL, 0, 5);
  if (kCase == kKnownPatched) {
    a.Emit(kOpLoadLocL, 0, 2, kK);
    a.Emit(kOpAddImm, 2, 2, 1);
    a.Emit(kOpMovImm, 0, 1, 3);
    a.Emit(kOpAnd, 1, 2);
    a.Emit(kOpMul, 1, 2);  // (k + 1 & 3) * 3: 3, 6, 9, 0, ... (unaligned too)
    a.Emit(kOpStoreSymL, 2, 0, multiplier);
  }
  a.Emit(kOpLea, 0, 0, kK);
  a.Emit(kOpPostop, 0, 0, 1);
  a.Patch(a.Emit(kOpJmp, 0, 0, 0), inner);
  a.Patch(out, a.Here());
  // The float and the address the loop's exit leaves in its registers.
  a.Emit(kOpLoadLocL, 0, 1, kFloats);
  a.Emit(kOpFadd, 5, 1);
  a.Emit(kOpAdd, 3, 1);
  a.Emit(kOpStoreLocL, 1, 0, kFloats);
  a.Emit(kOpLea, 0, 0, kI);
  a.Emit(kOpPreop, 0, 0, 1);
  a.Emit(kOpCmpImm, 0, 0, kOuter);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), outer);
  a.Emit(kOpLoadLocL, 0, 0, kFloats);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, KnownValuesInNestedLoopsSlicedAtEveryOp) {
  for (int pad = 0; pad < 32; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildKnownValuesLoop<kKnownPlain>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildKnownValuesLoop<kKnownWildIndex>, kErrBadAddress);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildKnownValuesLoop<kKnownPatched>);
  }
}

// A stop asked from another thread while such a loop runs in machine code: the registers that
// held known values (the sum's address and its copy, the multiplier) hold them when it ends.
TEST_F(NativeAsmTest, StopAskedWhileALoopKeepsKnownValues) {
  constexpr uint32_t kK = static_cast<uint32_t>(-4), kSum = static_cast<uint32_t>(-8);
  const VmAddr frame = StackEnd() - 64;
  Asm a(ctx_->program);
  const VmAddr values = a.Data(0);
  for (uint32_t k = 0; k < 8; k++) ASSERT_TRUE(VmStore32(values + 4 * k, k + 1));
  const VmAddr loop = a.Here();
  a.Emit(kOpLoadLocL, 0, 2, kK);
  a.Emit(kOpMovImm, 0, 1, 7);
  a.Emit(kOpAnd, 1, 2);
  a.Emit(kOpMovImm, 0, 0, 4);
  a.Emit(kOpMul, 0, 2);
  a.Emit(kOpMovImm, 0, 1, values);
  a.Emit(kOpAdd, 2, 1);
  a.Emit(kOpLoadIndL, 1, 1);
  a.Emit(kOpLea, 0, 3, kSum);
  a.Emit(kOpMovRR, 3, 4);
  a.Emit(kOpLoadIndL, 3, 3);
  a.Emit(kOpAdd, 1, 3);
  a.Emit(kOpStoreIndL, 3, 4);
  a.Emit(kOpLea, 0, 5, kK);
  a.Emit(kOpPostop, 5, 5, 1);
  a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
  a.Commit();
  ctx_->state = kScriptRunning;
  std::memset(ctx_->r, 0, sizeof ctx_->r);
  ctx_->r[6] = frame;
  ctx_->r[7] = StackEnd() - 256;
  ctx_->ip = ctx_->program;
  ASSERT_TRUE(VmStore32(frame + kK, 0));
  ASSERT_TRUE(VmStore32(frame + kSum, 0));
  const auto* k_word = reinterpret_cast<const uint32_t*>(VmHost(frame + kK));
  RunUntilStopAskedAt(k_word, 100000);
  const uint32_t k = Load32(frame + kK);
  ASSERT_GE(k, 100000u);
  ASSERT_EQ(ctx_->ip, loop) << "a stop is seen between passes here";
  uint32_t sum = 0;
  for (uint32_t i = 0; i < k; i++) sum += (i & 7) + 1;
  EXPECT_EQ(Load32(frame + kSum), sum);
  EXPECT_EQ(ctx_->r[0], 4u);
  EXPECT_EQ(ctx_->r[1], ((k - 1) & 7) + 1);
  EXPECT_EQ(ctx_->r[2], ((k - 1) & 7) * 4);
  EXPECT_EQ(ctx_->r[3], sum);
  EXPECT_EQ(ctx_->r[4], frame + kSum);
  EXPECT_EQ(ctx_->r[5], k - 1);
}

// Eight float locals updated every pass, so that xmm8 and xmm9 hold locals too, unless the loop
// also does float arithmetic on r7 (adding 0.0 to its bits leaves them as they are): then those
// two hold r6's and r7's floats. Slices end at each op in turn.
template <bool kR7Float>
void BuildEightFloatLocals(Asm& a) {
  constexpr uint32_t kI = static_cast<uint32_t>(-4);
  auto local = [](int k) { return static_cast<uint32_t>(-8 - 4 * k); };
  for (int k = 0; k < 8; k++) {
    a.Emit(kOpMovImm, 0, 0, 0x3F800000u + (static_cast<uint32_t>(k) << 20));
    a.Emit(kOpStoreLocL, 0, 0, local(k));
  }
  const VmAddr loop = a.Here();
  for (int k = 0; k < 8; k++) {
    a.Emit(kOpLoadLocL, 0, 0, local(k));
    a.Emit(kOpMovImm, 0, 1, 0x3F7FBE77u);  // 0.999
    a.Emit(kOpFmul, 1, 0);
    a.Emit(kOpLoadLocL, 0, 2, local((k + 1) % 8));
    a.Emit(kOpFadd, 2, 0);
    a.Emit(kOpStoreLocL, 0, 0, local(k));
  }
  if (kR7Float) {
    a.Emit(kOpMovImm, 0, 4, 0);
    a.Emit(kOpFadd, 4, 7);
  }
  a.Emit(kOpLoadLocL, 0, 5, kI);
  a.Emit(kOpAddImm, 5, 5, 1);
  a.Emit(kOpStoreLocL, 5, 0, kI);
  a.Emit(kOpCmpImm, 5, 5, 30);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, EightFloatLocalsSlicedAtEveryOp) {
  for (int pad = 0; pad < 56; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildEightFloatLocals<false>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildEightFloatLocals<true>);
  }
}

// The recursions' start: f(n) called with the end mark above its argument (the return pops it);
// returns the call's word, to patch with f.
size_t EmitRecursionStart(Asm& a, uint32_t n) {
  a.Emit(kOpMovImm, 0, 1, n);
  a.Emit(kOpPush, 1, 0);
  const size_t call = a.Emit(kOpCall);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpRet);  // pops the end mark
  return call;
}

// A recursive call of f(n - less), n its argument; returns the call's word (its argument is
// popped after it by the caller).
size_t EmitCallOfLess(Asm& a, uint32_t less) {
  a.Emit(kOpLoadLocL, 0, 2, 8);
  a.Emit(kOpSubImm, 2, 2, less);
  a.Emit(kOpPush, 2, 0);
  return a.Emit(kOpCall);
}

// Recursion in the compiler's shape (f(n) = f(n - 1) + f(n - 2)): a call the block follows into
// a callee that calls again leaves through a host frame, and the callee's leave and return come
// back through it. When n is 4, the callee first does what a script may: returns to the other
// call's return address, returns to the end mark (the context ends), moves r7 out of the stack
// before its leave (the leave ends the context), or rewrites an immediate in its caller's code
// after the call. Or every callee with n = 1 (a leaf, whose call and return the caller's block
// makes itself) returns to the second call's return address. Or the first call is made through
// another function (g(n) = f(n) + 1000), so that the caller's block leaves two calls deep: only
// the inner one's return comes back through a host frame, and the code it goes on in makes the
// outer one's return itself. Slices end at each op in turn.
enum ReturnTwist {
  kNoTwist,
  kReturnElsewhere,
  kReturnToEndMark,
  kR7OutOfStack,
  kCallerCodeRewritten,
  kLeafReturnsElsewhere,
  kTwoCallsDeep
};
template <ReturnTwist kTwist>
void BuildTwistedRecursion(Asm& a) {
  const size_t call_main = EmitRecursionStart(a, kTwist == kTwoCallsDeep ? 7 : 9);  // (g's frames take stack too)
  const VmAddr f = a.Here();
  a.Patch(call_main, f);
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 2, 8);
  a.Emit(kOpCmpImm, 2, 2, 2);
  const size_t to_calls = a.Emit(kOpJge);
  a.Emit(kOpMovRR, 2, 0);
  size_t leaf_return = 0;
  if (kTwist == kLeafReturnsElsewhere) {
    a.Emit(kOpCmpImm, 2, 2, 1);
    const size_t keep = a.Emit(kOpJne);
    leaf_return = a.Emit(kOpMovImm, 0, 1, 0);
    a.Emit(kOpStoreLocL, 1, 0, 4);
    a.Patch(keep, a.Here());
  }
  const size_t to_out = a.Emit(kOpJmp);
  a.Patch(to_calls, a.Here());
  const size_t first_call = EmitCallOfLess(a, 1);
  a.Patch(first_call, f);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpMovRR, 0, 3);
  a.Patch(EmitCallOfLess(a, 2), f);
  const VmAddr second_return = a.Here();
  if (kTwist == kLeafReturnsElsewhere) a.Patch(leaf_return, second_return);
  a.Emit(kOpAddImm, 7, 7, 4);
  const size_t counted = a.Emit(kOpAddImm, 4, 4, 1);
  a.Emit(kOpAdd, 3, 0);
  a.Emit(kOpLoadLocL, 0, 1, 8);
  a.Emit(kOpCmpImm, 1, 1, 4);
  const size_t plain = a.Emit(kOpJne);
  switch (kTwist) {
    case kNoTwist:
    case kTwoCallsDeep:
    case kLeafReturnsElsewhere: break;
    case kReturnElsewhere:
    case kReturnToEndMark:
      a.Emit(kOpMovImm, 0, 1, kTwist == kReturnElsewhere ? second_return : 0xFFFFFFFFu);
      a.Emit(kOpStoreLocL, 1, 0, 4);  // the return address: r6 + 4
      break;
    case kR7OutOfStack: a.Emit(kOpMovImm, 0, 7, 0x100); break;
    case kCallerCodeRewritten:
      a.Emit(kOpMovImm, 0, 1, 3);
      a.Emit(kOpStoreSymL, 1, 0, a.Here() - static_cast<uint32_t>(a.size() - counted));
      break;
  }
  a.Patch(plain, a.Here());
  a.Patch(to_out, a.Here());
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
  if (kTwist == kTwoCallsDeep) {
    // The first call goes through g(n) = f(n) + 1000.
    a.Patch(first_call, a.Here());
    a.Emit(kOpEnter, 0, 0, 0);
    a.Emit(kOpLoadLocL, 0, 1, 8);
    a.Emit(kOpPush, 1, 0);
    a.Patch(a.Emit(kOpCall), f);
    a.Emit(kOpAddImm, 7, 7, 4);
    a.Emit(kOpAddImm, 0, 0, 1000);
    a.Emit(kOpLeave, 0, 0, 0);
    a.Emit(kOpRet);
  }
}

TEST_F(NativeAsmTest, ReturnsThroughHostFramesSlicedAtEveryOp) {
  for (int pad = 0; pad < 64; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildTwistedRecursion<kNoTwist>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildTwistedRecursion<kReturnElsewhere>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildTwistedRecursion<kReturnToEndMark>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildTwistedRecursion<kR7OutOfStack>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildTwistedRecursion<kCallerCodeRewritten>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildTwistedRecursion<kLeafReturnsElsewhere>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildTwistedRecursion<kTwoCallsDeep>);
  }
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// A reader of shared state called in place has its own stops after the call, which write no
// register back from the SSE registers (the callee may have changed them): every register was
// written back before the call. The checks made ahead for a run of a push and a call, or for the
// block's locals, stop before ops ahead of the call while a float result is still held only in
// an SSE register: those stops must write it back. Each case fails at such a check, and the
// interpreter's error comes with the float result in r1 whichever way the code runs.
TEST_F(NativeAsmTest, ChecksMadeAheadOfASharedInPlaceCallWriteFloatsBack) {
  static const TrapTraits kTraits[2] = {
      {},
      {nullptr, 1, true,
       [](unsigned, int32_t* args) {
         args[0] = args[0] * 7;
         return 1;
       },
       kTrapCallsHandler, false},
  };
  SetTrapHandler([](unsigned number, ScriptContext*) { return number == 1 ? 0 : 1; }, kTraits, 2);
  struct Case {
    const char* name;
    bool low_stack;  // r7 so low that the push and the call run out of stack
    bool bad_frame;  // r6 outside the arena: the locals' check fails
    int error;
  };
  const Case cases[] = {
      {"stack runs out at the call", true, false, kErrStackOverrun},
      {"locals outside the arena", false, true, kErrBadAddress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Asm a(ctx_->program);
    a.Emit(kOpMovImm, 0, 1, 5);
    a.Emit(kOpMovImm, 0, 2, F2U(1.5f));
    a.Emit(kOpItof, 1, 1);
    a.Emit(kOpFadd, 2, 1);  // r1 = 6.5, held in an SSE register
    a.Emit(kOpLoadLocL, 0, 3, static_cast<uint32_t>(-24));
    a.Emit(kOpLoadLocL, 0, 4, static_cast<uint32_t>(-28));
    a.Emit(kOpMovRR, 6, 6);  // r6 written: the locals are checked at their first use, not ahead of the block
    a.Emit(kOpMovRR, 5, 2);  // (a move that leaves r7 alone goes inside the run)
    a.Emit(kOpPush, 5, 0);
    const size_t call = a.Emit(kOpCall, 0, 0, 0);
    a.Emit(kOpAddImm, 7, 7, 4);
    a.Emit(kOpRet);
    a.Patch(call, a.Here());
    a.Trap(1);
    a.Emit(kOpRet);
    a.Commit();
    SliceState want{};
    for (Way way : {kSingleSteps, kBlocks, kNative}) {
      SCOPED_TRACE(way == kNative ? "machine code" : way == kBlocks ? "blocks" : "single steps");
      SetThreadNativeCodeEnabled(way == kNative);
      SetThreadBlockCacheEnabled(way != kSingleSteps);
      g_stop_flag = 0;  // an error stops every script
      g_last_runtime_error = -1;
      ctx_->state = kScriptRunning;
      std::memset(ctx_->r, 0, sizeof ctx_->r);
      ctx_->r[6] = c.bad_frame ? 0x100 : StackEnd() - 64;
      ctx_->r[7] = c.low_stack ? ctx_->stack + 4 : StackEnd() - 256;
      ctx_->ip = ctx_->program;
      ::testing::internal::CaptureStderr();
      RunScriptSlice(ctx_);
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(g_last_runtime_error.load(), c.error);
      EXPECT_EQ(ctx_->r[1], F2U(6.5f));
      if (way == kSingleSteps) want = StateOf(ctx_);
      else EXPECT_TRUE(StateOf(ctx_) == want) << "ip " << std::hex << ctx_->ip << " / " << want.ip;
    }
  }
  SetThreadBlockCacheEnabled(true);
  SetThreadNativeCodeEnabled(true);
  SetTrapHandler(nullptr);
}

// The cache fills up (and is cleared) in the middle of a slice's last blocks, whose counted code
// leaves by a jump with part of the slice left: the interpreter must find the jump's target
// afresh, not through a link kept from before the clearing (the slot it names still looks
// current, but its ops and machine code are gone). Block J is long and leaves by its jump to S
// after four ops, so every pass near a slice's end runs J's counted code; the trap after S stands
// for a full cache (it clears it and says the code is unchanged, as a clearing there would be).
TEST_F(NativeAsmTest, CountedCodeLeavingByAJumpAfterTheCacheWasCleared) {
  static int calls = 0, clear_every = 0;
  static const TrapTraits kTraits[2] = {{}, {nullptr, 0, true, nullptr, kTrapCallsHandler, false}};
  SetTrapHandler(
      [](unsigned, ScriptContext*) {
        if (++calls % clear_every == 0)
          if (BlockCache* cache = ThreadBlockCache()) cache->Clear();
        return 0;
      },
      kTraits, 2);
  Asm a(ctx_->program);
  a.Emit(kOpMovImm, 0, 1, 0);
  const VmAddr head = a.Here();
  a.Emit(kOpAddImm, 1, 1, 1);
  a.Emit(kOpCmpImm, 1, 1, 0x7FFFFFFF);
  const size_t to_side = a.Emit(kOpJl, 0, 0, 0);  // always taken
  for (int i = 0; i < 60; i++) a.Emit(kOpAddImm, 3, 3, 1);
  a.Emit(kOpRet);
  a.Patch(to_side, a.Here());
  a.Emit(kOpAddImm, 2, 2, 1);  // S: machine code up to the trap
  a.Emit(kOpAddImm, 4, 4, 3);
  a.Emit(kOpXor, 2, 5);
  a.Trap(1);
  const size_t back = a.Emit(kOpJmp, 0, 0, 0);  // J: goes on through the jump into the loop's ops
  a.Patch(back, head);
  a.Commit();
  for (int every : {2, 3, 5}) {
    SCOPED_TRACE("cleared every " + std::to_string(every) + " traps");
    std::vector<SliceState> want;
    for (Way way : {kBlocks, kNative}) {
      SCOPED_TRACE(way == kNative ? "machine code" : "blocks");
      SetThreadNativeCodeEnabled(way == kNative);
      calls = 0;
      clear_every = every;
      ctx_->state = kScriptRunning;
      std::memset(ctx_->r, 0, sizeof ctx_->r);
      ctx_->r[6] = StackEnd() - 64;
      ctx_->r[7] = StackEnd() - 256;
      ctx_->ip = ctx_->program;
      std::vector<SliceState> got;
      ::testing::internal::CaptureStderr();
      for (int i = 0; i < 12 && ctx_->state == kScriptRunning; i++) {
        RunScriptSlice(ctx_);
        got.push_back(StateOf(ctx_));
      }
      ::testing::internal::GetCapturedStderr();
      if (way == kBlocks) {
        want = got;
        continue;
      }
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); i++)
        ASSERT_TRUE(got[i] == want[i]) << "slice " << i << ": ip " << std::hex << got[i].ip << " / " << want[i].ip
                                       << ", r2 " << got[i].r[2] << " / " << want[i].r[2];
    }
  }
  SetThreadNativeCodeEnabled(true);
  SetTrapHandler(nullptr);
}

// A loop whose last compare is an fsub near its end, whose head compares anew before anything
// could stop: the fsub's flags are written only where the code leaves (a slice ending at the
// loop back, a stop there, the exit), never on the way back. Slices end at each op in turn, and
// every slice's flags must be the interpreter's. With kStopFirst a load that may stop comes first
// at the head, and the flags are written on every pass again.
template <bool kStopFirst, uint32_t kPasses = 400>
void BuildFsubLastLoop(Asm& a) {
  constexpr uint32_t kI = static_cast<uint32_t>(-4), kF = static_cast<uint32_t>(-8), kG = static_cast<uint32_t>(-12);
  a.Emit(kOpMovImm, 0, 0, 0x3F800000u);
  a.Emit(kOpStoreLocL, 0, 0, kF);
  const VmAddr loop = a.Here();
  if (kStopFirst) a.Emit(kOpLoadSymL, 0, 5, a.Data(0));
  a.Emit(kOpLoadLocL, 0, 0, kI);
  a.Emit(kOpMovImm, 0, 1, kPasses);
  a.Emit(kOpSub, 1, 0);
  const size_t out = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 3, kF);
  a.Emit(kOpMovImm, 0, 4, 0x3F000000u);  // 0.5
  a.Emit(kOpFmul, 3, 4);
  a.Emit(kOpLoadLocL, 0, 2, kG);
  a.Emit(kOpFsub, 2, 4);  // f * 0.5 against g
  a.Emit(kOpStoreLocL, 4, 0, kF);
  a.Emit(kOpItof, 0, 0);
  a.Emit(kOpStoreLocL, 0, 0, kG);
  a.Emit(kOpLea, 0, 0, kI);
  a.Emit(kOpPostop, 0, 0, 1);
  a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
  a.Patch(out, a.Here());
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, FsubFlagsAcrossALoopBackSlicedAtEveryOp) {
  for (int pad = 0; pad < 40; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildFsubLastLoop<false>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildFsubLastLoop<true>);
  }
}

// A stop asked from another thread while that loop runs: it is seen at the loop back, where the
// flags are the fsub's of the last pass (f * 0.5 against g: r3 holds f, r2 g).
TEST_F(NativeAsmTest, StopAtALoopBackWritesAnFsubsFlags) {
  ctx_->state = kScriptRunning;
  std::memset(ctx_->r, 0, sizeof ctx_->r);
  const VmAddr frame = StackEnd() - 64;
  ctx_->r[6] = frame;
  ctx_->r[7] = StackEnd() - 512;
  ctx_->ip = ctx_->program;
  ASSERT_TRUE(VmStore32(frame - 4, 0));
  ASSERT_TRUE(VmStore32(frame - 12, 0));
  Asm a(ctx_->program);
  BuildFsubLastLoop<false, 0x7FFFFFFF>(a);
  a.Commit();
  const auto* i_word = reinterpret_cast<const uint32_t*>(VmHost(frame - 4));
  RunUntilStopAskedAt(i_word, 100000);
  ASSERT_GE(Load32(frame - 4), 100000u);
  ASSERT_EQ(ctx_->ip, ctx_->program + 12) << "a stop is seen at the loop back";
  float f, g;
  std::memcpy(&f, &ctx_->r[3], 4);
  std::memcpy(&g, &ctx_->r[2], 4);
  const float half = f * 0.5f;
  EXPECT_EQ(ctx_->eq, half == g);
  EXPECT_EQ(ctx_->lt, half < g);
  EXPECT_EQ(ctx_->below, 0);
}

// Stack stretches: once a run of pushes, a call and an enter has proved a stretch of the stack in
// bounds and free of code, later runs inside it make one compare. Code that comes to lie in that
// stretch afterwards (stored there, then run, so that its line is marked) must still see the
// runs' stores over it, as the interpreter does: the word after the store runs.

// A word of code at X: op r0, r2, then ret (and a nop).
uint32_t StackCodeWord(uint8_t op) {
  uint8_t b[8] = {};
  const int n = EncodeVmInstruction(b, op, 2, 0, 0);
  EXPECT_EQ(n, 2);
  b[2] = kOpRet;
  b[3] = kOpNop;
  uint32_t w;
  std::memcpy(&w, b, 4);
  return w;
}

// R(r4): r4 frames deep, each made by a push, a call and an enter (r1..r6 saved, r1 at r7 - 32
// of the caller's r7). From r7 = top, the second frame saves r1 at top - 64.
void EmitDescent(Asm& a, size_t* call_r) {
  a.Emit(kOpPush, 4, 0);
  *call_r = a.Emit(kOpCall, 0, 0, 0);
  a.Emit(kOpAddImm, 7, 7, 4);
}
void EmitR(Asm& a, const std::vector<size_t>& calls) {
  const VmAddr r = a.Here();
  for (size_t c : calls) a.Patch(c, r);
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpCmpImm, 4, 4, 0);
  const size_t done = a.Emit(kOpJe, 0, 0, 0);
  a.Emit(kOpAddImm, 4, 4, 0xFFFFFFFFu);
  size_t inner;
  EmitDescent(a, &inner);
  a.Patch(inner, r);
  a.Patch(done, a.Here());
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

VmAddr g_stack_code;  // X: r1's slot in the second frame of a descent from the run's r7

// Same thread: a descent proves the stretch, code is stored at X, and three passes each run X
// (r0 += 5 while it holds that code), let a slice or two pass, and make a descent that saves r1
// over X: the old word on the first pass, the word of r0 -= 5 on the second. The third pass runs
// the code the second's descent left: r0 ends at 100 + 5 + 5 - 5.
void BuildCallsOverStackCode(Asm& a) {
  std::vector<size_t> calls(2);
  a.Emit(kOpMovImm, 0, 2, 5);
  a.Emit(kOpMovImm, 0, 0, 100);
  a.Emit(kOpMovImm, 0, 4, 3);
  EmitDescent(a, &calls[0]);
  a.Emit(kOpMovImm, 0, 1, StackCodeWord(kOpAdd));
  a.Emit(kOpStoreSymL, 1, 0, g_stack_code);
  a.Emit(kOpMovImm, 0, 5, 3);
  const VmAddr pass = a.Here();
  a.Emit(kOpCall, 0, 0, g_stack_code);
  a.Emit(kOpMovImm, 0, 3, 100);
  const VmAddr spin = a.Here();
  a.Emit(kOpAddImm, 3, 3, 0xFFFFFFFFu);
  a.Emit(kOpCmpImm, 3, 3, 0);
  a.Patch(a.Emit(kOpJne, 0, 0, 0), spin);
  a.Emit(kOpCmpImm, 5, 5, 2);
  const size_t keep = a.Emit(kOpJne, 0, 0, 0);
  a.Emit(kOpMovImm, 0, 1, StackCodeWord(kOpSub));
  a.Patch(keep, a.Here());
  a.Emit(kOpMovImm, 0, 4, 3);
  EmitDescent(a, &calls[1]);
  a.Emit(kOpAddImm, 5, 5, 0xFFFFFFFFu);
  a.Emit(kOpCmpImm, 5, 5, 0);
  a.Patch(a.Emit(kOpJne, 0, 0, 0), pass);
  a.Emit(kOpRet);
  EmitR(a, calls);
}

TEST_F(NativeAsmTest, StackRunsOverCodeRunFromTheStackSeeTheirStores) {
  g_stack_code = StackEnd() - 512 - 64;
  for (int pad = 0; pad < 40; pad++) {
    SCOPED_TRACE(::testing::Message() << pad << " nops first");
    const auto steps = SlicesAfterPad(ctx_, StackEnd(), kSingleSteps, pad, BuildCallsOverStackCode);
    ASSERT_EQ(steps.back().state, kScriptEnded);
    EXPECT_EQ(steps.back().r[0], 105u);
    // The code an earlier run ran from the stack is long gone: its line holds none.
    ForgetCodeLines(ctx_->stack, static_cast<uint32_t>(ctx_->stack_size) + kStackPadBytes);
    ExpectSameSlices(SlicesAfterPad(ctx_, StackEnd(), kNative, pad, BuildCallsOverStackCode), steps);
  }
}

// Another thread: B proves a stretch over X with a descent, then keeps calling one frame deep
// (not over X) until told to go on; meanwhile A's context runs code stored at X (r0 += 5, fifty
// times), which marks X's line while B holds the stretch. Then B's descent saves r1 (the word of
// r0 -= 5) over X, and A runs X fifty times again: r0 = 100 - 250, not the old code's 350.
// Only B's thread touches B's words while B runs: it tells of its progress and hears the word to
// go on through host flags between its runs, which order the main thread's store into X after
// B's first descent and before its last.
TEST_F(NativeAsmTest, StackRunsOverCodeAnotherThreadRunsSeeTheirStores) {
  for (bool native : {false, true}) {
    SCOPED_TRACE(native ? "machine code" : "interpreter");
    ScriptContext* b = NewScriptContext(kProgramSize, kStackSize);
    ASSERT_NE(b, nullptr);
    const VmAddr top = b->stack + static_cast<uint32_t>(b->stack_size) - 512;
    const VmAddr x = top - 64;
    const VmAddr warm = b->program + kDataOffset, go = warm + 4, done = warm + 8;
    ASSERT_TRUE(VmStore32(top, 0xFFFFFFFFu));  // the end mark the last ret pops
    b->r[7] = top;
    {
      Asm a(b->program);
      std::vector<size_t> calls(3);
      a.Emit(kOpMovImm, 0, 1, StackCodeWord(kOpSub));
      a.Emit(kOpMovImm, 0, 4, 3);
      EmitDescent(a, &calls[0]);
      a.Emit(kOpMovImm, 0, 3, 1);
      a.Emit(kOpStoreSymL, 3, 0, warm);
      const VmAddr wait = a.Here();
      a.Emit(kOpMovImm, 0, 4, 0);
      EmitDescent(a, &calls[1]);
      a.Emit(kOpLoadSymL, 0, 3, go);
      a.Emit(kOpCmpImm, 3, 3, 0);
      a.Patch(a.Emit(kOpJe, 0, 0, 0), wait);
      a.Emit(kOpMovImm, 0, 4, 3);
      EmitDescent(a, &calls[2]);
      a.Emit(kOpMovImm, 0, 3, 1);
      a.Emit(kOpStoreSymL, 3, 0, done);
      a.Emit(kOpRet);
      EmitR(a, calls);
      a.Commit();
    }
    std::atomic<bool> warmed{false}, go_on{false}, finished{false};
    std::thread thread_b([&] {
      SetThreadNativeCodeEnabled(native);
      bool told = false;
      uint32_t v = 0;
      while (b->state == kScriptRunning && !g_stop_flag) {
        RunScriptSlices(b, 64);
        if (!warmed.load(std::memory_order_relaxed) && VmLoad32(warm, &v) && v != 0) warmed.store(true);
        if (!told && go_on.load()) told = VmStore32(go, 1);
      }
      finished.store(true);
    });
    EXPECT_TRUE(test_support::WaitUntil([&] { return warmed.load(); }));
    ASSERT_TRUE(VmStore32(x, StackCodeWord(kOpAdd)));
    NoteCodeWrittenFromHost();
    uint32_t results[2];
    for (int pass = 0; pass < 2; pass++) {
      SetThreadNativeCodeEnabled(native);
      ctx_->state = kScriptRunning;
      std::memset(ctx_->r, 0, sizeof ctx_->r);
      ctx_->r[7] = StackEnd() - 512;
      ASSERT_TRUE(VmStore32(ctx_->r[7], 0xFFFFFFFFu));
      ctx_->ip = ctx_->program;
      Asm a(ctx_->program);
      a.Emit(kOpMovImm, 0, 2, 5);
      a.Emit(kOpMovImm, 0, 0, 100);
      a.Emit(kOpMovImm, 0, 5, 50);
      const VmAddr loop = a.Here();
      a.Emit(kOpCall, 0, 0, x);
      a.Emit(kOpAddImm, 5, 5, 0xFFFFFFFFu);
      a.Emit(kOpCmpImm, 5, 5, 0);
      a.Patch(a.Emit(kOpJne, 0, 0, 0), loop);
      a.Emit(kOpRet);
      if (pass == 0) a.Commit();
      RunToEnd(100);
      EXPECT_EQ(ctx_->state, kScriptEnded);
      results[pass] = ctx_->r[0];
      if (pass == 0) {
        go_on.store(true);
        EXPECT_TRUE(test_support::WaitUntil([&] { return finished.load(); }));
      }
    }
    thread_b.join();
    SetThreadNativeCodeEnabled(true);
    EXPECT_EQ(b->state, kScriptEnded);
    EXPECT_EQ(Load32(done), 1u);
    EXPECT_EQ(results[0], 350u);
    EXPECT_EQ(results[1], static_cast<uint32_t>(100 - 250));
    FreeScriptContext(b);
  }
}

// A local checked before a call the block goes on through is not checked again after the return
// when the callee stored nothing (its leave gives r6 back as the enter saved it). A callee that
// writes its frame's saved r6 (with an address outside the arena, or another one inside) makes
// the load after the return read through the new r6, checked: the same error or value as the
// interpreter's. Slices end at every op in turn.
struct SavedR6 {
  bool stores;
  uint32_t value;
};
SavedR6 g_saved_r6;

void BuildLocalAfterACall(Asm& a) {
  a.Emit(kOpLoadLocL, 0, 0, static_cast<uint32_t>(-8));
  a.Emit(kOpMovImm, 0, 2, 7);
  a.Emit(kOpPush, 2, 0);
  const size_t call = a.Emit(kOpCall, 0, 0, 0);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpLoadLocL, 0, 3, static_cast<uint32_t>(-8));
  a.Emit(kOpAdd, 3, 0);
  a.Emit(kOpRet);
  a.Patch(call, a.Here());
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 1, 8);
  if (g_saved_r6.stores) {
    a.Emit(kOpMovImm, 0, 4, g_saved_r6.value);
    a.Emit(kOpStoreLocL, 4, 0, 0);  // r6 points at its caller's saved r6
  }
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, LocalAfterACallIsCheckedWhenTheCalleeMayHaveMovedR6) {
  ASSERT_TRUE(VmStore32(ctx_->program + kDataOffset + 8, 1234));
  const struct {
    SavedR6 saved;
    int error;
  } cases[] = {{{false, 0}, -1}, {{true, 0x100}, kErrBadAddress}, {{true, ctx_->program + kDataOffset + 16}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "callee stores " << c.saved.stores << ", r6 " << std::hex << c.saved.value);
    g_saved_r6 = c.saved;
    for (int pad = 0; pad < 24; pad++) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildLocalAfterACall, c.error);
  }
}

// A recursive call's way back into the block that made it goes on past the block's first check,
// leaving the flags of the compare before it unwritten when the block compares anew before
// anything reads them. Here the block reads them first (n == 2 ends the recursion): they must
// be written, slices ending at every op in turn. F(6) = F(5) + 1 = ... = F(2) + 4 = 11.
void BuildFlagsReadAtTheBlocksStart(Asm& a) {
  a.Emit(kOpMovImm, 0, 4, 6);
  a.Emit(kOpPush, 4, 0);
  const size_t call_main = a.Emit(kOpCall, 0, 0, 0);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpRet);
  const VmAddr f = a.Here();
  a.Patch(call_main, f);
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 2, 8);
  a.Emit(kOpCmpImm, 2, 2, 2);
  const size_t to_b = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpMovRR, 2, 0);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
  a.Patch(to_b, a.Here());
  a.Emit(kOpLoadLocL, 0, 3, 8);
  const size_t to_c = a.Emit(kOpJe, 0, 0, 0);
  a.Emit(kOpAddImm, 3, 3, 0xFFFFFFFFu);
  a.Emit(kOpPush, 3, 0);
  a.Patch(a.Emit(kOpCall, 0, 0, 0), f);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpCmpImm, 0, 0, 1000);  // (so the compare before the call keeps its flags unwritten)
  a.Emit(kOpAddImm, 0, 0, 1);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
  a.Patch(to_c, a.Here());
  a.Emit(kOpMovImm, 0, 0, 7);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, FlagsReadAtTheStartOfABlockARecursiveCallReenters) {
  for (int pad = 0; pad < 40; pad++) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildFlagsReadAtTheBlocksStart);
  SlicesAfterPad(ctx_, StackEnd(), kNative, 0, BuildFlagsReadAtTheBlocksStart);
  EXPECT_EQ(ctx_->state, kScriptEnded);
  EXPECT_EQ(ctx_->r[0], 11u);
}

// Locals whose r6 + offset wraps round 2^32 into the arena, read in a loop whose locals' checks
// are made once before it: the script's address arithmetic wraps, so they are the words at the
// wrapped addresses (the check must not pass on the wrapped address while the reads add the
// offset in 64 bits, far past the arena).
void BuildLocalsWrappingRound(Asm& a) {
  constexpr uint32_t kR6 = 0xFFFFF000u;  // + (address + 0x1000) wraps to address
  a.Emit(kOpMovImm, 0, 0, 1234);
  a.Emit(kOpStoreSymL, 0, 0, a.Data(0));
  a.Emit(kOpMovImm, 0, 0, 4321);
  a.Emit(kOpStoreSymL, 0, 0, a.Data(4));
  a.Emit(kOpMovImm, 0, 6, kR6);
  a.Emit(kOpMovImm, 0, 3, 0);
  const VmAddr loop = a.Here();
  a.Emit(kOpLoadLocL, 0, 1, a.Data(0) + 0x1000);
  a.Emit(kOpLoadLocL, 0, 2, a.Data(4) + 0x1000);
  a.Emit(kOpAdd, 2, 1);
  a.Emit(kOpLoadLocL, 0, 4, a.Data(0) + 0x1000);  // (checked already, for the same r6)
  a.Emit(kOpAdd, 4, 1);
  a.Emit(kOpAddImm, 3, 3, 1);
  a.Emit(kOpCmpImm, 3, 3, 3);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
  a.Emit(kOpRet);
}

// The same local read twice in a block that changes r6 (so its checks are not made ahead): the
// second read takes the first one's check, and still the wrapped address.
void BuildLocalReadTwiceWrappingRound(Asm& a) {
  a.Emit(kOpMovImm, 0, 0, 1234);
  a.Emit(kOpStoreSymL, 0, 0, a.Data(0));
  a.Emit(kOpMovRR, 6, 5);
  a.Emit(kOpMovImm, 0, 6, 0xFFFFF000u);
  a.Emit(kOpLoadLocL, 0, 1, a.Data(0) + 0x1000);
  a.Emit(kOpLoadLocL, 0, 2, a.Data(0) + 0x1000);
  a.Emit(kOpAdd, 2, 1);
  a.Emit(kOpMovRR, 5, 6);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, LocalsWhoseAddressWrapsRoundAreTheWrappedWords) {
  for (int pad = 0; pad < 24; pad++) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildLocalsWrappingRound);
  EXPECT_EQ(ctx_->r[1], 1234u + 4321u + 1234u);
  for (int pad = 0; pad < 12; pad++) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildLocalReadTwiceWrappingRound);
  EXPECT_EQ(ctx_->r[1], 2468u);
}

// A float compare before a recursive call, in a block that loops back to its start through the
// frame it opens: the start (an enter) runs out of stack before the next compare, and the flags
// that stop leaves are the compare's (a positive number against 0: none set), not the ones
// written before the recursion (equal). The compare's jump goes on inside the block.
void BuildFloatCompareBeforeARecursiveCall(Asm& a) {
  a.Emit(kOpMovImm, 0, 2, 0x3B000105u);
  a.Emit(kOpMovImm, 0, 0, 0);
  a.Emit(kOpCmp, 5, 5);
  const size_t call_f = a.Emit(kOpCall, 0, 0, 0);
  a.Emit(kOpRet);
  const VmAddr f = a.Here();
  a.Patch(call_f, f);
  a.Emit(kOpEnter, 0, 0, 0x18);
  a.Emit(kOpZeroLocB, 0, 0, static_cast<uint32_t>(-44));
  a.Emit(kOpFsub, 0, 2);
  const size_t over = a.Emit(kOpJa, 0, 0, 0);
  a.Emit(kOpNop);
  a.Patch(over, a.Here());
  a.Patch(a.Emit(kOpCall, 0, 0, 0), f);
}

TEST_F(NativeAsmTest, FloatFlagsOfACompareBeforeARecursiveCallAtAStopInTheCallee) {
  for (int pad = 0; pad < 24; pad++)
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildFloatCompareBeforeARecursiveCall, kErrStackOverrun);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// (Emit takes the source register before the destination.)
// Calls f(first) and ends with f's result in r0; returns the call to patch with f.
size_t EmitFirstCall(Asm& a, uint32_t first) {
  a.Emit(kOpMovImm, 0, 0, first);
  a.Emit(kOpPush, 0, 0);
  const size_t call = a.Emit(kOpCall, 0, 0, 0);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpRet);
  return call;
}
// f's start: n < limit returns n; the jump to the rest is returned. The compiler's test loads n
// second (movl r0, $limit; movl r2, 8(r6)); `load_first` swaps the two.
size_t EmitLeafTest(Asm& a, uint32_t limit, bool load_first) {
  a.Emit(kOpEnter, 0, 0, 0);
  if (load_first) a.Emit(kOpLoadLocL, 0, 2, 8);
  a.Emit(kOpMovImm, 0, 0, limit);
  if (!load_first) a.Emit(kOpLoadLocL, 0, 2, 8);
  a.Emit(kOpSub, 0, 2);
  const size_t to_rest = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 0, 8);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
  return to_rest;
}
// The compiler's call f(n - 1), with r1 = 1: f(n - 1) in r0, what r0 held before in r3.
void EmitCallOfNMinusOne(Asm& a, VmAddr f) {
  a.Emit(kOpMovImm, 0, 1, 1);
  a.Emit(kOpLoadLocL, 0, 3, 8);
  a.Emit(kOpSub, 1, 3);
  a.Emit(kOpPush, 3, 0);
  a.Emit(kOpXchg, 3, 0);
  a.Patch(a.Emit(kOpCall, 0, 0, 0), f);
  a.Emit(kOpAddImm, 7, 7, 4);
}

// A recursion in the compiler's way of calling, with known constants on the way in: the
// constant in r0 goes out by an exchange with the argument (copied over), an exchange of a
// register with itself and of two constants; the enter saves constants, and after the call the
// leave finds them as saved; the push, the call and the enter move r7 once. The leaves' compare
// (less) may be read after the block's end: its flags go out on the way on only. f(n) = n for
// n < 2, else f(n - 2) + 9 + f(n - 1): f(6) = 116. With a deep first argument the stack runs out
// in the middle of the descent.
template <uint32_t kFirst>
void BuildKnownValuesIntoCalls(Asm& a) {
  const size_t call_main = EmitFirstCall(a, kFirst);
  const VmAddr f = a.Here();
  a.Patch(call_main, f);
  const size_t to_rest = EmitLeafTest(a, 2, false);
  a.Patch(to_rest, a.Here());
  a.Emit(kOpMovImm, 0, 0, 2);
  a.Emit(kOpMovImm, 0, 1, 7);
  a.Emit(kOpMovImm, 0, 3, static_cast<uint32_t>(-3));
  a.Emit(kOpLoadLocL, 0, 2, 8);
  a.Emit(kOpSub, 0, 2);
  a.Emit(kOpPush, 2, 0);
  a.Emit(kOpXchg, 2, 0);
  a.Emit(kOpXchg, 1, 1);
  a.Emit(kOpMovImm, 0, 4, 5);
  a.Emit(kOpXchg, 4, 3);
  a.Patch(a.Emit(kOpCall, 0, 0, 0), f);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 1, 0);
  a.Emit(kOpAdd, 3, 0);
  a.Emit(kOpAdd, 4, 0);
  a.Emit(kOpPush, 0, 0);
  EmitCallOfNMinusOne(a, f);
  a.Emit(kOpPop, 3, 3);
  a.Emit(kOpAdd, 3, 0);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

// The compiler's recursion: the callee's test (movl r0, $2; movl r2, 8(r6); sub r2, r0; jge)
// is the start of the block its jump goes back to, which makes the same values again: the way
// back goes on after them. The result adds r1 as the function found it (0x55 from the start, 1
// from the second call): f(n, r1) = n for n < 2, else f(n - 2, r1) + r1 + f(n - 1, 1), f(7,
// 0x55) = 285. In the second shape the callee tests n - 1 (movl r2, 8(r6); movl r0, $1; sub r2,
// r0) and the block's start subtracts once more (movl r0, $1; sub r2, r0: not the same twice as
// once): the same with n < 1 for the leaves, g(7, 0x55) = 356. A deep first argument runs
// out of stack on the way.
template <bool kSubtractsAgain, uint32_t kFirst>
void BuildRecursionRetesting(Asm& a) {
  a.Emit(kOpMovImm, 0, 1, 0x55);  // (what r1 holds until the second call sets it)
  const size_t call_main = EmitFirstCall(a, kFirst);
  const VmAddr f = a.Here();
  a.Patch(call_main, f);
  const size_t to_rest = EmitLeafTest(a, kSubtractsAgain ? 1 : 2, kSubtractsAgain);
  a.Patch(to_rest, a.Here());
  if (kSubtractsAgain) {
    a.Emit(kOpMovImm, 0, 0, 1);
  } else {
    a.Emit(kOpMovImm, 0, 0, 2);
    a.Emit(kOpLoadLocL, 0, 2, 8);
  }
  a.Emit(kOpSub, 0, 2);
  a.Emit(kOpPush, 2, 0);
  a.Emit(kOpXchg, 2, 0);
  a.Patch(a.Emit(kOpCall, 0, 0, 0), f);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 1, 0);
  EmitCallOfNMinusOne(a, f);
  a.Emit(kOpAdd, 3, 0);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, RecursionRetestingSlicedAtEveryOp) {
  for (int pad = 0; pad < 40; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildRecursionRetesting<false, 7>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildRecursionRetesting<true, 7>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildRecursionRetesting<false, 60>, kErrStackOverrun);
  }
  SlicesAfterPad(ctx_, StackEnd(), kNative, 0, BuildRecursionRetesting<false, 7>);
  EXPECT_EQ(ctx_->state, kScriptEnded);
  EXPECT_EQ(ctx_->r[0], 285u);
  SlicesAfterPad(ctx_, StackEnd(), kNative, 0, BuildRecursionRetesting<true, 7>);
  EXPECT_EQ(ctx_->state, kScriptEnded);
  EXPECT_EQ(ctx_->r[0], 356u);
}

// The compiler's recursion, its blocks translated at their fourth run, once the jumps have found
// their blocks: the callee's test in the block after the first call jumps to the start of the
// recursive block with the values that block's first ops make, and goes on past them. f runs
// twice. Between the runs the recursive block's first op (movl r0, $2) is rewritten, so that the
// way past it no longer fits what is there and the block runs from its start: kRewrite makes it
// movl r4, $2 (the block's start then reads the r0 the jumping code left), kRewriteValue movl
// r0, $3 (the block makes other values). kOtherTest: the second call is of g, whose test reads
// another word (movl r2, 12(r6)) and jumps to the same block, whose start makes other values
// again. f(n, r1) as above: f(7, 0x55) twice = 570. A deep first argument runs out of stack on
// the way.
enum PastStartTwist { kPastStart, kRewrite, kRewriteValue, kOtherTest };
template <PastStartTwist kTwist, uint32_t kFirst>
void BuildRecursionEnteredPastItsStart(Asm& a) {
  size_t calls[2];
  size_t rewrite = 0;
  for (int run = 0; run < 2; run++) {
    a.Emit(kOpMovImm, 0, 1, 0x55);
    a.Emit(kOpMovImm, 0, 0, kFirst);
    a.Emit(kOpPush, 0, 0);
    calls[run] = a.Emit(kOpCall);
    a.Emit(kOpAddImm, 7, 7, 4);
    if (run == 1) break;
    a.Emit(kOpMovRR, 0, 5);
    if (kTwist == kRewrite || kTwist == kRewriteValue) {
      uint8_t code[8];
      EncodeVmInstruction(code, kOpMovImm, 0, kTwist == kRewrite ? 4 : 0, kTwist == kRewrite ? 2 : 3);
      uint32_t word;
      std::memcpy(&word, code, 4);
      a.Emit(kOpMovImm, 0, 2, word);
      rewrite = a.Emit(kOpStoreSymL, 2, 0, 0);
    }
  }
  a.Emit(kOpAdd, 5, 0);
  a.Emit(kOpRet);
  const VmAddr f = a.Here();
  for (size_t call : calls) a.Patch(call, f);
  const size_t to_rest = EmitLeafTest(a, 2, false);
  const VmAddr rest = a.Here();
  a.Patch(to_rest, rest);
  if (kTwist == kRewrite || kTwist == kRewriteValue) a.Patch(rewrite, rest);
  a.Emit(kOpMovImm, 0, 0, 2);
  a.Emit(kOpLoadLocL, 0, 2, 8);
  a.Emit(kOpSub, 0, 2);
  a.Emit(kOpPush, 2, 0);
  a.Emit(kOpXchg, 2, 0);
  a.Patch(a.Emit(kOpCall, 0, 0, 0), f);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 1, 0);
  size_t call_g = 0;
  if (kTwist == kOtherTest) {
    // EmitCallOfNMinusOne's sequence, calling g
    a.Emit(kOpMovImm, 0, 1, 1);
    a.Emit(kOpLoadLocL, 0, 3, 8);
    a.Emit(kOpSub, 1, 3);
    a.Emit(kOpPush, 3, 0);
    a.Emit(kOpXchg, 3, 0);
    call_g = a.Emit(kOpCall, 0, 0, 0);
    a.Emit(kOpAddImm, 7, 7, 4);
  } else {
    EmitCallOfNMinusOne(a, f);
  }
  a.Emit(kOpAdd, 3, 0);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
  if (kTwist == kOtherTest) {
    a.Patch(call_g, a.Here());
    a.Emit(kOpEnter, 0, 0, 0);
    a.Emit(kOpMovImm, 0, 0, 2);
    a.Emit(kOpLoadLocL, 0, 2, 12);
    a.Emit(kOpSub, 0, 2);
    a.Patch(a.Emit(kOpJge, 0, 0, 0), rest);
    a.Emit(kOpLoadLocL, 0, 0, 8);
    a.Emit(kOpLeave, 0, 0, 0);
    a.Emit(kOpRet);
  }
}

TEST_F(NativeAsmTest, RecursionEnteredPastItsStartSlicedAtEveryOp) {
  SetThreadRunsBeforeTranslation(4);
  for (int pad = 0; pad < 40; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildRecursionEnteredPastItsStart<kPastStart, 7>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildRecursionEnteredPastItsStart<kRewrite, 7>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildRecursionEnteredPastItsStart<kRewriteValue, 7>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildRecursionEnteredPastItsStart<kOtherTest, 7>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildRecursionEnteredPastItsStart<kPastStart, 60>,
                             kErrStackOverrun);
  }
  for (auto build :
       {BuildRecursionEnteredPastItsStart<kPastStart, 7>, BuildRecursionEnteredPastItsStart<kRewrite, 7>}) {
    SlicesAfterPad(ctx_, StackEnd(), kNative, 0, build);
    EXPECT_EQ(ctx_->state, kScriptEnded);
    EXPECT_EQ(ctx_->r[0], 570u);
  }
}

// An exchange whose new value in one register is written over before anything reads it needs
// only the other side: not when an op between stops (at a bad address) with that value live, or
// when the compare kept as its operands names that register and a stop comes before the next
// compare (its operand goes to the frame when the register is written).
void BuildExchangeBeforeAStop(Asm& a) {
  a.Emit(kOpMovImm, 0, 2, 0x1234);
  a.Emit(kOpAdd, 1, 2);  // (r1 is 0: r2 in its register)
  a.Emit(kOpMovImm, 0, 0, 5);
  a.Emit(kOpXchg, 2, 0);
  a.Emit(kOpMovImm, 0, 4, 0x7FFF0000u);
  a.Emit(kOpLoadIndL, 4, 3);
  a.Emit(kOpMovImm, 0, 0, 1);
  a.Emit(kOpRet);
}
void BuildExchangeNamedByACompare(Asm& a) {
  a.Emit(kOpMovImm, 0, 2, 3);
  a.Emit(kOpMovImm, 0, 3, 9);
  a.Emit(kOpSub, 3, 2);
  a.Emit(kOpMovImm, 0, 0, 7);
  a.Emit(kOpXchg, 2, 0);
  a.Emit(kOpMovImm, 0, 0, 1);
  a.Emit(kOpMovImm, 0, 4, 0x7FFF0000u);
  a.Emit(kOpLoadIndL, 4, 1);
  a.Emit(kOpCmp, 1, 1);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, ExchangesWhoseValueAStopStillReads) {
  for (int pad = 0; pad < 16; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildExchangeBeforeAStop, kErrBadAddress);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildExchangeNamedByACompare, kErrBadAddress);
  }
  SlicesAfterPad(ctx_, StackEnd(), kNative, 0, BuildExchangeBeforeAStop);
  EXPECT_EQ(ctx_->r[0], 0x1234u);
  SlicesAfterPad(ctx_, StackEnd(), kNative, 0, BuildExchangeNamedByACompare);
  EXPECT_EQ(ctx_->r[0], 1u);
  EXPECT_EQ(ctx_->lt, 1);  // 3 - 9
}

// A callee's first load of an argument into the register the caller pushed it from takes the
// register as it is, unless code wrote that register since the push (shape 0: an exchange, shape 3:
// a copy) or the load reads another argument (shape 1: the word above, pushed first). g returns
// what it loaded: 11, 22, 11 and 11.
template <int kShape>
void BuildArgumentLoadsAfterACall(Asm& a) {
  a.Emit(kOpMovImm, 0, 2, 11);
  a.Emit(kOpMovImm, 0, 3, 22);
  a.Emit(kOpMovImm, 0, 5, 33);
  a.Emit(kOpAdd, 1, 5);  // (r1 is 0: r5 in its register)
  if (kShape == 1) a.Emit(kOpPush, 3, 0);
  a.Emit(kOpPush, 2, 0);
  if (kShape == 0) a.Emit(kOpXchg, 5, 2);
  if (kShape == 3) a.Emit(kOpMovRR, 5, 2);
  const size_t call = a.Emit(kOpCall, 0, 0, 0);
  a.Emit(kOpAddImm, 7, 7, kShape == 1 ? 8 : 4);
  a.Emit(kOpRet);
  a.Patch(call, a.Here());
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 2, kShape == 1 ? 12 : 8);
  a.Emit(kOpMovRR, 2, 0);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, ArgumentLoadsAfterACallSlicedAtEveryOp) {
  const uint32_t loaded[] = {11, 22, 11, 11};
  void (*builds[])(Asm&) = {BuildArgumentLoadsAfterACall<0>, BuildArgumentLoadsAfterACall<1>,
                            BuildArgumentLoadsAfterACall<2>, BuildArgumentLoadsAfterACall<3>};
  for (int shape = 0; shape < 4; shape++) {
    SCOPED_TRACE(::testing::Message() << "shape " << shape);
    for (int pad = 0; pad < 16; pad++) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, builds[shape]);
    SlicesAfterPad(ctx_, StackEnd(), kNative, 0, builds[shape]);
    EXPECT_EQ(ctx_->r[0], loaded[shape]);
  }
}

TEST_F(NativeAsmTest, KnownValuesIntoCallsSlicedAtEveryOp) {
  for (int pad = 0; pad < 48; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildKnownValuesIntoCalls<6>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildKnownValuesIntoCalls<40>, kErrStackOverrun);
  }
  SlicesAfterPad(ctx_, StackEnd(), kNative, 0, BuildKnownValuesIntoCalls<6>);
  EXPECT_EQ(ctx_->state, kScriptEnded);
  EXPECT_EQ(ctx_->r[0], 116u);
}

// A function that runs longer than a slice returns in a later run of machine code than its call,
// where no host frame holds the call: the return goes on through the direct way of the place it
// returns to. Two call sites share the function's return; once, the caller rewrites the code
// right after both of them: a way to a block made before must not run that block again.
void BuildLongCalleeReturningToRewrittenCallers(Asm& a) {
  a.Emit(kOpMovImm, 0, 4, 0);
  const VmAddr loop = a.Here();
  std::vector<size_t> calls, imms;
  for (uint32_t site = 0; site < 2; site++) {
    calls.push_back(a.Emit(kOpCall));
    imms.push_back(a.Emit(kOpMovImm, 0, 0, site + 1));
    a.Emit(kOpAdd, 0, 3);
  }
  a.Emit(kOpCmpImm, 4, 4, 2);
  const size_t keep = a.Emit(kOpJne);
  for (size_t imm : imms) a.Emit(kOpStoreSymL, 3, 0, a.Here() - static_cast<uint32_t>(a.size() - imm));
  a.Patch(keep, a.Here());
  a.Emit(kOpAddImm, 4, 4, 1);
  a.Emit(kOpCmpImm, 4, 4, 6);
  a.Patch(a.Emit(kOpJl), loop);
  a.Emit(kOpRet);  // pops the end mark
  const VmAddr f = a.Here();
  for (size_t c : calls) a.Patch(c, f);
  a.Emit(kOpMovImm, 0, 1, 90);
  const VmAddr spin = a.Here();
  a.Emit(kOpSubImm, 1, 1, 1);
  a.Emit(kOpCmpImm, 1, 1, 0);
  a.Patch(a.Emit(kOpJne), spin);
  a.Emit(kOpMovImm, 0, 2, 7);
  a.Emit(kOpAdd, 4, 2);
  a.Emit(kOpMovRR, 2, 5);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, ReturnsWithoutHostFramesToRewrittenCallersSlicedAtEveryOp) {
  for (int pad = 0; pad < 48; pad++)
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildLongCalleeReturningToRewrittenCallers);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// The compiler's sum of a call's result and a value it kept, xchg x, y; add x, y; xchg x, y, made
// as one add: with a known constant in x, a float result still in an SSE register, a kept compare
// in one of the two registers that a conditional jump reads after the sequence, and as the sum of
// a recursive function's two calls.
void SwapAddSwap(Asm& a, int x, int y) {
  a.Emit(kOpXchg, y, x);
  a.Emit(kOpAdd, y, x);
  a.Emit(kOpXchg, x, y);
}

void BuildSwapAddSwaps(Asm& a) {
  a.Emit(kOpMovImm, 0, 1, 30);
  const VmAddr loop = a.Here();
  const size_t five = a.Emit(kOpMovImm, 0, 3, 5);
  a.Emit(kOpMovRR, 1, 0);
  SwapAddSwap(a, 3, 0);
  a.Emit(kOpAdd, 0, 2);
  a.Emit(kOpMovRR, 1, 5);
  a.Emit(kOpItof, 5, 5);
  a.Emit(kOpFadd, 5, 5);
  SwapAddSwap(a, 4, 5);
  a.Emit(kOpCmpImm, 1, 1, 17);
  SwapAddSwap(a, 1, 4);
  const size_t skip = a.Emit(kOpJl);
  a.Emit(kOpAddImm, 2, 2, 1000);
  a.Patch(skip, a.Here());
  // A compare whose flags nothing reads before fib's compare, kept in the register the sequence
  // adds to, and a stop right after it: a store of its own word into the code.
  a.Emit(kOpCmpImm, 4, 4, 200);
  SwapAddSwap(a, 1, 4);
  a.Emit(kOpStoreSymL, 3, 0, a.Here() - static_cast<uint32_t>(a.size() - five));
  // fib(5) through the same sum
  a.Emit(kOpMovImm, 0, 0, 5);
  a.Emit(kOpPush, 0, 0);
  const size_t call_fib = a.Emit(kOpCall);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 0, 2);
  a.Emit(kOpSubImm, 1, 1, 1);
  a.Patch(a.Emit(kOpJne), loop);
  a.Emit(kOpRet);  // pops the end mark
  const VmAddr fib = a.Here();
  a.Patch(call_fib, fib);
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 0, 8);
  a.Emit(kOpCmpImm, 0, 0, 2);
  const size_t leaf = a.Emit(kOpJl);
  for (uint32_t minus : {1u, 2u}) {
    if (minus == 2) a.Emit(kOpLoadLocL, 0, 0, 8);
    a.Emit(kOpSubImm, 0, 0, minus);
    a.Emit(kOpPush, 0, 0);
    a.Patch(a.Emit(kOpCall), fib);
    a.Emit(kOpAddImm, 7, 7, 4);
    if (minus == 1) a.Emit(kOpMovRR, 0, 3);
  }
  SwapAddSwap(a, 3, 0);
  a.Patch(leaf, a.Here());
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, SwapAddSwapSlicedAtEveryOp) {
  for (int pad = 0; pad < 48; pad++) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildSwapAddSwaps);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// After a call that returns in a later run (the callee spins longer than a slice), the block at
// the return address pops the arguments, runs ops that leave r7 alone and cannot stop, and ends
// with the leave of the caller's frame and its return, which moves r7 for the pop as well. A pop
// past the stack's top makes that leave the outermost one, which the interpreter ends the context
// with: r7 as the pop left it.
template <uint32_t kPop>
void BuildPopBeforeTheLeave(Asm& a) {
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpMovImm, 0, 1, 3);
  a.Emit(kOpPush, 1, 0);
  a.Emit(kOpPush, 1, 0);
  const size_t call = a.Emit(kOpCall);
  a.Emit(kOpAddImm, 7, 7, kPop);
  a.Emit(kOpMovImm, 0, 2, 7);
  a.Emit(kOpXchg, 1, 2);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);  // pops the end mark
  a.Patch(call, a.Here());
  a.Emit(kOpMovImm, 0, 1, 90);
  const VmAddr spin = a.Here();
  a.Emit(kOpSubImm, 1, 1, 1);
  a.Emit(kOpCmpImm, 1, 1, 0);
  a.Patch(a.Emit(kOpJne), spin);
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, PopBeforeTheClosingLeaveSlicedAtEveryOp) {
  for (int pad = 0; pad < 48; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildPopBeforeTheLeave<8>);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildPopBeforeTheLeave<520>);
  }
}

// What runs between two calls of a leaf h from g, whose enters save into the same words (see
// BuildTwoCallsIntoOneFrame).
enum BetweenCalls {
  kNothingBetween,      // the words still hold what the second enter saves
  kStoreIntoTheWords,   // a store through r3 into the first frame's saved r4
  kPushIntoTheWords,    // a push onto the same word, r7 moved down and back by known amounts
  kR7FromARegister,     // r7 moved down 8 through a register: the second frame lies lower
  kCalleeStoresItsOwn,  // h stores into its own saved r4, which its leave then loads
  kCallOntoTheWords,    // a bare return called with r7 16 lower: its return address lands on the saved r4
};
// g(n) = h(n) + h(n) + r4 with r4 = 0x44 (saved by both enters as the constant) and r5 = n; h(n) =
// n, which loads n into r4 before its leave restores r4. Where the second call's frame lies on
// the first one's, the words nothing wrote since hold what its enter would save again.
template <BetweenCalls kBetween>
void BuildTwoCallsIntoOneFrame(Asm& a) {
  const size_t call_main = EmitFirstCall(a, 5);
  a.Patch(call_main, a.Here());
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpMovImm, 0, 4, 0x44);
  a.Emit(kOpLoadLocL, 0, 5, 8);
  a.Emit(kOpPush, 5, 0);
  const size_t first = a.Emit(kOpCall);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpMovRR, 0, 1);  // r1 = the first result
  if (kBetween == kStoreIntoTheWords) {
    a.Emit(kOpMovRR, 7, 3);
    a.Emit(kOpSubImm, 3, 3, 20);
    a.Emit(kOpStoreIndL, 1, 3);
  } else if (kBetween == kPushIntoTheWords) {
    a.Emit(kOpSubImm, 7, 7, 16);
    a.Emit(kOpPush, 1, 0);
    a.Emit(kOpAddImm, 7, 7, 20);
  } else if (kBetween == kR7FromARegister) {
    a.Emit(kOpMovRR, 7, 3);
    a.Emit(kOpSubImm, 3, 3, 8);
    a.Emit(kOpMovRR, 3, 7);
  }
  size_t between = 0;
  if (kBetween == kCallOntoTheWords) {
    a.Emit(kOpSubImm, 7, 7, 16);
    between = a.Emit(kOpCall);
    a.Emit(kOpAddImm, 7, 7, 16);
  }
  a.Emit(kOpPush, 5, 0);
  const size_t second = a.Emit(kOpCall);
  a.Emit(kOpAddImm, 7, 7, kBetween == kR7FromARegister ? 12 : 4);
  a.Emit(kOpAdd, 1, 0);
  a.Emit(kOpAdd, 4, 0);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
  const VmAddr h = a.Here();
  a.Patch(first, h);
  a.Patch(second, h);
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 0, 8);
  a.Emit(kOpMovRR, 0, 4);
  if (kBetween == kCalleeStoresItsOwn) {
    a.Emit(kOpMovRR, 6, 3);
    a.Emit(kOpSubImm, 3, 3, 8);
    a.Emit(kOpStoreIndL, 0, 3);
  }
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
  if (between) {
    a.Patch(between, a.Here());
    a.Emit(kOpRet);
  }
}

// A leaf's compare (1 < 2: less and below) kept past its leave and return into the caller, a
// loop that moves r6 up an eighth of the way to the arena's top a pass and reads the local
// 16(r6) after the call, then compares. kReadAfter: the read that first lies outside the arena
// stops with the leaf's flags. kReadBeforeToo: the caller reads the same local before the call
// (its check made there, where that read stops at last), so the read after the call makes no
// check and the compare (equal) replaces the leaf's flags. kMovedAfter: r6 moves after the
// call, before the read, which the read before the call does not check then. kPushedFirst: the
// leaf pushes r1 (a label's address) before its enter, so its return goes there, not after the
// call (the code there returns once more, to after the call).
enum LeafFlagsShape { kReadAfter, kReadBeforeToo, kMovedAfter, kPushedFirst };
template <LeafFlagsShape kShape>
void BuildLeafFlagsIntoTheCaller(Asm& a) {
  const uint32_t top = static_cast<uint32_t>(arena_detail::g_top.load());
  const uint32_t step = ((top - a.Here()) / 8) & ~3u;  // (r6 starts above the code)
  const size_t back = a.Emit(kOpMovImm, 0, 1, 0);
  const VmAddr loop = a.Here();
  if (kShape != kMovedAfter) a.Emit(kOpAddImm, 6, 6, step);
  if (kShape != kReadAfter) a.Emit(kOpLoadLocL, 0, 4, 16);
  a.Emit(kOpMovImm, 0, 2, 1);
  a.Emit(kOpPush, 2, 0);
  const size_t call = a.Emit(kOpCall);
  a.Emit(kOpAddImm, 7, 7, 4);
  if (kShape == kMovedAfter) a.Emit(kOpAddImm, 6, 6, step);
  a.Emit(kOpLoadLocL, 0, 3, 16);
  a.Emit(kOpCmp, 3, 4);
  a.Patch(a.Emit(kOpJmp), loop);
  a.Patch(back, a.Here());
  a.Emit(kOpRet);
  const VmAddr h = a.Here();
  a.Patch(call, h);
  if (kShape == kPushedFirst) a.Emit(kOpPush, 1, 0);
  const size_t to_rest = EmitLeafTest(a, 2, false);
  a.Patch(to_rest, a.Here());
  a.Emit(kOpRet);
}

TEST_F(NativeAsmTest, LeafFlagsKeptPastItsReturnSlicedAtEveryOp) {
  for (int pad = 0; pad < 24; pad++) {
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildLeafFlagsIntoTheCaller<kReadAfter>, kErrBadAddress);
    EXPECT_TRUE(!ctx_->eq && ctx_->lt && ctx_->below);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildLeafFlagsIntoTheCaller<kReadBeforeToo>, kErrBadAddress);
    EXPECT_TRUE(ctx_->eq && !ctx_->lt && !ctx_->below);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildLeafFlagsIntoTheCaller<kMovedAfter>, kErrBadAddress);
    EXPECT_TRUE(!ctx_->eq && ctx_->lt && ctx_->below);
    ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, BuildLeafFlagsIntoTheCaller<kPushedFirst>, kErrBadAddress);
  }
  test_support::MachineCodeProbe probe;
  SlicesAfterPad(ctx_, StackEnd(), kNative, 0, BuildLeafFlagsIntoTheCaller<kReadAfter>);
  EXPECT_GT(probe.Entries(), 0u);
}

TEST_F(NativeAsmTest, TwoCallsIntoOneFrameSlicedAtEveryOp) {
  for (int pad = 0; pad < 40; pad++)
    for (auto build : {BuildTwoCallsIntoOneFrame<kNothingBetween>, BuildTwoCallsIntoOneFrame<kStoreIntoTheWords>,
                       BuildTwoCallsIntoOneFrame<kPushIntoTheWords>, BuildTwoCallsIntoOneFrame<kR7FromARegister>,
                       BuildTwoCallsIntoOneFrame<kCalleeStoresItsOwn>, BuildTwoCallsIntoOneFrame<kCallOntoTheWords>})
      ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, build);
  test_support::MachineCodeProbe probe;
  SlicesAfterPad(ctx_, StackEnd(), kNative, 0, BuildTwoCallsIntoOneFrame<kNothingBetween>);
  EXPECT_GT(probe.Entries(), 0u);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// What the builtin of the count tests does on the pass its word names (see CountPathBuiltin).
enum CountPathAction { kNothing, kAskStop, kRewriteCode };
CountPathAction g_count_action_at[64];
VmAddr g_count_rewritten[2];  // the words the rewrites change: an immediate in each loop (passes 0..199, 200..)

// Called in place under a loop: on the passes the table names it does in the middle of a block
// what another thread may do at any moment (ask every script to stop, store into cached code), so
// that the moment is the same in every run.
int CountPathBuiltin(unsigned, int32_t* args) {
  const uint32_t pass = static_cast<uint32_t>(args[0]);
  switch (g_count_action_at[pass % 64]) {
    case kAskStop: g_stop_flag = 1; break;
    case kRewriteCode:
      // A store into cached code from another thread moves the code epoch.
      VmWrite(g_count_rewritten[pass >= 200], &pass, 4);
      g_code_epoch.fetch_add(1, std::memory_order_relaxed);
      break;
    case kNothing: break;
  }
  args[0] = static_cast<int32_t>(pass * 3 + 1);
  return 1;
}

// The stub of the count tests' builtin (trap 1, ret), jumped over; returns its address.
VmAddr EmitCountPathStub(Asm& a) {
  const size_t to_start = a.Emit(kOpJmp, 0, 0, 0);
  const VmAddr stub = a.Here();
  a.Trap(1);
  a.Emit(kOpRet);
  a.Patch(to_start, a.Here());
  return stub;
}

// Two blocks that jump into each other (a, with the call in place, then b), then one block that
// loops to itself; r2 takes the rewritten immediate in both loops.
void BuildCountPathLoops(Asm& a) {
  const VmAddr stub = EmitCountPathStub(a);
  const VmAddr first = a.Here();
  a.Emit(kOpPush, 5, 0);
  a.Emit(kOpCall, 0, 0, stub);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 0, 4);
  const size_t to_second = a.Emit(kOpJmp, 0, 0, 0);
  a.Emit(kOpNop);
  a.Patch(to_second, a.Here());
  g_count_rewritten[0] = a.Here() + 2;
  a.Emit(kOpMovImm, 0, 2, 7);
  a.Emit(kOpAdd, 2, 3);
  a.Emit(kOpAddImm, 5, 5, 1);
  a.Emit(kOpCmpImm, 5, 5, 200);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), first);
  const VmAddr self = a.Here();
  a.Emit(kOpPush, 5, 0);
  a.Emit(kOpCall, 0, 0, stub);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 0, 4);
  g_count_rewritten[1] = a.Here() + 2;
  a.Emit(kOpMovImm, 0, 2, 7);
  a.Emit(kOpXor, 2, 3);
  a.Emit(kOpAddImm, 5, 5, 1);
  a.Emit(kOpCmpImm, 5, 5, 400);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), self);
  a.Emit(kOpRet);
}

// Recursion in the compiler's shape (f(n) = f(n - 1) + f(n - 2), from f(11)) whose non-leaf calls
// end with the builtin called in place, right before their leave and return: what it does there
// is first seen where that return comes back through the caller's host frame, at the pad that
// goes on in the caller's block after the call. The rewritten immediate lies right after the
// first call, in the code the pad goes on in; r5 (kept by each frame) is the pass.
void BuildCountPathRecursion(Asm& a) {
  const VmAddr stub = EmitCountPathStub(a);
  const size_t call_main = EmitRecursionStart(a, 11);
  const VmAddr f = a.Here();
  a.Patch(call_main, f);
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpAddImm, 5, 5, 1);
  a.Emit(kOpLoadLocL, 0, 2, 8);
  a.Emit(kOpCmpImm, 2, 2, 2);
  const size_t to_calls = a.Emit(kOpJge);
  a.Emit(kOpMovRR, 2, 0);
  const size_t to_out = a.Emit(kOpJmp);
  a.Patch(to_calls, a.Here());
  a.Patch(EmitCallOfLess(a, 1), f);
  a.Emit(kOpAddImm, 7, 7, 4);
  g_count_rewritten[0] = g_count_rewritten[1] = a.Here() + 2;
  a.Emit(kOpMovImm, 0, 4, 7);
  a.Emit(kOpMovRR, 0, 3);
  a.Emit(kOpAdd, 4, 3);
  a.Patch(EmitCallOfLess(a, 2), f);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 3, 0);
  a.Emit(kOpMovRR, 0, 2);
  a.Emit(kOpPush, 5, 0);
  a.Emit(kOpCall, 0, 0, stub);
  a.Emit(kOpAddImm, 7, 7, 4);
  a.Emit(kOpAdd, 2, 0);
  a.Patch(to_out, a.Here());
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

// A block the code runs only in part (its translation stops before an fmod), reached by the
// side exit of a translated loop: a slice that ends inside it, past the ops its counted code
// covers, must not end early.
void BuildPartlyCoveredBlock(Asm& a) {
  a.Emit(kOpMovImm, 0, 0, F2U(2.5f));
  const VmAddr loop = a.Here();
  a.Emit(kOpAddImm, 1, 1, 1);
  a.Emit(kOpXor, 1, 3);
  a.Emit(kOpCmpImm, 1, 1, 5);
  const size_t to_part = a.Emit(kOpJge, 0, 0, 0);
  a.Emit(kOpAddImm, 2, 2, 7);
  a.Patch(a.Emit(kOpJmp, 0, 0, 0), loop);
  a.Patch(to_part, a.Here());
  a.Emit(kOpMovImm, 0, 1, 0);
  a.Emit(kOpAddImm, 4, 4, 5);
  a.Emit(kOpAdd, 4, 3);
  a.Emit(kOpFmod, 0, 0);
  a.Emit(kOpAddImm, 5, 5, 1);
  a.Emit(kOpSub, 2, 4);
  a.Emit(kOpCmpImm, 5, 5, 90);
  a.Patch(a.Emit(kOpJl, 0, 0, 0), loop);
  a.Emit(kOpRet);
}

// Runs `build`'s code after `pad` nops in calls of `per_call` slices to its end, recording the
// state after every call; a stop asked in between is recorded, cleared and the run goes on.
std::vector<SliceState> SlicesWithStops(ScriptContext* ctx, VmAddr stack_end, Way way, int pad, int per_call,
                                        void (*build)(Asm& a)) {
  SetThreadNativeCodeEnabled(way == kNative);
  SetThreadBlockCacheEnabled(way != kSingleSteps);
  if (BlockCache* cache = ThreadBlockCache()) cache->Clear();
  test_support::ForgetCodeChurn();
  g_stop_flag = 0;
  ctx->state = kScriptRunning;
  std::memset(ctx->r, 0, sizeof ctx->r);
  ctx->r[7] = stack_end - 512;
  ctx->ip = ctx->program;
  const uint32_t end_mark = 0xFFFFFFFFu;
  VmWrite(stack_end - 512, &end_mark, 4);
  Asm a(ctx->program);
  for (int i = 0; i < pad; i++) a.Emit(kOpNop);
  build(a);
  a.Commit();
  std::vector<SliceState> out;
  for (int i = 0; i < 4000 && ctx->state == kScriptRunning; i++) {
    RunScriptSlices(ctx, per_call);
    out.push_back(StateOf(ctx));
    out.back().eq |= g_stop_flag ? 0x80 : 0;  // where the stops came is part of the record
    g_stop_flag = 0;
  }
  SetThreadBlockCacheEnabled(true);
  SetThreadNativeCodeEnabled(true);
  return out;
}

// Every path on which machine code takes instructions from the slice or gives them back (a
// block's last ops run by its counted code, direct ways between blocks, a loop back to a block's
// own start, the next slice of a run started by the code, a builtin called in place), with the
// stops and code changes that a run must notice at the block boundary where decoded blocks do:
// the state after every call as the reference's (single steps where only the count is at stake,
// decoded blocks where the boundary that sees a change is).
TEST_F(NativeAsmTest, SliceCountOnEveryWayInAndOut) {
  static const TrapTraits kTraits[2] = {{}, {nullptr, 1, true, CountPathBuiltin, kTrapCallsHandler, false}};
  SetTrapHandler(
      [](unsigned number, ScriptContext* c) {
        int32_t word = 0;
        if (number == 1 && VmLoad32(c->r[7] + 4, reinterpret_cast<uint32_t*>(&word))) {
          CountPathBuiltin(number, &word);
          c->r[0] = static_cast<uint32_t>(word);
        }
        return number == 1 ? 0 : 1;
      },
      kTraits, 2);
  struct Case {
    const char* what;
    void (*build)(Asm& a);
    Way reference;
    std::vector<std::pair<uint32_t, CountPathAction>> actions;  // pass % 64, action
  };
  const Case cases[] = {
      {"slices ending past a block's counted code", BuildPartlyCoveredBlock, kSingleSteps, {}},
      {"loops whose blocks chain, nothing happening", BuildCountPathLoops, kSingleSteps, {}},
      {"a stop asked", BuildCountPathLoops, kBlocks, {{5, kAskStop}, {40, kAskStop}}},
      {"code changed", BuildCountPathLoops, kBlocks, {{9, kRewriteCode}, {30, kRewriteCode}, {50, kRewriteCode}}},
      {"recursion, nothing happening", BuildCountPathRecursion, kSingleSteps, {}},
      // (Passes deep enough that the callee's calls all fit in the slices of one run.)
      {"recursion, code changed before returns", BuildCountPathRecursion, kBlocks,
       {{8, kRewriteCode}, {9, kRewriteCode}, {10, kRewriteCode}}},
      {"recursion, a stop asked before returns", BuildCountPathRecursion, kBlocks, {{9, kAskStop}}},
  };
  for (const Case& c : cases) {
    std::fill(std::begin(g_count_action_at), std::end(g_count_action_at), kNothing);
    for (const auto& [pass, action] : c.actions) g_count_action_at[pass] = action;
    for (int per_call : {1, 3}) {
      for (int pad = 0; pad < 40; pad += 3) {
        SCOPED_TRACE(::testing::Message() << c.what << ", " << per_call << " per call, " << pad << " nops first");
        const auto want = SlicesWithStops(ctx_, StackEnd(), c.reference, pad, per_call, c.build);
        ASSERT_EQ(want.back().state, kScriptEnded);
        ExpectSameSlices(SlicesWithStops(ctx_, StackEnd(), kNative, pad, per_call, c.build), want);
        if (HasFailure()) return;
      }
    }
  }
  SetTrapHandler(nullptr);
}

}  // namespace
}  // namespace vmtest

namespace vmtest {
namespace {

// A block that calls a function twice, with r7 moved by kMove (down when positive) between the
// two calls, and by kFirst before the first: the second call's pushes and enter lie where the
// first call's were checked only when kMove is 0. The frame sits 488 bytes above the stack's start
// (1024 bytes) and 536 below its end; the first call's words take the 32 bytes below r7. So a move
// down by more than 456 or up by more than 536 in all puts the second call's words outside the
// stack: a stack overrun at that push, in machine code as in the interpreter.
// The two calls (push r1, call, the argument popped, r2 += r0) with `between` before the second
// and `after` after both, then the function they call (its argument plus one).
void EmitTwoCalls(Asm& a, const std::function<void()>& between, const std::function<void()>& after) {
  size_t calls[2];
  for (size_t& call : calls) {
    if (&call == &calls[1]) between();
    a.Emit(kOpPush, 1, 0);
    call = a.Emit(kOpCall);
    a.Emit(kOpAddImm, 7, 7, 4);
    a.Emit(kOpAdd, 0, 2);
  }
  after();
  for (size_t call : calls) a.Patch(call, a.Here());
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpLoadLocL, 0, 0, 8);
  a.Emit(kOpAddImm, 0, 0, 1);
  a.Emit(kOpLeave, 0, 0, 0);
  a.Emit(kOpRet);
}

template <int32_t kMove, int32_t kFirst = 0>
void BuildTwoCalls(Asm& a) {
  auto move = [&a](int32_t by) {  // r7 down by `by` (up when negative)
    if (by > 0) a.Emit(kOpSubImm, 7, 7, static_cast<uint32_t>(by));
    if (by < 0) a.Emit(kOpAddImm, 7, 7, static_cast<uint32_t>(-by));
  };
  a.Emit(kOpEnter, 0, 0, 0);
  a.Emit(kOpMovImm, 0, 1, 3);
  move(kFirst);
  EmitTwoCalls(
      a, [&] { move(kMove); },
      [&] {
        move(-kMove - kFirst);
        a.Emit(kOpLeave, 0, 0, 0);
        a.Emit(kOpRet);  // pops the end mark
      });
}

TEST_F(NativeAsmTest, SecondCallOfABlockSlicedAtEveryOp) {
  const struct {
    void (*build)(Asm& a);
    int error;
  } cases[] = {
      {BuildTwoCalls<0>, -1},    {BuildTwoCalls<8>, -1},    {BuildTwoCalls<456>, -1},
      {BuildTwoCalls<460>, kErrStackOverrun}, {BuildTwoCalls<520>, kErrStackOverrun},
      {BuildTwoCalls<-8>, -1},   {BuildTwoCalls<-536>, -1},
      {BuildTwoCalls<-540>, kErrStackOverrun},
      // The first call's words at an end of the stack, the second's a word past them: just
      // outside, or just inside.
      {BuildTwoCalls<4, 456>, kErrStackOverrun}, {BuildTwoCalls<4, 452>, -1},
      {BuildTwoCalls<0, 456>, -1},               {BuildTwoCalls<-4, 456>, -1},
      {BuildTwoCalls<-4, -536>, kErrStackOverrun}, {BuildTwoCalls<-4, -532>, -1},
      {BuildTwoCalls<0, -536>, -1},                {BuildTwoCalls<4, -536>, -1},
  };
  for (const auto& c : cases)
    for (int pad = 0; pad < 48; pad++) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, c.build, c.error);
}

// The same two calls with r7 given a new value between them, 16 bytes above the stack's start,
// in a way whose amount the code cannot know (a pop into r7, a copy, an exchange, a lea), though
// r7's arithmetic alone (the pushes and pops) comes back to where the first call began: the
// second call's enter runs out of the stack.
template <int kHow>
void BuildTwoCallsR7Replaced(Asm& a) {
  a.Emit(kOpEnter, 0, 0, 0);  // r7 = start + 488, r6 = start + 508
  a.Emit(kOpMovImm, 0, 1, 3);
  a.Emit(kOpMovRR, 7, 3);
  a.Emit(kOpSubImm, 3, 3, 472);  // r3 = start + 16
  EmitTwoCalls(
      a,
      [&] {
        switch (kHow) {
          case 0:
            a.Emit(kOpPush, 3, 0);
            a.Emit(kOpPop, 0, 7);
            break;
          case 1: a.Emit(kOpMovRR, 3, 7); break;
          case 2: a.Emit(kOpXchg, 3, 7); break;
          default: a.Emit(kOpLea, 0, 7, static_cast<uint32_t>(-492)); break;
        }
      },
      [&] { a.Emit(kOpRet); });  // not reached
}

TEST_F(NativeAsmTest, SecondCallAfterR7IsReplacedSlicedAtEveryOp) {
  for (void (*build)(Asm&) :
       {BuildTwoCallsR7Replaced<0>, BuildTwoCallsR7Replaced<1>, BuildTwoCallsR7Replaced<2>, BuildTwoCallsR7Replaced<3>})
    for (int pad = 0; pad < 48; pad += 3) ExpectSameSlicesEveryWay(ctx_, StackEnd(), pad, build, kErrStackOverrun);
}

}  // namespace
}  // namespace vmtest
