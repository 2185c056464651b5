/*
 * Converts one request's colour, keys, levels and channel choice into the forms that the source
 * and destination depths need. Keys go through KeyForDepth, and a soft rule also gets its ramp
 * from BuildRuleRamp.
 */
#include "graphics/blit/blit_ctx.h"

#include "graphics/core/palette.h"

namespace {

uint32_t KeyForDepth(uint32_t key_color, int bytes) {
  if (bytes == 1) return ColorToIndex(key_color) & 0xff;
  const uint32_t rgb = ColorToRgb(key_color) & 0xffffff;
  if (bytes == 2) return Pack555(UnpackRgb(rgb));
  return rgb;
}

}  // namespace

void PrepareBlitCtx(BlitCtx* c, const BlitParam* param, const RGBQUAD* dst_palette, const RGBQUAD* src_palette,
                    int src_bytes, int dst_bytes, const uint8_t* blend_table) {
  // Static because c->param keeps this address after the return. A caller's own request is pointed
  // to as well, so it must outlive the context.
  static const BlitParam kCopy{};
  const BlitParam& p = param ? *param : kCopy;
  c->param = &p;
  c->dst_palette = dst_palette;
  c->src_palette = src_palette;
  c->level = p.level;
  c->level2 = p.level2;
  c->w1 = LevelWeight(p.level);
  c->w2 = LevelWeight(p.level2);
  const uint32_t rgb = ColorToRgb(p.color) & 0xffffff;
  c->color = UnpackRgb(rgb);
  c->color555 = Pack555(c->color);
  // Only 8-bit destinations read the colour as an index, and the nearest-colour search is the
  // dearest part of a small blit's set-up.
  c->color_index = dst_bytes == 1 ? static_cast<int>(ColorToIndex(p.color) & 0xff) : 0;
  c->color_map_index = dst_bytes == 1 && g_color_map ? g_color_map[c->color555] : 0;
  c->src_key = KeyForDepth(p.key_color, src_bytes);
  c->dst_key = KeyForDepth(p.key_color, dst_bytes);
  c->color_mapping = g_blit_color_mapping != 0;
  c->table = blend_table ? blend_table : g_multiply_table;
  // Bit 3 of sub, the alpha channel, counts only between two 32-bit planes: sub 9 gives 0xff0000ff
  // there, but 0x000000ff from 32 to 24 bits.
  if (dst_bytes == 2) c->channel_mask = g_channel_masks_555[p.sub & 7];
  else if (src_bytes == 4 && dst_bytes == 4) c->channel_mask = g_channel_masks_8888[p.sub & 15];
  else c->channel_mask = g_channel_masks_8888[p.sub & 7];
  // Other operations leave the ramp unwritten, so it must not be read for them.
  if (p.op == kBlitRuleSoft) BuildRuleRamp(p.level2, c->ramp, p.level);
}
