#include "graphics/blit/pixel_ops.h"

// GCC 12 takes the deliberately undefined registers inside its AVX-512 intrinsics for uninitialised
// values (a false warning).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "graphics/core/palette.h"
#include "platform/cpu.h"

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
  c->color555 = Pack555(c->color);
  // Only 8-bit destinations read the colour as an index, and the nearest-colour search is the
  // dearest part of a small blit's set-up.
  c->color_index = dst_bytes == 1 ? static_cast<int>(ColorToIndex(p.color) & 0xff) : 0;
  c->color_map_index = dst_bytes == 1 && g_color_map ? g_color_map[c->color555] : 0;
  c->src_key = KeyForDepth(p.key_color, src_bytes);
  c->dst_key = KeyForDepth(p.key_color, dst_bytes);
  c->color_mapping = g_blit_color_mapping != 0;
  c->table = blend_table ? blend_table : g_multiply_table;
  if (dst_bytes == 2) c->channel_mask = g_channel_masks_555[p.sub & 7];
  else if (src_bytes == 4 && dst_bytes == 4) c->channel_mask = g_channel_masks_8888[p.sub & 15];
  else c->channel_mask = g_channel_masks_8888[p.sub & 7];
  if (p.op == kBlitRuleSoft) BuildRuleRamp(p.level2, c->ramp, p.level);
}

int g_blit_avx2 = CpuHasAvx2() ? 1 : 0;
int g_blit_ssse3 = CpuHasSsse3() ? 1 : 0;
int g_blit_avx512 = CpuHasAvx512Ifma() ? 1 : 0;

namespace blitops {

namespace {

// Per (a, destination alpha) weights of the over-composite, so that a channel comes out as
//   floor((S * Qa + D * Qb + 2^16) / 2^32)   with Qa = q * 255 * a, Qb = q * dA * (255 - a),
// q = floor(0xFFFFFFFF / u): the same value CompositeOver32 computes from q * N (both products
// stay below 2^32). Each 32-bit weight is split in 16-bit halves stored with the top bit flipped,
// so that pmaddwd (signed) can multiply them; the flip is undone by a bias term. a = 0 and a = 255
// hold weights that give D and S exactly, so the vector loop needs no per-pixel branches. The new
// alpha is worked out instead (half the table, which crowds the pictures out of the cache).
struct OverWeights {
  alignas(16) uint32_t e[256 * 256][2];  // {high halves, low halves}
  OverWeights() {
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t da = 0; da < 256; ++da) {
        uint32_t qa, qb;
        if (a == 0) {
          qa = 0, qb = 0xFFFFFFFFu;
        } else if (a == 255) {
          qa = 0xFFFFFFFFu, qb = 0;
        } else {
          const uint32_t u = (255 - da) * a + 255 * da;
          const uint64_t q = 0xFFFFFFFFu / u;
          qa = static_cast<uint32_t>(q * 255 * a);
          qb = static_cast<uint32_t>(q * da * (255 - a));
        }
        uint32_t* out = e[a << 8 | da];
        out[0] = ((qa >> 16) ^ 0x8000) | ((qb >> 16) ^ 0x8000) << 16;
        out[1] = ((qa & 0xffff) ^ 0x8000) | ((qb & 0xffff) ^ 0x8000) << 16;
      }
  }
};
// Built on the first blend that needs it, not at start: most runs of the engine's tools never blend.
const OverWeights& OverWeightTable() {
  static const OverWeights* table = new OverWeights;
  return *table;
}

// One channel of four pixels: each lane of x holds S in its low and D in its high 16 bits.
inline __m128i OverChannel(__m128i x, __m128i hi, __m128i lo) {
  const __m128i bias = _mm_madd_epi16(x, _mm_set1_epi32(static_cast<int>(0x80008000u)));  // -32768 * (S + D)
  const __m128i ph = _mm_sub_epi32(_mm_madd_epi16(x, hi), bias);
  const __m128i pl = _mm_sub_epi32(_mm_madd_epi16(x, lo), bias);
  return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(ph, _mm_set1_epi32(1)), _mm_srli_epi32(pl, 16)), 16);
}

// Over an opaque destination (u = 255 * 255) the composite is floor(X' / 255) per channel with
// X = S * a + D * (255 - a) and X' = X - 1 from X = 16575 up (the reciprocal's rounding; checked
// for every X), and the alpha stays 255. Only 1 <= a <= 254 takes the - 1: a = 0 and a = 255 give
// D and S exactly. Two pixels per register, one 16-bit lane per byte; a16 holds each pixel's a in
// its four lanes.
inline __m128i OverOpaque2(__m128i s16, __m128i d16, __m128i a16) {
  const __m128i c255 = _mm_set1_epi16(255);
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(s16, a16), _mm_mullo_epi16(d16, _mm_sub_epi16(c255, a16)));
  const __m128i zero = _mm_setzero_si128();
  const __m128i partial =
      _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(a16, zero), _mm_cmpeq_epi16(a16, c255)), _mm_set1_epi16(-1));
  const __m128i small = _mm_cmpeq_epi16(_mm_subs_epu16(x, _mm_set1_epi16(16574)), zero);
  const __m128i xm = _mm_add_epi16(x, _mm_andnot_si128(small, partial));  // adds -1 where it applies
  return _mm_srli_epi16(_mm_mulhi_epu16(xm, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

inline __m128i OverOpaque4(__m128i sp, __m128i dp, __m128i a) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_or_si128(a, _mm_slli_epi32(a, 16));
  const __m128i lo = OverOpaque2(_mm_unpacklo_epi8(sp, zero), _mm_unpacklo_epi8(dp, zero), _mm_unpacklo_epi32(t, t));
  const __m128i hi = OverOpaque2(_mm_unpackhi_epi8(sp, zero), _mm_unpackhi_epi8(dp, zero), _mm_unpackhi_epi32(t, t));
  return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(static_cast<int>(0xff000000u)));
}

void SourceAlphaRow32Sse2(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  const OverWeights& weights = OverWeightTable();
  const __m128i w1 = _mm_set1_epi32(c.w1);
  const __m128i byte0 = _mm_set1_epi32(0xff);
  const __m128i byte1 = _mm_set1_epi32(0xff00);
  const __m128i byte2 = _mm_set1_epi32(0xff0000);
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= w; i += 4) {
    const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
    // a << 8 = (alpha * W) & 0xff00 (16-bit products fit: 255 * 256).
    const __m128i a8 = _mm_and_si128(_mm_mullo_epi16(_mm_srli_epi32(sp, 24), w1), byte1);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a8, zero)) == 0xffff) continue;  // four untouched pixels
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a8, byte1)) == 0xffff) {         // four whole copies
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), sp);
      continue;
    }
    const __m128i dp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 4 * i));
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(dp, opaque), opaque)) == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), OverOpaque4(sp, dp, _mm_srli_epi32(a8, 8)));
      continue;
    }
    alignas(16) uint32_t idx[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_or_si128(a8, _mm_srli_epi32(dp, 24)));
    const __m128i e0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights.e[idx[0]]));
    const __m128i e1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights.e[idx[1]]));
    const __m128i e2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights.e[idx[2]]));
    const __m128i e3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights.e[idx[3]]));
    // Transpose: one pixel per lane.
    const __m128i t01 = _mm_unpacklo_epi32(e0, e1), t23 = _mm_unpacklo_epi32(e2, e3);
    const __m128i hi = _mm_unpacklo_epi64(t01, t23), lo = _mm_unpackhi_epi64(t01, t23);
    // New alpha (u * 32897) >> 23 with u = 255 * a + dA * (255 - a); also right for a = 0 (dA) and
    // a = 255 (255).
    const __m128i a = _mm_srli_epi32(a8, 8), c255 = _mm_set1_epi32(255);
    const __m128i u =
        _mm_add_epi32(_mm_mullo_epi16(a, c255), _mm_mullo_epi16(_mm_srli_epi32(dp, 24), _mm_sub_epi32(c255, a)));
    const __m128i alpha = _mm_and_si128(_mm_slli_epi32(_mm_mulhi_epu16(u, _mm_set1_epi32(32897)), 17), opaque);
    const __m128i xb = _mm_or_si128(_mm_and_si128(sp, byte0), _mm_slli_epi32(_mm_and_si128(dp, byte0), 16));
    const __m128i xg =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(sp, 8), byte0), _mm_slli_epi32(_mm_and_si128(dp, byte1), 8));
    const __m128i xr = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(sp, 16), byte0), _mm_and_si128(dp, byte2));
    const __m128i rb = OverChannel(xb, hi, lo);
    const __m128i rg = OverChannel(xg, hi, lo);
    const __m128i rr = OverChannel(xr, hi, lo);
    const __m128i out =
        _mm_or_si128(_mm_or_si128(rb, _mm_slli_epi32(rg, 8)), _mm_or_si128(_mm_slli_epi32(rr, 16), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), out);
  }
  for (; i < w; ++i) SourceAlpha<false>::Pixel<4, 4>(c, s + 4 * i, d + 4 * i, 0);
}

// floor(0xFFFFFFFF / u) for eight u from 255 to 255 * 255: the float quotient of 2^32 / u, cut to
// an integer, is never below it and at most one above (the tests check every u), so one step down
// where the remainder comes out negative makes it exact. two32 holds 2^32, ones -1 in every lane.
__attribute__((target("avx2"))) inline __m256i OverQuotient8(__m256i u, __m256 two32, __m256i ones) {
  const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(two32, _mm256_cvtepi32_ps(u)));
  const __m256i r = _mm256_sub_epi32(ones, _mm256_mullo_epi32(q, u));  // 0xFFFFFFFF - q * u
  return _mm256_add_epi32(q, _mm256_srai_epi32(r, 31));                // r < 0: q - 1
}

// The constants of Over8, set up once per blit (built inside the loop they crowded out the work).
struct Over8Consts {
  __m256i w1, c255, ones, flip, one, k32897, alpha_mask, low_bytes, byte1;
  __m256 two32;
  // Over an opaque page (OverOpaque8).
  __m256i bias;         // 0x80 in every byte: a byte less 128 as a signed byte
  __m256i pick[2];      // each pixel's a twice in its colour lanes (0 in its alpha lane), for the
                        // low and high unpack
  __m256i weight_flip;  // 0xFF00 in every 16-bit lane: (a, a) to (a, 255 - a)
  __m256i large;        // X >= 16575 as Y = X - 32640 > -16066 (never in the alpha lanes)
  __m256i k32640, k8081;
};

// kFullLevel: each pixel's a is its source alpha (byte 3 of the pixel), else byte 0 of a vector
// worked out from it.
template <bool kFullLevel>
__attribute__((target("avx2"))) inline Over8Consts MakeOver8Consts(int w1) {
  Over8Consts k;
  k.w1 = _mm256_set1_epi32(w1);
  k.c255 = _mm256_set1_epi32(255);
  k.ones = _mm256_set1_epi32(-1);
  k.flip = _mm256_set1_epi32(static_cast<int>(0x80008000u));
  k.one = _mm256_set1_epi32(1);
  k.k32897 = _mm256_set1_epi32(32897);
  k.alpha_mask = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  k.low_bytes = _mm256_set1_epi32(0x00ff00ff);
  k.byte1 = _mm256_set1_epi32(0xff00);
  k.two32 = _mm256_set1_ps(4294967296.0f);
  k.bias = _mm256_set1_epi8(static_cast<char>(0x80));
  const char b = kFullLevel ? 3 : 0, z = -1;
  for (int half = 0; half < 2; ++half) {
    const char p0 = static_cast<char>(b + 8 * half), p1 = static_cast<char>(b + 8 * half + 4);
    k.pick[half] =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(p0, p0, p0, p0, p0, p0, z, z, p1, p1, p1, p1, p1, p1, z, z));
  }
  k.weight_flip = _mm256_set1_epi16(static_cast<short>(0xFF00));
  k.large = _mm256_set1_epi64x(0x7FFFC13EC13EC13Ell);  // -16066 in the colour lanes
  k.k32640 = _mm256_set1_epi16(32640);
  k.k8081 = _mm256_set1_epi16(static_cast<short>(0x8081));
  // Opaque to the compiler, which would otherwise build them again inside the loop.
  __asm__("" : "+x"(k.w1), "+x"(k.c255), "+x"(k.ones), "+x"(k.flip), "+x"(k.one), "+x"(k.k32897));
  __asm__("" : "+x"(k.alpha_mask), "+x"(k.low_bytes), "+x"(k.byte1), "+x"(k.two32));
  __asm__("" : "+x"(k.bias), "+x"(k.pick[0]), "+x"(k.pick[1]), "+x"(k.weight_flip), "+x"(k.large));
  __asm__("" : "+x"(k.k32640), "+x"(k.k8081));
  return k;
}

// Over an opaque destination (u = 255 * 255) the composite is floor(X' / 255) per channel with
// X = S * a + D * (255 - a) and X' = X - 1 from X = 16575 up (the reciprocal's rounding; checked
// for every X), and the alpha stays 255. Here every pixel takes the - 1; those with a = 0 or
// a = 255 must not, and the caller puts D or S back for them. X comes from one multiply-add of
// signed bytes: with S' = S - 128 and D' = D - 128, Y = a * S' + (255 - a) * D' = X - 32640 lies
// in -32640 .. 32385, so no lane saturates. src holds a where kFullLevel says (MakeOver8Consts).
// The alpha lanes take a = 0 and no - 1, so they come out as the page's alpha, 255.
__attribute__((target("avx2"), always_inline)) inline __m256i OverOpaque8(const Over8Consts& k, __m256i sp, __m256i dp,
                                                                          __m256i src) {
  const __m256i ss = _mm256_xor_si256(sp, k.bias), ds = _mm256_xor_si256(dp, k.bias);
  __m256i q[2];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const __m256i w = _mm256_xor_si256(_mm256_shuffle_epi8(src, k.pick[half]), k.weight_flip);
    const __m256i sd = half ? _mm256_unpackhi_epi8(ss, ds) : _mm256_unpacklo_epi8(ss, ds);  // S', D' pairs
    const __m256i y = _mm256_maddubs_epi16(w, sd);
    const __m256i x = _mm256_add_epi16(_mm256_add_epi16(y, k.k32640), _mm256_cmpgt_epi16(y, k.large));
    q[half] = _mm256_srli_epi16(_mm256_mulhi_epu16(x, k.k8081), 7);
  }
  return _mm256_packus_epi16(q[0], q[1]);
}

// Eight pixels at s onto eight at d. kFullLevel: the level's weight is 256, so a is the source
// alpha itself. The weights are those of the table above, worked out instead of looked up (a
// lookup per pixel cost more than the arithmetic); a = 0 and a = 255 get D and S whole at the end
// (their u may be 0, whose quotient is thrown away).
template <bool kFullLevel>
__attribute__((target("avx2"), always_inline)) inline void Over8(const Over8Consts& k, const uint8_t* s, uint8_t* d) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  __m256i a;
  if constexpr (kFullLevel) {
    // One test of the alpha bytes: all 0 (ZF) leaves the pixels, all 255 (CF) copies them.
    if (!_mm256_testnzc_si256(sp, k.alpha_mask)) {
      if (!_mm256_testz_si256(sp, k.alpha_mask)) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), sp);
      return;
    }
    a = _mm256_srli_epi32(sp, 24);
  } else {
    // Below the full level a stays under 255.
    a = _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(sp, 24), k.w1), 8);
    if (_mm256_testz_si256(a, a)) return;
  }
  const __m256i none = _mm256_cmpeq_epi32(a, zero);
  const __m256i whole = _mm256_cmpeq_epi32(a, k.c255);
  const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  if (_mm256_testc_si256(dp, k.alpha_mask)) {  // every destination alpha 255
    const __m256i out = OverOpaque8(k, sp, dp, kFullLevel ? sp : a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_blendv_epi8(_mm256_blendv_epi8(out, dp, none), sp, whole));
    return;
  }
  // u = (255 - dA) * a + 255 * dA = 255 * a + dA * (255 - a), below 2^16.
  const __m256i da = _mm256_srli_epi32(dp, 24);
  const __m256i wa = _mm256_mullo_epi16(a, k.c255), wb = _mm256_mullo_epi16(da, _mm256_sub_epi32(k.c255, a));
  const __m256i u = _mm256_add_epi32(wa, wb);
  const __m256i q = OverQuotient8(u, k.two32, k.ones);
  const __m256i qa = _mm256_mullo_epi32(q, wa), qb = _mm256_mullo_epi32(q, wb);
  const __m256i hi = _mm256_xor_si256(_mm256_blend_epi16(_mm256_srli_epi32(qa, 16), qb, 0xAA), k.flip);
  const __m256i lo = _mm256_xor_si256(_mm256_blend_epi16(qa, _mm256_slli_epi32(qb, 16), 0xAA), k.flip);
  // Each lane of x[c] holds channel c's S in its low and D in its high 16 bits.
  const __m256i sd = _mm256_blend_epi16(sp, _mm256_slli_epi32(dp, 16), 0xAA);  // S0 S1 D0 D1
  const __m256i x[3] = {_mm256_and_si256(sd, k.low_bytes), _mm256_and_si256(_mm256_srli_epi32(sd, 8), k.low_bytes),
                        _mm256_and_si256(_mm256_blend_epi16(_mm256_srli_epi32(sp, 16), dp, 0xAA), k.low_bytes)};
  // floor((S * Qa + D * Qb + 2^16) / 2^32) in bits 16-23 of t[c]; the flipped halves' bias is
  // -32768 * (S + D).
  __m256i t[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    const __m256i bias = _mm256_madd_epi16(x[c], k.flip);
    const __m256i ph = _mm256_sub_epi32(_mm256_madd_epi16(x[c], hi), bias);
    const __m256i pl = _mm256_sub_epi32(_mm256_madd_epi16(x[c], lo), bias);
    t[c] = _mm256_add_epi32(_mm256_add_epi32(ph, k.one), _mm256_srli_epi32(pl, 16));
  }
  // New alpha (u * 32897) >> 23; also right for a = 0 (dA) and a = 255 (255).
  const __m256i alpha = _mm256_and_si256(_mm256_slli_epi32(_mm256_mulhi_epu16(u, k.k32897), 17), k.alpha_mask);
  // t[2] < 2^24, so its top byte is clear.
  const __m256i rgb = _mm256_or_si256(_mm256_blend_epi16(_mm256_srli_epi32(t[0], 16), t[2], 0xAA),
                                      _mm256_and_si256(_mm256_srli_epi32(t[1], 8), k.byte1));
  const __m256i out = _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_or_si256(rgb, alpha), dp, none), sp, whole);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), out);
}

// The page lines of row d, w pixels, asked for ahead of their use (a line the row's end reaches
// into past the last 64-byte step is left to the processor: asking for it cost more).
inline void PrefetchRow(const uint8_t* d, int w) {
  for (int i = 0; i < 4 * w; i += 64) _mm_prefetch(reinterpret_cast<const char*>(d + i), _MM_HINT_T0);
}

// Rows ahead of the one being blended whose page lines are asked for, in blits up to
// kPrefetchMaxRowBytes wide: a small picture's rows lie a page's pitch apart, a stride the
// processor does not foresee in time, and the blend waited on every line. Wide rows it streams
// in by itself, and asking as well cost time there.
constexpr int kPrefetchRows = 3;
constexpr int kPrefetchMaxRowBytes = 1024;

// The distance in rows at which a blit w pixels wide and h rows high asks for its page lines
// (h: it does not ask).
inline int PrefetchDistance(int w, int h) { return 4 * int64_t{w} <= kPrefetchMaxRowBytes ? kPrefetchRows : h; }

// h rows of w pixels, rows s_step and d_step bytes apart: the set-up is paid once per blit, not
// once per row (sprites are small). A row's last pixels go through the same step from a copy made
// by masked loads, written back by a masked store: beyond the row the source is transparent, so
// the padding stays as it is, and the page opaque, which keeps an opaque page's row end on the
// short path.
template <bool kFullLevel>
__attribute__((target("avx2"))) void OverRows8(const Over8Consts& k, const uint8_t* s, int64_t s_step, uint8_t* d,
                                               int64_t d_step, int w, int h) {
  const int ahead = PrefetchDistance(w, h);
  for (int y = 0; y < h; ++y, s += s_step, d += d_step) {
    if (y + ahead < h) PrefetchRow(d + ahead * d_step, w);
    int i = 0;
    for (; i + 8 <= w; i += 8) Over8<kFullLevel>(k, s + 4 * i, d + 4 * i);
    if (i < w) {
      const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(w - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      alignas(32) uint8_t sb[32], db[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(sb),
                         _mm256_maskload_epi32(reinterpret_cast<const int*>(s + 4 * i), live));
      _mm256_store_si256(reinterpret_cast<__m256i*>(db),
                         _mm256_or_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(d + 4 * i), live),
                                         _mm256_andnot_si256(live, k.alpha_mask)));
      Over8<kFullLevel>(k, sb, db);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(d + 4 * i), live,
                             _mm256_load_si256(reinterpret_cast<const __m256i*>(db)));
    }
  }
}

__attribute__((target("avx2"))) void SourceAlphaRows32Avx2(const BlitCtx& c, const uint8_t* s, int64_t s_step,
                                                           uint8_t* d, int64_t d_step, int w, int h) {
  if (c.w1 == 256) OverRows8<true>(MakeOver8Consts<true>(c.w1), s, s_step, d, d_step, w, h);
  else OverRows8<false>(MakeOver8Consts<false>(c.w1), s, s_step, d, d_step, w, h);
}

#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,avx512ifma")))

// floor(0xFFFFFFFF / u) for sixteen u, as OverQuotient8 works it out.
AVX512_TARGET inline __m512i OverQuotient16(__m512i u) {
  const __m512i q = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_set1_ps(4294967296.0f), _mm512_cvtepi32_ps(u)));
  const __m512i r = _mm512_sub_epi32(_mm512_set1_epi32(-1), _mm512_mullo_epi32(q, u));
  return _mm512_add_epi32(q, _mm512_srai_epi32(r, 31));
}

// The constants of Over16, loaded once per blit. Each 64-bit lane holds an even pixel (low half)
// and the odd pixel after it, so every byte move stays within its 128-bit lane.
struct Over16Consts {
  __m512i w1, c255, ones, round, k32897, alpha_mask;
  __m512i pick[2][3];  // [odd][channel]: the channel byte of the lane's even or odd pixel to byte 0
  __m512i gather;      // byte 4 of the even lane's result to bytes 0-3, of the odd lane's to 4-7
};

struct OverGather {
  alignas(64) uint8_t g[64];
  constexpr OverGather() : g() {
    for (int i = 0; i < 64; ++i) g[i] = static_cast<uint8_t>((i / 4 % 2) * 64 + (i / 8) * 8 + 4);
  }
};
constexpr OverGather kOverGather;

AVX512_TARGET inline Over16Consts MakeOver16Consts(int w1) {
  Over16Consts k;
  k.w1 = _mm512_set1_epi32(w1);
  k.c255 = _mm512_set1_epi32(255);
  k.ones = _mm512_set1_epi32(-1);
  k.round = _mm512_set1_epi64(0x10000);
  k.k32897 = _mm512_set1_epi32(32897);
  k.alpha_mask = _mm512_set1_epi32(static_cast<int>(0xff000000u));
  for (int odd = 0; odd < 2; ++odd)
    for (int c = 0; c < 3; ++c) {
      const char b0 = static_cast<char>(4 * odd + c), b8 = static_cast<char>(8 + 4 * odd + c), z = -1;
      k.pick[odd][c] = _mm512_broadcast_i32x4(_mm_setr_epi8(b0, z, z, z, z, z, z, z, b8, z, z, z, z, z, z, z));
    }
  k.gather = _mm512_load_si512(kOverGather.g);
  return k;
}

// OverOpaque8 on sixteen pixels; those with a = 0 or a = 255 are left to the caller as well.
// kFullLevel: a is byte 3 of each pixel of src, else byte 0.
template <bool kFullLevel>
AVX512_TARGET inline __m512i OverOpaque16(__m512i sp, __m512i dp, __m512i src) {
  const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i ss = _mm512_xor_si512(sp, bias), ds = _mm512_xor_si512(dp, bias);
  constexpr char b = kFullLevel ? 3 : 0;
  __m512i q[2];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const char p0 = static_cast<char>(b + 8 * half), p1 = static_cast<char>(b + 8 * half + 4);
    const __m512i pick =
        _mm512_broadcast_i32x4(_mm_setr_epi8(p0, p0, p0, p0, p0, p0, p0, p0, p1, p1, p1, p1, p1, p1, p1, p1));
    const __m512i w = _mm512_xor_si512(_mm512_shuffle_epi8(src, pick), _mm512_set1_epi16(static_cast<short>(0xFF00)));
    const __m512i sd = half ? _mm512_unpackhi_epi8(ss, ds) : _mm512_unpacklo_epi8(ss, ds);
    const __m512i y = _mm512_maddubs_epi16(w, sd);  // X - 32640
    const __m512i x0 = _mm512_add_epi16(y, _mm512_set1_epi16(32640));
    const __m512i x = _mm512_mask_sub_epi16(x0, _mm512_cmpgt_epi16_mask(y, _mm512_set1_epi16(-16066)), x0,
                                            _mm512_set1_epi16(1));  // - 1 from X = 16575 up
    q[half] = _mm512_srli_epi16(_mm512_mulhi_epu16(x, _mm512_set1_epi16(static_cast<short>(0x8081))), 7);
  }
  return _mm512_or_si512(_mm512_packus_epi16(q[0], q[1]), _mm512_set1_epi32(static_cast<int>(0xff000000u)));
}

// Sixteen pixels at s onto sixteen at d; n < 16 takes the first n only. The weights are those of
// Over8 as Qa and Qb in 64-bit lanes (below 2^32), so that two 52-bit multiply-adds give
// S * Qa + D * Qb + 2^16 exactly (below 2^40), whose byte 4 is the channel.
// kFullLevel: the level's weight is 256, so a is the source alpha itself.
template <bool kFullLevel>
AVX512_TARGET inline void Over16(const Over16Consts& k, const uint8_t* s, uint8_t* d, int n) {
  const __mmask16 live = n >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << n) - 1);
  const __m512i sp = n >= 16 ? _mm512_loadu_si512(s) : _mm512_maskz_loadu_epi32(live, s);
  const __m512i a = kFullLevel ? _mm512_srli_epi32(sp, 24)
                               : _mm512_srli_epi32(_mm512_mullo_epi16(_mm512_srli_epi32(sp, 24), k.w1), 8);
  const __mmask16 none = _mm512_cmpeq_epi32_mask(a, _mm512_setzero_si512());
  const __mmask16 whole = _mm512_cmpeq_epi32_mask(a, k.c255);
  if (static_cast<__mmask16>(none | whole) == 0xffff) {
    if (none == 0xffff) return;
    if (static_cast<__mmask16>(whole | ~live) == 0xffff) {
      if (n >= 16) _mm512_storeu_si512(d, sp);
      else _mm512_mask_storeu_epi32(d, live, sp);
      return;
    }
  }
  const __m512i dp = n >= 16 ? _mm512_loadu_si512(d) : _mm512_maskz_loadu_epi32(live, d);
  const __m512i da = _mm512_srli_epi32(dp, 24);
  if (static_cast<__mmask16>(_mm512_cmpeq_epi32_mask(da, k.c255) | ~live) == 0xffff) {
    const __m512i out = _mm512_mask_mov_epi32(
        _mm512_mask_mov_epi32(OverOpaque16<kFullLevel>(sp, dp, kFullLevel ? sp : a), none, dp), whole, sp);
    if (n >= 16) _mm512_storeu_si512(d, out);
    else _mm512_mask_storeu_epi32(d, live, out);
    return;
  }
  // u = (255 - dA) * a + 255 * dA = 255 * a + dA * (255 - a), below 2^16.
  const __m512i wa0 = _mm512_mullo_epi16(a, k.c255), wb0 = _mm512_mullo_epi16(da, _mm512_sub_epi32(k.c255, a));
  const __m512i u = _mm512_add_epi32(wa0, wb0);
  // a = 0 and a = 255 take q = 2^32 - 1 with a factor 1 in place of 0, which gives the fixed
  // weights (D and S exactly); their u may be 0, whose quotient is thrown away.
  const __m512i q = _mm512_mask_mov_epi32(OverQuotient16(u), none | whole, k.ones);
  const __m512i one = _mm512_srli_epi32(k.ones, 31);
  const __m512i wa = _mm512_mask_mov_epi32(wa0, whole, one);
  const __m512i wb = _mm512_mask_mov_epi32(wb0, none, one);
  const __m512i qo = _mm512_srli_epi64(q, 32);
  const __m512i qa[2] = {_mm512_mul_epu32(q, wa), _mm512_mul_epu32(qo, _mm512_srli_epi64(wa, 32))};
  const __m512i qb[2] = {_mm512_mul_epu32(q, wb), _mm512_mul_epu32(qo, _mm512_srli_epi64(wb, 32))};
  __m512i ch[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) {
    __m512i r[2];
#pragma GCC unroll 2
    for (int odd = 0; odd < 2; ++odd)
      r[odd] = _mm512_madd52lo_epu64(_mm512_madd52lo_epu64(k.round, _mm512_shuffle_epi8(sp, k.pick[odd][c]), qa[odd]),
                                     _mm512_shuffle_epi8(dp, k.pick[odd][c]), qb[odd]);
    ch[c] = _mm512_maskz_permutex2var_epi8(0x1111111111111111ull << c, r[0], k.gather, r[1]);
  }
  // New alpha (u * 32897) >> 23 in byte 3; right for a = 0 (dA) and 255 (255) too.
  const __m512i alpha = _mm512_slli_epi32(_mm512_mulhi_epu16(u, k.k32897), 17);
  const __m512i out = _mm512_ternarylogic_epi32(_mm512_ternarylogic_epi32(ch[0], ch[1], ch[2], 0xFE), alpha,
                                                k.alpha_mask, 0xF8);  // ch0 | ch1 | ch2, then | (alpha & mask)
  if (n >= 16) _mm512_storeu_si512(d, out);
  else _mm512_mask_storeu_epi32(d, live, out);
}

AVX512_TARGET void SourceAlphaRows32Avx512(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d,
                                           int64_t d_step, int w, int h) {
  const Over16Consts k = MakeOver16Consts(c.w1);
  const int ahead = PrefetchDistance(w, h);
  if (c.w1 == 256) {
    for (int y = 0; y < h; ++y, s += s_step, d += d_step) {
      if (y + ahead < h) PrefetchRow(d + ahead * d_step, w);
      for (int i = 0; i < w; i += 16) Over16<true>(k, s + 4 * i, d + 4 * i, w - i);
    }
    return;
  }
  for (int y = 0; y < h; ++y, s += s_step, d += d_step) {
    if (y + ahead < h) PrefetchRow(d + ahead * d_step, w);
    for (int i = 0; i < w; i += 16) Over16<false>(k, s + 4 * i, d + 4 * i, w - i);
  }
}

}  // namespace

AVX512_TARGET void OverReciprocal16(const uint32_t u[16], uint32_t q[16]) {
  const __m512i uv = _mm512_loadu_si512(u);
  _mm512_storeu_si512(q, OverQuotient16(_mm512_max_epi32(uv, _mm512_set1_epi32(1))));
}

__attribute__((target("avx2"))) void OverReciprocal8(const uint32_t u[8], uint32_t q[8]) {
  const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(q),
      OverQuotient8(_mm256_max_epi32(uv, _mm256_set1_epi32(1)), _mm256_set1_ps(4294967296.0f), _mm256_set1_epi32(-1)));
}

void SourceAlphaRow32(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  if (g_blit_avx2 && g_blit_avx512) SourceAlphaRows32Avx512(c, s, 0, d, 0, w, 1);
  else if (g_blit_avx2) SourceAlphaRows32Avx2(c, s, 0, d, 0, w, 1);
  else SourceAlphaRow32Sse2(c, s, d, w);
}

void SourceAlphaRows32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w, int h) {
  if (g_blit_avx2 && g_blit_avx512) {
    SourceAlphaRows32Avx512(c, s, s_step, d, d_step, w, h);
    return;
  }
  if (g_blit_avx2) {
    SourceAlphaRows32Avx2(c, s, s_step, d, d_step, w, h);
    return;
  }
  const int ahead = PrefetchDistance(w, h);
  for (int y = 0; y < h; ++y) {
    if (y + ahead < h) PrefetchRow(d + (y + ahead) * d_step, w);
    SourceAlphaRow32Sse2(c, s + y * s_step, d + y * d_step, w);
  }
}

namespace {

// The weight of each of four source pixels in 32-bit lanes: a = alpha * weight >> 8, then
// LevelWeight(a) under the stretch rule, a itself under the blitter rule.
template <bool kLevelWeight>
__attribute__((target("ssse3"))) inline __m128i BlendWeights4(__m128i sp, __m128i weight) {
  const __m128i a = _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(sp, 24), weight), 8);
  if constexpr (kLevelWeight)
    return _mm_add_epi32(_mm_add_epi32(a, _mm_set1_epi32(1)), _mm_cmpeq_epi32(a, _mm_setzero_si128()));
  else return a;
}

// Four pixels: back (spread to 32-bit lanes) moved toward the source by k per pixel in 16-bit lanes
// as (b * (256 - k) + s * k) >> 8, which is MixChannel, then packed back to 12 bytes.
__attribute__((target("ssse3"))) inline __m128i Blend4To24(__m128i sp, __m128i bp, __m128i k32) {
  const __m128i zero = _mm_setzero_si128(), c256 = _mm_set1_epi16(256);
  const __m128i k16 = _mm_or_si128(k32, _mm_slli_epi32(k32, 16));
  const __m128i klo = _mm_unpacklo_epi32(k16, k16), khi = _mm_unpackhi_epi32(k16, k16);
  const __m128i lo =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(bp, zero), _mm_sub_epi16(c256, klo)),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(sp, zero), klo)),
                     8);
  const __m128i hi =
      _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(bp, zero), _mm_sub_epi16(c256, khi)),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(sp, zero), khi)),
                     8);
  const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return _mm_shuffle_epi8(_mm_packus_epi16(lo, hi), gather);
}

__attribute__((target("ssse3"))) inline void Store12(uint8_t* o, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
  const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  std::memcpy(o + 8, &tail, 4);
}

template <bool kLevelWeight>
__attribute__((target("ssse3"))) int BlendRow32To24Ssse3(int weight, int w, uint8_t* o, const uint8_t* b,
                                                         const uint8_t* s) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i vw = _mm_set1_epi32(weight);
  int x = 0;
  for (; x + 6 <= w; x += 4) {  // the 16-byte background load stays inside the row
    const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
    const __m128i bp = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 3 * x)), spread);
    Store12(o + 3 * x, Blend4To24(sp, bp, BlendWeights4<kLevelWeight>(sp, vw)));
  }
  return x;
}

// The same on eight pixels per step, each 128-bit half as above.
template <bool kLevelWeight>
__attribute__((target("avx2"))) int BlendRow32To24Avx2(int weight, int w, uint8_t* o, const uint8_t* b,
                                                       const uint8_t* s) {
  const __m256i spread =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  const __m256i gather =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m256i vw = _mm256_set1_epi32(weight), zero = _mm256_setzero_si256(), c256 = _mm256_set1_epi16(256);
  int x = 0;
  for (; x + 10 <= w; x += 8) {  // the second 16-byte background load stays inside the row
    const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
    const __m256i bp = _mm256_shuffle_epi8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 3 * x + 12),
                                                               reinterpret_cast<const __m128i*>(b + 3 * x)),
                                           spread);
    __m256i k32 = _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(sp, 24), vw), 8);
    if constexpr (kLevelWeight)
      k32 = _mm256_add_epi32(_mm256_add_epi32(k32, _mm256_set1_epi32(1)), _mm256_cmpeq_epi32(k32, zero));
    const __m256i k16 = _mm256_or_si256(k32, _mm256_slli_epi32(k32, 16));
    const __m256i klo = _mm256_unpacklo_epi32(k16, k16), khi = _mm256_unpackhi_epi32(k16, k16);
    const __m256i lo = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(bp, zero), _mm256_sub_epi16(c256, klo)),
                         _mm256_mullo_epi16(_mm256_unpacklo_epi8(sp, zero), klo)),
        8);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(bp, zero), _mm256_sub_epi16(c256, khi)),
                         _mm256_mullo_epi16(_mm256_unpackhi_epi8(sp, zero), khi)),
        8);
    const __m256i out = _mm256_shuffle_epi8(_mm256_packus_epi16(lo, hi), gather);
    Store12(o + 3 * x, _mm256_castsi256_si128(out));
    Store12(o + 3 * x + 12, _mm256_extracti128_si256(out, 1));
  }
  return x;
}

// The overlay table's value worked out for sixteen (s, d) byte pairs in 16-bit lanes: with
// d >= 128 both bytes and the result are flipped (x ^ 255 = 255 - x), which leaves one formula,
// floor(2 * s * d / 255) with d <= 127, so p = s * d <= 255 * 127. There (p * 0x8081) >> 22 is
// exact: it exceeds 2 * p / 255 by p * 127 / (255 * 2^22), less than the 1/255 that the fraction
// of 2 * p / 255 always leaves below the next integer while p < 33026.
__attribute__((target("avx2"))) inline __m256i Overlay16(__m256i s16, __m256i d16) {
  const __m256i flip = _mm256_and_si256(_mm256_cmpgt_epi16(d16, _mm256_set1_epi16(127)), _mm256_set1_epi16(255));
  const __m256i p = _mm256_mullo_epi16(_mm256_xor_si256(s16, flip), _mm256_xor_si256(d16, flip));
  const __m256i t = _mm256_srli_epi16(_mm256_mulhi_epu16(p, _mm256_set1_epi16(static_cast<short>(0x8081))), 6);
  return _mm256_xor_si256(t, flip);
}

// Row 28 with the overlay table from 32 onto 24 bits, eight pixels at s onto eight at d: the
// table's values as above, then each pixel moved toward them by LevelWeight(alpha * weight >> 8) as
// MixByte does (kFullLevel: the weight is 256, so alpha * weight >> 8 is the alpha itself). Reads 28
// bytes at d; each 128-bit half of the result holds four pixels' 12 bytes.
template <bool kFullLevel>
__attribute__((target("avx2"), always_inline)) inline __m256i Overlay8To24(__m256i vw, const uint8_t* s,
                                                                           const uint8_t* d) {
  const __m256i spread =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  const __m256i gather =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i sp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i bp = _mm256_shuffle_epi8(
      _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(d + 12), reinterpret_cast<const __m128i*>(d)), spread);
  __m256i k32 =
      kFullLevel ? _mm256_srli_epi32(sp, 24) : _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(sp, 24), vw), 8);
  k32 = _mm256_add_epi32(_mm256_add_epi32(k32, _mm256_set1_epi32(1)), _mm256_cmpeq_epi32(k32, zero));
  const __m256i k16 = _mm256_or_si256(k32, _mm256_slli_epi32(k32, 16));
  const __m256i klo = _mm256_unpacklo_epi32(k16, k16), khi = _mm256_unpackhi_epi32(k16, k16);
  const __m256i dlo = _mm256_unpacklo_epi8(bp, zero), dhi = _mm256_unpackhi_epi8(bp, zero);
  const __m256i tlo = Overlay16(_mm256_unpacklo_epi8(sp, zero), dlo);
  const __m256i thi = Overlay16(_mm256_unpackhi_epi8(sp, zero), dhi);
  // d * (256 - k) + t * k as d * 256 + (t - d) * k: the sum lies in 0 .. 255 * 256, so the 16-bit
  // lanes may wrap on the way.
  const __m256i lo = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_slli_epi16(dlo, 8), _mm256_mullo_epi16(_mm256_sub_epi16(tlo, dlo), klo)), 8);
  const __m256i hi = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_slli_epi16(dhi, 8), _mm256_mullo_epi16(_mm256_sub_epi16(thi, dhi), khi)), 8);
  return _mm256_shuffle_epi8(_mm256_packus_epi16(lo, hi), gather);
}

template <bool kFullLevel>
__attribute__((target("avx2"), always_inline)) inline void Overlay8To24Store(__m256i vw, __m256i join, const uint8_t* s,
                                                                             uint8_t* d) {
  const __m256i out = _mm256_permutevar8x32_epi32(Overlay8To24<kFullLevel>(vw, s, d), join);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(out, 1));
}

// The whole row. Sixteen pixels a step make 48 bytes stored as 32 + 16 (fewer stores split across
// cache lines); then eight, and the last pixels go through the same step from a padded copy (the
// plain per-pixel path cost more than the copy).
template <bool kFullLevel>
__attribute__((target("avx2"))) int OverlayRows8To24(int weight, int w, uint8_t* d, const uint8_t* s) {
  const __m256i vw = _mm256_set1_epi32(weight);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);       // 24 bytes side by side
  const __m256i join_next = _mm256_setr_epi32(2, 4, 5, 6, 3, 7, 0, 1);  // bytes 8-23, then 0-7 on top
  int x = 0;
  for (; x + 18 <= w; x += 16) {  // the loads, 52 bytes at d, stay inside the row
    const __m256i first = _mm256_permutevar8x32_epi32(Overlay8To24<kFullLevel>(vw, s + 4 * x, d + 3 * x), join);
    const __m256i next =
        _mm256_permutevar8x32_epi32(Overlay8To24<kFullLevel>(vw, s + 4 * x + 32, d + 3 * x + 24), join_next);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x), _mm256_blend_epi32(first, next, 0xC0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x + 32), _mm256_castsi256_si128(next));
  }
  for (; x + 10 <= w; x += 8) Overlay8To24Store<kFullLevel>(vw, join, s + 4 * x, d + 3 * x);
  for (; x < w; x += 8) {
    const int n = std::min(8, w - x);
    alignas(32) uint8_t sb[32] = {}, db[32] = {};
    std::memcpy(sb, s + 4 * x, static_cast<size_t>(n) * 4);
    std::memcpy(db, d + 3 * x, static_cast<size_t>(n) * 3);
    Overlay8To24Store<kFullLevel>(vw, join, sb, db);
    std::memcpy(d + 3 * x, db, static_cast<size_t>(n) * 3);
  }
  return w;
}

__attribute__((target("avx2"))) int OverlayAlphaRow32To24Avx2(int weight, int w, uint8_t* d, const uint8_t* s) {
  return weight == 256 ? OverlayRows8To24<true>(weight, w, d, s) : OverlayRows8To24<false>(weight, w, d, s);
}

// Overlay16 on thirty-two byte pairs.
AVX512_TARGET inline __m512i Overlay32(__m512i s16, __m512i d16) {
  const __mmask32 high = _mm512_cmpgt_epi16_mask(d16, _mm512_set1_epi16(127));
  const __m512i flip = _mm512_maskz_mov_epi16(high, _mm512_set1_epi16(255));
  const __m512i p = _mm512_mullo_epi16(_mm512_xor_si512(s16, flip), _mm512_xor_si512(d16, flip));
  const __m512i t = _mm512_srli_epi16(_mm512_mulhi_epu16(p, _mm512_set1_epi16(static_cast<short>(0x8081))), 6);
  return _mm512_xor_si512(t, flip);
}

// OverlayAlphaRow32To24Avx2 sixteen pixels a step, the whole row: the 48 bytes of the page go to
// and from 32-bit lanes through one byte permute each, and the row's end through masked moves.
struct Permutes24 {
  alignas(64) uint8_t spread[64];  // 3 bytes a pixel to 4
  alignas(64) uint8_t gather[64];  // and back
  constexpr Permutes24() : spread(), gather() {
    for (int i = 0; i < 64; ++i) {
      spread[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : i / 4 * 3 + i % 4);
      gather[i] = static_cast<uint8_t>(i < 48 ? i / 3 * 4 + i % 3 : 0);
    }
  }
};
constexpr Permutes24 kPermutes24;

AVX512_TARGET int OverlayAlphaRow32To24Avx512(int weight, int w, uint8_t* d, const uint8_t* s) {
  const __m512i spread = _mm512_load_si512(kPermutes24.spread), gather = _mm512_load_si512(kPermutes24.gather);
  const __m512i vw = _mm512_set1_epi32(weight), zero = _mm512_setzero_si512();
  for (int x = 0; x < w; x += 16) {
    const int n = std::min(16, w - x);
    const __mmask16 live = static_cast<__mmask16>((1u << n) - 1);
    const __mmask64 bytes = (uint64_t{1} << (3 * n)) - 1;
    const __m512i sp = _mm512_maskz_loadu_epi32(live, s + 4 * x);
    const __m512i bp = _mm512_permutexvar_epi8(spread, _mm512_maskz_loadu_epi8(bytes, d + 3 * x));
    const __m512i k0 = _mm512_srli_epi32(_mm512_mullo_epi16(_mm512_srli_epi32(sp, 24), vw), 8);
    const __m512i k32 = _mm512_mask_add_epi32(k0, _mm512_test_epi32_mask(k0, k0), k0, _mm512_set1_epi32(1));
    const __m512i k16 = _mm512_or_si512(k32, _mm512_slli_epi32(k32, 16));
    const __m512i klo = _mm512_unpacklo_epi32(k16, k16), khi = _mm512_unpackhi_epi32(k16, k16);
    const __m512i dlo = _mm512_unpacklo_epi8(bp, zero), dhi = _mm512_unpackhi_epi8(bp, zero);
    const __m512i tlo = Overlay32(_mm512_unpacklo_epi8(sp, zero), dlo);
    const __m512i thi = Overlay32(_mm512_unpackhi_epi8(sp, zero), dhi);
    // d * 256 + (t - d) * k lies in 0 .. 255 * 256; the 16-bit lanes may wrap on the way.
    const __m512i lo = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_slli_epi16(dlo, 8), _mm512_mullo_epi16(_mm512_sub_epi16(tlo, dlo), klo)), 8);
    const __m512i hi = _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_slli_epi16(dhi, 8), _mm512_mullo_epi16(_mm512_sub_epi16(thi, dhi), khi)), 8);
    const __m512i out = _mm512_permutexvar_epi8(gather, _mm512_packus_epi16(lo, hi));
    if (n == 16) {  // plain stores: the next step's load must not wait behind a masked store
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * x), _mm512_castsi512_si256(out));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x + 32), _mm512_extracti32x4_epi32(out, 2));
    } else {
      _mm512_mask_storeu_epi8(d + 3 * x, bytes, out);
    }
  }
  return w;
}

template <bool kLevelWeight>
int BlendRow32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s) {
  int x = 0;
  if (g_blit_avx2) x = BlendRow32To24Avx2<kLevelWeight>(weight, w, o, b, s);
  if (g_blit_ssse3) x += BlendRow32To24Ssse3<kLevelWeight>(weight, w - x, o + 3 * x, b + 3 * x, s + 4 * x);
  return x;
}

__attribute__((target("avx2"))) void GatherPixels32Avx2(const uint8_t* src, const int* off, int n, uint8_t* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(off + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i),
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), o, 1));
  }
  for (; i < n; ++i) std::memcpy(out + 4 * i, src + off[i], 4);
}

}  // namespace

void SourceAlphaRow32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) {
  for (int x = BlendRow32To24<true>(c.w1, w, d, d, s); x < w; ++x)
    SourceAlpha<false>::Pixel<4, 3>(c, s + 4 * x, d + 3 * x, 0);
}

int OverlayAlphaRow32To24(int weight, int w, uint8_t* d, const uint8_t* s) {
  if (g_blit_avx2 && g_blit_avx512) return OverlayAlphaRow32To24Avx512(weight, w, d, s);
  return g_blit_avx2 ? OverlayAlphaRow32To24Avx2(weight, w, d, s) : 0;
}

int SourceAlphaRowBlitter24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s) {
  return BlendRow32To24<false>(weight, w, o, b, s);
}

void GatherPixels32(const uint8_t* src, const int* off, int n, uint8_t* out) {
  if (g_blit_avx2) {
    GatherPixels32Avx2(src, off, n, out);
    return;
  }
  for (int i = 0; i < n; ++i) std::memcpy(out + 4 * i, src + off[i], 4);
}

}  // namespace blitops
