// The parallel row loops: every row runs exactly once whatever the sizes and thread counts, loops
// nested in a loop body or started from several threads at once finish, workers that wake late
// never touch a loop that has ended, and idle workers sleep.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "graphics/core/parallel.h"
#include "core/config.h"
#include "tests/support/task_state.h"
#include "tests/support/wait_until.h"

namespace {

class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mt_ = g_multithreading;
    g_multithreading = 1;
  }
  void TearDown() override {
    g_multithreading = saved_mt_;
    SetParallelThreads(0);
    SetParallelHeedsLoad(true);
  }

 private:
  int saved_mt_ = 0;
};

// Rows seen by a loop, counted per row.
std::vector<int> Visit(int rows, int64_t bytes_per_row, bool ranges) {
  std::vector<std::atomic<int>> seen(static_cast<size_t>(rows > 0 ? rows : 0));
  if (ranges) {
    ParallelRowRanges(rows, bytes_per_row, [&](int begin, int end) {
      for (int r = begin; r < end; ++r) seen[static_cast<size_t>(r)].fetch_add(1);
    });
  } else {
    ParallelRows(rows, bytes_per_row, [&](int r) { seen[static_cast<size_t>(r)].fetch_add(1); });
  }
  std::vector<int> out;
  for (auto& s : seen) out.push_back(s.load());
  return out;
}

TEST_F(ParallelTest, EveryRowRunsExactlyOnce) {
  struct Case {
    int rows;
    int64_t bytes_per_row;
  };
  // Below and above the fork threshold, fewer rows than threads, rows that do not divide evenly,
  // rows worth more than a chunk each, and a nonsensical estimate.
  const Case kCases[] = {{0, 4096}, {1, 1 << 20}, {2, 1 << 20}, {3, 64}, {7, 40000}, {720, 5120},
                         {1001, 100}, {4096, 1 << 16}, {33, 0}, {50, -5}};
  for (int threads : {1, 2, 3, 8, 17})
    for (bool ranges : {false, true})
      for (const Case& c : kCases) {
        SetParallelThreads(threads);
        const std::vector<int> seen = Visit(c.rows, c.bytes_per_row, ranges);
        ASSERT_EQ(seen, std::vector<int>(static_cast<size_t>(c.rows), 1))
            << c.rows << " rows of " << c.bytes_per_row << " bytes, " << threads << " threads, ranges " << ranges;
      }
}

TEST_F(ParallelTest, MemoryLoopsRunEveryRowOnceEitherWay) {
  SetParallelThreads(4);
  // Each call may fork or not (it times both ways); several calls try both.
  for (int call = 0; call < 6; ++call) {
    std::vector<std::atomic<int>> seen(512);
    ParallelMemoryRows(512, 4096, [&](int r) { seen[static_cast<size_t>(r)].fetch_add(1); });
    for (int r = 0; r < 512; ++r) ASSERT_EQ(seen[static_cast<size_t>(r)].load(), 1) << "call " << call << " row " << r;
  }
}

TEST_F(ParallelTest, LoopsNestedInABodyOrStartedFromManyThreadsFinish) {
  SetParallelThreads(4);
  std::atomic<int64_t> inner{0};
  ParallelRows(64, 1 << 16, [&](int) {
    ParallelRows(64, 1 << 16, [&](int) { inner.fetch_add(1); });
  });
  EXPECT_EQ(inner.load(), 64 * 64);

  constexpr int kCallers = 6, kLoops = 200;
  std::atomic<int64_t> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < kLoops; ++i) ParallelRows(100, 1 << 12, [&](int) { total.fetch_add(1); });
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(total.load(), int64_t{kCallers} * kLoops * 100);
}

// Loops back to back, some while every processor is busy with other work, so that workers wake
// late and reach for rows after their own loop has ended: no body ever runs for a loop that has
// returned, and every row of every loop runs exactly once. (Loops would leave busy processors
// alone; here they are made to share them.)
TEST_F(ParallelTest, LateWorkersNeverRunRowsOfAnEndedLoop) {
  SetParallelThreads(8);
  SetParallelHeedsLoad(false);
  struct Loop {
    std::vector<std::atomic<int>> seen;
    std::atomic<bool> ended{false};
    explicit Loop(int rows) : seen(static_cast<size_t>(rows)) {}
  };
  std::atomic<int> after_end{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  const int kLoops = 4000;
  std::vector<std::unique_ptr<Loop>> loops;  // kept alive, so a late call is seen rather than a crash
  for (int i = 0; i < kLoops; ++i) {
    if (i == kLoops / 2)
      for (unsigned k = 0; k < std::max(2u, std::thread::hardware_concurrency()); ++k)
        busy.emplace_back([&] {
          while (!stop.load(std::memory_order_relaxed)) {
          }
        });
    const int rows = 64 + (i * 37) % 400;
    loops.push_back(std::make_unique<Loop>(rows));
    Loop* loop = loops.back().get();
    ParallelRows(rows, 4096, [loop, &after_end](int r) {
      if (loop->ended.load()) after_end.fetch_add(1);
      loop->seen[static_cast<size_t>(r)].fetch_add(1);
    });
    loop->ended.store(true);
  }
  stop.store(true);
  for (std::thread& t : busy) t.join();
  EXPECT_EQ(after_end.load(), 0);
  for (size_t i = 0; i < loops.size(); ++i)
    for (size_t r = 0; r < loops[i]->seen.size(); ++r) ASSERT_EQ(loops[i]->seen[r].load(), 1) << "loop " << i << " row " << r;
}

TEST_F(ParallelTest, MultiThreadingOffKeepsEveryRowOnTheCallingThread) {
  g_multithreading = 0;
  SetParallelThreads(8);
  const std::thread::id me = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  ParallelRows(1000, 1 << 20, [&](int) {
    if (std::this_thread::get_id() != me) elsewhere.fetch_add(1);
  });
  EXPECT_EQ(elsewhere.load(), 0);
}

// After a loop the workers wait without using the processor: each of them comes to sleep in the
// kernel and stays there (a worker that spins or yields stays ready to run, and one that polls
// keeps going back to sleep).
TEST_F(ParallelTest, IdleWorkersSleep) {
  SetParallelThreads(8);
  std::atomic<int> rows{0};
  ParallelRows(4096, 1 << 16, [&](int) { rows.fetch_add(1); });
  ASSERT_EQ(rows.load(), 4096);
  const int me = test_support::CurrentTaskId();
  // Sleeps so far of every other thread, or nothing while one of them is ready to run.
  auto sleeps = [me] {
    std::vector<long> counts;
    for (int tid : test_support::TaskIds()) {
      if (tid == me) continue;
      if (test_support::TaskState(tid) == 'R') return std::vector<long>{};
      counts.push_back(test_support::TaskSleeps(tid));
    }
    return counts;
  };
  std::vector<long> before;
  EXPECT_TRUE(test_support::WaitUntil([&] {
    std::vector<long> now = sleeps();
    const bool still = !now.empty() && now == before;
    before = now;
    return still;
  }));
}

}  // namespace
