// The blit request scripts pass to gcopy, gblit and gblita (and every sprite carries), the 37
// operations, their flag words, the request normalisation shared by the stretch and rotating
// dispatchers, and the small arithmetic every kernel family shares.
#pragma once

#include <cstdint>

#include "graphics/core/gfx_types.h"

struct BlitParam {
  uint8_t op;
  uint8_t sub;
  uint8_t level;
  uint8_t level2;
  uint32_t key_color;  // ColorValue
  uint32_t color;      // ColorValue
};
static_assert(sizeof(BlitParam) == 12);

enum BlitOp : uint8_t {
  kBlitCopy = 0,
  kBlitSourceKey = 1,
  kBlitDestKey = 2,
  kBlitAlpha = 3,
  kBlitAlphaKey = 4,
  kBlitTint = 5,
  kBlitTintKey = 6,
  kBlitSourceAlpha = 7,
  kBlitDestAlpha = 8,
  kBlitBothAlpha = 9,
  kBlitTintSourceAlpha = 10,
  kBlitRule = 11,
  kBlitRuleSoft = 12,
  kBlitAdd = 13,
  kBlitSubtract = 14,
  kBlitMultiply = 15,
  kBlitAnd = 16,
  kBlitOr = 17,
  kBlitXor = 18,
  kBlitScreen = 19,
  kBlitLighten = 20,
  kBlitDarken = 21,
  kBlitChannelCopy = 22,
  kBlitAlphaCopy = 23,
  kBlitCoverage = 24,
  kBlitMono = 25,
  kBlitColorize = 26,
  kBlitOverlay = 27,
  kBlitOverlayAlpha = 28,
  kBlitSoftLight = 29,
  kBlitSoftLightAlpha = 30,
  kBlitHardLight = 31,
  kBlitHardLightAlpha = 32,
  kBlitDodge = 33,
  kBlitDodgeAlpha = 34,
  kBlitBurn = 35,
  kBlitBurnAlpha = 36,
};
constexpr int kBlitOpCount = 37;

// Flag bits of g_blit_op_flags: only kBlitUsesLevel changes behaviour (level 0 is refused).
constexpr uint32_t kBlitUsesSub = 0x01;
constexpr uint32_t kBlitUsesLevel = 0x02;
constexpr uint32_t kBlitUsesLevel2 = 0x04;
constexpr uint32_t kBlitUsesKey = 0x08;
constexpr uint32_t kBlitUsesColor = 0x10;

extern const uint32_t g_blit_op_flags[kBlitOpCount];
uint32_t GetBlitOpFlags(uint32_t op);

// Kernel tables: 35 rows of 16 cells, column = (source bytes - 1) * 4 + (destination bytes - 1).
constexpr int kKernelRows = 35;
constexpr int kKernelColumns = 16;
constexpr int kMaskedRowOffset = 22;  // masked row = op + 22 for ops 7, 10, 11, 12
inline int KernelColumn(int src_bytes, int dst_bytes) { return (src_bytes - 1) * 4 + (dst_bytes - 1); }

// Normalises a request in place (steps 1 to 8 of the shared rules). `param` may be null (Copy).
// Returns 1 with *row set to the kernel-table row, or 0 when the request is refused. *blend_table
// receives the table that rows 26 to 28 read (left alone for other rows).
int NormalizeBlitRequest(const BlitParam* param, bool has_mask, BlitParam* out, int* row, const uint8_t** blend_table);

// Shared arithmetic.
inline int LevelWeight(int v) { return v + (v != 0); }
// x moved toward y by w/256, floor of the signed product, kept to 8 bits.
inline int MixChannel(int x, int y, int w) { return (x + (((y - x) * w) >> 8)) & 0xff; }
// Per byte floor(a * (256 - w) / 256) + floor(b * w / 256).
inline uint32_t LerpPixel(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t lo =
      (((a & 0x00ff00ffu) * (256 - w)) >> 8 & 0x00ff00ffu) + (((b & 0x00ff00ffu) * w) >> 8 & 0x00ff00ffu);
  const uint32_t hi =
      (((a >> 8 & 0x00ff00ffu) * (256 - w)) >> 8 & 0x00ff00ffu) + (((b >> 8 & 0x00ff00ffu) * w) >> 8 & 0x00ff00ffu);
  return lo | hi << 8;
}
// floor(0xFFFFFFFF / u) for every u the over-composite can meet (u <= 255 * 255), so the
// per-pixel reciprocal is one load instead of a division; the values are the quotients themselves.
extern const uint32_t* const g_over_reciprocal;

// Straight-colour over-composite of colour s (B, G, R) with weight a (1..254) onto the 32-bit
// pixel d (B, G, R, A), through one reciprocal per pixel.
inline void CompositeOver32(const int s[3], int a, uint8_t* d) {
  const uint32_t da = d[3];
  const uint32_t u = (255 - da) * static_cast<uint32_t>(a) + 255 * da;
  const uint64_t q = g_over_reciprocal[u];
  const uint32_t sa = static_cast<uint32_t>(a) * 255, dw = da * (255 - static_cast<uint32_t>(a));
  for (int c = 0; c < 3; ++c) {
    const uint64_t n = static_cast<uint64_t>(static_cast<uint32_t>(s[c]) * sa + d[c] * dw);
    d[c] = static_cast<uint8_t>((q * n + 0x10000) >> 32);
  }
  d[3] = static_cast<uint8_t>((u * 32897u) >> 23);
}
// 256-entry RuleSoft weight ramp: 255 below threshold, 0 from threshold + width, linear between.
void BuildRuleRamp(int width, uint8_t out[256], int threshold);

extern const uint32_t g_channel_masks_8888[16];
extern const uint16_t g_channel_masks_555[8];

// The system variable color_mapping: while 0, some 8-bit destination cells work on raw indices.
extern int g_blit_color_mapping;  // getsystem/setsystem read and write it

// The blend table rows 26 to 28 of the stretch table read; set by StretchBlit per call.
extern const uint8_t* g_stretch_blend_table;
