// The CD player with a sound device on the null sink whose clock the test moves: the mix is
// pulled by hand, in steps the voice's feeding thread is given time to keep up with.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/cd_voice.h"
#include "audio/resampler.h"
#include "audio/sound_buffer.h"
#include "audio/sound_device.h"
#include "cd_fixture.h"
#include "platform/audio_out.h"
#include "tests/support/wait_until.h"

class CdVoiceTest : public CdTest {
 protected:
  void SetUp() override {
    CdTest::SetUp();
    g_primary_format = 7;  // what scripts are told; the mix itself runs at the device's rate
    SetAudioOutManualClock(true);
    ASSERT_EQ(InitDirectSound(), 1);
  }
  void TearDown() override {
    ShutdownCdAudio();
    ShutdownDirectSound();
    SetAudioOutManualClock(false);
    CdTest::TearDown();
  }

  // Waits until the voices have read all they have room for; the bound is generous, since the
  // feeder thread may get little of a loaded machine.
  static void WaitForFeeder() { ASSERT_TRUE(test_support::WaitUntil(CdVoicesCaughtUp)); }
  // Pulls frames of the mix (float stereo at the output rate) in steps of at most a second.
  std::vector<float> Mix(int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    const int rate = MixOutputRate();
    for (int done = 0; done < frames;) {
      WaitForFeeder();
      const int n = std::min(rate, frames - done);
      MixSoundBuffers(out.data() + 2 * done, n, nullptr);
      done += n;
    }
    WaitForFeeder();
    return out;
  }
  void MixMs(int ms) { Mix(static_cast<int>(int64_t{MixOutputRate()} * ms / 1000)); }
  // Output frames of ms milliseconds.
  static int Frames(int ms) { return static_cast<int>(int64_t{MixOutputRate()} * ms / 1000); }

  // Checks out[from .. from + count) against a 44,100 Hz source resampled to the output rate:
  // sample(k, channel) gives source frame k (from the play's start) as stored. Output frame
  // from + j lies at source position j * 44100 / rate, where a band-limited resampler of a straight
  // line gives the line itself, so the sources here are ramps; frames within the filter's reach of
  // a jump of the ramp, or of the play's start, are not compared. tol is in 16-bit steps.
  template <typename Sample>
  static void ExpectResampled(const std::vector<float>& out, int from, int count, Sample sample, double tol = 4.0) {
    const double ratio = 44100.0 / MixOutputRate();
    constexpr int kReach = kResampleHalfTaps + 2;  // the filter's half-width in source frames
    int compared = 0;
    for (int j = 0; j < count; ++j) {
      const double pos = j * ratio;
      const int64_t k = static_cast<int64_t>(pos);
      if (k < kReach) continue;
      bool jump = false;
      for (int64_t m = k - kReach; m < k + kReach && !jump; ++m) {
        jump = std::abs(sample(m + 1, 0) - sample(m, 0)) > 1000;
      }
      if (jump) continue;
      const double f = pos - static_cast<double>(k);
      for (int c = 0; c < 2; ++c) {
        const double want = sample(k, c) + f * (sample(k + 1, c) - sample(k, c));
        ASSERT_NEAR(out[2 * static_cast<size_t>(from + j) + c] * 32768.0, want, tol)
            << "frame " << from + j << " channel " << c;
      }
      ++compared;
    }
    EXPECT_GT(compared, count / 2);
  }
  static void ExpectSilent(const std::vector<float>& out) {
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  }
};
