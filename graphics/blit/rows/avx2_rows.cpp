// The AVX2 rows: source alpha from 32 onto 32 bits and onto 24 bits, overlay-alpha onto 24 bits,
// eight pixels a step, and the sampled copy of 32-bit pixels.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "graphics/blit/rows/level_rows.h"

namespace {

// floor(0xFFFFFFFF / u) for eight u from 255 to 255 * 255: the float quotient of 2^32 / u, cut to
// an integer, is never below it and at most one above (the tests check every u), so one step down
// where the remainder comes out negative makes it exact. two32 holds 2^32, ones -1 in every lane.
inline __m256i OverQuotient(__m256i u, __m256 two32, __m256i ones) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(two32, _mm256_cvtepi32_ps(u)));
  const __m256i r = _mm256_sub_epi32(ones, _mm256_mullo_epi32(q, u));  // 0xFFFFFFFF - q * u
  return _mm256_add_epi32(q, _mm256_srai_epi32(r, 31));                // r < 0: q - 1
}

// The constants of OverStep, set up once per blit (built inside the loop they crowded out the work).
struct OverConsts {
  __m256i w1, c255, ones, flip, one, k32897, alpha_mask, low_bytes, byte1;
  __m256 two32;
  // Over an opaque page (OverOpaqueStep).
  __m256i bias;         // 0x80 in every byte: a byte less 128 as a signed byte
  __m256i pick[2];      // each pixel's a twice in its colour lanes (0 in its alpha lane), for the
                        // low and high unpack
  __m256i weight_flip;  // 0xFF00 in every 16-bit lane: (a, a) to (a, 255 - a)
  __m256i large;        // X >= 16575 as Y = X - 32640 > -16066 (never in the alpha lanes)
  __m256i k32640, k8081;
};

// kFullLevel: each pixel's a is its source alpha (byte 3 of the pixel), else byte 0 of a vector
// worked out from it.
template <bool kFullLevel>
inline OverConsts MakeOverConsts(int w1) {
  OverConsts k;
  k.w1 = _mm256_set1_epi32(w1);
  k.c255 = _mm256_set1_epi32(255);
  k.ones = _mm256_set1_epi32(-1);
  k.flip = _mm256_set1_epi32(static_cast<int>(0x80008000u));
  k.one = _mm256_set1_epi32(1);
  k.k32897 = _mm256_set1_epi32(32897);
  k.alpha_mask = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  k.low_bytes = _mm256_set1_epi32(0x00ff00ff);
  k.byte1 = _mm256_set1_epi32(0xff00);
  k.two32 = _mm256_set1_ps(4294967296.0f);
  k.bias = _mm256_set1_epi8(static_cast<char>(0x80));
  const char b = kFullLevel ? 3 : 0, z = -1;
  for (int half = 0; half < 2; ++half) {
    const char p0 = static_cast<char>(b + 8 * half), p1 = static_cast<char>(b + 8 * half + 4);
    k.pick[half] =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(p0, p0, p0, p0, p0, p0, z, z, p1, p1, p1, p1, p1, p1, z, z));
  }
  k.weight_flip = _mm256_set1_epi16(static_cast<short>(0xFF00));
  k.large = _mm256_set1_epi64x(0x7FFFC13EC13EC13Ell);  // -16066 in the colour lanes
  k.k32640 = _mm256_set1_epi16(32640);
  k.k8081 = _mm256_set1_epi16(static_cast<short>(0x8081));
  // Opaque to the compiler, which would otherwise build them again inside the loop.
  __asm__("" : "+x"(k.w1), "+x"(k.c255), "+x"(k.ones), "+x"(k.flip), "+x"(k.one), "+x"(k.k32897));
  __asm__("" : "+x"(k.alpha_mask), "+x"(k.low_bytes), "+x"(k.byte1), "+x"(k.two32));
  __asm__("" : "+x"(k.bias), "+x"(k.pick[0]), "+x"(k.pick[1]), "+x"(k.weight_flip), "+x"(k.large));
  __asm__("" : "+x"(k.k32640), "+x"(k.k8081));
  return k;
}

// Over an opaque destination (u = 255 * 255) the composite is floor(X' / 255) per channel with
// X = S * a + D * (255 - a) and X' = X - 1 from X = 16575 up (the reciprocal's rounding; checked
// for every X), and the alpha stays 255. Here every pixel takes the - 1; those with a = 0 or
// a = 255 must not, and the caller puts D or S back for them. X comes from one multiply-add of
// signed bytes: with S' = S - 128 and D' = D - 128, Y = a * S' + (255 - a) * D' = X - 32640 lies
// in -32640 .. 32385, so no lane saturates. src holds a where kFullLevel says (MakeOverConsts).
// The alpha lanes take a = 0 and no - 1, so they come out as the page's alpha, 255.
__attribute__((always_inline)) inline __m256i OverOpaqueStep(const OverConsts& k, __m256i sp, __m256i dp, __m256i src) {
  const __m256i ss = _mm256_xor_si256(sp, k.bias), ds = _mm256_xor_si256(dp, k.bias);
  __m256i q[2];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const __m256i w = _mm256_xor_si256(_mm256_shuffle_epi8(src, k.pick[half]), k.weight_flip);
    const __m256i sd = half ? _mm256_unpackhi_epi8(ss, ds) : _mm256_unpacklo_epi8(ss, ds);  // S', D' pairs
    const __m256i y = _mm256_maddubs_epi16(w, sd);
    const __m256i x = _mm256_add_epi16(_mm256_add_epi16(y, k.k32640), _mm256_cmpgt_epi16(y, k.large));
    q[half] = _mm256_srli_epi16(_mm256_mulhi_epu16(x, k.k8081), 7);
  }
  return _mm256_packus_epi16(q[0], q[1]);
}

// Eight pixels at s onto eight at d. kFullLevel: the level's weight is 256, so a is the source
// alpha itself. The weights are those of the table above, worked out instead of looked up (a
// lookup per pixel cost more than the arithmetic); a = 0 and a = 255 get D and S whole at the end
// (their u may be 0, whose quotient is thrown away).
template <bool kFullLevel>
__attribute__((always_inline)) inline void OverStep(const OverConsts& k, const uint8_t* s, uint8_t* d) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  __m256i a;
  if constexpr (kFullLevel) {
    // One test of the alpha bytes: all 0 (ZF) leaves the pixels, all 255 (CF) copies them.
    if (!_mm256_testnzc_si256(sp, k.alpha_mask)) {
      if (!_mm256_testz_si256(sp, k.alpha_mask)) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), sp);
      return;
    }
    a = _mm256_srli_epi32(sp, 24);
  } else {
    // Below the full level a stays under 255.
    a = _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(sp, 24), k.w1), 8);
    if (_mm256_testz_si256(a, a)) return;
  }
  const __m256i none = _mm256_cmpeq_epi32(a, zero);
  const __m256i whole = _mm256_cmpeq_epi32(a, k.c255);
  const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  if (_mm256_testc_si256(dp, k.alpha_mask)) {  // every destination alpha 255
    const __m256i out = OverOpaqueStep(k, sp, dp, kFullLevel ? sp : a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_blendv_epi8(_mm256_blendv_epi8(out, dp, none), sp, whole));
    return;
  }
  // u = (255 - dA) * a + 255 * dA = 255 * a + dA * (255 - a), below 2^16.
  const __m256i da = _mm256_srli_epi32(dp, 24);
  const __m256i wa = _mm256_mullo_epi16(a, k.c255), wb = _mm256_mullo_epi16(da, _mm256_sub_epi32(k.c255, a));
  const __m256i u = _mm256_add_epi32(wa, wb);
  const __m256i q = OverQuotient(u, k.two32, k.ones);
  const __m256i qa = _mm256_mullo_epi32(q, wa), qb = _mm256_mullo_epi32(q, wb);
  const __m256i hi = _mm256_xor_si256(_mm256_blend_epi16(_mm256_srli_epi32(qa, 16), qb, 0xAA), k.flip);
  const __m256i lo = _mm256_xor_si256(_mm256_blend_epi16(qa, _mm256_slli_epi32(qb, 16), 0xAA), k.flip);
  // Each lane of x[c] holds channel c's S in its low and D in its high 16 bits.
  const __m256i sd = _mm256_blend_epi16(sp, _mm256_slli_epi32(dp, 16), 0xAA);  // S0 S1 D0 D1
  const __m256i x[3] = {_mm256_and_si256(sd, k.low_bytes), _mm256_and_si256(_mm256_srli_epi32(sd, 8), k.low_bytes),
                        _mm256_and_si256(_mm256_blend_epi16(_mm256_srli_epi32(sp, 16), dp, 0xAA), k.low_bytes)};
  // floor((S * Qa + D * Qb + 2^16) / 2^32) in bits 16-23 of t[c]; the flipped halves' bias is
  // -32768 * (S + D).
  __m256i t[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m256i bias = _mm256_madd_epi16(x[c], k.flip);
    const __m256i ph = _mm256_sub_epi32(_mm256_madd_epi16(x[c], hi), bias);
    const __m256i pl = _mm256_sub_epi32(_mm256_madd_epi16(x[c], lo), bias);
    t[c] = _mm256_add_epi32(_mm256_add_epi32(ph, k.one), _mm256_srli_epi32(pl, 16));
  }
  // New alpha (u * 32897) >> 23; also right for a = 0 (dA) and a = 255 (255).
  const __m256i alpha = _mm256_and_si256(_mm256_slli_epi32(_mm256_mulhi_epu16(u, k.k32897), 17), k.alpha_mask);
  // t[2] < 2^24, so its top byte is clear.
  const __m256i rgb = _mm256_or_si256(_mm256_blend_epi16(_mm256_srli_epi32(t[0], 16), t[2], 0xAA),
                                      _mm256_and_si256(_mm256_srli_epi32(t[1], 8), k.byte1));
  const __m256i out = _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_or_si256(rgb, alpha), dp, none), sp, whole);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
}

// h rows of w pixels, rows s_step and d_step bytes apart: the set-up is paid once per blit, not
// once per row (sprites are small). A row's last pixels go through the same step from a copy made
// by masked loads, written back by a masked store: beyond the row the source is transparent, so
// the padding stays as it is, and the page opaque, which keeps an opaque page's row end on the
// short path.
template <bool kFullLevel>
void OverRows(const OverConsts& k, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w, int h) {
  const int ahead = PrefetchDistance(w, h);
  for (int y = 0; y < h; ++y, s += s_step, d += d_step) {
    if (y + ahead < h) PrefetchRow(d + ahead * d_step, w);
    int i = 0;
    for (; i + 8 <= w; i += 8) OverStep<kFullLevel>(k, s + 4 * i, d + 4 * i);
    if (i < w) {
      const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(w - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      alignas(32) uint8_t sb[32], db[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(sb),
                         _mm256_maskload_epi32(reinterpret_cast<const int*>(s + 4 * i), live));
      _mm256_store_si256(reinterpret_cast<__m256i*>(db),
                         _mm256_or_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(d + 4 * i), live),
                                         _mm256_andnot_si256(live, k.alpha_mask)));
      OverStep<kFullLevel>(k, sb, db);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(d + 4 * i), live,
                             _mm256_load_si256(reinterpret_cast<const __m256i*>(db)));
    }
  }
}

// Source alpha from 32 onto 24 bits eight pixels a step, each 128-bit half as the SSSE3 rows do
// four: blends the longest prefix the steps allow and returns its length in pixels (the level
// below takes the rest). kLevelWeight: the stretch rule's LevelWeight(a), else the blitter rule's a.
template <bool kLevelWeight>
int BlendPrefix32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s) {
  const __m256i spread =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  const __m256i gather =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m256i vw = _mm256_set1_epi32(weight), zero = _mm256_setzero_si256(), c256 = _mm256_set1_epi16(256);
  int x = 0;
  for (; x + 10 <= w; x += 8) {  // the second 16-byte background load stays inside the row
    const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
    const __m256i bp = _mm256_shuffle_epi8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 3 * x + 12),
                                                               reinterpret_cast<const __m128i*>(b + 3 * x)),
                                           spread);
    __m256i k32 = _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(sp, 24), vw), 8);
    if constexpr (kLevelWeight)
      k32 = _mm256_add_epi32(_mm256_add_epi32(k32, _mm256_set1_epi32(1)), _mm256_cmpeq_epi32(k32, zero));
    const __m256i k16 = _mm256_or_si256(k32, _mm256_slli_epi32(k32, 16));
    const __m256i klo = _mm256_unpacklo_epi32(k16, k16), khi = _mm256_unpackhi_epi32(k16, k16);
    const __m256i lo = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(bp, zero), _mm256_sub_epi16(c256, klo)),
                         _mm256_mullo_epi16(_mm256_unpacklo_epi8(sp, zero), klo)),
        8);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(bp, zero), _mm256_sub_epi16(c256, khi)),
                         _mm256_mullo_epi16(_mm256_unpackhi_epi8(sp, zero), khi)),
        8);
    const __m256i out = _mm256_shuffle_epi8(_mm256_packus_epi16(lo, hi), gather);
    StoreTwelveBytes(o + 3 * x, _mm256_castsi256_si128(out));
    StoreTwelveBytes(o + 3 * x + 12, _mm256_extracti128_si256(out, 1));
  }
  return x;
}

// The overlay table's value worked out for sixteen (s, d) byte pairs in 16-bit lanes: with
// d >= 128 both bytes and the result are flipped (x ^ 255 = 255 - x), which leaves one formula,
// floor(2 * s * d / 255) with d <= 127, so p = s * d <= 255 * 127. There (p * 0x8081) >> 22 is
// exact: it exceeds 2 * p / 255 by p * 127 / (255 * 2^22), less than the 1/255 that the fraction
// of 2 * p / 255 always leaves below the next integer while p < 33026.
inline __m256i OverlayBytes(__m256i s16, __m256i d16) {
  const __m256i flip = _mm256_and_si256(_mm256_cmpgt_epi16(d16, _mm256_set1_epi16(127)), _mm256_set1_epi16(255));
  const __m256i p = _mm256_mullo_epi16(_mm256_xor_si256(s16, flip), _mm256_xor_si256(d16, flip));
  const __m256i t = _mm256_srli_epi16(_mm256_mulhi_epu16(p, _mm256_set1_epi16(static_cast<short>(0x8081))), 6);
  return _mm256_xor_si256(t, flip);
}

// Row 28 with the overlay table from 32 onto 24 bits, eight pixels at s onto eight at d: the
// table's values as above, then each pixel moved toward them by LevelWeight(alpha * weight >> 8) as
// MixByte does (kFullLevel: the weight is 256, so alpha * weight >> 8 is the alpha itself). Reads 28
// bytes at d; each 128-bit half of the result holds four pixels' 12 bytes.
template <bool kFullLevel>
__attribute__((always_inline)) inline __m256i OverlayStep32To24(__m256i vw, const uint8_t* s, const uint8_t* d) {
  const __m256i spread =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  const __m256i gather =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i bp = _mm256_shuffle_epi8(
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(d + 12), reinterpret_cast<const __m128i*>(d)), spread);
  __m256i k32 =
      kFullLevel ? _mm256_srli_epi32(sp, 24) : _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(sp, 24), vw), 8);
  k32 = _mm256_add_epi32(_mm256_add_epi32(k32, _mm256_set1_epi32(1)), _mm256_cmpeq_epi32(k32, zero));
  const __m256i k16 = _mm256_or_si256(k32, _mm256_slli_epi32(k32, 16));
  const __m256i klo = _mm256_unpacklo_epi32(k16, k16), khi = _mm256_unpackhi_epi32(k16, k16);
  const __m256i dlo = _mm256_unpacklo_epi8(bp, zero), dhi = _mm256_unpackhi_epi8(bp, zero);
  const __m256i tlo = OverlayBytes(_mm256_unpacklo_epi8(sp, zero), dlo);
  const __m256i thi = OverlayBytes(_mm256_unpackhi_epi8(sp, zero), dhi);
  // d * (256 - k) + t * k as d * 256 + (t - d) * k: the sum lies in 0 .. 255 * 256, so the 16-bit
  // lanes may wrap on the way.
  const __m256i lo = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_slli_epi16(dlo, 8), _mm256_mullo_epi16(_mm256_sub_epi16(tlo, dlo), klo)), 8);
  const __m256i hi = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_slli_epi16(dhi, 8), _mm256_mullo_epi16(_mm256_sub_epi16(thi, dhi), khi)), 8);
  return _mm256_shuffle_epi8(_mm256_packus_epi16(lo, hi), gather);
}

template <bool kFullLevel>
__attribute__((always_inline)) inline void OverlayStoreStep32To24(__m256i vw, __m256i join, const uint8_t* s,
                                                                  uint8_t* d) {
  const __m256i out = _mm256_permutevar8x32_epi32(OverlayStep32To24<kFullLevel>(vw, s, d), join);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(out, 1));
}

// The whole row. Sixteen pixels a step make 48 bytes stored as 32 + 16 (fewer stores split across
// cache lines); then eight, and the last pixels go through the same step from a padded copy (the
// plain per-pixel path cost more than the copy).
template <bool kFullLevel>
void OverlayRow32To24(int weight, int w, uint8_t* d, const uint8_t* s) {
  const __m256i vw = _mm256_set1_epi32(weight);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);       // 24 bytes side by side
  const __m256i join_next = _mm256_setr_epi32(2, 4, 5, 6, 3, 7, 0, 1);  // bytes 8-23, then 0-7 on top
  int x = 0;
  for (; x + 18 <= w; x += 16) {  // the loads, 52 bytes at d, stay inside the row
    const __m256i first = _mm256_permutevar8x32_epi32(OverlayStep32To24<kFullLevel>(vw, s + 4 * x, d + 3 * x), join);
    const __m256i next =
        _mm256_permutevar8x32_epi32(OverlayStep32To24<kFullLevel>(vw, s + 4 * x + 32, d + 3 * x + 24), join_next);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x), _mm256_blend_epi32(first, next, 0xC0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x + 32), _mm256_castsi256_si128(next));
  }
  for (; x + 10 <= w; x += 8) OverlayStoreStep32To24<kFullLevel>(vw, join, s + 4 * x, d + 3 * x);
  for (; x < w; x += 8) {
    const int n = w - x < 8 ? w - x : 8;
    alignas(32) uint8_t sb[32] = {}, db[32] = {};
    std::memcpy(sb, s + 4 * x, static_cast<size_t>(n) * 4);
    std::memcpy(db, d + 3 * x, static_cast<size_t>(n) * 3);
    OverlayStoreStep32To24<kFullLevel>(vw, join, sb, db);
    std::memcpy(d + 3 * x, db, static_cast<size_t>(n) * 3);
  }
}

}  // namespace

void Avx2Gather32(const uint8_t* src, const int* off, int n, uint8_t* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(off + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), o, 1));
  }
  for (; i < n; ++i) std::memcpy(out + 4 * i, src + off[i], 4);
}

void Avx2SourceAlpha32To32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                           int h) {
  if (c.w1 == 256) OverRows<true>(MakeOverConsts<true>(c.w1), s, s_step, d, d_step, w, h);
  else OverRows<false>(MakeOverConsts<false>(c.w1), s, s_step, d, d_step, w, h);
}

void Avx2SourceAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  const int x = BlendPrefix32To24<true>(c.w1, w, d, d, s);
  Ssse3SourceAlpha32To24(c, s + 4 * x, d + 3 * x, w - x);
}

void Avx2SourceAlphaBlitter32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s) {
  const int x = BlendPrefix32To24<false>(weight, w, o, b, s);
  Ssse3SourceAlphaBlitter32To24(weight, w - x, o + 3 * x, b + 3 * x, s + 4 * x);
}

void Avx2OverlayAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  if (c.w1 == 256) OverlayRow32To24<true>(c.w1, w, d, s);
  else OverlayRow32To24<false>(c.w1, w, d, s);
}

void Avx2OverReciprocal(const uint32_t* u, uint32_t* q) {
  const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(q),
      OverQuotient(_mm256_max_epi32(uv, _mm256_set1_epi32(1)), _mm256_set1_ps(4294967296.0f), _mm256_set1_epi32(-1)));
}

constinit const BlitRows kAvx2BlitRows = {
    .source_alpha_32_to_32 = Avx2SourceAlpha32To32,
    .source_alpha_32_to_24 = Avx2SourceAlpha32To24,
    .source_alpha_blitter_32_to_24 = Avx2SourceAlphaBlitter32To24,
    .overlay_alpha_32_to_24 = Avx2OverlayAlpha32To24,
    .gather_32 = Avx2Gather32,
};
