// The values a kernel entry works out once from the request, before its rows run. Its own header
// so that the SIMD row files can read them without the pixel operations (graphics/blit/rows/).
#pragma once

#include <cstdint>

#include "graphics/blit/blit_request.h"
#include "graphics/blit/pixel_formats.h"

struct BlitCtx {
  const BlitParam* param;
  const RGBQUAD* dst_palette;
  const RGBQUAD* src_palette;
  int w1;  // LevelWeight(level)
  int w2;  // LevelWeight(level2)
  int level, level2;
  Rgb color;            // ColorToRgb(color)
  int color_index;      // ColorToIndex(color) & 0xff (8-bit destinations only, else 0)
  int color_map_index;  // g_color_map[RGB555 of color] (8-bit destinations only, else 0)
  uint32_t color555;
  uint32_t src_key;  // key_color converted for the source depth
  uint32_t dst_key;  // key_color converted for the destination depth
  bool color_mapping;
  const uint8_t* table;  // blend table of rows 26 to 28
  uint32_t channel_mask;
  uint8_t ramp[256];
};

// `op` is the normalised operation (it decides whether a ramp is built).
void PrepareBlitCtx(BlitCtx* c, const BlitParam* param, const RGBQUAD* dst_palette, const RGBQUAD* src_palette,
                    int src_bytes, int dst_bytes, const uint8_t* blend_table);
