// Pictures for the graphics benchmarks: planes filled with the same pseudo-random bytes every
// run, so every benchmark works on noise that no kernel can shortcut.
#pragma once

#include <cstdint>

#include "graphics/core/pixel_access.h"
#include "graphics/core/plane.h"

inline void FillWithNoise(Plane* p, uint32_t seed) {
  uint32_t s = seed;
  for (int y = 0; y < p->height; ++y) {
    uint8_t* row = GetRowAddress(p, y);
    for (int i = 0; i < p->pitch; ++i) {
      s = s * 1664525u + 1013904223u;
      row[i] = static_cast<uint8_t>(s >> 24);
    }
  }
}
