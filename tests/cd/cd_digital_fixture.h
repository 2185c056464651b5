// The CD player with a sound device on the null sink whose clock the test moves: the mix is
// pulled by hand, in steps the voice's feeding thread is given time to keep up with.
#pragma once

#include <chrono>
#include <thread>

#include "audio/cd_voice.h"
#include "audio/sound_buffer.h"
#include "audio/sound_device.h"
#include "cd_fixture.h"
#include "platform/audio_out.h"

class CdVoiceTest : public CdTest {
 protected:
  void SetUp() override {
    CdTest::SetUp();
    g_primary_format = 7;  // 22,050 Hz, 16 bits, stereo
    SetAudioOutManualClock(true);
    ASSERT_EQ(InitDirectSound(), 1);
  }
  void TearDown() override {
    ShutdownCdAudio();
    ShutdownDirectSound();
    SetAudioOutManualClock(false);
    CdTest::TearDown();
  }

  // Waits (bounded) until the voices have read all they have room for.
  static void WaitForFeeder() {
    for (int i = 0; i < 2000 && !CdVoicesCaughtUp(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(CdVoicesCaughtUp());
  }
  // Pulls frames of the mix (22,050 a second) in steps of at most a second.
  std::vector<int16_t> Mix(int frames) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    for (int done = 0; done < frames;) {
      WaitForFeeder();
      const int n = std::min(22050, frames - done);
      MixSoundBuffers(out.data() + 2 * done, n, nullptr);
      done += n;
    }
    WaitForFeeder();
    return out;
  }
  void MixMs(int ms) { Mix(static_cast<int>(22050LL * ms / 1000)); }
};
