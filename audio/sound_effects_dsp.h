// The eight sound effects as signal processing on interleaved stereo float frames. Each effect is
// a state record with three functions: Prepare (sizes the state for an output rate and clears it),
// Set (takes a checked parameter block; keeps the running state, as a parameter change while a
// sound plays should) and Process (works in place).
//
// What each effect does, with x the input and y the output of one channel:
// - Chorus and flanger: a delay line read at d(t) = D * (1 + depth * w(t)) (at least one sample),
//   D the delay, w the LFO at the given frequency: sine sin(2 pi f t) or triangle rising from -1 at
//   t = 0 to +1 at half a period; the right channel's LFO runs ahead by the phase setting
//   (-180 .. 180 degrees). The line takes x + feedback * (its own output);
//   y = (1 - wet) * x + wet * (the line's output).
// - Compressor: the level max(|L|, |R|) as it was predelay earlier asks for a gain reduction of
//   (level - threshold) (1 - 1 / ratio) dB above the threshold, none below. The reduction moves
//   towards what is asked with the attack time constant while it grows and the release one while it
//   shrinks (in dB: 63 % of the way in one attack or release time), then the gain is added. The
//   sound itself is not delayed: a loud onset passes untouched for the predelay, then the attack
//   starts.
// - Distortion: a low-pass at the pre-lowpass cutoff, the soft clipper y = (1 + k) x / (1 + k |x|)
//   with k = 2 a / (1 - a), a = edge / 100 (at most 0.99; edge 0 is linear), a band-pass of 0 dB
//   peak at the post-EQ centre with the post-EQ bandwidth in Hz, and the gain.
// - Echo: a line per channel, read at the left and right delay; it takes x + feedback * (its own
//   output), or with pan delay the other channel's output, so each repeat changes sides;
//   y = (1 - wet) * x + wet * (the line's output).
// - Gargle: y = x * m(t), m a triangle from 0 up to 1 at half a period, or a square that is 1 in the
//   first half of each period and 0 in the second, at the rate.
// - Parametric equaliser: one peaking filter with the gain at the centre (kept below 0.45 of the
//   output rate) and the bandwidth in semitones.
// - Reverb: an eight-line feedback delay network; each line loses 60 dB over the reverb time below
//   a shelf at 3 kHz and over reverb time * high-frequency ratio above it (per pass, the high gain
//   plus a 3 kHz low-pass of the difference to the low one). The reverb is scaled to carry about
//   the energy of its input at low frequencies, and the mix is the balance of wet and dry at a
//   constant power: wet = 10^(mix / 20), dry = sqrt(1 - wet^2) (0 dB all reverb, -96 dB all dry).
//   y = dry * g_in * x + wet * (reverb of g_in * x).
#pragma once

#include <cstdint>
#include <vector>

#include "audio/sound_effects_params.h"

// A delay line of a power-of-two length; Write stores the newest sample, Read(d) gives the sample
// written d samples before it (d = 1 is the last written), fractional d interpolated linearly.
struct FxDelayLine {
  std::vector<float> buf;
  uint32_t mask = 0;
  uint32_t write = 0;
  void Resize(int min_samples);
  void Clear();
  float Read(double d) const;
  float ReadWhole(uint32_t d) const { return buf[(write - d) & mask]; }
  void Write(float x) {
    buf[write & mask] = x;
    ++write;
  }
};

// A second-order filter (direct form 1, double precision state).
struct FxBiquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  float Run(float x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return static_cast<float>(y);
  }
};
void SetPeakingFilter(FxBiquad* f, double rate, double center, double octaves, double gain_db);
void SetLowPassFilter(FxBiquad* f, double rate, double cutoff);
void SetBandPassFilter(FxBiquad* f, double rate, double center, double bandwidth_hz);

struct ModDelayState {
  ModDelayParams p{};
  double rate = 0;
  FxDelayLine line[2];
  double lfo = 0;  // phase in periods, 0..1
};
void PrepareModDelay(ModDelayState* s, int rate, double max_delay_ms);
void SetModDelay(ModDelayState* s, const ModDelayParams& p);
void ProcessModDelay(ModDelayState* s, float* stereo, int frames);

struct CompressorState {
  CompressorParams p{};
  double rate = 0;
  double attack_coef = 0, release_coef = 0, makeup = 1, slope = 0, threshold = 1;
  uint32_t predelay = 0;
  double reduction = 0;  // dB
  FxDelayLine level;     // max(|L|, |R|) of the last frames, for the predelay
};
void PrepareCompressor(CompressorState* s, int rate);
void SetCompressor(CompressorState* s, const CompressorParams& p);
void ProcessCompressor(CompressorState* s, float* stereo, int frames);

struct DistortionState {
  DistortionParams p{};
  double rate = 0;
  double k = 0, gain = 1;
  FxBiquad pre[2], post[2];
};
void PrepareDistortion(DistortionState* s, int rate);
void SetDistortion(DistortionState* s, const DistortionParams& p);
void ProcessDistortion(DistortionState* s, float* stereo, int frames);

struct EchoState {
  EchoParams p{};
  double rate = 0;
  uint32_t delay[2] = {1, 1};
  FxDelayLine line[2];
};
void PrepareEcho(EchoState* s, int rate);
void SetEcho(EchoState* s, const EchoParams& p);
void ProcessEcho(EchoState* s, float* stereo, int frames);

struct GargleState {
  GargleParams p{};
  double rate = 0;
  double phase = 0;  // in periods, 0..1
};
void PrepareGargle(GargleState* s, int rate);
void SetGargle(GargleState* s, const GargleParams& p);
void ProcessGargle(GargleState* s, float* stereo, int frames);

struct ParamEqState {
  ParamEqParams p{};
  double rate = 0;
  FxBiquad f[2];
};
void PrepareParamEq(ParamEqState* s, int rate);
void SetParamEq(ParamEqState* s, const ParamEqParams& p);
void ProcessParamEq(ParamEqState* s, float* stereo, int frames);

struct ReverbState {
  static constexpr int kLines = 8;
  ReverbParams p{};
  double rate = 0;
  double in_gain = 1, wet = 1, dry = 0;
  FxDelayLine line[kLines];
  uint32_t length[kLines] = {};
  // Loss per pass: high[k] * x + (low[k] - high[k]) * (the shelf's low-pass of x).
  double low[kLines] = {}, high[kLines] = {};
  FxBiquad shelf;                // coefficients of the low-pass; each line keeps its own state
  double state[kLines][4] = {};  // x1, x2, y1, y2
  FxDelayLine diffuser[2];
  uint32_t diffuser_length[2] = {};
};
void PrepareReverb(ReverbState* s, int rate);
void SetReverb(ReverbState* s, const ReverbParams& p);
void ProcessReverb(ReverbState* s, float* stereo, int frames);
