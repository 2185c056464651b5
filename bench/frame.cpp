// A game-like frame: a 1280 x 720 32-bit page, 1,000 moving 64 x 64 soft-edged pictures laid over
// it with their source alpha, then the screen update. Three ways of making the same frame:
//   BM_Frame_Gcopy/mt:N/simd:L   restore the page from a background (gcopy), 1,000 source-alpha
//                                gcopy, update
//   BM_Frame_SpDraw/mt:N/simd:L  the same pictures as sprites over the background: sp_draw, update
//   BM_Frame_SpDrawUpdate/moving:M/full:F/gdi:G  the sprite frame with M of the 1,000 pictures
//                                moving, the update converting the whole page (full:1, as before
//                                the change map) or only the areas sp_draw changed (full:0), in
//                                Direct3D mode (gdi:0) or GDI mode (gdi:1); the calling thread
//                                only, the best SIMD level
//   BM_Frame_SpritesRead/read:R  a few sprites: 16 of the pictures moving over the background,
//                                sp_draw, 4 getpixel on the view page, update (Direct3D mode);
//                                read:0 converts the whole page (the reference), read:1 reads the
//                                pixels through the slot look-up that leaves the page's changes
//                                unknown (getpixel's before), read:2 through the reading look-up
//                                (getpixel's now): only the changed areas are converted
//   BM_Frame_PanelFilter/effect:E/full:F/gdi:G  a 320 x 240 panel of the page redrawn each frame
//                                from the background by a blur (effect:0) or a screen effect's
//                                whirl (effect:1), then the update converting the whole page
//                                (full:1, the reference: what such a frame did while filters and
//                                effects said nothing of where they wrote) or only the panel's
//                                tiles (full:0); Direct3D (gdi:0) or GDI mode (gdi:1)
//   BM_Frame_EightBitPage/full:F/gdi:G  an 8-bit page: 16 squares of 64 x 64 copied from an 8-bit
//                                picture to new places each frame, then the update converting the
//                                whole page (full:1, the reference: what every update of an 8-bit
//                                page did) or only the tiles the copies wrote (full:0)
//   BM_OnePixel_Gcopy            one source-alpha pixel through gcopy (MultiThreading on), beside
//                                BM_OnePixel_Pixman, one pixel of pixman OVER
//   BM_Frame_Pixman              reference: pixman SRC of the background, 1,000 pixman OVER, and
//                                the page converted into a staging image with pixman SRC
// mt is [System] MultiThreading (0: the calling thread only, like for like with pixman); simd is
// the blend rows' level (2: the best the processor has, 1: at most AVX2, as on most laptops,
// 0: SSE2).
// Report the ratio pixman time / engine time (counter vs_pixman, from pixman frames timed in the
// same case). After the timed frames each engine page is compared with the same frame made by a
// plain per-pixel composite written here from the over formula; a difference fails the benchmark.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_planes.h"
#include "bench/bench_presenter.h"
#include "graphics/blit/blit.h"
#include "graphics/blit/rows/blit_rows.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "graphics/display/presenter.h"
#include "graphics/filter/effect.h"
#include "graphics/filter/filter.h"
#include "graphics/sprite/sprite.h"
#include "platform/arena.h"
#include "core/config.h"

namespace {

constexpr int kW = 1280, kH = 720, kSize = 64, kCount = 1000, kImages = 8;
constexpr int kPage = 0, kBackground = 1, kFirstImage = 2;

Plane* Slot(int slot) { return GetPlane(static_cast<uint32_t>(slot)); }

// A disc of radius 26 with a 6-pixel soft rim, transparent corners, noisy colours.
void PaintPicture(Plane* p, uint32_t seed) {
  uint32_t s = seed;
  for (int y = 0; y < kSize; ++y) {
    uint8_t* row = GetRowAddress(p, y);
    for (int x = 0; x < kSize; ++x) {
      s = s * 1664525u + 1013904223u;
      const double r = std::sqrt((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5));
      const int alpha = r <= 26 ? 255 : r >= 32 ? 0 : static_cast<int>(255 * (32 - r) / 6);
      row[4 * x] = static_cast<uint8_t>(s >> 8);
      row[4 * x + 1] = static_cast<uint8_t>(s >> 16);
      row[4 * x + 2] = static_cast<uint8_t>(s >> 24);
      row[4 * x + 3] = static_cast<uint8_t>(alpha);
    }
  }
}

void SetUp() {
  static bool done = false;
  if (done) return;
  done = true;
  ArenaInit();
  BuildMathTables();
  ResetSystemPalettes();
  g_screen_width = kW;
  g_screen_height = kH;
  UsePresenter(false);
  for (int slot : {kPage, kBackground}) {
    Plane* p = NewPlane(kW, kH, 32);
    FillWithNoise(p, 11u + static_cast<uint32_t>(slot));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) GetRowAddress(p, y)[4 * x + 3] = 255;  // an opaque page
    ReplaceSlotPlane(static_cast<uint32_t>(slot), p);
  }
  for (int i = 0; i < kImages; ++i) {
    Plane* p = NewPlane(kSize, kSize, 32);
    PaintPicture(p, 101u + static_cast<uint32_t>(i));
    ReplaceSlotPlane(static_cast<uint32_t>(kFirstImage + i), p);
  }
  g_view_page = kPage;
  g_active_page = kPage;
}

// Picture positions: each moves a few pixels per frame and wraps, partly off the page at the edges.
struct Mover {
  int x, y, vx, vy, image;
};
std::vector<Mover> StartMovers() {
  std::vector<Mover> m;
  uint32_t s = 4242;
  auto next = [&](int n) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
  };
  for (int i = 0; i < kCount; ++i) {
    Mover v{};
    v.x = next(kW + kSize) - kSize / 2;
    v.y = next(kH + kSize) - kSize / 2;
    v.vx = next(7) - 3;
    v.vy = next(7) - 3;
    v.image = i % kImages;
    m.push_back(v);
  }
  return m;
}
void Step(std::vector<Mover>* movers, int moving = kCount) {
  for (int i = 0; i < static_cast<int>(movers->size()); ++i) {
    // Spread the moving ones over the page.
    if (moving < kCount && i % (kCount / moving) != 0) continue;
    Mover& v = (*movers)[static_cast<size_t>(i)];
    v.x += v.vx;
    v.y += v.vy;
    if (v.x > kW - kSize / 2) v.x -= kW + kSize;
    if (v.x < -kSize / 2 - kSize) v.x += kW + kSize;
    if (v.y > kH - kSize / 2) v.y -= kH + kSize;
    if (v.y < -kSize / 2 - kSize) v.y += kH + kSize;
  }
}

// The frame by the formulas, one pixel at a time: a = source alpha; 0 leaves the page, 255 copies
// the pixel, else the straight-colour over with q = floor(0xFFFFFFFF / u).
std::vector<uint8_t> ReferenceFrame(const std::vector<Mover>& movers) {
  const Plane* bg = Slot(kBackground);
  std::vector<uint8_t> page(size_t{kW} * kH * 4);
  for (int y = 0; y < kH; ++y) std::memcpy(&page[size_t{4} * kW * y], GetRowAddress(bg, y), size_t{4} * kW);
  for (const Mover& v : movers) {
    const Plane* img = Slot(kFirstImage + v.image);
    for (int y = 0; y < kSize; ++y) {
      if (v.y + y < 0 || v.y + y >= kH) continue;
      const uint8_t* srow = GetRowAddress(img, y);
      for (int x = 0; x < kSize; ++x) {
        if (v.x + x < 0 || v.x + x >= kW) continue;
        const uint8_t* s = srow + 4 * x;
        uint8_t* d = &page[(size_t{kW} * (v.y + y) + v.x + x) * 4];
        const uint32_t a = s[3];
        if (a == 0) continue;
        if (a == 255) {
          std::memcpy(d, s, 4);
          continue;
        }
        const uint32_t da = d[3];
        const uint32_t u = (255 - da) * a + 255 * da;
        const uint64_t q = 0xFFFFFFFFu / u;
        for (int c = 0; c < 3; ++c) {
          const uint64_t n = uint64_t{s[c]} * 255 * a + uint64_t{d[c]} * da * (255 - a);
          d[c] = static_cast<uint8_t>((q * n + 0x10000) >> 32);
        }
        d[3] = static_cast<uint8_t>((u * 32897u) >> 23);
      }
    }
  }
  return page;
}

bool PageMatches(const std::vector<uint8_t>& expected) {
  const Plane* page = Slot(kPage);
  for (int y = 0; y < kH; ++y)
    if (std::memcmp(&expected[size_t{4} * kW * y], GetRowAddress(page, y), size_t{4} * kW) != 0) return false;
  // The staging image holds the page too (B, G, R, X per word).
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t w = PresenterImage()[size_t{kW} * y + x] & 0xffffff;
      const uint8_t* e = &expected[(size_t{kW} * y + x) * 4];
      if (w != (uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16)) return false;
    }
  return true;
}

// The reference frame through pixman, on copies of the page, so the engine's pages stay as they are.
struct PixmanFrame {
  std::vector<uint32_t> page = std::vector<uint32_t>(size_t{kW} * kH), staging = std::vector<uint32_t>(size_t{kW} * kH);
  pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, page.data(), kW * 4);
  pixman_image_t* ps = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, staging.data(), kW * 4);
  pixman_image_t* bg = Image(kBackground);
  std::vector<pixman_image_t*> pics;
  std::vector<Mover> movers = StartMovers();

  // Planes are stored bottom row first: pixman sees them upside down, which costs it nothing.
  static pixman_image_t* Image(int slot) {
    Plane* p = Slot(slot);
    return pixman_image_create_bits(PIXMAN_a8r8g8b8, p->width, p->height, reinterpret_cast<uint32_t*>(p->bits),
                                    p->pitch);
  }
  PixmanFrame() {
    for (int i = 0; i < kImages; ++i) pics.push_back(Image(kFirstImage + i));
  }
  ~PixmanFrame() {
    for (pixman_image_t* p : pics) pixman_image_unref(p);
    pixman_image_unref(bg);
    pixman_image_unref(pd);
    pixman_image_unref(ps);
  }
  void Draw() {
    Step(&movers);
    pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, pd, 0, 0, 0, 0, 0, 0, kW, kH);
    for (const Mover& v : movers)
      pixman_image_composite32(PIXMAN_OP_OVER, pics[static_cast<size_t>(v.image)], nullptr, pd, 0, 0, 0, 0, v.x, v.y,
                               kSize, kSize);
    pixman_image_composite32(PIXMAN_OP_SRC, pd, nullptr, ps, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(staging[0]);
  }
};

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Seconds per pixman frame: the best of a few rounds of 10, measured beside each engine case.
double PixmanFrameSeconds() {
  PixmanFrame f;
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const double t0 = Seconds();
    for (int i = 0; i < 10; ++i) f.Draw();
    best = std::min(best, (Seconds() - t0) / 10);
  }
  return best;
}

void BM_Frame_Pixman(benchmark::State& state) {
  SetUp();
  PixmanFrame f;
  for (auto _ : state) f.Draw();
  state.SetItemsProcessed(state.iterations() * kCount);
}

const BlitParam kOver{kBlitSourceAlpha, 0, 255, 0, 0, 0};

// The blend rows' SIMD level for one case: 2 the best the processor has, 1 at most AVX2 (what
// most laptops have), 0 SSE2 (with the SSSE3 rows). Put back to the best when the case ends.
struct SimdLevel {
  explicit SimdLevel(int64_t level) {
    constexpr BlitSimdLevel kLevels[] = {BlitSimdLevel::kSsse3, BlitSimdLevel::kAvx2, BlitSimdLevel::kAvx512};
    SetBlitSimdLevel(kLevels[level]);
  }
  ~SimdLevel() { SetBlitSimdLevel(BestBlitSimdLevel()); }
};

void BM_Frame_Gcopy(benchmark::State& state) {
  SetUp();
  g_multithreading = static_cast<int>(state.range(0));
  SimdLevel simd(state.range(1));
  std::vector<Mover> movers = StartMovers();
  const double reference = PixmanFrameSeconds();
  const double t0 = Seconds();
  for (auto _ : state) {
    Step(&movers);
    CopyPlane(kPage, 0, 0, kBackground, nullptr, nullptr);
    for (const Mover& v : movers) CopyPlane(kPage, v.x, v.y, kFirstImage + v.image, nullptr, &kOver);
    g_d3d_full_upload = 1;
    UpdateScreen(nullptr);
  }
  state.counters["vs_pixman"] = reference / ((Seconds() - t0) / static_cast<double>(state.iterations()));
  if (!PageMatches(ReferenceFrame(movers))) state.SkipWithError("the page differs from the per-pixel frame");
  state.SetItemsProcessed(state.iterations() * kCount);
  g_multithreading = 0;
}

void BM_Frame_SpDraw(benchmark::State& state) {
  SetUp();
  g_multithreading = static_cast<int>(state.range(0));
  SimdLevel simd(state.range(1));
  std::vector<Mover> movers = StartMovers();
  CopyPlane(kPage, 0, 0, kBackground, nullptr, nullptr);
  InitSprites(-1);
  SetSpriteDefaultFlags(kSpriteAlwaysRedraw);
  SetSpriteBackground(kBackground);
  std::vector<Sprite*> sprites;
  for (const Mover& v : movers) sprites.push_back(SetSprite(0, 2, v.x, v.y, kFirstImage + v.image, nullptr, &kOver));
  DrawSprites(-1, nullptr);
  const double reference = PixmanFrameSeconds();
  const double t0 = Seconds();
  for (auto _ : state) {
    Step(&movers);
    for (size_t i = 0; i < sprites.size(); ++i) {
      sprites[i]->x = movers[i].x;
      sprites[i]->y = movers[i].y;
    }
    RECT out;
    DrawSprites(-1, &out);
    g_d3d_full_upload = 1;
    UpdateScreen(nullptr);
  }
  state.counters["vs_pixman"] = reference / ((Seconds() - t0) / static_cast<double>(state.iterations()));
  if (!PageMatches(ReferenceFrame(movers))) state.SkipWithError("the page differs from the per-pixel frame");
  state.SetItemsProcessed(state.iterations() * kCount);
  InitSprites(-1);
  g_multithreading = 0;
}

// The page restored from the background and one sprite per mover drawn over it, shown; sprites
// that only change when moved.
std::vector<Sprite*> StartSpriteFrame(const std::vector<Mover>& movers) {
  CopyPlane(kPage, 0, 0, kBackground, nullptr, nullptr);
  InitSprites(-1);
  SetSpriteDefaultFlags(0);
  SetSpriteBackground(kBackground);
  std::vector<Sprite*> sprites;
  for (const Mover& v : movers) sprites.push_back(SetSprite(0, 2, v.x, v.y, kFirstImage + v.image, nullptr, &kOver));
  DrawSprites(-1, nullptr);
  UpdateScreen(nullptr);
  return sprites;
}

// Each sprite to its mover's place, marked changed where it moved.
void MoveSprites(const std::vector<Sprite*>& sprites, const std::vector<Mover>& movers) {
  for (size_t i = 0; i < sprites.size(); ++i) {
    if (sprites[i]->x == movers[i].x && sprites[i]->y == movers[i].y) continue;
    sprites[i]->x = movers[i].x;
    sprites[i]->y = movers[i].y;
    sprites[i]->flags |= kSpriteChanged;
  }
}

// The staging image must hold a whole conversion of the view page whichever way it was brought up
// to date.
void CheckStagingHoldsPage(benchmark::State& state) {
  std::vector<uint32_t> whole(size_t{kW} * kH);
  ConvertPageRect(Slot(g_view_page), RECT{0, 0, kW, kH}, whole.data(), kW);
  for (size_t i = 0; i < whole.size(); ++i)
    if (((PresenterImage()[i] ^ whole[i]) & 0xffffff) != 0) {
      state.SkipWithError("the staging image differs from the page");
      return;
    }
}

void BM_Frame_SpDrawUpdate(benchmark::State& state) {
  SetUp();
  g_multithreading = 0;
  SimdLevel simd(2);
  const int moving = static_cast<int>(state.range(0));
  const bool full = state.range(1) != 0;
  UsePresenter(state.range(2) != 0);
  std::vector<Mover> movers = StartMovers();
  const std::vector<Sprite*> sprites = StartSpriteFrame(movers);
  const double reference = PixmanFrameSeconds();
  const double t0 = Seconds();
  for (auto _ : state) {
    Step(&movers, moving);
    MoveSprites(sprites, movers);
    DrawSprites(-1, nullptr);
    if (full) ForceWholeConversion();
    UpdateScreen(nullptr);
  }
  state.counters["vs_pixman"] = reference / ((Seconds() - t0) / static_cast<double>(state.iterations()));
  if (!PageMatches(ReferenceFrame(movers))) state.SkipWithError("the page differs from the per-pixel frame");
  state.SetItemsProcessed(state.iterations() * kCount);
  InitSprites(-1);
  UsePresenter(false);
}

void BM_Frame_SpritesRead(benchmark::State& state) {
  SetUp();
  g_multithreading = 0;
  const int read = static_cast<int>(state.range(0));
  UsePresenter(false);
  constexpr int kSprites = 16;
  std::vector<Mover> movers = StartMovers();
  movers.resize(kSprites);
  const std::vector<Sprite*> sprites = StartSpriteFrame(movers);
  uint32_t sum = 0;
  for (auto _ : state) {
    Step(&movers);
    MoveSprites(sprites, movers);
    DrawSprites(-1, nullptr);
    for (int k = 0; k < 4; ++k) {
      const int x = (movers[static_cast<size_t>(k)].x + 32) & 1023, y = (movers[static_cast<size_t>(k)].y + 32) & 511;
      const Plane* page = read == 1 ? GetPlane(kPage) : GetPlaneToRead(kPage);
      sum += GetPlanePixel(page, x, y);
    }
    if (read == 0) ForceWholeConversion();
    UpdateScreen(nullptr);
  }
  benchmark::DoNotOptimize(sum);
  CheckStagingHoldsPage(state);
  InitSprites(-1);
}

void BM_Frame_PanelFilter(benchmark::State& state) {
  SetUp();
  g_multithreading = 0;
  const bool effect = state.range(0) != 0;
  const bool full = state.range(1) != 0;
  UsePresenter(state.range(2) != 0);
  constexpr int kX = 480, kY = 240, kPanelW = 320, kPanelH = 240;
  CopyPlane(kPage, 0, 0, kBackground, nullptr, nullptr);
  UpdateScreen(nullptr);
  Effect* whirl =
      effect ? CreateEffect(Slot(kPage), kX, kY, kPanelW, kPanelH, Slot(kBackground), 0, 0, kPanelW, kPanelH) : nullptr;
  int t = 0;
  for (auto _ : state) {
    ++t;
    if (effect) {
      ApplyWhirlEffect(whirl, 1 + t % 4);
      RenderEffect(whirl);
    } else {
      PageChangeReport report;  // as the builtin: the blur reports the panel
      BlurPlaneHorizontal(Slot(kPage), kX, kY, Slot(kBackground), 0, 0, kPanelW, kPanelH, 1 + t % 6);
    }
    if (full) ForceWholeConversion();
    UpdateScreen(nullptr);
  }
  CheckStagingHoldsPage(state);
  FreeEffect(whirl);
  UsePresenter(false);
}

void BM_Frame_EightBitPage(benchmark::State& state) {
  SetUp();
  g_multithreading = 0;
  const bool full = state.range(0) != 0;
  constexpr int kPage8 = 20, kPicture8 = 21;
  for (int slot : {kPage8, kPicture8}) {
    Plane* p = NewPlane(kW, kH, 8);
    FillWithNoise(p, 31u + static_cast<uint32_t>(slot));
    ReplaceSlotPlane(static_cast<uint32_t>(slot), p);
  }
  g_view_page = kPage8;
  UsePresenter(state.range(1) != 0);
  UpdateScreen(nullptr);
  std::vector<Mover> movers = StartMovers();
  movers.resize(16);
  const RECT square{0, 0, kSize, kSize};
  for (auto _ : state) {
    Step(&movers);
    for (const Mover& v : movers) CopyPlane(kPage8, v.x, v.y, kPicture8, &square, nullptr);
    if (full) ForceWholeConversion();
    UpdateScreen(nullptr);
  }
  CheckStagingHoldsPage(state);
  g_view_page = kPage;
  UsePresenter(false);
}

// One source-alpha pixel through gcopy, against one pixel of pixman OVER: the fixed cost of a blit.
void BM_OnePixel_Gcopy(benchmark::State& state) {
  SetUp();
  g_multithreading = 1;
  const RECT one{31, 31, 32, 32};
  for (auto _ : state) benchmark::DoNotOptimize(CopyPlane(kPage, 100, 100, kFirstImage, &one, &kOver));
  g_multithreading = 0;
}
void BM_OnePixel_Pixman(benchmark::State& state) {
  SetUp();
  PixmanFrame f;
  for (auto _ : state) pixman_image_composite32(PIXMAN_OP_OVER, f.pics[0], nullptr, f.pd, 31, 31, 0, 0, 100, 100, 1, 1);
}

}  // namespace

BENCHMARK(BM_Frame_Pixman)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame_Gcopy)
    ->ArgNames({"mt", "simd"})
    ->ArgsProduct({{0, 1}, {2, 1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Frame_SpDrawUpdate)
    ->ArgNames({"moving", "full", "gdi"})
    ->ArgsProduct({{1000, 100}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Frame_SpritesRead)->ArgNames({"read"})->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Frame_EightBitPage)
    ->ArgNames({"full", "gdi"})
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Frame_PanelFilter)
    ->ArgNames({"effect", "full", "gdi"})
    ->ArgsProduct({{0, 1}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_OnePixel_Gcopy);
BENCHMARK(BM_OnePixel_Pixman);
BENCHMARK(BM_Frame_SpDraw)
    ->ArgNames({"mt", "simd"})
    ->ArgsProduct({{0, 1}, {2, 1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
