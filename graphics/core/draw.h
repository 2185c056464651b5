// Translucent vector primitives: anti-aliased lines, filled rectangles and filled polygons.
#pragma once

#include <cstdint>

#include "graphics/core/gfx_types.h"
#include "graphics/core/plane.h"

// 0xAARRGGBB; A is the opacity.
using ArgbColor = uint32_t;

struct PolygonEdge {
  int64_t x;  // x at the current row, 16.16
  int32_t upper_y;
  int32_t lower_y;
  int32_t active;
  int64_t dxdy;  // 16.16
};

int DrawLine(Plane* plane, int x1, int y1, int x2, int y2, ArgbColor color);            // gline
int BlendFillRect(Plane* plane, int x, int y, int width, int height, ArgbColor color);  // gfill
int FillPolygon(Plane* plane, const POINT* points, int count, ArgbColor color);         // gpoly
// gpoly with the point list in script memory: the list is checked against script memory first.
int FillPolygonScript(Plane* plane, VmAddr points, int count, ArgbColor color);
int ClipPolygonRows(POINT* out, const POINT* in, int count, int top, int bottom);
int BuildPolygonEdges(PolygonEdge* out, const POINT* vertices, int n);
uint32_t MulReciprocal(uint32_t x, const uint32_t reciprocal[2]);
uint32_t CountBits(uint32_t v);

// One pixel blended at opacity a (0..255) by the target's depth (8 bits: the colour's low byte as a
// raw value). Planes below 8 bits are left as they are.
void BlendPixel(Plane* plane, int x, int y, uint32_t rgb, int a);
