// The p3d builtins reached from a script through the real builtin table, with a model file the
// test writes into the script's current folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fs/file_system_config.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/palette.h"
#include "p3d_test_support.h"
#include "platform/path.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtins.h"
#include "shell/script_runner.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "tests/support/script_log.h"

namespace {

namespace fs = std::filesystem;
using namespace p3dtest;

// The script's log is the result under test: scene.c drives the builtins and logs return values
// and pixels, and those lines are compared with scene.out.
TEST(P3dScript, DrivesTheRendererThroughTheBuiltins) {
  // The final 0 keeps a value already set in the environment.
  setenv("ENGINE_HEADLESS", "1", 0);
  ASSERT_EQ(BuildMathTables(), 1);
  InitColorMatch();
  const int saved_fs = g_file_system;
  g_file_system = 3;
  g_screen_width = 64;
  g_screen_height = 48;
  const fs::path dir = fs::temp_directory_path() / ("p3d_script_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  // The script loads the model by bare file name, so the working folder must change before it
  // runs.
  fs::current_path(dir);
  // Drawn at depth 10 with scale 256, the half-width 1 spans 256 * 1 / 10 = 25 pixels, so the
  // centre pixel (32, 24) is covered and the corner (0, 0) is not.
  const std::vector<uint8_t> model =
      ModelBytes(2.0f, {-1, 1, 0, 1, 1, 0, 1, -1, 0, -1, -1, 0}, {Face(0, 1, 2), Face(0, 2, 3)});
  {
    // The inner scope closes the stream, flushing the model to disk before the script opens it.
    std::ofstream out("square.p3m", std::ios::binary);
    out.write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
  }
  InvalidatePathCache();

  ASSERT_EQ(StartScriptRuntime(), 1);
  const std::string script_dir = std::string(ENGINE_SOURCE_DIR) + "/tests/p3d/scripts/";
  script_log::Outcome out = script_log::Run(script_dir, "scene.c");
  StopScriptRuntime();

  // EXPECT rather than ASSERT, so a mismatch still reaches the restoring steps below.
  EXPECT_NE(out.status, kRunReturned);  // stopped by the bad address at the end
  EXPECT_EQ(out.lines, script_log::ReadLines(script_dir + "scene.out"));

  g_file_system = saved_fs;
  // Leave the temporary folder before deleting it.
  fs::current_path(old);
  fs::remove_all(dir);
  InvalidatePathCache();
}

}  // namespace
