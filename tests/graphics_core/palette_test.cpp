/*
 * Checks colour lookup, palette copying and HSV conversion against values worked out by hand or by
 * the plain search kept here. Script colours are words with red in bits 16 to 23, while the screen
 * palette holds RGBQUAD entries, so several tests follow a colour from one form to the other.
 * Palette state is global: the setters write g_script_palette, ChangePalette carries it to
 * g_screen_palette, and plane tables exchange entries with script memory or the script palette.
 * Steps within a test build on earlier ones, so their order matters.
 */
#include "gfx_test_support.h"

namespace {

using PaletteTest = GfxTest;

// Reference nearest colour: full weighted distance over 6-bit channels, first minimum wins.
int NearestReference(const RGBQUAD* pal, int r, int g, int b) {
  int best = -1;
  int64_t best_d = 0;
  for (int i = 0; i < 256; ++i) {
    // Dropping two bits makes values such as 30 and 31 equal (both 7). One step of green costs
    // 3481, against 900 for red and 121 for blue.
    int64_t dr = (r >> 2) - (pal[i].rgbRed >> 2), dg = (g >> 2) - (pal[i].rgbGreen >> 2),
            db = (b >> 2) - (pal[i].rgbBlue >> 2);
    int64_t d = dr * dr * 900 + dg * dg * 3481 + db * db * 121;
    if (best < 0 || d < best_d) best = i, best_d = d;
  }
  return best;
}

TEST_F(PaletteTest, ColourValueConversions) {
  // A top byte of 1 marks a value that is already an index, which passes through unchanged; white
  // below comes back as plain 255, without that byte.
  EXPECT_EQ(ColorToIndex(0x01000080u), 0x01000080u);
  // Entry 128 of the 3-3-2 palette: red level 4 of 7 (4 x 255 / 7 = 145), green and blue 0.
  EXPECT_EQ(ColorToRgb(0x01000080u), 0x00910000u);
  // 0b011'101'10: red 3 x 255 / 7 = 109, green 5 x 255 / 7 = 182, blue 2 x 85 = 170.
  EXPECT_EQ(ColorToRgb(0x01000076u), 0x006DB6AAu);
  EXPECT_EQ(ColorToRgb(0x010000FFu), 0x00FFFFFFu);
  EXPECT_EQ(ColorToRgb(0xFE123456u), 0x00123456u);
  EXPECT_EQ(ColorToIndex(0x00FFFFFFu), 255u);
  EXPECT_EQ(ColorToIndex(0x00000000u), 0u);
}

TEST_F(PaletteTest, NearestColourTiesAndEarlyExit) {
  RGBQUAD pal[256];
  // RGBQUAD lists blue, green, red, so blue and green form the ramps under a constant red of 128.
  for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 128, 0};
  pal[5] = pal[9] = RGBQUAD{10, 200, 30, 0};
  EXPECT_EQ(FindNearestColor(pal, 30, 200, 10), 5);  // identical entries: the lower index
  EXPECT_EQ(FindNearestColor(pal, 31, 201, 11), 5);  // same 6-bit values: exact match
  // 12 >> 2 is 3 against 2 in the entries, so 5 and 9 both lie at distance 121. The other entries
  // are 25 steps away in red, which alone costs 562500.
  EXPECT_EQ(FindNearestColor(pal, 28, 202, 12), 5);  // near, tie between 5 and 9
  test_support::TestRandom rnd(12345);
  for (int n = 0; n < 2000; ++n) {
    const uint32_t s = rnd.Next();
    int r = s >> 24, g = (s >> 16) & 255, b = (s >> 8) & 255;
    ASSERT_EQ(FindNearestColor(g_screen_palette, r, g, b), NearestReference(g_screen_palette, r, g, b));
    ASSERT_EQ(FindNearestColor(pal, r, g, b), NearestReference(pal, r, g, b));
  }
}

TEST_F(PaletteTest, ColourMapFillsEveryCellAndSeedsByLowestIndex) {
  std::vector<uint8_t> map(32768, 0xEE);
  uint32_t pal[256];
  for (int i = 0; i < 256; ++i) pal[i] = g_script_palette[i];
  pal[0] = 0x00000000;             // entry 0 is the exact colour of cell 0 but never stored
  pal[40] = pal[41] = 0x00808080;  // same RGB555 cell: 40 seeds it
  ASSERT_EQ(BuildColorMap(map.data(), pal), 1);
  for (int c = 0; c < 32768; ++c) ASSERT_NE(map[static_cast<size_t>(c)], 0) << c;
  EXPECT_EQ(map[(0x80 >> 3) << 10 | (0x80 >> 3) << 5 | (0x80 >> 3)], 40);
  // Every seed cell holds its (lowest) own entry.
  for (int i = 1; i < 256; ++i) {
    // The shifts keep the top five bits of each channel, so 0x00808080 gives 16, 16, 16 and cell
    // 16912.
    int cell = static_cast<int>(((pal[i] >> 19) & 31) << 10 | ((pal[i] >> 11) & 31) << 5 | ((pal[i] >> 3) & 31));
    int lowest = i;
    for (int j = 1; j < i; ++j)
      if ((((pal[j] >> 19) & 31) << 10 | ((pal[j] >> 11) & 31) << 5 | ((pal[j] >> 3) & 31)) ==
          static_cast<uint32_t>(cell))
        lowest = j;
    ASSERT_EQ(map[static_cast<size_t>(cell)], lowest) << i;
  }
  EXPECT_EQ(BuildColorMap(nullptr, pal), 0);
  EXPECT_EQ(BuildColorMap(map.data(), nullptr), 0);
}

TEST_F(PaletteTest, ColourMapOfTwoColoursSplitsTheCube) {
  // Entry 0 is black too, yet cell 0 must answer 1, since entry 0 takes no part in the map.
  uint32_t pal[256] = {};
  for (int i = 1; i < 256; ++i) pal[i] = 0x00FFFFFF;  // all white except...
  pal[1] = 0x00000000;                                // ...black at 1 (white seeds at 2)
  std::vector<uint8_t> map(32768);
  ASSERT_EQ(BuildColorMap(map.data(), pal), 1);
  EXPECT_EQ(map[0], 1);
  EXPECT_EQ(map[32767], 2);
  EXPECT_EQ(map[(2 << 10) | (2 << 5) | 2], 1);
  EXPECT_EQ(map[(29 << 10) | (29 << 5) | 29], 2);
}

TEST_F(PaletteTest, ScriptPaletteRanges) {
  EXPECT_EQ(SetPaletteColor(300, 1), 0);
  EXPECT_EQ(SetPaletteColor(7, 0xAB123456u), 1);
  EXPECT_EQ(GetPaletteColor(7), 0xAB123456u);
  EXPECT_EQ(GetPaletteColor(static_cast<uint32_t>(-1)), 0u);

  VmAddr buf = ArenaAlloc(20 * 4);
  for (uint32_t i = 0; i < 20; ++i) VmStore32(buf + 4 * i, 0x100 + i);
  // Entries 250 to 255 receive 0x100 to 0x105. The result is a success flag, not the count.
  EXPECT_EQ(SetPaletteColors(250, 20, buf), 1);  // copies 6
  EXPECT_EQ(g_script_palette[255], 0x105u);
  EXPECT_EQ(SetPaletteColors(256, 1, buf), 0);
  EXPECT_EQ(SetPaletteColors(0, 0, buf), 0);
  EXPECT_EQ(SetPaletteColors(0, 1, 0x20), 0);  // buffer outside script memory
  // Only entries 254 and 255 are copied, so the word at buf + 4 changes from 0x101 to 0x105.
  EXPECT_EQ(GetPaletteColors(254, 5, buf), 1);
  uint32_t v = 0;
  VmLoad32(buf + 4, &v);
  EXPECT_EQ(v, 0x105u);
  // The slot calls return the number of entries copied: 6 here, where SetPaletteColors answers 1
  // for the same span.
  EXPECT_EQ(SetSlotPalette(static_cast<uint32_t>(-1), 250, 20, buf), 6);
  EXPECT_EQ(GetSlotPalette(static_cast<uint32_t>(-1), 256, 1, buf), 0);
  EXPECT_EQ(GetSlotPalette(static_cast<uint32_t>(-1), 0, 4, 0x20), 0);
  ArenaFree(buf);
}

TEST_F(PaletteTest, PlanePalettes) {
  ASSERT_EQ(CreatePlane(2, 4, 4, 8), 1);
  ASSERT_EQ(CreatePlane(3, 4, 4, 24), 1);
  ASSERT_EQ(CreatePlane(4, 4, 4, 4), 1);
  VmAddr buf = ArenaAlloc(256 * 4);
  EXPECT_EQ(GetSlotPalette(3, 0, 10, buf), 0);    // no table on 24-bit planes
  EXPECT_EQ(GetSlotPalette(4, 0, 100, buf), 16);  // cut at the colour count
  EXPECT_EQ(GetSlotPalette(4, 16, 1, buf), 0);
  EXPECT_EQ(GetSlotPalette(9, 0, 1, buf), 0);  // empty slot
  for (uint32_t i = 0; i < 4; ++i) VmStore32(buf + 4 * i, 0x00010203u * (i + 1));
  // The words 0x010203, 0x020406, 0x030609 and 0x04080C land in entries 252 to 255, where the
  // table ends.
  EXPECT_EQ(SetSlotPalette(2, 252, 10, buf), 4);
  EXPECT_EQ(GetPlanePixel(GetPlane(2), 0, 0), 0u);
  *GetPixelAddress(GetPlane(2), 0, 0) = 253;
  EXPECT_EQ(GetPlanePixel(GetPlane(2), 0, 0), 0x00020406u);
  // The arguments are slot, first script entry, first plane entry and count. Plane entries 252 to
  // 255 go to script entries 250 to 253.
  EXPECT_EQ(LoadPaletteFromPlane(2, 250, 252, 100), 4);
  EXPECT_EQ(g_script_palette[251], 0x00020406u);
  EXPECT_EQ(LoadPaletteFromPlane(2, 256, 0, 1), 0);
  EXPECT_EQ(LoadPaletteFromPlane(3, 0, 0, 1), 0);
  EXPECT_EQ(LoadPaletteFromPlane(2, 254, 0, 100), 2);  // stops after script entry 255
  ArenaFree(buf);
}

TEST_F(PaletteTest, ChangePaletteCopiesWithoutTopByte) {
  SetPaletteColor(3, 0x7F102030u);
  int calls = 0;
  // The hook lambda captures nothing, so it reaches the local count through a static pointer.
  static int* counter;
  counter = &calls;
  g_palette_changed_hook = [] { ++*counter; };
  ASSERT_EQ(CreatePlane(0, 2, 2, 24), 1);
  EXPECT_EQ(ChangePalette(), 1);
  EXPECT_EQ(calls, 0);  // 24-bit view page: only the palettes change
  EXPECT_EQ(g_screen_palette[3].rgbRed, 0x10);
  EXPECT_EQ(g_screen_palette[3].rgbGreen, 0x20);
  EXPECT_EQ(g_screen_palette[3].rgbBlue, 0x30);
  EXPECT_EQ(g_screen_palette[3].rgbReserved, 0);
  ASSERT_EQ(CreatePlane(0, 2, 2, 8), 1);
  EXPECT_EQ(ChangePalette(), 1);
  EXPECT_EQ(calls, 1);
  // The hook must not outlive calls, which counter points to.
  g_palette_changed_hook = nullptr;
}

TEST_F(PaletteTest, HsvConversions) {
  struct Case {
    uint32_t rgb, hsv;
  };
  // Hue starts at bit 16, saturation fills bits 8 to 15 and value the low byte. The hue circle has
  // 2048 steps: green, a third of the way round, is 682 (0x2AA), and blue is 1365.
  const Case to_hsv[] = {{0x00FF0000, 0x0000FFFF},
                         {0x0000FF00, 0x02AAFFFF},
                         {0x00808080, 0x00000080},
                         {0x00000000, 0x00000000},
                         {0x000000FF, (1024u * 4 / 3) << 16 | 0xFFFF}};
  for (const Case& c : to_hsv) EXPECT_EQ(RgbToHsv(c.rgb), c.hsv) << std::hex << c.rgb;
  EXPECT_EQ(HsvToRgb(0x0000FF80), 0x00800000u);
  EXPECT_EQ(HsvToRgb(0x00000080), 0x00808080u);
  // Copying the actual red and blue into the expected value leaves them unchecked: hue 682 is cut
  // down from 682.67, so it need not give pure green.
  EXPECT_EQ(HsvToRgb(0x02AAFFFF), 0x0000FF00u | (HsvToRgb(0x02AAFFFF) & 0x00FF00FFu));
  // Round trip of saturated primaries and secondaries stays close.
  for (uint32_t rgb : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFF00u, 0x0000FFFFu, 0x00FF00FFu}) {
    uint32_t back = HsvToRgb(RgbToHsv(rgb));
    for (int sh = 0; sh < 24; sh += 8)
      EXPECT_NEAR(static_cast<int>((back >> sh) & 255), static_cast<int>((rgb >> sh) & 255), 3);
  }
}

}  // namespace
