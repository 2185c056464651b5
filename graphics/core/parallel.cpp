// The pool behind the parallel row loops: workers are started on the first loop that forks and
// sleep on a condition variable between loops, so an idle engine costs no processor time.
#include "graphics/core/parallel.h"

#include <algorithm>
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

struct Pool {
  std::mutex lock;
  std::condition_variable work;  // a loop is open
  std::condition_variable idle;  // the last helper of a loop left it
  std::atomic<bool> busy{false};  // a loop runs on the pool
  uint64_t generation = 0;
  bool open = false;
  int active = 0;  // helpers inside the current loop
  Job job;
  std::atomic<int> next{0};
  int workers = 0;
};

// Never destroyed: detached workers may still wait on it while the process exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

std::atomic<int> g_threads{0};

void RunChunks(Pool& pool, const Job& job) {
  for (;;) {
    const int begin = pool.next.fetch_add(job.chunk, std::memory_order_relaxed);
    if (begin >= job.rows) return;
    job.fn(job.ctx, begin, std::min(job.rows, begin + job.chunk));
  }
}

void WorkerLoop(Pool* pool) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    pool->work.wait(hold, [&] { return pool->open && pool->generation != seen && pool->job.helpers > 0; });
    seen = pool->generation;
    --pool->job.helpers;
    ++pool->active;
    const Job job = pool->job;
    hold.unlock();
    RunChunks(*pool, job);
    hold.lock();
    if (--pool->active == 0) pool->idle.notify_one();
  }
}

}  // namespace

int ParallelThreads() {
  int n = g_threads.load(std::memory_order_relaxed);
  if (n <= 0) {
    n = static_cast<int>(std::thread::hardware_concurrency());
    n = std::clamp(n, 1, 64);
    g_threads.store(n, std::memory_order_relaxed);
  }
  return n;
}

void SetParallelThreads(int threads) {
  g_threads.store(threads <= 0 ? 0 : std::min(threads, 64), std::memory_order_relaxed);
}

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
  const int helpers = std::min(threads - 1, (rows + chunk - 1) / chunk - 1);
  if (helpers <= 0) {
    fn(ctx, 0, rows);
    return;
  }
  const Job job{fn, ctx, rows, chunk, helpers};
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    while (pool.workers < helpers) {
      std::thread(WorkerLoop, &pool).detach();
      ++pool.workers;
    }
    pool.job = job;
    pool.next.store(0, std::memory_order_relaxed);
    ++pool.generation;
    pool.open = true;
  }
  pool.work.notify_all();
  RunChunks(pool, job);
  std::unique_lock<std::mutex> hold(pool.lock);
  pool.open = false;
  pool.job.helpers = 0;
  pool.idle.wait(hold, [&] { return pool.active == 0; });
}
