// A recursive lock for short, frequent holds: taking it free is one atomic exchange, a taker that
// finds it held spins briefly (the holder is usually out within a few hundred cycles), and only
// then sleeps in the kernel until the holder lets go. A taker that finds it held says so
// (Wanted), so a holder that keeps it between short holds knows when to let go.
#pragma once

#include <atomic>
#include <cstdint>

class SpinCriticalSection {
 public:
  void Enter() {
    const uintptr_t self = ThreadTag();
    if (owner_.load(std::memory_order_relaxed) == self) {
      depth_++;
      return;
    }
    uint32_t free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      WaitForTurn();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void Leave() {
    if (--depth_ > 0) return;
    owner_.store(0, std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) WakeOne();
  }

  // True while another thread waits to take it (spinning or asleep).
  bool Wanted() const { return wanted_.load(std::memory_order_relaxed) != 0; }

  // Holds of the calling thread (0 when another thread or none holds it).
  int HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == ThreadTag() ? depth_ : 0; }

 private:
  enum : uint32_t { kFree = 0, kHeld = 1, kHeldWithSleepers = 2 };

  static uintptr_t ThreadTag() {
    static thread_local char tag;
    return reinterpret_cast<uintptr_t>(&tag);
  }
  void WaitForTurn();
  void WakeOne();

  std::atomic<uint32_t> state_{kFree};
  std::atomic<uintptr_t> owner_{0};
  int depth_ = 0;  // touched only by the owner
  std::atomic<uint32_t> wanted_{0};  // takers in WaitForTurn
};
