// Script threads: builtins called from many of them at once (every result right, and no two
// builtins that share a piece of engine state ever inside their handlers at the same time; the
// others run side by side), and the processors they count on.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/cpu.h"
#include "runtime_support.h"
#include "script/builtins/builtin_table.h"
#include "script/vm/builtin_rows.h"
#include "script/vm/call_builtin.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "tests/support/wait_until.h"

namespace {

// The engine state a builtin of the stress script shares with other threads' builtins, as this
// test knows it: the random generator, nothing (script memory, the caller's own thread), or the
// engine (planes, strtof's one result word, thread starts, ...).
enum SharedState { kEngineState, kGeneratorState, kNoState, kStateCount };

SharedState StateOf(const char* name) {
  static const char* const kGenerator[] = {"srand", "rand", "random"};
  static const char* const kFree[] = {"abs", "sqrt", "sprintf", "strcpy", "strcmp", "strlen", "memcpy", "memset"};
  for (const char* n : kGenerator)
    if (std::strcmp(n, name) == 0) return kGeneratorState;
  for (const char* n : kFree)
    if (std::strcmp(n, name) == 0) return kNoState;
  return kEngineState;
}

std::array<SharedState, kBuiltinCount> g_state;
std::array<std::atomic<int>, kStateCount> g_inside;
std::array<std::atomic<int>, kStateCount> g_overlaps;
std::array<std::atomic<int>, kBuiltinCount> g_calls;
// The row of a planted fault: its calls wait inside until a second call of its state comes in (or,
// once, a bound passes), so a missing lock is seen whatever the scheduling; and they leave the real
// handler alone (its state would be written unguarded).
std::atomic<int> g_planted_row{-1};
std::atomic<bool> g_lingering{false};

// The engine's handler of row N, watched: counts its calls, and the calls that found another
// handler of its state running. It lingers a little inside, so a second thread let in would be seen.
template <int N>
int32_t Watched(int32_t* args) {
  const SharedState state = g_state[N];
  if (g_inside[state].fetch_add(1) != 0) g_overlaps[state].fetch_add(1);
  g_calls[N].fetch_add(1, std::memory_order_relaxed);
  if (N == g_planted_row.load()) {
    if (g_lingering.load() &&
        !test_support::WaitUntil([&] { return g_overlaps[state].load() != 0; }, std::chrono::seconds(10)))
      g_lingering.store(false);
    g_inside[state].fetch_sub(1);
    return 0;
  }
  for (int i = 0; i < 64; i++) CpuRelax();
  int32_t result = g_builtin_table[N].handler(args);
  g_inside[state].fetch_sub(1);
  return result;
}

template <size_t... N>
constexpr std::array<BuiltinHandler, sizeof...(N)> WatchedHandlers(std::index_sequence<N...>) {
  return {&Watched<static_cast<int>(N)>...};
}

// Runs builtin_stress.c with every handler that is not a pure function watched, under the given
// traits.
rt::RunOutcome RunWatched(const TrapTraits* traits) {
  rt::EnsureRuntime();
  static BuiltinEntry rows[kBuiltinCount];
  constexpr auto watched = WatchedHandlers(std::make_index_sequence<kBuiltinCount>());
  for (int n = 0; n < kBuiltinCount; n++) {
    rows[n] = g_builtin_table[n];
    g_state[n] = StateOf(rows[n].name);
    if (!traits[n].direct) rows[n].handler = watched[n];
  }
  const BuiltinTable engine = g_builtins;
  SetBuiltinTable(BuiltinTable{rows, kBuiltinCount, traits});
  InstallBuiltinDispatcher();
  for (auto& c : g_calls) c.store(0);
  for (auto& c : g_overlaps) c.store(0);
  rt::RunOutcome out = rt::Run("builtin_stress.c");
  SetBuiltinTable(engine);
  InstallBuiltinDispatcher();
  return out;
}

TEST(BuiltinStress, ManyThreadsGetRightResultsAndSharedBuiltinsRunOneAtATime) {
  rt::RunOutcome out = RunWatched(BuiltinTrapTraits());
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, rt::Expected("builtin_stress.out"));
  EXPECT_EQ(CountLiveScriptThreads(), 0);
  EXPECT_EQ(g_overlaps[kEngineState].load(), 0);
  EXPECT_EQ(g_overlaps[kGeneratorState].load(), 0);
  // Every call of the eight threads reached its handler once, whichever way it was made.
  constexpr int kCalls = 8 * 2000;
  const struct {
    const char* name;
    int calls;
  } counted[] = {{"rand", 2 * kCalls}, {"getpixel", kCalls},   {"sprintf", 2 * kCalls},
                 {"strtof", kCalls},   {"strcpy", kCalls},     {"memcpy", kCalls},
                 {"memset", kCalls},   {"strcmp", 2 * kCalls}, {"strlen", kCalls}};
  for (const auto& c : counted) EXPECT_EQ(g_calls[FindBuiltin(c.name)].load(), c.calls) << c.name;
}

// The check above sees a lock that is missing: each planted fault lets one row's calls in without
// their state's lock.
TEST(BuiltinStress, SeesARowThatLostItsLock) {
  const struct {
    const char* row;
    SharedState state;
  } planted[] = {{"rand", kGeneratorState}, {"getpixel", kEngineState}, {"strtof", kEngineState}};
  for (const auto& p : planted) {
    static TrapTraits traits[kBuiltinCount];
    std::copy_n(BuiltinTrapTraits(), kBuiltinCount, traits);
    traits[FindBuiltin(p.row)].no_lock = true;
    g_planted_row.store(FindBuiltin(p.row));
    g_lingering.store(true);
    RunWatched(traits);
    g_planted_row.store(-1);
    EXPECT_GT(g_overlaps[p.state].load(), 0) << p.row;
  }
}

// Between slices a thread gives its processor away when the runnable script threads use up the
// processors the process may use: those of its affinity mask, not the machine's.
TEST(ScriptThreads, CountOnlyTheProcessorsTheProcessMayUse) {
  rt::EnsureRuntime();
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  rt::RunOutcome out = rt::Run("threads.c");  // starts script threads from this one
  const int counted = ScriptThreadProcessors();
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(counted, 1);
}

}  // namespace
