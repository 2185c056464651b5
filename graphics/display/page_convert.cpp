// Page pixels to the presenters' 32-bit image, and that image's memory. One row body per page depth; rows run in parallel
// under the pixel loops' switch.
#include <cstdlib>
#include <cstring>

#include "graphics/core/math_tables.h"
#include "graphics/core/palette.h"
#include "graphics/core/parallel.h"
#include "graphics/display/presenter.h"

namespace {

uint32_t Rgb555(uint32_t v) {
  if (g_rgb555_table) return g_rgb555_table[v & 0x7FFF];
  // Before the tables exist: the same 5-to-8-bit expansion.
  auto e = [](uint32_t c) { return (c << 3) | (c >> 2); };
  return e((v >> 10) & 31) << 16 | e((v >> 5) & 31) << 8 | e(v & 31);
}

}  // namespace

int ConvertPageRect(const Plane* page, const RECT& rect, uint32_t* image, int image_pitch_words) {
  if (!page || !image) return 0;
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0) return 0;
  const int depth = page->depth;
  if (depth != 32 && depth != 24 && depth != 16 && depth != 8) return 0;
  const int bpp = depth / 8;
  if (bpp == 4) {
    // A plain block copy is bound by memory bandwidth: more threads only add their start-up.
    for (int y = rect.top; y < rect.bottom; ++y)
      std::memcpy(image + static_cast<size_t>(y) * image_pitch_words + rect.left,
                  GetPixelAddressUnchecked(page, rect.left, y), static_cast<size_t>(w) * 4);
    return 1;
  }
  ParallelRows(h, static_cast<int64_t>(w) * 4, [&](int i) {
    const int y = rect.top + i;
    const uint8_t* src = GetPixelAddressUnchecked(page, rect.left, y);
    uint32_t* dst = image + static_cast<size_t>(y) * image_pitch_words + rect.left;
    switch (bpp) {
      case 3: {
        auto* d = reinterpret_cast<uint8_t*>(dst);
        for (int x = 0; x < w; ++x) {
          d[x * 4 + 0] = src[x * 3 + 0];
          d[x * 4 + 1] = src[x * 3 + 1];
          d[x * 4 + 2] = src[x * 3 + 2];
        }
        break;
      }
      case 2:
        for (int x = 0; x < w; ++x) dst[x] = Rgb555(static_cast<uint32_t>(src[x * 2] | src[x * 2 + 1] << 8));
        break;
      case 1:
        for (int x = 0; x < w; ++x) std::memcpy(&dst[x], &g_screen_palette[src[x]], 4);
        break;
    }
  });
  return 1;
}

void FreeScreenImage::operator()(uint32_t* p) const { std::free(p); }

ScreenImage NewBlackScreenImage(int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  return ScreenImage(
      static_cast<uint32_t*>(std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), sizeof(uint32_t))));
}
