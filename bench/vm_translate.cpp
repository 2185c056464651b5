// What decoding and translating script code costs, where it is paid again and again: a loop that
// rewrites one of its own instructions on every pass (its block is decoded and translated anew
// each time), a loop that writes a data word sharing a line with its code (its blocks are only
// compared with memory again), a large script whose code all runs once from a cold cache, and a
// loop of calls on a stack whose lines held code of a context freed before.
//
// Each runs three ways on the calling thread: machine code (the default: a block is translated
// at its kRunsBeforeFirstTranslation-th run), decoded blocks without machine code, and the
// interpreter alone (one instruction at a time, no cache: the reference); the large script also
// with machine code made as each block is decoded (what the first runs as decoded ops save). Times are the thread's processor time (the machine may be shared); the counter
// vs_interpreter = the interpreter's best time / this way's (above 1: faster than the reference),
// measured in the same run, ns_per_pass for the loops, and the heap allocations a run makes
// (allocs, allocs_per_pass).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "script/compiler/compiler.h"
#include "script/vm/code_cache.h"
#include "script/vm/context.h"
#include "script/vm/opcodes.h"
#include "script/vm/vm_state.h"

// Every allocation through new is counted.
std::atomic<uint64_t> g_allocations{0};

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// (g++ cannot tell that these pair with the new above.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

enum Way { kMachineCode, kDecodedBlocks, kInterpreter, kMachineCodeAtFirstRun };

void UseWay(Way way) {
  SetThreadBlockCacheEnabled(way != kInterpreter);
  SetThreadNativeCodeEnabled(way == kMachineCode || way == kMachineCodeAtFirstRun);
  SetThreadRunsBeforeTranslation(way == kMachineCodeAtFirstRun ? 1 : kRunsBeforeFirstTranslation);
}

constexpr uint32_t kPasses = 20000;

// The code body(emit, code) emits, emit(op, s, d, word) one instruction at a time.
template <typename Body>
std::vector<uint8_t> Assemble(const Body& body) {
  std::vector<uint8_t> code;
  auto emit = [&](uint8_t op, int s, int d, uint32_t w) {
    uint8_t buf[8];
    int n = EncodeVmInstruction(buf, op, s, d, w);
    code.insert(code.end(), buf, buf + n);
  };
  body(emit, code);
  return code;
}

// jmp start; <data word>; start: enter 0; loop: movl r2, $0; add r3, r2; add r4, 1; <store r4>;
// cmpl r4, $kPasses; jl loop; leave 0; ret. The store rewrites the word of the loop's first
// instruction (into_code), or the data word, which lies in the line the loop begins in.
std::vector<uint8_t> RewritingLoop(VmAddr program, bool into_code) {
  // The loop starts 16 bytes into a line, the data word 12 bytes before it.
  const uint32_t at = 64 - (program & 63) + 16;
  const VmAddr data = program + at - 12, start = program + at - 5;
  return Assemble([&](auto& emit, std::vector<uint8_t>& code) {
    emit(kOpJmp, 0, 0, start);
    code.resize(at - 5, 0);
    emit(kOpEnter, 0, 0, 0);
    const VmAddr loop = program + static_cast<uint32_t>(code.size());
    emit(kOpMovImm, 0, 2, 0);
    emit(kOpAdd, 2, 3, 0);
    emit(kOpAddImm, 4, 4, 1);
    emit(kOpStoreSymL, 4, 0, into_code ? loop + 2 : data);
    emit(kOpCmpImm, 4, 4, kPasses);
    emit(kOpJl, 0, 0, loop);
    emit(kOpLeave, 0, 0, 0);
    emit(kOpRet, 0, 0, 0);  // not reached: ends the block before the zeros after it
  });
}

// Runs a context made by make() to its end the given way; the thread's processor seconds.
// What the cache holds after a run: decoded ops and bytes of machine code.
struct Made {
  uint64_t allocations = 0;
  uint32_t ops = 0;
  size_t code_bytes = 0;
  uint32_t restarts = 0;  // the cache filled up and started again
};

template <typename Make>
double TimeRun(Way way, const Make& make, uint32_t* result, Made* made = nullptr) {
  UseWay(way);
  if (BlockCache* cache = ThreadBlockCache()) cache->Clear();  // cold: nothing decoded yet
  ScriptContext* ctx = make();
  if (!ctx) return -1;
  const uint64_t a0 = g_allocations.load(std::memory_order_relaxed);
  const uint32_t generation = ThreadBlockCache() ? ThreadBlockCache()->generation : 0;
  double t0 = ThreadSeconds();
  while (ctx->state == kScriptRunning && !g_stop_flag) RunScriptSlices(ctx, 16);
  double s = ThreadSeconds() - t0;
  if (made) {
    made->allocations = g_allocations.load(std::memory_order_relaxed) - a0;
    if (BlockCache* cache = ThreadBlockCache()) {
      made->ops = cache->n_ops;
      made->code_bytes = cache->native.used - cache->native.fixed;
      made->restarts = cache->generation - generation;
    }
  }
  *result = ctx->state == kScriptEnded ? ctx->r[3] + ctx->r[0] : 0xFFFFFFFFu;
  FreeScriptContext(ctx);
  return s;
}

template <typename Make>
void RunWays(benchmark::State& state, const Make& make, uint32_t passes) {
  const Way way = static_cast<Way>(state.range(0));
  uint32_t want = 0;
  double reference = 1e30;
  for (int i = 0; i < 3; i++) {
    double s = TimeRun(kInterpreter, make, &want);
    if (s < 0) {
      state.SkipWithError("no context");
      return;
    }
    reference = std::min(reference, s);
  }
  double best = 1e30;
  Made made;
  for (auto _ : state) {
    uint32_t got = 0;
    double s = TimeRun(way, make, &got, &made);
    if (got != want) {
      state.SkipWithError("the ways disagree");
      break;
    }
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  UseWay(kMachineCode);
  state.counters["vs_interpreter"] = reference / best;
  state.counters["allocs"] = static_cast<double>(made.allocations);
  if (passes) {
    state.counters["ns_per_pass"] = best * 1e9 / passes;
    state.counters["allocs_per_pass"] = static_cast<double>(made.allocations) / passes;
  }
  // Ops the cache holds at the end (a loop whose blocks are only checked again keeps a few),
  // and how often it filled up and started again.
  state.counters["ops"] = made.ops;
  state.counters["restarts"] = made.restarts;
  if (!passes) {
    state.counters["ns_per_op"] = made.ops ? best * 1e9 / made.ops : 0;
    if (way == kMachineCode || way == kMachineCodeAtFirstRun)
      state.counters["code_bytes_per_op"] = made.ops ? double(made.code_bytes) / made.ops : 0;
  }
}

void BM_SelfRewritingLoop(benchmark::State& state) {
  if (!ArenaInit()) return state.SkipWithError("no address space");
  auto make = [] {
    ScriptContext* ctx = NewScriptContext(4096, 4096);
    if (!ctx) return ctx;
    std::vector<uint8_t> code = RewritingLoop(ctx->program, true);
    VmWrite(ctx->program, code.data(), static_cast<uint32_t>(code.size()));
    NoteCodeWrittenFromHost();
    return ctx;
  };
  RunWays(state, make, kPasses);
}

void BM_DataBesideCodeLoop(benchmark::State& state) {
  if (!ArenaInit()) return state.SkipWithError("no address space");
  auto make = [] {
    ScriptContext* ctx = NewScriptContext(4096, 4096);
    if (!ctx) return ctx;
    std::vector<uint8_t> code = RewritingLoop(ctx->program, false);
    VmWrite(ctx->program, code.data(), static_cast<uint32_t>(code.size()));
    NoteCodeWrittenFromHost();
    return ctx;
  };
  RunWays(state, make, kPasses);
}

// A large script whose functions each run once: straight code, ifs, a short loop, calls.
const std::string& LargeScriptDir() {
  static std::string dir = [] {
    std::string t = "int total;\nint g[64];\n";
    constexpr int kFunctions = 150;
    for (int f = 0; f < kFunctions; f++) {
      t += "int f" + std::to_string(f) + "(int a, int b) {\n  int x, y, i;\n  x = a; y = b;\n";
      for (int k = 0; k < 6; k++) {
        t += "  x = x * " + std::to_string(k + 3) + " + b - (y >> 1);\n";
        t += "  if (x > y && a != 0) { y = x % 7; } else y += 2;\n";
        t += "  g[(x ^ y) & 63] += x - y;\n";
        t += "  for (i = 0; i < 2; i++) y = y + i * x;\n";
      }
      t += "  total = total + x - y;\n  return x + y;\n}\n";
    }
    t += "int main() {\n  int s;\n  s = 0;\n";
    for (int f = 0; f < kFunctions; f++)
      t += "  s = s + f" + std::to_string(f) + "(s & 255, " + std::to_string(f) + ");\n";
    t += "  return s + total;\n}\n";
    char pattern[] = "/tmp/bench_vm_translate_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) return std::string();
    std::string d = std::string(made) + "/";
    std::FILE* file = std::fopen((d + "large.c").c_str(), "wb");
    if (!file) return std::string();
    std::fwrite(t.data(), 1, t.size(), file);
    std::fclose(file);
    return d;
  }();
  return dir;
}

void BM_ColdLargeScript(benchmark::State& state) {
  if (!ArenaInit()) return state.SkipWithError("no address space");
  g_file_system = 3;
  if (LargeScriptDir().empty()) return state.SkipWithError("no scratch folder");
  SetCompileScriptDir(LargeScriptDir().c_str());
  ScriptContext* proto = LoadScript("large.c", 0, 65536);
  if (!proto) return state.SkipWithError("compile failed");
  // Each run starts from the program as compiled: the runs change its globals.
  std::vector<uint8_t> image(static_cast<size_t>(proto->program_size));
  VmRead(proto->program, image.data(), static_cast<uint32_t>(image.size()));
  auto make = [&] {
    VmWrite(proto->program, image.data(), static_cast<uint32_t>(image.size()));
    NoteCodeWrittenFromHost();
    return CloneScriptContext(proto, 0);
  };
  RunWays(state, make, 0);
  FreeScriptContext(proto);
}

// A context whose stack once ran code is freed, and the next context gets its stack: a loop of
// calls whose pushes land on the lines where that code lay. Measured beside the same loop on a
// stack whose lines are known to hold no code (vs_clean_stack = that run's best time / this
// one's: 1 when nothing of the old code is left to check). Both contexts' programs are small, so
// the stack is the only block of its size that they take.
constexpr uint32_t kOldCodeBelowTop = 448;  // where the first context's code lay in its stack
constexpr uint32_t kFrameBytes = kOldCodeBelowTop - 64;  // puts the callee's pushes onto it

// enter 0; movl r4, $0; loop: call f; add r4, 1; cmpl r4, $kPasses; jl loop; leave 0;
// f: enter kFrameBytes; push r1; push r2; pop r2; pop r1; leave kFrameBytes; add r0, 1; ret
std::vector<uint8_t> CallLoop(VmAddr program) {
  constexpr uint32_t kCallee = 40;  // past the loop
  return Assemble([&](auto& emit, std::vector<uint8_t>& code) {
    emit(kOpEnter, 0, 0, 0);
    emit(kOpMovImm, 0, 4, 0);
    const VmAddr loop = program + static_cast<uint32_t>(code.size());
    emit(kOpCall, 0, 0, program + kCallee);
    emit(kOpAddImm, 4, 4, 1);
    emit(kOpCmpImm, 4, 4, kPasses);
    emit(kOpJl, 0, 0, loop);
    emit(kOpLeave, 0, 0, 0);
    code.resize(kCallee, 0);
    emit(kOpEnter, 0, 0, kFrameBytes);
    emit(kOpPush, 1, 0, 0);
    emit(kOpPush, 2, 0, 0);
    emit(kOpPop, 0, 2, 0);
    emit(kOpPop, 0, 1, 0);
    emit(kOpLeave, 0, 0, kFrameBytes);
    emit(kOpAddImm, 0, 0, 1);
    emit(kOpRet, 0, 0, 0);
  });
}

ScriptContext* NewCallLoop(bool forget_stack_code) {
  ScriptContext* ctx = NewScriptContext(256, 4096);
  if (!ctx) return ctx;
  if (forget_stack_code) ForgetCodeLines(ctx->stack, static_cast<uint32_t>(ctx->stack_size) + kStackPadBytes);
  std::vector<uint8_t> code = CallLoop(ctx->program);
  VmWrite(ctx->program, code.data(), static_cast<uint32_t>(code.size()));
  NoteCodeWrittenFromHost();
  return ctx;
}

// Runs a context whose program jumps to a short loop in its stack (enter 0; movl r4, $0; loop:
// add r4, 1; cmpl r4, $100; jl loop; leave 0), then frees it: the loop's lines held cached code.
bool RunCodeInStackAndFree() {
  ScriptContext* ctx = NewScriptContext(256, 4096);
  if (!ctx) return false;
  const VmAddr at = ctx->r[7] - kOldCodeBelowTop;
  const std::vector<uint8_t> jump = Assemble([&](auto& emit, auto&) { emit(kOpJmp, 0, 0, at); });
  const std::vector<uint8_t> code = Assemble([&](auto& emit, std::vector<uint8_t>& c) {
    emit(kOpEnter, 0, 0, 0);
    emit(kOpMovImm, 0, 4, 0);
    const VmAddr loop = at + static_cast<uint32_t>(c.size());
    emit(kOpAddImm, 4, 4, 1);
    emit(kOpCmpImm, 4, 4, 100);
    emit(kOpJl, 0, 0, loop);
    emit(kOpLeave, 0, 0, 0);
  });
  VmWrite(ctx->program, jump.data(), static_cast<uint32_t>(jump.size()));
  VmWrite(at, code.data(), static_cast<uint32_t>(code.size()));
  NoteCodeWrittenFromHost();
  while (ctx->state == kScriptRunning && !g_stop_flag) RunScriptSlices(ctx, 16);
  const bool ran = ctx->state == kScriptEnded && ctx->r[4] == 100;
  FreeScriptContext(ctx);
  return ran;
}

void BM_StackOnceHeldCode(benchmark::State& state) {
  if (!ArenaInit()) return state.SkipWithError("no address space");
  const Way way = static_cast<Way>(state.range(0));
  uint32_t want = 0, got = 0;
  double clean = 1e30, best = 1e30;
  for (auto _ : state) {
    clean = std::min(clean, TimeRun(way, [] { return NewCallLoop(true); }, &want));
    UseWay(way);
    if (!RunCodeInStackAndFree()) return state.SkipWithError("the code in the stack did not run");
    double s = TimeRun(way, [] { return NewCallLoop(false); }, &got);
    if (got != want || want != kPasses) return state.SkipWithError("the runs disagree");
    state.SetIterationTime(s);
    best = std::min(best, s);
  }
  UseWay(kMachineCode);
  state.counters["vs_clean_stack"] = clean / best;
  state.counters["ns_per_pass"] = best * 1e9 / kPasses;
}

}  // namespace

BENCHMARK(BM_SelfRewritingLoop)->Arg(kMachineCode)->Arg(kDecodedBlocks)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataBesideCodeLoop)
    ->Arg(kMachineCode)
    ->Arg(kDecodedBlocks)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdLargeScript)
    ->Arg(kMachineCode)
    ->Arg(kDecodedBlocks)
    ->Arg(kInterpreter)
    ->Arg(kMachineCodeAtFirstRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackOnceHeldCode)
    ->Arg(kMachineCode)
    ->Arg(kDecodedBlocks)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
