#include "graphics/blit/stretch/stretch_kernels.h"

#include <algorithm>
#include <type_traits>

#include "graphics/blit/pixel_ops.h"
#include "graphics/core/parallel.h"

namespace {

namespace ops = blitops;

// The stretch sampler: destination pixel (i, j) takes its source at src + row_off[j] + col_off[i].
template <class Op, int S, int D, bool kMasked>
void StretchKernel(const StretchKernelArgs& args) {
  BlitCtx ctx;
  PrepareBlitCtx(&ctx, args.param, args.dst_palette, args.src_palette, S, D, args.blend_table);
  if constexpr (requires { Op::template Rows<S, D>(ctx, args.src, 0, args.dst, 0, args.w, args.h); }) {
    if (args.unit_columns && args.dst_step == D && !args.row_off) {  // one-to-one: blocks of rows
      ParallelRowRanges(args.h, static_cast<int64_t>(args.w) * D * 2, [&](int begin, int end) {
        Op::template Rows<S, D>(ctx, args.src + begin * args.row_step, args.row_step,
                                args.dst + static_cast<int64_t>(begin) * args.dst_pitch, args.dst_pitch, args.w,
                                end - begin);
      });
      return;
    }
  }
  if constexpr (requires { Op::template Row<S, D>(ctx, args.src, args.dst, args.w); }) {
    if (args.unit_columns && args.dst_step == D) {  // whole rows where the operation has a row routine
      ParallelRows(args.h, static_cast<int64_t>(args.w) * D * 2, [&](int j) {
        const uint8_t* srow = args.row_off ? args.src + args.row_off[j] : args.src + j * args.row_step;
        Op::template Row<S, D>(ctx, srow, args.dst + static_cast<int64_t>(j) * args.dst_pitch, args.w);
      });
      return;
    }
  }
  ParallelRows(args.h, static_cast<int64_t>(args.w) * D * 2, [&](int j) {
    // Row-local copies: the pixel stores go through byte pointers, which could alias anything
    // whose address is known elsewhere, so the fields would be reloaded after every store.
    const BlitCtx c = ctx;
    const StretchKernelArgs a = args;
    uint8_t* d = a.dst + static_cast<int64_t>(j) * a.dst_pitch;
    const uint8_t* srow = a.row_off ? a.src + a.row_off[j] : a.src + j * a.row_step;
    const uint8_t* mrow = nullptr;
    if constexpr (kMasked) mrow = a.mask_row_off ? a.mask + a.mask_row_off[j] : a.mask + j * a.mask_row_step;
    if (a.unit_columns) {  // same-size fallback and vertical-only scaling: no column table walk
      for (int i = 0; i < a.w; ++i, d += a.dst_step, srow += S)
        Op::template Pixel<S, D>(c, srow, d, kMasked ? mrow[i] : 0);
      return;
    }
    if constexpr (S == 4) {
      if (a.dst_step == D) {
        if constexpr (D == 4 && std::is_same_v<Op, ops::Copy>) {  // a scaled copy is a gather
          g_blit_rows.gather_32(srow, a.col_off, a.w, d);
          return;
        } else if constexpr (requires { Op::template Row<S, D>(c, srow, d, a.w); }) {
          // Sample a run of the row, then blend it as a contiguous one.
          constexpr int kRun = 512;
          alignas(32) uint8_t run[kRun * 4];
          for (int i = 0; i < a.w; i += kRun) {
            const int n = std::min(kRun, a.w - i);
            g_blit_rows.gather_32(srow, a.col_off + i, n, run);
            Op::template Row<S, D>(c, run, d + static_cast<ptrdiff_t>(i) * D, n);
          }
          return;
        }
      }
    }
    if (a.dst_step == D) {  // unmirrored rows: a stride the compiler can see
      for (int i = 0; i < a.w; ++i)
        Op::template Pixel<S, D>(c, srow + a.col_off[i], d + static_cast<ptrdiff_t>(i) * D,
                                 kMasked ? mrow[a.mask_col_off[i]] : 0);
      return;
    }
    for (int i = 0; i < a.w; ++i, d += a.dst_step) {
      int m = 0;
      if constexpr (kMasked) m = mrow[a.mask_col_off[i]];
      Op::template Pixel<S, D>(c, srow + a.col_off[i], d, m);
    }
  });
}

// Empty cells by the declared map; the others hold the row's operation under the stretch walker.
template <int Row, int S, int D>
struct Cell {
  static constexpr StretchKernelFn Get() {
    if constexpr (!KernelCellFilled(Row, S, D)) return nullptr;
    else return &StretchKernel<ops::RowOperation<Row, true>, S, D, ops::IsMaskedRow(Row)>;
  }
  static constexpr StretchKernelFn kFn = Get();
};

constexpr auto kTable = ops::BuildKernelTable<StretchKernelFn, Cell>();

}  // namespace

const StretchKernelFn g_stretch_kernels[kKernelRows * kKernelColumns] = {
#define CELL(i) kTable[i]
#define ROW(r)                                                                                                      \
  CELL(r * 16 + 0), CELL(r * 16 + 1), CELL(r * 16 + 2), CELL(r * 16 + 3), CELL(r * 16 + 4), CELL(r * 16 + 5),       \
      CELL(r * 16 + 6), CELL(r * 16 + 7), CELL(r * 16 + 8), CELL(r * 16 + 9), CELL(r * 16 + 10), CELL(r * 16 + 11), \
      CELL(r * 16 + 12), CELL(r * 16 + 13), CELL(r * 16 + 14), CELL(r * 16 + 15)
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),  ROW(10), ROW(11),
    ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21), ROW(22), ROW(23),
    ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29), ROW(30), ROW(31), ROW(32), ROW(33), ROW(34),
#undef ROW
#undef CELL
};
const StretchKernelFn* const g_stretch_masked_kernels = g_stretch_kernels + 29 * kKernelColumns;
