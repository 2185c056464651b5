// Whole-row routines for 32-bit targets: four pixels of a span at a time with SSE2, each pixel
// getting exactly the values the pixel-by-pixel walk gives it (integer quantities step with
// wrapping adds, so pixel x - k of a row holds value + k * step; float quantities are stepped one
// pixel after another as before, only the depth test and the divisions go four wide).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define P3D_ROWS_SSE2 1
#endif

#include "graphics/p3d/p3d_types.h"

namespace raster_detail {

#if defined(P3D_ROWS_SSE2)

inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The NI integer quantities (the first is the depth) of a span from right - 1 down to left:
// colour(q) gives the four pixel values from the quantities' lanes (lane 0 the leftmost pixel);
// pixel(px, z, vi) draws one pixel the plain way for the pixels left over at the left end.
template <int NI, bool Additive, class Colour, class Pixel>
inline void DepthRow32(uint8_t* row, int32_t* zrow, int32_t left, int32_t right, const int32_t* vi,
                       const int32_t* xi, Colour colour, Pixel pixel) {
  __m128i q[NI], step4[NI];
  for (int k = 0; k < NI; ++k) {
    const int32_t d = xi[k];
    q[k] = _mm_set_epi32(vi[k], WrapAdd(vi[k], d), WrapAdd(vi[k], WrapMul(d, 2)), WrapAdd(vi[k], WrapMul(d, 3)));
    step4[k] = _mm_set1_epi32(WrapMul(d, 4));
  }
  int32_t x = right;
  while (x - left >= 4) {
    x -= 4;
    int32_t* zp = zrow + x;
    uint8_t* pp = row + static_cast<int64_t>(x) * 4;
    const __m128i zold = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zp));
    const __m128i pass = _mm_cmpgt_epi32(q[0], zold);
    if (_mm_movemask_epi8(pass)) {
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pp));
      __m128i c = colour(q);
      if constexpr (Additive) c = _mm_adds_epu8(old, c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(zp), Select(pass, q[0], zold));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pp), Select(pass, c, old));
    }
    for (int k = 0; k < NI; ++k) q[k] = _mm_add_epi32(q[k], step4[k]);
  }
  int32_t v[NI];
  for (int k = 0; k < NI; ++k) v[k] = _mm_cvtsi128_si32(_mm_shuffle_epi32(q[k], 0xFF));  // pixel x - 1
  for (--x; x >= left; --x) {
    pixel(row + static_cast<int64_t>(x) * 4, zrow + x, v);
    for (int k = 0; k < NI; ++k) v[k] = WrapAdd(v[k], xi[k]);
  }
}

#endif

}  // namespace raster_detail
