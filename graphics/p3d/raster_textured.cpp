// Perspective-textured triangles: 1/z, u/z and v/z are interpolated in float and divided per
// pixel (only for pixels that pass the depth test). Texels are copied byte for byte, darkened by
// the face light (mode 4) or by Gouraud channels (modes 5 and 6); nothing brightens a texel.
#include <climits>
#include <cstring>

#include "graphics/p3d/raster.h"
#include "graphics/p3d/raster_frame.h"
#include "graphics/p3d/raster_rows.h"

using namespace raster_detail;

namespace {

struct TextureView {
  const uint8_t* bits;
  int64_t pitch;
  int32_t width, height;

  const uint8_t* Texel(float a, float b, float iz, int bpp) const {
    return TexelAt(static_cast<uint32_t>(TruncI64(a / iz)), static_cast<uint32_t>(TruncI64(b / iz)), bpp);
  }
  // u and v count by their low 16 bits.
  const uint8_t* TexelAt(uint32_t u, uint32_t v, int bpp) const {
    u &= 0xFFFF;
    v &= 0xFFFF;
    const uint32_t column = (u * static_cast<uint32_t>(width)) >> 16;
    const uint32_t row = (v * static_cast<uint32_t>(height)) >> 16;
    return bits + (static_cast<int64_t>(height) - 1 - row) * pitch + static_cast<int64_t>(column) * bpp;
  }
};

// Float quantities: 1/z, u/z, v/z. Gouraud channels are the integer ones.
template <int Bpp, bool Gouraud>
struct TexturedOp {
  TextureView tex;
  uint8_t shade[4];
  // The texture's bytes lie in the target's: a pixel drawn may be a texel read next, so pixels go
  // one by one in span order.
  bool reads_target = false;
  void operator()(uint8_t* px, int32_t* z, const int32_t* vi, const float* vf) const {
    const int32_t zi = TruncI32(vf[0]);
    if (zi <= *z) return;
    const uint8_t* texel = tex.Texel(vf[1], vf[2], vf[0], Bpp);
    for (int k = 0; k < Bpp; ++k) {
      const int s = Gouraud ? (k < 3 ? static_cast<uint8_t>(vi[k] >> 8) : 0) : shade[k];
      px[k] = static_cast<uint8_t>(Clamp255(texel[k] - s));
    }
    *z = zi;
  }
#if defined(P3D_ROWS_SSE2)
  // Four pixels at a time: 1/z, u/z and v/z still step pixel by pixel, then the depth test and the
  // two divisions run four wide. A quotient outside 32 bits (which the four-wide truncation
  // reports as the lowest integer) is truncated again in 64 bits.
  void Row(uint8_t* row, int32_t* zrow, int32_t left, int32_t right, const int32_t* vi, const float* vf,
           const int32_t* xi, const float* xf) const
    requires(Bpp == 4)
  {
    if (reads_target) {
      float v[3] = {vf[0], vf[1], vf[2]};
      int32_t c[3] = {0, 0, 0};
      if constexpr (Gouraud)
        for (int k = 0; k < 3; ++k) c[k] = vi[k];
      for (int32_t x = right - 1; x >= left; --x) {
        (*this)(row + static_cast<int64_t>(x) * 4, zrow + x, c, v);
        if constexpr (Gouraud)
          for (int k = 0; k < 3; ++k) c[k] = WrapAdd(c[k], xi[k]);
        for (int k = 0; k < 3; ++k) v[k] = v[k] + xf[k];
      }
      return;
    }
    float iz = vf[0], a = vf[1], b = vf[2];
    // Shade lanes: the bytes subtracted from each texel (the fourth byte 0).
    __m128i c4[3], step4[3];
    __m128i shade4 = _mm_setzero_si128();
    if constexpr (Gouraud) {
      for (int k = 0; k < 3; ++k) {
        c4[k] = StepLanes(vi[k], xi[k]);
        step4[k] = _mm_set1_epi32(WrapMul(xi[k], 4));
      }
    } else {
      int32_t s;
      std::memcpy(&s, shade, 4);
      shade4 = _mm_set1_epi32(s);
    }
    int32_t x = right;
    while (x > left && WideBlock(x, left)) {
      x -= 4;
      alignas(16) float fz[4], fa[4], fb[4];
      for (int l = 3; l >= 0; --l) {
        fz[l] = iz;
        fa[l] = a;
        fb[l] = b;
        iz = iz + xf[0];
        a = a + xf[1];
        b = b + xf[2];
      }
      const __m128 z4 = _mm_load_ps(fz);
      const __m128i zi = _mm_cvttps_epi32(z4);  // the lowest integer for NaN and out of range, as TruncI32
      int32_t* zp = zrow + x;
      const __m128i zold = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zp));
      const __m128i pass = _mm_and_si128(_mm_cmpgt_epi32(zi, zold), LanesFrom(x, left));
      const int mask = _mm_movemask_ps(_mm_castsi128_ps(pass));
      if (mask) {
        alignas(16) float qa[4], qb[4];
        alignas(16) int32_t ua[4], vb[4];
        alignas(16) uint32_t texels[4] = {0, 0, 0, 0};
        _mm_store_ps(qa, _mm_div_ps(_mm_load_ps(fa), z4));
        _mm_store_ps(qb, _mm_div_ps(_mm_load_ps(fb), z4));
        _mm_store_si128(reinterpret_cast<__m128i*>(ua), _mm_cvttps_epi32(_mm_load_ps(qa)));
        _mm_store_si128(reinterpret_cast<__m128i*>(vb), _mm_cvttps_epi32(_mm_load_ps(qb)));
        for (int l = 0; l < 4; ++l) {
          if (!(mask & (1 << l))) continue;
          constexpr int32_t kIndefinite = INT32_MIN;
          const uint32_t u = ua[l] != kIndefinite ? static_cast<uint32_t>(ua[l]) : static_cast<uint32_t>(TruncI64(qa[l]));
          const uint32_t v = vb[l] != kIndefinite ? static_cast<uint32_t>(vb[l]) : static_cast<uint32_t>(TruncI64(qb[l]));
          std::memcpy(&texels[l], tex.TexelAt(u, v, 4), 4);
        }
        if constexpr (Gouraud) shade4 = ChannelBytes(c4, 0);
        uint8_t* pp = row + static_cast<int64_t>(x) * 4;
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pp));
        const __m128i shaded = _mm_subs_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(texels)), shade4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pp), Select(pass, shaded, old));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(zp), Select(pass, zi, zold));
      }
      if constexpr (Gouraud)
        for (int k = 0; k < 3; ++k) c4[k] = _mm_add_epi32(c4[k], step4[k]);
    }
    int32_t c[3] = {0, 0, 0};
    if constexpr (Gouraud)
      for (int k = 0; k < 3; ++k) c[k] = _mm_cvtsi128_si32(_mm_shuffle_epi32(c4[k], 0xFF));  // pixel x - 1
    float v3[3] = {iz, a, b};
    for (--x; x >= left; --x) {
      (*this)(row + static_cast<int64_t>(x) * 4, zrow + x, c, v3);
      if constexpr (Gouraud)
        for (int k = 0; k < 3; ++k) c[k] = WrapAdd(c[k], xi[k]);
      for (int k = 0; k < 3; ++k) v3[k] = v3[k] + xf[k];
    }
  }
#endif
};

uint8_t ByteOf(uint32_t v, int k) { return static_cast<uint8_t>(v >> (8 * k)); }

// Whether two planes' pixel bytes share memory (a plane drawn onto itself, or planes over one
// block of script memory).
bool BytesOverlap(const Plane* a, const Plane* b) {
  auto range = [](const Plane* p, const uint8_t** lo, const uint8_t** hi) {
    const int64_t size = static_cast<int64_t>(p->pitch) * p->height;
    *lo = size >= 0 ? p->bits : p->bits + size;
    *hi = size >= 0 ? p->bits + size : p->bits;
  };
  const uint8_t *alo, *ahi, *blo, *bhi;
  range(a, &alo, &ahi);
  range(b, &blo, &bhi);
  return alo < bhi && blo < ahi;
}

// Shared set-up; light_of(i, k) gives corner i's light byte k (the face light for mode 4).
template <bool Gouraud, class LightOf>
void DrawTextured(const RasterTarget& t, const ProjectedVertex* v[3], const int32_t uv[6], uint32_t colour,
                  const Plane* texture, LightOf light_of) {
  if (!texture || texture->depth != t.plane->depth) return;
  constexpr int NI = Gouraud ? 3 : 0;
  Quantities<NI, 3> q{};
  for (int i = 0; i < 3; ++i) {
    const float iz = v[i]->inv_z;
    q.qf[i][0] = iz;
    q.qf[i][1] = static_cast<float>(static_cast<uint32_t>(uv[2 * i])) * iz;
    q.qf[i][2] = static_cast<float>(static_cast<uint32_t>(uv[2 * i + 1])) * iz;
    if constexpr (Gouraud)
      for (int k = 0; k < 3; ++k)
        q.qi[i][k] = static_cast<float>(Clamp255(255 - light_of(i, k) - ByteOf(colour, k))) * 240.0f + 2048.0f;
  }
  const int32_t sx[3] = {v[0]->sx, v[1]->sx, v[2]->sx};
  const int32_t sy[3] = {v[0]->sy, v[1]->sy, v[2]->sy};
  const TextureView view{texture->bits, texture->pitch, texture->width, texture->height};
  WithBpp(t.plane, [&](auto bpp) {
    TexturedOp<decltype(bpp)::value, Gouraud> op{view, {0, 0, 0, 0}};
    op.reads_target = BytesOverlap(texture, t.plane);
    if constexpr (!Gouraud)
      for (int k = 0; k < 3; ++k) op.shade[k] = static_cast<uint8_t>(Clamp255(255 - light_of(0, k) - ByteOf(colour, k)));
    Triangle<NI, 3, decltype(bpp)::value>(t, sx, sy, q, op);
  });
}

}  // namespace

void DrawTexturedTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                          const ProjectedVertex& v2, const int32_t uv[6], uint32_t light, uint32_t colour,
                          const Plane* texture) {
  const ProjectedVertex* v[3] = {&v0, &v1, &v2};
  DrawTextured<false>(t, v, uv, colour, texture, [&](int, int k) { return static_cast<int>(ByteOf(light, k)); });
}

void DrawTexturedGouraudTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                                 const ProjectedVertex& v2, const int32_t uv[6], uint32_t colour,
                                 const Plane* texture) {
  const ProjectedVertex* v[3] = {&v0, &v1, &v2};
  DrawTextured<true>(t, v, uv, colour, texture, [&](int i, int k) { return static_cast<int>(v[i]->light[k]); });
}
