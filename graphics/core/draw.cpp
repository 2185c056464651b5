/*
 * Draws lines, rectangles and polygons onto a plane by blending one colour over what is there; the
 * color's top byte is the opacity. Shapes are clipped first, then broken into horizontal runs or
 * single pixels for BlendRun, which picks the blend for the plane's depth and checks no bounds.
 * Polygons pass through ClipPolygonRows, then BuildPolygonEdges, then a row-by-row scan in
 * FillPolygon. The line, rectangle and polygon functions report the touched area after writing it,
 * while BlendPixel reports nothing.
 */
#include "graphics/core/draw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/core/page_changes.h"
#include "graphics/core/parallel.h"
#include "graphics/core/math_tables.h"

namespace {

RECT Clamp64(int64_t l, int64_t t, int64_t r, int64_t b) {
  auto c = [](int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  return RECT{c(l), c(t), c(r), c(b)};
}

inline void Blend32(uint8_t* d, uint32_t rgb, uint32_t a) {
  const uint32_t t = d[3];
  // u is the resulting alpha times 255: with t = 0 and a = 128 it is 32640, the new colour comes
  // out unchanged and the new alpha is 128. Zero means both sides are fully transparent, and
  // leaving early avoids dividing by it.
  const uint32_t u = (255 - t) * a + 255 * t;
  if (u == 0) {
    std::memset(d, 0, 4);
    return;
  }
  const uint32_t s[3] = {rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF};
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((d[c] * t * (255 - a) + s[c] * a * 255) / u);
  d[3] = static_cast<uint8_t>((static_cast<uint64_t>(u) * 32897) >> 23);
}

inline void Blend24(uint8_t* d, uint32_t rgb, uint32_t a, const uint8_t* m) {
  // The table has a 256-byte row per opacity: row a weights the new colour and row 255 - a the old
  // one.
  const uint8_t* ma = m + a * 256;
  const uint8_t* mi = m + (255 - a) * 256;
  d[0] = static_cast<uint8_t>(ma[rgb & 0xFF] + mi[d[0]]);
  d[1] = static_cast<uint8_t>(ma[(rgb >> 8) & 0xFF] + mi[d[1]]);
  d[2] = static_cast<uint8_t>(ma[(rgb >> 16) & 0xFF] + mi[d[2]]);
}

inline void Blend16(uint8_t* d, uint32_t rgb, uint32_t a, const uint8_t* m) {
  const uint8_t* ma = m + a * 256;
  const uint8_t* mi = m + (255 - a) * 256;
  uint32_t w = d[0] | d[1] << 8;
  // The fields are five bits wide and packed without masks, so each pair of table values must sum
  // to 31 at most or spill into its neighbour.
  uint32_t r = ma[(rgb >> 19) & 31] + mi[(w >> 10) & 31];
  uint32_t g = ma[(rgb >> 11) & 31] + mi[(w >> 5) & 31];
  uint32_t b = ma[(rgb >> 3) & 31] + mi[w & 31];
  w = r << 10 | g << 5 | b;
  d[0] = static_cast<uint8_t>(w);
  d[1] = static_cast<uint8_t>(w >> 8);
}

// Only the low byte of rgb counts, blended with the stored byte as a plain number; no colour table
// is consulted.
inline void Blend8(uint8_t* d, uint32_t rgb, uint32_t a, const uint8_t* m) {
  *d = static_cast<uint8_t>(m[a * 256 + (rgb & 0xFF)] + m[(255 - a) * 256 + *d]);
}

// A run of pixels of one row at one opacity.
void BlendRun(Plane* plane, int x, int y, int count, uint32_t rgb, uint32_t a, const uint8_t* m) {
  // The address is worked out once and then only stepped, so the whole run must already lie inside
  // the plane.
  uint8_t* d = GetPixelAddressUnchecked(plane, x, y);
  switch (plane->depth) {
    case 32:
      for (int i = 0; i < count; ++i, d += 4) Blend32(d, rgb, a);
      break;
    case 24:
      for (int i = 0; i < count; ++i, d += 3) Blend24(d, rgb, a, m);
      break;
    case 16:
      for (int i = 0; i < count; ++i, d += 2) Blend16(d, rgb, a, m);
      break;
    case 8:
      for (int i = 0; i < count; ++i, ++d) Blend8(d, rgb, a, m);
      break;
    default: break;
  }
}

}  // namespace

void BlendPixel(Plane* plane, int x, int y, uint32_t rgb, int a) {
  if (!GetPixelAddress(plane, x, y)) return;
  BlendRun(plane, x, y, 1, rgb, static_cast<uint32_t>(a) & 0xFF, g_multiply_table);
}

// Returns the top 32 bits of x times a 64-bit fraction given low word first. The added 1 makes up
// for a reciprocal that was rounded down: for one tenth, words 0x99999999 and 0x19999999, x = 10
// sums to 0xFFFFFFFF without it and gives 0, but gives 1 with it.
uint32_t MulReciprocal(uint32_t x, const uint32_t reciprocal[2]) {
  const uint64_t low = static_cast<uint64_t>(x) * reciprocal[0];
  const uint64_t sum = static_cast<uint64_t>(x) * reciprocal[1] + (low >> 32) + 1;
  return static_cast<uint32_t>(sum >> 32);
}

// Adds neighbouring fields of 1, 2, 4, 8 and 16 bits in turn: 0xFF becomes 0xAA, then 0x44, then
// 8.
uint32_t CountBits(uint32_t v) {
  v = (v & 0x55555555u) + ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v & 0x0F0F0F0Fu) + ((v >> 4) & 0x0F0F0F0Fu);
  v = (v & 0x00FF00FFu) + ((v >> 8) & 0x00FF00FFu);
  return (v & 0x0000FFFFu) + (v >> 16);
}

// Clips to the plane's full size, not its clip rectangle. The first end is moved inside before the
// second, whose formulas rely on that; a line that misses the plane returns 0.
int DrawLine(Plane* plane, int ix1, int iy1, int ix2, int iy2, ArgbColor color) {
  if (!plane) return 0;
  const int64_t w = plane->width, h = plane->height;
  int64_t x1 = ix1, y1 = iy1, x2 = ix2, y2 = iy2;
  if (x1 < 0) {
    if (x2 < 0) return 0;
    // From (-10, 0) to (10, 20), y1 becomes 10 at x = 0. The divisor cannot be zero, because the
    // other end is not left of the plane.
    y1 -= (y2 - y1) * x1 / (x2 - x1);
    x1 = 0;
  } else if (x1 >= w) {
    if (x2 >= w) return 0;
    y1 -= (x1 - w + 1) * (y2 - y1) / (x2 - x1);
    x1 = w - 1;
  }
  if (y1 < 0) {
    if (y2 < 0) return 0;
    x1 -= y1 * (x2 - x1) / (y2 - y1);
    if (x1 < 0 || x1 >= w) return 0;
    y1 = 0;
  } else if (y1 >= h) {
    if (y2 >= h) return 0;
    x1 -= (x2 - x1) * (y1 - h + 1) / (y2 - y1);
    if (x1 < 0 || x1 >= w) return 0;
    y1 = h - 1;
  }
  if (x2 < 0) {
    y2 -= (y1 - y2) * x2 / (x1 - x2);
    x2 = 0;
  } else if (x2 >= w) {
    y2 -= (x2 - w + 1) * (y1 - y2) / (x1 - x2);
    x2 = w - 1;
  }
  if (y2 < 0) {
    x2 -= y2 * (x1 - x2) / (y1 - y2);
    y2 = 0;
    if (x2 < 0 || x2 >= w) return 0;
  } else if (y2 >= h) {
    x2 -= (x1 - x2) * (y2 - h + 1) / (y1 - y2);
    y2 = h - 1;
    if (x2 < 0 || x2 >= w) return 0;
  }
  const uint32_t rgb = color & 0xFFFFFF, a = color >> 24;
  const uint8_t* m = g_multiply_table;
  if (plane->depth < 8) return 1;
  // Level and upright lines keep the colour's own opacity instead of splitting it between two
  // pixels. A single point also ends here, so the slopes below never divide by zero.
  if (y1 == y2) {
    int64_t from = std::min(x1, x2), to = std::max(x1, x2);
    BlendRun(plane, static_cast<int>(from), static_cast<int>(y1), static_cast<int>(to - from + 1), rgb, a, m);
    NotePageArea(plane, from, y1, to + 1, y1 + 1);
    return 1;
  }
  if (x1 == x2) {
    for (int64_t y = std::min(y1, y2); y <= std::max(y1, y2); ++y)
      BlendRun(plane, static_cast<int>(x1), static_cast<int>(y), 1, rgb, a, m);
    NotePageArea(plane, x1, std::min(y1, y2), x1 + 1, std::max(y1, y2) + 1);
    return 1;
  }
  // The pixels' bounds, for the view page's change map.
  int64_t left = w, top = h, right = 0, bottom = 0;
  auto blend = [&](int64_t x, int64_t y, uint32_t op) {
    // The second pixel of a pair can fall one row or column outside even when both ends are
    // inside.
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    BlendRun(plane, static_cast<int>(x), static_cast<int>(y), 1, rgb, op, m);
    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
  };
  const int64_t adx = x2 > x1 ? x2 - x1 : x1 - x2, ady = y2 > y1 ? y2 - y1 : y1 - y2;
  if (ady < adx) {
    if (x1 > x2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    // y counts in 1/65536 of a row. From (0, 0) to (4, 2), s is 32768 less 1; in column 1 y is
    // 32767, so f is 127 and, for a = 255, row 0 gets opacity 128 and row 1 gets 127.
    int64_t y = y1 * 65536, s = (y2 - y1) * 65536 / (x2 - x1);
    if (y2 - y1 > 0) s -= 1;
    else {
      y -= 1;
      s += 1;
    }
    for (int64_t x = x1; x <= x2; ++x, y += s) {
      const uint32_t f = static_cast<uint32_t>(y >> 8) & 255;
      blend(x, y >> 16, ((255 - f) * (a + 1)) >> 8);
      blend(x, (y >> 16) + 1, (f * (a + 1)) >> 8);
    }
  } else {
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    // Steep lines step by row and split across two columns, so no row is skipped.
    int64_t x = x1 * 65536, s = (x2 - x1) * 65536 / (y2 - y1);
    if (x2 - x1 > 0) s -= 1;
    else {
      x -= 1;
      s += 1;
    }
    for (int64_t y = y1; y <= y2; ++y, x += s) {
      const uint32_t f = static_cast<uint32_t>(x >> 8) & 255;
      blend(x >> 16, y, ((255 - f) * (a + 1)) >> 8);
      blend((x >> 16) + 1, y, (f * (a + 1)) >> 8);
    }
  }
  if (left < right) NotePageArea(plane, left, top, right, bottom);
  return 1;
}

int BlendFillRect(Plane* plane, int x, int y, int width, int height, ArgbColor color) {
  if (!plane) return 0;
  RECT r = RectIntersect(Clamp64(x, y, static_cast<int64_t>(x) + width, static_cast<int64_t>(y) + height), plane->clip);
  if (RectIsEmpty(r)) return 0;
  if (plane->depth < 8) return 1;
  const uint32_t rgb = color & 0xFFFFFF, a = color >> 24;
  const uint8_t* m = g_multiply_table;
  const int w = r.right - r.left;
  // Each row writes only its own pixels, so the rows can run in any order.
  ParallelRows(r.bottom - r.top, static_cast<int64_t>(w) * (plane->depth / 8) * 4,
               [&](int row) { BlendRun(plane, r.left, r.top + row, w, rgb, a, m); });
  NotePageChange(plane, r);
  return 1;
}

// Keeps the part of a closed polygon within rows top to bottom - 1. An input edge adds at most two
// points, so out needs room for 2 * count + 1. If in[0] is inside, the result ends by repeating
// it; otherwise the first and last points share a border row, and the level edge between them is
// not needed.
int ClipPolygonRows(POINT* out, const POINT* in, int count, int top, int bottom) {
  const int64_t band_top = top, band_bottom = static_cast<int64_t>(bottom) - 1;
  int n = 0;
  auto side = [&](const POINT& p) { return p.y < band_top ? -1 : p.y > band_bottom ? 1 : 0; };
  auto cross = [&](const POINT& p0, const POINT& p1, int64_t yb) {
    int64_t x = p0.x + (static_cast<int64_t>(p1.x) - p0.x) * (yb - p0.y) / (static_cast<int64_t>(p1.y) - p0.y);
    out[n++] = POINT{static_cast<int32_t>(x), static_cast<int32_t>(yb)};
  };
  if (count <= 0) return 0;
  if (side(in[0]) == 0) out[n++] = in[0];
  for (int i = 0; i < count; ++i) {
    const POINT& c = in[i];
    const POINT& nx = in[(i + 1) % count];
    const int sc = side(c), sn = side(nx);
    if (sc == 0) {
      if (sn < 0) cross(c, nx, band_top);
      else if (sn == 0) out[n++] = nx;
      else cross(c, nx, band_bottom);
    } else if (sn == 0) {
      cross(c, nx, sc < 0 ? band_top : band_bottom);
      out[n++] = nx;
    } else if (sc != sn) {
      cross(c, nx, sc < 0 ? band_top : band_bottom);
      cross(c, nx, sc < 0 ? band_bottom : band_top);
    }
  }
  return n;
}

int BuildPolygonEdges(PolygonEdge* out, const POINT* v, int n) {
  int edges = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const POINT& a = v[i];
    const POINT& b = v[i + 1];
    // Level edges add no crossings and would divide by zero below.
    if (a.y == b.y) continue;
    const POINT& upper = a.y < b.y ? a : b;
    const POINT& lower = a.y < b.y ? b : a;
    PolygonEdge& e = out[edges++];
    e.x = static_cast<int64_t>(upper.x) * 65536;
    e.upper_y = upper.y;
    e.lower_y = lower.y;
    e.active = 0;
    e.dxdy = (static_cast<int64_t>(b.x) - a.x) * 65536 / (static_cast<int64_t>(b.y) - a.y);
  }
  return edges;
}

int FillPolygon(Plane* plane, const POINT* points, int count, ArgbColor color) {
  if (!plane || !points || count < 3) return 0;
  const RECT clip = plane->clip;
  if (RectIsEmpty(clip)) return 1;
  std::vector<POINT> clipped(static_cast<size_t>(count) * 2 + 2);
  const int n = ClipPolygonRows(clipped.data(), points, count, clip.top, clip.bottom);
  std::vector<PolygonEdge> edges(static_cast<size_t>(n) + 1);
  const int ne = BuildPolygonEdges(edges.data(), clipped.data(), n);
  std::vector<int64_t> crossings(static_cast<size_t>(ne) + 1);
  const uint32_t rgb = color & 0xFFFFFF, a = color >> 24;
  const uint8_t* m = g_multiply_table;
  // The runs' bounds, for the view page's change map.
  int64_t left = clip.right, top = clip.bottom, right = clip.left, bottom = clip.top;
  for (int y = clip.top; y < clip.bottom; ++y) {
    int nc = 0;
    for (int i = 0; i < ne; ++i) {
      PolygonEdge& e = edges[static_cast<size_t>(i)];
      if (e.upper_y == y) e.active = 1;
      // An edge covers upper_y but not lower_y, so two edges joined end to end give one crossing
      // on their shared row and the pairs stay matched.
      if (e.lower_y == y) {
        e.active = 0;
        continue;
      }
      if (!e.active) continue;
      crossings[static_cast<size_t>(nc++)] = e.x;
      e.x += e.dxdy;
    }
    if (nc == 0) continue;
    std::sort(crossings.begin(), crossings.begin() + nc);
    if (plane->depth < 8) continue;
    // Sorted crossings pair up as inside runs, so parts covered twice stay empty. Both end columns
    // are drawn; an unpaired last crossing would run to column 32767 before clipping.
    for (int i = 0; i < nc; i += 2) {
      int64_t c0 = crossings[static_cast<size_t>(i)] >> 16;
      int64_t c1 = i + 1 < nc ? crossings[static_cast<size_t>(i) + 1] >> 16 : 0x7FFFFFFF >> 16;
      if (c1 < clip.left || c0 > clip.right - 1) continue;
      if (c0 < clip.left) c0 = clip.left;
      if (c1 > clip.right - 1) c1 = clip.right - 1;
      if (c1 < c0) continue;
      BlendRun(plane, static_cast<int>(c0), y, static_cast<int>(c1 - c0 + 1), rgb, a, m);
      left = std::min(left, c0), right = std::max(right, c1 + 1);
      top = std::min<int64_t>(top, y), bottom = std::max<int64_t>(bottom, y + 1);
    }
  }
  if (left < right) NotePageArea(plane, left, top, right, bottom);
  return 1;
}

int FillPolygonScript(Plane* plane, VmAddr points, int count, ArgbColor color) {
  if (!plane || count < 3) return 0;
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(POINT);
  // Checked before the cast below, which would otherwise cut the size and let too short a block
  // pass.
  if (bytes > 0xFFFFFFFFu) return 0;
  const uint8_t* p = VmPtrChecked(points, static_cast<uint32_t>(bytes));
  if (!p) return 0;
  std::vector<POINT> copy(static_cast<size_t>(count));
  std::memcpy(copy.data(), p, static_cast<size_t>(bytes));
  return FillPolygon(plane, copy.data(), count, color);
}
