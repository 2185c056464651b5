#include "platform/spin_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/cpu.h"

namespace {

// Long enough for a holder in a short call to let go, short enough that a taker whose holder was
// preempted gives its processor back soon.
constexpr int kSpins = 200;

void Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr, nullptr, 0);
}

}  // namespace

void SpinCriticalSection::WaitForTurn() {
  wanted_.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < kSpins; i++) {
    uint32_t seen = state_.load(std::memory_order_relaxed);
    if (seen == kFree &&
        state_.compare_exchange_weak(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      wanted_.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    if (seen == kHeldWithSleepers) break;
    CpuRelax();
  }
  // Marked as having sleepers before sleeping, so the holder's Leave wakes one; a taker that gets it
  // this way keeps the mark, as others may still sleep.
  while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree)
    Futex(&state_, FUTEX_WAIT, kHeldWithSleepers);
  wanted_.fetch_sub(1, std::memory_order_relaxed);
}

void SpinCriticalSection::WakeOne() { Futex(&state_, FUTEX_WAKE, 1); }
