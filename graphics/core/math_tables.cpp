#include "graphics/core/math_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

int32_t* g_sine_table = nullptr;
int32_t* g_atan_table = nullptr;
uint8_t* g_table_block = nullptr;
uint8_t* g_multiply_table = nullptr;
uint8_t* g_both_alpha_table = nullptr;
uint8_t* g_overlay_table = nullptr;
uint8_t* g_soft_light_table = nullptr;
uint8_t* g_hard_light_table = nullptr;
uint8_t* g_dodge_table = nullptr;
uint8_t* g_burn_table = nullptr;
uint8_t* g_color_map = nullptr;
uint32_t* g_rgb555_table = nullptr;
uint8_t* g_clamp_table = nullptr;

const int g_expand5_table[32] = {0,   8,   16,  24,  32,  41,  49,  57,  65,  74,  82,  90,  98,  106, 115, 123,
                                 131, 139, 148, 156, 164, 172, 180, 189, 197, 205, 213, 222, 230, 238, 246, 255};

namespace {

constexpr size_t kBlockSize = 0x98400;

// 255 * (d / s) / (1 - d / 255 + d / s), truncated. Evaluated exactly in integers: in floating
// point the cells whose exact value is a whole number (d = 255 gives 255) can land just below it.
constexpr uint8_t BothAlpha(int s, int d) {
  if (s == 0) return 255;
  int64_t num = 65025LL * d;
  int64_t den = static_cast<int64_t>(s) * (255 - d) + 255LL * d;
  return static_cast<uint8_t>(std::min<int64_t>(255, num / den));
}

// Built at start-up, not by the compiler: the square root is no constant expression in C++20.
uint8_t SoftLight(int s, int d) {
  double S = s / 255.0, D = d / 255.0, r;
  if (S < 0.5) r = D + (2.0 * S - 1.0) * (D - D * D);
  else if (D <= 0.12549019607843137) r = D + (2.0 * S - 1.0) * (D - D * D) * (3.0 - 8.0 * D);
  else r = D + (2.0 * S - 1.0) * (std::sqrt(D) - D);
  return static_cast<uint8_t>(static_cast<int>(r * 255.0));
}

// One 256 x 256 table of a blend, indexed s * 256 + d, built by the compiler: computing the seven
// of them was the largest part of the engine's start-up work (soft light, the cheapest, is left
// to run time).
struct BlendTable {
  uint8_t v[65536];
  template <typename F>
  constexpr explicit BlendTable(F f) : v{} {
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) v[s * 256 + d] = f(s, d);
  }
};

constexpr BlendTable kMultiply([](int s, int d) { return static_cast<uint8_t>((s * d + 128) / 255); });
constexpr BlendTable kBothAlpha(BothAlpha);
constexpr BlendTable kOverlay([](int s, int d) {
  return static_cast<uint8_t>(d < 128 ? (2 * s * d) / 255 : 255 - (2 * (255 - s) * (255 - d)) / 255);
});
constexpr BlendTable kHardLight([](int s, int d) {
  return static_cast<uint8_t>(s < 128 ? (2 * s * d) / 255 : 255 - (2 * (255 - s) * (255 - d)) / 255);
});
constexpr BlendTable kDodge([](int s, int d) {
  int dodge = s + d >= 256 ? 255 : d == 0 ? 0 : (255 * d) / (255 - s);
  return static_cast<uint8_t>(dodge);
});
constexpr BlendTable kBurn([](int s, int d) {
  int burn = s + d <= 254 ? 0 : s == 0 ? 255 : 255 - (255 * (255 - d)) / s;
  return static_cast<uint8_t>(burn);
});

void FillBlendTables() {
  std::memcpy(g_multiply_table, kMultiply.v, sizeof kMultiply.v);
  std::memcpy(g_both_alpha_table, kBothAlpha.v, sizeof kBothAlpha.v);
  std::memcpy(g_overlay_table, kOverlay.v, sizeof kOverlay.v);
  for (int s = 0; s < 256; ++s)
    for (int d = 0; d < 256; ++d) g_soft_light_table[s * 256 + d] = SoftLight(s, d);
  std::memcpy(g_hard_light_table, kHardLight.v, sizeof kHardLight.v);
  std::memcpy(g_dodge_table, kDodge.v, sizeof kDodge.v);
  std::memcpy(g_burn_table, kBurn.v, sizeof kBurn.v);
}

}  // namespace

int FreeMathTables() {
  std::free(g_sine_table);
  std::free(g_atan_table);
  std::free(g_table_block);
  g_sine_table = nullptr;
  g_atan_table = nullptr;
  g_table_block = nullptr;
  g_multiply_table = g_both_alpha_table = g_overlay_table = g_soft_light_table = nullptr;
  g_hard_light_table = g_dodge_table = g_burn_table = g_color_map = g_clamp_table = nullptr;
  g_rgb555_table = nullptr;
  return 1;
}

int BuildMathTables() {
  if (!g_sine_table) {
    g_sine_table = static_cast<int32_t*>(std::calloc(2560, sizeof(int32_t)));
    if (!g_sine_table) return FreeMathTables(), 0;
    for (int i = 0; i < 2560; ++i)
      g_sine_table[i] = static_cast<int32_t>(std::sin(i * 6.283185307179586 * 0.00048828125) * 65536.0);
  }
  if (!g_atan_table) {
    g_atan_table = static_cast<int32_t*>(std::malloc(257 * sizeof(int32_t)));
    if (!g_atan_table) return FreeMathTables(), 0;
    for (int i = 0; i <= 256; ++i)
      g_atan_table[i] = static_cast<int32_t>(std::atan(i * 0.00390625) * 1024.0 / 3.141592653589793);
  }
  if (g_table_block) return 1;
  // The tables start on a 256-byte boundary inside the block, so it needs room for the shift.
  g_table_block = static_cast<uint8_t*>(std::calloc(kBlockSize + 255, 1));
  if (!g_table_block) return FreeMathTables(), 0;
  uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(g_table_block) + 255) & ~uintptr_t{255});
  g_multiply_table = base + 0x00000;
  g_both_alpha_table = base + 0x10000;
  g_overlay_table = base + 0x20000;
  g_soft_light_table = base + 0x30000;
  g_hard_light_table = base + 0x40000;
  g_dodge_table = base + 0x50000;
  g_burn_table = base + 0x60000;
  g_color_map = base + 0x70000;
  g_rgb555_table = reinterpret_cast<uint32_t*>(base + 0x78000);
  g_clamp_table = base + 0x98100 + 256;
  FillBlendTables();
  for (int i = -256; i < 512; ++i) g_clamp_table[i] = static_cast<uint8_t>(std::clamp(i, 0, 255));
  for (uint32_t v = 0; v < 32768; ++v) {
    g_rgb555_table[v] = static_cast<uint32_t>(g_expand5_table[(v >> 10) & 31]) << 16 |
                        static_cast<uint32_t>(g_expand5_table[(v >> 5) & 31]) << 8 |
                        static_cast<uint32_t>(g_expand5_table[v & 31]);
  }
  return 1;
}

int GetVectorAngle(int x, int y) {
  if (x == 0 && y == 0) return 0;
  // Widened so that |INT_MIN| and the * 256 cannot overflow.
  int64_t ax = std::llabs(static_cast<int64_t>(x));
  int64_t ay = std::llabs(static_cast<int64_t>(y));
  int a;
  if (ax < ay) a = 512 - g_atan_table[(ax * 256) / ay];
  else a = g_atan_table[(ay * 256) / ax];
  int e = x > 0 ? a : 1024 - a;
  return y > 0 ? e : (-e) & 0x7FF;
}
