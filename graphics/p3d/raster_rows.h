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

// Lanes of the block starting at x that lie at left or beyond. The last block of a span may reach
// left of it; those lanes keep their bytes (rewritten unchanged), so such a block is used only
// where it stays inside the row (x >= 0).
inline __m128i LanesFrom(int32_t x, int32_t left) {
  return _mm_cmpgt_epi32(_mm_add_epi32(_mm_set1_epi32(x), _mm_set_epi32(3, 2, 1, 0)), _mm_set1_epi32(left - 1));
}

// Whether the next block (ending before x) can be drawn four wide.
inline bool WideBlock(int32_t x, int32_t left) { return x - left >= 4 || x >= 4; }

// Byte k of each lane from bits 8..15 of channel k (k = 0, 1, 2), byte 3 from `top`.
inline __m128i ChannelBytes(const __m128i* c, int32_t top) {
  const __m128i b = _mm_and_si128(_mm_srli_epi32(c[0], 8), _mm_set1_epi32(0xFF));
  const __m128i g = _mm_and_si128(c[1], _mm_set1_epi32(0xFF00));
  const __m128i r = _mm_and_si128(_mm_slli_epi32(c[2], 8), _mm_set1_epi32(0xFF0000));
  return _mm_or_si128(_mm_or_si128(b, g), _mm_or_si128(r, _mm_set1_epi32(top)));
}

// Lanes of a quantity starting at v for the leftmost-but-three pixel: lane 3 (the rightmost
// pixel) holds v, lane 0 holds v + 3 steps.
inline __m128i StepLanes(int32_t v, int32_t d) {
  return _mm_set_epi32(v, WrapAdd(v, d), WrapAdd(v, WrapMul(d, 2)), WrapAdd(v, WrapMul(d, 3)));
}

// The NI integer quantities (the first is the depth) of a span from right - 1 down to left:
// colour(q) gives the four pixel values from the quantities' lanes (lane 0 the leftmost pixel);
// pixel(px, z, vi) draws one pixel the plain way for the pixels left over at the left end.
template <int NI, bool Additive, class Colour, class Pixel>
inline void DepthRow32(uint8_t* row, int32_t* zrow, int32_t left, int32_t right, const int32_t* vi,
                       const int32_t* xi, Colour colour, Pixel pixel) {
  __m128i q[NI], step4[NI];
  for (int k = 0; k < NI; ++k) {
    q[k] = StepLanes(vi[k], xi[k]);
    step4[k] = _mm_set1_epi32(WrapMul(xi[k], 4));
  }
  int32_t x = right;
  while (x > left && WideBlock(x, left)) {
    x -= 4;
    int32_t* zp = zrow + x;
    uint8_t* pp = row + static_cast<int64_t>(x) * 4;
    const __m128i zold = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zp));
    const __m128i pass = _mm_and_si128(_mm_cmpgt_epi32(q[0], zold), LanesFrom(x, left));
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
