// The stretch dispatcher: geometry in 32.32 fixed point once per call, then one kernel of the
// first table walks per-column and per-row source offsets.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/blit/blit.h"
#include "graphics/blit/stretch/stretch_kernels.h"
#include "graphics/core/palette.h"

namespace {

using u128 = unsigned __int128;

struct Axis {
  int64_t dlo, dhi, slo, shi;
  bool mirror;
  u128 step;       // source distance per destination pixel, 32.32
  uint64_t phase;  // 32-bit fraction of the first sample
};

// n destination pixels for a cut of t source pixels: floor(t * dstLen / srcLen).
int64_t DestCut(int64_t t, int64_t dst_len, int64_t src_len) {
  if (dst_len == src_len) return t;  // one to one, as most blits are: no 128-bit division
  return static_cast<int64_t>((static_cast<u128>(t) * static_cast<u128>(dst_len) << 32) / static_cast<u128>(src_len) >>
                              32);
}

// Cuts an axis to the source bounds first, which fixes what the blit drawn whole samples, and then
// to the destination's clip, which only drops destination pixels and moves the walk's start (slo
// and phase). shi stays the source bound the whole blit has, so a clipped blit samples exactly the
// pixels the whole one does there. False when no destination pixel is left.
bool ClipAxis(Axis& a, int64_t blo, int64_t bhi, int64_t klo, int64_t khi) {
  const int64_t dst_len = a.dhi - a.dlo, src_len = a.shi - a.slo;
  a.step =
      src_len == dst_len ? static_cast<u128>(1) << 32 : (static_cast<u128>(src_len) << 32) / static_cast<u128>(dst_len);
  a.phase = 0;
  const uint64_t step_lo = static_cast<uint64_t>(a.step) & 0xffffffffu;
  // The destination end where the walk starts, and the one where it ends.
  int64_t& first = a.mirror ? a.dhi : a.dlo;
  int64_t& last = a.mirror ? a.dlo : a.dhi;
  const int64_t dir = a.mirror ? -1 : 1;
  if (a.slo < blo) {
    const int64_t n = DestCut(blo - a.slo, dst_len, src_len);
    first += dir * n;
    a.phase = (static_cast<uint64_t>(n) * step_lo) & 0xffffffffu;
    a.slo = blo;
  }
  if (a.shi > bhi) {
    last -= dir * DestCut(a.shi - bhi, dst_len, src_len);
    a.shi = bhi;
  }
  if (a.dlo >= a.dhi) return false;
  // Destination pixels cut from the walk's start advance the first sample.
  const int64_t skipped = a.mirror ? a.dhi - khi : klo - a.dlo;
  if (skipped > 0) {
    const u128 p = static_cast<u128>(skipped) * a.step + a.phase;
    a.slo += static_cast<int64_t>(p >> 32);
    a.phase = static_cast<uint64_t>(p) & 0xffffffffu;
  }
  a.dlo = std::max(a.dlo, klo);
  a.dhi = std::min(a.dhi, khi);
  return a.dlo < a.dhi;
}

// Source position of the walk's sample i: the running 32.32 sum from the first sample, kept below
// the source bound so that no rounding can reach past the plane.
int64_t SampleAt(const Axis& a, int64_t i) {
  const int64_t x = a.slo + static_cast<int64_t>((a.phase + static_cast<u128>(i) * a.step) >> 32);
  return std::min(x, a.shi - 1);
}

// Sample offsets 0 .. count-1 of an axis from its first sample, times scale.
void FillSamples(const Axis& a, int count, int64_t scale, std::vector<int>& out) {
  out.resize(static_cast<size_t>(count));
  const int64_t base = SampleAt(a, 0), bound = a.shi - 1;
  u128 pos = a.phase;
  for (int i = 0; i < count; ++i, pos += a.step) {
    const int64_t x = std::min(a.slo + static_cast<int64_t>(pos >> 32), bound);
    out[static_cast<size_t>(i)] = static_cast<int>((x - base) * scale);
  }
}

Axis MakeAxis(const RECT* r, bool horizontal, int extent, bool mirror_in) {
  Axis a{};
  a.mirror = mirror_in;
  if (!r) {
    a.dlo = 0;
    a.dhi = extent;
  } else {
    a.dlo = horizontal ? r->left : r->top;
    a.dhi = horizontal ? r->right : r->bottom;
  }
  if (a.dlo > a.dhi) {
    std::swap(a.dlo, a.dhi);
    a.mirror = !a.mirror;
  }
  return a;
}

// Per destination column and row: the source (and mask) offsets of a scaled axis.
struct SampleTables {
  std::vector<int> col_off, row_off, mask_col_off, mask_row_off;
};

// Pixels of a clipped region copied out, so that a kernel never reads what it has just written.
struct RegionCopy {
  std::vector<uint8_t> bytes;
  const uint8_t* top_left = nullptr;
  int64_t pitch = 0;
};

void CopyRegion(const Plane* p, int64_t x, int64_t y, int64_t w, int64_t h, RegionCopy* out) {
  const int bpp = p->depth / 8;
  out->pitch = (w * bpp + 3) & ~int64_t{3};
  out->bytes.assign(static_cast<size_t>(out->pitch * h), 0);
  // Same bottom-up layout as a plane: row 0 last.
  for (int64_t row = 0; row < h; ++row)
    std::memcpy(out->bytes.data() + (h - 1 - row) * out->pitch,
                GetPixelAddressUnchecked(p, static_cast<int>(x), static_cast<int>(y + row)),
                static_cast<size_t>(w * bpp));
  out->top_left = out->bytes.data() + (h - 1) * out->pitch;
}

}  // namespace

const RGBQUAD* BlitPalette(const Plane* plane) {
  return plane->depth == 8 && plane->table_size >= 256 ? GetPlaneColorTable(plane) : g_screen_palette;
}

int StretchBlit(Plane* dst, const RECT* dst_rect, Plane* src, const RECT* src_rect, Plane* mask,
                const BlitParam* param) {
  if (!dst || !src) return 0;
  if (param && param->op >= kBlitOpCount) return 0;
  if (dst->depth < 8 || dst->depth > 32 || src->depth < 8 || src->depth > 32) return 0;
  if (dst->depth % 8 || src->depth % 8) return 0;
  const int dbpp = dst->depth / 8, sbpp = src->depth / 8;

  Axis ax = MakeAxis(dst_rect, true, dst->width, false);
  Axis ay = MakeAxis(dst_rect, false, dst->height, false);
  {
    const Axis sx = MakeAxis(src_rect, true, src->width, false);
    const Axis sy = MakeAxis(src_rect, false, src->height, false);
    ax.slo = sx.dlo;
    ax.shi = sx.dhi;
    ax.mirror = ax.mirror != sx.mirror;
    ay.slo = sy.dlo;
    ay.shi = sy.dhi;
    ay.mirror = ay.mirror != sy.mirror;
  }
  if (ax.dlo == ax.dhi || ay.dlo == ay.dhi || ax.slo == ax.shi || ay.slo == ay.shi) return 0;

  int64_t bw = src->width, bh = src->height;
  if (mask) {
    bw = std::min<int64_t>(bw, mask->width);
    bh = std::min<int64_t>(bh, mask->height);
    if (bw <= 0 || bh <= 0) return 0;
  }
  const RECT& k = dst->clip;
  if (!ClipAxis(ay, 0, bh, k.top, k.bottom)) return 0;
  if (!ClipAxis(ax, 0, bw, k.left, k.right)) return 0;

  BlitParam local;
  int row;
  const uint8_t* table = g_stretch_blend_table;
  if (!NormalizeBlitRequest(param, mask != nullptr, &local, &row, &table)) return 0;
  if (row >= 26 && row <= 28) g_stretch_blend_table = table;
  const bool masked = row >= 29;
  // The masked kernels read one byte per mask pixel.
  if (masked && mask->depth != 8) return 0;

  const int column = KernelColumn(sbpp, dbpp);
  const StretchKernelFn kernel = g_stretch_kernels[row * kKernelColumns + column];
  if (!kernel) return 1;

  const int w = static_cast<int>(ax.dhi - ax.dlo), h = static_cast<int>(ay.dhi - ay.dlo);
  // The source pixels the walk reads: from its first sample to its last on each axis.
  const int64_t sx0 = SampleAt(ax, 0), sy0 = SampleAt(ay, 0);
  const int64_t sw = SampleAt(ax, w - 1) - sx0 + 1, sh = SampleAt(ay, h - 1) - sy0 + 1;

  // A source (or mask) that is the destination plane is read from a copy of its region.
  RegionCopy src_copy, mask_copy;
  const uint8_t* src_base = GetPixelAddressUnchecked(src, static_cast<int>(sx0), static_cast<int>(sy0));
  int64_t src_pitch = src->pitch;
  if (src == dst) {
    CopyRegion(src, sx0, sy0, sw, sh, &src_copy);
    src_base = src_copy.top_left;
    src_pitch = src_copy.pitch;
  }
  const uint8_t* mask_base = nullptr;
  int64_t mask_pitch = 0;
  if (masked) {
    mask_base = GetPixelAddressUnchecked(mask, static_cast<int>(sx0), static_cast<int>(sy0));
    mask_pitch = mask->pitch;
    if (mask == dst) {
      CopyRegion(mask, sx0, sy0, sw, sh, &mask_copy);
      mask_base = mask_copy.top_left;
      mask_pitch = mask_copy.pitch;
    }
  }

  // One-to-one axes (every same-size blit that comes this way) need no sample tables: a blit costs
  // no allocation then.
  const auto unit = [](const Axis& a, int n) {
    return a.step == (static_cast<u128>(1) << 32) && a.phase == 0 && a.slo + n <= a.shi;
  };
  const bool unit_columns = unit(ax, w), unit_rows = unit(ay, h);
  // Made only for a scaled axis: clearing the empty tables cost a one-to-one blit more than its
  // clipping.
  std::unique_ptr<SampleTables> samples;
  if (!unit_columns || !unit_rows) samples = std::make_unique<SampleTables>();
  if (!unit_columns) {
    FillSamples(ax, w, sbpp, samples->col_off);
    if (masked) FillSamples(ax, w, 1, samples->mask_col_off);
  }
  if (!unit_rows) {
    FillSamples(ay, h, -src_pitch, samples->row_off);
    if (masked) FillSamples(ay, h, -mask_pitch, samples->mask_row_off);
  }

  // Every field named: a cleared record first cost a small blit a long string store.
  const StretchKernelArgs a{
      .dst = GetPixelAddressUnchecked(dst, static_cast<int>(ax.mirror ? ax.dhi - 1 : ax.dlo),
                                      static_cast<int>(ay.mirror ? ay.dhi - 1 : ay.dlo)),
      .dst_step = ax.mirror ? -dbpp : dbpp,
      .dst_pitch = ay.mirror ? dst->pitch : -dst->pitch,
      .src = src_base,
      .col_off = unit_columns ? nullptr : samples->col_off.data(),
      .row_off = unit_rows ? nullptr : samples->row_off.data(),
      .row_step = -src_pitch,
      .mask = mask_base,
      .mask_col_off = masked && !unit_columns ? samples->mask_col_off.data() : nullptr,
      .mask_row_off = masked && !unit_rows ? samples->mask_row_off.data() : nullptr,
      .mask_row_step = -mask_pitch,
      .w = w,
      .h = h,
      .param = &local,
      .dst_palette = BlitPalette(dst),
      .src_palette = BlitPalette(src),
      .blend_table = table,
      .unit_columns = unit_columns,
  };
  kernel(a);
  return 1;
}
