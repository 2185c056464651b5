// The movie's sound streamed from its own decoder: reading the track in pieces and from a point,
// the sound in the recorded mix at the movie's volume, and pictures that follow the sound's clock.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "audio/movie_decoder.h"
#include "audio/sound_buffer.h"
#include "movie_fixture.h"
#include "tests/audio/capture_support.h"

namespace {

// Frames of the output the null sink's clock plays now.
void PlayOut(int ms) { AdvanceAudioOut(MixOutputRate() * ms / 1000); }

TEST_F(MovieTest, SoundTrackStreamsInPiecesAndFromAPoint) {
  movie_maker::MovieSpec spec;
  spec.audio_ms = 1000;
  spec.rate = 22050;
  spec.channels = 1;
  const std::string path = Make("sound.avi", spec);
  std::unique_ptr<MovieDecoder> d = OpenMovieFile(path);
  ASSERT_NE(d, nullptr);
  std::vector<int16_t> whole;
  ASSERT_TRUE(d->DecodeAllAudio(48000, 2, &whole));
  std::vector<float> pieces;
  while (d->ReadAudio(48000, 1000, &pieces)) {
  }
  // The same sound, mono on both sides at its level (8,000 of 32,768).
  ASSERT_NEAR(static_cast<double>(pieces.size()), static_cast<double>(whole.size()), 4);
  EXPECT_NEAR(pieces[pieces.size() / 2], 8000 / 32768.0, 1e-3);
  EXPECT_EQ(pieces[1001], pieces[1000]);
  EXPECT_FALSE(d->ReadAudio(48000, 1000, &pieces));  // stays at the end
  // From 0.4 s on: what is left is 0.6 s.
  ASSERT_TRUE(d->SeekAudio(0.4));
  std::vector<float> rest;
  while (d->ReadAudio(48000, 4096, &rest)) {
  }
  EXPECT_NEAR(static_cast<double>(rest.size()) / 2, 48000 * 0.6, 64);
}

// A sound track whose header claims 535,407,684 samples a second is no sound: the movie plays its
// pictures in silence, and opening, playing and closing it cost what any movie of its size does.
TEST_F(MovieTest, ASoundTrackOfARateNoSoundHasIsLeftOut) {
  movie_maker::MovieSpec spec;
  spec.audio_ms = 500;
  spec.rate = 22050;
  spec.channels = 1;
  const std::string path = Make("rate.avi", spec);
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The stream format: PCM tag 1, one channel, 22,050 Hz, 44,100 bytes a second.
  const std::string format("\x01\x00\x01\x00\x22\x56\x00\x00\x44\xAC\x00\x00", 12);
  const size_t at = bytes.find(format);
  ASSERT_NE(at, std::string::npos);
  const uint32_t rate = 535407684u, byte_rate = 2 * rate;
  std::memcpy(&bytes[at + 4], &rate, 4);
  std::memcpy(&bytes[at + 8], &byte_rate, 4);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::unique_ptr<MovieDecoder> d = OpenMovieFile(path);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->has_video());
  EXPECT_FALSE(d->has_audio());
  std::vector<float> pcm;
  EXPECT_FALSE(d->ReadAudio(48000, 1000, &pcm));
  d.reset();
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  ASSERT_EQ(PlayMedia(), 1);
  CloseMedia();
}

TEST_F(MovieTest, SoundReachesTheMixAtTheMovieVolume) {
  ShutdownDirectSound();
  const std::string capture = (dir_ / "mix.wav").string();
  setenv("ENGINE_AUDIO_CAPTURE", capture.c_str(), 1);
  ASSERT_EQ(InitDirectSound(), 1);
  unsetenv("ENGINE_AUDIO_CAPTURE");
  movie_maker::MovieSpec spec;
  spec.audio_ms = 2000;
  const std::string path = Make("loud.avi", spec);
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  // The sound lasts longer than the pictures: the movie lasts as long as its sound.
  EXPECT_NEAR(GetMediaInfo().stop_time, 2.0, 0.01);
  ASSERT_EQ(SetMediaVolume(50), 1);  // -1505: 10^(-1505 / 2000) = 0.177
  ASSERT_EQ(PlayMedia(), 1);
  // The sound is decoded ahead by a thread of its own; the mixer takes it as the device plays.
  for (int ms = 0; ms < 500; ms += 20) {
    ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().sound_queued >= 0.02; })) << ms;
    PlayOut(20);
  }
  EXPECT_NEAR(GetMediaInfo().sound_clock, 0.5, 1e-6);
  // Stopped and played again: from the start.
  ASSERT_EQ(StopMedia(), 1);
  ASSERT_EQ(PlayMedia(), 1);
  EXPECT_EQ(GetMediaInfo().sound_clock, 0.0);
  CloseMedia();
  ShutdownDirectSound();
  audio_test::Capture c;
  ASSERT_TRUE(audio_test::ReadCapture(capture, &c));
  const double level = audio_test::Rms(c.Channel(0, 2000, 20000));
  EXPECT_NEAR(audio_test::Db(level / (8000 / 32768.0)), -15.05, 0.05);
  ASSERT_EQ(InitDirectSound(), 1);
}

TEST_F(MovieTest, PicturesFollowTheSoundClock) {
  movie_maker::MovieSpec spec;
  spec.frames = 25;  // one second at 25 a second, each picture a colour of its own
  spec.colours.clear();
  for (uint32_t i = 0; i < 25; ++i) spec.colours.push_back((i % 5) * 60 << 16 | (i / 5) * 60 << 8 | 0x40);
  spec.audio_ms = 1000;
  const std::string path = Make("sync.avi", spec);
  ASSERT_EQ(OpenMedia(path.c_str()), 1);
  ASSERT_EQ(PlayMedia(), 1);
  ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().frames_shown >= 1; }));
  // The tick clock stands still; only the sound plays on, 0.5 s of it.
  for (int ms = 0; ms < 500; ms += 20) {
    ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().sound_queued >= 0.02; })) << ms;
    PlayOut(20);
  }
  ASSERT_TRUE(PumpUntil([] { return GetMediaInfo().position >= 0.5 - 1e-9; })) << GetMediaInfo().position;
  // The picture due at 0.5 s is the thirteenth: it comes however long its decoding takes (a busy
  // machine), and the pictures stay on it while the sound does not move on.
  const uint32_t want = spec.colours[12];
  auto shows_want = [want] {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    return GetMediaFrame(&px, &w, &h) && !px.empty() && Near(px[0], want);
  };
  ASSERT_TRUE(PumpUntil(shows_want));
  const int shown = GetMediaInfo().frames_shown;
  EXPECT_TRUE(ServeAfterPlayerLooks());
  EXPECT_TRUE(shows_want());
  EXPECT_EQ(GetMediaInfo().frames_shown, shown);
  EXPECT_NEAR(GetMediaInfo().position, 0.5, 0.01);
}

}  // namespace
