// The SSE2 rows: source alpha from 32 onto 32 bits, four pixels a step, from a table of weights;
// the byte-wise arithmetic operations, sixteen bytes a step; the soft rule, four pixels a step.
#include <emmintrin.h>

#include <cstdint>

#include "graphics/blit/rows/level_rows.h"

namespace {

// Per (a, destination alpha) weights of the over-composite, so that a channel comes out as
//   floor((S * Qa + D * Qb + 2^16) / 2^32)   with Qa = q * 255 * a, Qb = q * dA * (255 - a),
// q = floor(0xFFFFFFFF / u): the same value CompositeOver32 computes from q * N (both products
// stay below 2^32). Each 32-bit weight is split in 16-bit halves stored with the top bit flipped,
// so that pmaddwd (signed) can multiply them; the flip is undone by a bias term. a = 0 and a = 255
// hold weights that give D and S exactly, so the vector loop needs no per-pixel branches. The new
// alpha is worked out instead (half the table, which crowds the pictures out of the cache).
struct OverWeights {
  alignas(16) uint32_t e[256 * 256][2];  // {high halves, low halves}
  OverWeights() {
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t da = 0; da < 256; ++da) {
        uint32_t qa, qb;
        if (a == 0) {
          qa = 0, qb = 0xFFFFFFFFu;
        } else if (a == 255) {
          qa = 0xFFFFFFFFu, qb = 0;
        } else {
          const uint32_t u = (255 - da) * a + 255 * da;
          const uint64_t q = 0xFFFFFFFFu / u;
          qa = static_cast<uint32_t>(q * 255 * a);
          qb = static_cast<uint32_t>(q * da * (255 - a));
        }
        uint32_t* out = e[a << 8 | da];
        out[0] = ((qa >> 16) ^ 0x8000) | ((qb >> 16) ^ 0x8000) << 16;
        out[1] = ((qa & 0xffff) ^ 0x8000) | ((qb & 0xffff) ^ 0x8000) << 16;
      }
  }
};
// Built on the first blend that needs it, not at start: most runs of the engine's tools never blend.
const OverWeights& OverWeightTable() {
  static const OverWeights* table = new OverWeights;
  return *table;
}

// One channel of four pixels: each lane of x holds S in its low and D in its high 16 bits.
inline __m128i OverChannel(__m128i x, __m128i hi, __m128i lo) {
  const __m128i bias = _mm_madd_epi16(x, _mm_set1_epi32(static_cast<int>(0x80008000u)));  // -32768 * (S + D)
  const __m128i ph = _mm_sub_epi32(_mm_madd_epi16(x, hi), bias);
  const __m128i pl = _mm_sub_epi32(_mm_madd_epi16(x, lo), bias);
  return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(ph, _mm_set1_epi32(1)), _mm_srli_epi32(pl, 16)), 16);
}

// Over an opaque destination (u = 255 * 255) the composite is floor(X' / 255) per channel with
// X = S * a + D * (255 - a) and X' = X - 1 from X = 16575 up (the reciprocal's rounding; checked
// for every X), and the alpha stays 255. Only 1 <= a <= 254 takes the - 1: a = 0 and a = 255 give
// D and S exactly. Two pixels per register, one 16-bit lane per byte; a16 holds each pixel's a in
// its four lanes.
inline __m128i OverOpaqueHalf(__m128i s16, __m128i d16, __m128i a16) {
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s16, a16), _mm_mullo_epi16(d16, _mm_sub_epi16(c255, a16)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i partial =
      _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(a16, zero), _mm_cmpeq_epi16(a16, c255)), _mm_set1_epi16(-1));
  const __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(x, _mm_set1_epi16(16574)), zero);
  const __m128i xm = _mm_add_epi16(x, _mm_andnot_si128(small, partial));  // adds -1 where it applies
  return _mm_srli_epi16(_mm_mulhi_epu16(xm, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

inline __m128i OverOpaqueStep(__m128i sp, __m128i dp, __m128i a) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_or_si128(a, _mm_slli_epi32(a, 16));
  const __m128i lo = OverOpaqueHalf(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(dp, zero), _mm_unpacklo_epi32(t, t));
  const __m128i hi = OverOpaqueHalf(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(dp, zero), _mm_unpackhi_epi32(t, t));
  return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(static_cast<int>(0xff000000u)));
}

void SourceAlphaRow(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  const OverWeights& weights = OverWeightTable();
  const __m128i w1 = _mm_set1_epi32(c.w1);
  const __m128i byte0 = _mm_set1_epi32(0xff);
  const __m128i byte1 = _mm_set1_epi32(0xff00);
  const __m128i byte2 = _mm_set1_epi32(0xff0000);
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= w; i += 4) {
    const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
    // a << 8 = (alpha * W) & 0xff00 (16-bit products fit: 255 * 256).
    const __m128i a8 = _mm_and_si128(_mm_mullo_epi16(_mm_srli_epi32(sp, 24), w1), byte1);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a8, zero)) == 0xffff) continue;  // four untouched pixels
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a8, byte1)) == 0xffff) {         // four whole copies
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), sp);
      continue;
    }
    const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(dp, opaque), opaque)) == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), OverOpaqueStep(sp, dp, _mm_srli_epi32(a8, 8)));
      continue;
    }
    alignas(16) uint32_t idx[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_or_si128(a8, _mm_srli_epi32(dp, 24)));
    const __m128i e0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights.e[idx[0]]));
    const __m128i e1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights.e[idx[1]]));
    const __m128i e2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights.e[idx[2]]));
    const __m128i e3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights.e[idx[3]]));
    // Transpose: one pixel per lane.
    const __m128i t01 = _mm_unpacklo_epi32(e0, e1), t23 = _mm_unpacklo_epi32(e2, e3);
    const __m128i hi = _mm_unpacklo_epi64(t01, t23), lo = _mm_unpackhi_epi64(t01, t23);
    // New alpha (u * 32897) >> 23 with u = 255 * a + dA * (255 - a); also right for a = 0 (dA) and
    // a = 255 (255).
    const __m128i a = _mm_srli_epi32(a8, 8), c255 = _mm_set1_epi32(255);
    const __m128i u =
        _mm_add_epi32(_mm_mullo_epi16(a, c255), _mm_mullo_epi16(_mm_srli_epi32(dp, 24), _mm_sub_epi32(c255, a)));
    const __m128i alpha = _mm_and_si128(_mm_slli_epi32(_mm_mulhi_epu16(u, _mm_set1_epi32(32897)), 17), opaque);
    const __m128i xb = _mm_or_si128(_mm_and_si128(sp, byte0), _mm_slli_epi32(_mm_and_si128(dp, byte0), 16));
    const __m128i xg =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(sp, 8), byte0), _mm_slli_epi32(_mm_and_si128(dp, byte1), 8));
    const __m128i xr = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(sp, 16), byte0), _mm_and_si128(dp, byte2));
    const __m128i rb = OverChannel(xb, hi, lo);
    const __m128i rg = OverChannel(xg, hi, lo);
    const __m128i rr = OverChannel(xr, hi, lo);
    const __m128i out =
        _mm_or_si128(_mm_or_si128(rb, _mm_slli_epi32(rg, 8)), _mm_or_si128(_mm_slli_epi32(rr, 16), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), out);
  }
  if (i < w) PortableSourceAlpha32To32(c, s + 4 * i, 0, d + 4 * i, 0, w - i, 1);  // a call on every row cost time
}

// s * k >> 8 on each byte, k in 1 .. 255 (the products stay within 16 bits).
inline __m128i ScaleBytes(__m128i s, __m128i k16) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), k16), 8);
  const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), k16), 8);
  return _mm_packus_epi16(lo, hi);
}

template <ArithmeticRow kOp, bool kScaled>
void ArithmeticBytes(int k, const uint8_t* s, uint8_t* d, int w) {
  const __m128i k16 = _mm_set1_epi16(static_cast<short>(k));
  const int n = 4 * w;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    if (kScaled) sp = ScaleBytes(sp, k16);
    __m128i out;
    switch (kOp) {
      case ArithmeticRow::kAdd: out = _mm_adds_epu8(dp, sp); break;
      case ArithmeticRow::kSubtract: out = _mm_subs_epu8(dp, sp); break;
      case ArithmeticRow::kAnd: out = _mm_and_si128(dp, sp); break;
      case ArithmeticRow::kOr: out = _mm_or_si128(dp, sp); break;
      default: out = _mm_xor_si128(dp, sp); break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), out);
  }
  if (i < n) PortableArithmetic32To32(kOp, k, s + i, d + i, (n - i) / 4);
}

// (d * (256 - k) + s * k) >> 8 on the 16-bit lanes, which is MixChannel(d, s, k) for k in 0 .. 256
// (the sum stays below 2^16).
inline __m128i MixLanes(__m128i s16, __m128i d16, __m128i k16) {
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(256), k16);
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d16, inverse), _mm_mullo_epi16(s16, k16)), 8);
}

}  // namespace

void Sse2RuleSoft32To32(const uint16_t* weight, const uint8_t* s, uint8_t* d, int w) {
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    const uint8_t* sx = s + 4 * x;
    uint8_t* dx = d + 4 * x;
    const short k0 = static_cast<short>(weight[sx[3]]), k1 = static_cast<short>(weight[sx[7]]);
    const short k2 = static_cast<short>(weight[sx[11]]), k3 = static_cast<short>(weight[sx[15]]);
    const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sx));
    const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dx));
    // The alpha lanes weigh 0: the destination keeps its own.
    const __m128i lo = MixLanes(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(dp, zero),
                                _mm_set_epi16(0, k1, k1, k1, 0, k0, k0, k0));
    const __m128i hi = MixLanes(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(dp, zero),
                                _mm_set_epi16(0, k3, k3, k3, 0, k2, k2, k2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dx), _mm_packus_epi16(lo, hi));
  }
  if (x < w) PortableRuleSoft32To32(weight, s + 4 * x, d + 4 * x, w - x);
}

void Sse2Arithmetic32To32(ArithmeticRow op, int k, const uint8_t* s, uint8_t* d, int w) {
  const bool scaled = k < 256;
  switch (op) {
    case ArithmeticRow::kAdd:
      (scaled ? ArithmeticBytes<ArithmeticRow::kAdd, true> : ArithmeticBytes<ArithmeticRow::kAdd, false>)(k, s, d, w);
      break;
    case ArithmeticRow::kSubtract:
      (scaled ? ArithmeticBytes<ArithmeticRow::kSubtract, true>
              : ArithmeticBytes<ArithmeticRow::kSubtract, false>)(k, s, d, w);
      break;
    case ArithmeticRow::kAnd: ArithmeticBytes<ArithmeticRow::kAnd, false>(k, s, d, w); break;
    case ArithmeticRow::kOr: ArithmeticBytes<ArithmeticRow::kOr, false>(k, s, d, w); break;
    case ArithmeticRow::kXor: ArithmeticBytes<ArithmeticRow::kXor, false>(k, s, d, w); break;
  }
}

void Sse2SourceAlpha32To32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                           int h) {
  const int ahead = PrefetchDistance(w, h);
  for (int y = 0; y < h; ++y) {
    if (y + ahead < h) PrefetchRow(d + (y + ahead) * d_step, w);
    SourceAlphaRow(c, s + y * s_step, d + y * d_step, w);
  }
}

constinit const BlitRows kSse2BlitRows = {.source_alpha_32_to_32 = Sse2SourceAlpha32To32,
                                          .arithmetic_32_to_32 = Sse2Arithmetic32To32,
                                          .rule_soft_32_to_32 = Sse2RuleSoft32To32};
