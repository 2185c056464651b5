// Script threads: builtins called from many of them at once (every result right, and no two
// builtins that share engine state ever inside their handlers at the same time: only the pure
// ones run side by side), and the processors they count on.
#include <gtest/gtest.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <utility>

#include "platform/cpu.h"
#include "runtime_support.h"
#include "script/builtins/builtin_table.h"
#include "script/vm/builtin_rows.h"
#include "script/vm/call_builtin.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"

namespace {

std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::array<std::atomic<int>, kBuiltinCount> g_calls;

// The engine's handler of row N, watched: counts its calls, and the calls that found another
// watched handler running. It lingers a little inside, so a second thread let in would be seen.
template <int N>
int32_t Watched(int32_t* args) {
  if (g_inside.fetch_add(1) != 0) g_overlaps.fetch_add(1);
  g_calls[N].fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < 64; i++) CpuRelax();
  int32_t result = g_builtin_table[N].handler(args);
  g_inside.fetch_sub(1);
  return result;
}

template <size_t... N>
constexpr std::array<BuiltinHandler, sizeof...(N)> WatchedHandlers(std::index_sequence<N...>) {
  return {&Watched<static_cast<int>(N)>...};
}

TEST(BuiltinStress, ManyThreadsGetRightResultsAndSharedBuiltinsRunOneAtATime) {
  rt::EnsureRuntime();
  // The engine's table with every handler that is not a pure function watched.
  static BuiltinEntry rows[kBuiltinCount];
  constexpr auto watched = WatchedHandlers(std::make_index_sequence<kBuiltinCount>());
  const TrapTraits* traits = BuiltinTrapTraits();
  for (int n = 0; n < kBuiltinCount; n++) {
    rows[n] = g_builtin_table[n];
    if (!traits[n].direct) rows[n].handler = watched[n];
  }
  const BuiltinTable engine = g_builtins;
  SetBuiltinTable(BuiltinTable{rows, kBuiltinCount, traits});
  InstallBuiltinDispatcher();
  for (auto& c : g_calls) c.store(0);
  g_overlaps.store(0);

  rt::RunOutcome out = rt::Run("builtin_stress.c");

  SetBuiltinTable(engine);
  InstallBuiltinDispatcher();
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, rt::Expected("builtin_stress.out"));
  EXPECT_EQ(CountLiveScriptThreads(), 0);
  EXPECT_EQ(g_overlaps.load(), 0);
  // Every call of the eight threads reached its handler once, whichever way it was made.
  constexpr int kCalls = 8 * 2000;
  const struct {
    const char* name;
    int calls;
  } counted[] = {{"rand", 2 * kCalls}, {"getpixel", kCalls}, {"sprintf", kCalls},    {"strcpy", kCalls},
                 {"memcpy", kCalls},   {"memset", kCalls},   {"strcmp", 2 * kCalls}, {"strlen", kCalls}};
  for (const auto& c : counted) EXPECT_EQ(g_calls[FindBuiltin(c.name)].load(), c.calls) << c.name;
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
