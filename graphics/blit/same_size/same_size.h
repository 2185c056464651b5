// The same-size sampler: source and destination rows walked in step (row address minus the pitch
// per row, pixels at fixed strides), with the clipping every same-size driver shares.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "graphics/blit/blit_request.h"
#include "graphics/blit/pixel_formats.h"
#include "graphics/core/parallel.h"
#include "graphics/core/plane.h"

struct SameSizeJob {
  uint8_t* dst;  // top-left pixel of the clipped destination
  const uint8_t* src;
  const uint8_t* mask;
  int64_t dst_step, src_step, mask_step;  // bytes from one row to the next (downwards)
  int w, h;
  std::vector<uint8_t> src_copy, mask_copy;  // regions read from the destination plane itself
};

// Clips (dx, dy, w, h) against the destination's clip rectangle and the source bounds (narrowed to
// the mask's size when a mask is given). False when nothing is left.
bool ClipSameSize(Plane* dst, int dx, int dy, const Plane* src, int sx, int sy, int w, int h, const Plane* mask,
                  SameSizeJob* job);

// Runs op(s, d, m) over every pixel; S and D are the bytes per pixel.
template <int S, int D, bool kMasked = false, class Op>
inline void RunSameSize(const SameSizeJob& j, Op&& op) {
  ParallelRows(j.h, static_cast<int64_t>(j.w) * D * 2, [&](int y) {
    uint8_t* d = j.dst + y * j.dst_step;
    const uint8_t* s = j.src + y * j.src_step;
    const uint8_t* m = kMasked ? j.mask + y * j.mask_step : nullptr;
    for (int x = 0; x < j.w; ++x, d += D, s += S) op(s, d, kMasked ? static_cast<int>(m[x]) : 0);
  });
}

// 5-bit fields of an X1R5G5B5 word.
struct Fields {
  int b, g, r;
};
inline Fields Split555(uint32_t w) {
  return Fields{static_cast<int>(w & 31), static_cast<int>(w >> 5 & 31), static_cast<int>(w >> 10 & 31)};
}
inline uint32_t Join555(Fields f) { return static_cast<uint32_t>(f.r << 10 | f.g << 5 | f.b); }
// d5 + floor((s5 - d5) * k / 256) per field.
inline Fields MixFields(Fields d, Fields s, int k) {
  return Fields{d.b + (((s.b - d.b) * k) >> 8), d.g + (((s.g - d.g) * k) >> 8), d.r + (((s.r - d.r) * k) >> 8)};
}
inline void MixBgr(uint8_t* d, const uint8_t* s, int k) {
  for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(MixChannel(d[i], s[i], k));
}
inline bool BgrEquals(const uint8_t* p, uint32_t rgb) {
  return (static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16) == (rgb & 0xffffff);
}

// Calls f(integral_constant<S>, integral_constant<D>) for the runtime depth pair (bytes per pixel).
template <class F>
inline void DispatchDepths(int s, int d, F&& f) {
  auto with_d = [&](auto sc) {
    switch (d) {
      case 1: f(sc, std::integral_constant<int, 1>{}); break;
      case 2: f(sc, std::integral_constant<int, 2>{}); break;
      case 3: f(sc, std::integral_constant<int, 3>{}); break;
      case 4: f(sc, std::integral_constant<int, 4>{}); break;
      default: break;
    }
  };
  switch (s) {
    case 1: with_d(std::integral_constant<int, 1>{}); break;
    case 2: with_d(std::integral_constant<int, 2>{}); break;
    case 3: with_d(std::integral_constant<int, 3>{}); break;
    case 4: with_d(std::integral_constant<int, 4>{}); break;
    default: break;
  }
}
