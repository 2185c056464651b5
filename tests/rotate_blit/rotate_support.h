// Shared helpers of the rotating-blit tests: the blit fixture and per-pixel reference of the blit
// tests, plus a reference of the turned geometry and of the bilinear sample, written step by step
// from the rules (plain loops, a bounds test per pixel, the weighted-sum form of the interpolation).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "../blit/blit_test_support.h"
#include "graphics/blit/pixel_formats.h"
#include "graphics/blit/rotate/rotate_kernels.h"
#include "graphics/blit/rotate_blit.h"

namespace rref {

// Filled by Setup and read by Walk. The area is the part of the turned box inside the destination
// clip; u0 and v0 are the 16.16 source position of its top-left pixel, and the four steps move
// that position per pixel right or down. While ok is false the other fields mean nothing.
struct Geometry {
  bool ok = false;
  int64_t area_l = 0, area_t = 0, area_w = 0, area_h = 0;
  RECT src{};  // clipped source rectangle
  int64_t u0 = 0, v0 = 0, dudx = 0, dvdx = 0, dudy = 0, dvdy = 0;
};

inline Geometry Setup(const Plane* dst, const RECT* dr, const Plane* src, const RECT* sr, const Plane* mask,
                      int angle) {
  Geometry g;
  int64_t dl = 0, dt = 0, drt = dst->width, db = dst->height;
  int64_t sl = 0, st = 0, srt = src->width, sb = src->height;
  bool mx = false, my = false;
  if (dr) {
    dl = dr->left, dt = dr->top, drt = dr->right, db = dr->bottom;
    if (dl > drt) std::swap(dl, drt), mx = true;
    if (dt > db) std::swap(dt, db), my = true;
  }
  if (sr) {
    sl = sr->left, st = sr->top, srt = sr->right, sb = sr->bottom;
    // A second reversal on the same axis cancels the first, so rectangles reversed on both sides
    // draw unmirrored.
    if (sl > srt) std::swap(sl, srt), mx = !mx;
    if (st > sb) std::swap(st, sb), my = !my;
  }
  // Has to come before the scaling, which divides by dW and dH.
  if (dl == drt || dt == db || sl == srt || st == sb) return g;
  int64_t bw_src = src->width, bh_src = src->height;
  if (mask) bw_src = std::min<int64_t>(bw_src, mask->width), bh_src = std::min<int64_t>(bh_src, mask->height);
  // Sizes are taken before the source is clipped, so a source that sticks out keeps its scale.
  const int64_t dW = drt - dl, dH = db - dt, sW = srt - sl, sH = sb - st;
  // A mirror on one axis alone reverses the sense of the turn. A full turn is 2048 steps, so
  // masking wraps negative angles too: -512 becomes 1536.
  const int a = (mx != my) ? -angle : angle;
  const int64_t sn = g_sine_table[a & 2047], cs = g_sine_table[(a + 512) & 2047];
  // Bounding box of the turned rectangle, rounded and kept on the same centre: 40 x 20 at angle
  // 512 gives 20 x 40.
  const int64_t bW = (std::llabs(cs * dW) + std::llabs(sn * dH) + 32768) >> 16;
  const int64_t bH = (std::llabs(cs * dH) + std::llabs(sn * dW) + 32768) >> 16;
  const int64_t bl = dl + dW / 2 - bW / 2, bt = dt + dH / 2 - bH / 2;
  const int64_t al = std::max<int64_t>(bl, dst->clip.left), ar = std::min<int64_t>(bl + bW, dst->clip.right);
  const int64_t at = std::max<int64_t>(bt, dst->clip.top), ab = std::min<int64_t>(bt + bH, dst->clip.bottom);
  if (al >= ar || at >= ab) return g;
  const int64_t cutX = mx ? bl + bW - ar : al - bl, cutY = my ? bt + bH - ab : at - bt;
  const int64_t cl = std::max<int64_t>(sl, 0), cr = std::min(srt, bw_src);
  const int64_t ct = std::max<int64_t>(st, 0), cb = std::min(sb, bh_src);
  if (cl >= cr || ct >= cb) return g;
  // Offset of the first drawn pixel from the box centre. Unclipped and 8 wide, it runs from -4 up
  // to 3, or mirrored from 3 down to -4, which is why the steps change sign below.
  const int64_t x0 = mx ? (ar - al - 1) - (bW / 2 - cutX) : cutX - bW / 2;
  const int64_t y0 = my ? (ab - at - 1) - (bH / 2 - cutY) : cutY - bH / 2;
  g.ok = true;
  g.area_l = al, g.area_t = at, g.area_w = ar - al, g.area_h = ab - at;
  g.src = RECT{static_cast<int32_t>(cl), static_cast<int32_t>(ct), static_cast<int32_t>(cr), static_cast<int32_t>(cb)};
  // Multiplying before dividing keeps the fraction. An odd size adds half a pixel: 7 onto 7
  // unturned starts at offset -3, giving u = 0.5, the centre of pixel 0.
  g.u0 = (x0 * cs - y0 * sn) * sW / dW + ((cl + sW / 2) << 16) + (sW % 2 ? 32768 : 0);
  g.v0 = (y0 * cs + x0 * sn) * sH / dH + ((ct + sH / 2) << 16) + (sH % 2 ? 32768 : 0);
  g.dudx = cs * sW / dW, g.dvdx = sn * sH / dH, g.dudy = -(sn * sW / dW), g.dvdy = cs * sH / dH;
  if (mx) g.dudx = -g.dudx, g.dvdx = -g.dvdx;
  if (my) g.dudy = -g.dudy, g.dvdy = -g.dvdy;
  return g;
}

// Plain integer division would round -1 up to 0 and let a sample just left of the source through.
inline int64_t Floor16(int64_t v) { return static_cast<int64_t>(std::floor(static_cast<double>(v) / 65536.0)); }

// Calls fn(x, y, u, v) for every box pixel whose sample lies inside the clipped source rectangle.
inline void Walk(const Geometry& g, const std::function<void(int, int, int64_t, int64_t)>& fn) {
  for (int64_t y = 0; y < g.area_h; ++y)
    for (int64_t x = 0; x < g.area_w; ++x) {
      const int64_t u = g.u0 + x * g.dudx + y * g.dudy, v = g.v0 + x * g.dvdx + y * g.dvdy;
      const int64_t sx = Floor16(u), sy = Floor16(v);
      if (sx < g.src.left || sx >= g.src.right || sy < g.src.top || sy >= g.src.bottom) continue;
      fn(static_cast<int>(g.area_l + x), static_cast<int>(g.area_t + y), u, v);
    }
}

// One interpolated 8-bit value by the weighted-sum form.
inline int Bilinear(int p00, int p10, int p01, int p11, int tx, int ty) {
  // The four weights add up to 65536, so equal taps return their own value. With tx and ty at most
  // 255 the far tap never counts fully: 255 there and 0 elsewhere gives 253.
  const int64_t sum = static_cast<int64_t>(256 - tx) * (256 - ty) * p00 + static_cast<int64_t>(tx) * (256 - ty) * p10 +
                      static_cast<int64_t>(256 - tx) * ty * p01 + static_cast<int64_t>(tx) * ty * p11;
  return static_cast<int>(sum / 65536);
}

}  // namespace rref

// A request with every field named.
inline BlitParam Req(int op, int sub = 0, int level = 0, int level2 = 0, uint32_t key = 0, uint32_t color = 0) {
  // Values are cut to 8 bits, so 256 becomes 0. Level defaults to 0, which blending operations
  // such as 3 refuse.
  return BlitParam{static_cast<uint8_t>(op),
                   static_cast<uint8_t>(sub),
                   static_cast<uint8_t>(level),
                   static_cast<uint8_t>(level2),
                   key,
                   color};
}
