// The rotating kernel tables: 35 rows by 16 depth columns, like the stretch table, walked over the
// clipped destination box with a 16.16 source position that steps by additions only.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/blit/blit_request.h"
#include "graphics/core/plane.h"

struct RotateKernelArgs {
  uint8_t* dst;      // top-left pixel of the clipped box
  int dst_bytes;     // bytes per destination pixel
  int dst_row_step;  // minus the destination pitch: one row down the screen
  const Plane* src;
  const Plane* mask;     // masked rows only
  int w, h;              // clipped box
  const RECT* src_rect;  // source rectangle clipped to the source bounds; samples outside are skipped
  // 16.16 positions, kept in 64 bits so that no rectangle the dispatcher accepts can wrap them.
  int64_t u0, v0;
  int64_t du_dx, dv_dx;
  int64_t du_dy, dv_dy;
  const BlitParam* param;  // the dispatcher's copy, operation already rewritten
  const RGBQUAD* dst_palette;
  const RGBQUAD* src_palette;
};

using RotateKernelFn = void (*)(const RotateKernelArgs&);

extern const std::array<RotateKernelFn, kKernelRows * kKernelColumns> g_rotate_kernels;
extern const RotateKernelFn* const g_rotate_masked_kernels;  // rows 29 to 34, index (op - 7) * 16 + column
extern const std::array<RotateKernelFn, kKernelRows * kKernelColumns> g_rotate_smooth_kernels;
extern const RotateKernelFn* const g_rotate_smooth_masked_kernels;

// Blend tables of rows 26 to 28, set by each dispatcher for the call it makes and never cleared.
extern const uint8_t* g_rotate_blend_table;
extern const uint8_t* g_rotate_smooth_blend_table;

// The shared dispatcher: geometry, clipping and request fix-ups, then one entry of `table` (whose
// masked rows start at row 29). `blend_table` is the global the table's rows 26 to 28 read.
int RotateBlitWith(const RotateKernelFn* table, const uint8_t** blend_table, Plane* dst, const RECT* dst_rect,
                   Plane* src, const RECT* src_rect, Plane* mask, const BlitParam* param, int angle);

// The x in [0, n) for which lo <= a + x * b < hi: [*first, *last), empty when *first >= *last.
void LinearSpan(int64_t a, int64_t b, int64_t lo, int64_t hi, int n, int* first, int* last);
