// Perspective-textured triangles: 1/z, u/z and v/z are interpolated in float and divided per
// pixel (only for pixels that pass the depth test). Texels are copied byte for byte, darkened by
// the face light (mode 4) or by Gouraud channels (modes 5 and 6); nothing brightens a texel.
#include <cstring>

#include "graphics/p3d/raster.h"
#include "graphics/p3d/raster_frame.h"

using namespace raster_detail;

namespace {

struct TextureView {
  const uint8_t* bits;
  int64_t pitch;
  int32_t width, height;

  const uint8_t* Texel(float a, float b, float iz, int bpp) const {
    const uint32_t u = static_cast<uint32_t>(TruncF32ToI64(a / iz)) & 0xFFFF;
    const uint32_t v = static_cast<uint32_t>(TruncF32ToI64(b / iz)) & 0xFFFF;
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
  uint32_t packed_shade;  // shade as one little-endian word
  void operator()(uint8_t* px, int32_t* z, const int32_t* vi, const float* vf) const {
    const int32_t zi = TruncF32ToI32(vf[0]);
    if (zi <= *z) return;
    const uint8_t* texel = tex.Texel(vf[1], vf[2], vf[0], Bpp);
    if constexpr (Bpp == 4) {
      // All four bytes at once; the fourth byte's shade is 0.
      uint32_t t, s = packed_shade;
      std::memcpy(&t, texel, 4);
      if constexpr (Gouraud) s = HighBytes(vi);  // the fourth channel is 0
      t = SubtractBytes(t, s);
      std::memcpy(px, &t, 4);
      *z = zi;
      return;
    }
    for (int k = 0; k < Bpp; ++k) {
      const int s = Gouraud ? (k < 3 ? static_cast<uint8_t>(vi[k] >> 8) : 0) : shade[k];
      px[k] = static_cast<uint8_t>(Clamp255(texel[k] - s));
    }
    *z = zi;
  }
};

[[maybe_unused]] uint8_t ByteOf(uint32_t v, int k) { return static_cast<uint8_t>(v >> (8 * k)); }

// Shared set-up; face_light is mode 4's light (bytes 0..2), the Gouraud kind takes the corners'.
template <bool Gouraud>
void DrawTextured(const RasterTarget& t, const ProjectedVertex* v[3], const int32_t uv[6], uint32_t colour,
                  const Plane* texture, uint32_t face_light) {
  if (!texture || texture->depth != t.plane->depth) return;
  // A fourth Gouraud channel stays 0: it is the fourth byte's shade, and four channels go as one.
  constexpr int NI = Gouraud ? 4 : 0;
  Quantities<NI, 3> q{};
  for (int i = 0; i < 3; ++i) {
    const float iz = v[i]->inv_z;
    const float a = static_cast<float>(static_cast<uint32_t>(uv[2 * i])) * iz;
    const float b = static_cast<float>(static_cast<uint32_t>(uv[2 * i + 1])) * iz;
#if defined(__SSE2__)
    _mm_storeu_ps(q.qf[i], _mm_setr_ps(iz, a, b, 0.0f));  // one store, as the set-up reads the row
#else
    q.qf[i][0] = iz;
    q.qf[i][1] = a;
    q.qf[i][2] = b;
#endif
    if constexpr (Gouraud) {
      // 255 - light - colour floored at 0, for all three bytes: (255 - colour) less light.
      const uint32_t shade = SubtractBytes(~colour & 0xFFFFFF, VertexLight(*v[i]));
#if defined(__SSE2__)
      // Stored four at once, as the set-up reads them (the fourth stays 0).
      _mm_storeu_ps(q.qi[i], _mm_and_ps(ShadeLanes(shade), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))));
#else
      for (int k = 0; k < 3; ++k) q.qi[i][k] = static_cast<float>(ByteOf(shade, k)) * 240.0f + 2048.0f;
#endif
    }
  }
  const int32_t sx[3] = {v[0]->sx, v[1]->sx, v[2]->sx};
  const int32_t sy[3] = {v[0]->sy, v[1]->sy, v[2]->sy};
  const TextureView view{texture->bits, texture->pitch, texture->width, texture->height};
  WithBpp(t.plane, [&](auto bpp) {
    TexturedOp<decltype(bpp)::value, Gouraud> op{view, {0, 0, 0, 0}, 0};
    if constexpr (!Gouraud) {
      // 255 - light - colour floored at 0: (255 - colour) less light; the fourth byte is 0.
      op.packed_shade = SubtractBytes(~colour & 0xFFFFFF, face_light & 0xFFFFFF);
      std::memcpy(op.shade, &op.packed_shade, 4);
    }
    Triangle<NI, 3, decltype(bpp)::value>(t, sx, sy, q, op);
  });
}

}  // namespace

void DrawTexturedTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                          const ProjectedVertex& v2, const int32_t uv[6], uint32_t light, uint32_t colour,
                          const Plane* texture) {
  const ProjectedVertex* v[3] = {&v0, &v1, &v2};
  DrawTextured<false>(t, v, uv, colour, texture, light);
}

void DrawTexturedGouraudTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                                 const ProjectedVertex& v2, const int32_t uv[6], uint32_t colour,
                                 const Plane* texture) {
  const ProjectedVertex* v[3] = {&v0, &v1, &v2};
  DrawTextured<true>(t, v, uv, colour, texture, 0);
}
