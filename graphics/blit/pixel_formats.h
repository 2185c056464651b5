// Pixel access per depth as the blit kernels see it: colour-only reads and writes (8-bit through a
// colour table and the colour map, 16-bit X1R5G5B5, 24/32-bit B, G, R) and the alpha layout (the
// last byte is alpha: 16-bit = index + alpha, 24-bit = RGB555 word + alpha, 32-bit = B, G, R, A).
#pragma once

#include <cstdint>
#include <cstring>

#include "graphics/core/gfx_types.h"
#include "graphics/core/math_tables.h"

struct Rgb {
  int b, g, r;
};

inline uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint32_t v) {
  const uint16_t x = static_cast<uint16_t>(v);
  std::memcpy(p, &x, 2);
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t Pack555(Rgb c) { return static_cast<uint32_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3)); }
inline Rgb UnpackRgb(uint32_t rgb) {
  return Rgb{static_cast<int>(rgb & 0xff), static_cast<int>(rgb >> 8 & 0xff), static_cast<int>(rgb >> 16 & 0xff)};
}
inline Rgb PaletteRgb(const RGBQUAD& q) { return Rgb{q.rgbBlue, q.rgbGreen, q.rgbRed}; }
inline Rgb MixRgb(Rgb x, Rgb y, int w) {
  return Rgb{(x.b + (((y.b - x.b) * w) >> 8)) & 0xff, (x.g + (((y.g - x.g) * w) >> 8)) & 0xff,
             (x.r + (((y.r - x.r) * w) >> 8)) & 0xff};
}

// Colour of a pixel read for its colour only.
template <int N>
inline Rgb ReadColor(const uint8_t* p, const RGBQUAD* pal) {
  if constexpr (N == 1) {
    return PaletteRgb(pal[p[0]]);
  } else if constexpr (N == 2) {
    return UnpackRgb(g_rgb555_table[Load16(p) & 0x7fff]);
  } else {
    return Rgb{p[0], p[1], p[2]};
  }
}

// Writes a colour in the pixel's format; a 32-bit pixel keeps its fourth byte, a 16-bit word gets
// bit 15 clear, an 8-bit pixel takes the colour map's index.
template <int N>
inline void WriteColor(uint8_t* p, Rgb c) {
  if constexpr (N == 1) {
    p[0] = g_color_map[Pack555(c)];
  } else if constexpr (N == 2) {
    Store16(p, Pack555(c));
  } else {
    p[0] = static_cast<uint8_t>(c.b);
    p[1] = static_cast<uint8_t>(c.g);
    p[2] = static_cast<uint8_t>(c.r);
  }
}

// Colour and alpha of a pixel in the alpha layout. 8-bit pixels have no alpha (no cell asks).
template <int N>
inline Rgb ReadAlphaColor(const uint8_t* p, const RGBQUAD* pal, int* alpha) {
  static_assert(N >= 2);
  *alpha = p[N - 1];
  if constexpr (N == 2) {
    return PaletteRgb(pal[p[0]]);
  } else if constexpr (N == 3) {
    return UnpackRgb(g_rgb555_table[Load16(p) & 0x7fff]);
  } else {
    return Rgb{p[0], p[1], p[2]};
  }
}

// Writes only the colour part of an alpha-layout pixel.
template <int N>
inline void WriteAlphaColor(uint8_t* p, Rgb c) {
  static_assert(N >= 2);
  if constexpr (N == 2) {
    p[0] = g_color_map[Pack555(c)];
  } else if constexpr (N == 3) {
    Store16(p, Pack555(c));
  } else {
    WriteColor<4>(p, c);
  }
}
