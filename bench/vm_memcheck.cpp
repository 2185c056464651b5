// Cost of the address check: the memory-heavy script programs run with the checked interpreter
// (RunScriptSlice with machine code off) and with the same loop without the checks (the
// reference). Compare the Checked and Unchecked times of one program; the goal is a cost below
// 10%. Native is the engine as it runs by default (machine code, checked), for scale.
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
    std::string f = __FILE__;
    SetCompileScriptDir((f.substr(0, f.find_last_of('/') + 1) + "scripts/").c_str());
    return true;
  }();
  return ready ? LoadScript((std::string(name) + ".c").c_str(), 0, 262144) : nullptr;
}

void Run(benchmark::State& state, const char* name, int (*slice)(ScriptContext*), bool native = false) {
  SetThreadNativeCodeEnabled(native);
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
  SetThreadNativeCodeEnabled(true);
}

void BM_Native(benchmark::State& s, const char* name) { Run(s, name, RunScriptSlice, true); }
void BM_Checked(benchmark::State& s, const char* name) { Run(s, name, RunScriptSlice); }
void BM_Unchecked(benchmark::State& s, const char* name) { Run(s, name, RunScriptSliceUnchecked); }

}  // namespace

BENCHMARK_CAPTURE(BM_Native, sieve, "sieve")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Checked, sieve, "sieve")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unchecked, sieve, "sieve")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Native, loops, "loops")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Checked, loops, "loops")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unchecked, loops, "loops")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Native, strings, "strings")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Checked, strings, "strings")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unchecked, strings, "strings")->Unit(benchmark::kMillisecond);
