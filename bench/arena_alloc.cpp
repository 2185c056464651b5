// Allocator throughput of the script address space against the C library's malloc (the
// reference) on the same pattern: a window of live blocks of mixed sizes, the oldest freed as each
// new one is made, every block touched once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/arena.h"

namespace {

constexpr size_t kWindow = 512;
constexpr size_t kPattern = 1 << 14;

std::vector<uint32_t> Make(bool small_only) {
  std::mt19937 rng(42);
  std::vector<uint32_t> v(kPattern);
  for (uint32_t& s : v) {
    uint32_t r = small_only ? 0 : rng() % 100;
    s = r < 75 ? 1 + rng() % 256 : r < 97 ? 257 + rng() % 8000 : 8193 + rng() % (128 * 1024);
  }
  return v;
}

// Mixed: mostly small blocks (script strings and records), some medium, a few large.
// Small: strings and records only.
const std::vector<uint32_t>& Sizes(bool small_only = false) {
  static const std::vector<uint32_t> sizes[2] = {Make(false), Make(true)};
  return sizes[small_only];
}

struct ArenaOps {
  static uint32_t Alloc(uint32_t n) {
    VmAddr a = ArenaAllocRaw(n);
    if (a) *VmHost(a) = 1;
    return a;
  }
  static void Free(uint32_t a) { ArenaFree(a); }
};

template <class Ops, class Handle>
void Run(benchmark::State& state, Handle (*alloc)(uint32_t), void (*release)(Handle)) {
  const std::vector<uint32_t>& sizes = Sizes(state.range(0) != 0);
  std::vector<Handle> window(kWindow, Handle{});
  size_t i = static_cast<size_t>(state.thread_index()) * 977;
  for (auto _ : state) {
    Handle& slot = window[i % kWindow];
    if (slot) release(slot);
    slot = alloc(sizes[i % kPattern]);
    benchmark::DoNotOptimize(slot);
    i++;
  }
  for (Handle h : window)
    if (h) release(h);
  state.SetItemsProcessed(state.iterations());
}

uint32_t ArenaAllocTouch(uint32_t n) { return ArenaOps::Alloc(n); }
void ArenaRelease(uint32_t a) { ArenaOps::Free(a); }
void* MallocTouch(uint32_t n) {
  void* p = std::malloc(n);
  if (p) *static_cast<volatile uint8_t*>(p) = 1;
  return p;
}
void MallocRelease(void* p) { std::free(p); }

void BM_Arena(benchmark::State& state) {
  if (state.thread_index() == 0) ArenaInit();
  Run<ArenaOps, uint32_t>(state, ArenaAllocTouch, ArenaRelease);
}
void BM_Malloc(benchmark::State& state) { Run<ArenaOps, void*>(state, MallocTouch, MallocRelease); }

// Zero-filled blocks, as the engine takes them for its records.
void BM_ArenaZeroed(benchmark::State& state) {
  ArenaInit();
  std::vector<uint32_t> window(kWindow, 0);
  const std::vector<uint32_t>& sizes = Sizes();
  size_t i = 0;
  for (auto _ : state) {
    uint32_t& slot = window[i % kWindow];
    if (slot) ArenaFree(slot);
    slot = ArenaAlloc(sizes[i % kPattern]);
    benchmark::DoNotOptimize(slot);
    i++;
  }
  for (uint32_t a : window) ArenaFree(a);
  state.SetItemsProcessed(state.iterations());
}
void BM_CallocZeroed(benchmark::State& state) {
  std::vector<void*> window(kWindow, nullptr);
  const std::vector<uint32_t>& sizes = Sizes();
  size_t i = 0;
  for (auto _ : state) {
    void*& slot = window[i % kWindow];
    std::free(slot);
    slot = std::calloc(1, sizes[i % kPattern]);
    benchmark::DoNotOptimize(slot);
    i++;
  }
  for (void* p : window) std::free(p);
  state.SetItemsProcessed(state.iterations());
}

// A picture-sized block taken, written whole (as an image reader does) and freed, again and again:
// the arena keeps freed pages committed up to a bound, so this costs no page faults. Reference: the
// same writes into one buffer kept for the whole run (the ideal), and malloc.
constexpr uint32_t kPictureBytes = 1280 * 720 * 4;

void BM_PictureCycle_Arena(benchmark::State& state) {
  ArenaInit();
  for (auto _ : state) {
    VmAddr a = ArenaAllocRaw(kPictureBytes);
    std::memset(VmHost(a), 1, kPictureBytes);
    benchmark::DoNotOptimize(VmHost(a));
    ArenaFree(a);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPictureBytes));
}
void BM_PictureCycle_ArenaZeroed(benchmark::State& state) {
  ArenaInit();
  for (auto _ : state) {
    VmAddr a = ArenaAlloc(kPictureBytes);
    std::memset(VmHost(a), 1, kPictureBytes);
    benchmark::DoNotOptimize(VmHost(a));
    ArenaFree(a);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPictureBytes));
}
void BM_PictureCycle_KeptBuffer(benchmark::State& state) {
  std::vector<uint8_t> buffer(kPictureBytes);
  for (auto _ : state) {
    std::memset(buffer.data(), 1, kPictureBytes);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPictureBytes));
}
void BM_PictureCycle_Malloc(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(kPictureBytes);
    std::memset(p, 1, kPictureBytes);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPictureBytes));
}
BENCHMARK(BM_PictureCycle_Arena)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureCycle_ArenaZeroed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureCycle_KeptBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PictureCycle_Malloc)->Unit(benchmark::kMicrosecond);

// Argument 0: mixed sizes; 1: small blocks only.
BENCHMARK(BM_Arena)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Malloc)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ArenaZeroed);
BENCHMARK(BM_CallocZeroed);

}  // namespace
