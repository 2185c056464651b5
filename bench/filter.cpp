// Filter hot paths on 1280 x 720 32-bit planes, each beside a pixman reference in the same run:
//   blur along rows, radius 4     vs pixman convolution with a 9 x 1 box kernel (SRC)
//   blur along columns, radius 4  vs pixman convolution with a 1 x 9 box kernel (SRC)
//   blur along rows in place     vs the same blur from another plane (the cost of reading a copy)
//   smooth, 640 x 360 to 1280 x 720 and 1280 x 720 to 853 x 480
//                                 vs pixman bilinear-filtered scaled SRC of the same sizes
// The engine cases take [System] MultiThreading as their argument (0: the calling thread only, the
// like-for-like comparison with pixman, which runs on one thread).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

#include "bench/bench_planes.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/plane.h"
#include "graphics/filter/filter.h"
#include "platform/arena.h"
#include "core/config.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kRadius = 4;

Plane* Picture(int slot, int w, int h, uint32_t seed) {
  ArenaInit();
  if (!g_sine_table) BuildMathTables();
  if (g_plane_table[slot].plane) return g_plane_table[slot].plane;
  Plane* p = NewPlane(w, h, 32);
  FillWithNoise(p, seed);
  g_plane_table[slot].plane = p;
  return p;
}

pixman_image_t* PixmanOf(Plane* p) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, p->width, p->height, reinterpret_cast<uint32_t*>(p->bits), p->pitch);
}

void EngineBlur(benchmark::State& state, bool columns) {
  Plane* s = Picture(1, kW, kH, 1);
  Plane* d = Picture(2, kW, kH, 2);
  g_multithreading = static_cast<int>(state.range(0));
  for (auto _ : state)
    columns ? BlurPlaneVertical(d, 0, 0, s, 0, 0, kW, kH, kRadius)
            : BlurPlaneHorizontal(d, 0, 0, s, 0, 0, kW, kH, kRadius);
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
void BM_BlurRows_Engine(benchmark::State& state) { EngineBlur(state, false); }
void BM_BlurColumns_Engine(benchmark::State& state) { EngineBlur(state, true); }
BENCHMARK(BM_BlurRows_Engine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlurColumns_Engine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The plane as its own source: the blur reads a private copy of the area.
void BM_BlurRows_EngineInPlace(benchmark::State& state) {
  Plane* p = Picture(3, kW, kH, 3);
  g_multithreading = static_cast<int>(state.range(0));
  for (auto _ : state) BlurPlaneHorizontal(p, 0, 0, p, 0, 0, kW, kH, kRadius);
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
}
BENCHMARK(BM_BlurRows_EngineInPlace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A box kernel of n taps along one axis.
void PixmanBox(benchmark::State& state, bool columns) {
  pixman_image_t* ps = PixmanOf(Picture(1, kW, kH, 1));
  pixman_image_t* pd = PixmanOf(Picture(2, kW, kH, 2));
  const int n = 2 * kRadius + 1;
  std::vector<pixman_fixed_t> params(2 + n);
  params[0] = pixman_int_to_fixed(columns ? 1 : n);
  params[1] = pixman_int_to_fixed(columns ? n : 1);
  for (int i = 0; i < n; ++i) params[2 + i] = pixman_double_to_fixed(1.0 / n);
  pixman_image_set_filter(ps, PIXMAN_FILTER_CONVOLUTION, params.data(), static_cast<int>(params.size()));
  pixman_image_set_repeat(ps, PIXMAN_REPEAT_PAD);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, kW, kH);
  state.SetBytesProcessed(state.iterations() * kW * kH * 4);
  pixman_image_unref(ps);
  pixman_image_unref(pd);
}
void BM_BlurRows_PixmanConvolution(benchmark::State& state) { PixmanBox(state, false); }
void BM_BlurColumns_PixmanConvolution(benchmark::State& state) { PixmanBox(state, true); }
BENCHMARK(BM_BlurRows_PixmanConvolution)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlurColumns_PixmanConvolution)->Unit(benchmark::kMicrosecond);

// Source sizes of the smooth cases: enlarge 2x into the whole page, reduce the page by 2/3.
struct Scale {
  int sw, sh, dw, dh, src_slot;
};
const Scale kScales[] = {{640, 360, kW, kH, 3}, {kW, kH, 853, 480, 1}};

void BM_Smooth_Engine(benchmark::State& state) {
  const Scale& sc = kScales[state.range(0)];
  Plane* s = Picture(sc.src_slot, sc.sw, sc.sh, 3);
  Plane* d = Picture(2, kW, kH, 2);
  g_multithreading = static_cast<int>(state.range(1));
  for (auto _ : state) SmoothStretchPlane(d, 0, 0, sc.dw, sc.dh, s, 0, 0, sc.sw, sc.sh, 0xFFFFFFFFu);
  state.SetItemsProcessed(state.iterations() * sc.dw * sc.dh);
}
BENCHMARK(BM_Smooth_Engine)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

void BM_Smooth_PixmanBilinear(benchmark::State& state) {
  const Scale& sc = kScales[state.range(0)];
  pixman_image_t* ps = PixmanOf(Picture(sc.src_slot, sc.sw, sc.sh, 3));
  pixman_image_t* pd = PixmanOf(Picture(2, kW, kH, 2));
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(sc.sw) / sc.dw),
                              pixman_double_to_fixed(static_cast<double>(sc.sh) / sc.dh));
  pixman_image_set_transform(ps, &t);
  pixman_image_set_filter(ps, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(ps, PIXMAN_REPEAT_PAD);
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_SRC, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, sc.dw, sc.dh);
  state.SetItemsProcessed(state.iterations() * sc.dw * sc.dh);
  pixman_image_unref(ps);
  pixman_image_unref(pd);
}
BENCHMARK(BM_Smooth_PixmanBilinear)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
