// A headless frame window whose notices reach the movie code, the sound device on the null sink,
// the movie clock in the test's hand, and movies written by the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/movie.h"
#include "audio/sound_device.h"
#include "platform/audio_out.h"
#include "platform/path.h"
#include "platform/window.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "tests/support/frame_window.h"
#include "tests/support/movie_maker.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/wait_until.h"

// True when (r, g, b) of a picture's pixel is within 8 of the colour in each channel (the
// encoder's loss on a solid colour).
inline bool Near(uint32_t pixel, uint32_t rgb) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > 8) return false;
  }
  return true;
}

inline std::atomic<uint32_t> g_test_clock_ms{0};
// Reads of the clock by the player's thread; the test's own (GetMediaInfo) are not counted.
inline std::atomic<int> g_player_clock_reads{0};
inline std::thread::id g_test_thread;

class MovieTest : public ::testing::Test {
 protected:
  static uint32_t TestClock() {
    if (std::this_thread::get_id() != g_test_thread) g_player_clock_reads++;
    return g_test_clock_ms.load();
  }

  static LResult FrameProc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    if (m == UM_MEDIA_NOTIFY) {
      ProcessMediaEvents(w, m, wp, lp);
      return 0;
    }
    return DefWindowProc(w, m, wp, lp);
  }

  void SetUp() override {
    setenv("ENGINE_HEADLESS", "1", 1);
    ASSERT_EQ(PlatformInit(), 1);
    SetConfigDefaults();
    g_file_system = 3;
    g_screen_width = 64;
    g_screen_height = 32;
    SetAudioOutManualClock(true);
    ASSERT_EQ(InitDirectSound(), 1);
    ASSERT_NE(test_support::OpenFrameWindow("MovieTestFrame", 64, 32, &FrameProc), nullptr);
    g_test_clock_ms = 1000;
    g_test_thread = std::this_thread::get_id();
    SetMediaClock(&TestClock);
  }

  void TearDown() override {
    CloseMedia();
    SetMediaRepeat(0);
    SetMediaVolume(100);
    SetMediaRect(nullptr);
    SetMediaClock(nullptr);
    ShutdownDirectSound();
    SetAudioOutManualClock(false);
    test_support::CloseFrameWindow();
    PlatformTerm();
    SetConfigDefaults();
  }

  // Writes a movie and returns its path.
  std::string Make(const std::string& name, const movie_maker::MovieSpec& spec) {
    const std::string path = (dir_ / name).string();
    EXPECT_TRUE(movie_maker::Write(path, spec));
    InvalidatePathCache();
    return path;
  }

  // Serves the frame's messages until pred holds. The bound is generous: the player's threads may
  // get little of the machine under load or the sanitizers.
  template <typename Pred>
  static bool PumpUntil(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      Message msg;
      while (PeekMessage(&msg, true)) DispatchMessage(msg);
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
  }

  // Serves the notices already queued, without waiting for more.
  static void ServeQueued() {
    Message msg;
    while (PeekMessage(&msg, true)) DispatchMessage(msg);
  }

  // Where a test checks that nothing more happens: waits until the running player's thread has
  // looked at the clock after this call, then serves what it posted. The player decides what is
  // due (a picture, the end) under its lock right after that look, and GetMediaInfo takes the same
  // lock, so a notice from that look is queued by then and is seen. False when the player never
  // looked (it no longer runs).
  static bool ServeAfterPlayerLooks() {
    const int reads = g_player_clock_reads.load();
    const bool looked =
        test_support::WaitUntil([reads] { return g_player_clock_reads.load() > reads; }, std::chrono::seconds(20));
    (void)GetMediaInfo();
    ServeQueued();
    return looked;
  }

  // Pictures and ends the frame has handled since the open.
  static int Handled() {
    const MediaInfo i = GetMediaInfo();
    return i.frames_shown + i.completions;
  }

  // Moves the clock on by a picture's length and serves the frame's messages until the player has
  // handled the next picture or the end that step brings.
  static bool StepAndServe(int ms) {
    const int seen = Handled();
    g_test_clock_ms += ms;
    return PumpUntil([seen] { return Handled() > seen || !IsMediaPlaying(); });
  }

  static void Advance(int ms) { g_test_clock_ms += ms; }

  test_support::ScratchDir scratch_{"movie_test"};
  std::filesystem::path dir_ = scratch_.path();
};
