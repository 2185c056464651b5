// Streaming slots on the null sink: refills across the buffer's wrap, loop points, positions and
// lengths, the end of a stream, comments, and freeing while the thread runs.
#include <cmath>
#include <cstring>

#include "sound_fixture.h"

namespace {

using audio_test::Bytes;

// A 16-bit mono sound whose sample i is i (mod 2^16), so any byte tells where it came from.
Bytes Ramp(int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) audio_test::Put16(b, static_cast<uint16_t>(i));
  return b;
}

class StreamTest : public SoundTest {
 protected:
  // Plays ms of output in steps of a quarter second, letting the slot's thread refill after each
  // step: a repeating stream gains a full half each time playback crosses into the other half.
  void PlayRepeating(int slot, int ms, int* played_ms) {
    SoundSlot* s = &g_sound_slots[slot];
    const uint32_t half = s->stream_bytes / 2;
    const uint64_t bytes_per_s = s->buffer->format().avg_bytes;
    for (int t = 0; t < ms; t += 250) {
      AdvanceMs(250);
      *played_ms += 250;
      const uint64_t crossings = bytes_per_s * *played_ms / 1000 / half;
      const uint32_t want = static_cast<uint32_t>((2 + crossings) * half);
      ASSERT_TRUE(WaitFor([&] { return LoadShared(s->written) >= want; })) << *played_ms;
    }
  }
};

TEST_F(StreamTest, RepeatingStreamWrapsWithoutAGap) {
  // 8,000 Hz: 16,000 bytes a second, a 32,000-byte buffer; the sound is 1.3 s long.
  const Bytes sound = Ramp(10400);
  const std::string file = audio_test::WriteTemp("r.wav", audio_test::PcmWave(1, 8000, 16, sound));
  ASSERT_EQ(LoadSoundSlot(2, file.c_str(), 1), 1);
  SoundSlot* s = &g_sound_slots[2];
  EXPECT_EQ(s->stream_bytes, 32000u);
  EXPECT_EQ(s->buffer_flags & kSndStreamFlags, kSndStreamFlags);
  ASSERT_EQ(PlaySoundSlot(2, 1), 1);
  int played = 0;
  // Resampled 8,000 -> 22,050 Hz; 0.25 s steps still cross one half at a time.
  PlayRepeating(2, 3000, &played);
  EXPECT_EQ(IsSoundSlotPlaying(2), 1);
  // Every byte in the buffer is the looped sound at its stream offset: fill n wrote stream bytes
  // [n * 16000, (n + 1) * 16000) into half n % 2.
  const uint32_t fills = LoadShared(s->written) / 16000;
  uint8_t *p = nullptr, *p2 = nullptr;
  uint32_t n = 0, n2 = 0;
  ASSERT_EQ(s->buffer->Lock(0, 32000, &p, &n, &p2, &n2), kSndOk);
  for (uint32_t fill = fills - 2; fill < fills; ++fill) {
    const uint32_t half = fill % 2;
    for (uint32_t i = 0; i < 16000; ++i) {
      ASSERT_EQ(p[half * 16000 + i], sound[(fill * 16000ull + i) % sound.size()]) << fill << " " << i;
    }
  }
}

TEST_F(StreamTest, LoopStartAndPositionAfterLooping) {
  // A 10-second sound, loop start at 2 s: 13 s after the start the position reads 5 s.
  const std::string file = audio_test::WriteTemp("l.wav", audio_test::PcmWave(1, 8000, 16, Ramp(80000)));
  ASSERT_EQ(LoadSoundSlot(5, file.c_str(), 1), 1);
  EXPECT_EQ(GetSoundSlotLength(5), 10000);
  EXPECT_EQ(SetSoundSlotLoopStart(5, 2000), 1);
  EXPECT_EQ(g_sound_slots[5].loop_start, 32000u);
  EXPECT_EQ(SetSoundSlotLoopStart(5, 10000), 1);  // at the end: refused, kept
  EXPECT_EQ(g_sound_slots[5].loop_start, 32000u);
  ASSERT_EQ(PlaySoundSlot(5, 1), 1);
  int played = 0;
  PlayRepeating(5, 13000, &played);
  EXPECT_EQ(GetSoundSlotPosition(5), 5000);
  EXPECT_EQ(SetSoundSlotPosition(5, 0), 0);  // playing
}

TEST_F(StreamTest, LoopStartIsLoweredToAWholeFrame) {
  const std::string file = Wave("big.wav", 2, 44100, 16, 50000);
  ASSERT_EQ(LoadSoundSlot(1, file.c_str(), 1), 1);
  EXPECT_EQ(SetSoundSlotLoopStart(1, 1000), 1);
  EXPECT_EQ(g_sound_slots[1].loop_start, 176400u);
  EXPECT_EQ(SetSoundSlotLoopStart(1, 1001), 1);
  EXPECT_EQ(g_sound_slots[1].loop_start, 176576u);
  EXPECT_EQ(SetSoundSlotLoopStart(1, -1), 1);  // a huge offset: refused, kept
  EXPECT_EQ(g_sound_slots[1].loop_start, 176576u);
  EXPECT_EQ(SetSoundSlotLoopStart(2, 0), 0);  // not a stream
}

TEST_F(StreamTest, NonRepeatingStreamStopsByItself) {
  const std::string file = audio_test::WriteTemp("n.wav", audio_test::PcmWave(1, 8000, 16, Ramp(12000)));
  ASSERT_EQ(LoadSoundSlot(3, file.c_str(), 1), 1);
  ASSERT_EQ(PlaySoundSlot(3, 0), 1);
  SoundSlot* s = &g_sound_slots[3];
  ASSERT_TRUE(WaitFor([&] { return LoadShared(s->written) == 24000; }));
  // The data ends at 1.5 s, in the second half of the one-second buffer: the refill when playback
  // enters that half finds nothing more, and the next, back in the first half, stops the buffer.
  AdvanceMs(1250);
  ASSERT_TRUE(WaitFor([&] { return LoadShared(s->ended) == 1; }));
  EXPECT_EQ(IsSoundSlotPlaying(3), 1);
  AdvanceMs(1000);
  EXPECT_TRUE(WaitFor([] { return IsSoundSlotPlaying(3) == 0; }));
  // It can be played again from the start.
  ASSERT_EQ(PlaySoundSlot(3, 0), 1);
  EXPECT_EQ(IsSoundSlotPlaying(3), 1);
  EXPECT_EQ(GetSoundSlotPosition(3), 0);
}

// After the last data of a stream that does not repeat, the position stays at the sound's length
// until the buffer stops (short sounds too), instead of jumping back round the buffer.
TEST_F(StreamTest, PositionInTheSilentTailIsTheLength) {
  const struct {
    int frames;                // at 8,000 Hz: 16,000 bytes a second, halves of one second
    std::vector<int> at_ms;    // times after the start
    std::vector<int> want_ms;  // positions then
  } cases[] = {
      {12000, {300, 1300, 1700}, {300, 1300, 1500}},
      {28000, {1500, 3300, 3700, 3900}, {1500, 3300, 3500, 3500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const std::string file = audio_test::WriteTemp("t.wav", audio_test::PcmWave(1, 8000, 16, Ramp(c.frames)));
    ASSERT_EQ(LoadSoundSlot(4, file.c_str(), 1), 1);
    SoundSlot* s = &g_sound_slots[4];
    const uint32_t half = s->stream_bytes / 2, length = static_cast<uint32_t>(c.frames) * 2;
    ASSERT_EQ(PlaySoundSlot(4, 0), 1);
    int played = 0;
    for (size_t k = 0; k < c.at_ms.size(); ++k) {
      while (played < c.at_ms[k]) {
        AdvanceMs(100);
        played += 100;
        // Let the slot's thread do the refills this much playing calls for.
        const uint32_t crossings = static_cast<uint32_t>(16000ull * played / 1000 / half);
        ASSERT_TRUE(WaitFor([&] { return LoadShared(s->written) >= std::min(length, (2 + crossings) * half); }));
        if ((1 + crossings) * half >= length) {
          ASSERT_TRUE(WaitFor([&] { return LoadShared(s->ended) == 1; }));
        }
      }
      ASSERT_EQ(IsSoundSlotPlaying(4), 1) << played;
      EXPECT_EQ(GetSoundSlotPosition(4), c.want_ms[k]) << played;
    }
    FreeSoundSlot(4);
    played_ms_ = 0;
  }
}

TEST_F(StreamTest, SetPositionMovesTheNextStart) {
  const std::string file = audio_test::WriteTemp("q.wav", audio_test::PcmWave(1, 8000, 16, Ramp(40000)));
  ASSERT_EQ(LoadSoundSlot(4, file.c_str(), 1), 1);
  EXPECT_EQ(SetSoundSlotPosition(4, 3000), 1);
  EXPECT_EQ(SetSoundSlotPosition(4, 5000), 1);  // at the end: ignored
  EXPECT_EQ(SetSoundSlotPosition(4, -1), 1);    // huge: ignored
  ASSERT_EQ(PlaySoundSlot(4, 0), 1);
  SoundSlot* s = &g_sound_slots[4];
  ASSERT_TRUE(WaitFor([&] { return LoadShared(s->written) == 32000; }));
  uint8_t *p = nullptr, *p2 = nullptr;
  uint32_t n = 0, n2 = 0;
  ASSERT_EQ(s->buffer->Lock(0, 4, &p, &n, &p2, &n2), kSndOk);
  EXPECT_EQ(p[0] | p[1] << 8, 24000);  // sample 24,000 = 3 s
  AdvanceMs(500);
  EXPECT_EQ(GetSoundSlotPosition(4), 3500);
}

TEST_F(StreamTest, AdpcmAndOggLengths) {
  // 100 blocks of 2,036 samples at 22,050 Hz: 9,233 ms.
  const std::string adpcm =
      audio_test::WriteTemp("a.wav", audio_test::AdpcmWave(1, 22050, 1024, 2036, Bytes(102400, 0x11)));
  ASSERT_EQ(LoadSoundSlot(0, adpcm.c_str(), 1), 1);
  EXPECT_EQ(GetSoundSlotLength(0), 9233);
  ASSERT_EQ(LoadSoundSlot(0, adpcm.c_str(), 0), 1);
  EXPECT_EQ(GetSoundSlotLength(0), 0);  // static

  std::vector<int16_t> pcm(11025 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(8000 * std::sin(i * 0.05)));
  const std::string ogg = audio_test::WriteTemp("o.ogg", audio_test::OggVorbis(2, 22050, pcm, {}));
  ASSERT_EQ(LoadSoundSlot(1, ogg.c_str(), 1), 1);
  EXPECT_EQ(GetSoundSlotLength(1), 500);
  ASSERT_EQ(PlaySoundSlot(1, 1), 1);
  ASSERT_TRUE(WaitFor([&] { return LoadShared(g_sound_slots[1].written) >= 88200; }));
  AdvanceMs(300);
  EXPECT_EQ(GetSoundSlotPosition(1), 300);
  AdvanceMs(300);
  EXPECT_EQ(GetSoundSlotPosition(1), 100);  // looped: 600 ms into a 500 ms sound
}

// The last page's granule position claims 40,000,000 samples (160 MB of PCM) for a file of half a
// second: the static buffer holds what the pages decode to, and no more is reserved.
TEST_F(StreamTest, OggClaimingMoreSamplesThanItHoldsGetsABufferOfWhatItHolds) {
  std::vector<int16_t> pcm(11025 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(std::lround(8000 * std::sin(i * 0.05)));
  Bytes file = audio_test::OggVorbis(2, 22050, pcm, {});
  size_t last = 0;
  for (size_t pos = 0; pos + 27 <= file.size();) {
    last = pos;
    size_t length = 27 + file[pos + 26];
    for (size_t i = 0; i < file[pos + 26]; ++i) length += file[pos + 27 + i];
    pos += length;
  }
  const uint64_t claim = 40000000;
  for (int i = 0; i < 8; ++i) file[last + 6 + i] = static_cast<uint8_t>(claim >> (8 * i));
  audio_test::ResealOggPages(&file);
  const std::string path = audio_test::WriteTemp("claim.ogg", file);
  ASSERT_EQ(LoadSoundSlot(2, path.c_str(), 0), 1);
  ASSERT_NE(g_sound_slots[2].buffer, nullptr);
  // 11,025 frames of 4 bytes, plus at most the margin's frames.
  const uint32_t margin = (g_sound_margin_ms * 22050 / 1000) * 4;
  EXPECT_GE(g_sound_slots[2].buffer->size(), 11025u * 4);
  EXPECT_LE(g_sound_slots[2].buffer->size(), 11025u * 4 + margin + 4096 * 4);
}

TEST_F(StreamTest, CommentText) {
  std::vector<int16_t> pcm(4000, 0);
  const struct {
    const char* what;
    std::vector<std::string> comments;
    int result;
    std::string text;
  } cases[] = {
      {"after a title", {"TITLE=song", "COMMENT=abcde"}, 1, "abcde"},
      {"key in lower case", {"comment=abcde"}, 0, ""},
      {"cut to 255 bytes", {"COMMENT=" + std::string(300, 'x')}, 1, std::string(255, 'x')},
      {"none", {}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ogg = audio_test::WriteTemp("c.ogg", audio_test::OggVorbis(1, 8000, pcm, c.comments));
    ASSERT_EQ(LoadSoundSlot(7, ogg.c_str(), 1), 1);
    char out[256];
    std::memset(out, '?', sizeof(out));
    EXPECT_EQ(GetSoundSlotComment(7, out), c.result);
    EXPECT_EQ(std::string(out), c.text);
  }
  // A static Ogg slot leaves the text untouched; a streaming WAV slot empties it.
  const std::string ogg = audio_test::WriteTemp("c.ogg", audio_test::OggVorbis(1, 8000, pcm, {"COMMENT=x"}));
  ASSERT_EQ(LoadSoundSlot(7, ogg.c_str(), 0), 1);
  char out[256] = "keep";
  EXPECT_EQ(GetSoundSlotComment(7, out), 0);
  EXPECT_STREQ(out, "keep");
  const std::string wav = Wave("w.wav", 1, 8000, 16, 100);
  ASSERT_EQ(LoadSoundSlot(7, wav.c_str(), 1), 1);
  EXPECT_EQ(GetSoundSlotComment(7, out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetSoundSlotComment(64, out), 0);
  EXPECT_EQ(GetSoundSlotComment(7, nullptr), 0);
}

TEST_F(StreamTest, FreeWhilePlayingEndsTheThread) {
  const std::string file = audio_test::WriteTemp("t.wav", audio_test::PcmWave(1, 8000, 16, Ramp(40000)));
  ASSERT_EQ(LoadSoundSlot(6, file.c_str(), 1), 1);
  ASSERT_EQ(PlaySoundSlot(6, 1), 1);
  ThreadHandle thread = g_sound_slots[6].thread;
  ASSERT_NE(thread, nullptr);
  AdvanceMs(1200);
  EXPECT_EQ(FreeSoundSlot(6), 1);
  EXPECT_EQ(g_sound_slots[6].thread, nullptr);
  EXPECT_EQ(g_sound_slots[6].buffer, nullptr);
  EXPECT_EQ(g_sound_slots[6].image, nullptr);
  // Stop keeps the thread; a second play makes a new one.
  ASSERT_EQ(LoadSoundSlot(6, file.c_str(), 1), 1);
  ASSERT_EQ(PlaySoundSlot(6, 1), 1);
  EXPECT_EQ(StopSoundSlot(6), 1);
  EXPECT_NE(g_sound_slots[6].thread, nullptr);
  EXPECT_EQ(PlaySoundSlot(6, 1), 1);
  EXPECT_EQ(IsSoundSlotPlaying(6), 1);
}

}  // namespace
