/*
 * Checks the platform's thread handles and clocks. Suspension is cooperative: a running thread
 * stops only where it calls WaitWhileSuspended, and a count decides how many resumes let it go on.
 * The tests steer worker threads through atomics captured by reference, so each worker has to
 * finish with them before its test returns. The clock tests check order, units and field ranges
 * instead of exact values.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/support/task_state.h"
#include "tests/support/wait_until.h"

namespace {

TEST(Thread, StartSuspendedRunsNothingUntilResumed) {
  std::atomic<int> ran{0};
  ThreadHandle t = StartPlatformThread([&] { ran = 1; }, THREAD_PRIORITY_BELOW_NORMAL_LEVEL, true);
  ASSERT_NE(t, nullptr);
  // The join gives up after 50 ms, which also gives a wrongly started thread time to show itself.
  EXPECT_FALSE(JoinPlatformThread(t, 50));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(GetSuspendCount(t), 1);
  // Resume returns the count from before the call, so 1 means that this call brought it to 0 and
  // released the thread.
  EXPECT_EQ(ResumePlatformThread(t), 1);
  EXPECT_TRUE(JoinPlatformThread(t, 5000));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(IsPlatformThreadRunning(t));
  ClosePlatformThread(t);
}

TEST(Thread, SuspendCountsNeedAsManyResumes) {
  std::atomic<bool> stop{false};
  std::atomic<int> arrivals{0}, passes{0}, tid{0};
  std::atomic<ThreadHandle> seen{nullptr};
  std::atomic<bool> joined_self{true};
  ThreadHandle t = StartPlatformThread([&] {
    tid = test_support::CurrentTaskId();
    while (!stop) {
      // Counting before and after the wait makes arrivals exactly passes + 1 while the thread is
      // inside it. The held check below relies on this order.
      arrivals++;
      WaitWhileSuspended();
      passes++;
    }
    seen = CurrentPlatformThread();
    joined_self = JoinPlatformThread(CurrentPlatformThread(), -1);  // must not wait for itself
  });
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(test_support::WaitUntil([&] { return passes.load() > 0; }));
  EXPECT_EQ(ResumePlatformThread(t), 0);  // resuming a running thread keeps the count at 0
  EXPECT_EQ(GetSuspendCount(t), 0);
  // Suspend also returns the previous count: 0, then 1, leaving 2.
  EXPECT_EQ(SuspendPlatformThread(t), 0);
  EXPECT_EQ(SuspendPlatformThread(t), 1);
  EXPECT_EQ(GetSuspendCount(t), 2);
  // Held: asleep in the kernel between arriving at the wait and passing it (nothing else in its
  // loop sleeps, so a thread not held would be seen running or passing).
  auto held = [&] {
    const int before = passes.load();
    // The pass count is read again at the end, so a thread that slipped through during the check
    // is not taken for a held one.
    return tid.load() != 0 && arrivals.load() == before + 1 && test_support::TaskState(tid.load()) == 'S' &&
           passes.load() == before;
  };
  ASSERT_TRUE(test_support::WaitUntil(held));
  const int frozen = passes.load();
  EXPECT_EQ(ResumePlatformThread(t), 2);
  // Still held by the second suspend.
  EXPECT_TRUE(held());
  EXPECT_EQ(passes.load(), frozen);
  EXPECT_EQ(ResumePlatformThread(t), 1);
  // Asking for more than one further pass shows that the loop runs freely again, not that a single
  // wait ended.
  EXPECT_TRUE(test_support::WaitUntil([&] { return passes.load() > frozen + 1; }));
  stop = true;
  EXPECT_TRUE(JoinPlatformThread(t));
  EXPECT_EQ(seen.load(), t);
  EXPECT_FALSE(joined_self.load());
  ClosePlatformThread(t);
}

TEST(Thread, HandlesOutsideAndNull) {
  EXPECT_EQ(CurrentPlatformThread(), nullptr);
  EXPECT_EQ(SuspendPlatformThread(nullptr), -1);
  EXPECT_EQ(ResumePlatformThread(nullptr), -1);
  EXPECT_FALSE(JoinPlatformThread(nullptr, 0));
  WaitWhileSuspended();  // a foreign thread never blocks
  ClosePlatformThread(nullptr);
}

TEST(Thread, SuspendCountHasALimit) {
  ThreadHandle t = StartPlatformThread([] {}, THREAD_PRIORITY_NORMAL_LEVEL, true);
  ASSERT_NE(t, nullptr);
  int last = 0;
  // The thread starts with a count of 1, so the calls return 1, 2 and so on up to 126; the next
  // finds 127 and returns -1. The bound of 200 ends the loop if no limit exists.
  for (int i = 0; i < 200 && last >= 0; ++i) last = SuspendPlatformThread(t);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(GetSuspendCount(t), 127);
  // Results run from 127 down to 1, and that last one frees the thread. The following call returns
  // 0 and ends the loop.
  while (ResumePlatformThread(t) > 0) {
  }
  EXPECT_TRUE(JoinPlatformThread(t, 5000));
  ClosePlatformThread(t);
}

TEST(Thread, CloseWhileRunningDetaches) {
  std::atomic<bool> release{false};
  std::atomic<bool> done{false};
  ThreadHandle t = StartPlatformThread([&] {
    while (!release) SleepMs(1);
    WaitWhileSuspended();
    done = CurrentPlatformThread() == nullptr;  // the record is gone
  });
  ASSERT_NE(t, nullptr);
  ClosePlatformThread(t);
  // Set only after the close, so the worker is sure to look up its record when it no longer
  // exists.
  release = true;
  // A closed handle cannot be joined, so this flag is the only sign that the worker has finished
  // with the captured locals.
  EXPECT_TRUE(test_support::WaitUntil([&] { return done.load(); }));
}

TEST(Clock, TickCountIsMonotonic) {
  uint32_t first = GetTickCount32();
  uint32_t prev = first;
  for (int i = 0; i < 1000; ++i) {
    uint32_t now = GetTickCount32();
    // With prev at 0xFFFFFFFF and now at 0, the unsigned difference is 0xFFFFFFFF, which is -1 as
    // a signed value, so a wrap still counts as moving forward.
    EXPECT_LE(static_cast<int32_t>(prev - now), 0);  // wrap-safe: never goes back
    prev = now;
  }
  SleepMs(20);
  EXPECT_GE(static_cast<int32_t>(GetTickCount32() - first), 20);
  uint64_t a = GetPerformanceCounter();
  uint64_t b = GetPerformanceCounter();
  EXPECT_LE(a, b);
  // One count is one nanosecond.
  EXPECT_EQ(GetPerformanceFrequency(), 1000000000u);
}

TEST(Clock, LocalTimeFieldsAreInRange) {
  LocalTime t;
  GetLocalTimeNow(&t);
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_LE(t.day_of_week, 6);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 59);
  EXPECT_LE(t.milliseconds, 999);
  // A null target has to be tolerated.
  GetLocalTimeNow(nullptr);
}

}  // namespace
