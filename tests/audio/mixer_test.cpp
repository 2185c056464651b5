// The mixer against a scalar reference written from its formulas, and the volume, pan and
// frequency conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "audio/sound_device.h"
#include "audio/sound_mixer.h"

namespace {

// One voice, one output frame at a time, straight from the formulas.
struct RefVoice {
  std::vector<uint8_t> data;
  int channels, bits;
  uint64_t pos;
  uint64_t step;
  int32_t gl, gr;
  bool loop, playing = true;
};

int32_t RefSample(const RefVoice& v, uint32_t frame, int c) {
  if (v.bits == 8) return (v.data[frame * v.channels + c] - 128) * 256;
  const size_t at = (static_cast<size_t>(frame) * v.channels + c) * 2;
  return static_cast<int16_t>(v.data[at] | v.data[at + 1] << 8);
}

void RefMix(std::vector<RefVoice>& voices, std::vector<int16_t>& out, int frames, int out_ch) {
  for (int i = 0; i < frames; ++i) {
    int64_t l = 0, r = 0;
    for (RefVoice& v : voices) {
      if (!v.playing) continue;
      const uint32_t n = static_cast<uint32_t>(v.data.size() / (v.channels * v.bits / 8));
      uint32_t f = static_cast<uint32_t>(v.pos >> 32);
      if (f >= n) {
        if (!v.loop) {
          v.playing = false;
          v.pos = 0;
          continue;
        }
        f %= n;
        v.pos = (static_cast<uint64_t>(f) << 32) | (v.pos & 0xFFFFFFFFu);
      }
      const uint32_t g = f + 1 < n ? f + 1 : (v.loop ? 0 : f);
      const int32_t w = static_cast<int32_t>((v.pos & 0xFFFFFFFFu) / 131072);
      const int rc = v.channels == 2 ? 1 : 0;
      const int32_t sl = RefSample(v, f, 0) + (((RefSample(v, g, 0) - RefSample(v, f, 0)) * w) >> 15);
      const int32_t sr = RefSample(v, f, rc) + (((RefSample(v, g, rc) - RefSample(v, f, rc)) * w) >> 15);
      l += (sl * v.gl) >> 16;
      r += (sr * v.gr) >> 16;
      v.pos += v.step;
    }
    if ((i + 1) % 512 == 0 || i + 1 == frames) {
      for (RefVoice& v : voices) {
        const uint32_t n = static_cast<uint32_t>(v.data.size() / (v.channels * v.bits / 8));
        if (v.playing && v.loop && (v.pos >> 32) >= n) v.pos = ((v.pos >> 32) % n) << 32 | (v.pos & 0xFFFFFFFFu);
      }
    }
    auto sat = [](int64_t x) { return static_cast<int16_t>(std::clamp<int64_t>(x, -32768, 32767)); };
    if (out_ch == 2) {
      out.push_back(sat(l));
      out.push_back(sat(r));
    } else {
      out.push_back(sat((l + r) >> 1));
    }
  }
}

TEST(SoundMixer, MatchesScalarReference) {
  std::mt19937 rng(3);
  const struct {
    const char* what;
    int channels, bits;
    uint64_t step;
    int32_t gl, gr;
    bool loop;
    int out_ch;
    int voices;
  } cases[] = {
      {"16-bit stereo at the output rate", 2, 16, 0x10000, 0x10000, 0x10000, false, 2, 1},
      {"16-bit stereo, panned and quieter", 2, 16, 0x10000, 0x4000, 0xC000, true, 2, 3},
      {"16-bit mono upsampled", 1, 16, 0x8000, 0x10000, 0x10000, false, 2, 1},
      {"8-bit mono downsampled, looping", 1, 8, 0x1C000, 0x8000, 0x10000, true, 2, 2},
      {"8-bit stereo odd step", 2, 8, 0x12345, 0x10000, 0x2000, false, 2, 1},
      {"to mono output", 2, 16, 0xE000, 0x10000, 0x10000, true, 1, 2},
      {"many loud voices saturate", 1, 16, 0x10000, 0x10000, 0x10000, true, 2, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MixVoice> voices;
    std::vector<RefVoice> refs;
    std::vector<std::vector<uint8_t>> store;
    for (int k = 0; k < c.voices; ++k) {
      std::vector<uint8_t> data(static_cast<size_t>(300 + 37 * k) * c.channels * c.bits / 8);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      store.push_back(data);
    }
    for (int k = 0; k < c.voices; ++k) {
      MixVoice v;
      v.data = store[k].data();
      v.frames = static_cast<uint32_t>(store[k].size() / (c.channels * c.bits / 8));
      v.channels = static_cast<uint16_t>(c.channels);
      v.bits = static_cast<uint16_t>(c.bits);
      v.pos = static_cast<uint64_t>(k * 11) << 32;
      v.step = c.step << 16;
      v.gain_l = c.gl;
      v.gain_r = c.gr;
      v.loop = c.loop;
      v.playing = true;
      voices.push_back(v);
      refs.push_back(RefVoice{store[k], c.channels, c.bits, v.pos, v.step, c.gl, c.gr, c.loop});
    }
    const int frames = 1500;  // past the end of every voice, across chunk borders
    std::vector<int16_t> out(static_cast<size_t>(frames) * c.out_ch, 0x5555), want;
    MixVoices(voices.data(), c.voices, out.data(), frames, c.out_ch);
    RefMix(refs, want, frames, c.out_ch);
    EXPECT_EQ(out, want);
    for (int k = 0; k < c.voices; ++k) {
      EXPECT_EQ(voices[k].playing, refs[k].playing);
      EXPECT_EQ(voices[k].pos, refs[k].pos);
    }
  }
}

TEST(SoundMixer, SilenceWithoutVoicesAndStepFromRates) {
  std::vector<int16_t> out(64, 7);
  MixVoices(nullptr, 0, out.data(), 32, 2);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  EXPECT_EQ(MixStep(22050, 22050), 1ull << 32);
  EXPECT_EQ(MixStep(11025, 22050), 1ull << 31);
  EXPECT_EQ(MixStep(44100, 22050), 2ull << 32);
  // Rounded up: 11,025 output frames of an 8,000 Hz source reach source frame 4,000 exactly.
  EXPECT_EQ(MixStep(8000, 22050) * 11025 >> 32, 4000u);
}

TEST(SoundConversions, VolumeAndPanTable) {
  const struct {
    int in;
    int32_t mb;
    int back;
  } volumes[] = {{50, -1000, 50}, {0, -10000, 0}, {150, 0, 100}, {-5, -10000, 0}, {100, 0, 100}, {1, -6644, 1}};
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.in);
    EXPECT_EQ(VolumeToMillibel(v.in), v.mb);
    EXPECT_EQ(MillibelToVolume(v.mb), v.back);
  }
  const struct {
    int in;
    int32_t mb;
    int back;
  } pans[] = {{100, 10000, 100}, {-50, -1000, -49}, {1, 14, 0}, {50, 1000, 49}, {0, 0, 0}, {-300, -10000, -100}};
  for (const auto& p : pans) {
    SCOPED_TRACE(p.in);
    EXPECT_EQ(PanToMillibel(p.in), p.mb);
    EXPECT_EQ(MillibelToPan(p.mb), p.back);
  }
  EXPECT_EQ(LinearToMillibel(0.002f), -10000);
  EXPECT_FLOAT_EQ(MillibelToLinear(-10000), 0.0f);
  EXPECT_FLOAT_EQ(MillibelToLinear(0), 1.0f);
}

}  // namespace
