// One-dimensional box blur with a running sum: the cost per pixel does not depend on the radius.
// Two 8-bit channels share one 32-bit sum in its two 16-bit halves; radius 127 at most keeps every
// half below 65536.
#include <algorithm>

#include "graphics/core/page.h"
#include "graphics/core/parallel.h"
#include "graphics/filter/filter.h"
#include "graphics/filter/filter_frame.h"

using namespace filter;

namespace {

constexpr int kMaxRadius = 127;

template <int B>
uint32_t LoadTap(const uint8_t* p) {
  if constexpr (B == 4) return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  if constexpr (B == 3) return Load24(p);
  return p[0];
}

// One run of n pixels, src and dst stepping by their own strides (bytes between run positions).
template <int B>
void BlurRun(const uint8_t* src, int64_t sstep, uint8_t* dst, int64_t dstep, int n, int r, uint32_t weight) {
  auto tap = [&](int i) { return LoadTap<B>(src + sstep * std::clamp(i, 0, n - 1)); };
  auto out = [&](uint32_t sum) { return static_cast<uint8_t>(((sum & 0xFFFF) * weight + 0x8000) >> 16); };
  uint32_t lo = 0, hi = 0;
  for (int i = -r; i <= r; ++i) {
    const uint32_t v = tap(i);
    if constexpr (B == 1) {
      lo += v;
    } else {
      lo += v & 0x00FF00FF;
      hi += (v >> 8) & 0x00FF00FF;
    }
  }
  for (int k = 0; k < n; ++k, dst += dstep) {
    dst[0] = out(lo);
    if constexpr (B >= 3) {
      dst[1] = out(hi);
      dst[2] = out(lo >> 16);
    }
    if constexpr (B == 4) dst[3] = out(hi >> 16);
    const uint32_t gone = tap(k - r), come = tap(k + r + 1);
    if constexpr (B == 1) {
      lo += come - gone;
    } else {
      lo += (come & 0x00FF00FF) - (gone & 0x00FF00FF);
      hi += ((come >> 8) & 0x00FF00FF) - ((gone >> 8) & 0x00FF00FF);
    }
  }
}

// Columns are blurred side by side in groups, row by row, so each source row is read once a
// group instead of once a column; every column's sums are the same as in a run of its own.
constexpr int kColumnGroup = 16;

template <int B>
void BlurColumns(const uint8_t* src, int64_t spitch, uint8_t* dst, int64_t dpitch, int cols, int n, int r,
                 uint32_t weight) {
  uint32_t lo[kColumnGroup] = {}, hi[kColumnGroup] = {};
  auto row = [&](int i) { return src - spitch * std::clamp(i, 0, n - 1); };
  auto out = [&](uint32_t sum) { return static_cast<uint8_t>(((sum & 0xFFFF) * weight + 0x8000) >> 16); };
  for (int i = -r; i <= r; ++i) {
    const uint8_t* p = row(i);
    for (int c = 0; c < cols; ++c) {
      const uint32_t v = LoadTap<B>(p + c * B);
      if constexpr (B == 1) {
        lo[c] += v;
      } else {
        lo[c] += v & 0x00FF00FF;
        hi[c] += (v >> 8) & 0x00FF00FF;
      }
    }
  }
  for (int k = 0; k < n; ++k) {
    uint8_t* d = dst - dpitch * k;
    const uint8_t* gone = row(k - r);
    const uint8_t* come = row(k + r + 1);
    for (int c = 0; c < cols; ++c, d += B) {
      d[0] = out(lo[c]);
      if constexpr (B >= 3) {
        d[1] = out(hi[c]);
        d[2] = out(lo[c] >> 16);
      }
      if constexpr (B == 4) d[3] = out(hi[c] >> 16);
      const uint32_t g = LoadTap<B>(gone + c * B), a = LoadTap<B>(come + c * B);
      if constexpr (B == 1) {
        lo[c] += a - g;
      } else {
        lo[c] += (a & 0x00FF00FF) - (g & 0x00FF00FF);
        hi[c] += ((a >> 8) & 0x00FF00FF) - ((g >> 8) & 0x00FF00FF);
      }
    }
  }
}

template <int B>
void BlurArea(const Plane* dst_plane, uint8_t* dst, const Plane* src_plane, const uint8_t* src, int w, int h, int r,
              bool vertical) {
  const uint32_t weight = 65536u / static_cast<uint32_t>(2 * r + 1);
  const int64_t sp = src_plane->pitch, dp = dst_plane->pitch;
  if (!vertical) {
    ParallelMemoryRows(h, static_cast<int64_t>(w) * B * 4,
                       [&](int row) { BlurRun<B>(src - sp * row, B, dst - dp * row, B, w, r, weight); });
  } else {
    const int groups = (w + kColumnGroup - 1) / kColumnGroup;
    ParallelMemoryRows(groups, static_cast<int64_t>(h) * B * kColumnGroup, [&](int g) {
      const int first = g * kColumnGroup;
      BlurColumns<B>(src + static_cast<int64_t>(first) * B, sp, dst + static_cast<int64_t>(first) * B, dp,
                     std::min(kColumnGroup, w - first), h, r, weight);
    });
  }
}

int BlurPlane(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, int r, bool vertical) {
  if (!dst || !src) return 0;
  const int bytes = PixelBytes(dst);
  if (bytes != PixelBytes(src)) return 0;
  r = std::min(r, kMaxRadius);
  if (r <= 0) return CopyArea(dst, x, y, src, sx, sy, w, h);
  Area d, s;
  if (!ClipCopyFrame(dst, x, y, src, sx, sy, w, h, &d, &s)) return 0;
  if (bytes == 2 || bytes == 0) return 1;  // 16-bit pixels and planes below 8 bits have no blur
  // The running sums read pixels up to r ahead of the one written: in place they read a copy.
  FilterSource from;
  if (!from.Take(dst, src, s)) return 0;
  uint8_t* dp = GetPixelAddressUnchecked(dst, d.x, d.y);
  const uint8_t* sp = from.At(0, 0);
  switch (bytes) {
    case 4: BlurArea<4>(dst, dp, from.plane, sp, d.w, d.h, r, vertical); break;
    case 3: BlurArea<3>(dst, dp, from.plane, sp, d.w, d.h, r, vertical); break;
    case 1: BlurArea<1>(dst, dp, from.plane, sp, d.w, d.h, r, vertical); break;
    default: break;  // 16-bit pixels have no blur
  }
  NoteWritten(dst, d);
  return 1;
}

}  // namespace

int BlurPlaneHorizontal(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, int r) {
  return BlurPlane(dst, x, y, src, sx, sy, w, h, r, false);
}

int BlurPlaneVertical(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, int r) {
  return BlurPlane(dst, x, y, src, sx, sy, w, h, r, true);
}
