// The pool behind the parallel row loops: workers are started on the first loop that forks and
// sleep on a condition variable between loops, so an idle engine costs no processor time.
#include "graphics/core/parallel.h"
#include "platform/cpu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Job {
  void (*fn)(void*, int, int) = nullptr;
  void* ctx = nullptr;
  int rows = 0;
  int chunk = 1;
  int helpers = 0;  // workers that may still join
};

// A loop's caller waits only for the rows being worked on, never for the workers themselves: on a
// busy machine a worker that was woken may not run again for milliseconds, and a loop that waited
// for it to leave would take that long even when its rows were all done. Chunks are claimed from
// `next`, which carries the loop's generation beside the next row, so a worker that wakes late
// (or reaches for one more chunk after its loop ended) can never take rows of a later loop.
struct Pool {
  std::mutex lock;
  std::condition_variable work;   // a loop is open
  std::atomic<bool> busy{false};  // a loop runs on the pool
  uint32_t generation = 0;        // under lock
  Job job;                        // under lock
  std::atomic<uint64_t> next{0};  // generation << 32 | the next row to hand out
  std::atomic<int> done{0};       // rows of the current loop finished
  int workers = 0;
  std::atomic<int> awake{0};  // workers not sleeping between loops
};

// Never destroyed: detached workers may still wait on it while the process exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

std::atomic<int> g_threads{0};

// How long a loop's caller looks for the last chunks to end before it sleeps.
constexpr int kSpinMicroseconds = 200;

// Helpers the next loop may take. On a machine busy with other work a helper can be left waiting
// for the processor in the middle of its chunk, and the whole loop waits with it for
// milliseconds: a loop that took longer than its caller alone would have halves the number, 16
// loops in a row that gained grow it again by one, and with none left every 64th loop tries one
// helper to see whether the machine is free again. The rows each thread does change, never what
// is written.
std::atomic<int> g_helper_cap{64};
std::atomic<uint32_t> g_loops_alone{0};
std::atomic<int> g_loops_gained{0};

// Processors the process may use (its affinity mask and its cgroup's CPU quota): a loop never
// takes more threads, since the extra ones could only wait for one of them. Looked at again now
// and then, as the mask can be changed from outside while the engine runs.
std::atomic<int> g_usable{0};

int Usable() {
  int n = g_usable.load(std::memory_order_relaxed);
  if (n <= 0) {
    n = UsableProcessors();
    g_usable.store(n, std::memory_order_relaxed);
  }
  return n;
}

// Threads a loop may use while other work keeps processors busy, the caller included. A helper
// that has to share its processor gains little and may leave the loop waiting for a time slice in
// the middle of its chunk, so loops take only the processors the rest of the system leaves idle.
// The system is looked at every few milliseconds: the look costs a few microseconds; the
// processors the process may use every 64th look.
constexpr int64_t kLookIntervalNs = 4'000'000;
std::atomic<int64_t> g_next_look{0};
std::atomic<int> g_free_threads{64};
std::atomic<uint32_t> g_looks{0};
std::atomic<bool> g_heed_load{true};

int FreeThreads(const Pool& pool) {
  if (!g_heed_load.load(std::memory_order_relaxed)) return 64;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (now >= g_next_look.load(std::memory_order_relaxed)) {
    g_next_look.store(now + kLookIntervalNs, std::memory_order_relaxed);
    if (g_looks.fetch_add(1, std::memory_order_relaxed) % 64 == 63)
      g_usable.store(UsableProcessors(), std::memory_order_relaxed);
    // The load is the whole machine's: other work counts against every processor alike.
    static const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const int running = RunnableThreads();
    // Our own workers still on their way back to sleep count as running, but they are not other work.
    const int others = running - 1 - pool.awake.load(std::memory_order_relaxed);
    g_free_threads.store(running < 0 ? 64 : std::max(1, processors - std::max(others, 0)), std::memory_order_relaxed);
  }
  return g_free_threads.load(std::memory_order_relaxed);
}

// The next chunk of loop `generation`; false once it has none left (or has ended).
bool ClaimChunk(Pool& pool, uint32_t generation, const Job& job, int* begin) {
  uint64_t cur = pool.next.load(std::memory_order_relaxed);
  for (;;) {
    if (static_cast<uint32_t>(cur >> 32) != generation) return false;
    const int b = static_cast<int>(static_cast<uint32_t>(cur));
    if (b >= job.rows) return false;
    const uint64_t claimed = uint64_t{generation} << 32 | static_cast<uint32_t>(std::min(job.rows, b + job.chunk));
    if (pool.next.compare_exchange_weak(cur, claimed, std::memory_order_acquire, std::memory_order_relaxed)) {
      *begin = b;
      return true;
    }
  }
}

// Returns the rows this thread did.
int RunChunks(Pool& pool, uint32_t generation, const Job& job) {
  int begin, mine = 0;
  while (ClaimChunk(pool, generation, job, &begin)) {
    const int end = std::min(job.rows, begin + job.chunk);
    job.fn(job.ctx, begin, end);
    mine += end - begin;
    // The loop cannot end (nor `done` be reset) before this chunk is counted.
    if (pool.done.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == job.rows) pool.done.notify_all();
  }
  return mine;
}

void WorkerLoop(Pool* pool) {
  uint32_t seen = 0;
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    pool->awake.fetch_sub(1, std::memory_order_relaxed);
    pool->work.wait(hold, [&] { return pool->generation != seen && pool->job.helpers > 0; });
    pool->awake.fetch_add(1, std::memory_order_relaxed);
    seen = pool->generation;
    --pool->job.helpers;
    const Job job = pool->job;
    hold.unlock();
    RunChunks(*pool, seen, job);
    hold.lock();
  }
}

}  // namespace

int ParallelThreads() {
  const int n = g_threads.load(std::memory_order_relaxed);
  return n > 0 ? n : std::clamp(Usable(), 1, 64);
}

int ParallelWorkers() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  return pool.workers;
}

void SetParallelThreads(int threads) {
  g_threads.store(threads <= 0 ? 0 : std::min(threads, 64), std::memory_order_relaxed);
}

void SetParallelHeedsLoad(bool heed) { g_heed_load.store(heed, std::memory_order_relaxed); }

void RunParallelRows(int rows, int threads, int64_t bytes_per_row, void (*fn)(void*, int, int), void* ctx) {
  if (rows <= 0) return;
  Pool& pool = ThePool();
  if (threads < 2 || rows < 2 || pool.busy.exchange(true, std::memory_order_acquire)) {
    fn(ctx, 0, rows);
    return;
  }
  struct Release {
    Pool& p;
    ~Release() { p.busy.store(false, std::memory_order_release); }
  } release{pool};
  // Chunks of at least 16 KiB of work, and about four per thread, so that a worker the system
  // leaves waiting holds back little.
  const int64_t per_row = std::max<int64_t>(bytes_per_row, 1);
  const int64_t min_rows = (16 * 1024 + per_row - 1) / per_row;
  const int chunk = static_cast<int>(std::max<int64_t>(min_rows, rows / (int64_t{threads} * 4)));
  int helpers = std::min({threads - 1, (rows + chunk - 1) / chunk - 1, FreeThreads(pool) - 1, Usable() - 1});
  int cap = g_helper_cap.load(std::memory_order_relaxed);
  if (cap <= 0) {
    if (g_loops_alone.fetch_add(1, std::memory_order_relaxed) % 64 != 63) helpers = 0;
    cap = 1;
  }
  helpers = std::min(helpers, cap);
  if (helpers <= 0) {
    fn(ctx, 0, rows);
    return;
  }
  const Job job{fn, ctx, rows, chunk, helpers};
  uint32_t generation;
  bool started_workers = false;  // such a loop pays for thread starts: it says nothing of the load
  {
    // A worker that holds the lock and is not running would hold the loop up: work alone then.
    std::unique_lock<std::mutex> hold(pool.lock, std::try_to_lock);
    if (!hold.owns_lock()) {
      fn(ctx, 0, rows);
      return;
    }
    while (pool.workers < helpers) {
      pool.awake.fetch_add(1, std::memory_order_relaxed);
      std::thread(WorkerLoop, &pool).detach();
      ++pool.workers;
      started_workers = true;
    }
    generation = ++pool.generation;
    if (generation == 0) generation = ++pool.generation;  // 0 is what a new worker has seen
    pool.job = job;
    pool.done.store(0, std::memory_order_relaxed);
    pool.next.store(uint64_t{generation} << 32, std::memory_order_release);
  }
  pool.work.notify_all();
  const auto start = std::chrono::steady_clock::now();
  const int mine = RunChunks(pool, generation, job);
  const auto own_end = std::chrono::steady_clock::now();
  // The chunks still out are short: look for their end a while before sleeping, since on a busy
  // machine a caller that sleeps may not get its processor back for milliseconds.
  const auto spin_end = own_end + std::chrono::microseconds(kSpinMicroseconds);
  for (int look = 0; pool.done.load(std::memory_order_acquire) < rows; ++look) {
    CpuRelax();
    if ((look & 63) == 63 && std::chrono::steady_clock::now() >= spin_end) break;
  }
  for (int d = pool.done.load(std::memory_order_acquire); d < rows; d = pool.done.load(std::memory_order_acquire))
    pool.done.wait(d, std::memory_order_acquire);
  if (mine > 0 && !started_workers) {
    // The caller's own pace says how long the loop would have taken on it alone.
    const double own = std::chrono::duration<double>(own_end - start).count();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double alone = own * rows / mine;
    if (total > 0.9 * alone) {
      g_helper_cap.store(helpers / 2, std::memory_order_relaxed);
      g_loops_gained.store(0, std::memory_order_relaxed);
    } else if (helpers >= cap && g_loops_gained.fetch_add(1, std::memory_order_relaxed) >= 15) {
      g_helper_cap.store(std::min(helpers + 1, 64), std::memory_order_relaxed);
      g_loops_gained.store(0, std::memory_order_relaxed);
    }
  }
}
