// The eight effects measured on buffers against what each one is defined to do, through the
// mixer's hook (a chain of one effect at a time), and the checks of the parameter blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/sound_effects_params.h"
#include "audio/voice_effects.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

using Frames = std::vector<float>;  // interleaved stereo

// Runs one effect with the block over the frames, in pieces of uneven size as the mixer hands them.
template <typename P>
Frames RunFx(int bit, const P& params, Frames in, int rate = kRate) {
  EXPECT_TRUE(ValidSoundEffectParams(bit, &params));
  const void* blocks[8] = {};
  blocks[bit] = &params;
  VoiceEffects* fx = CreateVoiceEffects(1u << bit, blocks, rate);
  EXPECT_NE(fx, nullptr);
  const int frames = static_cast<int>(in.size() / 2);
  for (int done = 0, piece = 97; done < frames; done += piece, piece = piece * 7 % 1000 + 1) {
    ApplyVoiceEffects(fx, in.data() + 2 * done, std::min(piece, frames - done), rate);
  }
  FreeVoiceEffects(fx);
  return in;
}

Frames Sine(double hz, double amplitude, int frames, int rate = kRate) {
  Frames f(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    f[2 * i] = f[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / rate));
  return f;
}

// Amplitude of the component at hz in channel c over frames [from, to) (a whole number of cycles
// or a long window keeps the leak small).
double Amplitude(const Frames& f, int c, double hz, int from, int to, int rate = kRate) {
  double re = 0, im = 0;
  for (int i = from; i < to; ++i) {
    re += f[2 * i + c] * std::cos(2 * kPi * hz * i / rate);
    im += f[2 * i + c] * std::sin(2 * kPi * hz * i / rate);
  }
  return 2 * std::hypot(re, im) / (to - from);
}

double Db(double ratio) { return 20 * std::log10(ratio); }

TEST(SoundEffectParams, RangesAreCheckedFieldByFieldAndNaNIsRefused) {
  for (int bit = 0; bit < kSoundEffectCount; ++bit) {
    EXPECT_TRUE(ValidSoundEffectParams(bit, DefaultSoundEffectParams(bit))) << bit;
  }
  EXPECT_FALSE(ValidSoundEffectParams(8, DefaultSoundEffectParams(0)));
  EXPECT_FALSE(ValidSoundEffectParams(0, nullptr));
  const float nan = std::nanf("");
  struct Case {
    int bit;
    int field;     // 32-bit word of the block
    float value;   // for float fields
    int32_t word;  // for integer fields (used when is_int)
    bool is_int;
    bool valid;
  };
  const Case cases[] = {
      {kFxChorus, 0, 100, 0, false, true},       {kFxChorus, 0, 100.5f, 0, false, false},
      {kFxChorus, 2, -99, 0, false, true},       {kFxChorus, 2, -100, 0, false, false},
      {kFxChorus, 3, 10, 0, false, true},        {kFxChorus, 3, 10.01f, 0, false, false},
      {kFxChorus, 4, 0, 2, true, false},         {kFxChorus, 5, 20, 0, false, true},
      {kFxChorus, 5, 20.5f, 0, false, false},    {kFxChorus, 6, 0, 4, true, true},
      {kFxChorus, 6, 0, 5, true, false},         {kFxChorus, 6, 0, -1, true, false},
      {kFxFlanger, 5, 4, 0, false, true},        {kFxFlanger, 5, 5, 0, false, false},
      {kFxCompressor, 0, 60, 0, false, true},    {kFxCompressor, 0, 61, 0, false, false},
      {kFxCompressor, 1, 0.01f, 0, false, true}, {kFxCompressor, 1, 0.005f, 0, false, false},
      {kFxCompressor, 2, 49, 0, false, false},   {kFxCompressor, 3, 1, 0, false, false},
      {kFxCompressor, 4, 0.5f, 0, false, false}, {kFxCompressor, 5, 4.5f, 0, false, false},
      {kFxDistortion, 0, 1, 0, false, false},    {kFxDistortion, 1, 101, 0, false, false},
      {kFxDistortion, 2, 99, 0, false, false},   {kFxDistortion, 3, 8001, 0, false, false},
      {kFxDistortion, 4, 100, 0, false, true},   {kFxEcho, 1, 100, 0, false, true},
      {kFxEcho, 2, 0.5f, 0, false, false},       {kFxEcho, 3, 2000, 0, false, true},
      {kFxEcho, 3, 2001, 0, false, false},       {kFxEcho, 4, 0, 1, true, true},
      {kFxEcho, 4, 0, 2, true, false},           {kFxGargle, 0, 0, 1000, true, true},
      {kFxGargle, 0, 0, 1001, true, false},      {kFxGargle, 0, 0, 0, true, false},
      {kFxGargle, 1, 0, 2, true, false},         {kFxParamEq, 0, 79, 0, false, false},
      {kFxParamEq, 0, 16000, 0, false, true},    {kFxParamEq, 1, 36, 0, false, true},
      {kFxParamEq, 1, 0.5f, 0, false, false},    {kFxParamEq, 2, -15, 0, false, true},
      {kFxParamEq, 2, 15.5f, 0, false, false},   {kFxReverb, 0, -96, 0, false, true},
      {kFxReverb, 0, 0.1f, 0, false, false},     {kFxReverb, 1, -97, 0, false, false},
      {kFxReverb, 2, 0.001f, 0, false, true},    {kFxReverb, 2, 3001, 0, false, false},
      {kFxReverb, 3, 0.999f, 0, false, true},    {kFxReverb, 3, 1, 0, false, false},
  };
  for (const Case& c : cases) {
    uint8_t block[kSoundEffectMaxBytes];
    std::memcpy(block, DefaultSoundEffectParams(c.bit), kSoundEffectBytes[c.bit]);
    if (c.is_int) std::memcpy(block + 4 * c.field, &c.word, 4);
    else std::memcpy(block + 4 * c.field, &c.value, 4);
    EXPECT_EQ(ValidSoundEffectParams(c.bit, block), c.valid) << "effect " << c.bit << " field " << c.field;
    if (!c.is_int) {
      std::memcpy(block + 4 * c.field, &nan, 4);
      EXPECT_FALSE(ValidSoundEffectParams(c.bit, block)) << "NaN in effect " << c.bit << " field " << c.field;
    }
  }
}

TEST(SoundEffects, EchoRepeatsAtTheDelaysWithFeedbackLevels) {
  const int frames = kRate;
  Frames in(2 * frames, 0.0f);
  in[0] = 1.0f;                               // left impulse
  in[1] = 0.5f;                               // right impulse
  const int dl = kRate / 10, dr = kRate / 4;  // 100 ms, 250 ms
  for (int pan = 0; pan <= 1; ++pan) {
    const EchoParams p{40, 50, 100, 250, pan};
    const Frames out = RunFx(kFxEcho, p, in);
    const double wet = 0.4, fb = 0.5;
    std::vector<std::pair<int, double>> want_l, want_r;  // (frame, level)
    want_l.push_back({0, (1 - wet) * 1.0});
    want_r.push_back({0, (1 - wet) * 0.5});
    if (!pan) {
      for (int k = 1; k * dl < frames; ++k) want_l.push_back({k * dl, wet * std::pow(fb, k - 1)});
      for (int k = 1; k * dr < frames; ++k) want_r.push_back({k * dr, 0.5 * wet * std::pow(fb, k - 1)});
    } else {
      // Each repeat changes sides: left impulse L at dl, R at dl + dr, L at 2 dl + dr, ...
      int t = 0;
      double level = wet;
      for (int k = 0;; ++k) {
        t += (k % 2 == 0) ? dl : dr;
        if (t >= frames) break;
        ((k % 2 == 0) ? want_l : want_r).push_back({t, level});
        level *= fb;
      }
      t = 0;
      level = 0.5 * wet;
      for (int k = 0;; ++k) {
        t += (k % 2 == 0) ? dr : dl;
        if (t >= frames) break;
        ((k % 2 == 0) ? want_r : want_l).push_back({t, level});
        level *= fb;
      }
    }
    for (int c = 0; c < 2; ++c) {
      std::vector<double> expected(frames, 0.0);
      for (auto [t, v] : c ? want_r : want_l) expected[t] += v;
      for (int i = 0; i < frames; ++i) {
        ASSERT_NEAR(out[2 * i + c], expected[i], 1e-6) << "pan " << pan << " channel " << c << " frame " << i;
      }
    }
  }
}

TEST(SoundEffects, GargleModulatesTheAmplitudeAtTheRate) {
  const int frames = kRate / 2;
  const Frames ones(2 * frames, 1.0f);
  // Square: 1 in the first half of each period, 0 in the second.
  const Frames sq = RunFx(kFxGargle, GargleParams{50, 1}, ones);
  const double period = static_cast<double>(kRate) / 50;
  for (int i = 0; i < frames; ++i) {
    const double p = std::fmod(i / period, 1.0);
    if (std::fabs(p - 0.5) < 1e-3 || p < 1e-3 || p > 1 - 1e-3) continue;  // edges
    ASSERT_EQ(sq[2 * i], p < 0.5 ? 1.0f : 0.0f) << i;
    ASSERT_EQ(sq[2 * i + 1], sq[2 * i]);
  }
  // Triangle: 0 at each period's start, 1 at its middle.
  const Frames tri = RunFx(kFxGargle, GargleParams{20, 0}, ones);
  const double tperiod = static_cast<double>(kRate) / 20;
  for (int i = 0; i < frames; ++i) {
    const double p = std::fmod(i / tperiod, 1.0);
    ASSERT_NEAR(tri[2 * i], p < 0.5 ? 2 * p : 2 - 2 * p, 1e-4) << i;
  }
  // On a tone, a square at rate r puts side bands at f +- r.
  const Frames tone = RunFx(kFxGargle, GargleParams{200, 1}, Sine(2000, 0.5, kRate));
  EXPECT_NEAR(Amplitude(tone, 0, 2000, 0, kRate), 0.25, 0.01);
  EXPECT_GT(Amplitude(tone, 0, 2200, 0, kRate), 0.1);
  EXPECT_GT(Amplitude(tone, 0, 1800, 0, kRate), 0.1);
}

TEST(SoundEffects, ParamEqHasItsGainAtTheCentre) {
  const struct {
    float center, semitones, gain;
    int rate;
  } cases[] = {{1000, 12, 12, 44100}, {1000, 12, -12, 44100}, {250, 3, 15, 48000}, {6000, 24, -15, 44100},
               {80, 36, 6, 22050},    {4000, 1, 9, 48000},    {1000, 12, 0, 44100}};
  for (const auto& c : cases) {
    const int n = c.rate;
    const Frames out =
        RunFx(kFxParamEq, ParamEqParams{c.center, c.semitones, c.gain}, Sine(c.center, 0.25, n, c.rate), c.rate);
    EXPECT_NEAR(Db(Amplitude(out, 0, c.center, n / 2, n, c.rate) / 0.25), c.gain, 0.1) << c.center << " Hz";
    EXPECT_NEAR(Db(Amplitude(out, 1, c.center, n / 2, n, c.rate) / 0.25), c.gain, 0.1) << c.center << " Hz";
  }
  // Four octaves away from a one-octave band the tone passes nearly untouched.
  const Frames far = RunFx(kFxParamEq, ParamEqParams{4000, 12, 15}, Sine(250, 0.25, kRate));
  EXPECT_NEAR(Db(Amplitude(far, 0, 250, kRate / 2, kRate) / 0.25), 0.0, 0.3);
  // A centre above what the output rate can carry is held below its Nyquist frequency.
  const Frames high = RunFx(kFxParamEq, ParamEqParams{16000, 12, 12}, Sine(1000, 0.25, 22050, 22050), 22050);
  for (float s : high) ASSERT_TRUE(std::isfinite(s));
}

TEST(SoundEffects, CompressorSteadyGainAboveTheThreshold) {
  const struct {
    double in_db;
    float threshold, ratio, gain;
  } cases[] = {{-6, -20, 4, 0},   {-6, -20, 4, 6},  {-3, -30, 10, 0},
               {-10, -40, 2, -6}, {-30, -20, 4, 3}, {-12, -12.5, 100, 0}};
  for (const auto& c : cases) {
    const double a = std::pow(10.0, c.in_db / 20);
    const Frames out =
        RunFx(kFxCompressor, CompressorParams{c.gain, 0.01f, 500, c.threshold, c.ratio, 0}, Sine(1000, a, kRate));
    const double expected =
        c.in_db > c.threshold ? c.threshold + (c.in_db - c.threshold) / c.ratio + c.gain : c.in_db + c.gain;
    EXPECT_NEAR(Db(Amplitude(out, 0, 1000, kRate / 2, kRate)), expected, 0.25) << c.in_db << " dB in";
  }
  // The predelay delays the compression, not the sound: a quiet impulse comes out in its place.
  Frames in(2 * 1000, 0.0f);
  in[2 * 10] = 0.01f;
  const Frames out = RunFx(kFxCompressor, CompressorParams{0, 10, 200, -20, 3, 2}, in);
  for (int i = 0; i < 1000; ++i) ASSERT_FLOAT_EQ(out[2 * i], i == 10 ? 0.01f : 0.0f) << i;
}

// The delay the line applies at each frame, read back from a ramp through a fully wet line: for
// x[n] = s n the output is s (n - d(n)), linear interpolation being exact on a ramp.
std::vector<double> MeasuredDelay(int bit, const ModDelayParams& p, int c, int frames) {
  Frames ramp(2 * static_cast<size_t>(frames));
  const double step = 1e-5;
  for (int i = 0; i < frames; ++i) ramp[2 * i] = ramp[2 * i + 1] = static_cast<float>(step * i);
  const Frames out = RunFx(bit, p, ramp);
  std::vector<double> d(frames);
  for (int i = 0; i < frames; ++i) d[i] = (ramp[2 * i + c] - out[2 * i + c]) / step;
  return d;
}

TEST(SoundEffects, ChorusAndFlangerSweepTheDelay) {
  const struct {
    int bit;
    ModDelayParams p;
  } cases[] = {
      {kFxChorus, {100, 50, 0, 2, 1, 10, 2}},   // sine, same phase
      {kFxChorus, {100, 25, 0, 5, 0, 20, 4}},   // triangle, right 180 degrees ahead
      {kFxFlanger, {100, 100, 0, 1, 1, 4, 3}},  // sine, right 90 degrees ahead
      {kFxFlanger, {100, 80, 0, 3, 0, 2, 0}},   // triangle, right 180 degrees behind
  };
  const int frames = kRate / 2;
  for (const auto& k : cases) {
    const double offset = (k.p.phase - 2) / 4.0;
    for (int c = 0; c < 2; ++c) {
      const std::vector<double> d = MeasuredDelay(k.bit, k.p, c, frames);
      double worst = 0;
      for (int i = 2000; i < frames; ++i) {
        double ph = k.p.frequency * i / kRate + (c ? offset : 0);
        ph -= std::floor(ph);
        const double w = k.p.waveform == 1 ? std::sin(2 * kPi * ph) : (ph < 0.5 ? -1 + 4 * ph : 3 - 4 * ph);
        const double want = std::max(1.0, k.p.delay * kRate / 1000.0 * (1 + k.p.depth / 100.0 * w));
        worst = std::max(worst, std::fabs(d[i] - want));
      }
      EXPECT_LT(worst, 0.05) << "effect " << k.bit << " channel " << c;  // in samples
    }
  }
  // Wet/dry and feedback: an impulse through a still line (no depth) comes back at the delay at
  // the wet level, and again one delay later times the feedback.
  Frames in(2 * 4000, 0.0f);
  in[0] = in[1] = 1.0f;
  const Frames out = RunFx(kFxChorus, ModDelayParams{30, 0, -60, 1, 1, 10, 2}, in);
  const int d = static_cast<int>(std::lround(10.0 * kRate / 1000));
  EXPECT_FLOAT_EQ(out[0], 0.7f);
  EXPECT_NEAR(out[2 * d], 0.3, 1e-6);
  EXPECT_NEAR(out[2 * 2 * d], 0.3 * -0.6, 1e-6);
}

TEST(SoundEffects, DistortionClipsByTheEdgeAndKeepsTheBandAroundTheCentre) {
  const int n = kRate;
  // Edge 0 is linear: a tone at the post-EQ centre, under the pre-lowpass, comes out at the gain.
  const Frames clean = RunFx(kFxDistortion, DistortionParams{-6, 0, 1000, 800, 8000}, Sine(1000, 0.5, n));
  EXPECT_NEAR(Db(Amplitude(clean, 0, 1000, n / 2, n) / 0.5), -6.0, 0.3);
  EXPECT_LT(Amplitude(clean, 0, 3000, n / 2, n), 0.5 * 1e-4);
  // Two octaves off a narrow band: well down.
  const Frames off = RunFx(kFxDistortion, DistortionParams{0, 0, 4000, 400, 8000}, Sine(1000, 0.5, n));
  EXPECT_LT(Db(Amplitude(off, 0, 1000, n / 2, n) / 0.5), -20.0);
  // The pre-lowpass takes off what lies far above its cutoff before the clipper sees it.
  const Frames lp = RunFx(kFxDistortion, DistortionParams{0, 0, 6000, 8000, 500}, Sine(6000, 0.5, n));
  EXPECT_LT(Db(Amplitude(lp, 0, 6000, n / 2, n) / 0.5), -30.0);
  // A high edge makes odd harmonics, within a wide band, and energy at the fundamental of the
  // clipper's curve: (1 + k) x / (1 + k |x|).
  const Frames hot = RunFx(kFxDistortion, DistortionParams{0, 80, 2000, 8000, 8000}, Sine(500, 0.5, n));
  const double f1 = Amplitude(hot, 0, 500, n / 2, n), f3 = Amplitude(hot, 0, 1500, n / 2, n);
  EXPECT_GT(Db(f3 / f1), -20.0);
  // Energy: the clipped tone keeps its level within 3 dB of the curve's own (computed directly and
  // passed through the same band).
  const double k = 2 * 0.8 / 0.2;
  double e_curve = 0, e_out = 0;
  for (int i = n / 2; i < n; ++i) {
    const double x = 0.5 * std::sin(2 * kPi * 500 * i / kRate);
    const double y = (1 + k) * x / (1 + k * std::fabs(x));
    e_curve += y * y;
    e_out += static_cast<double>(hot[2 * i]) * hot[2 * i];
  }
  EXPECT_NEAR(10 * std::log10(e_out / e_curve), 0.0, 3.0);
  EXPECT_GT(e_out, 0.0);
}

// Reverb time from the backward-integrated energy of an impulse response: the fall from -5 to
// -25 dB, extrapolated to 60 dB.
double ReverbTimeMs(const Frames& out, int c, int from) {
  const int n = static_cast<int>(out.size() / 2);
  std::vector<double> tail(n + 1, 0.0);
  for (int i = n - 1; i >= from; --i) tail[i] = tail[i + 1] + static_cast<double>(out[2 * i + c]) * out[2 * i + c];
  const double total = tail[from];
  int t5 = -1, t25 = -1;
  for (int i = from; i < n; ++i) {
    const double db = 10 * std::log10(tail[i] / total);
    if (t5 < 0 && db <= -5) t5 = i;
    if (t25 < 0 && db <= -25) {
      t25 = i;
      break;
    }
  }
  if (t5 < 0 || t25 < 0) return -1;
  return (t25 - t5) * 3.0 * 1000.0 / kRate;
}

TEST(SoundEffects, ReverbDecaysOverTheReverbTime) {
  for (float t : {300.0f, 1000.0f, 2500.0f}) {
    const int n = static_cast<int>(kRate * (t / 1000.0 * 1.5 + 0.2));
    Frames in(2 * static_cast<size_t>(n), 0.0f);
    in[0] = in[1] = 1.0f;
    const Frames out = RunFx(kFxReverb, ReverbParams{0, 0, t, 0.999f}, in);
    for (int c = 0; c < 2; ++c) {
      const double rt = ReverbTimeMs(out, c, 1);
      EXPECT_NEAR(rt, t, 0.15 * t) << t << " ms, channel " << c;
    }
    // There is a tail, and it holds energy.
    double e = 0;
    for (int i = 1; i < n; ++i) e += static_cast<double>(out[2 * i]) * out[2 * i];
    EXPECT_GT(e, 0.01) << t;
  }
  // A short time leaves no tail to speak of; a mix of -96 dB leaves the dry sound only.
  Frames in(2 * 20000, 0.0f);
  in[0] = in[1] = 1.0f;
  const Frames none = RunFx(kFxReverb, ReverbParams{0, -96, 1000, 0.5f}, in);
  EXPECT_FLOAT_EQ(none[0], 1.0f);
  for (int i = 1; i < 20000; ++i) ASSERT_LT(std::fabs(none[2 * i]), 1e-4) << i;
  const Frames short_time = RunFx(kFxReverb, ReverbParams{-6, 0, 0.001f, 0.5f}, in);
  // The input gain is on the dry sound too.
  EXPECT_NEAR(RunFx(kFxReverb, ReverbParams{-6, -96, 0.001f, 0.5f}, in)[0], 0.5, 0.01);
  double late = 0;
  for (int i = 5000; i < 20000; ++i) late += std::fabs(short_time[2 * i]);
  EXPECT_LT(late, 1e-6);
  // A low high-frequency ratio makes the top of the band die first.
  const int n = kRate * 2;
  Frames noise(2 * static_cast<size_t>(n), 0.0f);
  noise[0] = noise[1] = 1.0f;
  const Frames damp = RunFx(kFxReverb, ReverbParams{0, 0, 1500, 0.1f}, noise);
  const double low = Amplitude(damp, 0, 200, kRate / 2, kRate), high = Amplitude(damp, 0, 12000, kRate / 2, kRate);
  EXPECT_GT(Db(low / std::max(high, 1e-12)), 20.0);
}

TEST(SoundEffects, ChainRunsInBitOrderAndANullChainDoesNothing) {
  Frames in = Sine(440, 0.5, 1000);
  const Frames copy = in;
  ApplyVoiceEffects(nullptr, in.data(), 1000, kRate);
  EXPECT_EQ(in, copy);
  EXPECT_EQ(CreateVoiceEffects(0, nullptr, kRate), nullptr);
  // Gargle (bit 5) then the equaliser (bit 6), against the two run one after the other.
  const GargleParams g{100, 1};
  const ParamEqParams q{1000, 6, 9};
  const void* blocks[8] = {};
  blocks[kFxGargle] = &g;
  blocks[kFxParamEq] = &q;
  VoiceEffects* fx = CreateVoiceEffects((1u << kFxGargle) | (1u << kFxParamEq), blocks, kRate);
  Frames both = copy;
  ApplyVoiceEffects(fx, both.data(), 1000, kRate);
  FreeVoiceEffects(fx);
  const Frames one_by_one = RunFx(kFxParamEq, q, RunFx(kFxGargle, g, copy));
  for (size_t i = 0; i < both.size(); ++i) ASSERT_FLOAT_EQ(both[i], one_by_one[i]) << i;
  // Blocks left out run with the defaults.
  fx = CreateVoiceEffects(1u << kFxEcho, nullptr, kRate);
  EXPECT_EQ(std::memcmp(fx->params[kFxEcho], DefaultSoundEffectParams(kFxEcho), 20), 0);
  // A change of output rate sizes the state again: an echo of 100 ms at 22,050 Hz.
  const EchoParams e{100, 0, 100, 100, 0};
  SetVoiceEffectParams(fx, kFxEcho, &e);
  Frames imp(2 * 4000, 0.0f);
  imp[0] = 1.0f;
  ApplyVoiceEffects(fx, imp.data(), 4000, 22050);
  EXPECT_FLOAT_EQ(imp[2 * 2205], 1.0f);
  FreeVoiceEffects(fx);
}

}  // namespace
