// Threads, locks and suspension.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// A recursive lock, the role of a critical section.
class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }
  std::recursive_mutex& native() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
};

class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
  ~CriticalSectionGuard() { cs_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& cs_;
};

// A thread that can be suspended from outside. Suspension is a count: the thread itself honours it
// at its safe points by calling WaitWhileSuspended(), which blocks while the count is above 0.
struct PlatformThread;
using ThreadHandle = PlatformThread*;

enum ThreadPriority { THREAD_PRIORITY_BELOW_NORMAL_LEVEL, THREAD_PRIORITY_NORMAL_LEVEL };

// With start_suspended the suspend count starts at 1 and the body begins only after a resume, as a
// thread created suspended does. Returns null when the thread cannot be created.
ThreadHandle StartPlatformThread(std::function<void()> body, ThreadPriority priority = THREAD_PRIORITY_NORMAL_LEVEL,
                                 bool start_suspended = false);
// Waits for the thread to end (timeout_ms < 0: without limit); several threads may wait for one.
// Returns true when it has ended.
bool JoinPlatformThread(ThreadHandle thread, int timeout_ms = -1);
bool IsPlatformThreadRunning(ThreadHandle thread);
// Frees the record; the thread must have ended (or is detached when still running).
void ClosePlatformThread(ThreadHandle thread);
// Raise / lower the suspend count; return the previous count (-1 for a null handle or a count
// already at its limit of 127). Resuming at 0 leaves the count at 0.
int SuspendPlatformThread(ThreadHandle thread);
int ResumePlatformThread(ThreadHandle thread);
int GetSuspendCount(ThreadHandle thread);
// Called by the thread itself: blocks while its suspend count is above 0.
void WaitWhileSuspended();
// The calling thread's record, or null for threads not started through StartPlatformThread.
ThreadHandle CurrentPlatformThread();

// Bytes of the calling thread's stack left below the caller's frame (0 when they cannot be told).
size_t ThreadStackRoom();

void SleepMs(uint32_t ms);
void YieldThread();
