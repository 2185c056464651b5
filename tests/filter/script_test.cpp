// The filter and effect builtins through the real builtin table: a script run headless, its
// log_out lines compared with the expected text; handlers called with argument words for the
// key conversions; the effect slots emptied at the runtime's end.
#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
