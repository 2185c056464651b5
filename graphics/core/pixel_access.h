// Reading and writing single pixels of any depth as colours. Used by the slow generic paths
// (conversions between unusual depth pairs); the hot loops have their own kernels.
#pragma once

#include <cstdint>

#include "graphics/core/plane.h"

// Raw pixel value: a colour-table index for depths up to 8, the X1R5G5B5 word for 16, 0x00RRGGBB
// for 24 and 0xAARRGGBB for 32. (x, y) must lie inside the plane.
uint32_t ReadRawPixel(const Plane* plane, int x, int y);
void WriteRawPixel(Plane* plane, int x, int y, uint32_t value);
// 0x00RRGGBB of a pixel (through the colour table or the RGB555 expansion).
uint32_t ReadPixelRgb(const Plane* plane, int x, int y);
// Index of the colour-table entry nearest to 0x00RRGGBB, over the plane's own table.
int NearestTableIndex(const Plane* plane, uint32_t rgb);
