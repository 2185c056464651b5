// The request record, operation flags, normalisation and the shared arithmetic, with the worked
// examples of the rules as named cases.
#include "blit_test_support.h"

namespace {

using RequestTest = BlitTest;

TEST_F(RequestTest, FlagsTableAndAccessor) {
  const struct {
    int op;
    uint32_t flags;
  } cases[] = {{0, 0x00},  {1, 0x08},  {2, 0x08},  {3, 0x02},  {4, 0x0a},  {5, 0x14},  {6, 0x1c},  {7, 0x02},
               {9, 0x02},  {10, 0x16}, {11, 0x06}, {12, 0x06}, {13, 0x02}, {21, 0x02}, {22, 0x01}, {23, 0x00},
               {24, 0x12}, {25, 0x12}, {26, 0x17}, {27, 0x02}, {36, 0x02}, {37, 0},    {255, 0},   {0x100 + 26, 0x17}};
  for (const auto& c : cases) EXPECT_EQ(GetBlitOpFlags(static_cast<uint32_t>(c.op)), c.flags) << c.op;
  EXPECT_EQ(offsetof(BlitParam, key_color), 4u);
  EXPECT_EQ(offsetof(BlitParam, color), 8u);
}

TEST_F(RequestTest, NormalisationTable) {
  struct Case {
    BlitParam in;
    bool mask;
    int ok, row;
    const uint8_t* table;
  };
  const Case cases[] = {
      {{37, 0, 255, 255, 0, 0}, false, 0, 0, nullptr},
      {{3, 0, 0, 0, 0, 0}, false, 0, 0, nullptr},  // level 0 refused
      {{13, 0, 0, 0, 0, 0}, false, 0, 0, nullptr},
      {{5, 0, 0, 0, 0, 0}, false, 1, 5, nullptr},  // Tint ignores level
      {{3, 0, 255, 0, 0, 0}, false, 1, 0, nullptr},
      {{4, 0, 255, 0, 0, 0}, false, 1, 1, nullptr},
      {{3, 0, 254, 0, 0, 0}, false, 1, 3, nullptr},
      {{10, 0, 9, 0, 0, 0}, false, 1, 7, nullptr},
      {{10, 0, 9, 0, 0, 0}, true, 1, 29, nullptr},  // 10 that became 7 still takes the mask
      {{10, 0, 9, 4, 0, 0}, true, 1, 32, nullptr},
      {{22, 16, 0, 0, 0, 0}, false, 0, 0, nullptr},  // no channel bit
      {{22, 17, 0, 0, 0, 0}, false, 1, 22, nullptr},
      {{26, 0, 9, 9, 0, 0}, true, 1, 7, nullptr},  // bad sub: SourceAlpha, never masked
      {{26, 7, 9, 9, 0, 0}, false, 1, 7, nullptr},
      {{26, 3, 9, 0, 0, 0}, true, 1, 7, nullptr},  // level2 0
      {{26, 5, 9, 9, 0, 0}, false, 1, 26, g_dodge_table},
      {{27, 0, 9, 0, 0, 0}, false, 1, 27, g_overlay_table},
      {{30, 0, 9, 0, 0, 0}, false, 1, 28, g_soft_light_table},
      {{31, 0, 9, 0, 0, 0}, false, 1, 27, g_hard_light_table},
      {{36, 0, 9, 0, 0, 0}, true, 1, 28, g_burn_table},
      {{8, 0, 9, 0, 0, 0}, true, 1, 8, nullptr},  // mask ignored
      {{11, 0, 9, 0, 0, 0}, true, 1, 33, nullptr},
      {{12, 0, 9, 0, 0, 0}, true, 1, 34, nullptr},
  };
  for (const Case& c : cases) {
    BlitParam out{};
    int row = -1;
    const uint8_t* table = nullptr;
    const int ok = NormalizeBlitRequest(&c.in, c.mask, &out, &row, &table);
    EXPECT_EQ(ok, c.ok) << int(c.in.op);
    if (!ok) continue;
    EXPECT_EQ(row, c.row) << int(c.in.op);
    if (c.table) {
      EXPECT_EQ(table, c.table) << int(c.in.op);
    }
  }
  BlitParam out{};
  int row = -1;
  const uint8_t* table = nullptr;
  EXPECT_EQ(NormalizeBlitRequest(nullptr, false, &out, &row, &table), 1);
  EXPECT_EQ(row, 0);
}

TEST_F(RequestTest, MixingAndLerpRounding) {
  EXPECT_EQ(MixChannel(10, 9, 128), 9);  // floor of -0.5
  EXPECT_EQ(MixChannel(17, 200, 256), 200);
  EXPECT_EQ(MixChannel(17, 200, 0), 17);
  EXPECT_EQ(LerpPixel(0x01010101, 0x01010101, 128), 0u);  // the two floors
  EXPECT_EQ(LevelWeight(0), 0);
  EXPECT_EQ(LevelWeight(255), 256);
  EXPECT_EQ(LevelWeight(7), 8);
}

TEST_F(RequestTest, CompositeOverWorkedExamples) {
  // White at a = 128 over opaque white: the reciprocal makes 254, alpha stays 255.
  const int white[3] = {255, 255, 255};
  uint8_t d[4] = {255, 255, 255, 255};
  CompositeOver32(white, 128, d);
  EXPECT_EQ(d[0], 254);
  EXPECT_EQ(d[1], 254);
  EXPECT_EQ(d[2], 254);
  EXPECT_EQ(d[3], 255);
  // Over a transparent destination the colour comes through exactly and alpha is a.
  uint8_t e[4] = {1, 2, 3, 0};
  CompositeOver32(white, 128, e);
  EXPECT_EQ(e[0], 255);
  EXPECT_EQ(e[3], 128);
  // t = 255 at a = 254 over alpha 0 comes out one lower.
  uint8_t f[4] = {0, 0, 0, 0};
  CompositeOver32(white, 254, f);
  EXPECT_EQ(f[0], 254);
  EXPECT_EQ(f[3], 254);
}

TEST_F(RequestTest, RuleRamps) {
  uint8_t r[256];
  BuildRuleRamp(50, r, 100);
  EXPECT_EQ(r[99], 255);
  EXPECT_EQ(r[100], 255);
  EXPECT_EQ(r[101], 250);
  EXPECT_EQ(r[148], 11);
  EXPECT_EQ(r[149], 6);
  EXPECT_EQ(r[150], 0);
  BuildRuleRamp(3, r, 10);
  const uint8_t want[] = {255, 255, 170, 85, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r[9 + i], want[i]) << i;
  BuildRuleRamp(0, r, 100);
  EXPECT_EQ(r[99], 255);
  EXPECT_EQ(r[100], 0);
  BuildRuleRamp(255, r, 255);  // no overflow past the table
  EXPECT_EQ(r[254], 255);
  EXPECT_EQ(r[255], 255);
}

TEST_F(RequestTest, ChannelMaskTables) {
  EXPECT_EQ(g_channel_masks_8888[5], 0x00ff00ffu);
  EXPECT_EQ(g_channel_masks_8888[8], 0xff000000u);
  EXPECT_EQ(g_channel_masks_555[4], 0x7c00u);
  for (uint16_t m : g_channel_masks_555) EXPECT_EQ(m & 0x8000, 0);
}

}  // namespace
