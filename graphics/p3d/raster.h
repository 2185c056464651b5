// The triangle rasteriser: corners sorted by row, edges walked in 16.16, spans filled from right
// to left with a depth test against the z-buffer (65536 / depth, larger is nearer, 0 is empty).
// Left edges are inclusive, right edges and the bottom row exclusive.
#pragma once

#include <cstdint>

#include "graphics/core/gfx_types.h"
#include "graphics/p3d/p3d_types.h"

struct Plane;

// Where triangles go: a plane, its clip rectangle (inside the plane) and a z-buffer of the
// plane's size, row y at y * z_width. When drawn is set, every triangle widens it to a box around
// its spans (pixels the depth test kept as they were included); it starts as kNothingDrawn.
inline constexpr RECT kNothingDrawn{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
struct RasterTarget {
  Plane* plane = nullptr;
  RECT clip{};
  int32_t* zbuffer = nullptr;
  int32_t z_width = 0;
  RECT* drawn = nullptr;
};

// The clip rectangle of the plane, kept inside it.
RasterTarget MakeRasterTarget(Plane* plane, int32_t* zbuffer);

// light and colour hold bytes 0..2 (blue, green, red) in their low three bytes.
void DrawFlatTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                      const ProjectedVertex& v2, uint32_t light, uint32_t colour, int additive);
void DrawGouraudTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                         const ProjectedVertex& v2, uint32_t colour, int additive);
// uv: u and v of corner 0, 1, 2 in 16.16. A texture whose depth is not the target's draws nothing.
void DrawTexturedTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                          const ProjectedVertex& v2, const int32_t uv[6], uint32_t light, uint32_t colour,
                          const Plane* texture);
void DrawTexturedGouraudTriangle(const RasterTarget& t, const ProjectedVertex& v0, const ProjectedVertex& v1,
                                 const ProjectedVertex& v2, const int32_t uv[6], uint32_t colour, const Plane* texture);
