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
#include "tests/support/script_log.h"

namespace {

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
  ASSERT_EQ(StartScriptRuntime(), 1);
  script_log::Outcome out = script_log::Run(dir, "sound.c");
  StopScriptRuntime();
  SetCurrentDir(saved_dir);
  DestroyPlatformWindow(g_frame_hwnd);
  g_frame_hwnd = nullptr;

  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 7u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "sound.out"));
}

}  // namespace
