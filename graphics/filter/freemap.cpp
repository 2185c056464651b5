// Free map and rotate: a source rectangle drawn onto any quadrilateral with nearest sampling. Two
// integer edge walkers run down the quadrilateral's left and right sides; between their points one
// straight line is drawn per step while error terms pick the source row and column.
//
// Corners may lie anywhere in the 32-bit range (a turned rectangle's even beyond it), so the walk
// is computed in 64 bits: every walker, error term and source row at a given line has a closed
// form, so runs of lines that cannot reach the plane are skipped whole and a long line across a
// small plane is drawn from its first pixel inside.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "graphics/core/math_tables.h"
#include "graphics/core/page_changes.h"
#include "graphics/filter/filter.h"
#include "graphics/filter/filter_frame.h"

using namespace filter;

namespace {

using i128 = __int128;

// Lines that may reach the plane, at most, as work over the plane's width plus height, but never
// fewer than any quadrilateral with corners within +-65535 has: one whose lines cross the plane
// more often (a fan of billions of lines from a far edge to a near one) is refused before
// anything is drawn rather than drawn for hours.
constexpr int64_t kMaxLineWork = int64_t{1} << 30;
constexpr int64_t kMinDrawnLines = int64_t{1} << 18, kMaxDrawnLines = int64_t{1} << 24;
// Runs of lines at most this long are drawn line by line without a further test.
constexpr int64_t kLeafLines = 32;

struct EdgeStepper {
  uint16_t y_major;
  int64_t x, y;
  int64_t a, b;
  int64_t sx, sy;
  int64_t err;
  int64_t len;
};

struct Point {
  int64_t x, y;
};

int Sign(int64_t v) { return (v > 0) - (v < 0); }

// Floor division for a positive divisor.
inline i128 FloorDiv(i128 a, i128 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

void InitEdgeStepper(EdgeStepper* e, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  e->x = x0;
  e->y = y0;
  const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  e->sx = Sign(x1 - x0);
  e->sy = Sign(y1 - y0);
  e->len = dx + dy;
  if (dx >= dy) {
    e->y_major = 0;
    e->err = -dx;
    e->a = 2 * (dx + dy);
    e->b = 2 * dy;
  } else {
    e->y_major = 1;
    e->err = -dy;
    e->a = 2 * dx;
    e->b = 2 * (dx + dy);
  }
}

// Where a walker fresh from InitEdgeStepper stands after n steps of StepEdgeStepper (moving one
// pixel a step: along the minor axis when the error, grown by the minor increment, reaches 0). The
// error stays in [-2(dx + dy), 0), so the minor moves after n steps are
// floor((err + n minor increment) / 2(dx + dy)) + 1.
Point EdgePointAfter(const EdgeStepper& e, int64_t n) {
  const int64_t whole = e.y_major ? e.b : e.a;  // 2 (dx + dy)
  if (n == 0 || whole == 0) return Point{e.x, e.y};
  const int64_t grow = e.y_major ? e.a : e.b;
  const int64_t minor = static_cast<int64_t>(FloorDiv(e.err + static_cast<i128>(grow) * n, whole) + 1);
  const int64_t major = n - minor;
  if (!e.y_major) return Point{e.x + e.sx * major, e.y + e.sy * minor};
  return Point{e.x + e.sx * minor, e.y + e.sy * major};
}

// One line from (xa, ya) to (xb, yb), source pixels taken from p along one source row. The walk
// starts at the first step whose major coordinate lies inside the plane, with every error term
// and the source pointer set as the full walk from (xa, ya) would have left them, and stops after
// the last such step: a long line across a small plane costs the plane's size, not its length.
void DrawLine(Plane* dst, int64_t xa, int64_t ya, int64_t xb, int64_t yb, const uint8_t* p, int bytes, int sw,
              bool keyed, uint32_t key) {
  const int64_t W = dst->width, H = dst->height;
  if ((xa < 0 && xb < 0) || (ya < 0 && yb < 0) || (xa >= W && xb >= W) || (ya >= H && yb >= H)) return;
  const int64_t dx = xb > xa ? xb - xa : xa - xb, dy = yb > ya ? yb - ya : ya - yb;
  const int stx = Sign(xb - xa), sty = Sign(yb - ya);
  const bool x_major = dx >= dy;
  const int64_t D = x_major ? dx : dy;
  // Steps k of the walk whose major coordinate lies inside the plane.
  const int64_t major0 = x_major ? xa : ya, limit = x_major ? W : H;
  const int major_step = x_major ? stx : sty;
  int64_t k0 = 0, k1 = D;
  if (major_step > 0) {
    k0 = std::max<int64_t>(k0, -major0);
    k1 = std::min<int64_t>(k1, limit - 1 - major0);
  } else if (major_step < 0) {
    k0 = std::max<int64_t>(k0, major0 - limit + 1);
    k1 = std::min<int64_t>(k1, major0);
  }
  if (k0 > k1) return;
  // State after k0 steps: minor moves n = floor((2 k minor - major) / (2 major)) + 1 and source
  // advances a = ceil((2k - 1)(sw - 1) / 2D), at least 0.
  const int64_t big = x_major ? dx : dy, small = x_major ? dy : dx;
  const int64_t span = static_cast<int64_t>(sw) - 1;
  int64_t n = 0, adv = 0;
  if (D > 0) {
    n = static_cast<int64_t>(FloorDiv(2 * static_cast<i128>(k0) * small - big, 2 * static_cast<i128>(big)) + 1);
    adv = std::max<int64_t>(
        0, static_cast<int64_t>(-FloorDiv(-(2 * static_cast<i128>(k0) - 1) * span, 2 * static_cast<i128>(D))));
  }
  int64_t line_err = static_cast<int64_t>(-big + 2 * static_cast<i128>(k0) * small - 2 * static_cast<i128>(big) * n);
  int64_t c = static_cast<int64_t>(-span + 2 * static_cast<i128>(k0) * span - 2 * static_cast<i128>(D) * adv);
  p += adv * bytes;
  int64_t x = x_major ? xa + stx * k0 : xa + stx * n;
  int64_t y = x_major ? ya + sty * n : ya + sty * k0;
  for (int64_t k = k0; k <= k1; ++k) {
    if (x >= 0 && x < W && y >= 0 && y < H && !(keyed && MatchesKey(p, bytes, key)))
      std::memcpy(GetPixelAddressUnchecked(dst, static_cast<int>(x), static_cast<int>(y)), p, bytes);
    if (D > 0) {
      c += 2 * span;
      while (c > 0) {
        p += bytes;
        c -= 2 * D;
      }
    }
    if (x_major) {
      x += stx;
      line_err += 2 * dy;
      if (line_err >= 0) {
        y += sty;
        line_err -= 2 * dx;
      }
    } else {
      y += sty;
      line_err += 2 * dx;
      if (line_err >= 0) {
        x += stx;
        line_err -= 2 * dy;
      }
    }
  }
}

// The whole walk: the two edges, the edge error between them and the source row, each at any line.
struct Walk {
  EdgeStepper A, B;
  int64_t M, m;
  int64_t sh;

  void Init(const int64_t c[8], int source_height) {
    InitEdgeStepper(&A, c[0], c[1], c[2], c[3]);
    InitEdgeStepper(&B, c[6], c[7], c[4], c[5]);
    M = std::max(A.len, B.len);
    m = std::min(A.len, B.len);
    sh = source_height;
  }
  // Steps of the shorter edge after `line` lines: it steps whenever the edge error, starting at -M
  // and grown by 2m a line, reaches 0, and then drops by 2M.
  int64_t ShorterSteps(int64_t line) const {
    if (M == 0) return 0;
    return static_cast<int64_t>(FloorDiv(-M + 2 * static_cast<i128>(m) * line, 2 * static_cast<i128>(M)) + 1);
  }
  void Ends(int64_t line, Point* a, Point* b) const {
    int64_t na = line, nb = line;
    if (A.len > B.len) nb = ShorterSteps(line);
    else if (A.len < B.len) na = ShorterSteps(line);
    *a = EdgePointAfter(A, na);
    *b = EdgePointAfter(B, nb);
  }
  // Source rows moved on by line `line`: the row error starts at -(sh - 1), grows by 2(sh - 1) a
  // line and drops by 2M a row while above 0.
  int64_t RowAdvance(int64_t line) const {
    if (M == 0 || line == 0) return 0;
    const i128 num = (2 * static_cast<i128>(line) - 1) * (sh - 1);
    return std::max<int64_t>(0, static_cast<int64_t>(-FloorDiv(-num, 2 * static_cast<i128>(M))));
  }
};

// Whether anything drawn by lines first..last may land inside a plane of w x h: every such line
// lies within a few pixels of the convex hull of the edges' points at those lines (both edges and
// every line are digital straight lines), so a separating axis among the hull's sides and the two
// plane axes proves it cannot.
bool MayReachPlane(const Walk& walk, int64_t first, int64_t last, int64_t w, int64_t h) {
  Point q[4];
  walk.Ends(first, &q[0], &q[1]);
  walk.Ends(last, &q[2], &q[3]);
  constexpr int64_t kMargin = 4;
  const Point corners[4] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
  auto separated = [&](int64_t nx, int64_t ny) {
    i128 qlo = 0, qhi = 0, clo = 0, chi = 0;
    for (int i = 0; i < 4; ++i) {
      const i128 v = static_cast<i128>(nx) * q[i].x + static_cast<i128>(ny) * q[i].y;
      const i128 u = static_cast<i128>(nx) * corners[i].x + static_cast<i128>(ny) * corners[i].y;
      qlo = i ? std::min(qlo, v) : v;
      qhi = i ? std::max(qhi, v) : v;
      clo = i ? std::min(clo, u) : u;
      chi = i ? std::max(chi, u) : u;
    }
    const i128 pad = static_cast<i128>(kMargin) * ((nx < 0 ? -nx : nx) + (ny < 0 ? -ny : ny));
    return qhi + pad < clo || qlo - pad > chi;
  };
  if (separated(1, 0) || separated(0, 1)) return false;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      const int64_t nx = q[i].y - q[j].y, ny = q[j].x - q[i].x;
      if ((nx || ny) && separated(nx, ny)) return false;
    }
  return true;
}

// Gathers the runs of lines [first, end) that may reach the plane, in order; false once they
// hold more than `budget` lines.
bool GatherRuns(const Walk& walk, int64_t first, int64_t end, int64_t w, int64_t h, int64_t* budget,
                std::vector<std::pair<int64_t, int64_t>>* runs) {
  if (first >= end || !MayReachPlane(walk, first, end - 1, w, h)) return true;
  if (end - first <= kLeafLines) {
    *budget -= end - first;
    if (*budget < 0) return false;
    if (!runs->empty() && runs->back().second == first) runs->back().second = end;
    else runs->emplace_back(first, end);
    return true;
  }
  const int64_t mid = first + (end - first) / 2;
  return GatherRuns(walk, first, mid, w, h, budget, runs) && GatherRuns(walk, mid, end, w, h, budget, runs);
}

int FreeMap(Plane* dst, const int64_t corners[8], const Plane* src, int sx, int sy, int sw, int sh, uint32_t key) {
  if (!dst || !src || sw < 1 || sh < 1) return 0;
  const int bytes = PixelBytes(src);
  if (bytes != PixelBytes(dst)) return 0;
  // The walk along a source row has no bounds test of its own: the row must lie inside the plane.
  if (sx < 0 || sx >= src->width || sw > src->width - sx) return 0;
  Walk walk;
  walk.Init(corners, sh);
  // The first line whose source row lies outside the plane stops the drawing there with 0.
  int64_t end = walk.M + 1;
  if (sy < 0 || sy >= src->height) {
    end = 0;
  } else if (sy + walk.RowAdvance(walk.M) >= src->height) {
    int64_t lo = 0, hi = walk.M;  // row of lo inside, of hi outside
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (sy + walk.RowAdvance(mid) >= src->height ? hi : lo) = mid;
    }
    end = hi;
  }
  const int result = end == walk.M + 1 ? 1 : 0;
  // Planes below 8 bits copy no bytes: nothing is drawn.
  if (bytes == 0 || end == 0) return result;

  std::vector<std::pair<int64_t, int64_t>> runs;
  int64_t budget =
      std::clamp(kMaxLineWork / (static_cast<int64_t>(dst->width) + dst->height), kMinDrawnLines, kMaxDrawnLines);
  if (!GatherRuns(walk, 0, end, dst->width, dst->height, &budget, &runs)) return 0;
  if (runs.empty()) return result;
  // In place, the lines read a copy of the source rows they use.
  const int64_t last_row = sy + walk.RowAdvance(end - 1);
  FilterSource from;
  if (!from.Take(dst, src, Area{sx, sy, sw, static_cast<int>(last_row - sy + 1)})) return 0;
  const bool keyed = Keyed(key);
  const uint32_t form = KeyForm(key, bytes);
  // Each line stays inside the box of its two ends: their union is what was drawn.
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  for (const auto& [first, stop] : runs) {
    for (int64_t line = first; line < stop; ++line) {
      Point a, b;
      walk.Ends(line, &a, &b);
      DrawLine(dst, a.x, a.y, b.x, b.y, from.At(0, static_cast<int>(walk.RowAdvance(line))), bytes, sw, keyed, form);
      left = std::min({left, a.x, b.x});
      right = std::max({right, a.x, b.x});
      top = std::min({top, a.y, b.y});
      bottom = std::max({bottom, a.y, b.y});
    }
  }
  NotePageArea(dst, left, top, right + 1, bottom + 1);
  return result;
}

}  // namespace

int FreeMapPlane(Plane* dst, int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3, const Plane* src, int sx,
                 int sy, int sw, int sh, uint32_t key) {
  const int64_t corners[8] = {x0, y0, x1, y1, x2, y2, x3, y3};
  return FreeMap(dst, corners, src, sx, sy, sw, sh, key);
}

int RotatePlane(Plane* dst, int x0, int y0, int x1, int y1, const Plane* src, int sx, int sy, int sw, int sh, int angle,
                uint32_t key) {
  const int64_t cx = (static_cast<int64_t>(x0) + x1) / 2, cy = (static_cast<int64_t>(y0) + y1) / 2;
  const int64_t sn = g_sine_table[angle & 2047], cs = g_sine_table[(static_cast<uint32_t>(angle) + 512u) & 2047];
  // Products kept to 32 bits, as the turn is defined; the corners themselves may leave the 32-bit
  // range and are drawn as they are.
  auto turn_x = [&](int64_t px, int64_t py) {
    return cx + (static_cast<int32_t>(static_cast<uint32_t>(cs * (px - cx) - sn * (py - cy))) >> 16);
  };
  auto turn_y = [&](int64_t px, int64_t py) {
    return cy + (static_cast<int32_t>(static_cast<uint32_t>(sn * (px - cx) + cs * (py - cy))) >> 16);
  };
  const int64_t c0x = turn_x(x0, y0), c0y = turn_y(x0, y0);
  const int64_t c1x = turn_x(x0, y1), c1y = turn_y(x0, y1);
  const int64_t corners[8] = {c0x,
                              c0y,
                              c1x,
                              c1y,
                              static_cast<int64_t>(x0) + x1 - c0x,
                              static_cast<int64_t>(y0) + y1 - c0y,
                              static_cast<int64_t>(x0) + x1 - c1x,
                              static_cast<int64_t>(y0) + y1 - c1y};
  FreeMap(dst, corners, src, sx, sy, sw, sh, key);
  return 1;
}
