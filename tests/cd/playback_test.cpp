// Tracks, playing, pausing, repeat modes, positions and lengths, the door and disc changes.
#include "cd_fixture.h"

namespace {

TEST_F(CdTest, TableOfContentsGivesWholeSecondsAndAudioFlags) {
  StartMixed();
  EXPECT_EQ(g_cd_audio.track_count, 6);
  EXPECT_FALSE(g_cd_audio.track_audio[1]);
  EXPECT_TRUE(g_cd_audio.track_audio[2]);
  const int lengths[] = {60, 100, 150, 240, 200, 180};
  for (int t = 1; t <= 6; ++t) EXPECT_EQ(GetCdLength(t), lengths[t - 1]) << "track " << t;
  EXPECT_EQ(GetCdLength(0), 930);
  EXPECT_EQ(GetCdLength(7), 0);
  EXPECT_EQ(GetCdLength(-1), 0);
  EXPECT_EQ(drive_.open_handles, 0);  // the table is read on a handle of its own
}

TEST_F(CdTest, PlayRunsFromTheGivenSecondToTheTracksLastWholeSecond) {
  StartMixed();
  EXPECT_EQ(PlayCdAudio(4, 0, 0), 1);
  EXPECT_EQ(drive_.last_from, TrackStart(4));
  EXPECT_EQ(drive_.last_to, TrackStart(4) + 240 * kCdFramesPerSecond);
  EXPECT_EQ(IsCdPlaying(), 1);
  EXPECT_EQ(drive_.open_handles, 1);  // the device stays open while it plays

  EXPECT_EQ(PlayCdAudio(3, 10, 0), 1);  // a new play stops the old one first
  EXPECT_EQ(drive_.last_from, TrackStart(3) + 10 * kCdFramesPerSecond);
  EXPECT_EQ(g_cd_audio.current_track, 3);

  EXPECT_EQ(StopCdAudio(0), 1);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(drive_.state(), CdPlayState::kIdle);
  EXPECT_EQ(drive_.open_handles, 0);
  EXPECT_EQ(StopCdAudio(0), 1);  // not playing
}

TEST_F(CdTest, PlaysThatCannotStartFail) {
  StartMixed();
  struct Case {
    int track, start;
  } cases[] = {{0, 0}, {7, 0}, {-1, 0}, {2, 100}, {2, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(PlayCdAudio(c.track, c.start, 0), 0) << c.track << " from " << c.start;
    EXPECT_EQ(IsCdPlaying(), 0);
    EXPECT_EQ(drive_.open_handles, 0);
  }
  drive_.fail_play = true;
  EXPECT_EQ(PlayCdAudio(2, 0, 0), 0);
  EXPECT_EQ(g_cd_audio.last_error, 1);
  EXPECT_EQ(drive_.open_handles, 0);
}

TEST_F(CdTest, PausesNestAndResumeFromWhereTheDiscStood) {
  StartMixed();
  EXPECT_EQ(PauseCdAudio(1), 1);  // stopped: nothing to pause, the count stays 0
  EXPECT_EQ(g_cd_audio.pause_count, 0);
  EXPECT_EQ(PauseCdAudio(0), 1);

  ASSERT_EQ(PlayCdAudio(3, 0, 0), 1);
  drive_.AdvanceMs(30000);
  EXPECT_EQ(PauseCdAudio(1), 1);
  EXPECT_EQ(PauseCdAudio(1), 1);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(drive_.state(), CdPlayState::kPaused);
  drive_.AdvanceMs(5000);  // a paused disc stands still
  EXPECT_EQ(PauseCdAudio(0), 1);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(drive_.state(), CdPlayState::kPaused);
  EXPECT_EQ(PauseCdAudio(0), 1);
  EXPECT_EQ(IsCdPlaying(), 1);
  EXPECT_EQ(drive_.state(), CdPlayState::kPlaying);
  EXPECT_EQ(drive_.last_from, TrackStart(3) + 30 * kCdFramesPerSecond);
  EXPECT_EQ(drive_.last_to, TrackStart(3) + 150 * kCdFramesPerSecond);
  EXPECT_EQ(GetCdPosition(0), 30);
}

// What follows the end of a track, by repeat mode. 0 for next: the disc stops.
struct RepeatCase {
  int mode;
  int track;
  int next;
};

class CdRepeatTest : public CdTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(CdRepeatTest, EndOfTrackMovesOnByTheRepeatMode) {
  const RepeatCase& c = GetParam();
  StartMixed();
  EXPECT_EQ(SetCdRepeat(c.mode), 0);
  ASSERT_EQ(PlayCdAudio(c.track, 0, 0), 1);
  PlayToEnd();
  if (c.next == 0) {
    EXPECT_EQ(IsCdPlaying(), 0);
    EXPECT_EQ(g_cd_audio.current_track, 0);
    EXPECT_EQ(drive_.open_handles, 0);
    return;
  }
  EXPECT_EQ(IsCdPlaying(), 1);
  EXPECT_EQ(g_cd_audio.current_track, c.next);
  EXPECT_EQ(drive_.last_from, TrackStart(c.next));
  EXPECT_EQ(drive_.plays, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, CdRepeatTest,
                         ::testing::Values(RepeatCase{0, 3, 0},  // no repeat
                                           RepeatCase{1, 3, 3},  // the same track again
                                           RepeatCase{2, 5, 6},  // the next audio track
                                           RepeatCase{2, 6, 0},  // ... none after the last
                                           RepeatCase{3, 6, 2},  // round the disc, past the data track
                                           RepeatCase{3, 4, 5},
                                           RepeatCase{9, 3, 0}));  // a mode no script should set: stop

TEST_F(CdTest, RoundTheDiscStopsWhenNoOtherTrackIsAudio) {
  Start(Disc({{60, false}, {100, true}, {30, false}}));
  SetCdRepeat(3);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  PlayToEnd();
  EXPECT_EQ(IsCdPlaying(), 0);
}

TEST_F(CdTest, NoticesWhileNotAtTheEndChangeNothing) {
  StartMixed();
  SetCdRepeat(1);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  drive_.AdvanceMs(10000);
  Tick(kCdPollTimer);
  EXPECT_EQ(drive_.plays, 1);
  EXPECT_EQ(PauseCdAudio(1), 1);
  Tick(kCdPollTimer);
  EXPECT_EQ(drive_.plays, 1);
  EXPECT_EQ(g_cd_audio.playing, 1);
}

TEST_F(CdTest, APlayThatFailsDoesNotClaimToPlay) {
  StartMixed();
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  drive_.FailPlayback();
  Tick(kCdPollTimer);
  EXPECT_EQ(IsCdPlaying(), 0);

  SetCdRepeat(1);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  drive_.AdvanceMs(1000 * 1000);
  drive_.fail_play = true;  // the repeat cannot start
  EXPECT_EQ(OnCdPlayEnd(true), -1);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(drive_.open_handles, 0);
}

// Positions 30 seconds into track 4 (240 s) of the mixed disc, whose audio tracks before it last
// 100 and 150 s and after it 200 and 180 s; each other track counts 2 s short.
TEST_F(CdTest, PositionsInTheTrackAndOnTheDisc) {
  StartMixed();
  EXPECT_EQ(GetCdPosition(0), 0);  // stopped
  ASSERT_EQ(PlayCdAudio(4, 0, 0), 1);
  drive_.AdvanceMs(30500);
  struct Case {
    int mode, seconds;
  } cases[] = {
      {0, 30}, {1, 240 - 30 - 2}, {2, 30 + 98 + 148}, {3, 240 - 30 - 2 + 198 + 178}, {4, 30}, {-1, 30},
  };
  for (const Case& c : cases) EXPECT_EQ(GetCdPosition(c.mode), c.seconds) << "mode " << c.mode;

  drive_.AdvanceMs(209 * 1000);  // 239.5 s: less than the 2 s margin left
  EXPECT_EQ(GetCdPosition(1), 0);
}

TEST_F(CdTest, MsfAddressesCountTheLeadIn) {
  struct Case {
    int lba;
    CdMsf msf;
  } cases[] = {{0, {0, 2, 0}},  {-150, {0, 0, 0}}, {74, {0, 2, 74}},
               {75, {0, 3, 0}}, {4350, {1, 0, 0}}, {333000 - 150 - 1, {73, 59, 74}}};
  for (const Case& c : cases) {
    CdMsf m = LbaToMsf(c.lba);
    EXPECT_EQ(m.minute, c.msf.minute) << c.lba;
    EXPECT_EQ(m.second, c.msf.second) << c.lba;
    EXPECT_EQ(m.frame, c.msf.frame) << c.lba;
    EXPECT_EQ(MsfToLba(c.msf), c.lba);
  }
}

TEST_F(CdTest, EjectOpensAndClosesTheDoor) {
  StartMixed();
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  EXPECT_EQ(EjectCd(), 1);
  EXPECT_TRUE(drive_.door_open);
  EXPECT_EQ(IsCdPlaying(), 0);  // the disc goes with its play
  EXPECT_EQ(drive_.open_handles, 0);
  EXPECT_EQ(EjectCd(), 1);
  EXPECT_FALSE(drive_.door_open);

  drive_.fail_open = true;  // a failed eject leaves the door as the engine last knew it
  EXPECT_EQ(EjectCd(), 0);
  EXPECT_EQ(g_cd_audio.door_open, 0);
  drive_.fail_open = false;
  EXPECT_EQ(EjectCd(), 1);
  EXPECT_TRUE(drive_.door_open);
}

TEST_F(CdTest, TakingTheDiscOutStopsAndPuttingItInReadsIt) {
  StartMixed();
  ASSERT_EQ(PlayCdAudio(3, 0, 0), 1);
  drive_.RemoveDisc();
  Tick(kCdPollTimer);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(g_cd_audio.track_count, 0);
  EXPECT_EQ(GetCdLength(0), 0);
  EXPECT_EQ(g_cd_audio.door_open, 1);
  EXPECT_EQ(PlayCdAudio(2, 0, 0), 0);

  drive_.InsertDisc(Disc({{50, true}, {70, true}}));
  Tick(kCdPollTimer);
  EXPECT_EQ(g_cd_audio.track_count, 2);
  EXPECT_EQ(GetCdLength(0), 120);
  EXPECT_EQ(g_cd_audio.door_open, 0);
  EXPECT_EQ(PlayCdAudio(2, 0, 0), 1);
}

TEST_F(CdTest, AnUnreadableDiscLeavesNoTracks) {
  drive_.fail_toc = true;
  StartMixed();
  EXPECT_EQ(g_cd_audio.track_count, 0);
  EXPECT_EQ(GetCdLength(0), 0);
  EXPECT_EQ(PlayCdAudio(1, 0, 0), 0);
}

TEST_F(CdTest, RepeatReturnsThePreviousModeAndKeepsAnyValue) {
  StartMixed();
  EXPECT_EQ(SetCdRepeat(2), 0);
  EXPECT_EQ(SetCdRepeat(77), 2);
  EXPECT_EQ(SetCdRepeat(0), 77);
}

TEST_F(CdTest, NotSetUpAnswersAsWithoutThePlayer) {
  drive_.InsertDisc(MixedDisc());  // a drive, but [Drive] CD off: no InitCdAudio
  EXPECT_EQ(PlayCdAudio(2, 0, 0), 0);
  EXPECT_EQ(StopCdAudio(0), 0);
  EXPECT_EQ(PauseCdAudio(1), 0);
  EXPECT_EQ(PauseCdAudio(0), 0);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(GetCdLength(0), 0);
  EXPECT_EQ(ShutdownCdAudio(), 1);
}

TEST_F(CdTest, SetUpSubclassesTheFrameAndShutDownPutsItBack) {
  StartMixed();
  EXPECT_EQ(GetWindowProc(g_frame_hwnd), &CdAudioWndProc);
  EXPECT_EQ(InitCdAudio(), 1);  // twice: once
  EXPECT_EQ(g_cd_audio.previous_proc, &DefWindowProc);
  ASSERT_EQ(PlayCdAudio(2, 0, 0), 1);
  EXPECT_EQ(ShutdownCdAudio(), 1);
  EXPECT_EQ(GetWindowProc(g_frame_hwnd), &DefWindowProc);
  EXPECT_EQ(drive_.state(), CdPlayState::kIdle);
  EXPECT_EQ(drive_.open_handles, 0);
}

// The machine's own drives: this machine has none (skipped where one is attached).
TEST_F(CdTest, WithoutADriveEveryCommandAnswersAsWithoutOne) {
  InstallFakeCdDrive(nullptr);
  if (!ListCdDrives(32).empty()) GTEST_SKIP() << "a CD drive is attached";
  ASSERT_EQ(InitCdAudio(), 1);
  EXPECT_EQ(g_cd_audio.track_count, 0);
  EXPECT_TRUE(g_cd_mixer_controls.empty());
  EXPECT_EQ(PlayCdAudio(1, 0, 0), 0);
  EXPECT_EQ(PlayCdAudio(1, 0, 1000), 0);
  EXPECT_EQ(StopCdAudio(0), 1);
  EXPECT_EQ(PauseCdAudio(1), 1);
  EXPECT_EQ(PauseCdAudio(0), 1);
  EXPECT_EQ(IsCdPlaying(), 0);
  EXPECT_EQ(GetCdPosition(0), 0);
  EXPECT_EQ(GetCdLength(0), 0);
  EXPECT_EQ(GetCdLength(1), 0);
  EXPECT_EQ(SetCdVolume(50), 1);
  EXPECT_EQ(GetCdVolume(), 50);
  EXPECT_EQ(EjectCd(), 0);
  Tick(kCdPollTimer);  // nothing to watch
  EXPECT_EQ(g_cd_audio.door_open, 0);
}

TEST(CdLinuxDrive, OpensNothingThatIsNoCdDrive) {
  EXPECT_EQ(OpenLinuxCdDrive(""), nullptr);
  EXPECT_EQ(OpenLinuxCdDrive("/nonexistent/sr0"), nullptr);
  EXPECT_EQ(OpenLinuxCdDrive("/dev/null"), nullptr);  // opens, but refuses the CD-ROM requests
  for (const std::string& name : ListLinuxCdDrives(32)) EXPECT_NE(OpenLinuxCdDrive(name), nullptr) << name;
  EXPECT_TRUE(ListLinuxCdDrives(0).empty());
}

}  // namespace
