// The snd_* builtins from a script, served by the request server on this (UI) thread.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtins.h"
#include "script/vm/context.h"
#include "shell/script_runner.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "shell/frame_window.h"
#include "sound_fixture.h"
#include "tests/support/script_log.h"

namespace {

// Runs a script that leaves its sounds playing with the mix recorded, plays ms milliseconds more
// (the runtime, which frees the slots, stops only after that) and returns the recording.
class ScriptCaptureTest : public SoundTest {
 protected:
  audio_test::Capture RunAndRecord(const std::string& dir, const char* script, const char* expected, int ms) {
    StartCapture();
    const script_log::Outcome out =
        script_log::RunWithFrameWindow(dir, script, "SOUND_CAPTURE_TEST", [this, ms] { AdvanceMs(ms); });
    EXPECT_EQ(out.status, kRunReturned);
    EXPECT_EQ(out.lines, script_log::ReadLines(dir + expected));
    return FinishCapture();
  }
};

// Each script prints what the builtins gave and returns a number of its own.
TEST_F(SoundTest, ScriptDrivesTheSoundBuiltins) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  const struct {
    const char* name;
    uint32_t result;
  } scripts[] = {{"sound", 7}, {"position_effects", 5}};
  for (const auto& s : scripts) {
    script_log::Outcome out = script_log::RunWithFrameWindow(dir, std::string(s.name) + ".c", "SOUND_SCRIPT_TEST");
    EXPECT_EQ(out.status, kRunReturned) << s.name;
    EXPECT_EQ(out.result, s.result) << s.name;
    EXPECT_EQ(out.lines, script_log::ReadLines(dir + s.name + ".out")) << s.name;
  }
}

// A script sets volume 50 and pan 50 and leaves the tone playing: in the recorded mix the right
// channel is 10 dB under the sound's own level and the left channel 10 dB under the right.
TEST_F(ScriptCaptureTest, ScriptVolumeAndPanAreHeardInDecibels) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  const audio_test::Capture cap = RunAndRecord(dir, "levels.c", "levels.out", 300);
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

// A script puts an echo (wet 50 %, feedback 50 %, left 50 ms, right 120 ms) on a click of level
// 0.5 stored at the output rate: the recording holds the dry half of the click (0.25), on each
// side the wet half again after that side's delay (0.25) and, fed back at 50 %, halving after each
// further delay, and silence everywhere else.
TEST_F(ScriptCaptureTest, ScriptEchoIsHeardAtItsDelaysAndLevels) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  const audio_test::Capture cap = RunAndRecord(dir, "echo.c", "echo.out", 300);
  ASSERT_EQ(cap.rate, 48000);
  ASSERT_GE(cap.frames(), 14400u);
  // Each repeat after the first is the one before at the feedback of 50 %; the echo ends with
  // the sound (12,000 frames).
  constexpr size_t kSoundFrames = 12000;
  const size_t delay[2] = {2400, 5760};  // 50 ms and 120 ms at 48 kHz
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<float> want(cap.frames(), 0.0f);
    want[0] = 0.25f;
    float level = 0.25f;
    for (size_t f = delay[ch]; f < kSoundFrames; f += delay[ch], level *= 0.5f) want[f] = level;
    const std::vector<float> x = cap.Channel(ch, 0, cap.frames());
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], want[i], 1e-6f) << "channel " << ch << " frame " << i;
  }
}

TEST_F(SoundTest, ScriptPassesEffectBlocks) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/audio/";
  script_log::Outcome out = script_log::RunWithFrameWindow(dir, "effects.c", "SOUND_SCRIPT_TEST");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 3u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "effects.out"));
}

}  // namespace
