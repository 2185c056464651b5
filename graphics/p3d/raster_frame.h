// The common frame of every triangle kind: corner order, edge set-up, the two halves, clipping and
// the right-to-left span walk. A kind supplies its interpolated quantities and a pixel operation.
//
// Quantities come in two sorts. Integer ones (the depth of the untextured kinds, Gouraud
// channels) are truncated once per triangle and then stepped with wrapping 32-bit adds. Float ones
// (1/z and u/z, v/z of the textured kinds) are stepped in float. All set-up arithmetic is float,
// in the order written, so results match across builds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graphics/core/plane.h"
#include "graphics/p3d/raster.h"

namespace raster_detail {

struct Corner {
  int32_t sx, sy;
  int index;  // which of the three inputs, so per-corner values follow the sort
};

// Sorted top to bottom; equal rows never swap.
inline void SortCorners(Corner c[3]) {
  auto swap = [](Corner& a, Corner& b) {
    Corner t = a;
    a = b;
    b = t;
  };
  if (c[0].sy > c[1].sy) swap(c[0], c[1]);
  if (c[0].sy > c[2].sy) swap(c[0], c[2]);
  if (c[1].sy > c[2].sy) swap(c[1], c[2]);
}

// Float rows are padded to four, so the set-up can take three float quantities as one vector.
constexpr int PaddedFloats(int n) { return n > 0 ? (n + 3) / 4 * 4 : 1; }

// Per-corner inputs of the quantities, by input corner.
template <int NI, int NF>
struct Quantities {
  float qi[3][NI > 0 ? NI : 1];
  float qf[3][PaddedFloats(NF)];
};

template <int NI, int NF>
struct EdgeState {
  int32_t y, xl, xr, dxl, dxr;
  int32_t vi[NI > 0 ? NI : 1], dvi[NI > 0 ? NI : 1], xi[NI > 0 ? NI : 1];
  float vf[PaddedFloats(NF)], dvf[PaddedFloats(NF)], xf[PaddedFloats(NF)];
};

inline int32_t ShiftRight16(int32_t v) { return v >> 16; }  // arithmetic: negative positions round down

// f32 to integer as TruncI32 and TruncI64 convert (toward zero, the lowest integer when out of
// range or NaN): on x86-64 that is what the truncating instructions do, without the range tests.
inline int32_t TruncF32ToI32(float v) {
#if defined(__SSE2__)
  return _mm_cvttss_si32(_mm_set_ss(v));
#else
  return TruncI32(v);
#endif
}
inline int64_t TruncF32ToI64(float v) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvttss_si64(_mm_set_ss(v));
#else
  return TruncI64(v);
#endif
}

// Bytes a - b, each floored at 0, of two four-byte pixels.
inline uint32_t SubtractBytes(uint32_t a, uint32_t b) {
#if defined(__SSE2__)
  return static_cast<uint32_t>(_mm_cvtsi128_si32(
      _mm_subs_epu8(_mm_cvtsi32_si128(static_cast<int32_t>(a)), _mm_cvtsi32_si128(static_cast<int32_t>(b)))));
#else
  uint32_t out = 0;
  for (int k = 0; k < 32; k += 8) {
    const int d = static_cast<int>(a >> k & 0xFF) - static_cast<int>(b >> k & 0xFF);
    out |= static_cast<uint32_t>(d < 0 ? 0 : d) << k;
  }
  return out;
#endif
}

// Bits 8..15 of four 32-bit values (8.8 channels) as the four bytes of a little-endian word.
inline uint32_t HighBytes(const int32_t v[4]) {
#if defined(__SSE2__)
  // One wide load: the values were just stored four at a time, which narrow loads would stall on.
  const __m128i bytes =
      _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), 8), _mm_set1_epi32(0xFF));
  const __m128i words = _mm_packs_epi32(bytes, bytes);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) out |= (static_cast<uint32_t>(v[k]) >> 8 & 0xFF) << (8 * k);
  return out;
#endif
}

// A vertex's light bytes as the low three bytes of a word.
inline uint32_t VertexLight(const ProjectedVertex& v) {
  return static_cast<uint32_t>(v.light[0]) | static_cast<uint32_t>(v.light[1]) << 8 |
         static_cast<uint32_t>(v.light[2]) << 16;
}

#if defined(__SSE2__)
// The four bytes of a word as 8.8 fixed-point shades in f32, byte * 240 + 2048, one a lane.
inline __m128 ShadeLanes(uint32_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(bytes)), zero), zero);
  return _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(b), _mm_set1_ps(240.0f)), _mm_set1_ps(2048.0f));
}
#endif

// 1/n in f32 for the row counts of ordinary triangles: the same correctly rounded quotient as the
// division (the compiler's folding of it is exact), without its latency in every set-up.
struct ReciprocalTable {
  static constexpr int32_t kSize = 2048;
  float r[kSize] = {};
  constexpr ReciprocalTable() {
    for (int32_t n = 1; n < kSize; ++n) r[n] = 1.0f / static_cast<float>(n);
  }
  float operator()(int32_t n) const {
    return static_cast<uint32_t>(n) - 1u < static_cast<uint32_t>(kSize - 1) ? r[n] : 1.0f / static_cast<float>(n);
  }
};
inline constexpr ReciprocalTable g_reciprocal;

// Widens *drawn to hold what rows y .. y + rows - 1 of a half can write. Each edge moves by the
// same step each row, so its extremes lie on the first and the last row; unless its 16.16 position
// wraps on the way (corners beyond +-32767 pixels): then the clip's whole width. A half whose rows
// are all empty may widen the box by a reversed one: more, never less.
inline void WidenSpannedBox(RECT* drawn, const RECT& clip, int32_t y, int64_t rows, int32_t xl, int32_t dxl,
                            int32_t xr, int32_t dxr) {
  const int64_t l1 = xl + int64_t{dxl} * (rows - 1), r1 = xr + int64_t{dxr} * (rows - 1);
  int32_t left = clip.left, right = clip.right;
  if (l1 >= INT32_MIN && l1 <= INT32_MAX && r1 >= INT32_MIN && r1 <= INT32_MAX) {
    left = static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(xl, l1) >> 16, clip.left));
    right = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(xr, r1) >> 16, clip.right));
  }
  drawn->left = std::min(drawn->left, left);
  drawn->top = std::min(drawn->top, y);
  drawn->right = std::max(drawn->right, right);
  drawn->bottom = std::max(drawn->bottom, static_cast<int32_t>(y + rows));
}

// Draws `rows` rows of the current half. op(pixel, zslot, ints, floats) does the depth test and
// writes; it is called for x from the right end down to the left.
template <int NI, int NF, int Bpp, class Op>
void Spans(const RasterTarget& t, EdgeState<NI, NF>& e, int64_t rows, Op& op) {
  // Held here: pixel stores go through byte pointers, after which the compiler would otherwise
  // read the target's fields and the edge state again.
  const RECT clip = t.clip;
  if (e.y < clip.top) {
    const int64_t d64 = static_cast<int64_t>(clip.top) - e.y;
    const int32_t d = static_cast<int32_t>(d64);
    e.xl = WrapAdd(e.xl, WrapMul(e.dxl, d));
    e.xr = WrapAdd(e.xr, WrapMul(e.dxr, d));
    for (int k = 0; k < NI; ++k) e.vi[k] = WrapAdd(e.vi[k], WrapMul(e.dvi[k], d));
    for (int k = 0; k < NF; ++k) e.vf[k] = e.vf[k] + static_cast<float>(d) * e.dvf[k];
    rows -= d64;
    e.y = clip.top;
  }
  if (static_cast<int64_t>(e.y) + rows >= clip.bottom) rows = static_cast<int64_t>(clip.bottom) - e.y;
  uint8_t* const bits = t.plane->bits;
  const int64_t pitch = t.plane->pitch, last_row = static_cast<int64_t>(t.plane->height) - 1;
  int32_t* const zbuffer = t.zbuffer;
  const int64_t z_width = t.z_width;
  constexpr int kI = NI > 0 ? NI : 1, kF = NF > 0 ? NF : 1;
  // The float quantities are read from the state: copies of them too would crowd the textured
  // spans' registers.
  int32_t y = e.y, xl = e.xl, xr = e.xr, ei[kI], xi[kI], dvi[kI];
  const int32_t dxl = e.dxl, dxr = e.dxr;
  for (int k = 0; k < NI; ++k) {
    ei[k] = e.vi[k];
    xi[k] = e.xi[k];
    dvi[k] = e.dvi[k];
  }
  if (t.drawn && rows > 0) WidenSpannedBox(t.drawn, clip, y, rows, xl, dxl, xr, dxr);
  for (; rows > 0; --rows) {
    const int32_t left = std::max(ShiftRight16(xl), clip.left);
    int32_t right = ShiftRight16(xr);
    int32_t vi[kI];
    float vf[kF];
    for (int k = 0; k < NI; ++k) vi[k] = ei[k];
    for (int k = 0; k < NF; ++k) vf[k] = e.vf[k];
    if (right > clip.right) {
      const int32_t over = WrapSub(right, clip.right);
      for (int k = 0; k < NI; ++k) vi[k] = WrapAdd(vi[k], WrapMul(over, xi[k]));
      for (int k = 0; k < NF; ++k) vf[k] = static_cast<float>(over) * e.xf[k] + vf[k];
      right = clip.right;
    }
    if (right > left) {
      uint8_t* row = bits + (last_row - y) * pitch;  // as GetRowAddress
      int32_t* zrow = zbuffer + static_cast<int64_t>(y) * z_width;
      if constexpr (NF == 3) {
        // The three float chains in plain variables: as an array they are kept in memory, and each
        // pixel would wait for the last one's store.
        float f0 = vf[0], f1 = vf[1], f2 = vf[2];
        const float x0 = e.xf[0], x1 = e.xf[1], x2 = e.xf[2];
        for (int32_t x = right - 1; x >= left; --x) {
          const float now[3] = {f0, f1, f2};
          op(row + static_cast<int64_t>(x) * Bpp, zrow + x, vi, now);
          for (int k = 0; k < NI; ++k) vi[k] = WrapAdd(vi[k], xi[k]);
          f0 = f0 + x0;
          f1 = f1 + x1;
          f2 = f2 + x2;
        }
      } else {
        for (int32_t x = right - 1; x >= left; --x) {
          op(row + static_cast<int64_t>(x) * Bpp, zrow + x, vi, vf);
          for (int k = 0; k < NI; ++k) vi[k] = WrapAdd(vi[k], xi[k]);
          for (int k = 0; k < NF; ++k) vf[k] = vf[k] + e.xf[k];
        }
      }
    }
    xl = WrapAdd(xl, dxl);
    xr = WrapAdd(xr, dxr);
    for (int k = 0; k < NI; ++k) ei[k] = WrapAdd(ei[k], dvi[k]);
    for (int k = 0; k < NF; ++k) e.vf[k] = e.vf[k] + e.dvf[k];
    ++y;
  }
  e.y = y;
  e.xl = xl;
  e.xr = xr;
  for (int k = 0; k < NI; ++k) e.vi[k] = ei[k];
}

template <int NI, int NF, int Bpp, class Op>
void Triangle(const RasterTarget& t, const int32_t sx[3], const int32_t sy[3], const Quantities<NI, NF>& q, Op& op) {
  Corner c[3] = {{sx[0], sy[0], 0}, {sx[1], sy[1], 1}, {sx[2], sy[2], 2}};
  SortCorners(c);
  const Corner &T = c[0], &M = c[1], &B = c[2];
  const RECT& clip = t.clip;
  EdgeState<NI, NF> e;
  e.y = T.sy;
  const int32_t dyl = WrapSub(B.sy, T.sy), dyt = WrapSub(M.sy, T.sy), dyb = WrapSub(B.sy, M.sy);
  if (dyl == 0) return;
  const float il = g_reciprocal(dyl);
  const float it = dyt > 0 ? g_reciprocal(dyt) : 0.0f;
  const float ib = dyb > 0 ? g_reciprocal(dyb) : 0.0f;
  const float tf = static_cast<float>(dyt) * il;
  const float fTx = static_cast<float>(T.sx), fMx = static_cast<float>(M.sx), fBx = static_cast<float>(B.sx);
  const float W = (fTx + tf * (fBx - fTx)) - fMx;
  if (!(std::fabs(W) >= 1.0f)) return;
  const float iw = 1.0f / W;
  auto stepx = [&](float qt, float qm, float qb) { return ((qt + tf * (qb - qt)) - qm) * (-iw); };
#if defined(__SSE2__)
  // Four integer quantities, or three or four float ones, go through their set-up as one vector:
  // the same f32 operations in the same order, lane by lane, and the same truncation.
  constexpr bool kVectorInts = NI == 4;
  constexpr bool kVectorFloats = NF == 3 || NF == 4;
  auto row_of = [&](const Corner& c) { return _mm_loadu_ps(q.qi[c.index]); };
  auto frow_of = [&](const Corner& c) { return _mm_loadu_ps(q.qf[c.index]); };
  auto store_ints = [](int32_t* to, __m128 v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_cvttps_epi32(v));
  };
  // stepx on four lanes.
  auto stepx4 = [&](__m128 qt, __m128 qm, __m128 qb) {
    return _mm_mul_ps(_mm_sub_ps(_mm_add_ps(qt, _mm_mul_ps(_mm_set1_ps(tf), _mm_sub_ps(qb, qt))), qm),
                      _mm_set1_ps(-iw));
  };
#else
  constexpr bool kVectorInts = false;
  constexpr bool kVectorFloats = false;
#endif
  if constexpr (kVectorInts) {
#if defined(__SSE2__)
    const __m128 qt = row_of(T), qm = row_of(M), qb = row_of(B);
    store_ints(e.xi, stepx4(qt, qm, qb));
    store_ints(e.vi, qt);
#endif
  } else {
    for (int k = 0; k < NI; ++k) e.xi[k] = TruncF32ToI32(stepx(q.qi[T.index][k], q.qi[M.index][k], q.qi[B.index][k]));
    for (int k = 0; k < NI; ++k) e.vi[k] = TruncF32ToI32(q.qi[T.index][k]);
  }
  if constexpr (kVectorFloats) {
#if defined(__SSE2__)
    const __m128 qt = frow_of(T), qm = frow_of(M), qb = frow_of(B);
    _mm_storeu_ps(e.xf, stepx4(qt, qm, qb));
    _mm_storeu_ps(e.vf, qt);
#endif
  } else {
    for (int k = 0; k < NF; ++k) e.xf[k] = stepx(q.qf[T.index][k], q.qf[M.index][k], q.qf[B.index][k]);
    for (int k = 0; k < NF; ++k) e.vf[k] = q.qf[T.index][k];
  }

  e.xl = e.xr = WrapMul(T.sx, 65536);
  e.dxl = e.dxr = 0;
  for (int k = 0; k < NI; ++k) e.dvi[k] = 0;
  for (int k = 0; k < PaddedFloats(NF); ++k) e.dvf[k] = 0.0f;

  auto edge_x = [](float from, float to, float inv) { return TruncF32ToI32((to - from) * 65536.0f * inv); };
  auto set_right = [&](const Corner& a, const Corner& b, float inv) {
    if constexpr (kVectorInts) {
#if defined(__SSE2__)
      store_ints(e.dvi, _mm_mul_ps(_mm_sub_ps(row_of(b), row_of(a)), _mm_set1_ps(inv)));
#endif
    } else {
      for (int k = 0; k < NI; ++k) e.dvi[k] = TruncF32ToI32((q.qi[b.index][k] - q.qi[a.index][k]) * inv);
    }
    if constexpr (kVectorFloats) {
#if defined(__SSE2__)
      _mm_storeu_ps(e.dvf, _mm_mul_ps(_mm_set1_ps(inv), _mm_sub_ps(frow_of(b), frow_of(a))));
#endif
    } else {
      for (int k = 0; k < NF; ++k) e.dvf[k] = inv * (q.qf[b.index][k] - q.qf[a.index][k]);
    }
  };

  if (W > 0) {
    // Long edge on the right: it carries the quantities through both halves.
    e.dxr = edge_x(fTx, fBx, il);
    set_right(T, B, il);
    if (dyt > 0) {
      if (M.sy > clip.top) {
        e.dxl = edge_x(fTx, fMx, it);
        Spans<NI, NF, Bpp>(t, e, dyt, op);
      } else {
        e.xr = WrapAdd(e.xr, WrapMul(e.dxr, dyt));
        for (int k = 0; k < NI; ++k) e.vi[k] = WrapAdd(e.vi[k], WrapMul(e.dvi[k], dyt));
        for (int k = 0; k < NF; ++k) e.vf[k] = e.vf[k] + static_cast<float>(dyt) * e.dvf[k];
        e.y = M.sy;
      }
    }
    if (e.y < clip.bottom && dyb > 0) {
      e.xl = WrapMul(M.sx, 65536);
      e.dxl = edge_x(fMx, fBx, ib);
      Spans<NI, NF, Bpp>(t, e, dyb, op);
    }
  } else {
    // Long edge on the left: the right edge restarts at the middle corner.
    e.dxl = edge_x(fTx, fBx, il);
    if (dyt > 0) {
      if (M.sy > clip.top) {
        e.dxr = edge_x(fTx, fMx, it);
        set_right(T, M, it);
        Spans<NI, NF, Bpp>(t, e, dyt, op);
      } else {
        e.xl = WrapAdd(e.xl, WrapMul(e.dxl, dyt));
        e.y = M.sy;
      }
    }
    if (e.y < clip.bottom && dyb > 0) {
      e.xr = WrapMul(M.sx, 65536);
      if constexpr (kVectorInts) {
#if defined(__SSE2__)
        store_ints(e.vi, row_of(M));
#endif
      } else {
        for (int k = 0; k < NI; ++k) e.vi[k] = TruncF32ToI32(q.qi[M.index][k]);
      }
      if constexpr (kVectorFloats) {
#if defined(__SSE2__)
        _mm_storeu_ps(e.vf, frow_of(M));
#endif
      } else {
        for (int k = 0; k < NF; ++k) e.vf[k] = q.qf[M.index][k];
      }
      e.dxr = edge_x(fMx, fBx, ib);
      set_right(M, B, ib);
      Spans<NI, NF, Bpp>(t, e, dyb, op);
    }
  }
}

// Calls f with the target's bytes per pixel as a compile-time constant (0 for depths below 8,
// which get depth only).
template <class F>
void WithBpp(const Plane* plane, F&& f) {
  switch (plane->depth) {
    case 8: f(std::integral_constant<int, 1>{}); break;
    case 16: f(std::integral_constant<int, 2>{}); break;
    case 24: f(std::integral_constant<int, 3>{}); break;
    case 32: f(std::integral_constant<int, 4>{}); break;
    default: f(std::integral_constant<int, 0>{}); break;
  }
}

}  // namespace raster_detail
