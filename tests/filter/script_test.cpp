// The filter and effect builtins through the real builtin table: a script run headless, its
// log_out lines compared with the expected text; handlers called with argument words for the
// key conversions; the effect slots emptied at the runtime's end.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter_test_support.h"
#include "fs/file_system_config.h"
#include "graphics/core/palette.h"
#include "graphics/filter/effect.h"
#include "script/builtins/builtins_filter.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtins.h"
#include "shell/runtime.h"
#include "shell/script_runner.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "tests/support/script_log.h"

namespace {

std::string ScriptDir() { return std::string(ENGINE_SOURCE_DIR) + "/tests/filter/scripts/"; }

TEST(FilterScripts, BuiltinsFromAScriptAndEffectsFreedAtTheEnd) {
  ASSERT_TRUE(script_log::StartHeadlessRuntime());
  script_log::Outcome out = script_log::Run(ScriptDir(), "filters.c");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 1u);
  EXPECT_EQ(out.lines, script_log::ReadLines(ScriptDir() + "filters.out"));
  EXPECT_NE(g_effects[1], nullptr);
  StopScriptRuntime();
  for (Effect* e : g_effects) EXPECT_EQ(e, nullptr);
}

class FilterHandlerTest : public filter_test::FilterTest {};

// Argument words in a block of script memory, as the dispatcher hands them over.
TEST_F(FilterHandlerTest, KeysAreConvertedForTheSource) {
  using namespace filter_test;
  // A palette-index key keys a true-colour source by that entry's colour.
  g_screen_palette[5] = RGBQUAD{0x00, 0x00, 0xFF, 0};
  Plane* src = MakePlane(2, 4, 1, 32);
  Plane* dst = MakePlane(1, 4, 1, 32);
  Set(src, 0, 0, 0xFF0000);
  Set(src, 1, 0, 0x00FF00);
  Set(dst, 0, 0, 0x0000AA);
  int32_t args[] = {1, 0, 2, 0, 0x01000005};
  EXPECT_EQ(bi_freemap(args), 1);
  EXPECT_EQ(Get(dst, 0, 0), 0x0000AAu);
  EXPECT_EQ(Get(dst, 1, 0), 0x00FF00u);
  // A negative key other than -1 means no key too.
  int32_t no_key[] = {1, 0, 2, 0, -2};
  EXPECT_EQ(bi_freemap(no_key), 1);
  EXPECT_EQ(Get(dst, 0, 0), 0xFF0000u);
  // An RGB key keys an 8-bit source by its nearest palette entry.
  Plane* s8 = MakePlane(3, 2, 1, 8);
  Plane* d8 = MakePlane(4, 2, 1, 8);
  Set(s8, 0, 0, 5);
  Set(s8, 1, 0, 6);
  Set(d8, 0, 0, 9);
  int32_t rgb_key[] = {4, 0, 3, 0, static_cast<int32_t>(ColorToRgb(0x01000005))};
  EXPECT_EQ(bi_smooth(rgb_key), 1);
  EXPECT_EQ(Get(d8, 0, 0), ColorToIndex(0xFF0000) == 5 ? 9u : 5u);
  EXPECT_EQ(Get(d8, 1, 0), 6u);
}

// A RECT in script memory, as a script passes one.
int32_t ScriptRect(int l, int t, int r, int b) {
  const VmAddr a = ArenaAlloc(sizeof(RECT));
  const RECT rect{l, t, r, b};
  std::memcpy(VmHost(a), &rect, sizeof rect);
  return static_cast<int32_t>(a);
}

// Slot words that name no plane: an empty slot, past the table, negative. The filters refuse them
// with 0 (rotate always answers 1) and stop no script.
TEST_F(FilterHandlerTest, SlotsWithoutAPlaneAreRefused) {
  using namespace filter_test;
  MakePlane(1, 8, 8, 32, 7);
  MakePlane(2, 8, 8, 32, 9);
  const std::vector<uint8_t> before = Pixels(GetPlane(1));
  ScriptContext ctx{};
  g_current_context = &ctx;
  for (int32_t none : {5, 1024, -1, INT32_MIN}) {
    SCOPED_TRACE(none);
    struct Case {
      const char* name;
      BuiltinHandler handler;
      std::vector<int32_t> args;
      int32_t want;
    };
    const Case cases[] = {
        {"scroll", bi_scroll, {none, 0, 1, 1}, 0},
        {"fire", bi_fire, {none, 0}, 0},
        {"noise", bi_noise, {none, 0, 5}, 0},
        {"slice", bi_slice, {none, 0, 5}, 0},
        {"monotone", bi_monotone, {none, 0, 0, 0xFFFFFF}, 0},
        {"tiled dst", bi_tiled, {none, 0, 2, 0, 0, 65536}, 0},
        {"tiled src", bi_tiled, {1, 0, none, 0, 0, 65536}, 0},
        {"smooth dst", bi_smooth, {none, 0, 2, 0, -1}, 0},
        {"smooth src", bi_smooth, {1, 0, none, 0, -1}, 0},
        {"gradation dst", bi_gradation, {none, 0, 0, 2, 0}, 0},
        {"gradation src", bi_gradation, {1, 0, 0, none, 0}, 0},
        {"mosaic src", bi_mosaic, {1, 0, 0, none, 0, 2, 2}, 0},
        {"blur src", bi_blur, {1, 0, 0, none, 0, 2}, 0},
        {"freemap src", bi_freemap, {1, 0, none, 0, -1}, 0},
        {"rotate dst", bi_rotate, {none, 0, 2, 0, 0, -1}, 1},
        {"rotate src", bi_rotate, {1, 0, none, 0, 0, -1}, 1},
    };
    for (const Case& c : cases) {
      std::vector<int32_t> words = c.args;
      words.resize(8);
      EXPECT_EQ(c.handler(words.data()), c.want) << c.name;
    }
  }
  g_current_context = nullptr;
  EXPECT_NE(ctx.state, kScriptAborted);
  EXPECT_EQ(Pixels(GetPlane(1)), before);
}

// A rectangle argument is the area the filter works on: scroll wraps inside it, and rotate's
// destination covers its pixels up to right - 1 and bottom - 1.
TEST_F(FilterHandlerTest, RectanglesAreTheAreasWorkedOn) {
  using namespace filter_test;
  Plane* p = MakePlane(1, 8, 8, 32);
  auto original = [](int x, int y) { return static_cast<uint32_t>(0x010000 * x + y); };
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) Set(p, x, y, original(x, y));
  int32_t scroll[] = {1, ScriptRect(2, 2, 6, 6), 1, -1};
  ASSERT_EQ(bi_scroll(scroll), 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
      // One to the left and one down, wrapping inside the 4 x 4 area.
      const uint32_t want = inside ? original((x - 2 + 1) % 4 + 2, (y - 2 + 3) % 4 + 2) : original(x, y);
      EXPECT_EQ(Get(p, x, y), want) << x << "," << y;
    }

  Plane* dst = MakePlane(3, 8, 8, 32);
  Plane* src = MakePlane(4, 4, 4, 32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) Set(src, x, y, 0xFFFFFF);
  int32_t rotate[] = {3, ScriptRect(2, 1, 6, 7), 4, 0, 0, -1};
  ASSERT_EQ(bi_rotate(rotate), 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(Get(dst, x, y), x >= 2 && x < 6 && y >= 1 && y < 7 ? 0xFFFFFFu : 0u) << x << "," << y;
}

// Effect numbers are 0 to 7 compared unsigned: no other number reaches a slot (not even by its low
// bits), and an empty slot gives 0 for every verb.
TEST_F(FilterHandlerTest, EffectNumbersOutsideTheSlotsAndEmptySlots) {
  using namespace filter_test;
  Plane* dst = MakePlane(1, 16, 16, 32);
  Plane* src = MakePlane(2, 16, 16, 32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) Set(src, x, y, 0xFFFFFF);
  int32_t init[] = {0, 1, 0, 2, 0};
  ASSERT_NE(bi_ef_init(init), 0);
  Effect* live = g_effects[0];
  const int32_t info = static_cast<int32_t>(ArenaAlloc(12));
  for (int32_t n : {8, 16, -8, -1, INT32_MIN, 3}) {
    SCOPED_TRACE(n);
    struct Case {
      const char* name;
      BuiltinHandler handler;
      std::vector<int32_t> args;
    };
    const Case cases[] = {
        {"ef_copy", bi_ef_copy, {n}},
        {"ef_info", bi_ef_info, {n, info}},
        {"ef_rotate", bi_ef_rotate, {n, 8, 8, 65536, 0}},
        {"ef_land", bi_ef_land, {n, 100, 0, 256}},
        {"ef_ball", bi_ef_ball, {n, 40, 100, 200}},
        {"ef_whirl", bi_ef_whirl, {n, 2}},
        {"ef_raster", bi_ef_raster, {n, 3, 16, 4}},
        {"ef_blob", bi_ef_blob, {n, 8, 8, 8, 10}},
        {"ef_water", bi_ef_water, {n}},
    };
    for (const Case& c : cases) {
      std::vector<int32_t> words = c.args;
      words.resize(8);
      EXPECT_EQ(c.handler(words.data()), 0) << c.name;
    }
    int32_t free_args[] = {n};
    EXPECT_EQ(bi_ef_free(free_args), n == 3 ? 1 : 0);  // an empty slot is freed all the same
    int32_t init_args[] = {n, 1, 0, 2, 0};
    if (n != 3) {
      EXPECT_EQ(bi_ef_init(init_args), 0);
    }
  }
  EXPECT_EQ(g_effects[0], live);
  for (int i = 1; i < kEffectSlots; ++i) EXPECT_EQ(g_effects[i], nullptr) << i;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(Get(dst, x, y), 0u) << x << "," << y;  // nothing rendered
  int32_t copy[] = {0};
  EXPECT_EQ(bi_ef_copy(copy), 1);
  EXPECT_EQ(Get(dst, 5, 5), 0xFFFFFFu);
  int32_t free_live[] = {0};
  EXPECT_EQ(bi_ef_free(free_live), 1);
  EXPECT_EQ(g_effects[0], nullptr);
}

}  // namespace
