// A sound device on the null sink with its clock in the test's hand: AdvanceMs plays that much.
// With StartCapture the device records its mix, and FinishCapture reads the recording back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/sound_decode.h"
#include "audio/sound_device.h"
#include "audio/sound_slot.h"
#include "audio/sound_stream.h"
#include "audio/sound_buffer.h"
#include "audio_support.h"
#include "capture_support.h"
#include "platform/audio_out.h"
#include "platform/window.h"
#include "core/config.h"
#include "core/subsystem_services.h"
#include "tests/support/wait_until.h"

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ENGINE_HEADLESS", "1", 1);
    ASSERT_EQ(PlatformInit(), 1);
    SetConfigDefaults();
    g_file_system = 3;
    g_primary_format = 7;  // 22,050 Hz, 16 bits, stereo
    g_sound_margin_ms = 0;
    SetAudioOutManualClock(true);
    ASSERT_EQ(InitDirectSound(), 1);
    ASSERT_TRUE(AudioOutIsNullSink());
  }
  void TearDown() override {
    ShutdownDirectSound();
    SetAudioOutManualClock(false);
    g_primary_format = 7;
    g_sound_margin_ms = 0;
    PlatformTerm();
    SetConfigDefaults();
  }

  // Plays ms milliseconds of output (at the output rate), counting time played so far so that
  // steps add up to whole frames of the total.
  void AdvanceMs(int ms) {
    const int64_t rate = MixOutputRate();
    const int64_t before = rate * played_ms_ / 1000;
    played_ms_ += ms;
    AdvanceAudioOut(static_cast<int>(rate * played_ms_ / 1000 - before));
  }
  int64_t played_ms_ = 0;

  // Reopens the device recording its mix into a file of the test's own.
  void StartCapture() {
    ShutdownDirectSound();
    capture_path_ = audio_test::WriteTemp("capture.wav", {});
    setenv("ENGINE_AUDIO_CAPTURE", capture_path_.c_str(), 1);
    ASSERT_EQ(InitDirectSound(), 1);
    unsetenv("ENGINE_AUDIO_CAPTURE");
    played_ms_ = 0;
  }
  // Closes the device (which completes the file) and reads what it recorded.
  audio_test::Capture FinishCapture() {
    ShutdownDirectSound();
    audio_test::Capture c;
    EXPECT_TRUE(audio_test::ReadCapture(capture_path_, &c));
    return c;
  }
  std::string capture_path_;

  // Waits (bounded) until pred holds; streaming threads poll every 10 ms.
  template <typename Pred>
  static bool WaitFor(Pred pred) {
    return test_support::WaitUntil(pred);
  }

  static std::string Wave(const std::string& name, int channels, int rate, int bits, int frames) {
    audio_test::Bytes data(static_cast<size_t>(frames) * channels * bits / 8);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    return audio_test::WriteTemp(name, audio_test::PcmWave(channels, rate, bits, data));
  }
};
