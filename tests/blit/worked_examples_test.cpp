// Named results of single pixels, as a game author would check them.
#include "blit_test_support.h"

namespace {

using WorkedExampleTest = BlitTest;

// One-pixel planes; returns the destination pixel's bytes after StretchBlit.
std::vector<uint8_t> OnePixel(int sd, std::vector<uint8_t> s, int dd, std::vector<uint8_t> d, BlitParam p) {
  // The vectors give each pixel's bytes in memory order and must hold exactly one pixel, sd / 8
  // and dd / 8 bytes. A longer one would be copied past the pixel.
  Plane* src = NewPlane(1, 1, sd);
  Plane* dst = NewPlane(1, 1, dd);
  std::memcpy(GetPixelAddress(src, 0, 0), s.data(), s.size());
  std::memcpy(GetPixelAddress(dst, 0, 0), d.data(), d.size());
  // A failed call is reported but does not stop the helper, so both planes are still deleted and
  // the caller still gets the bytes to compare.
  EXPECT_EQ(StretchBlit(dst, nullptr, src, nullptr, nullptr, &p), 1);
  // The bytes are copied out before the plane is deleted, and as many as were put in, so a 32-bit
  // case checks its fourth byte as well.
  std::vector<uint8_t> out(GetPixelAddress(dst, 0, 0), GetPixelAddress(dst, 0, 0) + d.size());
  DeletePlane(src);
  DeletePlane(dst);
  return out;
}

TEST_F(WorkedExampleTest, StretchPixels) {
  struct Case {
    const char* name;
    int sd;
    std::vector<uint8_t> s;
    int dd;
    std::vector<uint8_t> d;
    BlitParam p;
    std::vector<uint8_t> want;
  };
  // Pixel bytes run blue, green, red, alpha, so the colour 0x00102030 appears as 0x30, 0x20, 0x10.
  // A request lists operation, sub, level, level2, key and colour. In the saturating add, 100 +
  // 200 = 300 stops at 255 while 1 + 1 gives 2; the subtraction takes source from destination, so
  // 100 - 200 stops at 0. Sub 4 picks the red byte alone, and sub 8 asks for alpha, which a 24-bit
  // source does not have.
  const Case cases[] = {
      // clang-format off
      // name                                           source                        destination                request                          destination after
      {"over-composite white at 128 onto opaque white", 32, {255, 255, 255, 128},     32, {255, 255, 255, 255},  {7, 0, 255, 0, 0, 0},            {254, 254, 254, 255}},
      {"over-composite onto transparent",               32, {255, 255, 255, 128},     32, {9, 9, 9, 0},          {7, 0, 255, 0, 0, 0},            {255, 255, 255, 128}},
      {"source alpha 0 leaves the pixel",               32, {1, 2, 3, 0},             32, {9, 8, 7, 6},          {7, 0, 255, 0, 0, 0},            {9, 8, 7, 6}},
      {"source key ignores alpha",                      32, {0x33, 0x22, 0x11, 0x99}, 32, {5, 5, 5, 5},          {1, 0, 0, 0, 0x00112233, 0},     {5, 5, 5, 5}},
      {"dest key onto 32 bits writes non-matching",     24, {1, 2, 3},                32, {7, 7, 7, 0},          {2, 0, 0, 0, 0x00112233, 0},     {1, 2, 3, 0}},
      {"dest key onto 32 bits leaves the key",          24, {1, 2, 3},                32, {0x33, 0x22, 0x11, 0}, {2, 0, 0, 0, 0x00112233, 0},     {0x33, 0x22, 0x11, 0}},
      {"dest key onto 24 bits writes the key",          24, {1, 2, 3},                24, {0x33, 0x22, 0x11},    {2, 0, 0, 0, 0x00112233, 0},     {1, 2, 3}},
      {"add saturates",                                 24, {100, 100, 1},            24, {200, 100, 1},         {13, 0, 255, 0, 0, 0},           {255, 200, 2}},
      {"subtract saturates",                            24, {200, 1, 0},              24, {100, 1, 0},           {14, 0, 255, 0, 0, 0},           {0, 0, 0}},
      {"and at level 1 moves two steps",                24, {0, 0, 0},                24, {255, 255, 255},       {16, 0, 1, 0, 0, 0},             {253, 253, 253}},
      {"or at level 1 moves one step",                  24, {255, 255, 255},          24, {0, 0, 0},             {17, 0, 1, 0, 0, 0},             {1, 1, 1}},
      {"32-bit add raises alpha",                       32, {0, 0, 0, 200},           32, {0, 0, 0, 100},        {13, 0, 255, 0, 0, 0},           {0, 0, 0, 255}},
      {"screen with black leaves",                      24, {0, 0, 0},                24, {10, 20, 30},          {19, 0, 255, 0, 0, 0},           {10, 20, 30}},
      {"colorize multiply white copies opaque source",  32, {10, 20, 30, 255},        32, {0, 0, 0, 0},          {26, 1, 255, 77, 0, 0x00FFFFFF}, {10, 20, 30, 255}},
      {"mono level2 0 is grey",                         32, {0, 0, 255, 255},         24, {0, 0, 0},             {25, 0, 255, 0, 0, 0x00FF0000},  {76, 76, 76}},
      {"channel copy sub 4 replaces red only",          32, {1, 2, 3, 4},             32, {9, 9, 9, 9},          {22, 4, 0, 0, 0, 0},             {9, 9, 3, 9}},
      {"channel copy sub 8 on 24>32 changes nothing",   24, {1, 2, 3},                32, {9, 9, 9, 9},          {22, 8, 0, 0, 0, 0},             {9, 9, 9, 9}},
      {"alpha copy 24>24 copies the red byte",          24, {1, 2, 3},                24, {9, 9, 9},             {23, 0, 0, 0, 0, 0},             {9, 9, 3}},
      {"coverage full writes the colour and alpha 255", 8,  {255},                    32, {0, 0, 0, 0},          {24, 0, 255, 0, 0, 0x00102030},  {0x30, 0x20, 0x10, 255}},
      {"rule level 200 width 100",                      32, {1, 2, 3, 255},           24, {9, 9, 9},             {11, 0, 200, 100, 0, 0},         {1, 2, 3}},
      {"tint level2 255 writes the colour, alpha kept", 32, {1, 2, 3, 4},             32, {0, 0, 0, 77},         {5, 0, 0, 255, 0, 0x00102030},   {0x30, 0x20, 0x10, 77}},
      // clang-format on
  };
  // A mismatch prints the name of its case and the loop goes on, so one run shows every wrong
  // pixel. Each case gets planes of its own.
  for (const Case& c : cases) EXPECT_EQ(OnePixel(c.sd, c.s, c.dd, c.d, c.p), c.want) << c.name;
}

// Without colour mapping, 8-bit pixels are blended as plain numbers: 100 + 200 stops at 255, and a
// tint of 127 goes half way from index 10 to 20. The top byte 0x01 in that tint's colour marks a
// palette index, held in the low byte: 0x14 is 20.
TEST_F(WorkedExampleTest, RawIndexModes) {
  // 8>8 Add of index 100 onto 200 gives 255 whatever the palettes hold, while color_mapping is 0.
  g_blit_color_mapping = 0;
  EXPECT_EQ(OnePixel(8, {100}, 8, {200}, {13, 0, 255, 0, 0, 0}), std::vector<uint8_t>{255});
  // TintSourceAlpha 16>8: index 10, alpha 255, tinted by 127 toward index 20 gives 15.
  EXPECT_EQ(OnePixel(16, {10, 255}, 8, {0}, {10, 0, 255, 127, 0, 0x01000014}), std::vector<uint8_t>{15});
  // With color_mapping the 8>8 copy takes the colour map's index.
  g_blit_color_mapping = 1;
  // This plane exists only to read entry 100 of the palette a new 8-bit plane gets; the check
  // relies on OnePixel's planes getting the same one.
  Plane* src = NewPlane(1, 1, 8);
  // The entry is copied by value, so it outlives the plane deleted below.
  const RGBQUAD q = GetPlaneColorTable(src)[100];
  // The map is indexed by 5 bits a channel with red on top: red 255, green 128, blue 8 gives 31 <<
  // 10 | 16 << 5 | 1 = 32257.
  const int packed = (q.rgbRed >> 3) << 10 | (q.rgbGreen >> 3) << 5 | (q.rgbBlue >> 3);
  DeletePlane(src);
  EXPECT_EQ(OnePixel(8, {100}, 8, {0}, {0, 0, 0, 0, 0, 0}), std::vector<uint8_t>{g_color_map[packed]});
}

TEST_F(WorkedExampleTest, SixteenBitBits) {
  // Stretch 16>16 Copy keeps bit 15, SourceKey clears it; any blend writes bit 15 as 0.
  EXPECT_EQ(OnePixel(16, {0x34, 0x92}, 16, {0, 0}, {0, 0, 0, 0, 0, 0}), (std::vector<uint8_t>{0x34, 0x92}));
  // The bytes 0x34, 0x92 form the word 0x9234. White does not match it, so the pixel is written,
  // and clearing bit 15 leaves 0x1234.
  EXPECT_EQ(OnePixel(16, {0x34, 0x92}, 16, {0, 0}, {1, 0, 0, 0, 0x00FFFFFF, 0}), (std::vector<uint8_t>{0x34, 0x12}));
  // Both words have bit 15 set going in, so a zero there can only come from the blend; the other
  // bits are not compared.
  EXPECT_EQ(OnePixel(16, {0xff, 0xff}, 16, {0, 0x80}, {13, 0, 255, 0, 0, 0})[1] & 0x80, 0);
}

TEST_F(WorkedExampleTest, StretchKeyedBlendsCompareTheWholeSixteenBitWord) {
  // AlphaKey and TintKey with the key white: 0x7FFF is skipped, 0xFFFF (bit 15 set) is blended.
  // Level 254 (weight 255): level 255 would become a plain keyed copy before the kernel.
  const BlitParam alpha_key{4, 0, 254, 0, 0x00FFFFFF, 0}, tint_key{6, 0, 0, 254, 0x00FFFFFF, 0x00102030};
  // Also the starting destination, so a skipped pixel comes back as these same zeros.
  const std::vector<uint8_t> none{0, 0};
  // The white key packs to 0x7FFF, five ones in each channel, and equals this pixel exactly.
  EXPECT_EQ(OnePixel(16, {0xff, 0x7f}, 16, none, alpha_key), none);
  // The colour bits equal the key's, but bit 15 makes the word differ, so it is blended. Each
  // channel stays 31, as (255 + 255 * 31) >> 8 = 31, and bit 15 is written as 0.
  EXPECT_EQ(OnePixel(16, {0xff, 0xff}, 16, none, alpha_key), (std::vector<uint8_t>{0xff, 0x7f}));
  EXPECT_EQ(OnePixel(16, {0xff, 0x7f}, 16, none, tint_key), none);
  // (255 + 255 c) >> 8 keeps each channel of the colour 0x102030, which packs to 2 << 10 | 4 << 5 | 6.
  EXPECT_EQ(OnePixel(16, {0xff, 0xff}, 16, none, tint_key), (std::vector<uint8_t>{0x86, 0x08}));
}

}  // namespace
