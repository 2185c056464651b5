// The nearest-sampling kernel table of RotateBlit: the stretch table's per-pixel operations under
// the rotating walker, 35 rows by 16 depth columns.
#include "graphics/blit/rotate/rotate_kernels.h"

#include <array>

#include "graphics/blit/rotate/rotate_walk.h"
#include "graphics/blit/stretch/stretch_kernels.h"

const uint8_t* g_rotate_blend_table = nullptr;

namespace {

namespace ops = blitops;

template <int Row, int S, int D>
struct Cell {
  static constexpr RotateKernelFn Get() {
    if constexpr (!KernelCellFilled(Row, S, D)) return nullptr;
    else
      return &rotate_detail::NearestKernel<ops::RowOperation<Row, true>, S, D, ops::IsMaskedRow(Row),
                                           &g_rotate_blend_table>;
  }
  static constexpr RotateKernelFn kFn = Get();
};

}  // namespace

constinit const std::array<RotateKernelFn, kKernelRows* kKernelColumns> g_rotate_kernels =
    ops::BuildKernelTable<RotateKernelFn, Cell>();
const RotateKernelFn* const g_rotate_masked_kernels = g_rotate_kernels.data() + 29 * kKernelColumns;
