// The snd_* builtins from a script, served by the request server on this (UI) thread.
#include <cstdint>
#include <fstream>
#include <iterator>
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
  script_log::Outcome out = script_log::RunWithFrameWindow(dir, "sound.c", "SOUND_SCRIPT_TEST");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 7u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "sound.out"));
}

// A script sets volume 50 and pan 50 and leaves the tone playing: in the recorded mix the right
// channel is 10 dB under the sound's own level and the left channel 10 dB under the right.
TEST_F(SoundTest, ScriptVolumeAndPanAreHeardInDecibels) {
  StartCapture();
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  // As RunWithFrameWindow, but the runtime (which frees the slots) stops only after the tone played.
  WindowCreateInfo info;
  info.class_name = "SOUND_LEVELS_TEST";
  info.client_width = 32;
  info.client_height = 32;
  info.proc = DefWindowProc;
  g_frame_hwnd = CreatePlatformWindow(info);
  ASSERT_NE(g_frame_hwnd, nullptr);
  const std::string saved_dir = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(HostPathToEngine(dir)));
  ASSERT_EQ(StartScriptRuntime(), 1);
  const script_log::Outcome out = script_log::Run(dir, "levels.c");
  AdvanceMs(300);
  StopScriptRuntime();
  SetCurrentDir(saved_dir);
  DestroyPlatformWindow(g_frame_hwnd);
  g_frame_hwnd = nullptr;
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "levels.out"));
  const audio_test::Capture cap = FinishCapture();
  ASSERT_EQ(cap.frames(), 14400u);
  // The tone as stored: 8-bit samples around 128.
  std::ifstream in(dir + "tone.wav", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> tone;
  for (size_t i = 44; i < file.size(); ++i) tone.push_back(static_cast<float>(file[i] - 128) / 128.0f);
  const double own = audio_test::Rms(tone);
  const double left = audio_test::Rms(cap.Channel(0, 2400, 9600)), right = audio_test::Rms(cap.Channel(1, 2400, 9600));
  EXPECT_NEAR(audio_test::Db(right / own), -10.0, 0.3);
  EXPECT_NEAR(audio_test::Db(left / right), -10.0, 0.01);
}

TEST_F(SoundTest, ScriptPassesEffectBlocks) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  script_log::Outcome out = script_log::RunWithFrameWindow(dir, "effects.c", "SOUND_SCRIPT_TEST");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 3u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "effects.out"));
}

}  // namespace
