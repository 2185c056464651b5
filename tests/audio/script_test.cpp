// The snd_* builtins from a script, served by the request server on this (UI) thread.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "script/compiler/compiler.h"
#include "script/vm/builtins.h"
#include "script/vm/context.h"
#include "script/vm/script_runner.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "shell/frame_window.h"
#include "sound_fixture.h"

namespace {

std::vector<std::string> g_lines;

TEST_F(SoundTest, ScriptDrivesTheSoundBuiltins) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  WindowCreateInfo info;
  info.class_name = "SOUND_SCRIPT_TEST";
  info.client_width = 32;
  info.client_height = 32;
  info.proc = DefWindowProc;
  g_frame_hwnd = CreatePlatformWindow(info);
  ASSERT_NE(g_frame_hwnd, nullptr);
  const std::string saved_dir = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(HostPathToEngine(dir)));
  g_debug_mode = 1;
  ASSERT_EQ(StartScriptRuntime(), 1);
  SetCompileScriptDir(dir.c_str());
  g_lines.clear();
  g_log_line_sink = [](const char* text) { g_lines.push_back(text); };
  uint32_t result = 0;
  const ScriptRunStatus status = RunScriptToEnd("sound.c", &result);
  g_log_line_sink = nullptr;
  StopScriptRuntime();
  SetCurrentDir(saved_dir);
  DestroyPlatformWindow(g_frame_hwnd);
  g_frame_hwnd = nullptr;

  EXPECT_EQ(status, kRunReturned);
  EXPECT_EQ(result, 7u);
  std::ifstream in(dir + "sound.out");
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);) want.push_back(line);
  EXPECT_EQ(g_lines, want);
}

}  // namespace
