// Image filters: in-place and source-to-destination pixel filters on planes. Each takes planes,
// never slots; a null plane refuses with 0. Rectangles are left, top, width, height unless said.
//
// The parallel filters (smooth, blur, monotone, the effect renderer) split their rows through
// ParallelMemoryRows: their work per byte is light, so forking pays only while other cores are
// idle, and that wrapper keeps to whichever way has lately been cheaper. The bytes are the same
// either way.
//
// Filters that read a plane they also write read a private copy of the area they sample, so an
// in-place run gives exactly the result of a run from a copy; they refuse with 0 when that memory
// cannot be had.
//
// The filter key of freemap, rotate and smooth: a top byte other than 0 means no key; otherwise
// the low 24 bits are 0x00RRGGBB for sources deeper than 8 bits, or bits 0-7 a palette index.
#pragma once

#include <cstdint>

#include "graphics/core/plane.h"

// The per-thread generator of fire, noise, slice and ef_blob: state starts at 1 on every thread and
// is never reseeded, so a fresh script thread gives the same pixels on every run. Separate from the
// generator of the script builtins rand and srand.
int FilterRandom();

// Free map and rotate (nearest sampling onto a quadrilateral). Corners: 0 gets the source's
// top-left, 1 its bottom-left, 2 its bottom-right, 3 its top-right, anywhere in the 32-bit range.
// 1 when every line was drawn; 0 when refused, when a source row leaves the source plane (lines
// before it stay), or when the lines crossing the destination are too many to draw (a fan of
// billions of lines from far corners; nothing is drawn then).
int FreeMapPlane(Plane* dst, int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3, const Plane* src, int sx,
                 int sy, int sw, int sh, uint32_t key);
// (x0, y0) and (x1, y1) are the inclusive corners of the destination rectangle. Always 1.
int RotatePlane(Plane* dst, int x0, int y0, int x1, int y1, const Plane* src, int sx, int sy, int sw, int sh, int angle,
                uint32_t key);

// Bilinear stretch.
int SmoothStretchPlane(Plane* dst, int dx, int dy, int dw, int dh, const Plane* src, int sx, int sy, int sw, int sh,
                       uint32_t key);

// One-dimensional box blur of radius r (0..127) along rows or along columns.
int BlurPlaneHorizontal(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, int r);
int BlurPlaneVertical(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, int r);

// In-place filters.
int FirePlane(Plane* plane, int x, int y, int w, int h);
int NoisePlane(Plane* plane, int x, int y, int w, int h, int amount);
int SlicePlane(Plane* plane, int x, int y, int w, int h, int amount);
int ScrollPlane(Plane* plane, int x, int y, int w, int h, int dx, int dy);
int SetMonotoneRamp(uint32_t rgb1, uint32_t rgb2);
int MonotonePlane(Plane* plane, int x, int y, int w, int h);
extern uint8_t g_monotone_ramp_r[256];
extern uint8_t g_monotone_ramp_g[256];
extern uint8_t g_monotone_ramp_b[256];

// Tiling (angle in 2048ths of a turn, zoom 16.16), four-neighbour mean, mosaic cells.
int TilePlane(Plane* dst, int x, int y, int w, int h, const Plane* src, int sx, int sy, int sw, int sh, int angle,
              int zoom);
int GradationPlane(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h);
int MosaicPlane(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, int cell_w, int cell_h);
