// Flat and Gouraud triangles, opaque or added to the target with saturation.
#include "graphics/p3d/raster.h"

#include <cstring>

#include "graphics/p3d/raster_frame.h"

using namespace raster_detail;

RasterTarget MakeRasterTarget(Plane* plane, int32_t* zbuffer) {
  RasterTarget t;
  t.plane = plane;
  t.zbuffer = zbuffer;
  t.z_width = plane ? plane->width : 0;
  if (plane) t.clip = RectIntersect(plane->clip, RECT{0, 0, plane->width, plane->height});
  return t;
}

namespace {

template <int Bpp, bool Additive>
inline void WriteColour(uint8_t* px, const uint8_t colour[4]) {
  if constexpr (!Additive && (Bpp == 4 || Bpp == 2)) {
    std::memcpy(px, colour, Bpp);  // one store
    return;
  }
  for (int k = 0; k < Bpp; ++k) px[k] = Additive ? static_cast<uint8_t>(Clamp255(px[k] + colour[k])) : colour[k];
}

template <int Bpp, bool Additive>
struct FlatOp {
  uint8_t colour[4];
  void operator()(uint8_t* px, int32_t* z, const int32_t* vi, const float*) const {
    if (vi[0] > *z) {
      WriteColour<Bpp, Additive>(px, colour);
      *z = vi[0];
    }
  }
};

template <int Bpp, bool Additive>
struct GouraudOp {
  void operator()(uint8_t* px, int32_t* z, const int32_t* vi, const float*) const {
    if (vi[0] > *z) {
      // Bytes: the high bytes of the three channels, then 255 (in place of the depth's).
      const uint32_t word = HighBytes(vi) >> 8 | 0xFF000000u;
      uint8_t colour[4];
      std::memcpy(colour, &word, 4);
      WriteColour<Bpp, Additive>(px, colour);
      *z = vi[0];
    }
  }
};

template <template <int, bool> class Op, int NI, int NF, class Init>
void Draw(const RasterTarget& t, const ProjectedVertex* v[3], const Quantities<NI, NF>& q, int additive, Init init) {
  const int32_t sx[3] = {v[0]->sx, v[1]->sx, v[2]->sx};
  const int32_t sy[3] = {v[0]->sy, v[1]->sy, v[2]->sy};
  WithBpp(t.plane, [&](auto bpp) {
    if (additive) {
      Op<decltype(bpp)::value, true> op;
      init(op);
      Triangle<NI, NF, decltype(bpp)::value>(t, sx, sy, q, op);
    } else {
      Op<decltype(bpp)::value, false> op;
      init(op);
      Triangle<NI, NF, decltype(bpp)::value>(t, sx, sy, q, op);
    }
  });
}

[[maybe_unused]] uint8_t ByteOf(uint32_t v, int k) { return static_cast<uint8_t>(v >> (8 * k)); }

}  // namespace

void DrawFlatTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                      const ProjectedVertex& v2, uint32_t light, uint32_t colour, int additive) {
  const ProjectedVertex* v[3] = {&v0, &v1, &v2};
  Quantities<1, 0> q{};
  for (int i = 0; i < 3; ++i) q.qi[i][0] = v[i]->inv_z;
  // Light + colour - 255 floored at 0 for bytes 0..2 (light less 255 - colour), then 255.
  const uint32_t c = SubtractBytes(light & 0xFFFFFF, ~colour & 0xFFFFFF) | 0xFF000000u;
  Draw<FlatOp>(t, v, q, additive, [&](auto& op) { std::memcpy(op.colour, &c, 4); });
}

void DrawGouraudTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                         const ProjectedVertex& v2, uint32_t colour, int additive) {
  const ProjectedVertex* v[3] = {&v0, &v1, &v2};
  Quantities<4, 0> q;
  for (int i = 0; i < 3; ++i) {
    // Shade 0..255 becomes 8.8 fixed point 2048..63248, so the written byte is 8..247.
    // Light + colour - 255 floored at 0, for all three bytes: light less (255 - colour).
    const uint32_t shade = SubtractBytes(VertexLight(*v[i]), ~colour & 0xFFFFFF);
#if defined(__SSE2__)
    // A corner's four values are stored at once: the set-up reads them four at a time, and a
    // wide read of narrow stores just made stalls.
    _mm_storeu_ps(q.qi[i], _mm_move_ss(ShadeLanes(shade << 8), _mm_set_ss(v[i]->inv_z)));
#else
    q.qi[i][0] = v[i]->inv_z;
    for (int k = 0; k < 3; ++k) q.qi[i][1 + k] = static_cast<float>(ByteOf(shade, k)) * 240.0f + 2048.0f;
#endif
  }
  Draw<GouraudOp>(t, v, q, additive, [](auto&) {});
}
