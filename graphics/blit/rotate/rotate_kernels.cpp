// The nearest-sampling kernel table of RotateBlit: the stretch table's per-pixel operations under
// the rotating walker, 35 rows by 16 depth columns.
#include "graphics/blit/rotate/rotate_kernels.h"

#include <array>
#include <utility>

#include "graphics/blit/rotate/rotate_walk.h"
#include "graphics/blit/stretch/stretch_kernels.h"

const uint8_t* g_rotate_blend_table = nullptr;

namespace {

namespace ops = blitops;

template <class Op, int S, int D, bool kMasked = false>
constexpr RotateKernelFn K() {
  return &rotate_detail::NearestKernel<Op, S, D, kMasked, &g_rotate_blend_table>;
}

template <int Row, int S, int D>
constexpr RotateKernelFn CellKernel() {
  if constexpr (!KernelCellFilled(Row, S, D)) return nullptr;
  else if constexpr (Row == 0) return K<ops::Copy, S, D>();
  else if constexpr (Row == 1) return K<ops::SourceKey, S, D>();
  else if constexpr (Row == 2) return K<ops::DestKey, S, D>();
  else if constexpr (Row == 3) return K<ops::Alpha<false>, S, D>();
  else if constexpr (Row == 4) return K<ops::Alpha<true, true>, S, D>();
  else if constexpr (Row == 5) return K<ops::Tint<false>, S, D>();
  else if constexpr (Row == 6) return K<ops::Tint<true, true>, S, D>();
  else if constexpr (Row == 7) return K<ops::SourceAlpha<false>, S, D>();
  else if constexpr (Row == 8) return K<ops::DestAlpha, S, D>();
  else if constexpr (Row == 9) return K<ops::BothAlpha, S, D>();
  else if constexpr (Row == 10) return K<ops::SourceAlpha<true>, S, D>();
  else if constexpr (Row == 11) return K<ops::Rule, S, D>();
  else if constexpr (Row == 12) return K<ops::RuleSoft, S, D>();
  else if constexpr (Row >= 13 && Row <= 21) return K<ops::Arithmetic<Row - 13>, S, D>();
  else if constexpr (Row == 22) return K<ops::ChannelCopy, S, D>();
  else if constexpr (Row == 23) return K<ops::AlphaCopy, S, D>();
  else if constexpr (Row == 24) return K<ops::Coverage, S, D>();
  else if constexpr (Row == 25) return K<ops::Tone<false>, S, D>();
  else if constexpr (Row == 26) return K<ops::Tone<true>, S, D>();
  else if constexpr (Row == 27) return K<ops::BlendTable, S, D>();
  else if constexpr (Row == 28) return K<ops::BlendTableAlpha, S, D>();
  else if constexpr (Row == 29) return K<ops::SourceAlphaMasked<false>, S, D, true>();
  else if constexpr (Row == 32) return K<ops::SourceAlphaMasked<true>, S, D, true>();
  else if constexpr (Row == 33) return K<ops::RuleMasked, S, D, true>();
  else if constexpr (Row == 34) return K<ops::RuleSoftMasked, S, D, true>();
  else return nullptr;
}

template <size_t... I>
constexpr std::array<RotateKernelFn, sizeof...(I)> BuildTable(std::index_sequence<I...>) {
  return {CellKernel<static_cast<int>(I / 16), static_cast<int>(I % 16 / 4 + 1), static_cast<int>(I % 4 + 1)>()...};
}

}  // namespace

constinit const std::array<RotateKernelFn, kKernelRows * kKernelColumns> g_rotate_kernels =
    BuildTable(std::make_index_sequence<kKernelRows * kKernelColumns>());
const RotateKernelFn* const g_rotate_masked_kernels = g_rotate_kernels.data() + 29 * kKernelColumns;
