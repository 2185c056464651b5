// Blit engine hot paths on 1280 x 720 planes, each beside its reference in the same run:
//   plain 32-bit gcopy                 vs memcpy of the same bytes
//   32-bit source-alpha over (stretch) vs pixman OVER of the same images: random bytes (every
//                                         pixel a partial blend over a partial alpha, the worst
//                                         case; "Worst" puts the noise page back before each
//                                         blend) and a sprite over an opaque page (the usual case)
//   24-bit destination blends          vs pixman OVER onto x8r8g8b8 (closest 24-bit-like target)
//   sprite scaled 1.5x onto 24 bits    vs pixman nearest-filter scaled OVER onto x8r8g8b8
//   2x stretch copy                    vs pixman nearest-filter scaled SRC
//   soft rule transition (32 bits)     vs pixman OVER through an a8 mask (a per-pixel weight)
//   saturating add (32 bits)           vs pixman ADD
//   source-alpha blend, 1 thread to all cores (threads as the benchmark argument)
// The engine cases take [System] MultiThreading as their argument (0: the calling thread only, the
// like-for-like comparison with pixman, which runs on one thread); /simd:0 forces the SSE2 rows,
// /simd:1 the AVX2 rows, /simd:2 allows the AVX-512 rows where the processor has them.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "bench/bench_planes.h"
#include "graphics/blit/blit.h"
#include "graphics/blit/rows/blit_rows.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/parallel.h"
#include "graphics/core/plane.h"
#include "platform/arena.h"
#include "core/config.h"

namespace {

constexpr int kW = 1280, kH = 720;

// The plane in `slot`, or null once the tables every picture needs are ready.
Plane* Existing(int slot) {
  ArenaInit();
  if (!g_multiply_table) BuildMathTables();
  return g_plane_table[slot].plane;
}

Plane* Picture(int slot, int w, int h, int depth, uint32_t seed) {
  if (Plane* p = Existing(slot)) return p;
  Plane* p = NewPlane(w, h, depth);
  FillWithNoise(p, seed);
  g_plane_table[slot].plane = p;
  return p;
}

// A sprite-like source: opaque shapes with soft edges on a transparent field; an opaque page below.
Plane* SpritePicture(int slot) {
  if (Plane* p = Existing(slot)) return p;
  Plane* p = NewPlane(kW, kH, 32);
  uint32_t s = 77;
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = GetRowAddress(p, y);
    for (int x = 0; x < kW; ++x) {
      s = s * 1664525u + 1013904223u;
      // Discs of radius 40 on a 128-pixel grid, with an 8-pixel soft rim.
      const int dx = x % 128 - 64, dy = y % 128 - 64;
      const int r = static_cast<int>(__builtin_sqrt(static_cast<double>(dx * dx + dy * dy)));
      const int alpha = r <= 40 ? 255 : r >= 48 ? 0 : 255 * (48 - r) / 8;
      row[4 * x] = static_cast<uint8_t>(s >> 8);
      row[4 * x + 1] = static_cast<uint8_t>(s >> 16);
      row[4 * x + 2] = static_cast<uint8_t>(s >> 24);
      row[4 * x + 3] = static_cast<uint8_t>(alpha);
    }
  }
  g_plane_table[slot].plane = p;
  return p;
}
Plane* OpaquePage(int slot) {
  Plane* p = Picture(slot, kW, kH, 32, static_cast<uint32_t>(slot));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) GetRowAddress(p, y)[4 * x + 3] = 255;
  return p;
}

void SetThreads(int mt) {
  g_multithreading = mt;
  g_mmx = 1;
}

// Limits the row routines to a SIMD level for one benchmark (0 SSE2 with the SSSE3 rows, 1 AVX2,
// 2 AVX-512, each only where the processor has it); the destructor puts the best level back.
struct SimdLevel {
  explicit SimdLevel(int64_t level) {
    constexpr BlitSimdLevel kLevels[] = {BlitSimdLevel::kSsse3, BlitSimdLevel::kAvx2, BlitSimdLevel::kAvx512};
    SetBlitSimdLevel(kLevels[level]);
  }
  ~SimdLevel() { SetBlitSimdLevel(BestBlitSimdLevel()); }
};

// Puts a page's pixels back, untimed, before every blend where `worst` asks for it: repeated
// blends push the page's alpha to 254 and 255, and the worst case keeps it varied.
struct PageReset {
  PageReset(Plane* page, bool worst)
      : page(page),
        saved(worst ? page->bits : nullptr, worst ? page->bits + static_cast<size_t>(page->pitch) * kH : nullptr) {}
  void Before(benchmark::State& state) {
    if (saved.empty()) return;
    state.PauseTiming();
    std::memcpy(page->bits, saved.data(), saved.size());
    state.ResumeTiming();
  }
  Plane* page;
  std::vector<uint8_t> saved;
};

// Times the engine's CopyPlane of the whole picture in `src` onto `dst` under `p`, a pixel of the
// page an item.
void TimeCopyPlane(benchmark::State& state, int dst, int src, const BlitParam& p, bool worst = false) {
  PageReset reset(g_plane_table[dst].plane, worst);
  for (auto _ : state) {
    reset.Before(state);
    benchmark::DoNotOptimize(CopyPlane(dst, 0, 0, src, nullptr, &p));
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Times the engine's StretchBlit of all of `s` onto all of `d`.
void TimeStretch(benchmark::State& state, Plane* d, Plane* s, const BlitParam* p) {
  for (auto _ : state) benchmark::DoNotOptimize(StretchBlit(d, nullptr, s, nullptr, nullptr, p));
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// Times the reference: pixman's `op` of the 32-bit picture `s` onto the page `d` seen as
// `dst_format`, `s` scaled up by `scale` with the nearest filter where it is not 1, through `mask`
// where one is given.
void TimePixman(benchmark::State& state, pixman_op_t op, Plane* d, pixman_format_code_t dst_format, Plane* s,
                double scale = 1.0, bool worst = false, pixman_image_t* mask = nullptr) {
  pixman_image_t* pd =
      pixman_image_create_bits(dst_format, d->width, d->height, reinterpret_cast<uint32_t*>(d->bits), d->pitch);
  pixman_image_t* ps =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, s->width, s->height, reinterpret_cast<uint32_t*>(s->bits), s->pitch);
  if (scale != 1.0) {
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(1.0 / scale), pixman_double_to_fixed(1.0 / scale));
    pixman_image_set_transform(ps, &t);
    pixman_image_set_filter(ps, PIXMAN_FILTER_NEAREST, nullptr, 0);
  }
  PageReset reset(d, worst);
  for (auto _ : state) {
    reset.Before(state);
    pixman_image_composite32(op, ps, mask, pd, 0, 0, 0, 0, 0, 0, kW, kH);
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
  pixman_image_unref(pd);
  pixman_image_unref(ps);
}

constexpr BlitParam kOver{kBlitSourceAlpha, 0, 255, 0, 0, 0};

void BM_Copy32_CopyPlane(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  Picture(1, kW, kH, 32, 1);
  Plane* src = Picture(2, kW, kH, 32, 2);
  for (auto _ : state) benchmark::DoNotOptimize(CopyPlane(1, 0, 0, 2, nullptr, nullptr));
  state.SetBytesProcessed(state.iterations() * int64_t{src->pitch} * kH);
}
void BM_Copy32_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> a(size_t{kW} * kH * 4, 1), b(size_t{kW} * kH * 4, 2);
  for (auto _ : state) {
    std::memcpy(a.data(), b.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

void BM_SourceAlpha32_StretchOver(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  const SimdLevel simd(state.range(1));
  Picture(3, kW, kH, 32, 3);
  Picture(4, kW, kH, 32, 4);
  TimeCopyPlane(state, 3, 4, kOver);
}
void BM_SourceAlpha32_PixmanOver(benchmark::State& state) {
  TimePixman(state, PIXMAN_OP_OVER, Picture(3, kW, kH, 32, 3), PIXMAN_a8r8g8b8, Picture(4, kW, kH, 32, 4));
}

// The worst case held: every pixel a partial blend over a partial alpha, the page put back first.
void BM_WorstOver32_Stretch(benchmark::State& state) {
  SetThreads(0);
  const SimdLevel simd(state.range(0));
  Picture(15, kW, kH, 32, 15);
  Picture(4, kW, kH, 32, 4);
  TimeCopyPlane(state, 15, 4, kOver, true);
}
void BM_WorstOver32_PixmanOver(benchmark::State& state) {
  TimePixman(state, PIXMAN_OP_OVER, Picture(15, kW, kH, 32, 15), PIXMAN_a8r8g8b8, Picture(4, kW, kH, 32, 4), 1.0, true);
}

void BM_SpriteOverPage32_Stretch(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  const SimdLevel simd(state.range(1));
  OpaquePage(10);
  SpritePicture(11);
  TimeCopyPlane(state, 10, 11, kOver);
}
void BM_SpriteOverPage32_PixmanOver(benchmark::State& state) {
  TimePixman(state, PIXMAN_OP_OVER, OpaquePage(10), PIXMAN_a8r8g8b8, SpritePicture(11));
}

void BM_Alpha24_CopyPlane(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  Picture(5, kW, kH, 24, 5);
  Picture(6, kW, kH, 24, 6);
  TimeCopyPlane(state, 5, 6, BlitParam{kBlitAlpha, 0, 128, 0, 0, 0});
}
void BM_SourceAlpha32To24_CopyPlane(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  Picture(5, kW, kH, 24, 5);
  Picture(4, kW, kH, 32, 4);
  TimeCopyPlane(state, 5, 4, BlitParam{kBlitSourceAlpha, 0, 200, 0, 0, 0});
}
void BM_Overlay32To24_Stretch(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  const SimdLevel simd(state.range(1));
  Picture(5, kW, kH, 24, 5);
  Picture(4, kW, kH, 32, 4);
  TimeCopyPlane(state, 5, 4, BlitParam{kBlitOverlayAlpha, 0, 255, 0, 0, 0});
}
void BM_Over24Like_Pixman(benchmark::State& state) {
  TimePixman(state, PIXMAN_OP_OVER, Picture(7, kW, kH, 32, 7), PIXMAN_x8r8g8b8, Picture(4, kW, kH, 32, 4));
}

// A sprite scaled by 1.5 onto a 24-bit page (the default screen depth): sampled, then composited.
void BM_ScaledSprite32To24_Stretch(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  TimeStretch(state, Picture(12, kW, kH, 24, 12), Picture(13, kW * 2 / 3, kH * 2 / 3, 32, 13), &kOver);
}
void BM_ScaledSprite32_PixmanNearestOver(benchmark::State& state) {
  TimePixman(state, PIXMAN_OP_OVER, Picture(14, kW, kH, 32, 14), PIXMAN_x8r8g8b8,
             Picture(13, kW * 2 / 3, kH * 2 / 3, 32, 13), 1.5);
}

void BM_Stretch2x_Copy32(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  TimeStretch(state, Picture(1, kW, kH, 32, 1), Picture(8, kW / 2, kH / 2, 32, 8), nullptr);
}
void BM_Stretch2x_PixmanNearest(benchmark::State& state) {
  TimePixman(state, PIXMAN_OP_SRC, Picture(1, kW, kH, 32, 1), PIXMAN_a8r8g8b8, Picture(8, kW / 2, kH / 2, 32, 8), 2.0);
}

// A transition: the source's alpha is the rule, level the threshold and level2 the soft edge's
// width. The reference blends by a per-pixel weight read from an 8-bit image: pixman OVER through
// an a8 mask (the source's alpha bytes) of an opaque source.
void BM_RuleSoft32_CopyPlane(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  Picture(16, kW, kH, 32, 16);
  Picture(4, kW, kH, 32, 4);
  TimeCopyPlane(state, 16, 4, BlitParam{kBlitRuleSoft, 0, 96, 64, 0, 0});
}
void BM_RuleSoft32_PixmanMaskedOver(benchmark::State& state) {
  const Plane* s = Picture(4, kW, kH, 32, 4);
  std::vector<uint8_t> weights(size_t{kW} * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) weights[size_t{kW} * y + x] = GetRowAddress(s, y)[4 * x + 3];
  pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<uint32_t*>(weights.data()), kW);
  TimePixman(state, PIXMAN_OP_OVER, Picture(16, kW, kH, 32, 16), PIXMAN_x8r8g8b8, OpaquePage(17), 1.0, false, mask);
  pixman_image_unref(mask);
}

// Saturating add at full level against pixman's ADD of the same pictures.
void BM_Add32_CopyPlane(benchmark::State& state) {
  SetThreads(static_cast<int>(state.range(0)));
  Picture(18, kW, kH, 32, 18);
  Picture(4, kW, kH, 32, 4);
  TimeCopyPlane(state, 18, 4, BlitParam{kBlitAdd, 0, 255, 0, 0, 0});
}
void BM_Add32_PixmanAdd(benchmark::State& state) {
  TimePixman(state, PIXMAN_OP_ADD, Picture(18, kW, kH, 32, 18), PIXMAN_a8r8g8b8, Picture(4, kW, kH, 32, 4));
}

void BM_SourceAlpha32_Threads(benchmark::State& state) {
  SetThreads(1);
  SetParallelThreads(static_cast<int>(state.range(0)));
  Picture(3, kW, kH, 32, 3);
  Picture(4, kW, kH, 32, 4);
  TimeCopyPlane(state, 3, 4, BlitParam{kBlitSourceAlpha, 0, 200, 0, 0, 0});
  SetParallelThreads(0);
}

}  // namespace

BENCHMARK(BM_Copy32_CopyPlane)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Copy32_Memcpy)->UseRealTime();
BENCHMARK(BM_SourceAlpha32_StretchOver)->ArgNames({"mt", "simd"})->ArgsProduct({{0, 1}, {0, 1, 2}})->UseRealTime();
BENCHMARK(BM_SourceAlpha32_PixmanOver)->UseRealTime();
BENCHMARK(BM_WorstOver32_Stretch)->ArgNames({"simd"})->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK(BM_WorstOver32_PixmanOver)->UseRealTime();
BENCHMARK(BM_SpriteOverPage32_Stretch)->ArgNames({"mt", "simd"})->ArgsProduct({{0, 1}, {0, 1, 2}})->UseRealTime();
BENCHMARK(BM_SpriteOverPage32_PixmanOver)->UseRealTime();
BENCHMARK(BM_Alpha24_CopyPlane)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SourceAlpha32To24_CopyPlane)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Overlay32To24_Stretch)->ArgNames({"mt", "simd"})->ArgsProduct({{0, 1}, {0, 1, 2}})->UseRealTime();
BENCHMARK(BM_Over24Like_Pixman)->UseRealTime();
BENCHMARK(BM_ScaledSprite32To24_Stretch)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_ScaledSprite32_PixmanNearestOver)->UseRealTime();
BENCHMARK(BM_Stretch2x_Copy32)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Stretch2x_PixmanNearest)->UseRealTime();
BENCHMARK(BM_RuleSoft32_CopyPlane)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_RuleSoft32_PixmanMaskedOver)->UseRealTime();
BENCHMARK(BM_Add32_CopyPlane)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Add32_PixmanAdd)->UseRealTime();
BENCHMARK(BM_SourceAlpha32_Threads)->DenseRange(1, 8)->UseRealTime();
