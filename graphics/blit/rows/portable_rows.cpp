// The rows in plain C++, pixel by pixel through the operations of the kernel tables: the level
// every other falls back to, and the rest of a row the vector steps leave.
#include <algorithm>
#include <cstring>

#include "graphics/blit/pixel_ops.h"
#include "graphics/blit/rows/level_rows.h"

// Works out rows with plain integer code, one pixel or byte at a time, for whole rows and for
// leftovers. Blits reach these functions through the table at the end, while the SSE2 rows call
// them directly with the one to three pixels that do not fill a vector, passing pointers already
// moved on to the first of them. Such a call here has h = 1, so its steps of 0 do no harm.
void PortableSourceAlpha32To32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                               int h) {
  for (int y = 0; y < h; ++y, s += s_step, d += d_step)
    for (int i = 0; i < w; ++i) blitops::SourceAlpha<false>::Pixel<4, 4>(c, s + 4 * i, d + 4 * i, 0);
}

void PortableSourceAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  for (int i = 0; i < w; ++i) blitops::SourceAlpha<false>::Pixel<4, 3>(c, s + 4 * i, d + 3 * i, 0);
}

void PortableSourceAlphaBlitter32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s) {
  for (int x = 0; x < w; ++x) {
    // The product is taken before the shift: alpha 255 at weight 128 gives 32640 >> 8 = 127.
    const int k = s[4 * x + 3] * weight >> 8;
    for (int i = 0; i < 3; ++i) o[3 * x + i] = static_cast<uint8_t>(MixChannel(b[3 * x + i], s[4 * x + i], k));
  }
}

void PortableOverlayAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  blitops::BlendTableAlpha::TableRow<4, 3>(c, s, d, w);
}

void PortableGather32(const uint8_t* src, const int* off, int n, uint8_t* out) {
  // Offsets count bytes, not pixels, and memcpy allows any alignment.
  for (int i = 0; i < n; ++i) std::memcpy(out + 4 * i, src + off[i], 4);
}

void PortableArithmetic32To32(ArithmeticRow op, int k, const uint8_t* s, uint8_t* d, int w) {
  const int n = 4 * w;
  switch (op) {
    case ArithmeticRow::kAdd:
      // The sum is an int, so it is clamped before it narrows: 220 + (100 * 128 >> 8) = 270 is
      // stored as 255.
      for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(std::min(255, d[i] + (s[i] * k >> 8)));
      break;
    case ArithmeticRow::kSubtract:
      for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(std::max(0, d[i] - (s[i] * k >> 8)));
      break;
    // The bitwise operations ignore k.
    case ArithmeticRow::kAnd: for (int i = 0; i < n; ++i) d[i] &= s[i]; break;
    case ArithmeticRow::kOr: for (int i = 0; i < n; ++i) d[i] |= s[i]; break;
    case ArithmeticRow::kXor: for (int i = 0; i < n; ++i) d[i] ^= s[i]; break;
  }
}

void PortableRuleSoft32To32(const uint16_t* weight, const uint8_t* s, uint8_t* d, int w) {
  for (int x = 0; x < w; ++x, s += 4, d += 4) {
    const int k = weight[s[3]];
    for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(MixChannel(d[i], s[i], k));
  }
}

// Every field must be set: RowsOfLevel starts from this table, and a null here would remain
// wherever no higher level fills it. constinit has it ready before g_blit_rows is initialized from
// it.
constinit const BlitRows kPortableBlitRows = {
    .source_alpha_32_to_32 = PortableSourceAlpha32To32,
    .source_alpha_32_to_24 = PortableSourceAlpha32To24,
    .source_alpha_blitter_32_to_24 = PortableSourceAlphaBlitter32To24,
    .overlay_alpha_32_to_24 = PortableOverlayAlpha32To24,
    .gather_32 = PortableGather32,
    .arithmetic_32_to_32 = PortableArithmetic32To32,
    .rule_soft_32_to_32 = PortableRuleSoft32To32,
};
