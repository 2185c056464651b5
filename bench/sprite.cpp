// sp_draw of 500 moving 32 x 32 sprites over a 1280 x 720 page with a background plane, against
// the same frame done by hand with plain copies (reference): restore each sprite's old area from
// the background with CopyBlit, then gcopy (CopyPlane) each sprite at its new place. Both move
// every sprite one pixel per frame; the first argument is [System] MultiThreading. Report the
// ratio reference time / sp_draw time (items are sprites).
//   BM_SpriteDraw/mt:N/redraw:R   R = 1: the default always-redraw flag; R = 0: only the moved
//                                 half of the sprites is marked changed (the rest stand still)
//   BM_SpriteDraw_PlainCopyPlane  the hand-made frame (every sprite moves)
//   BM_SpriteDraw_VsPlain/mt:N     one always-redraw sp_draw frame and one hand-made frame on a
//                                 page of its own, timed alternately in the same loop, so that
//                                 the machine's load falls on both alike; the counter vs_plain is
//                                 the ratio hand-made time / sp_draw time
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/bench_planes.h"
#include "graphics/blit/blit.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/plane.h"
#include "graphics/sprite/sprite.h"
#include "platform/arena.h"
#include "core/config.h"

namespace {

constexpr int kW = 1280, kH = 720, kSize = 32, kCount = 500;
constexpr int kPage = 0, kBackground = 1, kImage = 2, kPlainPage = 3;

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
    Filled(kPlainPage, kW, kH, 1);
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

// The sp_draw frame: every sprite (or, without always-redraw, every other one) moves one pixel.
struct SpriteFrame {
  bool always;
  std::vector<Sprite*> sprites;

  explicit SpriteFrame(bool always_redraw) : always(always_redraw) {
    InitSprites(-1);
    SetSpriteDefaultFlags(always ? kSpriteAlwaysRedraw : 0);
    SetSpriteBackground(kBackground);
    for (const Place& p : StartPlaces()) sprites.push_back(SetSprite(0, 2, p.x, p.y, kImage, nullptr, nullptr));
    DrawSprites(-1, nullptr);
  }
  ~SpriteFrame() {
    InitSprites(-1);
    SetSpriteDefaultFlags(kSpriteAlwaysRedraw);
  }
  void Draw() {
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
};

// The same frame by hand on page `slot`: each old area restored with CopyBlit, each sprite gcopied.
struct PlainFrame {
  int slot;
  std::vector<Place> places = StartPlaces();

  explicit PlainFrame(int page_slot) : slot(page_slot) {}
  void Draw() {
    Plane* page = GetPlane(static_cast<uint32_t>(slot));
    Plane* background = GetPlane(kBackground);
    for (const Place& p : places) CopyBlit(page, p.x, p.y, background, p.x, p.y, kSize, kSize);
    for (Place& p : places) {
      p.x = Wrap(p.x + 1, kW - kSize);
      CopyPlane(slot, p.x, p.y, kImage, nullptr, nullptr);
    }
    benchmark::ClobberMemory();
  }
};

void BM_SpriteDraw(benchmark::State& state) {
  SetUpPlanes();
  g_multithreading = static_cast<int>(state.range(0));
  {
    SpriteFrame frame(state.range(1) != 0);
    for (auto _ : state) frame.Draw();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  g_multithreading = 0;
}

void BM_SpriteDraw_PlainCopyPlane(benchmark::State& state) {
  SetUpPlanes();
  g_multithreading = static_cast<int>(state.range(0));
  PlainFrame frame(kPage);
  for (auto _ : state) frame.Draw();
  state.SetItemsProcessed(state.iterations() * kCount);
  g_multithreading = 0;
}

void BM_SpriteDraw_VsPlain(benchmark::State& state) {
  SetUpPlanes();
  g_multithreading = static_cast<int>(state.range(0));
  using Clock = std::chrono::steady_clock;
  Clock::duration sprite_time{}, plain_time{};
  {
    SpriteFrame sprites(true);
    PlainFrame plain(kPlainPage);
    for (auto _ : state) {
      const Clock::time_point t0 = Clock::now();
      sprites.Draw();
      const Clock::time_point t1 = Clock::now();
      plain.Draw();
      sprite_time += t1 - t0;
      plain_time += Clock::now() - t1;
    }
  }
  state.counters["vs_plain"] =
      std::chrono::duration<double>(plain_time).count() / std::chrono::duration<double>(sprite_time).count();
  state.SetItemsProcessed(state.iterations() * kCount);
  g_multithreading = 0;
}

}  // namespace

BENCHMARK(BM_SpriteDraw)->ArgNames({"mt", "redraw"})->ArgsProduct({{0, 1}, {1, 0}})->UseRealTime();
BENCHMARK(BM_SpriteDraw_PlainCopyPlane)->ArgNames({"mt"})->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SpriteDraw_VsPlain)->ArgNames({"mt"})->Arg(0)->Arg(1)->UseRealTime();
