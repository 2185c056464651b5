// Cost of the checked 32-bit load every VM memory access goes through, against a raw unaligned
// load from the same host memory (the reference).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/arena.h"

namespace {

// Compares VM loads and stores through VmLoad32 and VmStore32 with memcpy on the host address of
// the same block. All four benchmarks walk the offset list of one shared Fixture, so each pair
// differs only in how memory is reached. The store benchmarks overwrite the block's contents,
// while the offsets stay fixed.
constexpr uint32_t kBlock = 256 * 1024;
constexpr size_t kOffsets = 4096;

struct Fixture {
  VmAddr block = 0;
  std::vector<uint32_t> offsets;
  Fixture() {
    ArenaInit();
    block = ArenaAlloc(kBlock);
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < kBlock; i++) VmHost(block)[i] = static_cast<uint8_t>(rng());
    offsets.resize(kOffsets);
    // The largest offset is kBlock - 5, so a four-byte access ends inside the block.
    for (uint32_t& o : offsets) o = rng() % (kBlock - 4);  // any alignment
  }
};
// Built on the first call and then shared; the arena block is allocated once.
const Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_CheckedLoad32(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t o : f.offsets) {
      uint32_t v = 0;
      // Using the returned status in the sum keeps the check's outcome part of the measured work.
      if (!VmLoad32(f.block + o, &v)) sum += 1;
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kOffsets);
}

void BM_RawLoad32(benchmark::State& state) {
  const Fixture& f = Data();
  const uint8_t* host = VmHost(f.block);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t o : f.offsets) {
      uint32_t v;
      // memcpy allows the unaligned offsets that a pointer cast would not.
      std::memcpy(&v, host + o, 4);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kOffsets);
}

// Checked store then load, as a VM register round trip through memory.
void BM_CheckedStoreLoad32(benchmark::State& state) {
  const Fixture& f = Data();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t o : f.offsets) {
      VmStore32(f.block + o, sum);
      uint32_t v = 0;
      // Flipping bit 3 loads 8 bytes away from the store (16 gives 24); the remainder keeps the
      // offset in range, so 262132 gives 262140, which wraps to 0.
      VmLoad32(f.block + (o ^ 8) % (kBlock - 4), &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kOffsets);
}

void BM_RawStoreLoad32(benchmark::State& state) {
  const Fixture& f = Data();
  uint8_t* host = VmHost(f.block);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (uint32_t o : f.offsets) {
      // Stores the running sum, as the checked version does, so both write values that depend on
      // earlier loads.
      std::memcpy(host + o, &sum, 4);
      uint32_t v;
      std::memcpy(&v, host + (o ^ 8) % (kBlock - 4), 4);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kOffsets);
}

BENCHMARK(BM_CheckedLoad32);
BENCHMARK(BM_RawLoad32);
BENCHMARK(BM_CheckedStoreLoad32);
BENCHMARK(BM_RawStoreLoad32);

}  // namespace
