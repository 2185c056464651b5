#include "graphics/blit/pixel_ops.h"

#include <emmintrin.h>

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
  c->color_index = static_cast<int>(ColorToIndex(p.color) & 0xff);
  c->color555 = Pack555(c->color);
  c->color_map_index = g_color_map ? g_color_map[c->color555] : 0;
  c->src_key = KeyForDepth(p.key_color, src_bytes);
  c->dst_key = KeyForDepth(p.key_color, dst_bytes);
  c->color_mapping = g_blit_color_mapping != 0;
  c->table = blend_table ? blend_table : g_multiply_table;
  if (dst_bytes == 2) c->channel_mask = g_channel_masks_555[p.sub & 7];
  else if (src_bytes == 4 && dst_bytes == 4) c->channel_mask = g_channel_masks_8888[p.sub & 15];
  else c->channel_mask = g_channel_masks_8888[p.sub & 7];
  if (p.op == kBlitRuleSoft) BuildRuleRamp(p.level2, c->ramp, p.level);
}

namespace blitops {

void SourceAlphaRow32(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  const __m128i w1 = _mm_set1_epi32(c.w1);
  const __m128i c255 = _mm_set1_epi32(255);
  const __m128i low8 = _mm_set1_epi32(0xff);
  const __m128i round = _mm_set_epi32(0, 0x10000, 0, 0x10000);
  int i = 0;
  for (; i + 4 <= w; i += 4) {
    const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
    const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
    // a = alpha * W >> 8 (16-bit products fit: 255 * 256).
    const __m128i a = _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(sp, 24), w1), 8);
    const __m128i da = _mm_srli_epi32(dp, 24);
    const __m128i is0 = _mm_cmpeq_epi32(a, _mm_setzero_si128());
    const __m128i is255 = _mm_cmpeq_epi32(a, c255);
    if (_mm_movemask_epi8(_mm_or_si128(is0, is255)) == 0xffff) {
      // Only whole copies and untouched pixels: no arithmetic.
      const __m128i out = _mm_or_si128(_mm_and_si128(is255, sp), _mm_andnot_si128(is255, dp));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), out);
      continue;
    }
    // u = (255 - da) * a + 255 * da; all lanes below 2^16, so 16-bit multiplies of the low halves do.
    const __m128i inv_da = _mm_sub_epi32(c255, da);
    const __m128i u = _mm_add_epi32(_mm_mullo_epi16(inv_da, a), _mm_mullo_epi16(c255, da));
    alignas(16) uint32_t uv[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(uv), u);
    const __m128i q = _mm_set_epi32(static_cast<int>(g_over_reciprocal[uv[3]]), static_cast<int>(g_over_reciprocal[uv[2]]),
                                    static_cast<int>(g_over_reciprocal[uv[1]]), static_cast<int>(g_over_reciprocal[uv[0]]));
    const __m128i q_odd = _mm_srli_epi64(q, 32);
    // sa = a * 255, dw = da * (255 - a): below 2^16.
    const __m128i sa = _mm_mullo_epi16(a, c255);
    const __m128i dw = _mm_mullo_epi16(da, _mm_sub_epi32(c255, a));
    __m128i out = _mm_setzero_si128();
    for (int ch = 0; ch < 3; ++ch) {
      const __m128i sc = _mm_and_si128(_mm_srli_epi32(sp, 8 * ch), low8);
      const __m128i dc = _mm_and_si128(_mm_srli_epi32(dp, 8 * ch), low8);
      // n = sc * sa + dc * dw in 32 bits (below 2^25): products of 16-bit values need the
      // 32x32 multiply, done as even and odd lanes.
      const __m128i n_even = _mm_add_epi64(_mm_mul_epu32(sc, sa), _mm_mul_epu32(dc, dw));
      const __m128i n_odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(sc, 32), _mm_srli_epi64(sa, 32)),
                                          _mm_mul_epu32(_mm_srli_epi64(dc, 32), _mm_srli_epi64(dw, 32)));
      const __m128i r_even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(q, n_even), round), 32);
      const __m128i r_odd = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(q_odd, n_odd), round), 32);
      const __m128i r = _mm_and_si128(_mm_or_si128(r_even, _mm_slli_epi64(r_odd, 32)), low8);
      out = _mm_or_si128(out, _mm_slli_epi32(r, 8 * ch));
    }
    // Alpha: (u * 32897) >> 23, as two 32-bit products (u < 2^16).
    const __m128i k = _mm_set1_epi32(32897);
    const __m128i al_even = _mm_srli_epi64(_mm_mul_epu32(u, k), 23);
    const __m128i al_odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(u, 32), k), 23);
    const __m128i al = _mm_and_si128(_mm_or_si128(al_even, _mm_slli_epi64(al_odd, 32)), low8);
    out = _mm_or_si128(out, _mm_slli_epi32(al, 24));
    out = _mm_or_si128(_mm_and_si128(is255, sp), _mm_andnot_si128(is255, out));
    out = _mm_or_si128(_mm_and_si128(is0, dp), _mm_andnot_si128(is0, out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), out);
  }
  for (; i < w; ++i) SourceAlpha<false>::Pixel<4, 4>(c, s + 4 * i, d + 4 * i, 0);
}

}  // namespace blitops
