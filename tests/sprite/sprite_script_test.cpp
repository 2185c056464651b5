// The sprite builtins reached from scripts through the real builtin table: small scripts run
// headless on script threads; their log_out lines are compared with the expected text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/vm/vm_state.h"
#include "tests/support/script_log.h"

namespace {

std::string ScriptDir() { return std::string(ENGINE_SOURCE_DIR) + "/tests/sprite/scripts/"; }

std::vector<std::string> Expected(const std::string& name) { return script_log::ReadLines(ScriptDir() + name); }

class SpriteScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(script_log::StartHeadlessRuntime()); }
  static void TearDownTestSuite() { StopScriptRuntime(); }

  using Outcome = script_log::Outcome;
  static Outcome Run(const std::string& name) { return script_log::Run(ScriptDir(), name); }
};

TEST_F(SpriteScripts, FieldsDrawingLinksAndHitAreas) {
  ::testing::internal::CaptureStderr();
  Outcome out = Run("sprites.c");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, Expected("sprites.out"));
  EXPECT_NE(err.find("LinkSprite"), std::string::npos);
}

TEST_F(SpriteScripts, BadSpriteAddressStopsTheScript) {
  ::testing::internal::CaptureStderr();
  Outcome out = Run("bad_sprite.c");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.status, kRunFailed);
  EXPECT_EQ(out.lines, Expected("bad_sprite.out"));
  EXPECT_EQ(g_last_runtime_error.load(), kErrBadAddress);
}

}  // namespace
