#include <cmath>
#include <fstream>
#include <iterator>

#include "audio/movie_decoder.h"
#include "graphics/display/presenter.h"
#include "movie_fixture.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(MovieTest, DecoderGivesEveryPictureInOrderAndTheWholeSound) {
  movie_maker::MovieSpec spec;
  spec.audio_ms = 300;
  spec.rate = 11025;
  spec.channels = 1;
  const std::string path = Make("both.avi", spec);
  std::vector<uint8_t> bytes = ReadAll(path);
  // The same movie from the file and from memory.
  std::unique_ptr<MovieDecoder> sources[] = {OpenMovieFile(path), OpenMovieMemory(bytes.data(), bytes.size())};
  for (auto& decoder : sources) {
    ASSERT_NE(decoder, nullptr);
    EXPECT_TRUE(decoder->has_video());
    EXPECT_TRUE(decoder->has_audio());
    EXPECT_EQ(decoder->width(), 32);
    EXPECT_EQ(decoder->height(), 16);
    std::vector<uint32_t> pixels;
    double t = -1;
    for (int i = 0; i < spec.frames; ++i) {
      ASSERT_TRUE(decoder->NextVideoFrame(&pixels, &t)) << i;
      EXPECT_NEAR(t, i * 0.04, 1e-6);
      ASSERT_EQ(pixels.size(), 32u * 16u);
      const uint32_t want = spec.colours[i % spec.colours.size()];
      EXPECT_TRUE(Near(pixels[0], want) && Near(pixels[16 * 8 + 7], want)) << std::hex << pixels[0];
    }
    EXPECT_FALSE(decoder->NextVideoFrame(&pixels, &t));
    std::vector<int16_t> pcm;
    ASSERT_TRUE(decoder->DecodeAllAudio(22050, 2, &pcm));
    // 300 ms at 22,050 Hz, stereo, at the written level (resampling keeps a constant level).
    EXPECT_NEAR(static_cast<double>(pcm.size()) / 2, 22050 * 0.3, 64);
    EXPECT_NEAR(pcm[pcm.size() / 2], 8000, 2);
    // The pictures start again after the sound was taken.
    ASSERT_TRUE(decoder->NextVideoFrame(&pixels, &t));
    EXPECT_NEAR(t, 0.0, 1e-6);
  }
}

TEST_F(MovieTest, DecoderRefusesBrokenInput) {
  movie_maker::MovieSpec spec;
  spec.audio_ms = 100;
  std::vector<uint8_t> good = ReadAll(Make("good.avi", spec));
  ASSERT_GT(good.size(), 200u);
  std::vector<uint8_t> garbage(4096);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 64);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> scrambled = good;
  for (size_t i = 300; i < scrambled.size(); i += 7) scrambled[i] ^= 0x5A;
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
  } cases[] = {
      {"garbage", &garbage}, {"header only", &header_only}, {"truncated", &truncated}, {"scrambled", &scrambled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = OpenMovieMemory(c.bytes->data(), c.bytes->size());
    if (!d) continue;  // refused at the door
    // Whatever opened reads to its end without harm, in bounded steps.
    std::vector<uint32_t> pixels;
    double t;
    int n = 0;
    while (n < 100 && d->NextVideoFrame(&pixels, &t)) {
      EXPECT_EQ(pixels.size(), static_cast<size_t>(d->width()) * d->height());
      ++n;
    }
    EXPECT_LT(n, 100);
    std::vector<int16_t> pcm;
    d->DecodeAllAudio(22050, 2, &pcm);
  }
  EXPECT_EQ(OpenMovieMemory(nullptr, 0), nullptr);
  EXPECT_EQ(OpenMovieFile((dir_ / "missing.avi").string()), nullptr);
  // The engine refuses them with a clear 0 and keeps nothing open.
  std::ofstream(dir_ / "bad.avi", std::ios::binary)
      .write(reinterpret_cast<const char*>(garbage.data()), garbage.size());
  InvalidatePathCache();
  EXPECT_EQ(OpenMedia((dir_ / "bad.avi").string().c_str()), 0);
  EXPECT_FALSE(GetMediaInfo().open);
  EXPECT_EQ(OpenMedia((dir_ / "missing.avi").string().c_str()), 0);
  EXPECT_EQ(OpenMedia(nullptr), 0);
}

TEST_F(MovieTest, PlaysToTheEndShowingPicturesThenStops) {
  movie_maker::MovieSpec spec;
  spec.audio_ms = 200;
  const std::string path = Make("play.avi", spec);
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  MediaInfo info = GetMediaInfo();
  EXPECT_TRUE(info.open);
  EXPECT_FALSE(info.playing);
  EXPECT_FALSE(info.audio_only);
  EXPECT_TRUE(info.has_sound);
  EXPECT_NEAR(info.stop_time, 0.2, 0.01);
  EXPECT_EQ(info.start_time, 0.0);
  EXPECT_EQ(IsMediaPlaying(), 0);

  ASSERT_EQ(PlayMedia(), 1);
  EXPECT_EQ(IsMediaPlaying(), 1);
  // The first picture is due at once.
  ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().frames_shown >= 1; }));
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  ASSERT_TRUE(GetMediaFrame(&pixels, &w, &h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 16);
  EXPECT_TRUE(Near(pixels[0], 0xFF0000));
  // Nothing more until the clock moves.
  EXPECT_EQ(IsMediaPlaying(), 1);
  // Step through the movie; the last picture (the fifth, green) stays, then completion.
  for (int i = 1; i < spec.frames; ++i) {
    Advance(40);
    ASSERT_TRUE(PumpUntil([i] { return GetMediaInfo().frames_shown == i + 1; })) << i;
  }
  Advance(40);
  ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().completions == 1; }));
  EXPECT_EQ(IsMediaPlaying(), 0);
  EXPECT_FALSE(GetMediaInfo().graph_running);
  EXPECT_EQ(GetMediaInfo().frames_shown, 5);
  ASSERT_TRUE(GetMediaFrame(&pixels, &w, &h));
  EXPECT_TRUE(Near(pixels[0], 0x00FF00));
  // Play again: from the start.
  ASSERT_EQ(PlayMedia(), 1);
  EXPECT_NEAR(GetMediaInfo().position, 0.0, 1e-9);
  ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().frames_shown >= 6; }));
  ASSERT_TRUE(GetMediaFrame(&pixels, &w, &h));
  EXPECT_TRUE(Near(pixels[0], 0xFF0000));
}

TEST_F(MovieTest, RepeatRewindsAtTheEndAndKeepsPlaying) {
  movie_maker::MovieSpec spec;
  spec.frames = 3;
  const std::string path = Make("loop.avi", spec);
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  EXPECT_EQ(SetMediaRepeat(1), 1);
  ASSERT_EQ(PlayMedia(), 1);
  for (int i = 0; i < 40 && GetMediaInfo().completions < 2; ++i) ASSERT_TRUE(StepAndServe(40)) << i;
  MediaInfo info = GetMediaInfo();
  EXPECT_GE(info.completions, 2);
  EXPECT_TRUE(info.playing);
  EXPECT_TRUE(info.graph_running);
  EXPECT_LT(info.position, 0.2);  // back near the start
  // Repeat off: the next end stops it.
  SetMediaRepeat(0);
  for (int i = 0; i < 40 && IsMediaPlaying(); ++i) ASSERT_TRUE(StepAndServe(40)) << i;
  EXPECT_EQ(IsMediaPlaying(), 0);
}

TEST_F(MovieTest, PausesNestAndHoldTheClock) {
  const std::string path = Make("pause.avi", movie_maker::MovieSpec{});
  // Nothing open: pause counts but answers 0; the replay after it answers 1 and runs nothing.
  EXPECT_EQ(PauseMedia(1), 0);
  EXPECT_EQ(GetMediaInfo().pause_count, 1);
  EXPECT_EQ(PauseMedia(0), 0);  // count back to 0 with nothing playing
  EXPECT_EQ(PauseMedia(0), 1);  // count already 0
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  EXPECT_EQ(PauseMedia(1), 0);  // open but not playing
  EXPECT_EQ(PauseMedia(0), 0);
  ASSERT_EQ(PlayMedia(), 1);
  Advance(40);
  EXPECT_EQ(PauseMedia(1), 1);
  EXPECT_EQ(PauseMedia(1), 1);
  EXPECT_FALSE(GetMediaInfo().graph_running);
  const double held = GetMediaInfo().position;
  EXPECT_NEAR(held, 0.04, 1e-9);
  Advance(500);
  EXPECT_EQ(GetMediaInfo().position, held);
  EXPECT_EQ(PauseMedia(0), 1);
  EXPECT_FALSE(GetMediaInfo().graph_running);  // one pause still holds it
  EXPECT_EQ(PauseMedia(0), 1);
  EXPECT_TRUE(GetMediaInfo().graph_running);
  Advance(40);
  EXPECT_NEAR(GetMediaInfo().position, 0.08, 1e-9);
  EXPECT_TRUE(IsMediaPlaying());
  // Play resets the nesting.
  PauseMedia(1);
  ASSERT_EQ(PlayMedia(), 1);
  EXPECT_EQ(GetMediaInfo().pause_count, 0);
  EXPECT_TRUE(GetMediaInfo().graph_running);
}

TEST_F(MovieTest, VolumeIsFiveThousandPerDecadeAndReachesTheSound) {
  struct Case {
    int v;
    int32_t mb;
  } cases[] = {{50, -1505}, {0, -10000}, {-3, -10000}, {150, 0}, {100, 0}, {10, -5000}, {1, -10000}, {99, -21}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetMediaVolume(c.v), 1);
    EXPECT_EQ(GetMediaInfo().volume, c.mb) << c.v;
  }
  movie_maker::MovieSpec spec;
  spec.audio_ms = 100;
  const std::string path = Make("vol.avi", spec);
  SetMediaVolume(50);
  ASSERT_EQ(OpenMedia(path.c_str()), 1);  // kept across opens
  EXPECT_EQ(GetMediaInfo().sound_volume, -1505);
  SetMediaVolume(10);
  EXPECT_EQ(GetMediaInfo().sound_volume, -5000);
  StopMedia();
  ASSERT_EQ(PlayMedia(), 1);
  EXPECT_EQ(GetMediaInfo().sound_volume, -5000);
}

TEST_F(MovieTest, PlacementFollowsThePresenterAndTheViewport) {
  const std::string path = Make("place.avi", movie_maker::MovieSpec{});
  const int32_t r[4] = {8, 4, 40, 20};
  struct Case {
    const char* name;
    int direct3d;
    Viewport viewport;
    int full_screen;
    int view_x, view_y;  // where the 1:1 presenter put the view
    const int32_t* rect;
    PlatformRect want;
  } cases[] = {
      {"scaled, whole", 1, {0, 0, 64, 32}, 0, 0, 0, nullptr, {0, 0, 64, 32}},
      {"scaled, 1:1 rect", 1, {0, 0, 64, 32}, 0, 0, 0, r, {8, 4, 40, 20}},
      {"scaled, letterboxed rect", 1, {10, 5, 128, 64}, 0, 0, 0, r, {26, 13, 90, 45}},
      {"scaled, letterboxed whole", 1, {10, 5, 128, 64}, 0, 0, 0, nullptr, {10, 5, 138, 69}},
      {"1:1, windowed", 0, {0, 0, 64, 32}, 0, 0, 0, r, {8, 4, 40, 20}},
      // Centred in the 120 x 60 mode's area.
      {"1:1, full screen", 0, {0, 0, 64, 32}, 1, 28, 14, r, {8 + 28, 4 + 14, 40 + 28, 20 + 14}},
      // Nobody answered the request: the window and the view stay where they were.
      {"1:1, full screen unanswered", 0, {0, 0, 64, 32}, 1, 0, 0, r, {8, 4, 40, 20}},
  };
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_direct3d = c.direct3d;
    g_viewport = c.viewport;
    g_full_screen_state = c.full_screen;
    g_display_mode_width = 120;
    g_display_mode_height = 60;
    g_view_x = c.view_x;
    g_view_y = c.view_y;
    EXPECT_EQ(SetMediaRect(c.rect), 1);
    const PlatformRect p = GetMediaInfo().place;
    EXPECT_EQ(p.left, c.want.left);
    EXPECT_EQ(p.top, c.want.top);
    EXPECT_EQ(p.right, c.want.right);
    EXPECT_EQ(p.bottom, c.want.bottom);
  }
  g_full_screen_state = 0;
  g_view_x = g_view_y = 0;
  g_direct3d = 1;
  g_viewport = Viewport{0, 0, 64, 32};
  // An empty rectangle means the whole picture too.
  const int32_t empty[4] = {5, 5, 5, 9};
  SetMediaRect(empty);
  EXPECT_EQ(GetMediaInfo().place.right, 64);
  EXPECT_EQ(PlaceMediaWindow(), 1);
  CloseMedia();
  EXPECT_EQ(PlaceMediaWindow(), 0);
  EXPECT_EQ(SetMediaRect(r), 1);  // kept for the next movie
  // A sound-only file has no picture to place.
  movie_maker::MovieSpec sound;
  sound.frames = 0;
  sound.audio_ms = 100;
  ASSERT_EQ(OpenMedia(Make("sound.avi", sound).c_str()), 1);
  EXPECT_TRUE(GetMediaInfo().audio_only);
  EXPECT_EQ(PlaceMediaWindow(), 0);
  ASSERT_EQ(PlayMedia(), 1);
  Advance(400);  // well past the 100 ms of sound
  EXPECT_TRUE(PumpUntil([] { return !IsMediaPlaying(); }));
  EXPECT_EQ(GetMediaInfo().frames_shown, 0);
}

TEST_F(MovieTest, RequestsWithoutAMovieAndClose) {
  EXPECT_EQ(PlayMedia(), 0);
  EXPECT_EQ(StopMedia(), 0);
  EXPECT_EQ(CloseMedia(), 1);
  EXPECT_EQ(SetMediaRepeat(1), 1);
  EXPECT_EQ(SetMediaVolume(30), 1);
  EXPECT_EQ(SetMediaRect(nullptr), 1);
  EXPECT_EQ(IsMediaPlaying(), 0);
  EXPECT_EQ(SuspendMedia(0), 0);
  EXPECT_EQ(SuspendMedia(1), 0);
  ProcessMediaEvents(g_frame_hwnd, UM_MEDIA_NOTIFY, 1, 0);  // a late notice finds nothing

  const std::string path = Make("close.avi", movie_maker::MovieSpec{});
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  ASSERT_EQ(PlayMedia(), 1);
  ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().frames_shown >= 1; }));
  EXPECT_EQ(CloseMedia(), 1);
  MediaInfo info = GetMediaInfo();
  EXPECT_FALSE(info.open);
  EXPECT_FALSE(info.playing);
  std::vector<uint32_t> pixels;
  int w, h;
  EXPECT_FALSE(GetMediaFrame(&pixels, &w, &h));
  // Notices the player posted before it went are harmless. The close ended its thread, so all it
  // will ever post is queued now.
  const int shown = info.frames_shown;
  ServeQueued();
  info = GetMediaInfo();
  EXPECT_EQ(info.frames_shown, shown);
  EXPECT_EQ(info.completions, 0);
  EXPECT_FALSE(GetMediaFrame(&pixels, &w, &h));
  // Opening over an open movie replaces it.
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  ASSERT_EQ(PlayMedia(), 1);
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  EXPECT_FALSE(GetMediaInfo().playing);
}

TEST_F(MovieTest, SuspendKeepsPositionAndPauseAcrossAReopen) {
  movie_maker::MovieSpec spec;
  spec.frames = 10;
  const std::string path = Make("suspend.avi", spec);
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  ASSERT_EQ(PlayMedia(), 1);
  Advance(120);
  PauseMedia(1);
  ASSERT_EQ(SuspendMedia(0), 1);
  MediaInfo info = GetMediaInfo();
  EXPECT_FALSE(info.open);
  EXPECT_TRUE(info.suspended);
  ASSERT_EQ(SuspendMedia(1), 1);
  info = GetMediaInfo();
  EXPECT_TRUE(info.open);
  EXPECT_FALSE(info.suspended);
  EXPECT_TRUE(info.playing);
  EXPECT_EQ(info.pause_count, 1);
  EXPECT_FALSE(info.graph_running);
  EXPECT_NEAR(info.position, 0.12, 1e-9);
  PauseMedia(0);
  // The player lands on the picture due at the kept position (the fourth, red again).
  Advance(1);
  ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().frames_shown >= 1; }));
  std::vector<uint32_t> pixels;
  int w, h;
  ASSERT_TRUE(GetMediaFrame(&pixels, &w, &h));
  EXPECT_TRUE(Near(pixels[0], 0xFF0000));
  EXPECT_EQ(SuspendMedia(1), 0);  // only once
}

// A movie opened by a relative name is the same file when it is opened again after a suspend,
// though the script has changed folder meanwhile (to one that holds another movie of that name).
TEST_F(MovieTest, RestoreReopensTheFileOpenedWhateverTheCurrentFolder) {
  movie_maker::MovieSpec ten, three;
  ten.frames = 10;
  three.frames = 3;
  Make("clip.avi", ten);
  std::filesystem::create_directory(dir_ / "sub");
  Make("sub/clip.avi", three);
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  const int opened = OpenMedia("clip.avi");
  const double length = GetMediaInfo().stop_time;
  std::filesystem::current_path(dir_ / "sub");
  const int suspended = SuspendMedia(0);
  const int restored = SuspendMedia(1);
  std::filesystem::current_path(old);
  ASSERT_EQ(opened, 1);
  EXPECT_NEAR(length, 0.4, 1e-9);  // ten pictures at 25 per second
  ASSERT_EQ(suspended, 1);
  ASSERT_EQ(restored, 1);
  EXPECT_EQ(GetMediaInfo().stop_time, length);
}

TEST_F(MovieTest, MinimisedFrameRefusesToOpenSilently) {
  const std::string path = Make("min.avi", movie_maker::MovieSpec{});
  PlatformEvent e;
  e.kind = PEV_MINIMIZED;
  e.window = g_frame_hwnd;
  InjectPlatformEvent(e);
  ASSERT_TRUE(IsWindowMinimized(g_frame_hwnd));
  EXPECT_EQ(OpenMedia(path.c_str()), 0);
  EXPECT_FALSE(GetMediaInfo().open);
  RestoreWindow(g_frame_hwnd);
  EXPECT_EQ(OpenMedia(path.c_str()), 1);
}

}  // namespace

namespace {

TEST_F(MovieTest, WithoutTheSoundDeviceTheSoundTrackStillTakesItsTime) {
  ShutdownDirectSound();
  movie_maker::MovieSpec sound;
  sound.frames = 0;
  sound.audio_ms = 400;
  ASSERT_EQ(OpenMedia(Make("quiet.avi", sound).c_str()), 1);
  EXPECT_FALSE(GetMediaInfo().has_sound);
  ASSERT_EQ(PlayMedia(), 1);
  Advance(200);
  EXPECT_TRUE(ServeAfterPlayerLooks());
  EXPECT_EQ(IsMediaPlaying(), 1);
  Advance(250);
  EXPECT_TRUE(PumpUntil([] { return !IsMediaPlaying(); }));
}

}  // namespace
