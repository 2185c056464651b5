// The plain pixel movers: the straight copy of a rectangle between planes and the fill of a
// rectangle with one raw pixel value.
#include <cstring>
#include <vector>

#include "graphics/core/page.h"
#include "graphics/core/parallel.h"
#include "graphics/core/pixel_access.h"

namespace {

// Clamps a 64-bit rectangle into a RECT (coordinates beyond int range cannot survive clipping).
RECT Clamp64(int64_t l, int64_t t, int64_t r, int64_t b) {
  auto c = [](int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  return RECT{c(l), c(t), c(r), c(b)};
}

int BytesPerPixel(const Plane* p) { return p->depth >= 8 ? p->depth / 8 : 0; }

}  // namespace

int CopyBlit(Plane* dst, int dx, int dy, const Plane* src, int sx, int sy, int width, int height) {
  if (!dst || !src) return 0;
  RECT target = RectIntersect(
      Clamp64(dx, dy, static_cast<int64_t>(dx) + width, static_cast<int64_t>(dy) + height), dst->clip);
  if (RectIsEmpty(target)) return 0;
  int64_t src_left = static_cast<int64_t>(sx) + target.left - dx;
  int64_t src_top = static_cast<int64_t>(sy) + target.top - dy;
  RECT source = RectIntersect(Clamp64(src_left, src_top, src_left + (target.right - target.left),
                                      src_top + (target.bottom - target.top)),
                              RECT{0, 0, src->width, src->height});
  if (RectIsEmpty(source)) return 0;
  const int tx = static_cast<int>(target.left + (source.left - src_left));
  const int ty = static_cast<int>(target.top + (source.top - src_top));
  const int w = source.right - source.left, h = source.bottom - source.top;
  const int sbpp = BytesPerPixel(src), dbpp = BytesPerPixel(dst);

  if (sbpp == 0 || dbpp == 0 || !((sbpp == dbpp) || (sbpp == 3 && dbpp == 4) || (sbpp == 4 && dbpp == 3)))
    return GdiBlitPlanes(dst, tx, ty, src, source.left, source.top, w, h);

  const int sl = source.left, st = source.top;
  if (src == dst) {
    // Overlapping rows of one plane: run serially in the order that reads before it writes.
    if (ty <= st) {
      for (int row = 0; row < h; ++row)
        std::memmove(GetPixelAddressUnchecked(dst, tx, ty + row), GetPixelAddressUnchecked(src, sl, st + row),
                     static_cast<size_t>(w) * dbpp);
    } else {
      for (int row = h - 1; row >= 0; --row)
        std::memmove(GetPixelAddressUnchecked(dst, tx, ty + row), GetPixelAddressUnchecked(src, sl, st + row),
                     static_cast<size_t>(w) * dbpp);
    }
    return 1;
  }
  if (sbpp == dbpp) {
    ParallelRows(h, static_cast<int64_t>(w) * dbpp, [&](int row) {
      std::memcpy(GetPixelAddressUnchecked(dst, tx, ty + row), GetPixelAddressUnchecked(src, sl, st + row),
                  static_cast<size_t>(w) * dbpp);
    });
  } else if (dbpp == 4) {
    ParallelRows(h, static_cast<int64_t>(w) * 4, [&](int row) {
      const uint8_t* s = GetPixelAddressUnchecked(src, sl, st + row);
      uint8_t* d = GetPixelAddressUnchecked(dst, tx, ty + row);
      for (int x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      }
    });
  } else {
    ParallelRows(h, static_cast<int64_t>(w) * 4, [&](int row) {
      const uint8_t* s = GetPixelAddressUnchecked(src, sl, st + row);
      uint8_t* d = GetPixelAddressUnchecked(dst, tx, ty + row);
      for (int x = 0; x < w; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    });
  }
  return 1;
}

// Copies between any two depths through colours: palettised targets take the nearest entry of
// their own table, 32-bit targets become opaque. Planes of the same palettised depth copy indices.
int GdiBlitPlanes(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int width, int height) {
  if (!dst || !src) return 1;
  RECT target = RectIntersect(Clamp64(x, y, static_cast<int64_t>(x) + width, static_cast<int64_t>(y) + height),
                              RECT{0, 0, dst->width, dst->height});
  if (RectIsEmpty(target)) return 1;
  int64_t src_left = static_cast<int64_t>(sx) + target.left - x;
  int64_t src_top = static_cast<int64_t>(sy) + target.top - y;
  RECT source = RectIntersect(Clamp64(src_left, src_top, src_left + (target.right - target.left),
                                      src_top + (target.bottom - target.top)),
                              RECT{0, 0, src->width, src->height});
  if (RectIsEmpty(source)) return 1;
  const int tx = static_cast<int>(target.left + (source.left - src_left));
  const int ty = static_cast<int>(target.top + (source.top - src_top));
  const int w = source.right - source.left, h = source.bottom - source.top;
  const bool raw = dst->depth == src->depth && dst->depth <= 8;
  // Rows of one plane may overlap: walk them in a safe order, one row buffered.
  const bool upward = !(src == dst && ty > source.top);
  uint32_t* line = new uint32_t[static_cast<size_t>(w)];
  for (int i = 0; i < h; ++i) {
    int row = upward ? i : h - 1 - i;
    for (int c = 0; c < w; ++c)
      line[c] = raw ? ReadRawPixel(src, source.left + c, source.top + row)
                    : ReadPixelRgb(src, source.left + c, source.top + row);
    for (int c = 0; c < w; ++c) {
      uint32_t v = line[c];
      if (!raw) {
        switch (dst->depth) {
          case 1: case 4: case 8: v = static_cast<uint32_t>(NearestTableIndex(dst, v)); break;
          case 16: v = ((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31); break;
          case 32: v |= 0xFF000000u; break;
          default: break;
        }
      }
      WriteRawPixel(dst, tx + c, ty + row, v);
    }
  }
  delete[] line;
  return 1;
}

int ClearPlaneRect(Plane* plane, int x, int y, int width, int height, uint32_t value) {
  if (!plane) return 0;
  RECT r = RectIntersect(Clamp64(x, y, static_cast<int64_t>(x) + width, static_cast<int64_t>(y) + height), plane->clip);
  if (RectIsEmpty(r)) return 0;
  const int w = r.right - r.left, h = r.bottom - r.top;
  int bpp;
  uint8_t pixel[4];
  switch (plane->depth) {
    case 8:
      bpp = 1;
      pixel[0] = static_cast<uint8_t>(value);
      break;
    case 16: {
      const uint32_t word = ((value >> 19) & 31) << 10 | ((value >> 11) & 31) << 5 | ((value >> 3) & 31);
      bpp = 2;
      pixel[0] = static_cast<uint8_t>(word);
      pixel[1] = static_cast<uint8_t>(word >> 8);
      break;
    }
    case 24:
    case 32:
      bpp = plane->depth / 8;
      for (int i = 0; i < 4; ++i) pixel[i] = static_cast<uint8_t>(value >> (8 * i));
      break;
    default:
      return 1;  // 1 and 4 bits: nothing is written
  }
  if (bpp == 1) {
    ParallelRows(h, w, [&](int row) {
      std::memset(GetPixelAddressUnchecked(plane, r.left, r.top + row), pixel[0], static_cast<size_t>(w));
    });
    return 1;
  }
  // One row of the pattern, then every row is a plain copy of it.
  const size_t row_bytes = static_cast<size_t>(w) * bpp;
  std::vector<uint8_t> pattern(row_bytes);
  for (size_t i = 0; i < row_bytes; i += bpp) std::memcpy(pattern.data() + i, pixel, static_cast<size_t>(bpp));
  const uint8_t* src = pattern.data();
  ParallelRows(h, static_cast<int64_t>(row_bytes),
               [&](int row) { std::memcpy(GetPixelAddressUnchecked(plane, r.left, r.top + row), src, row_bytes); });
  return 1;
}

int ClearPlane(uint32_t slot, const RECT* rect, uint32_t value) {
  Plane* plane = GetPlane(slot);
  if (!plane) return 0;
  if (!rect) return ClearPlaneRect(plane, 0, 0, plane->width, plane->height, value);
  return ClearPlaneRect(plane, rect->left, rect->top,
                        static_cast<int>(static_cast<int64_t>(rect->right) - rect->left),
                        static_cast<int>(static_cast<int64_t>(rect->bottom) - rect->top), value);
}
