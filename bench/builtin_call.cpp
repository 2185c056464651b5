// What a builtin call costs a script: a script loop calling the trivial builtin `abs` on 1 and 4
// script threads (and `getpixel`, a reader of engine state, also with the lock taken around every
// call, and `strcpy`, a writer of script memory), against the same handler called from C++
// through a function pointer (the reference), with and without a lock like the builtins' locks.
// The script's own loop without a call, and a loop of `sleep(0)` (each call ends the slice), are
// measured beside them.
//
// Figures are calls per second (items_per_second). The script runs are timed from the thread start
// until every worker has set its done word in the extern-data block, so the runner's own waiting
// and reaping are not counted (the watcher's naps add at most a few tenths of a millisecond).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_script_runtime.h"
#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "platform/spin_lock.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtin_table.h"
#include "script/vm/builtin_rows.h"
#include "script/vm/call_builtin.h"
#include "script/vm/vm_state.h"
#include "script/vm/context.h"
#include "shell/runtime.h"
#include "shell/script_runner.h"
#include "script/vm/script_thread.h"
#include "core/config.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCallsPerThread = 2000000;
constexpr int kMaxThreads = 4;

const fs::path& Dir() { return BenchScriptFolder("bench_builtin_call"); }

// A script whose `threads` workers (main is worker 0, after `setup`) each run `body` kCallsPerThread
// times (it may use `id`, the worker's number, and `globals`), then set their done word (extern,
// so the bench can watch it).
struct LoopScript {
  std::string body;
  std::string globals;
  std::string setup;
};

std::string WriteScript(const std::string& tag, const LoopScript& script, int threads) {
  std::string name = tag + "_" + std::to_string(threads) + ".c";
  std::ofstream(Dir() / name) << "#include \"builtins.h\"\n"
                              << "extern int done[" << kMaxThreads << "];\n"
                              << script.globals << "\n"
                              << "int work(int id) {\n"
                              << "  int i, s;\n"
                              << "  s = 0;\n"
                              << "  for (i = 0; i < " << kCallsPerThread << "; i++) { " << script.body << " }\n"
                              << "  done[id] = 1;\n"
                              << "  return s;\n"
                              << "}\n"
                              << "int main() {\n"
                              << "  int i;\n"
                              << "  " << script.setup << "\n"
                              << "  for (i = 1; i < " << threads << "; i++) thd_begin(work, i, 0, 0);\n"
                              << "  work(0);\n"
                              << "  return 0;\n"
                              << "}\n";
  return name;
}

void ScriptLoop(benchmark::State& state, const std::string& tag, const LoopScript& script) {
  Dir();
  const int threads = static_cast<int>(state.range(0));
  const std::string name = WriteScript(tag, script, threads);
  auto* done = reinterpret_cast<std::atomic<int>*>(VmHost(g_extern_data));
  for (auto _ : state) {
    for (int i = 0; i < kMaxThreads; i++) done[i].store(0);
    ScriptContext* ctx = LoadScript(name.c_str(), 0, 65536);
    if (!ctx) {
      state.SkipWithError("the benchmark script did not compile");
      return;
    }
    auto start = Clock::now();
    if (StartScriptThread(ctx, 0) < 0) {
      FreeScriptContext(ctx);
      state.SkipWithError("no script thread");
      return;
    }
    // Polled in short naps: a spinning watcher would take a processor from the script threads.
    for (int i = 0; i < threads; i++)
      while (done[i].load(std::memory_order_acquire) == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    WaitScriptThreads(-1);
    StopAllScriptThreads();
  }
  state.SetItemsProcessed(state.iterations() * threads * static_cast<int64_t>(kCallsPerThread));
}

void BM_ScriptCallAbs(benchmark::State& state) { ScriptLoop(state, "abs", {"s = s + abs(i);", "", ""}); }
// The same loop with one row's traits as they were before it ran in place or said what it wrote
// (and, with under_engine_lock, under the engine's lock): the reference for what that saves, in the
// same run.
void ScriptLoopWithTraits(benchmark::State& state, const std::string& tag, const LoopScript& script, const char* row,
                          TrapTraits before, bool under_engine_lock = false) {
  Dir();
  static TrapTraits traits[kBuiltinCount];
  std::copy_n(BuiltinTrapTraits(), kBuiltinCount, traits);
  // The same lock unless asked otherwise: only what the traits save differs.
  before.no_lock = !under_engine_lock && traits[FindBuiltin(row)].no_lock;
  traits[FindBuiltin(row)] = before;
  SetBuiltinTable(BuiltinTable{g_builtin_table, kBuiltinCount, traits});
  InstallBuiltinDispatcher();
  ScriptLoop(state, tag, script);
  SetBuiltinTable(BuiltinTable{g_builtin_table, kBuiltinCount, BuiltinTrapTraits()});
  InstallBuiltinDispatcher();
}

// A cheap reader of engine state, which takes the builtins' lock: a pixel of a plane. In place,
// and as a trap through the dispatcher (which ends the slice).
const LoopScript kGetpixel{"s = s + getpixel(1, i & 15, id);", "",
                           "galloc(1, 16, 16, 32); gfill(1, 0, 0, 16, 16, 0xFF000003);"};
void BM_ScriptCallGetpixel(benchmark::State& state) { ScriptLoop(state, "getpixel", kGetpixel); }
void BM_ScriptCallGetpixelAsTrap(benchmark::State& state) {
  ScriptLoopWithTraits(state, "getpixel", kGetpixel, "getpixel", TrapTraits{nullptr, 3, true, nullptr});
}
// In place, but taking and letting go of the lock around every call, as before a thread kept its
// hold between in-place calls: what keeping it saves.
int SharedInPlaceLockedEachCall(unsigned number, int32_t* args) {
  if (number >= static_cast<unsigned>(g_builtins.count)) return 0;
  if (g_builtins.rows[number].yield && ScriptSliceEndIsFelt()) return 0;
  g_builtin_lock.Enter();
  args[0] = g_builtins.rows[number].handler(args);
  g_builtin_lock.Leave();
  return 1;
}
void BM_ScriptCallGetpixelLockedEachCall(benchmark::State& state) {
  ScriptLoopWithTraits(state, "getpixel", kGetpixel, "getpixel",
                       TrapTraits{nullptr, 3, true, SharedInPlaceLockedEachCall});
}
// A builtin that writes script memory (each worker its own 64 bytes) and lets the slice go on.
// It tells the code cache what it wrote; the reference moves the code epoch after every call
// instead, so every thread compares its code with memory again.
const LoopScript kStrcpy{"strcpy(text + id * 64, \"abc\");", "char text[256];", ""};
void BM_ScriptCallStrcpy(benchmark::State& state) { ScriptLoop(state, "strcpy", kStrcpy); }
void BM_ScriptCallStrcpyMovingEpoch(benchmark::State& state) {
  ScriptLoopWithTraits(state, "strcpy", kStrcpy, "strcpy", TrapTraits{nullptr, 2, false, nullptr});
}
// The same loop with strcpy under the engine's lock, as every builtin was: what leaving the lock
// to the rows that share engine state saves.
void BM_ScriptCallStrcpyUnderEngineLock(benchmark::State& state) {
  TrapTraits before = BuiltinTrapTraits()[FindBuiltin("strcpy")];
  ScriptLoopWithTraits(state, "strcpy", kStrcpy, "strcpy", before, true);
}
void BM_ScriptLoopWithoutCall(benchmark::State& state) { ScriptLoop(state, "plain", {"s = s + i;", "", ""}); }
void BM_ScriptCallSleep0(benchmark::State& state) { ScriptLoop(state, "sleep0", {"sleep(0);", "", ""}); }

// The reference: the handler of `abs` called kCallsPerThread times through a function pointer from
// each of `threads` C++ threads, its argument word in script memory as a script passes it; bare, or
// under one lock shared by all threads: a recursive mutex (what the builtins' lock was) or the
// spinning lock the builtins' locks are.
enum class ReferenceLock { kNone, kMutex, kSpinning };

void Reference(benchmark::State& state, ReferenceLock locked) {
  Dir();
  const int threads = static_cast<int>(state.range(0));
  BuiltinHandler handler = g_builtin_table[FindBuiltin("abs")].handler;
  std::recursive_mutex mutex;
  SpinCriticalSection spinning;
  auto run = [&](int32_t* args) {
    BuiltinHandler volatile h = handler;
    int32_t s = 0;
    for (int i = 0; i < kCallsPerThread; i++) {
      args[0] = -i;
      if (locked == ReferenceLock::kMutex) {
        std::lock_guard<std::recursive_mutex> hold(mutex);
        s += h(args);
      } else if (locked == ReferenceLock::kSpinning) {
        spinning.Enter();
        s += h(args);
        spinning.Leave();
      } else {
        s += h(args);
      }
    }
    benchmark::DoNotOptimize(s);
  };
  std::vector<VmAddr> words;
  for (int i = 0; i < threads; i++) words.push_back(ArenaAlloc(64));
  // A game always runs other threads (the window's, sound, other scripts); alone in its process a
  // thread would see the C library's mutex skip its atomic operations, which no game gets.
  std::promise<void> done;
  std::thread idle([seen = done.get_future()]() mutable { seen.wait(); });
  for (auto _ : state) {
    auto start = Clock::now();
    std::vector<std::thread> others;
    for (int i = 1; i < threads; i++) others.emplace_back(run, reinterpret_cast<int32_t*>(VmHost(words[i])));
    run(reinterpret_cast<int32_t*>(VmHost(words[0])));
    for (std::thread& t : others) t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  done.set_value();
  idle.join();
  for (VmAddr w : words) ArenaFree(w);
  state.SetItemsProcessed(state.iterations() * threads * static_cast<int64_t>(kCallsPerThread));
}

void BM_ReferenceDirectCall(benchmark::State& state) { Reference(state, ReferenceLock::kNone); }
void BM_ReferenceDirectCallLocked(benchmark::State& state) { Reference(state, ReferenceLock::kMutex); }
void BM_ReferenceDirectCallSpinLocked(benchmark::State& state) { Reference(state, ReferenceLock::kSpinning); }

BENCHMARK(BM_ReferenceDirectCall)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceDirectCallLocked)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceDirectCallSpinLocked)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallAbs)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallGetpixel)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallGetpixelLockedEachCall)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallGetpixelAsTrap)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallStrcpy)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallStrcpyUnderEngineLock)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallStrcpyMovingEpoch)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptLoopWithoutCall)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCallSleep0)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
