// Same-size opacity (Alpha, AlphaKey) and tint (Tint, TintKey). Own kernels use the weight
// level + 1; with [System] MMX on and equal depths the blitter class's rows serve instead.
#include "graphics/blit/blit.h"
#include "graphics/blit/blitter.h"
#include "graphics/blit/same_size/same_size.h"
#include "core/config.h"

namespace {

// Alpha and Tint share this list; a pair outside it, such as 8 onto 8, draws nothing while the
// call returns 1.
template <int S, int D>
constexpr bool kOpacityPairServed = (S == 4 && D == 4) || ((S == 3 || S == 4) && (D == 3 || D == 4)) ||
                                    (S == 2 && D == 2) || (S == 1 && (D == 3 || D == 4));

// A key word with a non-zero top byte means no key.
inline bool HasKey(uint32_t key) { return (key >> 24) == 0; }

template <int S>
inline bool SameSizeKeyHit(const uint8_t* s, uint32_t k) {
  // k must come from SameSizeKey with the same S: the top byte of a 32-bit pixel and bit 15 of a
  // 555 word are left out of the comparison.
  if constexpr (S == 4) return (Load32(s) & 0xffffff) == k;
  else if constexpr (S == 3) return BgrEquals(s, k);
  else if constexpr (S == 2) return ((Load16(s) ^ k) & 0x7fff) == 0;
  else return s[0] == k;
}

template <int S>
inline uint32_t SameSizeKey(uint32_t key) {
  if constexpr (S == 2) return Pack555(UnpackRgb(key));
  else if constexpr (S == 1) return key & 0xff;
  else return key & 0xffffff;
}

// Blitter-class call on equal depths; false when the pair has no class routine.
bool ClassAlpha(const SameSizeJob& j, int bytes, int level, bool key, uint32_t k) {
  // The destination goes in twice, as output and as background, so the class blends in place. A
  // false return, for a null impl or an unserved depth, sends the caller on to its own kernels.
  CDxBltMMX* b = g_blitter.impl;
  if (!b) return false;
  const int dp = static_cast<int>(j.dst_step), sp = static_cast<int>(j.src_step);
  if (key) {
    if (bytes == 4) b->KeyBlend32(level, j.w, j.h, j.dst, dp, j.dst, dp, j.src, sp, k);
    else if (bytes == 3) b->KeyBlend24(level, j.w, j.h, j.dst, dp, j.dst, dp, j.src, sp, k);
    else if (bytes == 2) b->KeyBlend555(level, j.w, j.h, j.dst, dp, j.dst, dp, j.src, sp, k);
    else return false;
  } else {
    if (bytes == 4) b->AlphaBlend32(level, j.w, j.h, j.dst, dp, j.dst, dp, j.src, sp);
    else if (bytes == 3) b->AlphaBlend24(level, j.w, j.h, j.dst, dp, j.dst, dp, j.src, sp);
    else if (bytes == 2) b->AlphaBlend555(level, j.w, j.h, j.dst, dp, j.dst, dp, j.src, sp);
    else return false;
  }
  return true;
}

// The tint routines take no background and no key: they get only the source, the colour and the
// level.
bool ClassTint(const SameSizeJob& j, int bytes, int level2, uint32_t colour) {
  CDxBltMMX* b = g_blitter.impl;
  if (!b) return false;
  const int dp = static_cast<int>(j.dst_step), sp = static_cast<int>(j.src_step);
  if (bytes == 4) b->AlphaColorBlend32(level2, j.w, j.h, j.dst, dp, j.src, sp, colour);
  else if (bytes == 3) b->AlphaColorBlend24(level2, j.w, j.h, j.dst, dp, j.src, sp, colour);
  else if (bytes == 2) b->AlphaColorBlend555(level2, j.w, j.h, j.dst, dp, j.src, sp, colour);
  else return false;
  return true;
}

}  // namespace

int AlphaBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int level, uint32_t key) {
  if (!dst || !src) return 0;
  if (level > 255) level = 255;
  // Zero opacity succeeds before any clipping, so even an empty area returns 1 here.
  if (level <= 0) return 1;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, nullptr, &job)) return 0;
  const int sb = src->depth / 8, db = dst->depth / 8;
  const bool has_key = HasKey(key);
  if (g_mmx && sb == db && sb >= 2) {
    // k is computed without regard to has_key; ClassAlpha reads it only on its key branch.
    const uint32_t k = sb == 2 ? Pack555(UnpackRgb(key)) : key & 0xffffff;
    if (ClassAlpha(job, sb, level, has_key, k)) return 1;
  }
  // wt runs from 2 to 256; at 256 the old pixel's share is 0 and p * 256 >> 8 gives the source
  // back exactly.
  const int wt = level + 1;
  const RGBQUAD* pal = BlitPalette(src);
  DispatchDepths(sb, db, [&](auto sc, auto dc) {
    constexpr int S = decltype(sc)::value, D = decltype(dc)::value;
    if constexpr (kOpacityPairServed<S, D>) {
      const uint32_t k = SameSizeKey<S>(key);
      // The same weight in 32nds for 5-bit fields: level 255 gives 32, level 127 gives 16.
      const int w5 = wt >> 3;
      RunSameSize<S, D>(job, [&](const uint8_t* s, uint8_t* d, int) {
        if (has_key && SameSizeKeyHit<S>(s, k)) return;
        if constexpr (S == 4 && D == 4) {
          Store32(d, LerpPixel(Load32(d), Load32(s), static_cast<uint32_t>(wt)));
        } else if constexpr (S == 2) {
          // The two shares are divided apart, so 31 over 31 at w5 = 16 gives 15 + 15 = 30.
          // TintBlit adds before its shift and gets 31.
          const Fields a = Split555(Load16(d)), b = Split555(Load16(s));
          Store16(d, Join555(Fields{a.b * (32 - w5) / 32 + b.b * w5 / 32, a.g * (32 - w5) / 32 + b.g * w5 / 32,
                                    a.r * (32 - w5) / 32 + b.r * w5 / 32}));
        } else {
          // S is a constant, so an 8-bit source takes its colours from the palette and never reads
          // s[1] or s[2], which belong to the next pixels or lie past the row.
          const uint8_t p[3] = {S == 1 ? pal[s[0]].rgbBlue : s[0], S == 1 ? pal[s[0]].rgbGreen : s[1],
                                S == 1 ? pal[s[0]].rgbRed : s[2]};
          for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>((d[i] * (256 - wt) + p[i] * wt) >> 8);
        }
      });
    }
  });
  return 1;
}

int TintBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int level2, uint32_t colour,
             uint32_t key) {
  if (!dst || !src) return 0;
  // Level 0 does not return early as in AlphaBlit, because the source must still reach the
  // destination.
  level2 = level2 > 255 ? 255 : level2 < 0 ? 0 : level2;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, nullptr, &job)) return 0;
  const int sb = src->depth / 8, db = dst->depth / 8;
  const bool has_key = HasKey(key);
  // ClassTint has no way to skip keyed pixels, so a key forces the kernels below.
  if (g_mmx && !has_key && sb == db && sb >= 2 && ClassTint(job, sb, level2, colour)) return 1;
  const int wt = level2 + 1;
  // Lowest byte first, matching the pixel's blue, green, red order. The fourth byte counts only
  // for 32 onto 32, which tints the top byte as well.
  const int c[4] = {static_cast<int>(colour & 0xff), static_cast<int>(colour >> 8 & 0xff),
                    static_cast<int>(colour >> 16 & 0xff), static_cast<int>(colour >> 24)};
  const RGBQUAD* pal = BlitPalette(src);
  DispatchDepths(sb, db, [&](auto sc, auto dc) {
    constexpr int S = decltype(sc)::value, D = decltype(dc)::value;
    if constexpr (kOpacityPairServed<S, D>) {
      const uint32_t k = SameSizeKey<S>(key);
      const int w5 = wt >> 3;
      // Cuts each 8-bit colour to a 5-bit field, 255 to 31.
      const Fields c5{c[0] >> 3, c[1] >> 3, c[2] >> 3};
      RunSameSize<S, D>(job, [&](const uint8_t* s, uint8_t* d, int) {
        if (has_key && SameSizeKeyHit<S>(s, k)) return;
        if constexpr (S == 4 && D == 4) {
          for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>((s[i] * (256 - wt) + c[i] * wt) >> 8);
        } else if constexpr (S == 2) {
          const Fields a = Split555(Load16(s));
          Store16(d, Join555(Fields{(a.b * (32 - w5) + c5.b * w5) >> 5, (a.g * (32 - w5) + c5.g * w5) >> 5,
                                    (a.r * (32 - w5) + c5.r * w5) >> 5}));
        } else {
          const uint8_t p[3] = {S == 1 ? pal[s[0]].rgbBlue : s[0], S == 1 ? pal[s[0]].rgbGreen : s[1],
                                S == 1 ? pal[s[0]].rgbRed : s[2]};
          for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>((p[i] * (256 - wt) + c[i] * wt) >> 8);
        }
      });
    }
  });
  return 1;
}
