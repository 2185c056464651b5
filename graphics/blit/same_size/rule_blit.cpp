// Same-size rule transitions: the rule value is the source alpha or the mask byte.
#include "graphics/blit/blit.h"
#include "graphics/blit/rows/blit_rows.h"
#include "graphics/blit/same_size/same_size.h"

namespace {

// One unsigned comparison tests level <= v <= level + level2. With level 100 and level2 50, v =
// 120 gives 20 and passes, while v = 99 gives -1, which wraps to 4294967295 and fails.
inline bool RulePasses(int v, int level, int level2) {
  return static_cast<uint32_t>(v - level) <= static_cast<uint32_t>(level2);
}

inline uint32_t MixWords555(uint32_t d, uint32_t s, int k) { return Join555(MixFields(Split555(d), Split555(s), k)); }

inline void SoftBgr(uint8_t* d, const uint8_t* s, int r) {
  // r is a ramp value: 0 leaves the pixel, 255 copies it, and 1 to 254 mix at weights 2 to 255.
  if (r == 0) return;
  if (r == 255) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  } else {
    MixBgr(d, s, r + 1);
  }
}

}  // namespace

int RuleBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int level, int level2) {
  if (!dst || !src) return 0;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, nullptr, &job)) return 0;
  const int sb = src->depth / 8, db = dst->depth / 8;
  if (sb == 4 && (db == 3 || db == 4)) {
    DispatchDepths(4, db, [&](auto, auto dc) {
      constexpr int D = decltype(dc)::value;
      if constexpr (D >= 3) {
        RunSameSize<4, D>(job, [&](const uint8_t* s, uint8_t* d, int) {
          // Only the three colour bytes move; a 32-bit destination keeps its fourth byte, unlike
          // in RuleMaskedBlit.
          if (!RulePasses(s[3], level, level2)) return;
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        });
      }
    });
  } else if (sb == 3 && db == 2) {
    RunSameSize<3, 2>(job, [&](const uint8_t* s, uint8_t* d, int) {
      // Byte 2 of the 24-bit source is the rule value, bytes 0 and 1 the 555 pixel that is
      // written.
      if (RulePasses(s[2], level, level2)) Store16(d, Load16(s));
    });
  }
  return 1;
}

int RuleMaskedBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, Plane* mask, int level,
                   int level2) {
  if (!dst || !src || !mask) return 0;
  // The masked copy moves raw pixel bytes, so both planes must share a depth; palette indices
  // would be copied without translation.
  if (dst->depth != src->depth || mask->depth != 8) return 0;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, mask, &job)) return 0;
  DispatchDepths(src->depth / 8, dst->depth / 8, [&](auto sc, auto dc) {
    constexpr int S = decltype(sc)::value, D = decltype(dc)::value;
    if constexpr (S == D) {
      RunSameSize<S, D, true>(job, [&](const uint8_t* s, uint8_t* d, int m) {
        if (RulePasses(m, level, level2)) std::memcpy(d, s, S);  // the whole pixel, alpha included
      });
    }
  });
  return 1;
}

int RuleSoftBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int level, int level2) {
  if (!dst || !src) return 0;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, nullptr, &job)) return 0;
  uint8_t ramp[256];
  // Works out a strength for each of the 256 rule values once, so a pixel costs one lookup. Mind
  // the argument order: level2 goes first and level last.
  BuildRuleRamp(level2, ramp, level);
  const int sb = src->depth / 8, db = dst->depth / 8;
  if (sb == 4 && db == 4) {
    // Whole rows through the vector rows: a ramp of 0 leaves the pixel, 255 copies it, and both are
    // the mix at weights 0 and 256.
    uint16_t weight[256];
    // Ramp values 1 to 254 become 2 to 255, and 255 becomes 256, which needs 16 bits; weight 1
    // never occurs.
    for (int v = 0; v < 256; ++v) weight[v] = static_cast<uint16_t>(ramp[v] == 0 ? 0 : ramp[v] + 1);
    ParallelRows(job.h, int64_t{job.w} * 4 * 2, [&](int y) {
      g_blit_rows.rule_soft_32_to_32(weight, job.src + y * job.src_step, job.dst + y * job.dst_step, job.w);
    });
  } else if (sb == 4 && db == 3) {
    RunSameSize<4, 3>(job, [&](const uint8_t* s, uint8_t* d, int) { SoftBgr(d, s, ramp[s[3]]); });
  } else if (sb == 3 && db == 2) {
    RunSameSize<3, 2>(job, [&](const uint8_t* s, uint8_t* d, int) {
      const int r = ramp[s[2]];
      if (r == 0) return;
      Store16(d, r == 255 ? Load16(s) : MixWords555(Load16(d), Load16(s), r + 1));
    });
  }
  return 1;
}

int RuleSoftMaskedBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, Plane* mask, int level,
                       int level2) {
  if (!dst || !src || !mask) return 0;
  if (mask->depth != 8) return 0;
  SameSizeJob job;
  if (!ClipSameSize(dst, dx, dy, src, sx, sy, w, h, mask, &job)) return 0;
  uint8_t ramp[256];
  BuildRuleRamp(level2, ramp, level);
  const int sb = src->depth / 8, db = dst->depth / 8;
  // The dispatch below serves only planes of 24 bits and up, so 16-bit pairs finish here.
  if (sb == 2 && db == 2) {
    RunSameSize<2, 2, true>(job, [&](const uint8_t* s, uint8_t* d, int m) {
      const int r = ramp[m];
      if (r == 0) return;
      Store16(d, r == 255 ? Load16(s) : MixWords555(Load16(d), Load16(s), r + 1));
    });
    return 1;
  }
  DispatchDepths(sb, db, [&](auto sc, auto dc) {
    constexpr int S = decltype(sc)::value, D = decltype(dc)::value;
    // Depths may differ here, unlike in RuleMaskedBlit, and the fourth byte of a 32-bit
    // destination stays.
    if constexpr (S >= 3 && D >= 3)
      RunSameSize<S, D, true>(job, [&](const uint8_t* s, uint8_t* d, int m) { SoftBgr(d, s, ramp[m]); });
  });
  return 1;
}
