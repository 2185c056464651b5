// The sprite builtins reached from scripts through the real builtin table: small scripts run
// headless on script threads; their log_out lines are compared with the expected text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fs/file_system_config.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/palette.h"
#include "script/compiler/compiler.h"
#include "script/vm/builtins.h"
#include "script/vm/script_runner.h"
#include "script/vm/vm_state.h"
#include "shell/config.h"

namespace {

std::vector<std::string>* g_lines = nullptr;

std::string ScriptDir() { return std::string(ENGINE_SOURCE_DIR) + "/tests/sprite/scripts/"; }

std::vector<std::string> Expected(const std::string& name) {
  std::ifstream in(ScriptDir() + name, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SpriteScripts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ENGINE_HEADLESS", "1", 0);
    ASSERT_EQ(BuildMathTables(), 1);
    InitColorMatch();
    g_file_system = 3;
    g_screen_width = 64;
    g_screen_height = 32;
    ASSERT_EQ(StartScriptRuntime(), 1);
  }
  static void TearDownTestSuite() { StopScriptRuntime(); }

  struct Outcome {
    ScriptRunStatus status;
    std::vector<std::string> lines;
  };
  static Outcome Run(const std::string& name) {
    Outcome out{kRunFailed, {}};
    uint32_t result = 0;
    int saved_debug = g_debug_mode;
    g_debug_mode = 1;
    SetCompileScriptDir(ScriptDir().c_str());
    g_lines = &out.lines;
    g_log_line_sink = [](const char* text) { g_lines->push_back(text); };
    out.status = RunScriptToEnd(name.c_str(), &result);
    g_log_line_sink = nullptr;
    g_lines = nullptr;
    g_debug_mode = saved_debug;
    return out;
  }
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
