// CD audio read digitally from the test drive and heard through the mixer: what is heard, the
// positions, the end of a track, pause, fades as the voice's gain, and the drive's own output as
// the fallback.
#include <cmath>
#include <thread>

#include "audio/cd_voice.h"
#include "audio/sound_buffer.h"
#include "audio/sound_device.h"
#include "cd_digital_fixture.h"

namespace {

// A data track, then audio tracks of 3, 2 and 4 seconds (plus 40 frames each).
std::vector<FakeCdTrack> ShortDisc() { return Disc({{2, false}, {3, true}, {2, true}, {4, true}}); }

class CdDigitalTest : public CdVoiceTest {
 protected:
  void SetUp() override {
    CdVoiceTest::SetUp();
    drive_.digital = true;
    for (const FakeCdTrack& t : ShortDisc()) disc_frames_.push_back(t.frames);
    Start(ShortDisc());
  }
  // What the drive gives from disc frame lba on, heard at the output rate.
  static void Expect(const std::vector<float>& out, int lba, int from_frame, int count) {
    const int64_t first = int64_t{lba} * kCdSamplesPerFrame;
    ExpectResampled(out, from_frame, count,
                    [first](int64_t k, int c) { return static_cast<int>(FakeCdDrive::DigitalSample(first + k, c)); });
  }
};

TEST_F(CdDigitalTest, TheTrackIsHeardThroughTheMixerNotTheDrivesOutput) {
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  EXPECT_EQ(drive_.plays, 0);
  EXPECT_EQ(IsCdPlaying(), 1);
  const int n = Frames(680);  // more than the first read, less than the ring
  const std::vector<float> out = Mix(n);
  Expect(out, TrackStart(2), 0, n);
  // From a given second: cd_play starts at second 0 in scripts, the player itself takes any.
  StopCdAudio(0);
  ASSERT_EQ(StartCdTrack(3, 1), 1);
  Expect(Mix(1000), TrackStart(3) + kCdFramesPerSecond, 0, 1000);
}

TEST_F(CdDigitalTest, PositionsComeFromWhatHasBeenPlayed) {
  ASSERT_EQ(PlayCdAudio(4, 0, 0), 1);
  MixMs(2600);
  EXPECT_EQ(GetCdPosition(0), 2);
  EXPECT_EQ(GetCdPosition(1), 4 - 2 - 2);
  EXPECT_EQ(GetCdPosition(2), 2 + (3 - 2) + (2 - 2));
  // A play that ran to its end is over at the drive watch's next look.
  MixMs(1500);
  Tick(kCdPollTimer);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(GetCdPosition(0), 0);
}

TEST_F(CdDigitalTest, TheEndOfATrackMovesOnByTheRepeatMode) {
  SetCdRepeat(2);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  MixMs(3000);  // the play ends at the last whole second of track 2
  Tick(kCdPollTimer);
  EXPECT_EQ(g_cd_audio.current_track, 3);
  Expect(Mix(500), TrackStart(3), 0, 500);
  SetCdRepeat(1);
  MixMs(2000);
  Tick(kCdPollTimer);
  EXPECT_EQ(g_cd_audio.current_track, 3);
  Expect(Mix(500), TrackStart(3), 0, 500);
}

TEST_F(CdDigitalTest, PauseHoldsThePositionAndResumePlaysOnFromIt) {
  ASSERT_EQ(PlayCdAudio(4, 0, 0), 1);
  MixMs(1000);
  ASSERT_EQ(PauseCdAudio(1), 1);
  EXPECT_EQ(IsCdPlaying(), 0);
  ExpectSilent(Mix(5000));
  ASSERT_EQ(PauseCdAudio(0), 1);
  // On from the disc frame reached: one second in.
  Expect(Mix(2000), TrackStart(4) + kCdFramesPerSecond, 0, 2000);
  EXPECT_EQ(GetCdPosition(0), 1);
}

TEST_F(CdDigitalTest, VolumeAndFadesAreTheVoicesGain) {
  // Amplitude 10^(mB / 2000): the control value v of 65535 plays at 2000 log10(v / 65535).
  auto expected_mb = [](uint32_t v) {
    return v == 0 ? -10000 : static_cast<int32_t>(std::lround(2000 * std::log10(v / 65535.0)));
  };
  ASSERT_EQ(g_cd_mixer_controls.size(), 1u);
  EXPECT_EQ(g_cd_mixer_controls[0].start_value, 65535u);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  int32_t mb = 1;
  ASSERT_TRUE(GetCdVoiceVolume("fake", &mb));
  EXPECT_EQ(mb, 0);
  SetCdVolume(50);
  ASSERT_TRUE(GetCdVoiceVolume("fake", &mb));
  EXPECT_EQ(mb, expected_mb(65535 / 2));
  EXPECT_EQ(mb, -602);
  SetCdVolume(100);
  // A fade-in starts silent and climbs by 313 a tick.
  ASSERT_EQ(PlayCdAudio(3, 0, 3200), 1);
  ASSERT_TRUE(GetCdVoiceVolume("fake", &mb));
  EXPECT_EQ(mb, -10000);
  for (int t = 0; t < 16; ++t) Tick(kCdFadeTimer);
  EXPECT_EQ(g_cd_fade_level, 16 * 313);
  ASSERT_TRUE(GetCdVoiceVolume("fake", &mb));
  EXPECT_EQ(mb, expected_mb(static_cast<uint32_t>(65535ull * 5008 / 10000)));
  // Silent at the start of the fade means silent in the mix too.
  ASSERT_EQ(PlayCdAudio(3, 0, 3200), 1);
  ExpectSilent(Mix(2000));
  // A fade-out ends the play: the voice is gone and the level is full again.
  for (int t = 0; t < 32; ++t) Tick(kCdFadeTimer);
  ASSERT_EQ(StopCdAudio(3200), 1);
  for (int t = 0; t < 32; ++t) Tick(kCdFadeTimer);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_FALSE(GetCdVoiceVolume("fake", &mb));
  ExpectSilent(Mix(2000));
  EXPECT_EQ(g_cd_fade_level, 10000);
}

TEST_F(CdDigitalTest, TakingTheDiscOutStopsTheVoice) {
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  MixMs(500);
  drive_.RemoveDisc();
  Tick(kCdPollTimer);
  EXPECT_EQ(IsCdPlaying(), 0);
  ExpectSilent(Mix(2000));
}

TEST_F(CdDigitalTest, AReadErrorEndsThePlayWhereTheGoodDataRanOut) {
  // Track 4 fails to read from one second in: the second before it is heard, then the play ends
  // as a play that stopped on an error does.
  drive_.fail_reads_from = TrackStart(4) + kCdFramesPerSecond;
  ASSERT_EQ(PlayCdAudio(4, 0, 0), 1);
  const int n = Frames(250);
  const std::vector<float> out = Mix(n);
  Expect(out, TrackStart(4), 0, n);
  EXPECT_GT(drive_.reads, 0);
  MixMs(1500);
  Tick(kCdPollTimer);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(drive_.plays, 0);
  // A play that cannot read its first frames falls back to the drive's own output.
  drive_.fail_reads_from = TrackStart(3);
  ASSERT_EQ(PlayCdAudio(3, 0, 0), 1);
  EXPECT_EQ(drive_.plays, 1);
}

TEST_F(CdTest, WithoutASoundDeviceADigitalDrivePlaysThroughItsOwnOutput) {
  drive_.digital = true;
  StartMixed();
  ASSERT_EQ(PlayCdAudio(3, 0, 0), 1);
  EXPECT_EQ(drive_.plays, 1);
}

}  // namespace
