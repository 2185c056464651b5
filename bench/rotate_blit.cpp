// Rotating blits of a 512 x 512 32-bit picture turned by 45 degrees (a 724 x 724 box), each beside
// pixman compositing the same picture through the same rotation transform into the same box:
//   copy          vs pixman SRC    (nearest: RotateBlit; bilinear: RotateBlitSmooth)
//   source alpha  vs pixman OVER   (the same pairs)
// The engine cases take [System] MultiThreading as their argument (0: the calling thread only, the
// like-for-like comparison with pixman, which runs on one thread). Report pixman time / ours.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>

#include "graphics/blit/rotate_blit.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/plane.h"
#include "platform/arena.h"
#include "core/config.h"

namespace {

constexpr int kSide = 512, kDst = 760;
constexpr int kAngle = 256;  // 45 degrees in 2048ths of a turn

struct Scene {
  Plane* src;
  Plane* dst;
  RECT dst_rect;
  RECT box;  // the turned rectangle's bounding box in the destination
};

Scene& GetScene() {
  static Scene scene = [] {
    ArenaInit();
    if (!g_multiply_table) BuildMathTables();
    Scene s{};
    s.src = NewPlane(kSide, kSide, 32);
    s.dst = NewPlane(kDst, kDst, 32);
    uint32_t r = 12345;
    for (Plane* p : {s.src, s.dst})
      for (int y = 0; y < p->height; ++y) {
        uint8_t* row = GetRowAddress(p, y);
        for (int i = 0; i < p->pitch; ++i) {
          r = r * 1664525u + 1013904223u;
          row[i] = static_cast<uint8_t>(r >> 24);
        }
      }
    const int off = (kDst - kSide) / 2;
    s.dst_rect = RECT{off, off, off + kSide, off + kSide};
    const int64_t sn = g_sine_table[kAngle], cs = g_sine_table[kAngle + 512];
    const int b = static_cast<int>((std::llabs(cs * kSide) + std::llabs(sn * kSide) + 32768) >> 16);
    const int l = off + kSide / 2 - b / 2;
    s.box = RECT{l, l, l + b, l + b};
    return s;
  }();
  return scene;
}

void Engine(benchmark::State& state,
            int (*blit)(Plane*, const RECT*, Plane*, const RECT*, Plane*, const BlitParam*, int), uint8_t op) {
  Scene& s = GetScene();
  g_multithreading = static_cast<int>(state.range(0));
  const BlitParam p{op, 0, 255, 0, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(blit(s.dst, &s.dst_rect, s.src, nullptr, nullptr, &p, kAngle));
  state.SetItemsProcessed(state.iterations() * int64_t{s.box.right - s.box.left} * (s.box.bottom - s.box.top));
  g_multithreading = 1;
}

pixman_image_t* PixmanOf(Plane* p) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, p->width, p->height, reinterpret_cast<uint32_t*>(p->bits), p->pitch);
}

// The same destination-to-source mapping as the engine's: a turn about the rectangle's centre.
void Pixman(benchmark::State& state, pixman_op_t op, pixman_filter_t filter) {
  Scene& s = GetScene();
  pixman_image_t* pd = PixmanOf(s.dst);
  pixman_image_t* ps = PixmanOf(s.src);
  const double a = 2 * M_PI * kAngle / 2048, c = std::cos(a), sn = std::sin(a);
  const double cx = (s.dst_rect.left + s.dst_rect.right) / 2.0, cy = (s.dst_rect.top + s.dst_rect.bottom) / 2.0;
  const double scx = kSide / 2.0, scy = kSide / 2.0;
  pixman_transform_t t{};
  t.matrix[0][0] = pixman_double_to_fixed(c);
  t.matrix[0][1] = pixman_double_to_fixed(-sn);
  t.matrix[0][2] = pixman_double_to_fixed(scx - c * cx + sn * cy);
  t.matrix[1][0] = pixman_double_to_fixed(sn);
  t.matrix[1][1] = pixman_double_to_fixed(c);
  t.matrix[1][2] = pixman_double_to_fixed(scy - sn * cx - c * cy);
  t.matrix[2][2] = pixman_fixed_1;
  pixman_image_set_transform(ps, &t);
  pixman_image_set_filter(ps, filter, nullptr, 0);
  const int w = s.box.right - s.box.left, h = s.box.bottom - s.box.top;
  for (auto _ : state)
    pixman_image_composite32(op, ps, nullptr, pd, s.box.left, s.box.top, 0, 0, s.box.left, s.box.top, w, h);
  state.SetItemsProcessed(state.iterations() * int64_t{w} * h);
  pixman_image_unref(pd);
  pixman_image_unref(ps);
}

void BM_Copy45_Nearest(benchmark::State& state) { Engine(state, RotateBlit, 0); }
void BM_Copy45_PixmanNearest(benchmark::State& state) { Pixman(state, PIXMAN_OP_SRC, PIXMAN_FILTER_NEAREST); }
void BM_SourceAlpha45_Nearest(benchmark::State& state) { Engine(state, RotateBlit, 7); }
void BM_SourceAlpha45_PixmanNearest(benchmark::State& state) { Pixman(state, PIXMAN_OP_OVER, PIXMAN_FILTER_NEAREST); }
void BM_Copy45_Bilinear(benchmark::State& state) { Engine(state, RotateBlitSmooth, 0); }
void BM_Copy45_PixmanBilinear(benchmark::State& state) { Pixman(state, PIXMAN_OP_SRC, PIXMAN_FILTER_BILINEAR); }
void BM_SourceAlpha45_Bilinear(benchmark::State& state) { Engine(state, RotateBlitSmooth, 7); }
void BM_SourceAlpha45_PixmanBilinear(benchmark::State& state) { Pixman(state, PIXMAN_OP_OVER, PIXMAN_FILTER_BILINEAR); }

}  // namespace

BENCHMARK(BM_Copy45_Nearest)->ArgName("mt")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Copy45_PixmanNearest)->UseRealTime();
BENCHMARK(BM_SourceAlpha45_Nearest)->ArgName("mt")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SourceAlpha45_PixmanNearest)->UseRealTime();
BENCHMARK(BM_Copy45_Bilinear)->ArgName("mt")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Copy45_PixmanBilinear)->UseRealTime();
BENCHMARK(BM_SourceAlpha45_Bilinear)->ArgName("mt")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SourceAlpha45_PixmanBilinear)->UseRealTime();
