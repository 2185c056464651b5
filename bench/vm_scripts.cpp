// Script programs on the VM against the same programs on Lua 5.4 (Debian's lua5.4, reference)
// and, when it is installed, LuaJIT 2.1 (Debian's luajit: counters luajit_ms and vs_luajit).
//
// Each VM benchmark compiles bench/scripts/<name>.c, runs it to its end per iteration and, once
// per run, runs <name>.lua, which times its own work with os.clock (processor time, so the VM
// is timed by its thread's processor clock too: the machine may be shared). Counters: vm_ms (best VM
// run), lua_ms (best of three Lua runs), speedup = lua_ms / vm_ms (above 1: the VM is faster).
// vm_one_run_ms is the best of three VM runs that never go back to the thread loop between
// slices: vm_ms - vm_one_run_ms is what those returns cost (machine code left and entered
// again, the host frames of the calls still open dropped).
// The checksums (main's result, Lua's first output) must agree; the float programs may differ in
// the last iterations (single against double precision) and are compared within 0.5%. The
// programs that call builtins reach them through the engine's dispatcher, as a game does.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "script/compiler/compiler.h"
#include "script/vm/call_builtin.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"

namespace {

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string ScriptDir() { return ENGINE_SOURCE_DIR "/bench/scripts/"; }

bool Setup() {
  static bool ok = [] {
    if (!ArenaInit()) return false;
    g_file_system = 3;
    SetCompileScriptDir(ScriptDir().c_str());
    // The programs that call builtins (sqrt, abs) reach them through the engine's dispatcher.
    InstallBuiltinDispatcher();
    // A game always runs other threads (the window's, sound): alone in its process, the script's
    // thread would see the C library's locks skip their atomic operations, which no game gets.
    std::thread([] {
      for (;;) pause();
    }).detach();
    return true;
  }();
  return ok;
}

// Runs a Lua program three times under `lua` (lua5.4 or luajit); best self-reported seconds and
// its checksum.
bool RunLua(const char* lua, const std::string& file, double* seconds, double* checksum) {
  *seconds = 1e30;
  for (int i = 0; i < 3; i++) {
    std::string cmd = std::string(lua) + " '" + ScriptDir() + file + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    double sum = 0, t = 0;
    int n = std::fscanf(p, "%lf %lf", &sum, &t);
    if (pclose(p) != 0 || n != 2) return false;
    *checksum = sum;
    if (t < *seconds) *seconds = t;
  }
  return true;
}

bool SameChecksum(double vm_sum, double lua_sum, bool exact) {
  return exact ? vm_sum == lua_sum : std::fabs(vm_sum - lua_sum) <= 0.005 * std::fabs(lua_sum);
}

void RunScript(benchmark::State& state, const char* name, bool exact) {
  if (!Setup()) {
    state.SkipWithError("no address space");
    return;
  }
  std::string file = std::string(name) + ".c";
  ScriptContext* proto = LoadScript(file.c_str(), 0, 262144);
  if (!proto) {
    state.SkipWithError("compile failed");
    return;
  }
  uint32_t result = 0;
  // Best time of running the program to its end with `slices` slices per call; its result.
  auto run = [&](int slices) {
    ScriptContext* ctx = CloneScriptContext(proto, 0);
    double t0 = ThreadSeconds();
    while (ctx->state == kScriptRunning && !g_stop_flag) RunScriptSlices(ctx, slices);
    double s = ThreadSeconds() - t0;
    result = ctx->r[0];
    FreeScriptContext(ctx);
    return s;
  };
  double best = 1e30;
  // As a script thread runs it when it has a processor to itself.
  for (auto _ : state) best = std::min(best, run(16));
  const uint32_t vm_result = result;
  double one_run = 1e30;
  for (int i = 0; i < 3; i++) one_run = std::min(one_run, run(INT_MAX));
  FreeScriptContext(proto);
  if (result != vm_result) {
    state.SkipWithError("one run gave another result");
    return;
  }
  double lua_s = 0, lua_sum = 0;
  if (!RunLua("lua5.4", std::string(name) + ".lua", &lua_s, &lua_sum)) {
    state.SkipWithError("lua5.4 failed (is it installed?)");
    return;
  }
  double vm_sum = static_cast<int32_t>(result);
  if (!SameChecksum(vm_sum, lua_sum, exact)) {
    state.SkipWithError(
        ("checksums differ: vm " + std::to_string(vm_sum) + ", lua " + std::to_string(lua_sum)).c_str());
    return;
  }
  state.counters["vm_ms"] = best * 1e3;
  state.counters["vm_one_run_ms"] = one_run * 1e3;
  state.counters["lua_ms"] = lua_s * 1e3;
  state.counters["speedup"] = lua_s / best;
  // The programs that need Lua 5.4's integer operators do not run on LuaJIT: no counter then.
  double jit_s = 0, jit_sum = 0;
  if (RunLua("luajit", std::string(name) + ".lua", &jit_s, &jit_sum) && SameChecksum(vm_sum, jit_sum, exact)) {
    state.counters["luajit_ms"] = jit_s * 1e3;
    state.counters["vs_luajit"] = jit_s / best;
  }
}

void BM_VmFib(benchmark::State& s) { RunScript(s, "fib", true); }
void BM_VmSieve(benchmark::State& s) { RunScript(s, "sieve", true); }
void BM_VmLoops(benchmark::State& s) { RunScript(s, "loops", true); }
void BM_VmStrings(benchmark::State& s) { RunScript(s, "strings", true); }
void BM_VmFloats(benchmark::State& s) { RunScript(s, "floats", false); }
void BM_VmNbody(benchmark::State& s) { RunScript(s, "nbody", false); }
void BM_VmHeapsort(benchmark::State& s) { RunScript(s, "heapsort", true); }
void BM_VmCallAbs(benchmark::State& s) { RunScript(s, "call_abs", true); }
void BM_VmCallSqrt(benchmark::State& s) { RunScript(s, "call_sqrt", true); }
// A reader of engine state against a Lua library call that reads a string.
void BM_VmCallGetpixel(benchmark::State& s) { RunScript(s, "call_getpixel", true); }

}  // namespace

BENCHMARK(BM_VmFib)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmSieve)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmLoops)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmStrings)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmFloats)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmNbody)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmHeapsort)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmCallAbs)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmCallSqrt)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_VmCallGetpixel)->Unit(benchmark::kMillisecond)->MinTime(0.5);
