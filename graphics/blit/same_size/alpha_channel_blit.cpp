// Same-size source-alpha, destination-alpha and both-alpha copies, and the masked source-alpha
// copy. Full level has its own rule (a + 1 weights); partial levels use k = (a + 1) * L / 256.
#include "graphics/blit/blit.h"
#include "graphics/blit/blitter.h"
#include "graphics/blit/pixel_ops.h"
#include "graphics/blit/same_size/same_size.h"
#include "core/config.h"

namespace {

// The SourceAlpha weight rule of the same-size path; -1 = leave, 256 = copy, else a MixChannel weight.
inline int SourceAlphaWeight(int a, int level, int l1) {
  // Only full level can return 256, the copy code. Below it the largest result is 256 * 255 >> 8 =
  // 255, so the code never clashes with a weight. At level 127, l1 is 128 and alpha 128 gives 129
  // * 128 >> 8 = 64.
  if (a == 0) return -1;
  if (level == 255) return a == 255 ? 256 : a + 1;
  return (a + 1) * l1 >> 8;
}

// The colour bytes of s onto d by a SourceAlphaWeight.
inline void PutWeightedBgr(uint8_t* d, const uint8_t* s, int k) {
  if (k < 0) return;
  if (k == 256) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  } else {
    MixBgr(d, s, k);
  }
}

// k is the share of the second argument in 256ths. Source-alpha callers pass the destination
// first, destination-alpha callers pass it second.
inline uint32_t MixWords555(uint32_t d, uint32_t s, int k) { return Join555(MixFields(Split555(d), Split555(s), k)); }

}  // namespace

void MmxSourceAlphaBlend(int level, int w, int h, uint8_t* out, int out_row_step, const uint8_t* back,
                         int back_row_step, const uint8_t* src, int src_row_step) {
  // Stretches 0..255 to 0..256, so that full level multiplies alpha by exactly one: 255 becomes
  // 256, 128 becomes 129 and 127 stays 127.
  const int lw = level + (level >> 7);
  for (int y = 0; y < h; ++y) {
    uint8_t* o = out + static_cast<int64_t>(y) * out_row_step;
    const uint8_t* b = back + static_cast<int64_t>(y) * back_row_step;
    const uint8_t* s = src + static_cast<int64_t>(y) * src_row_step;
    g_blit_rows.source_alpha_blitter_32_to_24(lw, w, o, b, s);
  }
}

// flags picks whose alpha decides: 1 the source's, 2 the destination's, 3 both through a table.
// Null planes and an empty clipped area return 0, while a flag or depth pair with no branch here
// draws nothing and returns 1.
int AlphaChannelBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int flags, int level) {
  if (!dst || !src) return 0;
  if (level > 255) level = 255;
  if (level < 0) level = 0;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, nullptr, &job)) return 0;
  const int sb = src->depth / 8, db = dst->depth / 8;
  const int l1 = level + 1;
  if (flags == 1) {
    if (sb == 4 && db == 3) {
      if (g_mmx) {
        // Output and background are the same rows, so the blend runs in place. This route weighs a
        // little differently from the kernel below: alpha 128 at level 127 gives 128 * 127 >> 8 =
        // 63 here and 129 * 128 >> 8 = 64 there.
        MmxSourceAlphaBlend(level, job.w, job.h, job.dst, static_cast<int>(job.dst_step), job.dst,
                            static_cast<int>(job.dst_step), job.src, static_cast<int>(job.src_step));
        return 1;
      }
      RunSameSize<4, 3>(
          job, [&](const uint8_t* s, uint8_t* d, int) { PutWeightedBgr(d, s, SourceAlphaWeight(s[3], level, l1)); });
    } else if (sb == 3 && db == 2) {
      RunSameSize<3, 2>(job, [&](const uint8_t* s, uint8_t* d, int) {
        // A 24-bit pixel here is a 555 word in bytes 0 and 1 with its alpha in byte 2.
        const int k = SourceAlphaWeight(s[2], level, l1);
        if (k < 0) return;
        Store16(d, k == 256 ? Load16(s) : MixWords555(Load16(d), Load16(s), k));
      });
    }
  } else if (flags == 2) {
    // The destination's alpha decides; 16>24 weighs with level itself, not level + 1.
    auto weight = [&](int t, int l) {
      // The weight is now the share the destination keeps, so the codes swap sense: 256 copies the
      // source and -1 leaves the pixel. Lowering the level shrinks that share and lets more source
      // through.
      if (t == 0) return 256;
      if (level == 255) return t == 255 ? -1 : t + 1;
      return (t + 1) * l >> 8;
    };
    if (sb == 2 && db == 3) {
      RunSameSize<2, 3>(job, [&](const uint8_t* s, uint8_t* d, int) {
        const int k = weight(d[2], level);
        if (k < 0) return;
        Store16(d, k == 256 ? Load16(s) : MixWords555(Load16(s), Load16(d), k));
      });
    } else if ((sb == 4 || sb == 3) && db == 4) {
      DispatchDepths(sb, 4, [&](auto sc, auto) {
        constexpr int S = decltype(sc)::value;
        if constexpr (S >= 3) {
          RunSameSize<S, 4>(job, [&](const uint8_t* s, uint8_t* d, int) {
            const int k = weight(d[3], l1);
            if (k < 0) return;
            for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(k == 256 ? s[i] : MixChannel(s[i], d[i], k));
          });
        }
      });
    }
  } else if (flags == 3) {
    // Table rows follow destination alpha and columns run from opaque to clear source: sa 255 over
    // da 0 reads entry 0, sa 0 over da 255 reads entry 65535. The level has no part in this mode.
    auto both = [](int sa, int da) { return static_cast<int>(g_both_alpha_table[da * 256 + 255 - sa]); };
    if (sb == 4 && db == 4) {
      RunSameSize<4, 4>(job, [&](const uint8_t* s, uint8_t* d, int) {
        const int t = both(s[3], d[3]);
        if (t == 255) return;
        for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(t == 0 ? s[i] : MixChannel(s[i], d[i], t + 1));
      });
    } else if (sb == 3 && db == 3) {
      RunSameSize<3, 3>(job, [&](const uint8_t* s, uint8_t* d, int) {
        const int t = both(s[2], d[2]);
        if (t == 255) return;
        Store16(d, t == 0 ? Load16(s) : MixWords555(Load16(s), Load16(d), t + 1));
      });
    }
  }
  return 1;
}

int SourceAlphaMaskedBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, Plane* mask,
                          int level) {
  if (!dst || !src || !mask) return 0;
  if (mask->depth != 8) return 0;
  if (level > 255) level = 255;
  if (level < 0) level = 0;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, mask, &job)) return 0;
  const int sb = src->depth / 8, db = dst->depth / 8;
  // The blitter class serves only full level on equal 24-bit or 16-bit depths; other cases, or a
  // null impl, go to the kernels below.
  if (g_mmx && level == 255 && sb == db && (sb == 3 || sb == 2) && g_blitter.impl) {
    const int dp = static_cast<int>(job.dst_step), sp = static_cast<int>(job.src_step);
    const int mp = static_cast<int>(job.mask_step);
    if (sb == 3) g_blitter.impl->MaskBlend24(job.mask, mp, job.w, job.h, job.dst, dp, job.dst, dp, job.src, sp);
    else g_blitter.impl->MaskBlend555(job.mask, mp, job.w, job.h, job.dst, dp, job.dst, dp, job.src, sp);
    return 1;
  }
  const int l1 = level + 1;
  if (sb == 2 && db == 2) {
    RunSameSize<2, 2, true>(job, [&](const uint8_t* s, uint8_t* d, int m) {
      const int k = SourceAlphaWeight(m, level, l1);
      if (k < 0) return;
      Store16(d, k == 256 ? Load16(s) : MixWords555(Load16(d), Load16(s), k));
    });
    return 1;
  }
  // 8-bit planes and mixed pairs with a 16-bit side draw nothing, yet count as success.
  if (sb < 3 || db < 3) return 1;
  DispatchDepths(sb, db, [&](auto sc, auto dc) {
    constexpr int S = decltype(sc)::value, D = decltype(dc)::value;
    if constexpr (S >= 3 && D >= 3) {
      RunSameSize<S, D, true>(
          job, [&](const uint8_t* s, uint8_t* d, int m) { PutWeightedBgr(d, s, SourceAlphaWeight(m, level, l1)); });
    }
  });
  return 1;
}
