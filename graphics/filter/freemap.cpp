// Free map and rotate: a source rectangle drawn onto any quadrilateral with nearest sampling. Two
// integer edge walkers run down the quadrilateral's left and right sides; between their points one
// straight line is drawn per step while error terms pick the source row and column.
#include <algorithm>
#include <cstdlib>

#include "graphics/core/math_tables.h"
#include "graphics/filter/filter.h"
#include "graphics/filter/filter_frame.h"

using namespace filter;

namespace {

// Corners farther out than this are refused: the walk is pixel by pixel, and a quadrilateral the
// size of the 32-bit range would take hours to draw off-screen.
constexpr int kMaxCorner = 32767;

struct EdgeStepper {
  uint16_t y_major;
  int32_t x, y;
  int32_t a, b;
  int32_t sx, sy;
  int32_t err;
  int32_t len;
};

int Sign(int v) { return (v > 0) - (v < 0); }

void InitEdgeStepper(EdgeStepper* e, int x0, int y0, int x1, int y1) {
  e->x = x0;
  e->y = y0;
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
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

void StepEdgeStepper(EdgeStepper* e) {
  if (!e->y_major) {
    e->err += e->b;
    if (e->err < 0) {
      e->x += e->sx;
    } else {
      e->y += e->sy;
      e->err -= e->a;
    }
  } else {
    e->err += e->a;
    if (e->err < 0) {
      e->y += e->sy;
    } else {
      e->x += e->sx;
      e->err -= e->b;
    }
  }
}

// Floor division for a positive divisor.
inline int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One line from (xa, ya) to (xb, yb), source pixels taken from p along one source row. The walk
// starts at the first step whose major coordinate lies inside the plane, with every error term
// and the source pointer set as the full walk from (xa, ya) would have left them, and stops after
// the last such step: a long line across a small plane costs the plane's size, not its length.
void DrawLine(Plane* dst, int xa, int ya, int xb, int yb, const uint8_t* p, int bytes, int sw, bool keyed,
              uint32_t key) {
  const int W = dst->width, H = dst->height;
  if ((xa < 0 && xb < 0) || (ya < 0 && yb < 0) || (xa >= W && xb >= W) || (ya >= H && yb >= H)) return;
  const int dx = std::abs(xb - xa), dy = std::abs(yb - ya);
  const int stx = Sign(xb - xa), sty = Sign(yb - ya);
  const bool x_major = dx >= dy;
  const int D = x_major ? dx : dy;
  // Steps k of the walk whose major coordinate lies inside the plane.
  const int major0 = x_major ? xa : ya, major_step = x_major ? stx : sty, limit = x_major ? W : H;
  int64_t k0 = 0, k1 = D;
  if (major_step > 0) {
    k0 = std::max<int64_t>(k0, -static_cast<int64_t>(major0));
    k1 = std::min<int64_t>(k1, static_cast<int64_t>(limit) - 1 - major0);
  } else if (major_step < 0) {
    k0 = std::max<int64_t>(k0, static_cast<int64_t>(major0) - limit + 1);
    k1 = std::min<int64_t>(k1, major0);
  }
  if (k0 > k1) return;
  // State after k0 steps: minor moves n = floor((2 k minor - major) / (2 major)) + 1 and source
  // advances a = ceil((2k - 1)(sw - 1) / 2D), at least 0.
  const int64_t big = x_major ? dx : dy, small = x_major ? dy : dx;
  int64_t n = 0, adv = 0;
  if (D > 0) {
    n = FloorDiv(2 * k0 * small - big, 2 * big) + 1;
    adv = std::max<int64_t>(0, -FloorDiv(-(2 * k0 - 1) * static_cast<int64_t>(sw - 1), 2 * static_cast<int64_t>(D)));
  }
  int64_t line_err = -big + 2 * k0 * small - 2 * big * n;
  int64_t c = -static_cast<int64_t>(sw - 1) + 2 * k0 * (sw - 1) - 2 * static_cast<int64_t>(D) * adv;
  p += adv * bytes;
  int64_t x = x_major ? xa + stx * k0 : xa + stx * n;
  int64_t y = x_major ? ya + sty * n : ya + sty * k0;
  for (int64_t k = k0; k <= k1; ++k) {
    if (x >= 0 && x < W && y >= 0 && y < H && !(keyed && MatchesKey(p, bytes, key)))
      std::memcpy(GetPixelAddressUnchecked(dst, static_cast<int>(x), static_cast<int>(y)), p, bytes);
    if (D > 0) {
      c += 2 * (sw - 1);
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

}  // namespace

int FreeMapPlane(Plane* dst, int x0, int y0, int x1, int y1, int x2, int y2, int x3, int y3, const Plane* src,
                 int sx, int sy, int sw, int sh, uint32_t key) {
  if (!dst || !src || sw < 1 || sh < 1) return 0;
  const int bytes = PixelBytes(src);
  if (bytes == 0 || bytes != PixelBytes(dst)) return 0;
  // The walk along a source row has no bounds test of its own: the row must lie inside the plane.
  if (sx < 0 || sx >= src->width || sw > src->width - sx) return 0;
  for (int v : {x0, y0, x1, y1, x2, y2, x3, y3})
    if (v < -kMaxCorner || v > kMaxCorner) return 0;
  const bool keyed = Keyed(key);
  const uint32_t form = KeyForm(key, bytes);

  EdgeStepper A, B;
  InitEdgeStepper(&A, x0, y0, x1, y1);
  InitEdgeStepper(&B, x3, y3, x2, y2);
  const int M = A.len > B.len ? A.len : B.len;
  const int m = A.len > B.len ? B.len : A.len;
  int e = -M;
  int r = -(sh - 1);
  int row = sy;
  for (int line = 0; line <= M; ++line) {
    const uint8_t* p = GetPixelAddress(src, sx, row);
    if (!p) return 0;
    DrawLine(dst, A.x, A.y, B.x, B.y, p, bytes, sw, keyed, form);
    if (M > 0) {
      r += 2 * (sh - 1);
      while (r > 0) {
        ++row;
        r -= 2 * M;
      }
    }
    if (A.len > B.len) {
      e += 2 * m;
      if (e >= 0) {
        e -= 2 * M;
        StepEdgeStepper(&B);
      }
      StepEdgeStepper(&A);
    } else if (A.len < B.len) {
      e += 2 * m;
      if (e >= 0) {
        e -= 2 * M;
        StepEdgeStepper(&A);
      }
      StepEdgeStepper(&B);
    } else {
      StepEdgeStepper(&A);
      StepEdgeStepper(&B);
    }
  }
  return 1;
}

int RotatePlane(Plane* dst, int x0, int y0, int x1, int y1, const Plane* src, int sx, int sy, int sw, int sh,
                int angle, uint32_t key) {
  // Corners beyond the drawable range are refused by FreeMapPlane; keep the arithmetic defined
  // until then by working in 64 bits and clamping.
  const int64_t cx = (static_cast<int64_t>(x0) + x1) / 2, cy = (static_cast<int64_t>(y0) + y1) / 2;
  const int64_t sn = g_sine_table[angle & 2047], cs = g_sine_table[(static_cast<uint32_t>(angle) + 512u) & 2047];
  auto clamp = [](int64_t v) {
    return static_cast<int>(v < -kMaxCorner - 1 ? -kMaxCorner - 1 : v > kMaxCorner + 1 ? kMaxCorner + 1 : v);
  };
  // Products kept to 32 bits; inside the drawable range they never wrap.
  auto turn_x = [&](int64_t px, int64_t py) {
    return cx + (static_cast<int32_t>(static_cast<uint32_t>(cs * (px - cx) - sn * (py - cy))) >> 16);
  };
  auto turn_y = [&](int64_t px, int64_t py) {
    return cy + (static_cast<int32_t>(static_cast<uint32_t>(sn * (px - cx) + cs * (py - cy))) >> 16);
  };
  const int64_t c0x = turn_x(x0, y0), c0y = turn_y(x0, y0);
  const int64_t c1x = turn_x(x0, y1), c1y = turn_y(x0, y1);
  const int64_t c2x = static_cast<int64_t>(x0) + x1 - c0x, c2y = static_cast<int64_t>(y0) + y1 - c0y;
  const int64_t c3x = static_cast<int64_t>(x0) + x1 - c1x, c3y = static_cast<int64_t>(y0) + y1 - c1y;
  FreeMapPlane(dst, clamp(c0x), clamp(c0y), clamp(c1x), clamp(c1y), clamp(c2x), clamp(c2y), clamp(c3x), clamp(c3y),
               src, sx, sy, sw, sh, key);
  return 1;
}
