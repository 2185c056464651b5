// The CD volume and the fades of play and stop, applied to the drive's output volume.
#include "cd_fixture.h"

namespace {

TEST_F(CdTest, VolumeScalesTheStartValueAndIsClamped) {
  StartMixed();
  ASSERT_EQ(g_cd_mixer_controls.size(), 1u);
  EXPECT_EQ(GetCdVolume(), 100);
  struct Case {
    int set, stored;
    uint32_t drive;
  } cases[] = {{50, 50, 20000}, {150, 100, 40000}, {-5, 0, 0}, {33, 33, 13200}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetCdVolume(c.set), 1);
    EXPECT_EQ(GetCdVolume(), c.stored);
    EXPECT_EQ(drive_.volume, c.drive) << c.set;
  }
  SetCdVolume(50);
  SetCdMixerLevel(5000);
  EXPECT_EQ(drive_.volume, 10000u);
  SetCdMixerLevel(12345);
  EXPECT_EQ(g_cd_fade_level, 10000);
  SetCdMixerLevel(-1);
  EXPECT_EQ(g_cd_fade_level, 0);
}

// The start value is scaled by the level over 10,000, truncated, then by the volume over 100,
// truncated: worked by hand for a start value of 65,535, where either other order (or one
// division at the end) gives one more.
TEST_F(CdTest, VolumeTruncatesAfterTheLevelThenAfterTheVolume) {
  drive_.volume = 65535;
  StartMixed();
  struct Case {
    int level, volume;
    uint32_t drive;
  } cases[] = {
      {3333, 99, 21623},  // 65,535 x 3,333 = 218,428,155 -> 21,842; x 99 = 2,162,358 -> 21,623
      {1, 99, 5},         // 65,535 -> 6; x 99 = 594 -> 5
      {1, 77, 4},         // 6 x 77 = 462 -> 4
      {626, 99, 4060},    // 41,024,910 -> 4,102; x 99 = 406,098 -> 4,060
      {10000, 100, 65535},
  };
  for (const Case& c : cases) {
    SetCdVolume(c.volume);
    SetCdMixerLevel(c.level);
    EXPECT_EQ(drive_.volume, c.drive) << c.level << " " << c.volume;
  }
}

TEST_F(CdTest, ShutDownWritesTheStartValueBack) {
  StartMixed();
  SetCdVolume(10);
  EXPECT_EQ(drive_.volume, 4000u);
  ShutdownCdAudio();
  EXPECT_EQ(drive_.volume, 40000u);
}

TEST_F(CdTest, ADriveWithoutVolumeKeepsTheBookkeeping) {
  drive_.has_volume = false;
  StartMixed();
  EXPECT_TRUE(g_cd_mixer_controls.empty());
  EXPECT_EQ(SetCdVolume(30), 1);
  EXPECT_EQ(GetCdVolume(), 30);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  ASSERT_EQ(StopCdAudio(320), 1);
  for (int i = 0; i < 32; ++i) Tick(kCdFadeTimer);
  EXPECT_EQ(IsCdPlaying(), 0);  // the fade still ends the play
}

TEST_F(CdTest, FadeInRisesBy313PerTickToFullLevel) {
  StartMixed();
  SetCdVolume(50);
  ASSERT_EQ(PlayCdAudio(3, 0, 3200), 1);
  EXPECT_EQ(g_cd_fade_level, 0);
  EXPECT_EQ(drive_.volume, 0u);
  EXPECT_EQ(g_cd_audio.fade_step, 313);
  for (int tick = 1; tick <= 31; ++tick) {
    Tick(kCdFadeTimer);
    ASSERT_EQ(g_cd_fade_level, 313 * tick);
    // 40,000 x 313 / 10,000 is 1,252 exactly per step, halved by the volume.
    ASSERT_EQ(drive_.volume, 626u * tick) << tick;
  }
  Tick(kCdFadeTimer);  // the 32nd step is clamped
  EXPECT_EQ(g_cd_fade_level, 10000);
  EXPECT_EQ(drive_.volume, 20000u);
  EXPECT_EQ(g_cd_audio.fade_step, 0);
  Tick(kCdFadeTimer);  // a late tick changes nothing
  EXPECT_EQ(g_cd_fade_level, 10000);
  EXPECT_EQ(IsCdPlaying(), 1);
}

TEST_F(CdTest, FadeOutStopsThePlayAtZeroAndRestoresTheLevel) {
  StartMixed();
  ASSERT_EQ(PlayCdAudio(3, 0, 0), 1);
  EXPECT_EQ(StopCdAudio(3200), 1);
  EXPECT_EQ(IsCdPlaying(), 1);  // still playing while it fades
  for (int tick = 1; tick <= 31; ++tick) {
    Tick(kCdFadeTimer);
    ASSERT_EQ(g_cd_fade_level, 10000 - 313 * tick);
    ASSERT_EQ(IsCdPlaying(), 1);
  }
  Tick(kCdFadeTimer);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(drive_.state(), CdPlayState::kIdle);
  EXPECT_EQ(g_cd_fade_level, 10000);  // the next track starts at full level
  EXPECT_EQ(drive_.volume, 40000u);
  EXPECT_EQ(g_cd_audio.fade_step, 0);
}

TEST_F(CdTest, ANewPlayOrStopEndsARunningFade) {
  StartMixed();
  ASSERT_EQ(PlayCdAudio(3, 0, 0), 1);
  ASSERT_EQ(StopCdAudio(3200), 1);
  for (int i = 0; i < 10; ++i) Tick(kCdFadeTimer);
  EXPECT_EQ(PlayCdAudio(2, 0, 0), 1);  // no fade: full level at once
  EXPECT_EQ(g_cd_audio.fade_step, 0);
  EXPECT_EQ(g_cd_fade_level, 10000);
  EXPECT_EQ(drive_.volume, 40000u);
  for (int i = 0; i < 40; ++i) Tick(kCdFadeTimer);
  EXPECT_EQ(IsCdPlaying(), 1);  // the old fade-out does not stop the new play

  ASSERT_EQ(PlayCdAudio(4, 0, 3200), 1);
  for (int i = 0; i < 10; ++i) Tick(kCdFadeTimer);
  EXPECT_EQ(StopCdAudio(0), 1);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(g_cd_fade_level, 10000);
  EXPECT_EQ(g_cd_audio.fade_step, 0);
}

TEST_F(CdTest, AFadeInThatCannotStartStillFades) {
  StartMixed();
  EXPECT_EQ(PlayCdAudio(9, 0, 640), 0);
  EXPECT_EQ(g_cd_audio.fade_step, 313);
  for (int i = 0; i < 32; ++i) Tick(kCdFadeTimer);
  EXPECT_EQ(g_cd_fade_level, 10000);
  EXPECT_EQ(drive_.volume, 40000u);
}

}  // namespace
