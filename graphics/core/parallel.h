// The wrappers through which graphics pixel loops run in parallel (ParallelRows; plain copies and
// fills take ParallelMemoryRows below), with [System] MultiThreading deciding whether they may.
// Small jobs stay on the calling thread, since waking workers costs more than it saves. Every row
// is written by exactly one thread, so the result is the same bytes whatever the thread count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <type_traits>

#include "core/config.h"

// Below this many bytes of work a loop does not fork.
constexpr int64_t kParallelMinBytes = 64 * 1024;

// Threads a parallel loop may use, the calling one included: the processors the process may use
// (its affinity mask and CPU quota) unless set. Whatever is set, a loop never takes more threads
// than the process has processors.
int ParallelThreads();
// Sets that count (tests and benchmarks); 1 keeps every loop on the calling thread, 0 goes back to
// the processors the process may use.
void SetParallelThreads(int threads);
// Workers the pool has started so far (they live as long as the process).
int ParallelWorkers();

// Whether loops leave alone the processors other work keeps busy (on unless set; tests turn it off
// to make workers share processors with other threads).
void SetParallelHeedsLoad(bool heed);

// Runs fn(ctx, begin, end) over row ranges covering 0 .. rows - 1 on up to `threads` threads of
// the engine's pool, the calling thread among them. Rows are handed out in small chunks as threads
// ask for them, so a worker that the system does not schedule leaves its share to the others
// instead of holding the loop up. A loop started while another one runs on the pool (from another
// thread, or from inside a loop body) runs on the calling thread alone.
void RunParallelRows(int rows, int threads, int64_t bytes_per_row, void (*fn)(void* ctx, int begin, int end),
                     void* ctx);

namespace parallel_detail {
template <class Body>
void CallRows(void* ctx, int begin, int end) {
  Body& body = *static_cast<Body*>(ctx);
  for (int row = begin; row < end; ++row) body(row);
}
}  // namespace parallel_detail

// body(row) for row = 0 .. rows - 1. bytes_per_row is the work estimate for the threshold.
template <class Body>
inline void ParallelRows(int rows, int64_t bytes_per_row, Body&& body) {
  if (rows <= 0) return;
  const bool parallel =
      g_multithreading != 0 && rows > 1 && static_cast<int64_t>(rows) * bytes_per_row >= kParallelMinBytes;
  if (!parallel) {
    for (int row = 0; row < rows; ++row) body(row);
    return;
  }
  using B = std::remove_reference_t<Body>;
  RunParallelRows(rows, ParallelThreads(), bytes_per_row, &parallel_detail::CallRows<B>,
                  const_cast<void*>(static_cast<const void*>(&body)));
}

// body(begin, end) over row ranges covering 0 .. rows - 1, for loops that set up once per range.
template <class Body>
inline void ParallelRowRanges(int rows, int64_t bytes_per_row, Body&& body) {
  if (rows <= 0) return;
  const bool parallel =
      g_multithreading != 0 && rows > 1 && static_cast<int64_t>(rows) * bytes_per_row >= kParallelMinBytes;
  if (!parallel) {
    body(0, rows);
    return;
  }
  using B = std::remove_reference_t<Body>;
  RunParallelRows(
      rows, ParallelThreads(), bytes_per_row,
      [](void* ctx, int begin, int end) { (*static_cast<B*>(ctx))(begin, end); },
      const_cast<void*>(static_cast<const void*>(&body)));
}

// Plain copies and fills are bound by memory, not arithmetic. Forking pays while other cores are
// idle; on a busy machine, though, it can cost more than the copy itself. So these loops time
// themselves and keep to whichever way, forked or not, has lately cost less per byte, trying the
// other way again now and then. A fork takes half the threads: memory bandwidth is saturated by
// then. Which way ran never changes the bytes written.
namespace parallel_detail {
constexpr int64_t kMemoryMinBytes = 256 * 1024;
constexpr int64_t kProbeIntervalNs = 500'000'000;
inline std::atomic<int64_t> g_cost[2];  // picoseconds per byte, serial and forked; 0 = not known yet
inline std::atomic<int64_t> g_next_probe{0};
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace parallel_detail

template <class Body>
inline void ParallelMemoryRows(int rows, int64_t bytes_per_row, Body&& body) {
  using namespace parallel_detail;
  if (rows <= 0) return;
  const int64_t bytes = static_cast<int64_t>(rows) * bytes_per_row;
  if (g_multithreading == 0 || rows < 2 || bytes < kMemoryMinBytes) {
    for (int row = 0; row < rows; ++row) body(row);
    return;
  }
  const int64_t serial = g_cost[0].load(std::memory_order_relaxed);
  const int64_t forked = g_cost[1].load(std::memory_order_relaxed);
  // The first loop runs serially (so a start-up that clears one page starts no workers), the
  // second forks, and from then on the cheaper way wins.
  bool fork = serial != 0 && (forked == 0 || forked < serial);
  const int64_t start = NowNs();
  bool probe = false;
  if (serial != 0 && forked != 0 && start >= g_next_probe.load(std::memory_order_relaxed)) {
    g_next_probe.store(start + kProbeIntervalNs, std::memory_order_relaxed);
    fork = !fork;
    probe = true;
  }
  const int max_threads = ParallelThreads();
  const int threads = max_threads / 2 > 2 ? max_threads / 2 : 2;
  if (max_threads < 2) fork = false;
  if (fork) {
    using B = std::remove_reference_t<Body>;
    RunParallelRows(rows, threads, bytes_per_row, &CallRows<B>, const_cast<void*>(static_cast<const void*>(&body)));
  } else {
    for (int row = 0; row < rows; ++row) body(row);
  }
  const int64_t sample = (NowNs() - start) * 1000 / bytes + 1;
  std::atomic<int64_t>& cost = g_cost[fork ? 1 : 0];
  const int64_t old = cost.load(std::memory_order_relaxed);
  cost.store(probe || old == 0 ? sample : (3 * old + sample) / 4, std::memory_order_relaxed);
}
