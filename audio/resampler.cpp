#include "audio/resampler.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/cpu.h"

namespace {

constexpr int N = kResampleHalfTaps;
constexpr int kTaps = 2 * N;
// Cutoff as a fraction of the lower of the two Nyquist frequencies, and the window's shape: with 96
// taps the response stays within 0.04 dB up to 0.9 of that Nyquist frequency and is 83 dB down
// from the Nyquist frequency on.
constexpr double kCutoff = 0.945;
constexpr double kBeta = 8.25;
// Rows of the up-sampling table (fractions of a frame) and points per frame of the fine table.
constexpr int kPhaseBits = 8;
constexpr int kPhases = 1 << kPhaseBits;
constexpr int kFine = 512;

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The filter at x source frames from the position (at ratios up to 1).
double Kernel(double x) {
  const double a = std::fabs(x);
  if (a >= N) return 0.0;
  const double u = kCutoff * x;
  const double sinc = u == 0.0 ? 1.0 : std::sin(M_PI * u) / (M_PI * u);
  const double r = a / N;
  return kCutoff * sinc * BesselI0(kBeta * std::sqrt(1.0 - r * r)) / BesselI0(kBeta);
}

struct Tables {
  // rows[ph][j]: the weight of frame floor(p) - N + 1 + j for a position ph / kPhases past a frame;
  // one row more than phases so a fraction can be interpolated between two rows. Each row sums to
  // 1, so a constant passes unchanged.
  alignas(32) float rows[kPhases + 1][kTaps];
  // The kernel at x = i / kFine, for the stretched filter of higher ratios.
  std::vector<float> fine;
  Tables() {
    for (int ph = 0; ph <= kPhases; ++ph) {
      double sum = 0, w[kTaps];
      for (int j = 0; j < kTaps; ++j) {
        w[j] = Kernel(j - N + 1 - static_cast<double>(ph) / kPhases);
        sum += w[j];
      }
      for (int j = 0; j < kTaps; ++j) rows[ph][j] = static_cast<float>(w[j] / sum);
    }
    fine.resize(static_cast<size_t>(N) * kFine + 2);
    for (size_t i = 0; i < fine.size(); ++i) fine[i] = static_cast<float>(Kernel(static_cast<double>(i) / kFine));
  }
};

const Tables& GetTables() {
  static const Tables t;
  return t;
}

using V4 = float __attribute__((vector_size(16)));

inline V4 Load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float Sum4(V4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

constexpr float kLowScale = 1.0f / static_cast<float>(1u << (32 - kPhaseBits));

// For a position: the two table rows around its fraction, the weight between them, and the first
// source frame of each channel under the filter.
struct UpTaps {
  const float *r0, *r1, *l, *r;
  float w;
};

__attribute__((always_inline)) inline UpTaps TapsAt(const Tables& t, const float* left, const float* right,
                                                    uint64_t pos) {
  const int64_t base = static_cast<int64_t>(pos >> 32) - N + 1;
  const uint32_t frac = static_cast<uint32_t>(pos);
  const int ph = static_cast<int>(frac >> (32 - kPhaseBits));
  return {t.rows[ph], t.rows[ph + 1], left + base, right + base,
          static_cast<float>(frac & ((1u << (32 - kPhaseBits)) - 1)) * kLowScale};
}

// Ratios up to 1: two neighbouring rows of the table, interpolated by the fraction's low bits.
// Taps are taken eight at a time, the first four and the last four of each eight summed apart, so
// that the AVX version below adds in the same order and gives the same samples.
void Up(const float* left, const float* right, uint64_t pos, uint64_t step, float* out, int frames) {
  const Tables& t = GetTables();
  for (int i = 0; i < frames; ++i, pos += step) {
    const UpTaps u = TapsAt(t, left, right, pos);
    const float *r0 = u.r0, *r1 = u.r1, *l = u.l, *r = u.r;
    const float w = u.w;
    const V4 wv = {w, w, w, w};
    V4 al = {0, 0, 0, 0}, ar = al, bl = al, br = al;
    for (int j = 0; j < kTaps; j += 8) {
      const V4 c0 = Load4(r0 + j) + (Load4(r1 + j) - Load4(r0 + j)) * wv;
      const V4 c1 = Load4(r0 + j + 4) + (Load4(r1 + j + 4) - Load4(r0 + j + 4)) * wv;
      al += Load4(l + j) * c0;
      ar += Load4(r + j) * c0;
      bl += Load4(l + j + 4) * c1;
      br += Load4(r + j + 4) * c1;
    }
    out[2 * i] = Sum4(al + bl);
    out[2 * i + 1] = Sum4(ar + br);
  }
}

#if defined(__x86_64__)
using V8 = float __attribute__((vector_size(32)));

__attribute__((target("avx2"), always_inline)) inline V8 Load8(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

__attribute__((target("avx2"))) void UpAvx2(const float* left, const float* right, uint64_t pos, uint64_t step,
                                            float* out, int frames) {
  const Tables& t = GetTables();
  for (int i = 0; i < frames; ++i, pos += step) {
    const UpTaps u = TapsAt(t, left, right, pos);
    const float *r0 = u.r0, *r1 = u.r1, *l = u.l, *r = u.r;
    const float w = u.w;
    const V8 wv = {w, w, w, w, w, w, w, w};
    V8 al = {0, 0, 0, 0, 0, 0, 0, 0}, ar = al;
    for (int j = 0; j < kTaps; j += 8) {
      const V8 c = Load8(r0 + j) + (Load8(r1 + j) - Load8(r0 + j)) * wv;
      al += Load8(l + j) * c;
      ar += Load8(r + j) * c;
    }
    const V4 sl = V4{al[0], al[1], al[2], al[3]} + V4{al[4], al[5], al[6], al[7]};
    const V4 sr = V4{ar[0], ar[1], ar[2], ar[3]} + V4{ar[4], ar[5], ar[6], ar[7]};
    out[2 * i] = Sum4(sl);
    out[2 * i + 1] = Sum4(sr);
  }
}

const bool g_resample_avx2 = CpuHasAvx2();
#endif

// Ratios above 1: the kernel stretched by the ratio (its cutoff lowered to the output's
// Nyquist frequency), weights looked up in the fine table and normalised to sum to 1.
void Down(const float* left, const float* right, uint64_t pos, uint64_t step, float* out, int frames) {
  const Tables& t = GetTables();
  const double ratio = static_cast<double>(step) / 4294967296.0;
  const double scale = kFine / ratio;
  const int reach = ResampleReach(step);
  const float* fine = t.fine.data();
  const double limit = static_cast<double>(N) * kFine;
  for (int i = 0; i < frames; ++i, pos += step) {
    const int64_t k0 = static_cast<int64_t>(pos >> 32);
    const double frac = static_cast<double>(static_cast<uint32_t>(pos)) / 4294967296.0;
    double sl = 0, sr = 0, sw = 0;
    for (int64_t k = k0 - reach + 1; k <= k0 + reach; ++k) {
      const double x = std::fabs(static_cast<double>(k - k0) - frac) * scale;
      if (x >= limit) continue;
      const int xi = static_cast<int>(x);
      const double f = x - xi;
      const double wgt = fine[xi] + (fine[xi + 1] - fine[xi]) * f;
      sl += wgt * left[k];
      sr += wgt * right[k];
      sw += wgt;
    }
    out[2 * i] = sw != 0 ? static_cast<float>(sl / sw) : 0.0f;
    out[2 * i + 1] = sw != 0 ? static_cast<float>(sr / sw) : 0.0f;
  }
}

}  // namespace

int ResampleReach(uint64_t step) {
  if (step <= (1ull << 32)) return N;
  return static_cast<int>(std::ceil(N * (static_cast<double>(step) / 4294967296.0))) + 1;
}

void ResampleStereo(const float* left, const float* right, uint64_t pos, uint64_t step, float* out, int frames) {
  if (frames <= 0) return;
  if (step == (1ull << 32) && static_cast<uint32_t>(pos) == 0) {
    const int64_t f = static_cast<int64_t>(pos >> 32);
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = left[f + i];
      out[2 * i + 1] = right[f + i];
    }
  } else if (step <= (1ull << 32)) {
#if defined(__x86_64__)
    if (g_resample_avx2) return UpAvx2(left, right, pos, step, out, frames);
#endif
    Up(left, right, pos, step, out, frames);
  } else {
    Down(left, right, pos, step, out, frames);
  }
}
