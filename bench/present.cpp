// The screen update of a full 1280 x 720 view page (convert into the staging image and hand it to
// the headless presenter), beside its reference in the same run:
//   32-bit page update    vs memcpy of the same bytes
//   24-bit page update    vs pixman SRC from r8g8b8 to x8r8g8b8 (the same conversion)
//   16- and 8-bit updates (no reference: table look-ups)
//   clear + update frames, as a script that only clears and updates does them (frames per second
//   in the counter "fps")
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "graphics/display/presenter.h"
#include "platform/arena.h"
#include "shell/config.h"

namespace {

constexpr int kW = 1280, kH = 720;

// A started presenter with a noisy view page of the given depth in slot 0.
Plane* Setup(int depth) {
  static bool started = false;
  if (!started) {
    ArenaInit();
    BuildMathTables();
    ResetSystemPalettes();
    g_screen_width = kW;
    g_screen_height = kH;
    InitDirect3D();
    started = true;
  }
  Plane* p = NewPlane(kW, kH, depth);
  uint32_t s = 12345u * static_cast<uint32_t>(depth);
  for (int i = 0; i < p->pitch * kH; ++i) {
    s = s * 1664525u + 1013904223u;
    p->bits[i] = static_cast<uint8_t>(s >> 24);
  }
  ReplaceSlotPlane(0, p);
  g_view_page = 0;
  return p;
}

void BM_Update(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  Setup(depth);
  for (auto _ : state) {
    g_d3d_full_upload = 1;
    UpdateScreen(nullptr);
    benchmark::DoNotOptimize(g_d3d_texture[0]);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_Update)->Arg(32)->Arg(24)->Arg(16)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpyReference(benchmark::State& state) {
  std::vector<uint32_t> src(size_t{kW} * kH, 0x12345678u), dst(size_t{kW} * kH);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::DoNotOptimize(dst[0]);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_MemcpyReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PixmanRgb24Reference(benchmark::State& state) {
  const int pitch = ((kW * 24 + 31) / 32) * 4;
  std::vector<uint8_t> src(size_t{static_cast<size_t>(pitch)} * kH, 0x55);
  std::vector<uint32_t> dst(size_t{kW} * kH);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(src.data()), pitch);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, dst.data(), kW * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst[0]);
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
}
BENCHMARK(BM_PixmanRgb24Reference)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ClearAndUpdateFrame(benchmark::State& state) {
  Setup(24);
  uint32_t colour = 0;
  for (auto _ : state) {
    ClearPlane(0, nullptr, colour++ & 0xFFFFFF);
    UpdateScreen(nullptr);
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClearAndUpdateFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
