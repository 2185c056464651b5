// The CD player set up over a frame window of its own and a scripted drive whose clock the test
// moves; timer ticks are sent by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "audio/cd_audio.h"
#include "platform/cd_drive.h"
#include "platform/window.h"
#include "core/config.h"
#include "tests/support/frame_window.h"

// Tracks of whole seconds plus a few frames, so lengths show the truncation.
inline std::vector<FakeCdTrack> Disc(std::initializer_list<std::pair<int, bool>> tracks) {
  std::vector<FakeCdTrack> out;
  for (auto [seconds, audio] : tracks) out.push_back(FakeCdTrack{seconds * kCdFramesPerSecond + 40, audio});
  return out;
}

// A data track, then audio tracks of 100, 150, 240, 200 and 180 seconds.
inline std::vector<FakeCdTrack> MixedDisc() {
  return Disc({{60, false}, {100, true}, {150, true}, {240, true}, {200, true}, {180, true}});
}

class CdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ENGINE_HEADLESS", "1", 1);
    ASSERT_EQ(PlatformInit(), 1);
    ASSERT_NE(test_support::OpenFrameWindow("CD_TEST", 16, 16), nullptr);
    drive_.volume = 40000;
    InstallFakeCdDrive(&drive_);
  }
  void TearDown() override {
    ShutdownCdAudio();
    InstallFakeCdDrive(nullptr);
    g_cd_audio = CdAudioState{};
    g_cd_mixer_controls.clear();
    g_cd_volume = g_cd_fade_level = g_cd_fade_stop = 0;
    test_support::CloseFrameWindow();
    PlatformTerm();
  }

  void Start(std::vector<FakeCdTrack> disc) {
    drive_.InsertDisc(std::move(disc));
    ASSERT_EQ(InitCdAudio(), 1);
  }
  // The first frame of a track on the fake disc.
  int TrackStart(int track) const {
    int lba = 0;
    for (int t = 1; t < track; ++t) lba += disc_frames_[t - 1];
    return lba;
  }
  void StartMixed() {
    disc_frames_.clear();
    for (const FakeCdTrack& t : MixedDisc()) disc_frames_.push_back(t.frames);
    Start(MixedDisc());
  }
  // Timer ticks as the message loop delivers them: through the frame window.
  void Tick(uint32_t id) { SendMessage(g_frame_hwnd, WM_TIMER, id, 0); }
  // Plays on until the track's end and lets the drive watch see it.
  void PlayToEnd() {
    drive_.AdvanceMs(1000 * 1000);
    Tick(kCdPollTimer);
  }

  FakeCdDrive drive_;
  std::vector<int> disc_frames_;
};
