// The engine clock and the typed-character ring are read by every script frame; their locks must
// cost little next to the raw tick count (the reference) and an unlocked ring.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/clock.h"
#include "shell/frame_window.h"
#include "core/services.h"

namespace {

void BM_TickCountReference(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetTickCount32());
}
BENCHMARK(BM_TickCountReference);

void BM_GetCount(benchmark::State& state) {
  InitTimer();
  for (auto _ : state) benchmark::DoNotOptimize(GetCount());
}
BENCHMARK(BM_GetCount);

// Reference: the same ring without a lock.
uint8_t g_plain_ring[512];
int g_plain_write = 0, g_plain_read = 0;

void BM_PlainRingReference(benchmark::State& state) {
  for (auto _ : state) {
    g_plain_ring[g_plain_write] = 'a';
    g_plain_write = (g_plain_write + 1) % 512;
    if (g_plain_write == g_plain_read) g_plain_read = (g_plain_read + 1) % 512;
    int c = 0;
    if (g_plain_read != g_plain_write) {
      c = static_cast<int8_t>(g_plain_ring[g_plain_read]);
      g_plain_read = (g_plain_read + 1) % 512;
    }
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_PlainRingReference);

void BM_KeyRingPutGet(benchmark::State& state) {
  KeyRingClear();
  for (auto _ : state) {
    KeyRingPut('a');
    benchmark::DoNotOptimize(KeyRingGet());
  }
}
BENCHMARK(BM_KeyRingPutGet);

}  // namespace
