/*
 * Applies audio effects in place to interleaved stereo float frames, using delay lines,
 * second-order filters and low-frequency oscillators. Prepare has to run first: it sizes the
 * buffers, clears the history and stores the output rate, which Set needs wherever it turns
 * milliseconds, hertz or decibels into sample counts and coefficients. Process then carries the
 * history from one call to the next, so a sound may be handled in blocks of differing length.
 * Everything lives in the effect's own state record, and Process allocates nothing. A change of
 * rate needs Prepare and then Set again, since some coefficients are reset or depend on the rate.
 */
#include "audio/sound_effects_dsp.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

// Filters are kept under this fraction of the output rate, where the formulas still hold.
double BelowNyquist(double f, double rate) { return std::min(f, 0.45 * rate); }

// Sine or triangle LFO at phase p (periods): -1 .. 1.
double Lfo(int waveform, double p) {
  // Taking the floor also wraps negative phases, which occur when the right channel's offset is
  // below zero: -0.25 becomes 0.75.
  p -= std::floor(p);
  if (waveform == 1) return std::sin(2 * kPi * p);
  return p < 0.5 ? -1 + 4 * p : 3 - 4 * p;
}

// Scales the coefficients so that the leading feedback term is 1, as FxBiquad::Run assumes. The
// filter's history is left alone, so coefficients can change while a sound plays.
void Normalise(FxBiquad* f, double a0, double b0, double b1, double b2, double a1, double a2) {
  f->b0 = b0 / a0;
  f->b1 = b1 / a0;
  f->b2 = b2 / a0;
  f->a1 = a1 / a0;
  f->a2 = a2 / a0;
}

}  // namespace

void FxDelayLine::Resize(int min_samples) {
  // A power-of-two length lets a mask do the wrapping, even when the write counter overflows. A
  // request for 1924 samples gives 2048 and a mask of 2047.
  uint32_t n = 1;
  while (n < static_cast<uint32_t>(std::max(min_samples, 2))) n <<= 1;
  buf.assign(n, 0.0f);
  mask = n - 1;
  write = 0;
}

void FxDelayLine::Clear() {
  std::fill(buf.begin(), buf.end(), 0.0f);
  write = 0;
}

float FxDelayLine::Read(double d) const {
  // A distance of 0 would hit the slot about to be overwritten, which holds the oldest sample,
  // hence the lower bound of 1. The upper bound keeps the older neighbour of the interpolation
  // inside the buffer.
  d = std::clamp(d, 1.0, static_cast<double>(mask));
  const uint32_t whole = static_cast<uint32_t>(d);
  const float frac = static_cast<float>(d - whole);
  const float a = ReadWhole(whole);
  if (frac == 0.0f) return a;
  // The neighbour at whole + 1 is the older one: d = 2.25 gives three quarters of the sample 2
  // back and one quarter of the sample 3 back.
  return a + (ReadWhole(whole + 1) - a) * frac;
}

void SetPeakingFilter(FxBiquad* f, double rate, double center, double octaves, double gain_db) {
  // Dividing by 40 makes this the square root of the linear gain; numerator and denominator each
  // contribute one factor at the centre. At 0 dB it is 1, both halves match and the filter passes
  // its input unchanged.
  const double a = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2 * kPi * BelowNyquist(center, rate) / rate;
  // The factor w0 / sin(w0) makes up for the squeezing of frequencies near the top of the digital
  // range. The centre must be above 0, or the sine divided by is zero.
  const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
  const double c = std::cos(w0);
  Normalise(f, 1 + alpha / a, 1 + alpha * a, -2 * c, 1 - alpha * a, -2 * c, 1 - alpha / a);
}

void SetLowPassFilter(FxBiquad* f, double rate, double cutoff) {
  const double w0 = 2 * kPi * BelowNyquist(cutoff, rate) / rate;
  // A Q of sqrt(0.5) gives the flattest pass band, with no peak at the cutoff.
  const double alpha = std::sin(w0) / (2 * std::sqrt(0.5));
  const double c = std::cos(w0);
  Normalise(f, 1 + alpha, (1 - c) / 2, 1 - c, (1 - c) / 2, -2 * c, 1 - alpha);
}

void SetBandPassFilter(FxBiquad* f, double rate, double center, double bandwidth_hz) {
  const double fc = BelowNyquist(center, rate);
  const double w0 = 2 * kPi * fc / rate;
  // The Q is the centre over the bandwidth, and uses the limited centre so that both terms
  // describe the same filter.
  const double alpha = std::sin(w0) / (2 * (fc / bandwidth_hz));
  const double c = std::cos(w0);
  Normalise(f, 1 + alpha, alpha, 0, -alpha, -2 * c, 1 - alpha);
}

// Chorus and flanger.

void PrepareModDelay(ModDelayState* s, int rate, double max_delay_ms) {
  s->rate = rate;
  // The sweep reaches twice the delay; one more sample for the interpolation.
  const int n = static_cast<int>(std::ceil(2 * max_delay_ms * rate / 1000.0)) + 4;
  // Resize also zeroes the lines. At 48000 Hz and a 20 ms maximum, n is 1924; a longer delay set
  // later would be held back by the clamp in Read.
  for (FxDelayLine& l : s->line) l.Resize(n);
  s->lfo = 0;
}

void SetModDelay(ModDelayState* s, const ModDelayParams& p) { s->p = p; }

void ProcessModDelay(ModDelayState* s, float* stereo, int frames) {
  const ModDelayParams& p = s->p;
  const double wet = p.wet_dry_mix / 100.0, feedback = p.feedback / 100.0, depth = p.depth / 100.0;
  const double delay = p.delay * s->rate / 1000.0;
  const double step = p.frequency / s->rate;
  // A phase setting of 2 means no offset; 3 gives 0.25, a quarter period ahead.
  const double offset = (p.phase - 2) / 4.0;  // -180 .. 180 degrees as a fraction of a period
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      // A delay of 480 samples at depth 0.5 sweeps between 240 and 720.
      const double d = delay * (1 + depth * Lfo(p.waveform, s->lfo + (c ? offset : 0)));
      const float x = stereo[2 * i + c];
      // The line is read before it is written, so the feedback uses an earlier output and not the
      // one being computed.
      const float out = s->line[c].Read(d);
      s->line[c].Write(static_cast<float>(x + feedback * out));
      stereo[2 * i + c] = static_cast<float>((1 - wet) * x + wet * out);
    }
    s->lfo += step;
    if (s->lfo >= 1) s->lfo -= std::floor(s->lfo);
  }
}

// Compressor.

void PrepareCompressor(CompressorState* s, int rate) {
  s->rate = rate;
  // Room for 4 ms of levels plus the newest one. ReadWhole wraps instead of clamping, so a
  // predelay beyond the buffer would pick up the wrong frame.
  s->level.Resize(static_cast<int>(std::ceil(4.0 * rate / 1000.0)) + 2);
  s->reduction = 0;
}

void SetCompressor(CompressorState* s, const CompressorParams& p) {
  s->p = p;
  // The coefficient is the share of the remaining gap kept per frame. For 10 ms at 48000 Hz it is
  // exp(-1 / 480), leaving about 37 % after 480 frames.
  s->attack_coef = std::exp(-1.0 / (p.attack / 1000.0 * s->rate));
  s->release_coef = std::exp(-1.0 / (p.release / 1000.0 * s->rate));
  s->makeup = DbToGain(p.gain);
  // A ratio of 4 gives 0.75, so a level 12 dB over the threshold asks for 9 dB of reduction; a
  // ratio of 1 asks for none.
  s->slope = 1 - 1 / static_cast<double>(p.ratio);
  s->threshold = DbToGain(p.threshold);
  s->predelay = static_cast<uint32_t>(std::lround(p.predelay * s->rate / 1000.0));
}

void ProcessCompressor(CompressorState* s, float* stereo, int frames) {
  const double threshold_db = s->p.threshold;
  for (int i = 0; i < frames; ++i) {
    const float l = stereo[2 * i], r = stereo[2 * i + 1];
    // One level drives both channels, so they get the same gain and the stereo balance holds.
    s->level.Write(std::max(std::fabs(l), std::fabs(r)));
    // ReadWhole(1) is the level just written: no predelay.
    const double level = s->level.ReadWhole(s->predelay + 1);
    // The comparison is made on linear values, so silence never reaches the logarithm.
    const double wanted = level > s->threshold ? (20 * std::log10(level) - threshold_db) * s->slope : 0.0;
    const double coef = wanted > s->reduction ? s->attack_coef : s->release_coef;
    s->reduction = coef * s->reduction + (1 - coef) * wanted;
    const double gain = s->reduction > 0 ? s->makeup * DbToGain(-s->reduction) : s->makeup;
    stereo[2 * i] = static_cast<float>(l * gain);
    stereo[2 * i + 1] = static_cast<float>(r * gain);
  }
}

// Distortion.

void PrepareDistortion(DistortionState* s, int rate) {
  s->rate = rate;
  // This resets the filters to pass-through as well as clearing their history, so SetDistortion
  // must follow.
  for (int c = 0; c < 2; ++c) s->pre[c] = s->post[c] = FxBiquad{};
}

void SetDistortion(DistortionState* s, const DistortionParams& p) {
  s->p = p;
  // The cap keeps the next division away from zero: edge 50 gives k = 2, and edge 100 gives k =
  // 198.
  const double a = std::min(p.edge / 100.0, 0.99);
  s->k = 2 * a / (1 - a);
  s->gain = DbToGain(p.gain);
  for (int c = 0; c < 2; ++c) {
    SetLowPassFilter(&s->pre[c], s->rate, p.pre_lowpass_cutoff);
    SetBandPassFilter(&s->post[c], s->rate, p.post_eq_center_frequency, p.post_eq_bandwidth);
  }
}

void ProcessDistortion(DistortionState* s, float* stereo, int frames) {
  const double k = s->k;
  for (int i = 0; i < 2 * frames; ++i) {
    const int c = i & 1;
    const double x = s->pre[c].Run(stereo[i]);
    // Full scale stays at full scale while quieter samples are lifted: with k = 2, an input of 0.5
    // becomes 0.75 and 1 stays 1.
    const double shaped = (1 + k) * x / (1 + k * std::fabs(x));
    stereo[i] = static_cast<float>(s->post[c].Run(static_cast<float>(shaped)) * s->gain);
  }
}

// Echo.

void PrepareEcho(EchoState* s, int rate) {
  s->rate = rate;
  // Two seconds is the longest delay provided for; ReadWhole does not clamp, so the delays from
  // SetEcho must fit.
  const int n = static_cast<int>(std::ceil(2000.0 * rate / 1000.0)) + 2;
  for (FxDelayLine& l : s->line) l.Resize(n);
}

void SetEcho(EchoState* s, const EchoParams& p) {
  s->p = p;
  // A delay of 0 is raised to one sample, because distance 0 would return the oldest sample in the
  // line.
  s->delay[0] = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(p.left_delay * s->rate / 1000.0)));
  s->delay[1] = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(p.right_delay * s->rate / 1000.0)));
}

void ProcessEcho(EchoState* s, float* stereo, int frames) {
  const double wet = s->p.wet_dry_mix / 100.0, feedback = s->p.feedback / 100.0;
  const bool swap = s->p.pan_delay != 0;
  for (int i = 0; i < frames; ++i) {
    // Read before this frame is written: a delay of n samples is ReadWhole(n).
    const float out[2] = {s->line[0].ReadWhole(s->delay[0]), s->line[1].ReadWhole(s->delay[1])};
    const float x[2] = {stereo[2 * i], stereo[2 * i + 1]};
    for (int c = 0; c < 2; ++c) {
      // Both outputs were fetched before either line is written, so the crossed feedback takes
      // matching frames from the two sides.
      s->line[c].Write(static_cast<float>(x[c] + feedback * out[swap ? 1 - c : c]));
      stereo[2 * i + c] = static_cast<float>((1 - wet) * x[c] + wet * out[c]);
    }
  }
}

// Gargle.

void PrepareGargle(GargleState* s, int rate) {
  s->rate = rate;
  s->phase = 0;
}

void SetGargle(GargleState* s, const GargleParams& p) { s->p = p; }

void ProcessGargle(GargleState* s, float* stereo, int frames) {
  const double step = s->p.rate_hz / s->rate;
  const bool square = s->p.wave_shape == 1;
  for (int i = 0; i < frames; ++i) {
    const double p = s->phase;
    // The triangle is 0 at phase 0, 0.5 at 0.25 and 1 at 0.5, then falls back.
    const double m = square ? (p < 0.5 ? 1.0 : 0.0) : (p < 0.5 ? 2 * p : 2 - 2 * p);
    stereo[2 * i] = static_cast<float>(stereo[2 * i] * m);
    stereo[2 * i + 1] = static_cast<float>(stereo[2 * i + 1] * m);
    s->phase += step;
    if (s->phase >= 1) s->phase -= std::floor(s->phase);
  }
}

// Parametric equaliser.

void PrepareParamEq(ParamEqState* s, int rate) {
  s->rate = rate;
  s->f[0] = s->f[1] = FxBiquad{};
}

void SetParamEq(ParamEqState* s, const ParamEqParams& p) {
  s->p = p;
  // Twelve semitones make an octave, so a bandwidth of 6 becomes 0.5. Both channels get equal
  // coefficients but keep separate histories.
  for (FxBiquad& f : s->f) SetPeakingFilter(&f, s->rate, p.center, p.bandwidth / 12.0, p.gain);
}

void ProcessParamEq(ParamEqState* s, float* stereo, int frames) {
  for (int i = 0; i < frames; ++i) {
    stereo[2 * i] = s->f[0].Run(stereo[2 * i]);
    stereo[2 * i + 1] = s->f[1].Run(stereo[2 * i + 1]);
  }
}

// Reverb.

namespace {

// Line lengths (ms): no two share a factor that would line their echoes up.
constexpr double kReverbLineMs[ReverbState::kLines] = {31.3, 37.1, 41.9, 45.7, 51.1, 56.3, 61.7, 67.9};
constexpr double kDiffuserMs[2] = {4.7, 1.63};
// Fed back inside each diffuser, so it must stay below 1 for the echoes to die away.
constexpr double kDiffuserGain = 0.6;
// Where the high-frequency ratio takes over from the full reverb time.
constexpr double kReverbShelfHz = 3000;
// The wet level is set for a reverb time of at least this: a shorter reverb is quieter, as a room
// with a shorter reverb would be.
constexpr double kReverbLevelMinSeconds = 0.1;

// Gain of one pass through a line of n samples that loses 60 dB over t seconds.
double PassGain(double n, double t, double rate) { return t > 0 ? std::pow(10.0, -3.0 * n / (t * rate)) : 0.0; }

}  // namespace

void PrepareReverb(ReverbState* s, int rate) {
  s->rate = rate;
  for (int i = 0; i < ReverbState::kLines; ++i) {
    s->length[i] = static_cast<uint32_t>(std::lround(kReverbLineMs[i] * rate / 1000.0));
    s->line[i].Resize(static_cast<int>(s->length[i]) + 2);
    for (double& v : s->state[i]) v = 0;
  }
  // The shelf depends only on the rate, so it is set here and SetReverb leaves it alone.
  SetLowPassFilter(&s->shelf, rate, kReverbShelfHz);
  for (int i = 0; i < 2; ++i) {
    s->diffuser_length[i] = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(kDiffuserMs[i] * rate / 1000.0)));
    s->diffuser[i].Resize(static_cast<int>(s->diffuser_length[i]) + 2);
  }
}

void SetReverb(ReverbState* s, const ReverbParams& p) {
  s->p = p;
  s->in_gain = DbToGain(p.in_gain);
  s->wet = DbToGain(p.reverb_mix);
  // Taken from the mix gain before the level correction at the end changes wet; computing it later
  // would upset the balance.
  s->dry = std::sqrt(std::max(0.0, 1 - s->wet * s->wet));
  const double t = p.reverb_time / 1000.0;
  const double t_level = std::max(t, kReverbLevelMinSeconds);
  double sum = 0, mean = 0;
  for (int i = 0; i < ReverbState::kLines; ++i) {
    // For a 1 s reverb at 48000 Hz, the first line has 1502 samples and a gain of about 0.81 per
    // pass.
    s->low[i] = PassGain(s->length[i], t, s->rate);
    s->high[i] = PassGain(s->length[i], t * p.high_freq_rt_ratio, s->rate);
    const double g = PassGain(s->length[i], t_level, s->rate);
    sum += g * g;
    mean += g * g / ReverbState::kLines;
  }
  // An impulse puts one unit into every line; each pass keeps about the lines' mean energy gain,
  // and each output channel sums half the lines: sum / 2 / (1 - mean) of energy in all.
  s->wet *= std::sqrt(2 * (1 - mean) / sum);
}

void ProcessReverb(ReverbState* s, float* stereo, int frames) {
  constexpr int n = ReverbState::kLines;
  for (int i = 0; i < frames; ++i) {
    const double xl = stereo[2 * i] * s->in_gain, xr = stereo[2 * i + 1] * s->in_gain;
    double u = (xl + xr) * 0.5;
    for (int k = 0; k < 2; ++k) {
      const double delayed = s->diffuser[k].ReadWhole(s->diffuser_length[k]);
      const double v = u + kDiffuserGain * delayed;
      s->diffuser[k].Write(static_cast<float>(v));
      // Feeding forward with the opposite sign makes this an all-pass stage: it smears the input
      // in time but leaves the strength of each frequency unchanged.
      u = delayed - kDiffuserGain * v;
    }
    const FxBiquad& f = s->shelf;
    double z[n], sum = 0;
    for (int k = 0; k < n; ++k) {
      const double o = s->line[k].ReadWhole(s->length[k]);
      double* st = s->state[k];
      // The filter is worked out by hand because the lines share one set of coefficients, while
      // each needs its own history in state.
      const double lp = f.b0 * o + f.b1 * st[0] + f.b2 * st[1] - f.a1 * st[2] - f.a2 * st[3];
      st[1] = st[0];
      st[0] = o;
      st[3] = st[2];
      st[2] = lp;
      // At low frequencies lp equals o and the gain is low[k]; well above the shelf lp fades out
      // and high[k] remains.
      z[k] = s->high[k] * o + (s->low[k] - s->high[k]) * lp;
      sum += z[k];
    }
    // Householder feedback: energy-preserving, every line feeds every other.
    const double h = sum * (2.0 / n);
    double wl = 0, wr = 0;
    for (int k = 0; k < n; ++k) {
      s->line[k].Write(static_cast<float>(z[k] - h + ((k & 2) ? -u : u)));
      if (k & 1) wr += z[k];
      else wl += z[k];
    }
    // The dry part uses the input after the input gain, so that gain affects dry and wet alike.
    stereo[2 * i] = static_cast<float>(s->dry * xl + s->wet * wl);
    stereo[2 * i + 1] = static_cast<float>(s->dry * xr + s->wet * wr);
  }
}
