#include "audio/resampler.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
  // fine[i] and fine[i + 1] - fine[i] side by side, for one load per tap.
  struct FinePair {
    float at, rise;
  };
  std::vector<FinePair> pairs;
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
    pairs.resize(fine.size() - 1);
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {fine[i], fine[i + 1] - fine[i]};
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

#endif

// Ratios above 1: the kernel stretched by the ratio (its cutoff lowered to the output's Nyquist
// frequency), weights looked up in the fine table and normalised to sum to 1. Down is the plain
// version; the others give the same samples: the same weights, summed in double in the same order.

// Fine-table points of the filter's half-width.
constexpr double kDownLimit = static_cast<double>(N) * kFine;

inline double Fraction(uint64_t pos) { return static_cast<double>(static_cast<uint32_t>(pos)) / 4294967296.0; }

// Fine-table points per source frame for a step.
inline double DownScale(uint64_t step) { return kFine / (static_cast<double>(step) / 4294967296.0); }

// The weight of the source frame d frames from a position's frame, the position lying frac past
// it; false when that frame lies outside the filter.
inline bool DownWeight(const float* fine, double scale, int d, double frac, double* wgt) {
  const double x = std::fabs(static_cast<double>(d) - frac) * scale;
  if (x >= kDownLimit) return false;
  const int xi = static_cast<int>(x);
  *wgt = fine[xi] + (fine[xi + 1] - fine[xi]) * (x - xi);
  return true;
}

inline float Normalised(double sum, double weights) { return weights != 0 ? static_cast<float>(sum / weights) : 0.0f; }

void Down(const float* left, const float* right, uint64_t pos, uint64_t step, float* out, int frames) {
  const float* fine = GetTables().fine.data();
  const double scale = DownScale(step);
  const int reach = ResampleReach(step);
  for (int i = 0; i < frames; ++i, pos += step) {
    const int64_t k0 = static_cast<int64_t>(pos >> 32);
    const double frac = Fraction(pos);
    double sl = 0, sr = 0, sw = 0;
    for (int d = 1 - reach; d <= reach; ++d) {
      double wgt;
      if (!DownWeight(fine, scale, d, frac, &wgt)) continue;
      sl += wgt * left[k0 + d];
      sr += wgt * right[k0 + d];
      sw += wgt;
    }
    out[2 * i] = Normalised(sl, sw);
    out[2 * i + 1] = Normalised(sr, sw);
  }
}

// A step of whole frames keeps every position's fraction, so every output frame has the same
// weights: w[d - first] for the frames first..last from the position's frame (those inside the
// filter, which lie side by side), and their sum.
struct StepWeights {
  int first = 0, last = -1;
  double sum = 0;
  std::vector<double> w;
};

void WholeStepWeights(uint64_t pos, uint64_t step, StepWeights* sw) {
  const float* fine = GetTables().fine.data();
  const double scale = DownScale(step), frac = Fraction(pos);
  const int reach = ResampleReach(step);
  sw->w.clear();
  sw->first = 0;
  sw->last = -1;
  sw->sum = 0;
  for (int d = 1 - reach; d <= reach; ++d) {
    double wgt;
    if (!DownWeight(fine, scale, d, frac, &wgt)) continue;
    if (sw->w.empty()) sw->first = d;
    sw->last = d;
    sw->w.push_back(wgt);
    sw->sum += wgt;
  }
}

#if defined(__x86_64__)
// Four output frames at a time, one in each lane of a vector of doubles. Four sources of four
// frames each are loaded and transposed, so that vector j holds source frame first + j of every
// lane's position.
struct Lanes {
  __m128 l[4], r[4];
};

__attribute__((target("avx2"), always_inline)) inline Lanes LoadLanes(const float* const* l, const float* const* r,
                                                                      int j) {
  Lanes v{{_mm_loadu_ps(l[0] + j), _mm_loadu_ps(l[1] + j), _mm_loadu_ps(l[2] + j), _mm_loadu_ps(l[3] + j)},
          {_mm_loadu_ps(r[0] + j), _mm_loadu_ps(r[1] + j), _mm_loadu_ps(r[2] + j), _mm_loadu_ps(r[3] + j)}};
  _MM_TRANSPOSE4_PS(v.l[0], v.l[1], v.l[2], v.l[3]);
  _MM_TRANSPOSE4_PS(v.r[0], v.r[1], v.r[2], v.r[3]);
  return v;
}

__attribute__((target("avx2"), always_inline)) inline void StoreLanes(__m256d sl, __m256d sr, __m256d sw, float* out) {
  alignas(32) double l[4], r[4], w[4];
  _mm256_store_pd(l, sl);
  _mm256_store_pd(r, sr);
  _mm256_store_pd(w, sw);
  for (int f = 0; f < 4; ++f) {
    out[2 * f] = Normalised(l[f], w[f]);
    out[2 * f + 1] = Normalised(r[f], w[f]);
  }
}

// Whole steps: returns the frames written (a multiple of four), the caller writes the rest.
__attribute__((target("avx2"))) int WholeStepAvx2(const float* left, const float* right, uint64_t pos, uint64_t step,
                                                  const StepWeights& weights, float* out, int frames) {
  const int64_t s = static_cast<int64_t>(step >> 32);
  const int taps = weights.last - weights.first + 1;
  const double* w = weights.w.data();
  const __m256d sw = _mm256_set1_pd(weights.sum);
  int i = 0;
  for (; i + 4 <= frames; i += 4, pos += 4 * step) {
    const int64_t first = static_cast<int64_t>(pos >> 32) + weights.first;
    const float* l[4] = {left + first, left + first + s, left + first + 2 * s, left + first + 3 * s};
    const float* r[4] = {right + first, right + first + s, right + first + 2 * s, right + first + 3 * s};
    __m256d sl = _mm256_setzero_pd(), sr = sl;
    int j = 0;
    for (; j + 4 <= taps; j += 4) {
      const Lanes v = LoadLanes(l, r, j);
      for (int q = 0; q < 4; ++q) {
        const __m256d wv = _mm256_set1_pd(w[j + q]);
        sl = _mm256_add_pd(sl, _mm256_mul_pd(wv, _mm256_cvtps_pd(v.l[q])));
        sr = _mm256_add_pd(sr, _mm256_mul_pd(wv, _mm256_cvtps_pd(v.r[q])));
      }
    }
    for (; j < taps; ++j) {
      const __m256d wv = _mm256_set1_pd(w[j]);
      sl = _mm256_add_pd(sl, _mm256_mul_pd(wv, _mm256_cvtps_pd(_mm_setr_ps(l[0][j], l[1][j], l[2][j], l[3][j]))));
      sr = _mm256_add_pd(sr, _mm256_mul_pd(wv, _mm256_cvtps_pd(_mm_setr_ps(r[0][j], r[1][j], r[2][j], r[3][j]))));
    }
    StoreLanes(sl, sr, sw, out + 2 * i);
  }
  return i;
}

// Any other step: each lane works out its own weights as DownWeight does. A frame outside a lane's
// filter adds +0 there (its product masked), which leaves a sum unchanged: a sum that starts at +0
// never becomes -0.
struct DownLanes {
  __m256d frac, scale, limit, magnitude;
  __m128i last;
  const double* pairs;  // Tables::pairs, one pair of floats each
  __m256d sl, sr, sw;
};

__attribute__((target("avx2"), always_inline)) inline void DownTap(DownLanes& a, int d, __m128 l, __m128 r) {
  const __m256d x = _mm256_mul_pd(_mm256_and_pd(_mm256_sub_pd(_mm256_set1_pd(d), a.frac), a.magnitude), a.scale);
  const __m256d inside = _mm256_cmp_pd(x, a.limit, _CMP_LT_OQ);
  // Held to the table for lanes outside the filter, whose weights are masked off.
  const __m128i xi = _mm_min_epi32(_mm256_cvttpd_epi32(x), a.last);
  const __m256d pair = _mm256_setr_pd(a.pairs[_mm_cvtsi128_si32(xi)], a.pairs[_mm_extract_epi32(xi, 1)],
                                      a.pairs[_mm_extract_epi32(xi, 2)], a.pairs[_mm_extract_epi32(xi, 3)]);
  const __m256 split = _mm256_permutevar8x32_ps(_mm256_castpd_ps(pair), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  const __m256d wgt = _mm256_add_pd(
      _mm256_cvtps_pd(_mm256_castps256_ps128(split)),
      _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(split, 1)), _mm256_sub_pd(x, _mm256_cvtepi32_pd(xi))));
  a.sl = _mm256_add_pd(a.sl, _mm256_and_pd(_mm256_mul_pd(wgt, _mm256_cvtps_pd(l)), inside));
  a.sr = _mm256_add_pd(a.sr, _mm256_and_pd(_mm256_mul_pd(wgt, _mm256_cvtps_pd(r)), inside));
  a.sw = _mm256_add_pd(a.sw, _mm256_and_pd(wgt, inside));
}

// Returns the frames written (a multiple of four), the caller writes the rest.
__attribute__((target("avx2"))) int DownAvx2(const float* left, const float* right, uint64_t pos, uint64_t step,
                                             float* out, int frames) {
  static_assert(sizeof(Tables::FinePair) == sizeof(double));
  const double* pairs = reinterpret_cast<const double*>(GetTables().pairs.data());
  const int reach = ResampleReach(step), taps = 2 * reach;
  const __m256d scale = _mm256_set1_pd(DownScale(step)), limit = _mm256_set1_pd(kDownLimit);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128i last = _mm_set1_epi32(N * kFine);
  int i = 0;
  for (; i + 4 <= frames; i += 4, pos += 4 * step) {
    alignas(32) double frac[4];
    const float *l[4], *r[4];
    for (int f = 0; f < 4; ++f) {
      const uint64_t p = pos + static_cast<uint64_t>(f) * step;
      frac[f] = Fraction(p);
      l[f] = left + static_cast<int64_t>(p >> 32) + 1 - reach;
      r[f] = right + static_cast<int64_t>(p >> 32) + 1 - reach;
    }
    const __m256d zero = _mm256_setzero_pd();
    DownLanes a{_mm256_load_pd(frac), scale, limit, magnitude, last, pairs, zero, zero, zero};
    int j = 0;
    for (; j + 4 <= taps; j += 4) {
      const Lanes v = LoadLanes(l, r, j);
      for (int q = 0; q < 4; ++q) DownTap(a, j + q + 1 - reach, v.l[q], v.r[q]);
    }
    for (; j < taps; ++j)
      DownTap(a, j + 1 - reach, _mm_setr_ps(l[0][j], l[1][j], l[2][j], l[3][j]),
              _mm_setr_ps(r[0][j], r[1][j], r[2][j], r[3][j]));
    StoreLanes(a.sl, a.sr, a.sw, out + 2 * i);
  }
  return i;
}
#endif

// The routines of one SIMD level. The whole-step and down routines write as many frames as suit
// their vectors and return that count; the portable ones below write the rest.
struct ResampleRoutines {
  void (*up)(const float* left, const float* right, uint64_t pos, uint64_t step, float* out, int frames);
  int (*whole_step)(const float* left, const float* right, uint64_t pos, uint64_t step, const StepWeights& weights,
                    float* out, int frames);
  int (*down)(const float* left, const float* right, uint64_t pos, uint64_t step, float* out, int frames);
};

constexpr ResampleRoutines kPortable = {
    Up, [](const float*, const float*, uint64_t, uint64_t, const StepWeights&, float*, int) { return 0; },
    [](const float*, const float*, uint64_t, uint64_t, float*, int) { return 0; }};
#if defined(__x86_64__)
constexpr ResampleRoutines kAvx2 = {UpAvx2, WholeStepAvx2, DownAvx2};
#endif

// Portable until the processor is known (a call before that gets the same samples), then the best
// level, chosen once.
constinit ResampleRoutines g_routines = kPortable;
const bool g_routines_chosen = (UseResampleAvx2(true), true);

void DownWholeStep(const float* left, const float* right, uint64_t pos, uint64_t step, float* out, int frames) {
  thread_local StepWeights weights;
  WholeStepWeights(pos, step, &weights);
  int i = g_routines.whole_step(left, right, pos, step, weights, out, frames);
  const double* w = weights.w.data();
  for (pos += static_cast<uint64_t>(i) * step; i < frames; ++i, pos += step) {
    const int64_t first = static_cast<int64_t>(pos >> 32) + weights.first;
    double sl = 0, sr = 0;
    for (int j = 0; j <= weights.last - weights.first; ++j) {
      sl += w[j] * left[first + j];
      sr += w[j] * right[first + j];
    }
    out[2 * i] = Normalised(sl, weights.sum);
    out[2 * i + 1] = Normalised(sr, weights.sum);
  }
}

}  // namespace

bool UseResampleAvx2(bool on) {
#if defined(__x86_64__)
  if (on && CpuHasAvx2()) {
    g_routines = kAvx2;
    return true;
  }
#endif
  g_routines = kPortable;
  return false;
}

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
    g_routines.up(left, right, pos, step, out, frames);
  } else if (static_cast<uint32_t>(step) == 0) {
    DownWholeStep(left, right, pos, step, out, frames);
  } else {
    const int done = g_routines.down(left, right, pos, step, out, frames);
    Down(left, right, pos + static_cast<uint64_t>(done) * step, step, out + 2 * done, frames - done);
  }
}
