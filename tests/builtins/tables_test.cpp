/*
 * Checks the engine's lookup tables and its random number generator against second implementations
 * kept here. The blend tables are compared cell by cell with small formula functions, and a few
 * cells also with literal numbers, so an error shared by table and formula can still show. The
 * tables are globals built once for the whole suite, while the generator tests put the global
 * generator into a known state before drawing from it. Comparisons are exact, so a change of
 * rounding in either implementation fails.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/core/math_tables.h"
#include "graphics/core/random.h"
#include "support.h"

namespace {

class MathTablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(BuildMathTables(), 1); }
};

// Independent spellings of the table formulas, one per table.
int Multiply(int s, int d) { return (s * d + 128) / 255; }
// 255·(d/s) / (1 − d/255 + d/s) truncated, with both terms scaled by 255·s so it stays in
// integers: exact where floating point may fall just short of a whole number.
int BothAlpha(int s, int d) {
  // Row 0 is 255 throughout; without this return, s = d = 0 would divide by zero.
  if (s == 0) return 255;
  return std::min(255, 255 * 255 * d / (255 * s - d * s + 255 * d));
}
// Truncation applies to the subtracted term in the upper half: s = 0, d = 200 gives 255 - 2 * 255
// * 55 / 255 = 145.
int Overlay(int s, int d) { return d < 128 ? 2 * s * d / 255 : 255 - 2 * (255 - s) * (255 - d) / 255; }
int HardLight(int s, int d) { return Overlay(d, s); }
int SoftLight(int s, int d) {
  // k runs from -1 at s = 0 to 1 at s = 255, so it darkens below the middle and lightens above: s
  // = 0, d = 128 leaves D * D, which is 64.
  double S = s / 255.0, D = d / 255.0, k = 2.0 * S - 1.0, r;
  if (S < 0.5) r = D + k * (D - D * D);
  else if (D <= 32.0 / 255.0) r = D + k * (D - D * D) * (3.0 - 8.0 * D);
  else r = D + k * (std::sqrt(D) - D);
  return static_cast<int>(std::trunc(r * 255.0));
}
int Dodge(int s, int d) {
  // Past this test a nonzero d means s <= 254, so the divisor below is at least 1. Only d = 0 can
  // still meet s = 255, and it returns 0 before the division.
  if (s + d >= 256) return 255;
  return d == 0 ? 0 : 255 * d / (255 - s);
}
int Burn(int s, int d) {
  // From here 255 - d <= s, so the quotient stays within 255. With s = 0 only d = 255 gets
  // through, and it returns before the division.
  if (s + d <= 254) return 0;
  return s == 0 ? 255 : 255 - 255 * (255 - d) / s;
}

TEST_F(MathTablesTest, EveryBlendCellMatchesItsFormula) {
  struct Table {
    const char* name;
    const uint8_t* cells;
    int (*formula)(int, int);
  };
  const Table tables[] = {{"multiply", g_multiply_table, Multiply},
                          {"both_alpha", g_both_alpha_table, BothAlpha},
                          {"overlay", g_overlay_table, Overlay},
                          {"soft_light", g_soft_light_table, SoftLight},
                          {"hard_light", g_hard_light_table, HardLight},
                          {"dodge", g_dodge_table, Dodge},
                          {"burn", g_burn_table, Burn}};
  for (const Table& t : tables) {
    // Counts mismatches only, so each table reports its first three bad cells instead of up to
    // 65,536.
    int wrong = 0;
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d)
        if (t.cells[s * 256 + d] != t.formula(s, d) && wrong++ < 3)
          ADD_FAILURE() << t.name << "[" << s << "][" << d << "] = " << int(t.cells[s * 256 + d]) << ", want "
                        << t.formula(s, d);
  }
}

TEST_F(MathTablesTest, ExampleCells) {
  struct Cell {
    const uint8_t* table;
    int s, d, want;
  };
  const Cell cells[] = {
      {g_multiply_table, 255, 255, 255}, {g_multiply_table, 128, 255, 128}, {g_multiply_table, 1, 1, 0},
      {g_overlay_table, 0, 200, 145},    {g_hard_light_table, 200, 0, 145}, {g_dodge_table, 255, 0, 0},
      {g_dodge_table, 255, 1, 255},      {g_burn_table, 0, 255, 255},       {g_burn_table, 0, 254, 0},
      {g_burn_table, 1, 254, 0},
  };
  for (const Cell& c : cells) EXPECT_EQ(c.table[c.s * 256 + c.d], c.want) << c.s << "," << c.d;
  for (int x = 0; x < 256; ++x) EXPECT_EQ(g_both_alpha_table[x], 255);
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(g_both_alpha_table[b * 256 + 0], 0);
    EXPECT_EQ(g_both_alpha_table[b * 256 + 255], 255);
  }
}

TEST_F(MathTablesTest, LayoutClampRgb555AndColorMap) {
  // The tables share one block: each blend table takes 0x10000 bytes, and the color map's 32,768
  // bytes end where the RGB555 table starts.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g_multiply_table) % 256, 0u);
  EXPECT_EQ(g_both_alpha_table - g_multiply_table, 0x10000);
  EXPECT_EQ(g_burn_table - g_multiply_table, 0x60000);
  EXPECT_EQ(g_color_map - g_multiply_table, 0x70000);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(g_rgb555_table) - g_multiply_table, 0x78000);
  // Negative indexes are valid here, so the pointer must lie 256 entries into its storage.
  for (int i = -256; i < 512; ++i) EXPECT_EQ(g_clamp_table[i], i < 0 ? 0 : i > 255 ? 255 : i) << i;
  for (int i = 0; i < 32768; ++i) ASSERT_EQ(g_color_map[i], 0);
  for (uint32_t v = 0; v < 32768; ++v) {
    auto e = [](uint32_t x) { return (x * 255) / 31; };
    uint32_t want = e((v >> 10) & 31) << 16 | e((v >> 5) & 31) << 8 | e(v & 31);
    ASSERT_EQ(g_rgb555_table[v], want) << v;
  }
  EXPECT_EQ(g_rgb555_table[0x7FFF], 0x00FFFFFFu);
  EXPECT_EQ(g_rgb555_table[0x0421], 0x00080808u);
}

TEST_F(MathTablesTest, SineAndArctangent) {
  // 2,560 entries are a full turn of 2,048 plus a quarter, so a cosine can be read at a + 512
  // without wrapping.
  for (int i = 0; i < 2560; ++i)
    ASSERT_EQ(g_sine_table[i], static_cast<int32_t>(std::sin(i * (2.0 * M_PI / 2048.0)) * 65536.0)) << i;
  for (int i = 0; i <= 256; ++i)
    ASSERT_EQ(g_atan_table[i], static_cast<int32_t>(std::atan(i / 256.0) * 1024.0 / M_PI)) << i;
  EXPECT_EQ(g_atan_table[256], 256);
  for (int a = 0; a < 2048; ++a) ASSERT_EQ(g_sine_table[a + 512], g_sine_table[(a + 512) & 2047]) << a;
}

TEST_F(MathTablesTest, VectorAngle) {
  struct Case {
    int x, y, want;
  };
  // Angles count 2,048 to the turn. For (-5, -1) the half turn of 1024 plus about 64 for atan(1/5)
  // gives 1088. The extreme values matter because INT32_MIN has no positive counterpart in 32
  // bits.
  const Case cases[] = {
      {1, 0, 0}, {0, 1, 512},    {-1, 0, 1024},        {0, -1, 1536},        {3, 3, 256},
      {0, 0, 0}, {-5, -1, 1088}, {INT32_MIN, 0, 1024}, {0, INT32_MIN, 1536}, {INT32_MAX, INT32_MAX, 256}};
  for (const Case& c : cases) EXPECT_EQ(GetVectorAngle(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST_F(MathTablesTest, BuildTwiceAndFree) {
  EXPECT_EQ(BuildMathTables(), 1);
  const uint8_t* before = g_multiply_table;
  EXPECT_EQ(BuildMathTables(), 1);
  // Building again must keep the address, or pointers taken earlier would go stale.
  EXPECT_EQ(g_multiply_table, before);
}

// The 1998 reference generator, written from its published description.
struct ReferenceMt {
  uint32_t mt[624];
  // 625 means never seeded, 624 means all words are used up, and lower values index the next word.
  int i = 625;
  void Seed(uint32_t s) {
    for (int k = 0; k < 624; ++k) {
      // Each word joins the high halves of two successive steps of the seed sequence, which relies
      // on unsigned wraparound.
      mt[k] = s & 0xFFFF0000u;
      s = 69069 * s + 1;
      mt[k] |= (s & 0xFFFF0000u) >> 16;
      s = 69069 * s + 1;
    }
    i = 624;
  }
  uint32_t Next() {
    static const uint32_t mag[2] = {0, 0x9908B0DFu};
    if (i >= 624) {
      if (i == 625) Seed(4357);
      int k = 0;
      for (; k < 624 - 397; ++k) {
        uint32_t y = (mt[k] & 0x80000000u) | (mt[k + 1] & 0x7FFFFFFFu);
        mt[k] = mt[k + 397] ^ (y >> 1) ^ mag[y & 1];
      }
      // From k = 227 on, the word 397 places ahead wraps round to k - 227, which this pass has
      // already renewed. The in-place ascending order is therefore part of the algorithm.
      for (; k < 623; ++k) {
        uint32_t y = (mt[k] & 0x80000000u) | (mt[k + 1] & 0x7FFFFFFFu);
        mt[k] = mt[k + 397 - 624] ^ (y >> 1) ^ mag[y & 1];
      }
      uint32_t y = (mt[623] & 0x80000000u) | (mt[0] & 0x7FFFFFFFu);
      mt[623] = mt[396] ^ (y >> 1) ^ mag[y & 1];
      i = 0;
    }
    uint32_t y = mt[i++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
  }
};

TEST(MtRandomTest, UnseededEqualsSeed4357AndMatchesReference) {
  g_mt_state.index = 625;  // never seeded
  std::vector<uint32_t> unseeded;
  // 2,000 draws cross the 624-word refill several times, so regeneration is compared as well as
  // seeding.
  for (int k = 0; k < 2000; ++k) unseeded.push_back(NextRandom());
  SeedRandom(4357);
  ReferenceMt ref;
  ref.Seed(4357);
  for (int k = 0; k < 2000; ++k) {
    uint32_t v = NextRandom();
    ASSERT_EQ(v, unseeded[k]) << k;
    ASSERT_EQ(v, ref.Next()) << k;
  }
}

TEST(MtRandomTest, Builtins) {
  bt::EnsureArena();
  EXPECT_EQ(bt::Call(bi_srand, {4357}), 1);
  ReferenceMt ref;
  ref.Seed(4357);
  for (int k = 0; k < 100; ++k) ASSERT_EQ(bt::Call(bi_rand, {}), static_cast<int32_t>(ref.Next() & 0x7FFFFFFF));
  for (int k = 0; k < 100; ++k) {
    // The division is done in double and then rounded to float, so the largest draws become
    // exactly 1.0f; hence the inclusive upper bound below.
    float want = static_cast<float>((ref.Next() & 0x7FFFFFFF) / 2147483648.0);
    float got = bt::AsF(bt::Call(bi_random, {}));
    ASSERT_EQ(got, want);
    ASSERT_GE(got, 0.0f);
    ASSERT_LE(got, 1.0f);
  }
}

}  // namespace
