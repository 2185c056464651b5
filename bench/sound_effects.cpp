// The cost of per-voice effects in the mixer, each against a bare reference timed in the same run:
//  - mixing 64 playing 16-bit stereo voices at the output rate for 1 s of 48 kHz float output,
//    without effects and with two effects each (echo and parametric equaliser), against a bare loop
//    summing the same samples as float (counter ratio_to_bare = time / reference time);
//  - each effect alone on 1 s of 48 kHz stereo float against a loop scaling the same samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "audio/sound_effects_params.h"
#include "audio/sound_mixer.h"
#include "audio/voice_effects.h"

namespace {

// Times the mixer and the single effects with a steady clock inside the benchmark loops, and
// divides the average iteration by a reference measured in the same process. MixBench feeds the
// shared VoiceData to MixVoices and compares with BareSumSeconds; BM_Effect runs one effect over
// Signal and compares with ScaleSeconds. Both references are function statics, measured at first
// use and then reused.
constexpr int kVoices = 64;
constexpr int kRate = 48000;

// Built on the first call from a fixed seed, so the mixer and the bare loop read identical
// samples, in the range -1024 to 1023.
const std::vector<std::vector<int16_t>>& VoiceData() {
  static const std::vector<std::vector<int16_t>> data = [] {
    std::mt19937 rng(11);
    // Interleaved stereo: kRate frames take kRate * 2 = 96000 values.
    std::vector<std::vector<int16_t>> d(kVoices, std::vector<int16_t>(kRate * 2));
    for (auto& v : d)
      for (auto& s : v) s = static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);
    return d;
  }();
  return data;
}

void BareSum(std::vector<float>& out) {
  const auto& data = VoiceData();
  std::fill(out.begin(), out.end(), 0.0f);
  float* o = out.data();
  for (int k = 0; k < kVoices; ++k) {
    const int16_t* s = data[k].data();
    // Applies the 0.5 gain that MixBench sets on its voices and scales 16-bit values to float:
    // 1024 becomes 0.015625.
    for (int i = 0; i < kRate * 2; ++i) o[i] += static_cast<float>(s[i]) * (0.5f / 32768.0f);
  }
  benchmark::DoNotOptimize(out.data());
}

// Seconds per call of the bare sum, the best of a few runs.
double BareSumSeconds() {
  static const double t = [] {
    std::vector<float> out(kRate * 2);
    double best = 1e9;
    for (int r = 0; r < 30; ++r) {
      const auto a = std::chrono::steady_clock::now();
      BareSum(out);
      // Keeping the minimum drops runs slowed by other load on the machine.
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    return best;
  }();
  return t;
}

void MixBench(benchmark::State& state, bool effects) {
  const auto& data = VoiceData();
  std::vector<float> out(kRate * 2);
  // Without effects the pointers stay null and are handed to the voices that way.
  std::vector<VoiceEffects*> fx(kVoices, nullptr);
  const EchoParams echo{30, 40, 120, 180, 1};
  const ParamEqParams eq{2000, 12, 6};
  // Indexed by effect number, the same number that gives the bit in the mask below; the other
  // entries stay null.
  const void* blocks[8] = {};
  blocks[kFxEcho] = &echo;
  blocks[kFxParamEq] = &eq;
  if (effects) {
    for (auto& f : fx) f = CreateVoiceEffects((1u << kFxEcho) | (1u << kFxParamEq), blocks, kRate);
  }
  // Fetched before the loop, so that the first call's 30 runs do not fall into the benchmark's own
  // timing.
  const double reference = BareSumSeconds();
  double spent = 0;
  for (auto _ : state) {
    // The voices are set up afresh for each iteration, outside the timed span, so nothing mixing
    // changes in them carries over. The effect objects do persist between iterations.
    MixVoice voices[kVoices];
    for (int k = 0; k < kVoices; ++k) {
      voices[k].data = reinterpret_cast<const uint8_t*>(data[k].data());
      voices[k].frames = kRate;
      voices[k].channels = 2;
      voices[k].bits = 16;
      voices[k].gain_l = voices[k].gain_r = 0.5f;
      voices[k].loop = true;
      voices[k].playing = true;
      voices[k].fx = fx[k];
    }
    const auto a = std::chrono::steady_clock::now();
    // Clearing the output is timed here because BareSum clears its buffer too.
    std::fill(out.begin(), out.end(), 0.0f);
    MixVoices(voices, kVoices, out.data(), kRate, kRate);
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    benchmark::DoNotOptimize(out.data());
  }
  // Average mixing time over the best bare time: 10 ms against 5 ms gives 2.
  state.counters["ratio_to_bare"] = spent / static_cast<double>(state.iterations()) / reference;
  for (VoiceEffects* f : fx) FreeVoiceEffects(f);
}

void BM_Mix64Voices(benchmark::State& state) { MixBench(state, false); }
BENCHMARK(BM_Mix64Voices)->Unit(benchmark::kMillisecond);

void BM_Mix64VoicesTwoEffectsEach(benchmark::State& state) { MixBench(state, true); }
BENCHMARK(BM_Mix64VoicesTwoEffectsEach)->Unit(benchmark::kMillisecond);

void BM_Mix64VoicesBareReference(benchmark::State& state) {
  std::vector<float> out(kRate * 2);
  for (auto _ : state) BareSum(out);
}
BENCHMARK(BM_Mix64VoicesBareReference)->Unit(benchmark::kMillisecond);

std::vector<float> Signal() {
  std::mt19937 rng(5);
  std::vector<float> s(kRate * 2);
  // Gives values from -0.5 to 0.5 in steps of 1/2000.
  for (float& x : s) x = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 2000.0f;
  return s;
}

void ScaleLoop(std::vector<float>& s) {
  for (float& x : s) x *= 0.5f;
  benchmark::DoNotOptimize(s.data());
}

// Smallest of 200 timings of ScaleLoop, kept for the later calls from BM_Effect.
double ScaleSeconds() {
  static const double t = [] {
    std::vector<float> s = Signal();
    double best = 1e9;
    for (int r = 0; r < 200; ++r) {
      const auto a = std::chrono::steady_clock::now();
      ScaleLoop(s);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    return best;
  }();
  return t;
}

// The benchmark argument serves both as the effect's bit in the creation mask and as the index of
// its label.
void BM_Effect(benchmark::State& state) {
  const int bit = static_cast<int>(state.range(0));
  VoiceEffects* fx = CreateVoiceEffects(1u << bit, nullptr, kRate);
  std::vector<float> s = Signal();
  const double reference = ScaleSeconds();
  double spent = 0;
  for (auto _ : state) {
    const auto a = std::chrono::steady_clock::now();
    // The signal is not refilled between iterations: each call gets the same buffer and the same
    // effect object again.
    ApplyVoiceEffects(fx, s.data(), kRate, kRate);
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["ratio_to_scale"] = spent / static_cast<double>(state.iterations()) / reference;
  // The order must follow the effect bits: argument 3 is labelled "echo".
  static const char* const kNames[] = {"chorus",  "compressor", "distortion", "echo",
                                       "flanger", "gargle",     "parameq",    "reverb"};
  state.SetLabel(kNames[bit]);
  FreeVoiceEffects(fx);
}
// The range includes both ends, 0 to 7, and so matches the eight entries of kNames.
BENCHMARK(BM_Effect)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

void BM_EffectScaleReference(benchmark::State& state) {
  std::vector<float> s = Signal();
  for (auto _ : state) ScaleLoop(s);
}
BENCHMARK(BM_EffectScaleReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
