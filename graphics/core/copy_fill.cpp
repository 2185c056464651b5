// The plain pixel movers: the straight copy of a rectangle between planes and the fill of a
// rectangle with one raw pixel value.
#include <cstring>
#include <cwchar>
#include <vector>

#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/parallel.h"
#include "graphics/core/pixel_access.h"

namespace {

// Clamps a 64-bit rectangle into a RECT (coordinates beyond int range cannot survive clipping).
RECT Clamp64(int64_t l, int64_t t, int64_t r, int64_t b) {
  auto c = [](int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  return RECT{c(l), c(t), c(r), c(b)};
}

int BytesPerPixel(const Plane* p) { return p->depth >= 8 ? p->depth / 8 : 0; }

// Big memory moves run as pieces of about this many bytes (whole pixels), so one that covers
// whole rows goes as a single stretch, split evenly among the workers.
constexpr int64_t kPieceBytes = 256 * 1024;

// Runs move(offset, length) over bytes 0 .. total - 1 in pieces that start on pixel boundaries.
template <class Move>
void MovePieces(int64_t total, int bpp, Move&& move) {
  const int64_t piece = kPieceBytes - kPieceBytes % bpp;
  const int pieces = static_cast<int>((total + piece - 1) / piece);
  ParallelMemoryRows(pieces, piece, [&](int i) {
    const int64_t offset = i * piece;
    move(offset, static_cast<size_t>(total - offset < piece ? total - offset : piece));
  });
}

static_assert(sizeof(wchar_t) == 4, "32-bit fills go through wmemset");

// Fills bytes with a pixel value repeated; the span starts on a pixel. pattern holds whole pixels
// (at least one) and is used for 24-bit pixels.
void FillSpan(uint8_t* d, size_t bytes, int bpp, uint32_t pixel, const uint8_t* pattern, size_t pattern_bytes) {
  switch (bpp) {
    case 1: std::memset(d, static_cast<int>(pixel & 0xFF), bytes); break;
    case 2: {
      // Words may start between two 32-bit words: one word first, then pairs, then the last.
      const uint16_t word = static_cast<uint16_t>(pixel);
      if ((reinterpret_cast<uintptr_t>(d) & 3) != 0 && bytes >= 2) {
        std::memcpy(d, &word, 2);
        d += 2;
        bytes -= 2;
      }
      const uint32_t pair = static_cast<uint32_t>(word) | static_cast<uint32_t>(word) << 16;
      std::wmemset(reinterpret_cast<wchar_t*>(d), static_cast<wchar_t>(pair), bytes / 4);
      if (bytes & 2) std::memcpy(d + (bytes & ~size_t{3}), &word, 2);
      break;
    }
    case 4:
      // 32-bit pixels lie on 4-byte boundaries (pitches are multiples of 4).
      std::wmemset(reinterpret_cast<wchar_t*>(d), static_cast<wchar_t>(pixel), bytes / 4);
      break;
    default:
      for (size_t done = 0; done < bytes; done += pattern_bytes)
        std::memcpy(d + done, pattern, bytes - done < pattern_bytes ? bytes - done : pattern_bytes);
      break;
  }
}

}  // namespace

int CopyBlit(Plane* dst, int dx, int dy, const Plane* src, int sx, int sy, int width, int height) {
  if (!dst || !src) return 0;
  RECT target =
      RectIntersect(Clamp64(dx, dy, static_cast<int64_t>(dx) + width, static_cast<int64_t>(dy) + height), dst->clip);
  if (RectIsEmpty(target)) return 0;
  int64_t src_left = static_cast<int64_t>(sx) + target.left - dx;
  int64_t src_top = static_cast<int64_t>(sy) + target.top - dy;
  RECT source = RectIntersect(
      Clamp64(src_left, src_top, src_left + (target.right - target.left), src_top + (target.bottom - target.top)),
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
    const int64_t row_bytes = static_cast<int64_t>(w) * dbpp;
    if (row_bytes == src->pitch && row_bytes == dst->pitch) {
      // Whole rows of both planes: one stretch of memory, from the bottom row up.
      uint8_t* d = GetRowAddress(dst, ty + h - 1);
      const uint8_t* s = GetRowAddress(src, st + h - 1);
      MovePieces(row_bytes * h, dbpp, [&](int64_t offset, size_t n) { std::memcpy(d + offset, s + offset, n); });
      return 1;
    }
    // Rows go up in memory (bottom-up planes). The addresses are worked out once here: inside the
    // loop every memcpy could alias the plane records, so they would be read again per row.
    uint8_t* const d0 = GetPixelAddressUnchecked(dst, tx, ty);
    const uint8_t* const s0 = GetPixelAddressUnchecked(src, sl, st);
    const int64_t dp = dst->pitch, sp = src->pitch;
    const size_t n = static_cast<size_t>(row_bytes);
    ParallelMemoryRows(h, row_bytes, [d0, s0, dp, sp, n](int row) { std::memcpy(d0 - row * dp, s0 - row * sp, n); });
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
  RECT source = RectIntersect(
      Clamp64(src_left, src_top, src_left + (target.right - target.left), src_top + (target.bottom - target.top)),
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
          case 1:
          case 4:
          case 8: v = static_cast<uint32_t>(NearestTableIndex(dst, v)); break;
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
  uint8_t pixel[4] = {};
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
    default: return 1;  // 1 and 4 bits: nothing is written
  }
  const size_t row_bytes = static_cast<size_t>(w) * bpp;
  // 24-bit pixels repeat every three bytes: fill from a short run of whole pixels.
  uint8_t pattern[3 * 256];
  size_t pattern_bytes = 0;
  if (bpp == 3) {
    pattern_bytes = row_bytes < sizeof pattern ? row_bytes : sizeof pattern;
    for (size_t i = 0; i < pattern_bytes; i += 3) std::memcpy(pattern + i, pixel, 3);
  }
  const uint32_t value_bits = static_cast<uint32_t>(pixel[0]) | static_cast<uint32_t>(pixel[1]) << 8 |
                              static_cast<uint32_t>(pixel[2]) << 16 | static_cast<uint32_t>(pixel[3]) << 24;
  if (static_cast<int64_t>(row_bytes) == plane->pitch) {
    // Whole rows: one stretch of memory, from the bottom row up.
    uint8_t* base = GetRowAddress(plane, r.top + h - 1);
    MovePieces(static_cast<int64_t>(row_bytes) * h, bpp,
               [&](int64_t offset, size_t n) { FillSpan(base + offset, n, bpp, value_bits, pattern, pattern_bytes); });
    return 1;
  }
  ParallelMemoryRows(h, static_cast<int64_t>(row_bytes), [&](int row) {
    FillSpan(GetPixelAddressUnchecked(plane, r.left, r.top + row), row_bytes, bpp, value_bits, pattern, pattern_bytes);
  });
  return 1;
}

int ClearPlane(uint32_t slot, const RECT* rect, uint32_t value) {
  PageChangeReport report;  // the clear stays inside its rectangle, reported once it is written
  Plane* plane = GetPlane(slot);
  if (!plane) return 0;
  const RECT r = rect ? *rect : RECT{0, 0, plane->width, plane->height};
  const int result = ClearPlaneRect(plane, r.left, r.top, static_cast<int>(static_cast<int64_t>(r.right) - r.left),
                                    static_cast<int>(static_cast<int64_t>(r.bottom) - r.top), value);
  NotePageArea(plane, r.left, r.top, r.right, r.bottom);
  return result;
}
