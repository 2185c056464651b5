// The parallel row loops: every row runs exactly once whatever the sizes and thread counts, loops
// nested in a loop body or started from several threads at once finish, workers that wake late
// never touch a loop that has ended, idle workers sleep, and the pool keeps to the processors the
// process may use.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "graphics/core/parallel.h"
#include "core/config.h"
#include "platform/cpu.h"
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
  const Case kCases[] = {{0, 4096},   {1, 1 << 20}, {2, 1 << 20},    {3, 64}, {7, 40000},
                         {720, 5120}, {1001, 100},  {4096, 1 << 16}, {33, 0}, {50, -5}};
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
  ParallelRows(64, 1 << 16, [&](int) { ParallelRows(64, 1 << 16, [&](int) { inner.fetch_add(1); }); });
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
    for (size_t r = 0; r < loops[i]->seen.size(); ++r)
      ASSERT_EQ(loops[i]->seen[r].load(), 1) << "loop " << i << " row " << r;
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
// kernel on a futex with no time limit, so that only the next loop can wake it (a worker that
// spins or yields stays ready to run, and one that polls waits with a timeout). The machine's
// load is not heeded, since a busy machine would leave the loop without workers to look at.
TEST_F(ParallelTest, IdleWorkersSleep) {
  if (UsableProcessors() < 2) GTEST_SKIP() << "one processor: loops start no workers";
  SetParallelHeedsLoad(false);
  SetParallelThreads(8);
  std::atomic<int> rows{0};
  ParallelRows(4096, 1 << 16, [&](int) { rows.fetch_add(1); });
  ASSERT_EQ(rows.load(), 4096);
  ASSERT_GT(ParallelWorkers(), 0);
  const int me = test_support::CurrentTaskId();
  EXPECT_TRUE(test_support::WaitUntil([me] {
    for (int tid : test_support::TaskIds())
      if (tid != me && !test_support::TaskWaitsWithoutTimeLimit(tid)) return false;
    return true;
  }));
}

// The processors the process may use: a child of this test program runs loops under an affinity
// mask of two processors and reports what the pool took. The report goes to the file the variable
// names; the test does nothing when run on its own.
constexpr char kChildReport[] = "ENGINE_PARALLEL_CHILD_REPORT";

TEST(ParallelChild, RunsLoopsAndReports) {
  const char* path = std::getenv(kChildReport);
  if (!path) GTEST_SKIP() << "run by ParallelAffinityTest";
  g_multithreading = 1;
  SetParallelHeedsLoad(false);  // the machine's load must not hide the mask
  std::atomic<int64_t> rows{0};
  for (int loop = 0; loop < 200; ++loop)
    ParallelRows(512, 1 << 16, [&](int) { rows.fetch_add(1, std::memory_order_relaxed); });
  // A loop asked explicitly for more threads than the mask holds takes no more either.
  SetParallelThreads(16);
  for (int loop = 0; loop < 200; ++loop)
    ParallelRows(512, 1 << 16, [&](int) { rows.fetch_add(1, std::memory_order_relaxed); });
  FILE* f = std::fopen(path, "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(
      f, "%d %d %d %lld\n", UsableProcessors(), ParallelWorkers(),
      [] {
        SetParallelThreads(0);
        return ParallelThreads();
      }(),
      static_cast<long long>(rows.load()));
  std::fclose(f);
}

TEST(ParallelAffinityTest, ATwoProcessorMaskGetsOneHelperAtMost) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &two), ++taken;
  const std::string report = ::testing::TempDir() + "parallel_child_" + std::to_string(getpid()) + ".txt";
  std::remove(report.c_str());
  const std::string env = std::string(kChildReport) + "=" + report;
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=ParallelChild.RunsLoopsAndReports"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(const_cast<char*>(env.c_str()));
  envp.push_back(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls between fork and exec: the mask passes to the new program.
    if (sched_setaffinity(0, sizeof two, &two) != 0) _exit(3);
    execve("/proc/self/exe", argv.data(), envp.data());
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  FILE* f = std::fopen(report.c_str(), "r");
  ASSERT_NE(f, nullptr);
  int usable = 0, workers = -1, threads = 0;
  long long rows = 0;
  ASSERT_EQ(std::fscanf(f, "%d %d %d %lld", &usable, &workers, &threads, &rows), 4);
  std::fclose(f);
  std::remove(report.c_str());
  EXPECT_EQ(rows, 2 * 200 * 512);
  EXPECT_LE(usable, taken);
  EXPECT_EQ(threads, usable);
  EXPECT_GE(workers, 0);
  EXPECT_LE(workers, taken - 1);
}

// cpu.max of the cgroup and of those above it: the least quota holds, rounded up to whole
// processors; "max" and broken texts set none.
TEST(CgroupQuotaTest, TheLeastQuotaAlongThePathHolds) {
  struct Case {
    const char* text;
    int processors;
  };
  const Case kTexts[] = {{"max 100000\n", 0},
                         {"150000 100000\n", 2},
                         {"100000 100000", 1},
                         {"50000 100000\n", 1},
                         {"250000 100000\n", 3},
                         {"800000 200000\n", 4},
                         {"", 0},
                         {"junk", 0},
                         {"100000\n", 0},
                         {"-5 100000", 0},
                         {"100000 0", 0}};
  for (const Case& c : kTexts) EXPECT_EQ(CpuMaxProcessors(c.text), c.processors) << c.text;

  const std::string root = ::testing::TempDir() + "cgroup_" + std::to_string(getpid());
  auto write = [](const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  for (const char* dir : {"", "/a", "/a/b", "/a/b/c"}) mkdir((root + dir).c_str(), 0700);
  write(root + "/cpu.max", "100000 100000\n");  // the root's own file is not a limit of the cgroup
  write(root + "/a/cpu.max", "300000 100000\n");
  write(root + "/a/b/cpu.max", "max 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root, "/a/b/c"), 3);  // c has no file; b none; a three
  write(root + "/a/b/c/cpu.max", "150000 100000\n");
  EXPECT_EQ(CgroupCpuLimit(root, "/a/b/c"), 2);
  EXPECT_EQ(CgroupCpuLimit(root, "/a"), 3);
  EXPECT_EQ(CgroupCpuLimit(root, "/"), 0);
  EXPECT_EQ(CgroupCpuLimit("", "/a"), 0);
  EXPECT_EQ(CgroupCpuLimit(root, "/missing/x"), 0);
  for (const char* file : {"/a/b/c/cpu.max", "/a/b/cpu.max", "/a/cpu.max", "/cpu.max"})
    std::remove((root + file).c_str());
  for (const char* dir : {"/a/b/c", "/a/b", "/a", ""}) rmdir((root + dir).c_str());
}

}  // namespace
