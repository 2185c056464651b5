// The AVX-512 rows (with the byte permutes and the 52-bit multiply-add): source alpha from 32 onto
// 32 bits and overlay-alpha onto 24 bits, sixteen pixels a step, a row's end through masked moves.
//
// GCC 12 takes the deliberately undefined registers inside its AVX-512 intrinsics for uninitialised
// values (a false warning).
#if !defined(__clang__)  // clang knows no such warning, and gives none here
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "graphics/blit/rows/level_rows.h"

namespace {

// floor(0xFFFFFFFF / u) for sixteen u, as the AVX2 rows work it out.
inline __m512i OverQuotient(__m512i u) {
  const __m512i q = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_set1_ps(4294967296.0f), _mm512_cvtepi32_ps(u)));
  const __m512i r = _mm512_sub_epi32(_mm512_set1_epi32(-1), _mm512_mullo_epi32(q, u));
  return _mm512_add_epi32(q, _mm512_srai_epi32(r, 31));
}

// The constants of OverStep, loaded once per blit. Each 64-bit lane holds an even pixel (low half)
// and the odd pixel after it, so every byte move stays within its 128-bit lane.
struct OverConsts {
  __m512i w1, c255, ones, round, k32897, alpha_mask;
  __m512i pick[2][3];  // [odd][channel]: the channel byte of the lane's even or odd pixel to byte 0
  __m512i gather;      // byte 4 of the even lane's result to bytes 0-3, of the odd lane's to 4-7
};

struct OverGather {
  alignas(64) uint8_t g[64];
  constexpr OverGather() : g() {
    for (int i = 0; i < 64; ++i) g[i] = static_cast<uint8_t>((i / 4 % 2) * 64 + (i / 8) * 8 + 4);
  }
};
constexpr OverGather kOverGather;

inline OverConsts MakeOverConsts(int w1) {
  OverConsts k;
  k.w1 = _mm512_set1_epi32(w1);
  k.c255 = _mm512_set1_epi32(255);
  k.ones = _mm512_set1_epi32(-1);
  k.round = _mm512_set1_epi64(0x10000);
  k.k32897 = _mm512_set1_epi32(32897);
  k.alpha_mask = _mm512_set1_epi32(static_cast<int>(0xff000000u));
  for (int odd = 0; odd < 2; ++odd)
    for (int c = 0; c < 3; ++c) {
      const char b0 = static_cast<char>(4 * odd + c), b8 = static_cast<char>(8 + 4 * odd + c), z = -1;
      k.pick[odd][c] = _mm512_broadcast_i32x4(_mm_setr_epi8(b0, z, z, z, z, z, z, z, b8, z, z, z, z, z, z, z));
    }
  k.gather = _mm512_load_si512(kOverGather.g);
  return k;
}

// The AVX2 rows' step over an opaque page on sixteen pixels; those with a = 0 or a = 255 are left
// to the caller as well.
// kFullLevel: a is byte 3 of each pixel of src, else byte 0.
template <bool kFullLevel>
inline __m512i OverOpaqueStep(__m512i sp, __m512i dp, __m512i src) {
  const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i ss = _mm512_xor_si512(sp, bias), ds = _mm512_xor_si512(dp, bias);
  constexpr char b = kFullLevel ? 3 : 0;
  __m512i q[2];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const char p0 = static_cast<char>(b + 8 * half), p1 = static_cast<char>(b + 8 * half + 4);
    const __m512i pick =
        _mm512_broadcast_i32x4(_mm_setr_epi8(p0, p0, p0, p0, p0, p0, p0, p0, p1, p1, p1, p1, p1, p1, p1, p1));
    const __m512i w = _mm512_xor_si512(_mm512_shuffle_epi8(src, pick), _mm512_set1_epi16(static_cast<short>(0xFF00)));
    const __m512i sd = half ? _mm512_unpackhi_epi8(ss, ds) : _mm512_unpacklo_epi8(ss, ds);
    const __m512i y = _mm512_maddubs_epi16(w, sd);  // X - 32640
    const __m512i x0 = _mm512_add_epi16(y, _mm512_set1_epi16(32640));
    const __m512i x = _mm512_mask_sub_epi16(x0, _mm512_cmpgt_epi16_mask(y, _mm512_set1_epi16(-16066)), x0,
                                            _mm512_set1_epi16(1));  // - 1 from X = 16575 up
    q[half] = _mm512_srli_epi16(_mm512_mulhi_epu16(x, _mm512_set1_epi16(static_cast<short>(0x8081))), 7);
  }
  return _mm512_or_si512(_mm512_packus_epi16(q[0], q[1]), _mm512_set1_epi32(static_cast<int>(0xff000000u)));
}

// Sixteen pixels at s onto sixteen at d; n < 16 takes the first n only. The weights are those of
// the AVX2 rows as Qa and Qb in 64-bit lanes (below 2^32), so that two 52-bit multiply-adds give
// S * Qa + D * Qb + 2^16 exactly (below 2^40), whose byte 4 is the channel.
// kFullLevel: the level's weight is 256, so a is the source alpha itself.
template <bool kFullLevel>
inline void OverStep(const OverConsts& k, const uint8_t* s, uint8_t* d, int n) {
  const __mmask16 live = n >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << n) - 1);
  const __m512i sp = n >= 16 ? _mm512_loadu_si512(s) : _mm512_maskz_loadu_epi32(live, s);
  const __m512i a = kFullLevel ? _mm512_srli_epi32(sp, 24)
                               : _mm512_srli_epi32(_mm512_mullo_epi16(_mm512_srli_epi32(sp, 24), k.w1), 8);
  const __mmask16 none = _mm512_cmpeq_epi32_mask(a, _mm512_setzero_si512());
  const __mmask16 whole = _mm512_cmpeq_epi32_mask(a, k.c255);
  if (static_cast<__mmask16>(none | whole) == 0xffff) {
    if (none == 0xffff) return;
    if (static_cast<__mmask16>(whole | ~live) == 0xffff) {
      if (n >= 16) _mm512_storeu_si512(d, sp);
      else _mm512_mask_storeu_epi32(d, live, sp);
      return;
    }
  }
  const __m512i dp = n >= 16 ? _mm512_loadu_si512(d) : _mm512_maskz_loadu_epi32(live, d);
  const __m512i da = _mm512_srli_epi32(dp, 24);
  if (static_cast<__mmask16>(_mm512_cmpeq_epi32_mask(da, k.c255) | ~live) == 0xffff) {
    const __m512i out = _mm512_mask_mov_epi32(
        _mm512_mask_mov_epi32(OverOpaqueStep<kFullLevel>(sp, dp, kFullLevel ? sp : a), none, dp), whole, sp);
    if (n >= 16) _mm512_storeu_si512(d, out);
    else _mm512_mask_storeu_epi32(d, live, out);
    return;
  }
  // u = (255 - dA) * a + 255 * dA = 255 * a + dA * (255 - a), below 2^16.
  const __m512i wa0 = _mm512_mullo_epi16(a, k.c255), wb0 = _mm512_mullo_epi16(da, _mm512_sub_epi32(k.c255, a));
  const __m512i u = _mm512_add_epi32(wa0, wb0);
  // a = 0 and a = 255 take q = 2^32 - 1 with a factor 1 in place of 0, which gives the fixed
  // weights (D and S exactly); their u may be 0, whose quotient is thrown away.
  const __m512i q = _mm512_mask_mov_epi32(OverQuotient(u), none | whole, k.ones);
  const __m512i one = _mm512_srli_epi32(k.ones, 31);
  const __m512i wa = _mm512_mask_mov_epi32(wa0, whole, one);
  const __m512i wb = _mm512_mask_mov_epi32(wb0, none, one);
  const __m512i qo = _mm512_srli_epi64(q, 32);
  const __m512i qa[2] = {_mm512_mul_epu32(q, wa), _mm512_mul_epu32(qo, _mm512_srli_epi64(wa, 32))};
  const __m512i qb[2] = {_mm512_mul_epu32(q, wb), _mm512_mul_epu32(qo, _mm512_srli_epi64(wb, 32))};
  __m512i ch[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    __m512i r[2];
#pragma GCC unroll 2
    for (int odd = 0; odd < 2; ++odd)
      r[odd] = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(k.round, _mm512_shuffle_epi8(sp, k.pick[odd][c]), qa[odd]),
                                     _mm512_shuffle_epi8(dp, k.pick[odd][c]), qb[odd]);
    ch[c] = _mm512_maskz_permutex2var_epi8(0x1111111111111111ull << c, r[0], k.gather, r[1]);
  }
  // New alpha (u * 32897) >> 23 in byte 3; right for a = 0 (dA) and 255 (255) too.
  const __m512i alpha = _mm512_slli_epi32(_mm512_mulhi_epu16(u, k.k32897), 17);
  const __m512i out = _mm512_ternarylogic_epi32(_mm512_ternarylogic_epi32(ch[0], ch[1], ch[2], 0xFE), alpha,
                                                k.alpha_mask, 0xF8);  // ch0 | ch1 | ch2, then | (alpha & mask)
  if (n >= 16) _mm512_storeu_si512(d, out);
  else _mm512_mask_storeu_epi32(d, live, out);
}

// The overlay table's value for thirty-two (s, d) byte pairs in 16-bit lanes, as the AVX2 rows
// work it out.
inline __m512i OverlayBytes(__m512i s16, __m512i d16) {
  const __mmask32 high = _mm512_cmpgt_epi16_mask(d16, _mm512_set1_epi16(127));
  const __m512i flip = _mm512_maskz_mov_epi16(high, _mm512_set1_epi16(255));
  const __m512i p = _mm512_mullo_epi16(_mm512_xor_si512(s16, flip), _mm512_xor_si512(d16, flip));
  const __m512i t = _mm512_srli_epi16(_mm512_mulhi_epu16(p, _mm512_set1_epi16(static_cast<short>(0x8081))), 6);
  return _mm512_xor_si512(t, flip);
}

// The byte permutes between 24-bit pixels and 32-bit lanes.
struct Permutes24 {
  alignas(64) uint8_t spread[64];  // 3 bytes a pixel to 4
  alignas(64) uint8_t gather[64];  // and back
  constexpr Permutes24() : spread(), gather() {
    for (int i = 0; i < 64; ++i) {
      spread[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : i / 4 * 3 + i % 4);
      gather[i] = static_cast<uint8_t>(i < 48 ? i / 3 * 4 + i % 3 : 0);
    }
  }
};
constexpr Permutes24 kPermutes24;

}  // namespace

void Avx512SourceAlpha32To32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                             int h) {
  const OverConsts k = MakeOverConsts(c.w1);
  const int ahead = PrefetchDistance(w, h);
  if (c.w1 == 256) {
    for (int y = 0; y < h; ++y, s += s_step, d += d_step) {
      if (y + ahead < h) PrefetchRow(d + ahead * d_step, w);
      for (int i = 0; i < w; i += 16) OverStep<true>(k, s + 4 * i, d + 4 * i, w - i);
    }
    return;
  }
  for (int y = 0; y < h; ++y, s += s_step, d += d_step) {
    if (y + ahead < h) PrefetchRow(d + ahead * d_step, w);
    for (int i = 0; i < w; i += 16) OverStep<false>(k, s + 4 * i, d + 4 * i, w - i);
  }
}

// The AVX2 rows' overlay-alpha onto 24 bits sixteen pixels a step, the whole row: the 48 bytes of
// the page go to and from 32-bit lanes through one byte permute each, and the row's end through
// masked moves.
void Avx512OverlayAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  const __m512i spread = _mm512_load_si512(kPermutes24.spread), gather = _mm512_load_si512(kPermutes24.gather);
  const __m512i vw = _mm512_set1_epi32(c.w1), zero = _mm512_setzero_si512();
  for (int x = 0; x < w; x += 16) {
    const int n = w - x < 16 ? w - x : 16;
    const __mmask16 live = static_cast<__mmask16>((1u << n) - 1);
    const __mmask64 bytes = (uint64_t{1} << (3 * n)) - 1;
    const __m512i sp = _mm512_maskz_loadu_epi32(live, s + 4 * x);
    const __m512i bp = _mm512_permutexvar_epi8(spread, _mm512_maskz_loadu_epi8(bytes, d + 3 * x));
    const __m512i k0 = _mm512_srli_epi32(_mm512_mullo_epi16(_mm512_srli_epi32(sp, 24), vw), 8);
    const __m512i k32 = _mm512_mask_add_epi32(k0, _mm512_test_epi32_mask(k0, k0), k0, _mm512_set1_epi32(1));
    const __m512i k16 = _mm512_or_si512(k32, _mm512_slli_epi32(k32, 16));
    const __m512i klo = _mm512_unpacklo_epi32(k16, k16), khi = _mm512_unpackhi_epi32(k16, k16);
    const __m512i dlo = _mm512_unpacklo_epi8(bp, zero), dhi = _mm512_unpackhi_epi8(bp, zero);
    const __m512i tlo = OverlayBytes(_mm512_unpacklo_epi8(sp, zero), dlo);
    const __m512i thi = OverlayBytes(_mm512_unpackhi_epi8(sp, zero), dhi);
    // d * 256 + (t - d) * k lies in 0 .. 255 * 256; the 16-bit lanes may wrap on the way.
    const __m512i lo = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_slli_epi16(dlo, 8), _mm512_mullo_epi16(_mm512_sub_epi16(tlo, dlo), klo)), 8);
    const __m512i hi = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_slli_epi16(dhi, 8), _mm512_mullo_epi16(_mm512_sub_epi16(thi, dhi), khi)), 8);
    const __m512i out = _mm512_permutexvar_epi8(gather, _mm512_packus_epi16(lo, hi));
    if (n == 16) {  // plain stores: the next step's load must not wait behind a masked store
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x), _mm512_castsi512_si256(out));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x + 32), _mm512_extracti32x4_epi32(out, 2));
    } else {
      _mm512_mask_storeu_epi8(d + 3 * x, bytes, out);
    }
  }
}

void Avx512OverReciprocal(const uint32_t* u, uint32_t* q) {
  const __m512i uv = _mm512_loadu_si512(u);
  _mm512_storeu_si512(q, OverQuotient(_mm512_max_epi32(uv, _mm512_set1_epi32(1))));
}

constinit const BlitRows kAvx512BlitRows = {
    .source_alpha_32_to_32 = Avx512SourceAlpha32To32,
    .overlay_alpha_32_to_24 = Avx512OverlayAlpha32To24,
};
