// Opening the real sound device: on a machine without a sound card the sound library's own
// complaints stay off stderr (the engine says once that sound is off, and why).
#include <gtest/gtest.h>

#include <string>

#include "platform/audio_out.h"

namespace {

bool Silence(float* out, int frames, void*) {
  for (int i = 0; i < 2 * frames; ++i) out[i] = 0.0f;
  return false;
}

TEST(SoundDeviceOpen, SaysNothingOnStderrAndKnowsWhyItFailed) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    AudioOutFormat got;
    std::string why;
    testing::internal::CaptureStderr();
    const bool opened = OpenSdlAudioOut(AudioOutFormat{}, Silence, nullptr, &got, &why);
    if (opened) CloseSdlAudioOut();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    if (!opened) {
      EXPECT_NE(why, "");
    }
  }
}

}  // namespace
