// Cost of the address check: the memory-heavy script programs run with the checks and without
// them (the reference), in the interpreter (Checked / Unchecked: RunScriptSlice with machine code
// off, and the same loop without checks) and in machine code (Native / NativeUnchecked: the
// engine as it runs by default, and the same code made without its range checks). Compare the
// two times of one program and one way of running; the goal is a cost below 10%.
#include <benchmark/benchmark.h>

#include <string>

#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "script/compiler/compiler.h"
#include "script/vm/context.h"
#include "script/vm/native_code.h"
#include "script/vm/vm_state.h"

namespace {

ScriptContext* Load(const char* name) {
  static bool ready = [] {
    if (!ArenaInit()) return false;
    g_file_system = 3;
    SetCompileScriptDir(ENGINE_SOURCE_DIR "/bench/scripts/");
    return true;
  }();
  return ready ? LoadScript((std::string(name) + ".c").c_str(), 0, 262144) : nullptr;
}

void Run(benchmark::State& state, const char* name, int (*slice)(ScriptContext*), bool native = false,
         bool native_checks = true) {
  SetThreadNativeCodeEnabled(native);
  SetThreadNativeRangeChecksForBenchmark(native_checks);
  ScriptContext* proto = Load(name);
  if (!proto) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state) {
    ScriptContext* ctx = CloneScriptContext(proto, 0);
    while (ctx->state == kScriptRunning && !g_stop_flag) slice(ctx);
    benchmark::DoNotOptimize(ctx->r[0]);
    FreeScriptContext(ctx);
  }
  FreeScriptContext(proto);
  SetThreadNativeRangeChecksForBenchmark(true);
  SetThreadNativeCodeEnabled(true);
}

void BM_Native(benchmark::State& s, const char* name) { Run(s, name, RunScriptSlice, true); }
void BM_NativeUnchecked(benchmark::State& s, const char* name) { Run(s, name, RunScriptSlice, true, false); }
void BM_Checked(benchmark::State& s, const char* name) { Run(s, name, RunScriptSlice); }
void BM_Unchecked(benchmark::State& s, const char* name) { Run(s, name, RunScriptSliceUnchecked); }

}  // namespace

BENCHMARK_CAPTURE(BM_Native, sieve, "sieve")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NativeUnchecked, sieve, "sieve")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Checked, sieve, "sieve")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unchecked, sieve, "sieve")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Native, loops, "loops")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NativeUnchecked, loops, "loops")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Checked, loops, "loops")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unchecked, loops, "loops")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Native, strings, "strings")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NativeUnchecked, strings, "strings")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Checked, strings, "strings")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unchecked, strings, "strings")->Unit(benchmark::kMillisecond);
