#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

namespace {

constexpr int kMaxSuspendCount = 127;

// Shared by the record and the running thread, so that closing a running thread's record leaves
// the thread a valid state to finish with.
struct ThreadState {
  std::mutex mutex;
  std::condition_variable cv;
  int suspend_count = 0;
  bool finished = false;
  PlatformThread* owner = nullptr;  // cleared when the record is closed
};

thread_local std::shared_ptr<ThreadState> t_state;

void LowerPriority() {
  // Nice values are per thread on Linux; raising one's own is always allowed. Failure is harmless.
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current + 2 > 19 ? 19 : current + 2);
}

}  // namespace

struct PlatformThread {
  std::thread thread;
  std::shared_ptr<ThreadState> state;
};

ThreadHandle StartPlatformThread(std::function<void()> body, ThreadPriority priority, bool start_suspended) {
  auto* record = new PlatformThread;
  record->state = std::make_shared<ThreadState>();
  record->state->owner = record;
  record->state->suspend_count = start_suspended ? 1 : 0;
  std::shared_ptr<ThreadState> state = record->state;
  try {
    record->thread = std::thread([state, priority, body = std::move(body)]() mutable {
      t_state = state;
      if (priority == THREAD_PRIORITY_BELOW_NORMAL_LEVEL) LowerPriority();
      WaitWhileSuspended();
      if (body) body();
      body = nullptr;  // release captures before the thread reports its end
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
      }
      state->cv.notify_all();
      t_state.reset();
    });
  } catch (...) {
    delete record;
    return nullptr;
  }
  return record;
}

bool JoinPlatformThread(ThreadHandle thread, int timeout_ms) {
  if (thread == nullptr) return false;
  if (t_state == thread->state) return false;  // a thread cannot wait for its own end
  ThreadState& s = *thread->state;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (timeout_ms < 0) {
    s.cv.wait(lock, [&] { return s.finished; });
  } else if (!s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return s.finished; })) {
    return false;
  }
  // Several threads may wait for one end: the join is made under the lock, so that one joins and
  // the others find it joined (two joins of one thread at once may wait forever). A finished
  // thread takes the lock no more.
  if (thread->thread.joinable() && thread->thread.get_id() != std::this_thread::get_id()) thread->thread.join();
  return true;
}

bool IsPlatformThreadRunning(ThreadHandle thread) {
  if (thread == nullptr) return false;
  std::lock_guard<std::mutex> lock(thread->state->mutex);
  return !thread->state->finished;
}

void ClosePlatformThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  bool finished;
  {
    std::lock_guard<std::mutex> lock(thread->state->mutex);
    finished = thread->state->finished;
    thread->state->owner = nullptr;
  }
  if (thread->thread.joinable()) {
    if (finished && thread->thread.get_id() != std::this_thread::get_id()) {
      thread->thread.join();
    } else {
      thread->thread.detach();
    }
  }
  delete thread;
}

int SuspendPlatformThread(ThreadHandle thread) {
  if (thread == nullptr) return -1;
  std::lock_guard<std::mutex> lock(thread->state->mutex);
  int previous = thread->state->suspend_count;
  if (previous >= kMaxSuspendCount) return -1;
  thread->state->suspend_count = previous + 1;
  return previous;
}

int ResumePlatformThread(ThreadHandle thread) {
  if (thread == nullptr) return -1;
  int previous;
  {
    std::lock_guard<std::mutex> lock(thread->state->mutex);
    previous = thread->state->suspend_count;
    if (previous > 0) thread->state->suspend_count = previous - 1;
  }
  if (previous == 1) thread->state->cv.notify_all();
  return previous;
}

int GetSuspendCount(ThreadHandle thread) {
  if (thread == nullptr) return -1;
  std::lock_guard<std::mutex> lock(thread->state->mutex);
  return thread->state->suspend_count;
}

void WaitWhileSuspended() {
  ThreadState* s = t_state.get();
  if (s == nullptr) return;
  std::unique_lock<std::mutex> lock(s->mutex);
  s->cv.wait(lock, [&] { return s->suspend_count <= 0; });
}

ThreadHandle CurrentPlatformThread() {
  ThreadState* s = t_state.get();
  if (s == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->owner;
}

size_t ThreadStackRoom() {
  // The stack's low end, looked up once per thread.
  thread_local const uintptr_t low = [] {
    uintptr_t at = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) at = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    return at;
  }();
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return low && here > low ? here - low : 0;
}

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void YieldThread() { sched_yield(); }
