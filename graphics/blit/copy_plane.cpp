// gcopy: same-size copies under the 37 operations. Two constant tables decide whether a same-size
// driver serves the operation's class for the depth pair; everything else takes the stretch path
// with two equal rectangles.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/blit/blit.h"
#include "graphics/blit/stretch/stretch_kernels.h"
#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/palette.h"

extern const int32_t g_same_size_op_class[kBlitOpCount];
extern const uint8_t g_same_size_support[11][16];

const int32_t g_same_size_op_class[kBlitOpCount] = {
    0, 1, 1, 2, 2, 2, 2, 3, 4, 5,  // 0-9
    8, 6, 6, 7, 7, 7, 7, 7, 7, 8,  // 10-19
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8,  // 20-29
    8, 8, 8, 8, 8, 8, 8,           // 30-36
};

// Columns 8>8 8>16 8>24 8>32 16>8 16>16 16>24 16>32 24>8 24>16 24>24 24>32 32>8 32>16 32>24 32>32.
const uint8_t g_same_size_support[11][16] = {
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1},  // 0 Copy
    {1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1},  // 1 keys
    {0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1},  // 2 opacity, tint
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},  // 3 SourceAlpha
    {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1},  // 4 DestAlpha
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // 5 BothAlpha
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1},  // 6 rules
    {0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1},  // 7 arithmetic
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 8 stretch path only
    {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0},  // 9 masked SourceAlpha, RuleSoft
    {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // 10 masked Rule
};

namespace {

// A copy of a plane's region in host memory, so that a copy within one plane reads the picture as
// it was before the call whatever the thread count.
struct DetachedSource {
  std::vector<uint8_t> header_and_table;
  std::vector<uint8_t> pixels;
  Plane plane{};
};

void DetachRegion(const Plane* p, int x, int y, int w, int h, DetachedSource* out) {
  const int bpp = p->depth / 8;
  const int pitch = (w * bpp + 3) & ~3;
  out->header_and_table.assign(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
  out->pixels.assign(static_cast<size_t>(pitch) * h, 0);
  Plane& q = out->plane;
  q.info = reinterpret_cast<BITMAPINFOHEADER*>(out->header_and_table.data());
  q.bits = out->pixels.data();
  q.pitch = pitch;
  q.width = w;
  q.height = h;
  q.depth = p->depth;
  q.clip = RECT{0, 0, w, h};
  if (p->depth == 8) {
    std::memcpy(GetPlaneColorTable(&q), GetPlaneColorTable(p), 256 * sizeof(RGBQUAD));
    q.table_size = 256;
    q.color_count = 256;
  }
  for (int row = 0; row < h; ++row)
    std::memcpy(GetRowAddress(&q, row), GetPixelAddressUnchecked(p, x, y + row), static_cast<size_t>(w) * bpp);
}

// One axis of a one-to-one blit, destination [dlo, dhi) from source [slo, shi).
struct UnitSpan {
  int64_t dlo, dhi, slo, shi;
};

// Cut to the source's extent and the destination's clip, as the stretch path cuts a one-to-one
// axis; false when nothing is left.
bool ClipUnitSpan(UnitSpan& a, int64_t extent, int64_t clip_lo, int64_t clip_hi) {
  if (a.slo < 0) {
    a.dlo -= a.slo;
    a.slo = 0;
  }
  if (a.dlo < clip_lo) {
    a.slo += clip_lo - a.dlo;
    a.dlo = clip_lo;
  }
  if (a.shi > extent) {
    a.dhi -= a.shi - extent;
    a.shi = extent;
  }
  if (a.dhi > clip_hi) {
    a.shi -= a.dhi - clip_hi;
    a.dhi = clip_hi;
  }
  return a.dlo < a.dhi && a.slo < a.shi;
}

// SourceAlpha from 32 onto 32 bits without a mask, unmirrored (the usual sprite): the stretch
// path's kernel called straight, without its general geometry (scaling, mirroring, sample
// tables), which cost a small blit more than its pixels. The same bytes and the same result as
// StretchBlit with two equal rectangles.
int SourceAlphaOneToOne32(Plane* dst, int x, int y, Plane* src, int sx, int sy, int w, int h, const BlitParam& p) {
  UnitSpan ax{x, int64_t{x} + w, sx, int64_t{sx} + w}, ay{y, int64_t{y} + h, sy, int64_t{sy} + h};
  const RECT& k = dst->clip;
  if (!ClipUnitSpan(ay, src->height, k.top, k.bottom) || !ClipUnitSpan(ax, src->width, k.left, k.right)) return 0;
  // Field by field: a braced record, mostly zeros, was cleared whole with a string store first.
  StretchKernelArgs a;
  a.dst = GetPixelAddressUnchecked(dst, static_cast<int>(ax.dlo), static_cast<int>(ay.dlo));
  a.dst_step = 4;
  a.dst_pitch = -dst->pitch;
  a.src = GetPixelAddressUnchecked(src, static_cast<int>(ax.slo), static_cast<int>(ay.slo));
  a.col_off = nullptr;
  a.row_off = nullptr;
  a.row_step = -int64_t{src->pitch};
  a.mask = nullptr;
  a.mask_col_off = nullptr;
  a.mask_row_off = nullptr;
  a.mask_row_step = 0;
  a.w = static_cast<int>(ax.dhi - ax.dlo);
  a.h = static_cast<int>(ay.dhi - ay.dlo);
  a.param = &p;
  a.dst_palette = BlitPalette(dst);
  a.src_palette = BlitPalette(src);
  a.blend_table = g_stretch_blend_table;
  a.unit_columns = true;
  g_stretch_kernels[kBlitSourceAlpha * kKernelColumns + KernelColumn(4, 4)](a);
  return 1;
}

}  // namespace

namespace {

int CopyBetweenSlots(int dst_slot, int x, int y, int src_slot, const RECT* src_rect, const BlitParam* param) {
  if (param && param->op >= kBlitOpCount) return 0;
  Plane* dst = GetPlane(static_cast<uint32_t>(dst_slot));
  Plane* src = GetPlane(static_cast<uint32_t>(src_slot));
  if (!dst || !src) return 0;
  const int db = dst->depth >> 3, sb = src->depth >> 3;
  if (db == 0 || sb == 0) return 0;
  int sx = 0, sy = 0, w = src->width, h = src->height;
  if (src_rect) {
    sx = src_rect->left;
    sy = src_rect->top;
    // Kept in range: a width that does not fit an int is no rectangle any caller can mean.
    const int64_t w64 = int64_t{src_rect->right} - src_rect->left, h64 = int64_t{src_rect->bottom} - src_rect->top;
    if (w64 > INT32_MAX || h64 > INT32_MAX || w64 < INT32_MIN || h64 < INT32_MIN) return 0;
    w = static_cast<int>(w64);
    h = static_cast<int>(h64);
  }
  BlitParam p{};
  if (param) p = *param;
  if ((GetBlitOpFlags(p.op) & kBlitUsesLevel) && p.level == 0) return 0;
  if (p.op == kBlitAlpha && p.level == 255) p.op = kBlitCopy;
  if (p.op == kBlitAlphaKey && p.level == 255) p.op = kBlitSourceKey;
  if ((p.op == kBlitTintSourceAlpha || p.op == kBlitColorize) && p.level2 == 0) p.op = kBlitSourceAlpha;

  int cls = g_same_size_op_class[p.op];
  Plane* mask = GetAttachedPlane(static_cast<uint32_t>(src_slot));
  if (mask) {
    if (p.op == kBlitSourceAlpha || p.op == kBlitRuleSoft) cls = 9;
    else if (p.op == kBlitRule) cls = 10;
  }

  // A copy within one plane reads a detached copy of the source region (Copy handles its own
  // overlap with ordered row moves).
  // Made only when needed: a plane record is large to clear on every call.
  std::unique_ptr<DetachedSource> detached, detached_mask;
  if (src == dst && p.op != kBlitCopy && w > 0 && h > 0) {
    const int64_t l = std::max<int64_t>(sx, 0), t = std::max<int64_t>(sy, 0);
    const int64_t r = std::min<int64_t>(int64_t{sx} + w, src->width),
                  b = std::min<int64_t>(int64_t{sy} + h, src->height);
    if (l >= r || t >= b) return 0;
    DetachRegion(src, static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l), static_cast<int>(b - t),
                 (detached = std::make_unique<DetachedSource>()).get());
    if (mask) {
      // The mask is read at the source's coordinates, so it moves along with the source.
      const int64_t mw = std::min<int64_t>(r, mask->width) - l, mh = std::min<int64_t>(b, mask->height) - t;
      if (mw <= 0 || mh <= 0) return 0;
      DetachRegion(mask, static_cast<int>(l), static_cast<int>(t), static_cast<int>(mw), static_cast<int>(mh),
                   (detached_mask = std::make_unique<DetachedSource>()).get());
      mask = &detached_mask->plane;
    }
    x = static_cast<int>(x + (l - sx));
    y = static_cast<int>(y + (t - sy));
    w = static_cast<int>(r - l);
    h = static_cast<int>(b - t);
    sx = sy = 0;
    src = &detached->plane;
  }

  const int column = KernelColumn(sb, db);
  if (p.op == kBlitSourceAlpha && !mask && src->depth == 32 && dst->depth == 32 && w > 0 && h > 0) {
    const auto fits = [](int64_t v) { return v <= INT32_MAX; };
    if (fits(int64_t{x} + w) && fits(int64_t{y} + h) && fits(int64_t{sx} + w) && fits(int64_t{sy} + h))
      return SourceAlphaOneToOne32(dst, x, y, src, sx, sy, w, h, p);
  }
  if ((g_blit_color_mapping != 0 && db == 1) || !g_same_size_support[cls][column]) {
    // Rectangles whose far edge would not fit an int are cut to the destination's clip first (one
    // to one, so the source moves alike); nothing else could be meant by them.
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(int64_t{x} + w) || !fits(int64_t{y} + h) || !fits(int64_t{sx} + w) || !fits(int64_t{sy} + h)) {
      if (w <= 0 || h <= 0) return 0;
      const RECT& k = dst->clip;
      const int64_t l = std::max<int64_t>(x, k.left), t = std::max<int64_t>(y, k.top);
      const int64_t r = std::min<int64_t>(int64_t{x} + w, k.right), b = std::min<int64_t>(int64_t{y} + h, k.bottom);
      if (l >= r || t >= b) return 0;
      const int64_t nsx = sx + (l - x), nsy = sy + (t - y);
      if (!fits(nsx) || !fits(nsy) || !fits(nsx + (r - l)) || !fits(nsy + (b - t))) return 0;
      x = static_cast<int>(l);
      y = static_cast<int>(t);
      sx = static_cast<int>(nsx);
      sy = static_cast<int>(nsy);
      w = static_cast<int>(r - l);
      h = static_cast<int>(b - t);
    }
    const RECT drect{x, y, static_cast<int32_t>(int64_t{x} + w), static_cast<int32_t>(int64_t{y} + h)};
    const RECT srect{sx, sy, static_cast<int32_t>(int64_t{sx} + w), static_cast<int32_t>(int64_t{sy} + h)};
    // The caller's own record where nothing above changed it: its copy here was written field by
    // field a moment ago, and reading it back whole waited on those stores.
    return StretchBlit(dst, &drect, src, &srect, mask, param && p.op == param->op ? param : &p);
  }

  auto key_for = [&](int bytes) { return bytes == 1 ? ColorToIndex(p.key_color) & 0xff : ColorToRgb(p.key_color); };
  switch (p.op) {
    case kBlitCopy: return CopyBlit(dst, x, y, src, sx, sy, w, h);
    case kBlitSourceKey: return SourceKeyBlit(dst, x, y, src, sx, sy, w, h, key_for(sb));
    case kBlitDestKey: return DestKeyBlit(dst, x, y, src, sx, sy, w, h, key_for(db));
    case kBlitAlpha: return AlphaBlit(dst, x, y, src, sx, sy, w, h, p.level, 0xffffffffu);
    case kBlitAlphaKey: return AlphaBlit(dst, x, y, src, sx, sy, w, h, p.level, key_for(sb));
    case kBlitTint: return TintBlit(dst, x, y, src, sx, sy, w, h, p.level2, ColorToRgb(p.color), 0xffffffffu);
    case kBlitTintKey: return TintBlit(dst, x, y, src, sx, sy, w, h, p.level2, ColorToRgb(p.color), key_for(sb));
    case kBlitSourceAlpha:
      return mask ? SourceAlphaMaskedBlit(dst, x, y, src, sx, sy, w, h, mask, p.level)
                  : AlphaChannelBlit(dst, x, y, src, sx, sy, w, h, 1, p.level);
    case kBlitDestAlpha: return AlphaChannelBlit(dst, x, y, src, sx, sy, w, h, 2, p.level);
    case kBlitBothAlpha: return AlphaChannelBlit(dst, x, y, src, sx, sy, w, h, 3, p.level);
    case kBlitRule:
      return mask ? RuleMaskedBlit(dst, x, y, src, sx, sy, w, h, mask, p.level, p.level2)
                  : RuleBlit(dst, x, y, src, sx, sy, w, h, p.level, p.level2);
    case kBlitRuleSoft:
      return mask ? RuleSoftMaskedBlit(dst, x, y, src, sx, sy, w, h, mask, p.level, p.level2)
                  : RuleSoftBlit(dst, x, y, src, sx, sy, w, h, p.level, p.level2);
    default:
      if (p.op >= kBlitAdd && p.op <= kBlitXor)
        return ArithmeticBlit(dst, x, y, src, sx, sy, w, h, p.op - kBlitAdd, p.level);
      return 0;
  }
}

}  // namespace

int CopyPlane(int dst_slot, int x, int y, int src_slot, const RECT* src_rect, const BlitParam* param) {
  // Away from the view page there is nothing to report.
  if (dst_slot != g_view_page && src_slot != g_view_page)
    return CopyBetweenSlots(dst_slot, x, y, src_slot, src_rect, param);
  // Every path writes inside the destination rectangle cut to the clip; it is reported once the
  // pixels are there.
  PageChangeReport report;
  const int result = CopyBetweenSlots(dst_slot, x, y, src_slot, src_rect, param);
  const Plane* dst = GetPlaneToRead(static_cast<uint32_t>(dst_slot));
  const Plane* src = GetPlaneToRead(static_cast<uint32_t>(src_slot));
  if (dst && src) {
    const int64_t w = src_rect ? int64_t{src_rect->right} - src_rect->left : src->width;
    const int64_t h = src_rect ? int64_t{src_rect->bottom} - src_rect->top : src->height;
    const RECT& k = dst->clip;
    const int64_t l = std::max<int64_t>(std::min<int64_t>(x, x + w), k.left);
    const int64_t t = std::max<int64_t>(std::min<int64_t>(y, y + h), k.top);
    const int64_t r = std::min<int64_t>(std::max<int64_t>(x, x + w), k.right);
    const int64_t b = std::min<int64_t>(std::max<int64_t>(y, y + h), k.bottom);
    if (l < r && t < b) NotePageArea(dst, l, t, r, b);
  }
  return result;
}
