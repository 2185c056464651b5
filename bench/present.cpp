// The screen update of a full 1280 x 720 view page (convert into the staging image and hand it to
// the headless presenter), in Direct3D mode (gdi:0) and GDI mode (gdi:1), beside its reference in
// the same run:
//   32-bit page update    vs memcpy of the same bytes
//   24-bit page update    vs pixman SRC from r8g8b8 to x8r8g8b8 (the same conversion)
//   16- and 8-bit updates (no reference: table look-ups)
//   one 64 x 64 sprite moving over a page of 32, 24 or 16 bits, then the update (gdi:0/1),
//   converting the whole page (full:1, as before the change map) or what sp_draw changed (full:0)
//   clear + update frames, as a script that only clears and updates does them (frames per second
//   in the counter "fps"): once driven from C++, once as a real script on a script thread
// BM_Update also reports "vs_memcpy": its time per update over that of a memcpy of the page's
// 1280 x 720 x 4 bytes measured in the same run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_presenter.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/palette.h"
#include "graphics/core/plane.h"
#include "graphics/display/presenter.h"
#include "graphics/sprite/sprite.h"
#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtin_table.h"
#include "shell/script_runner.h"
#include "core/config.h"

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
    UsePresenter(false);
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

double Seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Seconds of one memcpy of a whole 32-bit page (best of a few rounds of 20).
double MemcpySeconds() {
  std::vector<uint32_t> src(size_t{kW} * kH, 0x12345678u), dst(size_t{kW} * kH);
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const double t0 = Seconds();
    for (int i = 0; i < 20; ++i) {
      std::memcpy(dst.data(), src.data(), src.size() * 4);
      benchmark::DoNotOptimize(dst[i]);
    }
    best = std::min(best, (Seconds() - t0) / 20);
  }
  return best;
}

void BM_Update(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  Setup(depth);
  UsePresenter(state.range(1) != 0);
  const double copy = MemcpySeconds();
  const double t0 = Seconds();
  for (auto _ : state) {
    ForceWholeConversion();
    UpdateScreen(nullptr);
    benchmark::DoNotOptimize(PresenterImage()[0]);
  }
  const double per_update = (Seconds() - t0) / static_cast<double>(state.iterations());
  state.counters["vs_memcpy"] = per_update / copy;
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 4);
  UsePresenter(false);
}
BENCHMARK(BM_Update)
    ->ArgNames({"depth", "gdi"})
    ->ArgsProduct({{32, 24, 16, 8}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_UpdateMovingSprite(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const bool full = state.range(2) != 0;
  Plane* page = Setup(depth);
  UsePresenter(state.range(1) != 0);
  Plane* background = NewPlane(kW, kH, depth);
  std::memcpy(background->bits, page->bits, static_cast<size_t>(page->pitch) * kH);
  ReplaceSlotPlane(1, background);
  Plane* picture = NewPlane(64, 64, depth);
  std::memset(picture->bits, 0x5A, static_cast<size_t>(picture->pitch) * 64);
  ReplaceSlotPlane(2, picture);
  InitSprites(-1);
  SetSpriteDefaultFlags(0);
  SetSpriteBackground(1);
  const BlitParam copy{kBlitCopy, 0, 255, 0, 0, 0};
  Sprite* sprite = SetSprite(0, 2, 100, 100, 2, nullptr, &copy);
  DrawSprites(-1, nullptr);
  UpdateScreen(nullptr);
  int step = 0;
  for (auto _ : state) {
    sprite->x = 100 + (++step % 200) * 5;
    sprite->flags |= kSpriteChanged;
    DrawSprites(-1, nullptr);
    if (full) ForceWholeConversion();
    UpdateScreen(nullptr);
    benchmark::DoNotOptimize(PresenterImage()[0]);
  }
  InitSprites(-1);
  ReplaceSlotPlane(1, nullptr);
  ReplaceSlotPlane(2, nullptr);
  UsePresenter(false);
}
BENCHMARK(BM_UpdateMovingSprite)
    ->ArgNames({"depth", "gdi", "full"})
    ->ArgsProduct({{32, 24, 16}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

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

// The same frames as a script: main clears the view page and updates, kFrames times, on a script
// thread of the runtime (each builtin call ends the slice, as in a game).
constexpr int kFrames = 300;

void BM_ScriptClearAndUpdate(benchmark::State& state) {
  Setup(24);
  static bool ready = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench_present_scripts";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "builtins.h") << MakeTrapHeader();
    std::ofstream(dir / "frames.c") << "#include \"builtins.h\"\n"
                                       "int main() {\n"
                                       "  int i;\n"
                                       "  for (i = 0; i < "
                                    << kFrames
                                    << "; i++) {\n"
                                       "    gclear(0, 0, i);\n"
                                       "    update(0);\n"
                                       "  }\n"
                                       "  return 7;\n"
                                       "}\n";
    g_file_system = 3;
    SetCompileScriptDir((dir.string() + "/").c_str());
    return StartScriptRuntime() == 1;
  }();
  if (!ready) {
    state.SkipWithError("no script runtime");
    return;
  }
  // The runtime made its own view page: keep the presenter's page of the screen size.
  Setup(24);
  const int presents = g_upload_record.presents, uploads = g_upload_record.uploads;
  for (auto _ : state) {
    uint32_t result = 0;
    if (RunScriptToEnd("frames.c", &result) != kRunReturned || result != 7) {
      state.SkipWithError("the script did not run");
      return;
    }
  }
  const int frames = kFrames * static_cast<int>(state.iterations());
  if (g_upload_record.presents - presents != frames || g_upload_record.uploads - uploads != frames) {
    state.SkipWithError("not every frame was presented");
    return;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptClearAndUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
