// The first kernel table: the per-pixel operations walked by the stretch sampler (per-column and
// per-row source offsets), 35 rows by 16 depth columns.
#pragma once

#include <cstdint>

#include "graphics/blit/blit_request.h"

struct StretchKernelArgs {
  uint8_t* dst;         // first destination pixel written
  int dst_step;         // bytes between written pixels of a row (negative when mirrored)
  int dst_pitch;        // bytes between written rows
  const uint8_t* src;   // source pixel at the clipped source rectangle's left and top
  const int* col_off;   // per destination column: byte offset within a source row
  const int* row_off;   // per destination row: byte offset of the source row (null: j * row_step)
  int64_t row_step;     // one-to-one rows: bytes from one source row to the next
  const uint8_t* mask;  // masked rows: mask byte at the clipped source left and top
  const int* mask_col_off;
  const int* mask_row_off;  // null: j * mask_row_step
  int64_t mask_row_step;
  int w, h;
  const BlitParam* param;
  const RGBQUAD* dst_palette;
  const RGBQUAD* src_palette;
  const uint8_t* blend_table;  // the value of g_stretch_blend_table for this call
  bool unit_columns;           // col_off[i] == i * source bytes (and mask_col_off[i] == i): one-to-one rows;
                               // the column tables are then not filled
};

using StretchKernelFn = void (*)(const StretchKernelArgs&);

extern const StretchKernelFn g_stretch_kernels[kKernelRows * kKernelColumns];
extern const StretchKernelFn* const g_stretch_masked_kernels;  // rows 29 to 34

// Whether a cell of a kernel table holds a kernel (the same map serves the three tables).
constexpr bool KernelCellFilled(int row, int src_bytes, int dst_bytes) {
  switch (row) {
    case 7:
    case 10:
    case 11:
    case 12:
    case 25:
    case 26:
    case 27:
    case 28: return src_bytes != 1;
    case 8: return dst_bytes != 1;
    case 9: return src_bytes != 1 && dst_bytes != 1;
    case 24: return src_bytes == 1;
    case 30:
    case 31: return false;
    default: return row >= 0 && row < kKernelRows;
  }
}
