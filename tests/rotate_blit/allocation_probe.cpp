// The replaceable allocation functions of the test program, all on malloc and free so that every
// form pairs with every other.
#include "allocation_probe.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace allocation_probe {

// Each form of operator new here goes through Allocate, which tests the size against
// g_refuse_above, raises g_largest, then calls malloc. Both atomics are constant-initialized, so
// allocations during static initialization already see valid values.
std::atomic<size_t> g_largest{0};
std::atomic<size_t> g_refuse_above{SIZE_MAX};

}  // namespace allocation_probe

namespace {

void* Allocate(size_t n) {
  using namespace allocation_probe;
  // Throws before g_largest changes, so refused sizes are not recorded; a limit of 100 lets 100
  // through and refuses 101.
  if (n > g_refuse_above.load(std::memory_order_relaxed)) throw std::bad_alloc();
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so a larger size stored by another thread is never
  // overwritten.
  while (n > seen && !g_largest.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  // malloc(0) may return null, which would look like exhaustion.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(size_t n) noexcept {
  // An exception leaving this noexcept function would terminate the program.
  try {
    return Allocate(n);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return AllocateOrNull(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
