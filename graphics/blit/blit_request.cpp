/*
 * Reduces a request to the operation and row number that will carry it out, and holds the constant
 * tables that go with this. NormalizeBlitRequest refuses requests with nothing to draw, swaps
 * special cases for simpler operations, then picks a blend table and a masked or plain row. The
 * order matters, because the level test must see the operation as it was requested.
 */
#include "graphics/blit/blit_request.h"

#include "graphics/core/math_tables.h"

const uint32_t g_blit_op_flags[kBlitOpCount] = {
    0x00, 0x08, 0x08, 0x02, 0x0a, 0x14, 0x1c, 0x02, 0x02, 0x02,  // 0-9
    0x16, 0x06, 0x06, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,  // 10-19
    0x02, 0x02, 0x01, 0x00, 0x12, 0x12, 0x17, 0x02, 0x02, 0x02,  // 20-29
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,                    // 30-36
};

// Each bit of the index opens one whole channel: blue, green, red, then alpha. Index 5 gives blue
// and red, 0x00ff00ff here and 0x7c1f in the 555 table.
const uint32_t g_channel_masks_8888[16] = {
    0x00000000, 0x000000ff, 0x0000ff00, 0x0000ffff, 0x00ff0000, 0x00ff00ff, 0x00ffff00, 0x00ffffff,
    0xff000000, 0xff0000ff, 0xff00ff00, 0xff00ffff, 0xffff0000, 0xffff00ff, 0xffffff00, 0xffffffff,
};
const uint16_t g_channel_masks_555[8] = {0x0000, 0x001f, 0x03e0, 0x03ff, 0x7c00, 0x7c1f, 0x7fe0, 0x7fff};

int g_blit_color_mapping = 0;
const uint8_t* g_stretch_blend_table = nullptr;

uint32_t GetBlitOpFlags(uint32_t op) {
  op &= 0xff;
  return op < static_cast<uint32_t>(kBlitOpCount) ? g_blit_op_flags[op] : 0;
}

// Returns 0 before writing any output. On success *blend_table is set only for colorize and the
// blend modes, so the caller must give it a starting value.
int NormalizeBlitRequest(const BlitParam* param, bool has_mask, BlitParam* out, int* row, const uint8_t** blend_table) {
  // Worked on as separate values and put together once: rewriting single bytes of a record held
  // in a register makes the processor wait for the bytes to meet again.
  BlitParam p{};
  if (param) p = *param;
  uint8_t op = p.op;
  if (op >= kBlitOpCount) return 0;
  if ((GetBlitOpFlags(op) & kBlitUsesLevel) && p.level == 0) return 0;
  if (op == kBlitAlpha && p.level == 255) op = kBlitCopy;
  if (op == kBlitAlphaKey && p.level == 255) op = kBlitSourceKey;
  if (op == kBlitTintSourceAlpha && p.level2 == 0) op = kBlitSourceAlpha;
  if (op == kBlitChannelCopy && (p.sub & 15) == 0) return 0;
  bool colorize_to_source_alpha = false;
  if (op == kBlitColorize) {
    // Holds the addresses of the table pointers, not their values, so each call sees the tables as
    // they are then.
    static uint8_t* const* const kColorizeTables[6] = {&g_multiply_table,   &g_overlay_table, &g_soft_light_table,
                                                       &g_hard_light_table, &g_dodge_table,   &g_burn_table};
    if (p.sub >= 1 && p.sub <= 6) {
      *blend_table = *kColorizeTables[p.sub - 1];
      if (p.level2 == 0) {
        op = kBlitSourceAlpha;
        colorize_to_source_alpha = true;
      }
    } else {
      op = kBlitSourceAlpha;
      // Remembered because a colorize reduced to source alpha keeps the plain row even when there
      // is a mask.
      colorize_to_source_alpha = true;
    }
  }
  if (op >= kBlitOverlay) {
    static uint8_t* const* const kModeTables[5] = {&g_overlay_table, &g_soft_light_table, &g_hard_light_table,
                                                   &g_dodge_table, &g_burn_table};
    *blend_table = *kModeTables[(op - kBlitOverlay) / 2];
    // The modes come in pairs, plain then alpha, that share a table: kBlitOverlay + 3 takes entry
    // 1, soft light, and becomes kBlitOverlayAlpha.
    op = (op - kBlitOverlay) % 2 == 0 ? kBlitOverlay : kBlitOverlayAlpha;
  }
  int r = op;
  const bool maskable = op == kBlitSourceAlpha || op == kBlitTintSourceAlpha || op == kBlitRule || op == kBlitRuleSoft;
  if (has_mask && maskable && !colorize_to_source_alpha) r = op + kMaskedRowOffset;
  *out = BlitParam{op, p.sub, p.level, p.level2, p.key_color, p.color};
  *row = r;
  return 1;
}

namespace {

// Built by the compiler: computing it at every start cost more than the rest of this file's work.
struct OverReciprocal {
  // One entry for each u up to 65025, holding 0xFFFFFFFF / u rounded down; q[255] is 0x01010101.
  uint32_t q[255 * 255 + 1];
  constexpr OverReciprocal() : q{} {
    q[0] = 0xFFFFFFFFu;  // never used: u is at least 255
    for (uint32_t u = 1; u <= 255 * 255; ++u) q[u] = 0xFFFFFFFFu / u;
  }
};
constexpr OverReciprocal g_over_reciprocal_table;

}  // namespace

const uint32_t* const g_over_reciprocal = g_over_reciprocal_table.q;

// Values below threshold give 255, then fall to 0 over width steps. With threshold 100 and width
// 50, 99 gives 255, 125 gives 255 - 127 = 128 and 150 gives 0. A width of 0 makes a hard edge and
// never reaches the division.
void BuildRuleRamp(int width, uint8_t out[256], int threshold) {
  for (int v = 0; v < 256; ++v) {
    int r;
    if (v < threshold) {
      r = 255;
    } else if (v >= threshold + width) {
      r = 0;
    } else {
      r = 255 + (255 * (threshold - v)) / width;  // truncation toward zero of a non-positive value
      r = r < 0 ? 0 : r > 255 ? 255 : r;
    }
    out[v] = static_cast<uint8_t>(r);
  }
}
