// sp_draw of 500 moving 32 x 32 sprites over a 1280 x 720 page with a background plane, against
// the same frame done by hand with plain copies (reference): restore each sprite's old area from
// the background with CopyBlit, then gcopy (CopyPlane) each sprite at its new place. Both move
// every sprite one pixel per frame; the first argument is [System] MultiThreading. Report the
// ratio reference time / sp_draw time (items are sprites).
//   BM_SpriteDraw/mt:N/redraw:R   R = 1: the default always-redraw flag; R = 0: only the moved
//                                 half of the sprites is marked changed (the rest stand still)
//   BM_SpriteDraw_PlainCopyPlane  the hand-made frame (every sprite moves)
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_planes.h"
#include "graphics/blit/blit.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/plane.h"
#include "graphics/sprite/sprite.h"
#include "platform/arena.h"
#include "shell/config.h"

namespace {

constexpr int kW = 1280, kH = 720, kSize = 32, kCount = 500;
constexpr int kPage = 0, kBackground = 1, kImage = 2;

Plane* Filled(int slot, int w, int h, uint32_t seed) {
  Plane* p = NewPlane(w, h, 32);
  FillWithNoise(p, seed);
  ReplaceSlotPlane(static_cast<uint32_t>(slot), p);
  return p;
}

void SetUpPlanes() {
  ArenaInit();
  if (!g_multiply_table) BuildMathTables();
  if (!GetPlane(kPage)) {
    Filled(kPage, kW, kH, 1);
    Filled(kBackground, kW, kH, 2);
    Filled(kImage, kSize, kSize, 3);
  }
  g_active_page = kPage;
}

struct Place {
  int x, y;
};
std::vector<Place> StartPlaces() {
  std::vector<Place> places;
  uint32_t s = 12345;
  for (int i = 0; i < kCount; ++i) {
    s = s * 1664525u + 1013904223u;
    int x = static_cast<int>(s >> 8) % (kW - kSize);
    s = s * 1664525u + 1013904223u;
    int y = static_cast<int>(s >> 8) % (kH - kSize);
    places.push_back(Place{x, y});
  }
  return places;
}
int Wrap(int v, int limit) { return v % limit; }

void BM_SpriteDraw(benchmark::State& state) {
  SetUpPlanes();
  g_multithreading = static_cast<int>(state.range(0));
  const bool always = state.range(1) != 0;
  InitSprites(-1);
  SetSpriteDefaultFlags(always ? kSpriteAlwaysRedraw : 0);
  SetSpriteBackground(kBackground);
  std::vector<Sprite*> sprites;
  for (const Place& p : StartPlaces()) sprites.push_back(SetSprite(0, 2, p.x, p.y, kImage, nullptr, nullptr));
  DrawSprites(-1, nullptr);
  int frame = 0;
  for (auto _ : state) {
    ++frame;
    for (size_t i = 0; i < sprites.size(); ++i) {
      if (!always && (i & 1)) continue;
      Sprite* s = sprites[i];
      s->x = Wrap(s->x + 1, kW - kSize);
      s->flags |= kSpriteChanged;
    }
    RECT out;
    DrawSprites(-1, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  InitSprites(-1);
  SetSpriteDefaultFlags(kSpriteAlwaysRedraw);
  g_multithreading = 0;
}

void BM_SpriteDraw_PlainCopyPlane(benchmark::State& state) {
  SetUpPlanes();
  g_multithreading = static_cast<int>(state.range(0));
  std::vector<Place> places = StartPlaces();
  Plane* page = GetPlane(kPage);
  Plane* background = GetPlane(kBackground);
  for (auto _ : state) {
    for (const Place& p : places) CopyBlit(page, p.x, p.y, background, p.x, p.y, kSize, kSize);
    for (Place& p : places) {
      p.x = Wrap(p.x + 1, kW - kSize);
      CopyPlane(kPage, p.x, p.y, kImage, nullptr, nullptr);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  g_multithreading = 0;
}

}  // namespace

BENCHMARK(BM_SpriteDraw)->ArgNames({"mt", "redraw"})->ArgsProduct({{0, 1}, {1, 0}})->UseRealTime();
BENCHMARK(BM_SpriteDraw_PlainCopyPlane)->ArgNames({"mt"})->Arg(0)->Arg(1)->UseRealTime();
