// The rotating dispatcher shared by RotateBlit and RotateBlitSmooth: rectangles and mirroring, the
// turned box and its clipping, the 16.16 set-up, the request's fix-ups, then one kernel entry.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "graphics/blit/blit.h"
#include "graphics/blit/rotate/rotate_kernels.h"
#include "graphics/blit/rotate_blit.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page_changes.h"

namespace {

// Rectangles wider or taller than this are refused: below it every product of the set-up and every
// position of the walk fits in 64 bits.
constexpr int64_t kMaxSide = int64_t{1} << 20;

struct Span {
  int64_t lo, hi;
};

// A rectangle's axis, normalised: a reversed one is swapped and toggles the mirror flag.
Span AxisOf(const RECT* r, bool horizontal, int extent, bool* mirror) {
  if (!r) return Span{0, extent};
  Span s{horizontal ? r->left : r->top, horizontal ? r->right : r->bottom};
  if (s.lo > s.hi) {
    std::swap(s.lo, s.hi);
    *mirror = !*mirror;
  }
  return s;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The source seen from (shift_x, shift_y): a plane whose pixel (x, y) is pixel (x + shift_x,
// y + shift_y) of the original, either a view of the original's own pixels or a private copy of
// the rectangle [shift_x, right) x [shift_y, bottom) only. A blit from a plane onto itself reads
// its copy, so it sees the picture as it was whatever order the row threads run in. shift_x is a
// multiple of 8, so pixels of every depth keep their place within their bytes.
struct ShiftedPlane {
  Plane plane;
  std::unique_ptr<uint8_t[]> bytes;
  void View(const Plane* p, int shift_x, int shift_y) {
    plane = *p;
    plane.bits = p->bits + (static_cast<int64_t>(shift_x) * p->depth >> 3);
    plane.height = p->height - shift_y;
    plane.width = p->width - shift_x;
  }
  // False when the memory cannot be had.
  bool Copy(const Plane* p, int shift_x, int shift_y, int right, int bottom) {
    const int w = right - shift_x, h = bottom - shift_y;
    const int64_t pitch = ((static_cast<int64_t>(w) * p->depth + 31) >> 5) * 4;
    bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(pitch * h)]);
    if (!bytes) return false;
    plane = *p;
    plane.bits = bytes.get();
    plane.pitch = static_cast<int32_t>(pitch);
    plane.width = w;
    plane.height = h;
    for (int y = 0; y < h; ++y)
      std::memcpy(GetRowAddress(&plane, y), GetPixelAddressUnchecked(p, shift_x, shift_y + y),
                  static_cast<size_t>((static_cast<int64_t>(w) * p->depth + 7) >> 3));
    return true;
  }
};

}  // namespace

void LinearSpan(int64_t a, int64_t b, int64_t lo, int64_t hi, int n, int* first, int* last) {
  int64_t f = 0, l = n;
  if (b == 0) {
    if (a < lo || a >= hi) l = 0;
  } else if (b > 0) {
    f = std::max(f, CeilDiv(lo - a, b));
    l = std::min(l, FloorDiv(hi - 1 - a, b) + 1);
  } else {
    f = std::max(f, CeilDiv(a - hi + 1, -b));
    l = std::min(l, FloorDiv(a - lo, -b) + 1);
  }
  if (l < f) l = f;
  *first = static_cast<int>(std::min<int64_t>(f, n));
  *last = static_cast<int>(std::min<int64_t>(l, n));
}

int RotateBlitWith(const RotateKernelFn* table, const uint8_t** blend_table, Plane* dst, const RECT* dst_rect,
                   Plane* src, const RECT* src_rect, Plane* mask, const BlitParam* param, int angle) {
  if (!dst || !src) return 0;
  if (param && param->op >= kBlitOpCount) return 0;
  for (const Plane* p : {dst, src})
    if (p->depth < 8 || p->depth > 32 || p->depth % 8 != 0) return 0;
  const int dbytes = dst->depth / 8, sbytes = src->depth / 8;

  bool mx = false, my = false;
  const Span dx = AxisOf(dst_rect, true, dst->width, &mx);
  const Span dy = AxisOf(dst_rect, false, dst->height, &my);
  Span sx = AxisOf(src_rect, true, src->width, &mx);
  Span sy = AxisOf(src_rect, false, src->height, &my);
  if (dx.lo == dx.hi || dy.lo == dy.hi || sx.lo == sx.hi || sy.lo == sy.hi) return 0;

  // The mask limits the source for every operation, also those that never read it.
  int64_t bound_w = src->width, bound_h = src->height;
  if (mask) {
    bound_w = std::min<int64_t>(bound_w, mask->width);
    bound_h = std::min<int64_t>(bound_h, mask->height);
    if (bound_w <= 0 || bound_h <= 0) return 0;
  }

  const int64_t dw = dx.hi - dx.lo, dh = dy.hi - dy.lo, sw = sx.hi - sx.lo, sh = sy.hi - sy.lo;
  if (dw > kMaxSide || dh > kMaxSide || sw > kMaxSide || sh > kMaxSide) return 0;
  // One mirror turns the picture over, so the angle runs the other way in its frame.
  const uint32_t a = mx != my ? 0u - static_cast<uint32_t>(angle) : static_cast<uint32_t>(angle);
  const int64_t sin = g_sine_table[a & 2047], cos = g_sine_table[(a + 512) & 2047];

  // The turned rectangle's bounding box, centred on the destination rectangle.
  const int64_t bw = (std::llabs(cos * dw) + std::llabs(sin * dh) + 32768) >> 16;
  const int64_t bh = (std::llabs(cos * dh) + std::llabs(sin * dw) + 32768) >> 16;
  const int64_t box_l = dx.lo + dw / 2 - bw / 2, box_t = dy.lo + dh / 2 - bh / 2;
  const int64_t box_r = box_l + bw, box_b = box_t + bh;
  // The clip lies inside the plane; the plane's bounds are applied too, so that a clip set by a
  // caller without checking can never lead a kernel outside the pixels.
  const RECT clip = RectIntersect(dst->clip, RECT{0, 0, dst->width, dst->height});
  const int64_t area_l = std::max<int64_t>(box_l, clip.left), area_r = std::min<int64_t>(box_r, clip.right);
  const int64_t area_t = std::max<int64_t>(box_t, clip.top), area_b = std::min<int64_t>(box_b, clip.bottom);
  if (area_l >= area_r || area_t >= area_b) return 0;
  const int64_t cut_x = mx ? box_r - area_r : area_l - box_l;
  const int64_t cut_y = my ? box_b - area_b : area_t - box_t;

  const int64_t clipped_l = std::max<int64_t>(sx.lo, 0), clipped_r = std::min(sx.hi, bound_w);
  const int64_t clipped_t = std::max<int64_t>(sy.lo, 0), clipped_b = std::min(sy.hi, bound_h);
  if (clipped_l >= clipped_r || clipped_t >= clipped_b) return 0;
  const RECT clipped{static_cast<int32_t>(clipped_l), static_cast<int32_t>(clipped_t), static_cast<int32_t>(clipped_r),
                     static_cast<int32_t>(clipped_b)};

  // The first pixel relative to the box centre; a mirrored axis counts from the far edge.
  const int64_t area_w = area_r - area_l, area_h = area_b - area_t;
  const int64_t x0 = mx ? (area_w - 1) - (bw / 2 - cut_x) : cut_x - bw / 2;
  const int64_t y0 = my ? (area_h - 1) - (bh / 2 - cut_y) : cut_y - bh / 2;

  BlitParam local;
  int row;
  const uint8_t* chosen = *blend_table;
  if (!NormalizeBlitRequest(param, mask != nullptr, &local, &row, &chosen)) return 0;
  *blend_table = chosen;

  // 16.16 set-up. The centre term takes the clipped edge and half the unclipped size; odd sizes
  // centre on a half pixel so that an unscaled, unturned blit samples pixel centres.
  RotateKernelArgs args{};
  args.u0 = (x0 * cos - y0 * sin) * sw / dw + ((clipped_l + sw / 2) << 16) + (sw & 1 ? 32768 : 0);
  args.v0 = (y0 * cos + x0 * sin) * sh / dh + ((clipped_t + sh / 2) << 16) + (sh & 1 ? 32768 : 0);
  args.du_dx = cos * sw / dw;
  args.dv_dx = sin * sh / dh;
  args.du_dy = -(sin * sw / dw);
  args.dv_dy = cos * sh / dh;
  if (mx) {
    args.du_dx = -args.du_dx;
    args.dv_dx = -args.dv_dx;
  }
  if (my) {
    args.du_dy = -args.du_dy;
    args.dv_dy = -args.dv_dy;
  }

  const int column = KernelColumn(sbytes, dbytes);
  const bool masked = row >= 29;
  const RotateKernelFn kernel = table[row * kKernelColumns + column];
  if (!kernel) return 1;

  // Sources are read from the clipped rectangle's corner (its left rounded down to 8 pixels), so a
  // copy of a plane onto itself holds that rectangle only.
  const int shift_x = clipped.left & ~7, shift_y = clipped.top;
  ShiftedPlane src_seen, mask_seen;
  if (src == dst) {
    if (!src_seen.Copy(src, shift_x, shift_y, clipped.right, clipped.bottom)) return 0;
  } else {
    src_seen.View(src, shift_x, shift_y);
  }
  if (masked) {
    if (mask == dst) {
      if (!mask_seen.Copy(mask, shift_x, shift_y, clipped.right, clipped.bottom)) return 0;
    } else {
      mask_seen.View(mask, shift_x, shift_y);
    }
  }
  const RECT seen{clipped.left - shift_x, 0, clipped.right - shift_x, clipped.bottom - shift_y};
  args.u0 -= static_cast<int64_t>(shift_x) << 16;
  args.v0 -= static_cast<int64_t>(shift_y) << 16;

  args.dst = GetPixelAddressUnchecked(dst, static_cast<int>(area_l), static_cast<int>(area_t));
  args.dst_bytes = dbytes;
  args.dst_row_step = -dst->pitch;
  args.src = &src_seen.plane;
  args.mask = masked ? &mask_seen.plane : nullptr;
  args.w = static_cast<int>(area_w);
  args.h = static_cast<int>(area_h);
  args.src_rect = &seen;
  args.param = &local;
  args.dst_palette = BlitPalette(dst);
  args.src_palette = BlitPalette(src);
  kernel(args);
  NotePageArea(dst, area_l, area_t, area_r, area_b);
  return 1;
}

int RotateBlit(Plane* dst, const RECT* dst_rect, Plane* src, const RECT* src_rect, Plane* mask, const BlitParam* param,
               int angle) {
  return RotateBlitWith(g_rotate_kernels.data(), &g_rotate_blend_table, dst, dst_rect, src, src_rect, mask, param,
                        angle);
}
