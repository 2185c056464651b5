// The SSSE3 rows: source alpha from 32 onto 24 bits, four pixels a step, under the stretch rule
// and the same-size blitter rule.
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

#include "graphics/blit/rows/level_rows.h"

namespace {

// The weight of each of four source pixels in 32-bit lanes: a = alpha * weight >> 8, then
// LevelWeight(a) under the stretch rule, a itself under the blitter rule.
template <bool kLevelWeight>
inline __m128i BlendWeights(__m128i sp, __m128i weight) {
  const __m128i a = _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(sp, 24), weight), 8);
  if constexpr (kLevelWeight)
    return _mm_add_epi32(_mm_add_epi32(a, _mm_set1_epi32(1)), _mm_cmpeq_epi32(a, _mm_setzero_si128()));
  else return a;
}

// Four pixels: back (spread to 32-bit lanes) moved toward the source by k per pixel in 16-bit lanes
// as (b * (256 - k) + s * k) >> 8, which is MixChannel, then packed back to 12 bytes.
inline __m128i BlendStep32To24(__m128i sp, __m128i bp, __m128i k32) {
  const __m128i zero = _mm_setzero_si128(), c256 = _mm_set1_epi16(256);
  const __m128i k16 = _mm_or_si128(k32, _mm_slli_epi32(k32, 16));
  const __m128i klo = _mm_unpacklo_epi32(k16, k16), khi = _mm_unpackhi_epi32(k16, k16);
  const __m128i lo =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(bp, zero), _mm_sub_epi16(c256, klo)),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(sp, zero), klo)),
                     8);
  const __m128i hi =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(bp, zero), _mm_sub_epi16(c256, khi)),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(sp, zero), khi)),
                     8);
  const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return _mm_shuffle_epi8(_mm_packus_epi16(lo, hi), gather);
}

// Blends the longest prefix the steps allow and returns its length in pixels (the level below
// takes the rest). kLevelWeight: the stretch rule's LevelWeight(a), else the blitter rule's a.
template <bool kLevelWeight>
int BlendPrefix32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i vw = _mm_set1_epi32(weight);
  int x = 0;
  for (; x + 6 <= w; x += 4) {  // the 16-byte background load stays inside the row
    const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
    const __m128i bp = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 3 * x)), spread);
    StoreTwelveBytes(o + 3 * x, BlendStep32To24(sp, bp, BlendWeights<kLevelWeight>(sp, vw)));
  }
  return x;
}

}  // namespace

void Ssse3SourceAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  const int x = BlendPrefix32To24<true>(c.w1, w, d, d, s);
  PortableSourceAlpha32To24(c, s + 4 * x, d + 3 * x, w - x);
}

void Ssse3SourceAlphaBlitter32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s) {
  const int x = BlendPrefix32To24<false>(weight, w, o, b, s);
  PortableSourceAlphaBlitter32To24(weight, w - x, o + 3 * x, b + 3 * x, s + 4 * x);
}

constinit const BlitRows kSsse3BlitRows = {
    .source_alpha_32_to_24 = Ssse3SourceAlpha32To24,
    .source_alpha_blitter_32_to_24 = Ssse3SourceAlphaBlitter32To24,
};
