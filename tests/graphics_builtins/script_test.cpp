// The graphics builtins reached from scripts through the real builtin table: small scripts run
// headless on script threads; their log_out lines are compared with the expected text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_font.h"
#include "graphics/core/font.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "tests/support/script_log.h"

namespace {

// The path ends in a slash because Run and Expected append bare file names to it.
std::string ScriptDir() { return std::string(ENGINE_SOURCE_DIR) + "/tests/graphics_builtins/scripts/"; }

// The script runtime is started once for the whole suite and shared by its tests, while the box
// font is installed and removed around each one.
class GraphicsScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(script_log::StartHeadlessRuntime()); }
  static void TearDownTestSuite() { StopScriptRuntime(); }
  void SetUp() override { SetGlyphProvider(&box_font::kProvider); }
  void TearDown() override { SetGlyphProvider(nullptr); }

  using Outcome = script_log::Outcome;
  static Outcome Run(const std::string& name) { return script_log::Run(ScriptDir(), name); }
  static std::vector<std::string> Expected(const std::string& name) {
    return script_log::ReadLines(ScriptDir() + name);
  }
};

TEST_F(GraphicsScripts, PlaneInfoAddressesReachThePixels) {
  Outcome out = Run("plane_info.c");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, Expected("plane_info.out"));
}

TEST_F(GraphicsScripts, DrawingPalettesAndText) {
  // The script draws "42" at height 8, so two 4-pixel digits fill x 0 to 7: its pixel at x = 7 is
  // lit and the one at x = 8 is not.
  Outcome out = Run("draw_and_text.c");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, Expected("draw_and_text.out"));
}

TEST_F(GraphicsScripts, BadRecordAddressStopsTheScript) {
  ::testing::internal::CaptureStderr();
  Outcome out = Run("bad_record.c");
  std::string err = ::testing::internal::GetCapturedStderr();
  // The script logs one line and then gives ginfo the address 256, so the run must end as failed,
  // without the line logged after that call.
  EXPECT_EQ(out.status, kRunFailed);
  EXPECT_EQ(out.lines, Expected("bad_record.out"));
  EXPECT_EQ(g_last_runtime_error.load(), kErrBadAddress);
  EXPECT_EQ(g_stop_flag.load(), 0);  // cleared once every thread has ended
}

}  // namespace
