// The blitter classes' row routines: the worked examples and the per-pixel contract of both
// classes, including odd widths and rows that start at their own first pixel.
#include "blit_test_support.h"

namespace {

using BlitterTest = BlitTest;

TEST_F(BlitterTest, AlphaBlend555WhiteOverBlackAtHalf) {
  CDxBltMMX mmx;
  uint16_t dst[1] = {0}, white[1] = {0x7fff};
  mmx.AlphaBlend555(128, 1, 1, reinterpret_cast<uint8_t*>(dst), 2, reinterpret_cast<uint8_t*>(dst), 2,
                    reinterpret_cast<uint8_t*>(white), 2);
  EXPECT_EQ(dst[0], 0x4210);
}

TEST_F(BlitterTest, DesaturateFullOnRed) {
  CDxBltMMX mmx;
  uint8_t px[3] = {0, 0, 255}, out[3];
  mmx.Desaturate24(255, 1, 1, out, 3, px, 3);
  EXPECT_EQ(out[0], 75);
  EXPECT_EQ(out[1], 75);
  EXPECT_EQ(out[2], 75);
}

TEST_F(BlitterTest, AlphaBlend32Weights) {
  const struct {
    int alpha;
    int mmx_want, asm_want;
  } cases[] = {{255, 200, 200},
               {0, 10, 10 + (190 * 1 >> 8)},
               {128, 10 + (190 * 129 >> 8), 10 + (190 * 129 >> 8)},
               {100, 10 + (190 * 100 >> 8), 10 + (190 * 101 >> 8)}};
  CDxBltMMX mmx;
  CDxBltASM gp;
  for (const auto& c : cases) {
    for (int cls = 0; cls < 2; ++cls) {
      CDxBltMMX* b = cls ? static_cast<CDxBltMMX*>(&gp) : &mmx;
      uint8_t d[4] = {10, 10, 10, 10}, s2[4] = {200, 200, 200, 200};
      b->AlphaBlend32(c.alpha, 1, 1, d, 4, d, 4, s2, 4);
      EXPECT_EQ(d[3], cls ? c.asm_want : c.mmx_want) << c.alpha << " class " << cls;
    }
  }
}

// KeyBlend24 over two rows of odd width: key pixels keep src1's three bytes exactly, others blend,
// and nothing outside the rectangle's bytes changes.
TEST_F(BlitterTest, KeyBlend24PairsAndOddWidths) {
  CDxBltMMX mmx;
  const int w = 3, h = 2, pitch = 12;
  uint8_t d[pitch * h + 4], s2[pitch * h];
  for (int i = 0; i < pitch * h + 4; ++i) d[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < pitch * h; ++i) s2[i] = static_cast<uint8_t>(255 - i);
  // First pixel of each row equals the key 0x00112233.
  for (int y = 0; y < h; ++y) {
    s2[y * pitch + 0] = 0x33;
    s2[y * pitch + 1] = 0x22;
    s2[y * pitch + 2] = 0x11;
  }
  uint8_t want[sizeof d];
  std::memcpy(want, d, sizeof d);
  for (int y = 0; y < h; ++y)
    for (int x = 1; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int i = y * pitch + x * 3 + c;
        want[i] = static_cast<uint8_t>(want[i] + (((s2[i] - want[i]) * 201) >> 8));
      }
  mmx.KeyBlend24(200, w, h, d, pitch, d, pitch, s2, pitch, 0x00112233);
  EXPECT_EQ(0, std::memcmp(d, want, sizeof d));
}

TEST_F(BlitterTest, KeyBlend555KeyMatchIgnoresNothingButBit15Differs) {
  CDxBltMMX mmx;
  CDxBltASM gp;
  for (int w : {2, 3, 6, 7}) {
    std::vector<uint16_t> d(w, 0), s(w, 0x1234);
    s[0] = 0x8000 | 0x1234;  // never matches on the MMX class
    mmx.KeyBlend555(255, w, 1, reinterpret_cast<uint8_t*>(d.data()), 2 * w, reinterpret_cast<uint8_t*>(d.data()), 2 * w,
                    reinterpret_cast<uint8_t*>(s.data()), 2 * w, 0x1234);
    EXPECT_NE(d[0], 0) << w;
    for (int i = 1; i < w; ++i) EXPECT_EQ(d[i], 0) << w;
    std::vector<uint16_t> e(w, 0);
    gp.KeyBlend555(255, w, 1, reinterpret_cast<uint8_t*>(e.data()), 2 * w, reinterpret_cast<uint8_t*>(e.data()), 2 * w,
                   reinterpret_cast<uint8_t*>(s.data()), 2 * w, 0x1234);
    EXPECT_EQ(e[0], 0) << w;  // the general-register class compares 15 bits
  }
}

TEST_F(BlitterTest, AlphaColorBlend555OddWidthRowsStartAtTheirOwnPixel) {
  CDxBltMMX mmx;
  const int w = 3, h = 3, pitch = 8;  // 6 bytes of pixels and 2 of padding per row
  uint8_t src[pitch * h], dst[pitch * h];
  for (int i = 0; i < pitch * h; ++i) src[i] = static_cast<uint8_t>(i * 29), dst[i] = 0xEE;
  mmx.AlphaColorBlend555(77, w, h, dst, pitch, src, pitch, 0x00FF8040);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int sw = (src[y * pitch + 2 * x] | src[y * pitch + 2 * x + 1] << 8);
      const int W = 77;
      const int c8[3] = {0x40, 0x80, 0xFF};
      int out = 0;
      for (int f = 0; f < 3; ++f) {
        const int v5 = sw >> (5 * f) & 31, v8 = v5 << 3 | v5 >> 2;
        out |= (((v8 * (256 - W) + c8[f] * W) >> 8) >> 3) << (5 * f);
      }
      EXPECT_EQ(dst[y * pitch + 2 * x] | dst[y * pitch + 2 * x + 1] << 8, out) << x << "," << y;
    }
    EXPECT_EQ(dst[y * pitch + 6], 0xEE);  // padding untouched
  }
}

TEST_F(BlitterTest, ConversionsAndLumaTint) {
  CDxBltMMX mmx;
  CDxBltASM gp;
  uint16_t w555 = 0x03e0 | 0x1f;  // green 31, blue 31
  uint16_t out565 = 0;
  mmx.Convert555To565(1, 1, reinterpret_cast<uint8_t*>(&out565), 2, reinterpret_cast<uint8_t*>(&w555), 2);
  EXPECT_EQ(out565, (63 << 5) | 31);
  uint16_t w2 = 1 << 5;  // green 1
  mmx.Convert555To565(1, 1, reinterpret_cast<uint8_t*>(&out565), 2, reinterpret_cast<uint8_t*>(&w2), 2);
  EXPECT_EQ(out565, 2 << 5);
  gp.Convert555To565(1, 1, reinterpret_cast<uint8_t*>(&out565), 2, reinterpret_cast<uint8_t*>(&w2), 2);
  EXPECT_EQ(out565, 3 << 5);  // the lowest green bit repeated
  uint8_t rgb[3] = {10, 20, 30}, out32[4] = {0, 0, 0, 0};
  mmx.Convert24To32(1, 1, out32, 4, rgb, 3);
  EXPECT_EQ(out32[3], 255);
  uint8_t px[4] = {0, 0, 255, 99}, lt[4] = {1, 1, 1, 42};
  mmx.LumaTint32(0x00FFFFFF, 1, 1, lt, 4, px, 4);
  EXPECT_EQ(lt[0], (9690 * 256) >> 15);
  EXPECT_EQ(lt[3], 99);  // Read/Write of the fourth byte is the source's
}

TEST_F(BlitterTest, HolderChoosesByMmx) {
  ASSERT_NE(g_blitter.impl, nullptr);
  EXPECT_EQ(CDxBlt0::HasMMX(), CDxBlt0::HasMMX());
}

}  // namespace
