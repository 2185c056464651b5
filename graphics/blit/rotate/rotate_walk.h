// The walk every rotating kernel shares: rows of the clipped box spread over threads, the 16.16
// source position stepped per pixel, and per row the one run of pixels whose sample lies inside the
// source rectangle (worked out exactly, so the pixel loop needs no bounds test). The nearest walker
// hands the sampled pixel to the same per-pixel operations the stretch table uses.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "graphics/blit/pixel_ops.h"
#include "graphics/blit/rotate/rotate_kernels.h"
#include "graphics/core/parallel.h"

namespace rotate_detail {

// One row of the box: where it starts in the destination and the source, and its inside run.
struct RowWalk {
  uint8_t* d;    // destination pixel of the run's first sample
  int64_t u, v;  // 16.16 position of that sample
  int n;         // samples in the run (0: nothing of the row is drawn)
};

inline RowWalk StartRow(const RotateKernelArgs& a, int y) {
  RowWalk r{};
  const int64_t u = a.u0 + static_cast<int64_t>(y) * a.du_dy;
  const int64_t v = a.v0 + static_cast<int64_t>(y) * a.dv_dy;
  const RECT& k = *a.src_rect;
  int f0, l0, f1, l1;
  LinearSpan(u, a.du_dx, static_cast<int64_t>(k.left) << 16, static_cast<int64_t>(k.right) << 16, a.w, &f0, &l0);
  LinearSpan(v, a.dv_dx, static_cast<int64_t>(k.top) << 16, static_cast<int64_t>(k.bottom) << 16, a.w, &f1, &l1);
  const int first = std::max(f0, f1), last = std::min(l0, l1);
  r.n = last > first ? last - first : 0;
  r.d = a.dst + static_cast<int64_t>(y) * a.dst_row_step + static_cast<int64_t>(first) * a.dst_bytes;
  r.u = u + first * a.du_dx;
  r.v = v + first * a.dv_dx;
  return r;
}

// Address of the top row of a plane: row y lies y pitches below it in memory order.
inline const uint8_t* TopRow(const Plane* p) { return p->bits + static_cast<int64_t>(p->height - 1) * p->pitch; }

// Work estimate per row for the fork threshold: sampling costs more than a straight copy.
inline int64_t RowCost(int w, int dst_bytes) { return static_cast<int64_t>(w) * dst_bytes * 4; }

template <class Op, int S, int D, bool kMasked, const uint8_t** kBlendTable>
void NearestKernel(const RotateKernelArgs& args) {
  BlitCtx ctx;
  PrepareBlitCtx(&ctx, args.param, args.dst_palette, args.src_palette, S, D, *kBlendTable);
  ParallelRows(args.h, RowCost(args.w, D), [&](int y) {
    // Row-local copies: stores through byte pointers would otherwise force reloads of the fields.
    const BlitCtx c = ctx;
    const RotateKernelArgs a = args;
    RowWalk r = StartRow(a, y);
    if (r.n == 0) return;
    const uint8_t* top = TopRow(a.src);
    const int64_t pitch = a.src->pitch;
    const int64_t du = a.du_dx, dv = a.dv_dx;
    if constexpr (S == 4 && !kMasked) {
      if constexpr (std::is_same_v<Op, blitops::Copy> && D == 4) {
        // A turned copy of 32-bit pixels is a gather of whole pixels.
        for (int i = 0; i < r.n; ++i, r.u += du, r.v += dv)
          Store32(r.d + 4 * i, Load32(top - (r.v >> 16) * pitch + (r.u >> 16) * 4));
        return;
      } else if constexpr (requires { Op::template Row<S, D>(c, top, r.d, r.n); }) {
        // Gather a run of samples, then blend it as a contiguous one.
        constexpr int kRun = 256;
        alignas(32) uint8_t run[kRun * 4];
        for (int i0 = 0; i0 < r.n; i0 += kRun) {
          const int n = std::min(kRun, r.n - i0);
          for (int i = 0; i < n; ++i, r.u += du, r.v += dv)
            Store32(run + 4 * i, Load32(top - (r.v >> 16) * pitch + (r.u >> 16) * 4));
          Op::template Row<S, D>(c, run, r.d + static_cast<int64_t>(i0) * D, n);
        }
        return;
      }
    }
    const uint8_t* mtop = nullptr;
    int64_t mpitch = 0;
    int mdepth = 0;
    if constexpr (kMasked) {
      mtop = TopRow(a.mask);
      mpitch = a.mask->pitch;
      mdepth = a.mask->depth;
    }
    uint8_t* d = r.d;
    for (int i = 0; i < r.n; ++i, d += D, r.u += du, r.v += dv) {
      const int64_t sx = r.u >> 16, sy = r.v >> 16;
      int m = 0;
      if constexpr (kMasked) m = mtop[-sy * mpitch + ((sx * mdepth) >> 3)];
      Op::template Pixel<S, D>(c, top - sy * pitch + sx * S, d, m);
    }
  });
}

}  // namespace rotate_detail
