// What a script pays to start a script thread and end it again (`thd_begin` then `thd_end`), as a
// game does that starts a short thread per event: the thread's function returns at once, runs an
// endless loop when it is ended, or sleeps when it is ended. The reference is the same cycle of a
// bare std::thread (start, then join) in the same run.
//
// Figures are cycles per second (items_per_second); one iteration runs kCycles cycles in one
// script, timed from the script thread's start until its done word is set.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/bench_script_runtime.h"
#include "platform/arena.h"
#include "script/compiler/compiler.h"
#include "script/vm/context.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "shell/runtime.h"
#include "shell/script_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCycles = 200;

const fs::path& Dir() { return BenchScriptFolder("bench_script_thread_cycle"); }

// Runs kCycles of thd_begin(worker) + thd_end in a script whose worker has the body given.
void ScriptCycle(benchmark::State& state, const std::string& tag, const std::string& worker_body) {
  Dir();
  const std::string name = tag + ".c";
  std::ofstream(Dir() / name) << "#include \"builtins.h\"\n"
                              << "extern int done;\n"
                              << "int worker(int n) { " << worker_body << " }\n"
                              << "int main() {\n"
                              << "  int i, h;\n"
                              << "  for (i = 0; i < " << kCycles << "; i++) {\n"
                              << "    h = thd_begin(worker, i, 0, 0);\n"
                              << "    if (h < 0 || thd_end(h) != 1) return 1;\n"
                              << "  }\n"
                              << "  done = 1;\n"
                              << "  return 0;\n"
                              << "}\n";
  auto* done = reinterpret_cast<std::atomic<int>*>(VmHost(g_extern_data));
  for (auto _ : state) {
    done->store(0);
    ScriptContext* ctx = LoadScript(name.c_str(), 0, 65536);
    if (!ctx) {
      state.SkipWithError("the benchmark script did not compile");
      return;
    }
    auto start = Clock::now();
    const int slot = StartScriptThread(ctx, 0);
    if (slot < 0) {
      FreeScriptContext(ctx);
      state.SkipWithError("no script thread");
      return;
    }
    while (done->load(std::memory_order_acquire) == 0) {
      if (GetScriptThreadOutcome(slot, nullptr) != kThreadNotEnded) {
        state.SkipWithError("a cycle failed");
        StopAllScriptThreads();
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    WaitScriptThreads(-1);
    StopAllScriptThreads();
  }
  state.SetItemsProcessed(state.iterations() * kCycles);
}

void BM_ThreadCycleReturns(benchmark::State& state) { ScriptCycle(state, "returns", "return n * 2;"); }
void BM_ThreadCycleEndedRunning(benchmark::State& state) { ScriptCycle(state, "running", "for (;;) n++;"); }
void BM_ThreadCycleEndedAsleep(benchmark::State& state) { ScriptCycle(state, "asleep", "sleep(100000); return 0;"); }

// The reference: a bare thread started and joined kCycles times.
void BM_ReferenceStdThreadCycle(benchmark::State& state) {
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kCycles; i++) {
      int n = i;
      std::thread t([&n] { n *= 2; });
      t.join();
      benchmark::DoNotOptimize(n);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kCycles);
}

BENCHMARK(BM_ReferenceStdThreadCycle)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadCycleReturns)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadCycleEndedRunning)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadCycleEndedAsleep)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
