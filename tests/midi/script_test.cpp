// The midi_* builtins from a script, served by the request server on this (UI) thread.
#include <string>

#include "midi_fixture.h"
#include "platform/path.h"
#include "script/vm/script_runner.h"
#include "shell/frame_window.h"
#include "tests/support/script_log.h"

namespace {

TEST_F(MidiTest, ScriptDrivesTheMidiBuiltins) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/midi/";
  WindowCreateInfo info;
  info.class_name = "MIDI_SCRIPT_TEST";
  info.client_width = 32;
  info.client_height = 32;
  info.proc = DefWindowProc;
  g_frame_hwnd = CreatePlatformWindow(info);
  ASSERT_NE(g_frame_hwnd, nullptr);
  const std::string saved_dir = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(HostPathToEngine(dir)));
  ASSERT_EQ(StartScriptRuntime(), 1);
  script_log::Outcome out = script_log::Run(dir, "midi.c");
  StopScriptRuntime();
  SetCurrentDir(saved_dir);
  DestroyPlatformWindow(g_frame_hwnd);
  g_frame_hwnd = nullptr;

  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 5u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "midi.out"));
}

}  // namespace
