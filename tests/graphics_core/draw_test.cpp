/*
 * Checks filled rectangles, lines and polygons against results worked out apart from the drawing
 * code. BlendReference recomputes a blended pixel by direct arithmetic, and the rectangle test
 * runs it over a second plane holding the same noise, then compares whole planes. The line tests
 * and most polygon tests draw on zeroed 8-bit planes, where the stored byte equals the opacity, so
 * weights are read straight from memory. Planes from NewPlane are deleted by the test that made
 * them.
 */
#include "graphics/core/draw.h"

#include "gfx_test_support.h"

namespace {

using DrawTest = GfxTest;

// Blend reference from the formulas (direct arithmetic, no tables).
uint32_t M(uint32_t s, uint32_t d) { return (s * d + 128) / 255; }
void BlendReference(Plane* p, int x, int y, uint32_t color, uint32_t a) {
  uint8_t* d = GetPixelAddressUnchecked(p, x, y);
  uint32_t S[3] = {color & 255, (color >> 8) & 255, (color >> 16) & 255};
  switch (p->depth) {
    case 32: {
      // u is 255 times the resulting alpha. With t = 0 and a = 128 it is 32640, so a colour byte S
      // becomes S * 128 * 255 / 32640 = S and the alpha 32640 / 255 = 128. It is 0 only when t and
      // a are both 0, and that case must leave before the division.
      uint32_t t = d[3], u = (255 - t) * a + 255 * t;
      if (u == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
      }
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((d[c] * t * (255 - a) + S[c] * a * 255) / u);
      // 32897 / 2^23 is just above 1 / 255, so this equals u / 255 rounded down for u up to 65025.
      d[3] = static_cast<uint8_t>((static_cast<uint64_t>(u) * 32897) >> 23);
      break;
    }
    case 24:
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(M(a, S[c]) + M(255 - a, d[c]));
      break;
    case 16: {
      uint32_t w = d[0] | d[1] << 8;
      uint32_t T[3] = {w & 31, (w >> 5) & 31, (w >> 10) & 31};
      uint32_t out[3];
      // Colour bytes drop their low three bits to reach the 0 to 31 range of a 5-bit channel
      // before they are mixed.
      for (int c = 0; c < 3; ++c) out[c] = M(a, S[c] >> 3) + M(255 - a, T[c]);
      w = out[2] << 10 | out[1] << 5 | out[0];
      d[0] = static_cast<uint8_t>(w), d[1] = static_cast<uint8_t>(w >> 8);
      break;
    }
    case 8: *d = static_cast<uint8_t>(M(a, S[0]) + M(255 - a, *d)); break;
  }
}

TEST_F(DrawTest, FillMatchesReferenceEveryDepthAndThreadCount) {
  const uint32_t colors[] = {0x80FF7F01u, 0x00123456u, 0xFF00FF00u, 0x01FFFFFFu, 0xC0808080u};
  for (int depth : {8, 16, 24, 32}) {
    for (uint32_t color : colors) {
      Plane* ref = NewPlane(300, 260, depth);
      FillNoise(ref, depth + color);
      std::vector<uint8_t> results[2];
      for (int mt = 0; mt < 2; ++mt) {
        g_multithreading = mt;
        Plane* p = NewPlane(300, 260, depth);
        FillNoise(p, depth + color);
        // The rectangle spans x from -4 up to 276 and y from 1 up to 401. Cut by this clip it
        // leaves x 3 to 275 and y 2 to 249, the area the reference loop covers.
        RECT clip{3, 2, 290, 250};
        SetPlaneClip(p, &clip);
        ASSERT_EQ(BlendFillRect(p, -4, 1, 280, 400, color), 1);
        results[mt] = PlaneBytes(p);
        DeletePlane(p);
      }
      for (int y = 2; y < 250; ++y)
        for (int x = 3; x < 276; ++x) BlendReference(ref, x, y, color, color >> 24);
      EXPECT_EQ(results[0], PlaneBytes(ref)) << depth << " " << std::hex << color;
      EXPECT_EQ(results[1], results[0]);
      DeletePlane(ref);
    }
  }
}

TEST_F(DrawTest, FillEdgeCases) {
  Plane* p24 = NewPlane(4, 4, 24);
  Plane* p16 = NewPlane(4, 4, 16);
  FillNoise(p24, 1);
  FillNoise(p16, 2);
  for (int y = 0; y < 4; ++y)
    GetRowAddress(p16, y)[1] &= 0x7F, GetRowAddress(p16, y)[3] &= 0x7F, GetRowAddress(p16, y)[5] &= 0x7F,
        GetRowAddress(p16, y)[7] &= 0x7F;  // bit 15 is never kept
  auto b24 = PlaneBytes(p24), b16 = PlaneBytes(p16);
  // At opacity 0 the terms are M(0, S) = 0 and M(255, d) = d, so the stored bytes stay as they
  // were.
  BlendFillRect(p24, 0, 0, 4, 4, 0x00FFFFFF);
  BlendFillRect(p16, 0, 0, 4, 4, 0x00FFFFFF);
  EXPECT_EQ(PlaneBytes(p24), b24);
  EXPECT_EQ(PlaneBytes(p16), b16);

  Plane* p32 = NewPlane(2, 1, 32);
  uint8_t* d = GetPixelAddress(p32, 0, 0);
  d[0] = 9, d[1] = 9, d[2] = 9, d[3] = 0;
  // Both alphas are 0, so the blend clears the colour bytes too instead of leaving the 9s.
  BlendFillRect(p32, 0, 0, 1, 1, 0x00ABCDEF);
  EXPECT_EQ(ReadRawPixel(p32, 0, 0), 0u);
  BlendFillRect(p32, 1, 0, 1, 1, 0x80ABCDEF);
  EXPECT_EQ(ReadRawPixel(p32, 1, 0), 0x80ABCDEFu);

  Plane* p8 = NewPlane(3, 3, 8);
  FillNoise(p8, 3);
  BlendFillRect(p8, 0, 0, 3, 3, 0xFF000010);
  for (uint8_t b : std::vector<uint8_t>(GetRowAddress(p8, 0), GetRowAddress(p8, 0) + 3)) EXPECT_EQ(b, 0x10);

  EXPECT_EQ(BlendFillRect(nullptr, 0, 0, 1, 1, 0), 0);
  EXPECT_EQ(BlendFillRect(p8, 5, 5, 1, 1, 0), 0);
  Plane* p4 = NewPlane(3, 3, 4);
  EXPECT_EQ(BlendFillRect(p4, 0, 0, 3, 3, 0xFFFFFFFF), 1);
  for (uint8_t b : PlaneBytes(p4)) EXPECT_EQ(b, 0);
  for (Plane* p : {p24, p16, p32, p8, p4}) DeletePlane(p);
}

TEST_F(DrawTest, MulReciprocalDividesExactly) {
  // The bound is 255 * 255, the largest divisor the 32-bit blend forms. For u = 1 the reciprocal
  // is 2^64 - 1, and x = 1 times that, shifted down 64 bits, would give 0, so an exact quotient
  // depends on how MulReciprocal rounds.
  for (uint32_t u = 1; u <= 65025; u += 37) {
    const uint64_t r = ~uint64_t{0} / u;
    const uint32_t rec[2] = {static_cast<uint32_t>(r), static_cast<uint32_t>(r >> 32)};
    for (uint32_t x : {0u, 1u, u - 1, u, u + 1, 255u * 255 * 255, 2u * 255 * 255 * 255, u * 97 + 3})
      ASSERT_EQ(MulReciprocal(x, rec), x / u) << x << " / " << u;
  }
  EXPECT_EQ(CountBits(0), 0u);
  EXPECT_EQ(CountBits(0xFFFFFFFFu), 32u);
  EXPECT_EQ(CountBits(0x80000001u), 2u);
}

// On a zeroed 8-bit plane, colour 0xFF0000FF leaves each pixel equal to its opacity.
std::vector<int> Opacities(Plane* p, int w, int h) {
  // M(a, 255) = a and M(255 - a, 0) = 0, which is why the byte is the opacity. The list runs row
  // by row, w values to a row.
  std::vector<int> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.push_back(*GetPixelAddress(p, x, y));
  return v;
}

TEST_F(DrawTest, AntialiasedLineWeights) {
  Plane* p = NewPlane(5, 2, 8);
  ASSERT_EQ(DrawLine(p, 0, 0, 4, 1, 0xFF0000FF), 1);
  // The line drops a quarter row per column. At x = 1 the upper pixel gets 192 and the lower 63,
  // at x = 2 they get 128 and 127; each column adds up to 255.
  EXPECT_EQ(Opacities(p, 5, 2), (std::vector<int>{255, 192, 128, 64, 0, 0, 63, 127, 191, 255}));
  ClearPlaneRect(p, 0, 0, 5, 2, 0);
  ASSERT_EQ(DrawLine(p, 4, 1, 0, 0, 0xFF0000FF), 1);  // same line drawn backwards
  EXPECT_EQ(Opacities(p, 5, 2), (std::vector<int>{255, 192, 128, 64, 0, 0, 63, 127, 191, 255}));
  DeletePlane(p);

  Plane* d = NewPlane(20, 20, 8);
  ASSERT_EQ(DrawLine(d, 0, 0, 10, 10, 0xFF0000FF), 1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(*GetPixelAddress(d, x, y), (x == y && x <= 10) ? 255 : 0) << x << "," << y;
  ClearPlaneRect(d, 0, 0, 20, 20, 0);
  ASSERT_EQ(DrawLine(d, 0, 10, 10, 0, 0xFF0000FF), 1);  // rising diagonal stays inside its ends
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      if (x > 10 || y > 10) {
        ASSERT_EQ(*GetPixelAddress(d, x, y), 0) << x << "," << y;
      }
    }
  DeletePlane(d);
}

TEST_F(DrawTest, LineClippingAndStraightRuns) {
  Plane* p = NewPlane(640, 480, 8);
  ASSERT_EQ(DrawLine(p, -10, 100, 700, 100, 0xFF0000FF), 1);
  for (int x = 0; x < 640; ++x) ASSERT_EQ(*GetPixelAddress(p, x, 100), 255);
  EXPECT_EQ(*GetPixelAddress(p, 0, 99), 0);
  EXPECT_EQ(DrawLine(p, -10, -10, -1, 500, 0xFF0000FF), 0);
  EXPECT_EQ(DrawLine(p, 700, 0, 800, 5, 0xFF0000FF), 0);
  EXPECT_EQ(DrawLine(nullptr, 0, 0, 1, 1, 0), 0);
  // Opacity 128 gives 128 on zero; at y = 100 it meets the earlier row of 255 and gives 128 + 127
  // = 255.
  ASSERT_EQ(DrawLine(p, 5, 479, 5, -30, 0x800000FF), 1);  // vertical run, clipped at the top
  for (int y = 0; y < 480; ++y) ASSERT_EQ(*GetPixelAddress(p, 5, y), y == 100 ? 255 : 128) << y;
  // Huge coordinates use 64-bit arithmetic: no overflow, and what is drawn stays in the plane.
  ASSERT_EQ(DrawLine(p, -2000000000, -2000000000, 2000000000, 2000000000, 0xFF0000FF), 1);
  EXPECT_GT(*GetPixelAddress(p, 300, 300), 200);
  // x + y = -1 passes just outside the plane's corner.
  EXPECT_EQ(DrawLine(p, 2147483647, -2147483647 - 1, -2147483647 - 1, 2147483647, 0xFF0000FF), 0);
  // Moving the first end down by 600 makes x + y run from 600 to -1, about 300 near the origin, so
  // the line now crosses the plane.
  EXPECT_EQ(DrawLine(p, 2147483647, -2147483647 + 600, -2147483647 - 1, 2147483647, 0xFF0000FF), 1);
  DeletePlane(p);
}

TEST_F(DrawTest, PolygonSquareStarAndRefusals) {
  Plane* p = NewPlane(12, 12, 8);
  const POINT square[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  ASSERT_EQ(FillPolygon(p, square, 4, 0xFF0000FF), 1);
  // The right edge column is filled and the bottom row is not: the 4 by 4 outline gives 5 columns
  // and 4 rows.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(*GetPixelAddress(p, x, y), (y >= 2 && y < 6 && x >= 2 && x <= 6) ? 255 : 0) << x << "," << y;
  EXPECT_EQ(FillPolygon(p, square, 2, 0xFF0000FF), 0);
  EXPECT_EQ(FillPolygon(p, nullptr, 4, 0xFF0000FF), 0);
  EXPECT_EQ(FillPolygon(nullptr, square, 4, 0xFF0000FF), 0);
  ClearPlaneRect(p, 0, 0, 12, 12, 0);
  const POINT above[] = {{0, -20}, {10, -20}, {5, -5}};
  EXPECT_EQ(FillPolygon(p, above, 3, 0xFF0000FF), 1);
  for (uint8_t b : PlaneBytes(p)) ASSERT_EQ(b, 0);
  DeletePlane(p);

  // Five-pointed star drawn as one self-crossing outline: the even-odd rule leaves the centre.
  Plane* s = NewPlane(100, 100, 8);
  const POINT star[] = {{50, 5}, {79, 95}, {2, 39}, {98, 39}, {21, 95}};
  ASSERT_EQ(FillPolygon(s, star, 5, 0xFF0000FF), 1);
  // Row 55 meets the outline near x = 24, 34, 66 and 76. The fill covers 24 to 34 and 66 to 76,
  // and x = 50 lies between the pairs with two crossings on each side.
  EXPECT_EQ(*GetPixelAddress(s, 50, 55), 0);    // centre
  EXPECT_EQ(*GetPixelAddress(s, 50, 20), 255);  // top point
  EXPECT_EQ(*GetPixelAddress(s, 15, 42), 255);  // left point
  EXPECT_EQ(*GetPixelAddress(s, 50, 98), 0);    // below, between the feet
  DeletePlane(s);
}

TEST_F(DrawTest, PolygonClipsToClipRectangleAndLargeCoordinates) {
  Plane* p = NewPlane(50, 40, 32);
  RECT clip{5, 6, 45, 30};
  SetPlaneClip(p, &clip);
  const POINT huge[] = {{-2000000000, -2000000000}, {2000000000, -2000000000}, {0, 2000000000}};
  ASSERT_EQ(FillPolygon(p, huge, 3, 0xFF102030), 1);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      bool in = x >= 5 && x < 45 && y >= 6 && y < 29;  // the last band row has no crossings
      ASSERT_EQ(ReadRawPixel(p, x, y), in ? 0xFF102030u : 0u) << x << "," << y;
    }
  DeletePlane(p);
}

TEST_F(DrawTest, PolygonPointsAreCheckedAgainstScriptMemory) {
  Plane* p = NewPlane(10, 10, 8);
  VmAddr pts = ArenaAlloc(4 * sizeof(POINT));
  const POINT square[] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}};
  VmWrite(pts, square, sizeof square);
  EXPECT_EQ(FillPolygonScript(p, pts, 4, 0xFF0000FF), 1);
  EXPECT_EQ(*GetPixelAddress(p, 2, 2), 255);
  // Neither an address outside the allocation nor a count far past the four stored points may
  // reach the fill.
  EXPECT_EQ(FillPolygonScript(p, 0x100, 4, 0xFF0000FF), 0);
  EXPECT_EQ(FillPolygonScript(p, pts, 0x7FFFFFFF, 0xFF0000FF), 0);
  ArenaFree(pts);
  DeletePlane(p);
}

}  // namespace
