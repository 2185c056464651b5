// The recorded mix ($ENGINE_AUDIO_CAPTURE) against the decibel definition of volume, pan and
// master settings, and against what band-limited resampling must keep and remove.
#include <cmath>

#include "sound_fixture.h"

namespace {

using audio_test::Capture;
using audio_test::Db;

class MixCaptureTest : public SoundTest {
 protected:
  // A looping stereo sine of amplitude a loaded into slot 0.
  void LoadSine(int rate, double hz, double a, int frames) {
    const std::string file = audio_test::WriteTemp(
        "sine.wav",
        audio_test::PcmWave(2, rate, 16, audio_test::Samples16(audio_test::Sine16(2, rate, hz, a, frames))));
    ASSERT_EQ(LoadSoundSlot(0, file.c_str(), 0), 1);
  }
};

TEST_F(MixCaptureTest, RecordsTheMixAtTheOutputRate) {
  StartCapture();
  LoadSine(48000, 1000, 0.5, 4800);
  ASSERT_EQ(PlaySoundSlot(0, 1), 1);
  AdvanceMs(250);
  const Capture c = FinishCapture();
  EXPECT_EQ(c.rate, 48000);  // the null sink's rate
  EXPECT_EQ(c.channels, 2);
  EXPECT_EQ(c.frames(), 12000u);
  EXPECT_NEAR(audio_test::Rms(c.Channel(0, 0, 12000)), 0.5 / std::sqrt(2.0), 1e-3);
}

// Levels in dB as hundredths of a decibel define them: volume v is LinearToMillibel(v / 100)
// (50 -> -1000 = -10 dB, 10 -> -3322 = -33.22 dB), pan p takes |PanToMillibel(p)| off one channel
// (+-50 -> 10 dB), and the master volume and pan act the same way on everything.
TEST_F(MixCaptureTest, VolumePanAndMasterFollowTheDecibelDefinition) {
  constexpr double kSilent = -1000;
  const struct {
    const char* what;
    int volume, pan, master_volume, master_pan;
    int32_t buffer_mb;  // set on the buffer directly when not 1 (as the movie volume is)
    double left_db, right_db;
  } cases[] = {
      {"volume 100", 100, 0, 100, 0, 1, 0, 0},
      {"volume 50", 50, 0, 100, 0, 1, -10, -10},
      {"volume 10", 10, 0, 100, 0, 1, -33.22, -33.22},
      {"volume 0", 0, 0, 100, 0, 1, kSilent, kSilent},
      {"pan 50", 100, 50, 100, 0, 1, -10, 0},
      {"pan -50", 100, -50, 100, 0, 1, 0, -10},
      {"pan 100", 100, 100, 100, 0, 1, kSilent, 0},
      {"master 50", 100, 0, 50, 0, 1, -10, -10},
      {"master pan -50", 100, 0, 100, -50, 1, 0, -10},
      {"all together", 50, 50, 50, -50, 1, -30, -30},
      {"movie volume 50 (-1505)", 100, 0, 100, 0, -1505, -15.05, -15.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartCapture();
    LoadSine(48000, 1000, 0.5, 4800);
    SetSoundSlotVolume(0, c.volume);
    SetSoundSlotPan(0, c.pan);
    if (c.buffer_mb != 1) {
      ASSERT_EQ(g_sound_slots[0].buffer->SetVolume(c.buffer_mb), kSndOk);
    }
    ASSERT_EQ(SetMasterVolume(c.master_volume), kSndOk);
    ASSERT_EQ(SetMasterPan(c.master_pan), kSndOk);
    ASSERT_EQ(PlaySoundSlot(0, 1), 1);
    AdvanceMs(100);
    const Capture cap = FinishCapture();
    const double full = 0.5 * 32767 / 32768 / std::sqrt(2.0);
    const double want[2] = {c.left_db, c.right_db};
    for (int ch = 0; ch < 2; ++ch) {
      const double rms = audio_test::Rms(cap.Channel(ch, 0, 4800));
      if (want[ch] == kSilent) {
        EXPECT_EQ(rms, 0.0) << "channel " << ch;
      } else {
        EXPECT_NEAR(Db(rms / full), want[ch], 0.01) << "channel " << ch;
      }
    }
  }
}

// Tones near the top of a source's band keep their level; what lies above the output's Nyquist
// frequency, and the images of resampling, stay out of the mix.
TEST_F(MixCaptureTest, ResamplingIsBandLimited) {
  const struct {
    const char* what;
    int rate;
    double keep_hz, drop_hz;  // drop_hz 0: none
    uint32_t play_hz;         // 0: the file's rate
    double played_keep_hz;
  } cases[] = {
      {"19 kHz at 44.1 kHz", 44100, 19000, 0, 0, 19000},
      {"9 kHz at 22.05 kHz", 22050, 9000, 0, 0, 9000},
      {"10 kHz kept and 30 kHz removed at 96 kHz", 96000, 10000, 30000, 0, 10000},
      {"7 kHz at 22.05 kHz played at 33 kHz", 22050, 7000, 0, 33000, 7000.0 * 33000 / 22050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartCapture();
    // Amplitude 0.25 each; one second of whole cycles loops without a seam.
    std::vector<int16_t> s = audio_test::Sine16(2, c.rate, c.keep_hz, 0.25, c.rate);
    if (c.drop_hz > 0) {
      const std::vector<int16_t> d = audio_test::Sine16(2, c.rate, c.drop_hz, 0.25, c.rate);
      for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(s[i] + d[i]);
    }
    const std::string file =
        audio_test::WriteTemp("tone.wav", audio_test::PcmWave(2, c.rate, 16, audio_test::Samples16(s)));
    ASSERT_EQ(LoadSoundSlot(0, file.c_str(), 0), 1);
    if (c.play_hz) {
      ASSERT_EQ(SetSoundSlotFrequency(0, static_cast<int>(c.play_hz)), kSndOk);
    }
    ASSERT_EQ(PlaySoundSlot(0, 1), 1);
    AdvanceMs(200);
    const Capture cap = FinishCapture();
    const std::vector<float> x = cap.Channel(0, 2048, 4096);
    ASSERT_EQ(x.size(), 4096u);
    const double level = audio_test::ToneAmplitude(x, c.played_keep_hz, cap.rate);
    EXPECT_NEAR(Db(level / 0.25), 0.0, 1.0);
    const double rest = audio_test::PeakAmplitudeOutside(x, cap.rate, {c.played_keep_hz}, 200);
    EXPECT_LT(Db(rest / 0.25), -60.0);
  }
}

// The limits of band-limited resampling: flat within 0.1 dB up to 0.45 of the lower of the two
// rates; from half the source's rate (and half the output's, going down) on, at least 80 dB down.
// So a tone near the top of the source's band leaves no image at (source rate - f), and a tone
// above the output's Nyquist frequency no alias at (output rate - f).
TEST_F(MixCaptureTest, ResamplingKeepsThePassbandFlatAndImagesOut) {
  const struct {
    int rate;
    double tone_hz;
    bool passband;    // the tone lies in the passband: its level is kept within 0.1 dB
    double image_hz;  // where its image or alias would land in the 48 kHz mix; 0: none
  } cases[] = {
      {22050, 0.45 * 22050, true, 0},
      {22050, 0.48 * 22050, false, 0.52 * 22050},
      {22050, 0.49 * 22050, false, 0.51 * 22050},
      {11025, 0.45 * 11025, true, 0},
      {11025, 0.49 * 11025, false, 0.51 * 11025},
      {44100, 0.45 * 44100, true, 0},
      {44100, 0.49 * 44100, false, 0.51 * 44100},
      {32000, 0.45 * 32000, true, 0},
      {32000, 0.495 * 32000, false, 0.505 * 32000},
      {96000, 0.45 * 48000, true, 0},
      {96000, 25000, false, 23000},
      {96000, 0.49 * 96000, false, 0.02 * 48000},
      {88200, 0.45 * 48000, true, 0},
      {88200, 26000, false, 22000},
      {48000, 0.45 * 48000, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tone_hz) + " Hz at " + std::to_string(c.rate) + " Hz");
    StartCapture();
    const double a = 0.5 * 32767 / 32768;  // as Sine16 writes 0.5
    const std::string file = audio_test::WriteTemp(
        "edge.wav", audio_test::PcmWave(1, c.rate, 16,
                                        audio_test::Samples16(audio_test::Sine16(1, c.rate, c.tone_hz, 0.5, c.rate))));
    ASSERT_EQ(LoadSoundSlot(0, file.c_str(), 0), 1);
    ASSERT_EQ(PlaySoundSlot(0, 0), 1);
    AdvanceMs(600);
    const Capture cap = FinishCapture();
    ASSERT_EQ(cap.rate, 48000);
    const std::vector<float> x = cap.Channel(0, 4096, 16384);
    ASSERT_EQ(x.size(), 16384u);
    if (c.passband) {
      EXPECT_NEAR(Db(audio_test::ToneAmplitude(x, c.tone_hz, cap.rate) / a), 0.0, 0.1);
    }
    if (c.image_hz > 0) {
      EXPECT_LT(Db(audio_test::ToneAmplitude(x, c.image_hz, cap.rate) / a), -80.0);
    }
  }
}

// A frequency change while a sound plays moves on from the same position: no step in the wave.
TEST_F(MixCaptureTest, FrequencyChangesAreSmooth) {
  StartCapture();
  LoadSine(22050, 441, 0.5, 22050);
  ASSERT_EQ(PlaySoundSlot(0, 1), 1);
  AdvanceMs(50);
  ASSERT_EQ(SetSoundSlotFrequency(0, 33075), kSndOk);
  AdvanceMs(50);
  ASSERT_EQ(SetSoundSlotFrequency(0, 11025), kSndOk);
  AdvanceMs(50);
  const Capture cap = FinishCapture();
  const std::vector<float> x = cap.Channel(0, 0, cap.frames());
  // The steepest slope of the fastest tone (661.5 Hz) is 2 pi f a / rate = 0.043 a sample.
  double steepest = 0;
  for (size_t i = 1; i < x.size(); ++i) steepest = std::max(steepest, std::fabs(static_cast<double>(x[i] - x[i - 1])));
  EXPECT_LT(steepest, 0.05);
  EXPECT_GT(steepest, 0.04);
}

}  // namespace
