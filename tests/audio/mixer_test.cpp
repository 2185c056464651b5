// The mixer's voices at the output rate (exact sample values), their ends and loops, gain changes,
// the step between rates, and the conversions between scripts' values, hundredths of a decibel
// and amplitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/sound_device.h"
#include "audio/sound_gain.h"
#include "audio/sound_mixer.h"

namespace {

// The bytes keep the host's order, two to a sample, so six samples give 12 bytes.
std::vector<uint8_t> Bytes16(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// The voice only points into `data`, so the vector must outlive it. Twelve bytes of 16-bit stereo
// make 12 / (2 * 16 / 8) = 3 frames. Gains, position and loop flag stay at MixVoice's defaults,
// which the looping test relies on for full level.
MixVoice Voice(const std::vector<uint8_t>& data, int channels, int bits) {
  MixVoice v;
  v.data = data.data();
  v.frames = static_cast<uint32_t>(data.size() / (channels * bits / 8));
  v.channels = static_cast<uint16_t>(channels);
  v.bits = static_cast<uint16_t>(bits);
  v.playing = true;
  return v;
}

TEST(SoundMixer, VoicesAtTheOutputRateAreTheirSamplesTimesTheirGains) {
  const std::vector<uint8_t> stereo = Bytes16({1000, -2000, 16384, -32768, 32767, 0});
  // 8-bit samples are unsigned around 128: 0 becomes -1, 192 becomes (192 - 128) / 128 = 0.5.
  const std::vector<uint8_t> mono8 = {128, 0, 255, 192};
  const struct {
    const char* what;
    const std::vector<uint8_t>& data;
    int channels, bits;
    float gl, gr;
    std::vector<float> want;  // stereo frames
  } cases[] = {
      {"16-bit stereo",
       stereo,
       2,
       16,
       1.0f,
       0.5f,
       {1000 / 32768.0f, -1000 / 32768.0f, 0.5f, -0.5f, 32767 / 32768.0f, 0.0f}},
      {"8-bit mono feeds both channels",
       mono8,
       1,
       8,
       1.0f,
       0.25f,
       {0.0f, 0.0f, -1.0f, -0.25f, 127 / 128.0f, 127 / 512.0f, 0.5f, 0.125f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MixVoice v = Voice(c.data, c.channels, c.bits);
    v.gain_l = c.gl;
    v.gain_r = c.gr;
    // Four spare stereo frames make the voice run out inside the call, so its end can be checked
    // too.
    std::vector<float> out(c.want.size() + 8, 0.0f);
    MixVoices(&v, 1, out.data(), static_cast<int>(out.size() / 2), 48000);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.want[i]) << i;
    for (size_t i = c.want.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f);  // ended: silence
    // A voice that has ended is stopped and rewound, not left at its last frame.
    EXPECT_FALSE(v.playing);
    EXPECT_EQ(v.pos, 0u);
  }
}

TEST(SoundMixer, LoopingVoicesWrapAndVoicesAddUp) {
  std::vector<int16_t> ramp;
  // Each frame's value is 100 times its index, so an output value tells which source frame was
  // read.
  for (int i = 0; i < 100; ++i) ramp.push_back(static_cast<int16_t>(i * 100));
  const std::vector<uint8_t> data = Bytes16(ramp);
  MixVoice v[2] = {Voice(data, 1, 16), Voice(data, 1, 16)};
  v[0].loop = true;
  // Positions are fixed point with the frame number in the upper 32 bits; the shift needs a 64-bit
  // operand.
  v[0].pos = 90ull << 32;
  v[1].pos = 95ull << 32;  // one-shot: five frames left
  std::vector<float> out(2 * 300, 0.0f);
  MixVoices(v, 2, out.data(), 300, 48000);
  EXPECT_FLOAT_EQ(out[0], (9000 + 9500) / 32768.0f);
  EXPECT_FLOAT_EQ(out[2 * 10], 0.0f);  // looped to frame 0; the other has ended
  EXPECT_FLOAT_EQ(out[2 * 11], 100 / 32768.0f);
  EXPECT_TRUE(v[0].playing);
  // 300 frames are three whole loops of 100, so the voice is back at frame 90.
  EXPECT_EQ(v[0].pos, static_cast<uint64_t>((90 + 300) % 100) << 32);
  EXPECT_FALSE(v[1].playing);
}

TEST(SoundMixer, AGainChangeIsSpreadOverOneChunk) {
  // A constant level, so that a change in the output can only come from the gain.
  const std::vector<uint8_t> data = Bytes16(std::vector<int16_t>(4 * kMixChunk, 16384));
  MixVoice v = Voice(data, 1, 16);
  v.loop = true;
  std::vector<float> out(2 * kMixChunk, 0.0f);
  MixVoices(&v, 1, out.data(), kMixChunk, 48000);
  EXPECT_FLOAT_EQ(out[0], 0.5f);  // a start is at its gain at once
  v.gain_l = v.gain_r = 0.0f;
  std::fill(out.begin(), out.end(), 0.0f);
  MixVoices(&v, 1, out.data(), kMixChunk, 48000);
  for (int i = 1; i < kMixChunk; ++i) EXPECT_LT(out[2 * i], out[2 * (i - 1)]);  // falling
  // The ramp takes its first step on frame 0: frame i has gain 1 - (i + 1) / kMixChunk, which is
  // one half here and exactly zero on the last frame.
  EXPECT_NEAR(out[2 * (kMixChunk / 2 - 1)], 0.25f, 1e-6);
  EXPECT_FLOAT_EQ(out[2 * (kMixChunk - 1)], 0.0f);
}

TEST(SoundMixer, StepFromRates) {
  EXPECT_EQ(MixStep(48000, 48000), 1ull << 32);
  EXPECT_EQ(MixStep(24000, 48000), 1ull << 31);
  EXPECT_EQ(MixStep(96000, 48000), 2ull << 32);
  // Rounded up: 48,000 output frames of a 22,050 Hz source reach source frame 22,050 exactly.
  EXPECT_EQ(MixStep(22050, 48000) * 48000 >> 32, 22050u);
}

TEST(SoundConversions, VolumeAndPanTable) {
  const struct {
    int in;
    int32_t mb;
    // Differs from `in` where the input was clamped: 150 gives 0 and comes back as 100.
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
    // The way back can lose one: 50 gives 1000 and returns 49, 1 gives 14 and returns 0.
    int back;
  } pans[] = {{100, 10000, 100}, {-50, -1000, -49}, {1, 14, 0}, {50, 1000, 49}, {0, 0, 0}, {-300, -10000, -100}};
  for (const auto& p : pans) {
    SCOPED_TRACE(p.in);
    EXPECT_EQ(PanToMillibel(p.in), p.mb);
    EXPECT_EQ(MillibelToPan(p.mb), p.back);
  }
  // Halving costs 1000, which would put 0.002 near -8966; so small a value goes straight to the
  // silent floor.
  EXPECT_EQ(LinearToMillibel(0.002f), -10000);
  EXPECT_FLOAT_EQ(MillibelToLinear(-10000), 0.0f);
  EXPECT_FLOAT_EQ(MillibelToLinear(0), 1.0f);
}

// What the sound service does with hundredths of a decibel: amplitude 10^(mb / 2000).
TEST(SoundConversions, MillibelsToAmplitudes) {
  const struct {
    int32_t mb;
    double amplitude;
  } cases[] = {{0, 1.0},         {-1000, 0.316228}, {-3322, 0.021827}, {-1505, 0.176807},
               {-600, 0.501187}, {-10000, 0.0},     {-20000, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mb);
    // At -10000 the power law would give 0.00001, outside this tolerance, so the floor has to be
    // true silence.
    EXPECT_NEAR(MillibelToAmplitude(c.mb), c.amplitude, 1e-6);
  }
  // A positive pan lowers only the left channel and a negative one only the right; the other stays
  // at 1.
  const struct {
    int32_t pan;
    double left, right;
  } pans[] = {{0, 1, 1}, {1000, 0.316228, 1}, {-1000, 1, 0.316228}, {10000, 0, 1}, {-10000, 1, 0}};
  for (const auto& p : pans) {
    SCOPED_TRACE(p.pan);
    float l, r;
    PanToAmplitudes(p.pan, &l, &r);
    EXPECT_NEAR(l, p.left, 1e-6);
    EXPECT_NEAR(r, p.right, 1e-6);
  }
}

}  // namespace
