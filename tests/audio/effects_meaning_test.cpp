// Effects in the recorded mix against what their parameters are documented to mean: the reverb's
// decay per band and its wet/dry balance, the compressor's predelay, attack and release, the
// frequency limit of the equaliser and the distortion (a third of the sound's own rate), and tails
// that end in silence.
#include <cmath>
#include <random>

#include "audio/sound_effects_params.h"
#include "sound_fixture.h"

namespace {

using audio_test::Capture;
using audio_test::Db;

constexpr double kPi = 3.14159265358979323846;
constexpr int kOut = 48000;  // the null sink's rate

// A mono 16-bit sound of the given samples (full scale 1.0).
std::string MonoWave(const std::string& name, int rate, const std::vector<double>& x) {
  std::vector<int16_t> s(x.size());
  for (size_t i = 0; i < x.size(); ++i) s[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -1.0, 1.0) * 32767));
  return audio_test::WriteTemp(name, audio_test::PcmWave(1, rate, 16, audio_test::Samples16(s)));
}

// An impulse of 0.5 at `at`, silence around it.
std::vector<double> Impulse(int frames, int at = 0) {
  std::vector<double> x(frames, 0.0);
  x[at] = 0.5;
  return x;
}

// A band around hz, `octaves` wide: `sections` band-pass sections of that width.
std::vector<double> Band(const std::vector<float>& x, double hz, double octaves, int sections) {
  const double w0 = 2 * kPi * hz / kOut, q = 1 / (std::pow(2.0, octaves / 2) - std::pow(2.0, -octaves / 2));
  const double alpha = std::sin(w0) / (2 * q), c = std::cos(w0), a0 = 1 + alpha;
  const double b[3] = {alpha / a0, 0, -alpha / a0}, a[2] = {-2 * c / a0, (1 - alpha) / a0};
  std::vector<double> y(x.begin(), x.end());
  for (int pass = 0; pass < sections; ++pass) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : y) {
      const double out = b[0] * v + b[1] * x1 + b[2] * x2 - a[0] * y1 - a[1] * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = out;
      v = out;
    }
  }
  return y;
}

// Decay is measured in third-octave bands, which keep neighbouring octaves 60 dB out; energy in
// octave bands, which hold enough of the reverb's resonances to average over.
std::vector<double> ThirdOctave(const std::vector<float>& x, double hz) { return Band(x, hz, 1 / 3.0, 4); }
std::vector<double> Octave(const std::vector<float>& x, double hz) { return Band(x, hz, 1, 2); }

double Energy(const std::vector<double>& x) {
  double e = 0;
  for (double v : x) e += v * v;
  return e;
}

// The time a response takes to fall by 60 dB, from its backward-integrated energy between -5 and
// -25 dB (times three), in ms.
double DecayMs(const std::vector<double>& x) {
  std::vector<double> tail(x.size() + 1, 0.0);
  for (size_t i = x.size(); i-- > 0;) tail[i] = tail[i + 1] + x[i] * x[i];
  int t5 = -1, t25 = -1;
  for (size_t i = 0; i < x.size(); ++i) {
    const double db = 10 * std::log10(tail[i] / tail[0]);
    if (t5 < 0 && db <= -5) t5 = static_cast<int>(i);
    if (db <= -25) {
      t25 = static_cast<int>(i);
      break;
    }
  }
  return t5 < 0 || t25 < 0 ? -1 : (t25 - t5) * 3.0 * 1000.0 / kOut;
}

class EffectsMeaningTest : public SoundTest {
 protected:
  // Plays the sound in slot 0 with one effect set (null: none) and returns `ms` of the recorded mix.
  template <typename Params>
  Capture Record(const std::string& file, void (*set)(int, const Params*), const Params* p, int ms) {
    StartCapture();
    EXPECT_EQ(LoadSoundSlot(0, file.c_str(), 0), 1);
    if (p) set(0, p);
    EXPECT_EQ(PlaySoundSlot(0, 0), 1);
    AdvanceMs(ms);
    return FinishCapture();
  }
  static void SetReverb(int slot, const ReverbParams* p) { EXPECT_EQ(SetSoundSlotReverb(slot, p), 1); }
  static void SetCompressor(int slot, const CompressorParams* p) { EXPECT_EQ(SetSoundSlotCompressor(slot, p), 1); }
  static void SetParamEq(int slot, const ParamEqParams* p) { EXPECT_EQ(SetSoundSlotParamEq(slot, p), 1); }
  static void SetDistortion(int slot, const DistortionParams* p) { EXPECT_EQ(SetSoundSlotDistortion(slot, p), 1); }
  static void SetEcho(int slot, const EchoParams* p) { EXPECT_EQ(SetSoundSlotEcho(slot, p), 1); }
};

// Reverb time is the time low frequencies take to fall by 60 dB; the high-frequency ratio is the
// decay time of high frequencies (above a few kHz) relative to it. At the documented defaults (input
// 0 dB, mix 0 dB, 1000 ms, ratio 0.001) the reverb carries about the input's energy at low
// frequencies and lasts the full second there.
TEST_F(EffectsMeaningTest, ReverbDecaysPerBandByTimeAndHighFrequencyRatio) {
  const std::string file = MonoWave("imp.wav", kOut, Impulse(3 * kOut));
  const struct {
    ReverbParams p;
    double high_ms;  // expected decay at 8 kHz; 0: only much shorter than the reverb time
  } cases[] = {
      {{0, 0, 1000, 0.001f}, 0},    {{0, 0, 1000, 0.5f}, 500},  {{0, 0, 1000, 0.1f}, 100},
      {{0, 0, 3000, 0.999f}, 3000}, {{0, 0, 2000, 0.25f}, 500}, {{0, 0, 400, 0.999f}, 400},
  };
  const std::vector<double> impulse = Impulse(3 * kOut);
  const std::vector<float> in(impulse.begin(), impulse.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.p.reverb_time) + " ms, ratio " + std::to_string(c.p.high_freq_rt_ratio));
    const Capture cap = Record(file, &SetReverb, &c.p, 3000);
    const std::vector<float> y = cap.Channel(0, 0, 3 * kOut);
    for (double hz : {250.0, 500.0}) {
      EXPECT_NEAR(DecayMs(ThirdOctave(y, hz)), c.p.reverb_time, 0.15 * c.p.reverb_time) << hz << " Hz";
      EXPECT_NEAR(10 * std::log10(Energy(Octave(y, hz)) / Energy(Octave(in, hz))), 0.0, 2.0) << hz << " Hz";
    }
    const double high = DecayMs(ThirdOctave(y, 8000));
    if (c.high_ms > 0) {
      EXPECT_NEAR(high, c.high_ms, 0.2 * c.high_ms);
    } else {
      // Far below what a pass through the network's lines (30 to 70 ms) can lose at a shelf of
      // finite slope: the top of the band is gone within a few passes.
      EXPECT_LT(high, 0.2 * c.p.reverb_time);
    }
  }
}

// The mix is the balance of reverb and dry sound in dB: 0 dB all reverb, -96 dB all dry, and the
// output about as loud as the input throughout.
TEST_F(EffectsMeaningTest, ReverbMixBalancesWetAndDryAtAConstantLevel) {
  // An impulse: the direct sound and the reverb's energy, each against the impulse's.
  const std::string imp = MonoWave("imp.wav", kOut, Impulse(2 * kOut));
  for (float mix : {0.0f, -3.0f, -10.0f, -20.0f, -96.0f}) {
    SCOPED_TRACE(std::to_string(mix) + " dB");
    const ReverbParams p{0, mix, 500, 0.999f};
    const std::vector<float> y = Record(imp, &SetReverb, &p, 2000).Channel(0, 0, 2 * kOut);
    const double direct = y[0] / 0.5;
    double tail = 0;
    for (size_t i = 1; i < y.size(); ++i) tail += static_cast<double>(y[i]) * y[i] / 0.25;
    if (mix == 0) {
      EXPECT_EQ(direct, 0.0);
    } else {
      EXPECT_NEAR(Db(direct), 10 * std::log10(1 - std::pow(10.0, mix / 10)), 0.5);
    }
    if (mix > -96) {
      EXPECT_NEAR(10 * std::log10(tail), mix, 1.5);
      EXPECT_NEAR(10 * std::log10(direct * direct + tail), 0.0, 1.0);
    } else {
      EXPECT_LT(10 * std::log10(tail), -90.0);
    }
  }
  // A steady sound (many tones between 100 Hz and 1 kHz): about as loud as the input at every mix.
  std::mt19937 rng(7);
  std::vector<double> noise(4 * kOut, 0.0);
  for (int k = 0; k < 200; ++k) {
    const double hz = 100 + 900.0 * k / 200, phase = 2 * kPi * (rng() % 1000) / 1000.0;
    for (size_t i = 0; i < noise.size(); ++i) noise[i] += 0.01 * std::sin(2 * kPi * hz * i / kOut + phase);
  }
  const std::string steady = MonoWave("steady.wav", kOut, noise);
  const std::vector<float> dry = Record<ReverbParams>(steady, &SetReverb, nullptr, 3000).Channel(0, 2 * kOut, kOut);
  for (float mix : {0.0f, -3.0f, -10.0f, -96.0f}) {
    const ReverbParams p{0, mix, 500, 0.999f};
    const std::vector<float> y = Record(steady, &SetReverb, &p, 3000).Channel(0, 2 * kOut, kOut);
    EXPECT_NEAR(Db(audio_test::Rms(y) / audio_test::Rms(dry)), 0.0, 1.5) << mix << " dB";
  }
}

// Predelay is the time after the threshold is reached before the attack starts: the sound is not
// delayed and nothing reacts before a loud onset. Attack and release are time constants: the gain
// reduction covers 63 % of its way in one attack time, and gives back 63 % of it in one release
// time. The documented defaults: gain 0 dB, attack 10 ms, release 200 ms, threshold -20 dB,
// ratio 3, predelay 4 ms.
TEST_F(EffectsMeaningTest, CompressorPredelayAttackAndRelease) {
  // 100 ms of silence, 400 ms of a 1 kHz square wave at 0.5 (-6 dB), 700 ms of it at 0.01 (-40 dB).
  const int onset = kOut / 10, drop = onset + 2 * kOut / 5, end = drop + 7 * kOut / 10;
  std::vector<double> x(end, 0.0);
  for (int i = onset; i < end; ++i) x[i] = ((i - onset) / 24 % 2 ? -1 : 1) * (i < drop ? 0.5 : 0.01);
  const std::string file = MonoWave("square.wav", kOut, x);
  const CompressorParams defaults{0, 10, 200, -20, 3, 4};
  const std::vector<float> y = Record(file, &SetCompressor, &defaults, 1200).Channel(0, 0, end);
  const auto in = [&](int i) { return std::lround(x[i] * 32767) / 32768.0; };
  // Reduction in dB at each frame of the sound.
  const auto reduction = [&](int i) { return -Db(std::fabs(y[i] / in(i))); };
  for (int i = 0; i < onset; ++i) ASSERT_EQ(y[i], 0.0f) << i;
  const int predelay = 4 * kOut / 1000;
  for (int i = onset; i < onset + predelay; ++i) ASSERT_NEAR(y[i], in(i), 1e-6) << i;
  // Full reduction: (level - threshold) (1 - 1 / ratio).
  const double full = (Db(in(onset)) + 20) * (1 - 1.0 / 3);
  EXPECT_NEAR(reduction(drop - 1), full, 0.05);
  int t63 = -1;
  for (int i = onset; i < drop && t63 < 0; ++i) {
    if (reduction(i) >= (1 - std::exp(-1.0)) * full) t63 = i;
  }
  EXPECT_NEAR((t63 - onset) * 1000.0 / kOut, 4 + 10, 0.3);
  // The release starts a predelay after the level falls below the threshold.
  for (int i = drop; i < drop + predelay; ++i) ASSERT_NEAR(reduction(i), full, 0.05) << i;
  int r63 = -1;
  for (int i = drop; i < end && r63 < 0; ++i) {
    if (reduction(i) <= std::exp(-1.0) * full) r63 = i;
  }
  EXPECT_NEAR((r63 - drop) * 1000.0 / kOut, 4 + 200, 2.0);
}

// The frequency a boost lands on, from the recorded impulse response against the same sound
// without the effect: the centre asked for, or a third of the sound's own rate when above it.
double PeakHz(const std::vector<float>& with, const std::vector<float>& without, double from, double to) {
  double best = 0, best_hz = 0;
  for (double hz = from; hz <= to; hz += 5) {
    double re[2] = {}, im[2] = {};
    for (size_t i = 0; i < with.size(); ++i) {
      const double c = std::cos(2 * kPi * hz * i / kOut), s = std::sin(2 * kPi * hz * i / kOut);
      re[0] += with[i] * c;
      im[0] += with[i] * s;
      re[1] += without[i] * c;
      im[1] += without[i] * s;
    }
    const double g = std::hypot(re[0], im[0]) / std::hypot(re[1], im[1]);
    if (g > best) {
      best = g;
      best_hz = hz;
    }
  }
  return best_hz;
}

TEST_F(EffectsMeaningTest, EqualiserAndDistortionCentresStayWithinAThirdOfTheSoundsRate) {
  const struct {
    int rate;
    float center;
    double lands_on;
  } cases[] = {
      {22050, 10000, 7350}, {22050, 8000, 7350},   {22050, 5000, 5000},
      {44100, 8000, 8000},  {44100, 16000, 14700}, {11025, 6000, 3675},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.center) + " Hz on a sound of " + std::to_string(c.rate) + " Hz");
    const std::string file = MonoWave("imp.wav", c.rate, Impulse(c.rate / 2, c.rate / 10));
    const auto response = [&](auto set, const auto* p) {
      return Record(file, set, p, 400).Channel(0, kOut / 10 - 1024, 4096);
    };
    const std::vector<float> plain = response(&SetParamEq, static_cast<const ParamEqParams*>(nullptr));
    const ParamEqParams eq{c.center, 2, 15};
    EXPECT_NEAR(PeakHz(response(&SetParamEq, &eq), plain, 0.5 * c.lands_on, std::min(1.5 * c.lands_on, 0.44 * c.rate)),
                c.lands_on, 0.005 * c.lands_on);
    if (c.center <= 8000) {
      // Distortion without edge is a band around the post-EQ centre.
      const DistortionParams d{0, 0, c.center, 200, 8000};
      EXPECT_NEAR(
          PeakHz(response(&SetDistortion, &d), plain, 0.5 * c.lands_on, std::min(1.5 * c.lands_on, 0.44 * c.rate)),
          c.lands_on, 0.005 * c.lands_on);
    }
  }
  // The post-EQ bandwidth and the pre-lowpass cutoff are held at the same limit: above it, they
  // sound as the limit itself does; below it, they make a difference.
  for (int rate : {22050, 44100}) {
    const std::string file = MonoWave("imp.wav", rate, Impulse(rate / 2, rate / 10));
    const DistortionParams at_limit{-6, 0, 3000, static_cast<float>(rate / 3.0), static_cast<float>(rate / 3.0)};
    const DistortionParams above{-6, 0, 3000, 8000, 8000};
    const std::vector<float> a = Record(file, &SetDistortion, &at_limit, 300).Channel(0, 0, kOut / 4);
    const std::vector<float> b = Record(file, &SetDistortion, &above, 300).Channel(0, 0, kOut / 4);
    EXPECT_EQ(a == b, rate == 22050) << rate;
  }
}

// Repeats and reverberation that fall below what a float holds end in exact silence.
TEST_F(EffectsMeaningTest, EchoAndReverbTailsReachZero) {
  const std::string file = MonoWave("imp.wav", kOut, Impulse(2 * kOut));
  const EchoParams echo{50, 90, 1, 1, 0};
  const std::vector<float> e = Record(file, &SetEcho, &echo, 2000).Channel(0, 0, 2 * kOut);
  for (int i = 3 * kOut / 2; i < 2 * kOut; ++i) ASSERT_EQ(e[i], 0.0f) << i;
  const ReverbParams reverb{0, 0, 100, 0.5f};
  const std::vector<float> r = Record(file, &SetReverb, &reverb, 2000).Channel(0, 0, 2 * kOut);
  for (int i = 3 * kOut / 2; i < 2 * kOut; ++i) ASSERT_EQ(r[i], 0.0f) << i;
}

}  // namespace
