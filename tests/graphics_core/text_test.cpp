/*
 * Tests how text is measured and drawn on planes of 1 to 32 bits, using made-up glyph sources
 * whose exact pixels are known. A GlyphProvider is a table of open, close, ascent and render
 * functions; the tests install one, set font descriptor 0, then measure or draw and compare with
 * worked-out values. Anti-aliased fonts are opened at eight times the cell height, and an 8 x 8
 * block of glyph pixels becomes one target pixel's coverage from 0 to 255. Provider, descriptors,
 * palette and work plane are shared globals, so the fixture sets up and clears the font state
 * around its tests.
 */
#include "gfx_test_support.h"
#include "graphics/core/font.h"

#include <cstring>

namespace {

// A synthetic font: every glyph fills its whole cell (half-width for single-byte characters), so
// anti-aliased text covers whole 8 x 8 blocks. A few letters carry patterns with known coverage.
struct BoxFont {
  int height;
};

// Code points are Unicode here: the second range is half-width katakana, so the Shift-JIS byte
// 0xB1 arrives as U+FF71 and takes half a cell.
bool HalfWidth(uint32_t cp) { return cp < 0x100 || (cp >= 0xFF61 && cp <= 0xFF9F); }

// Keeps just the height and accepts whatever size it is given, so a size refused in a test was
// refused by the text code and not by this source.
void* BoxOpen(const char*, int height, int, bool, int) { return new BoxFont{height}; }
void BoxClose(void* f) { delete static_cast<BoxFont*>(f); }
// The whole height lies above the baseline. With top = -h in BoxRender, the first glyph row lands
// at ascent + top = 0, the top of the cell.
int BoxAscent(void* f) { return static_cast<BoxFont*>(f)->height; }
bool BoxRender(void* f, uint32_t cp, GlyphImage* out) {
  const int h = static_cast<BoxFont*>(f)->height;
  out->advance = HalfWidth(cp) ? h / 2 : h;
  out->width = out->advance;
  out->height = h;
  out->left = 0;
  out->top = -h;
  // One byte per pixel, row by row, starting fully covered; set_rows then overwrites all of it for
  // the patterned letters.
  out->pixels.assign(static_cast<size_t>(out->width * out->height), 1);
  auto set_rows = [&](auto covered) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < out->width; ++x) out->pixels[static_cast<size_t>(y * out->width + x)] = covered(x, y) ? 1 : 0;
  };
  // The patterns repeat every 8 rows, so target pixels down a column share one coverage. A set
  // pixel counts 4, except that a full last row counts 31 instead of 32: 'q' gives 7 x 32 = 224,
  // 'r' gives 31, and a solid block 224 + 31 = 255, which still fits a byte.
  switch (cp) {
    case 'p': set_rows([](int, int y) { return y % 8 < 4; }); break;                            // 4 rows: 128
    case 'q': set_rows([](int, int y) { return y % 8 < 7; }); break;                            // 7 rows: 224
    case 'r': set_rows([](int, int y) { return y % 8 == 7; }); break;                           // the last row: 31
    case 'c': set_rows([](int x, int y) { return y % 8 <= (x / 8) % 8 && y % 8 < 7; }); break;  // column i: i + 1 rows
    case ' ': set_rows([](int, int) { return false; }); break;
    default: break;
  }
  return true;
}
const GlyphProvider kBoxProvider = {BoxOpen, BoxClose, BoxAscent, BoxRender};

class TextTest : public GfxTest {
 protected:
  // The box provider goes in before InitFonts, and TearDown frees the fonts before taking the
  // provider away.
  void SetUp() override {
    GfxTest::SetUp();
    SetGlyphProvider(&kBoxProvider);
    InitFonts();
    // Palette entry 7 = foreground (10, 200, 90), entry 9 = background (250, 5, 60).
    g_screen_palette[7] = RGBQUAD{90, 200, 10, 0};
    // RGBQUAD lists blue, green, red, so this entry reads back as 0xFA053C and entry 7 as
    // 0x0AC85A, the values the tests look for.
    g_screen_palette[9] = RGBQUAD{60, 5, 250, 0};
  }
  void TearDown() override {
    FreeFonts();
    SetGlyphProvider(nullptr);
    GfxTest::TearDown();
  }
  // Reads the descriptor first, so face and weight keep what they had; height, flags and
  // escapement are replaced on each call. Escapement is in tenths of a degree.
  void UseFont(int height, int flags, int escapement = 0) {
    FontDesc d{};
    GetFontDesc(0, &d);
    d.height = height;
    d.flags = flags;
    d.escapement = escapement;
    ASSERT_EQ(SetFontDesc(0, &d), 1);
  }
};

TEST_F(TextTest, FontTableIndicesAndDefaults) {
  FontDesc d{};
  // The table has 32 slots, 0 to 31, so 32 is the first index refused.
  EXPECT_EQ(GetFontDesc(32, &d), 0);
  EXPECT_EQ(SetFontDesc(32, &d), 0);
  EXPECT_EQ(SetFontDesc(0, nullptr), 0);
  EXPECT_EQ(GetFontDesc(5, nullptr), 0);
  ASSERT_EQ(GetFontDesc(31, &d), 1);
  EXPECT_EQ(d.height, 16);
  // The literal is split because a hex escape swallows as many hex digits as follow: without the
  // break, the letter b would become part of the escape before it.
  EXPECT_STREQ(d.face,
               "\x82l\x82r \x83S\x83V\x83"
               "b\x83N");
  Plane* p = NewPlane(10, 10, 24);
  EXPECT_EQ(DrawPlaneText(p, 0, 0, "a", 32, 7), 0);
  EXPECT_EQ(DrawPlaneText(p, 0, 0, nullptr, 0, 7), 0);
  EXPECT_EQ(DrawPlaneText(nullptr, 0, 0, "a", 0, 7), 0);
  // The plane began at zero, so a nonzero byte would mean that one of the three refused draws had
  // written to it.
  for (uint8_t b : PlaneBytes(p)) EXPECT_EQ(b, 0);
  DeletePlane(p);
}

TEST_F(TextTest, BoundsAndShiftJisDecoding) {
  UseFont(16, 0);
  int cx = 0, cy = 0;
  struct Case {
    const char* text;
    int cx;
  };
  // Widths at height 16: 8 for a half-width character, 16 for a full one. The replacement
  // character counts as full, so the lead byte followed by a space and x gives 16 + 8 + 8 = 32.
  const Case cases[] = {
      {"ab", 16},
      {"\x83\x5C", 16},          // a double-byte character whose trail byte is 0x5C
      {"\xB1\xDF", 16},          // two half-width katakana
      {"\x87\x40\xFA\x40", 32},  // extension characters
      {"\x81", 16},              // lead byte at the end: one replacement character
      {"\x81\x20x", 32},         // a lead byte with no valid trail: two characters follow it
      {"\x85\x40", 16},          // an unassigned pair
      {"", 0},
  };
  for (const Case& c : cases) {
    // Empty text still succeeds: its width is 0, but its height is that of the font.
    ASSERT_EQ(GetTextExtent(0, c.text, &cx, &cy), 1);
    EXPECT_EQ(cx, c.cx) << c.text;
    EXPECT_EQ(cy, 16);
  }
  UseFont(0, 0);  // the default size
  ASSERT_EQ(GetTextExtent(0, "ab", &cx, &cy), 1);
  EXPECT_EQ(cy, 16);
  // A negative height counts by its magnitude.
  UseFont(-12, 0);
  ASSERT_EQ(GetTextExtent(0, "ab", &cx, &cy), 1);
  EXPECT_EQ(cy, 12);
  // SetFontDesc accepts this height, as UseFont asserts; the refusal comes when the font is needed
  // for measuring.
  UseFont(100000, 0);
  EXPECT_EQ(GetTextExtent(0, "ab", &cx, &cy), 0);  // no such font
  UseFont(16, kFontItalic);
  GetTextExtent(0, "ab", &cx, &cy);
  // Two half cells make 16, and the slant adds a quarter of the height plus one pixel: 21.
  EXPECT_EQ(cx, 16 + 16 / 4 + 1);
  RECT box{};
  // 270 degrees runs the text downwards: the 24-pixel length becomes the box's height and the
  // 16-pixel line lies to the left of the origin. 90 degrees runs it upwards, so that box ends at
  // bottom 0 and reaches right to 16.
  UseFont(16, 0, 2700);
  ASSERT_EQ(GetTextBounds(0, "abc", &box), 1);
  EXPECT_TRUE(RectEqual(box, RECT{-16, 0, 0, 24}));
  UseFont(16, 0, 900);
  ASSERT_EQ(GetTextBounds(0, "abc", &box), 1);
  EXPECT_EQ(box.right, 16);
  EXPECT_EQ(box.bottom, 0);
  // Every one of these renders without a fault, on every depth.
  for (int depth : {1, 4, 8, 16, 24, 32}) {
    Plane* p = NewPlane(64, 32, depth);
    for (int flags : {0, kFontAntialias, kFontAntialias | kFontUnderline | kFontStrikeOut})
      for (const Case& c : cases) {
        UseFont(16, flags);
        // The colour sets both top mode bits at once, with background index 9 in the second byte
        // and foreground index 7 in the lowest. Starting at x = -5 also sends the text across the
        // left edge. Results are not compared here.
        DrawPlaneText(p, -5, 3, c.text, 0, 0xC0000907u);
      }
    DeletePlane(p);
  }
}

TEST_F(TextTest, FullBlockGivesExactForegroundEveryDepth) {
  UseFont(2, kFontAntialias);  // a 2-pixel cell: "a" covers 1 x 2 target pixels
  Plane* p24 = NewPlane(6, 4, 24);
  Plane* p32 = NewPlane(6, 4, 32);
  Plane* p16 = NewPlane(6, 4, 16);
  FillNoise(p24, 1);
  FillNoise(p32, 2);
  FillNoise(p16, 3);
  // Noise gives the pixel an alpha of its own, which is read before drawing overwrites the colour.
  const uint32_t alpha = ReadRawPixel(p32, 2, 1) >> 24;
  for (Plane* p : {p24, p32, p16}) ASSERT_EQ(DrawPlaneText(p, 2, 1, "a", 0, 7), 1);
  EXPECT_EQ(ReadRawPixel(p24, 2, 1), 0x000AC85Au);
  EXPECT_EQ(ReadRawPixel(p24, 2, 2), 0x000AC85Au);
  EXPECT_EQ(ReadRawPixel(p32, 2, 1), alpha << 24 | 0x000AC85Au);  // alpha stays
  // 16-bit pixels hold 5 bits per channel: 1 << 10 | 25 << 5 | 11 = 0x072B.
  EXPECT_EQ(ReadRawPixel(p16, 2, 1), static_cast<uint32_t>((10 >> 3) << 10 | (200 >> 3) << 5 | (90 >> 3)));
  for (Plane* p : {p24, p32, p16}) DeletePlane(p);
}

TEST_F(TextTest, CoverageOnEightBitPlanesAndBlends) {
  UseFont(8, kFontAntialias);  // a half-width glyph covers 4 x 8 target pixels
  Plane* m = NewPlane(32, 8, 8);
  FillNoise(m, 4);
  // At height 8 the letters start 4 pixels apart: a, p, q and r at 0, 4, 8 and 12, the space at 16
  // and c at 20. An 8-bit plane receives the coverage itself, not index 7 or a blend with the
  // noise.
  ASSERT_EQ(DrawPlaneText(m, 0, 0, "apqr c", 0, 0x80000007u), 1);
  const uint32_t want[] = {255, 128, 224, 31};
  for (int i = 0; i < 4; ++i)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(ReadRawPixel(m, 4 * i + x, 3), want[i]) << i;
  // "c": block column i has i + 1 rows (at most 7).
  for (int x = 0; x < 4; ++x) EXPECT_EQ(ReadRawPixel(m, 20 + x, 0), static_cast<uint32_t>(32 * (x + 1)));
  DeletePlane(m);

  // Partial coverage on 24 bits: M[255 - k][target] + M[k][fg].
  Plane* p = NewPlane(8, 8, 24);
  FillNoise(p, 5);
  Plane* ref = NewPlane(8, 8, 24);
  // The reference takes the same noise before the draw, since the blend depends on what was
  // underneath.
  std::memcpy(ref->bits, p->bits, static_cast<size_t>(p->pitch) * 8);
  ASSERT_EQ(DrawPlaneText(p, 0, 0, "p", 0, 7), 1);
  // The two products are rounded separately and then added; rounding their sum once could differ
  // by one. For green 200 at coverage 128 the foreground part is (25600 + 128) / 255 = 100.
  auto M = [](uint32_t s, uint32_t d) { return (s * d + 128) / 255; };
  const uint8_t fg[3] = {90, 200, 10};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* d = GetPixelAddressUnchecked(ref, x, y);
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(M(127, d[c]) + M(128, fg[c]));
    }
  // Comparing the whole plane also proves that columns 4 to 7, beyond the glyph, kept their noise.
  EXPECT_EQ(PlaneBytes(p), PlaneBytes(ref));
  DeletePlane(p);
  DeletePlane(ref);
}

TEST_F(TextTest, CoverageModeWritesAlphaAndLeavesUncoveredPixels) {
  UseFont(8, kFontAntialias);
  Plane* p = NewPlane(16, 8, 32);
  FillNoise(p, 6);
  const uint32_t untouched = ReadRawPixel(p, 5, 2);
  ASSERT_EQ(DrawPlaneText(p, 0, 0, "p ", 0, 0x80000007u), 1);
  // Coverage mode does not blend: the full foreground colour replaces the noise, and the top byte
  // takes the coverage.
  EXPECT_EQ(ReadRawPixel(p, 1, 2), 128u << 24 | 0x000AC85Au);
  EXPECT_EQ(ReadRawPixel(p, 5, 2), untouched);  // the space has coverage 0

  Plane* q = NewPlane(8, 8, 24);
  ASSERT_EQ(DrawPlaneText(q, 0, 0, "r", 0, 0x80000007u), 1);
  const uint8_t* d = GetPixelAddress(q, 0, 0);
  // With three bytes per pixel, coverage mode packs the colour as 5-5-5 into the low two bytes,
  // 0x2B then 0x07, and leaves the third for the coverage.
  EXPECT_EQ(d[0] | d[1] << 8, (10 >> 3) << 10 | (200 >> 3) << 5 | (90 >> 3));
  EXPECT_EQ(d[2], 31);
  DeletePlane(p);
  DeletePlane(q);
}

TEST_F(TextTest, OpaqueBackgroundUsesPaletteColourOnDeepPlanes) {
  UseFont(8, kFontAntialias);
  Plane* p = NewPlane(16, 8, 32);
  ASSERT_EQ(DrawPlaneText(p, 0, 0, "a ", 0, 0x40000907u), 1);
  // The plane started at zero, so the 0xFF alpha comes from the box, and the glyph blended over it
  // keeps that alpha.
  EXPECT_EQ(ReadRawPixel(p, 1, 1), 0xFF0AC85Au);  // covered: the foreground over the box
  EXPECT_EQ(ReadRawPixel(p, 5, 1), 0xFFFA053Cu);  // background: palette entry 9, opaque
  Plane* m = NewPlane(16, 8, 8);
  ASSERT_EQ(DrawPlaneText(m, 0, 0, "a ", 0, 0x40000907u), 1);
  EXPECT_EQ(ReadRawPixel(m, 5, 1), 9u);  // 8 bits: the index itself
  // Covered pixels on 8 bits get coverage 255 rather than index 7, even beside a box written as
  // index 9.
  EXPECT_EQ(ReadRawPixel(m, 1, 1), 255u);
  DeletePlane(p);
  DeletePlane(m);
}

TEST_F(TextTest, ClippedAtTheLeftEdge) {
  UseFont(16, kFontAntialias);
  Plane* m = NewPlane(16, 16, 8);
  // At height 16 the glyph is 8 columns wide with coverages 32, 64, up to 224, the last two
  // columns both being 224. Drawn at -3, its column 3 falls on x = 0.
  ASSERT_EQ(DrawPlaneText(m, -3, 0, "c", 0, 7), 1);
  EXPECT_EQ(ReadRawPixel(m, 0, 0), 4u * 32);  // the fourth block column
  EXPECT_EQ(ReadRawPixel(m, 4, 0), 7u * 32);  // the last column
  EXPECT_EQ(ReadRawPixel(m, 5, 0), 0u);       // past the glyph's 8 columns
  RECT clip{2, 0, 16, 16};
  // The earlier draw left coverage in columns 0 and 1. They must be zero before the clip is
  // narrowed, or a write outside the clip could not be told from old pixels.
  ClearPlaneRect(m, 0, 0, 16, 16, 0);
  SetPlaneClip(m, &clip);
  ASSERT_EQ(DrawPlaneText(m, 0, 0, "c", 0, 7), 1);
  EXPECT_EQ(ReadRawPixel(m, 1, 0), 0u);
  EXPECT_EQ(ReadRawPixel(m, 2, 0), 3u * 32);
  EXPECT_EQ(DrawPlaneText(m, 100, 0, "c", 0, 7), 0);  // wholly outside the clip
  DeletePlane(m);
}

TEST_F(TextTest, PlainTextWritesIndicesAndBox) {
  UseFont(4, 0);
  Plane* m = NewPlane(8, 6, 8);
  ASSERT_EQ(DrawPlaneText(m, 1, 1, "a ", 0, 0x40000907u), 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      // Without anti-aliasing the glyph is 2 x 4 and writes the palette index itself: 7 at x 1 and
      // 2, then the space's box of 9 at x 3 and 4, on rows 1 to 4.
      uint32_t want = (y >= 1 && y < 5 && x >= 1 && x < 3) ? 7 : (y >= 1 && y < 5 && x >= 3 && x < 5) ? 9 : 0;
      ASSERT_EQ(ReadRawPixel(m, x, y), want) << x << "," << y;
    }
  Plane* p = NewPlane(8, 6, 24);
  ASSERT_EQ(DrawPlaneText(p, -1, -1, "a", 0, 7), 1);
  EXPECT_EQ(ReadRawPixel(p, 0, 0), 0x000AC85Au);
  EXPECT_EQ(ReadRawPixel(p, 1, 0), 0u);
  DeletePlane(m);
  DeletePlane(p);
}

TEST_F(TextTest, WorkPlaneOnlyGrows) {
  UseFont(8, kFontAntialias);
  Plane* p = NewPlane(64, 16, 8);
  DrawPlaneText(p, 0, 0, "abcd", 0, 7);
  // Kept just to compare pointers: shorter text must reuse the same plane. The last draw checks
  // width alone, as growing may replace the plane, and the height stays because the font has not
  // changed.
  Plane* work = g_text_work_plane;
  const int w = g_text_work_width, h = g_text_work_height;
  DrawPlaneText(p, 0, 0, "ab", 0, 7);
  EXPECT_EQ(g_text_work_plane, work);
  EXPECT_EQ(g_text_work_width, w);
  DrawPlaneText(p, 0, 0, "abcdefgh", 0, 7);
  EXPECT_GT(g_text_work_width, w);
  EXPECT_EQ(g_text_work_height, h);
  DeletePlane(p);
}

// Runs without the fixture, so it starts the arena, math tables and fonts itself. With a null
// provider the glyphs come from an installed font, and the test is skipped if none can be
// measured.
TEST(TextFreeType, GothicAdvancesAtHeightSixteen) {
  ASSERT_TRUE(ArenaInit());
  ASSERT_EQ(BuildMathTables(), 1);
  SetGlyphProvider(nullptr);
  InitFonts();
  int cx = 0, cy = 0;
  if (!GetTextExtent(0, "A", &cx, &cy)) GTEST_SKIP() << "no IPA font installed";
  EXPECT_EQ(cx, 8);
  EXPECT_EQ(cy, 16);
  ASSERT_EQ(GetTextExtent(0, "\x82\xA0", &cx, &cy), 1);  // a hiragana
  EXPECT_EQ(cx, 16);
  Plane* p = NewPlane(64, 20, 32);
  FontDesc d{};
  GetFontDesc(0, &d);
  d.flags = kFontAntialias;
  SetFontDesc(0, &d);
  EXPECT_EQ(DrawPlaneText(p, 0, 0, "A\x82\xA0\x83\x5C\xB1\x87\x40", 0, 0x800000FFu), 1);
  bool drawn = false;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 64; ++x) drawn |= (ReadRawPixel(p, x, y) >> 24) != 0;
  EXPECT_TRUE(drawn);
  DeletePlane(p);

  // Rotated text stays inside its bounding box placed at the drawing point.
  for (int escapement : {900, 1800, 2700, 450}) {
    d.flags = 0;
    d.escapement = escapement;
    SetFontDesc(0, &d);
    RECT box{};
    ASSERT_EQ(GetTextBounds(0, "AB\x82\xA0", &box), 1);
    Plane* r = NewPlane(120, 120, 8);
    // The corner of the bounding box goes to (40, 40), not the point the text turns about, so the
    // limits below use only the box's width and height, with one pixel of slack on each side.
    ASSERT_EQ(DrawPlaneText(r, 40, 40, "AB\x82\xA0", 0, 0xFF), 1);
    int count = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x) {
        if (ReadRawPixel(r, x, y) == 0) continue;
        ++count;
        EXPECT_GE(x, 40 - 1) << escapement;
        EXPECT_LT(x, 40 + box.right - box.left + 1) << escapement;
        EXPECT_GE(y, 40 - 1) << escapement;
        EXPECT_LT(y, 40 + box.bottom - box.top + 1) << escapement;
      }
    // Without a minimum count, a draw that left the plane blank would pass the limits above.
    EXPECT_GT(count, 20) << escapement;
    DeletePlane(r);
  }
  FreeFonts();
}

// Glyphs of every shape: noisy bits, odd widths, bitmaps that start left of the pen, overhang the
// advance, or reach above and below the cell, so glyphs land at every bit offset of the work
// plane and some cross its sides.
uint32_t Mix(uint32_t v) {
  // Depends on nothing but its argument, so the drawing code and ExpectedCoverage get identical
  // glyphs for the same character. Unsigned overflow wraps by definition.
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  return v ^ (v >> 16);
}
struct NoiseFont {
  int height;
};
void* NoiseOpen(const char*, int height, int, bool, int) { return new NoiseFont{height}; }
void NoiseClose(void* f) { delete static_cast<NoiseFont*>(f); }
int NoiseAscent(void* f) { return static_cast<NoiseFont*>(f)->height * 3 / 4; }
bool NoiseRender(void* f, uint32_t cp, GlyphImage* out) {
  const int h = static_cast<NoiseFont*>(f)->height;
  const uint32_t m = Mix(cp);
  // For h = 40 the width runs from 1 to 53, the height from 1 to 40 and left from -4 to 4. The top
  // row falls between 6 above the cell and 25 below its top edge.
  out->width = 1 + static_cast<int>(m % static_cast<uint32_t>(h + 13));
  out->height = 1 + static_cast<int>((m >> 8) % static_cast<uint32_t>(h));
  out->left = static_cast<int>((m >> 4) % 9) - 4;
  out->top = -h * 3 / 4 + static_cast<int>((m >> 12) % static_cast<uint32_t>(h / 2 + 12)) - 6;
  // The advance is the width minus 3 to plus 2, so neighbours can overlap, and a glyph one pixel
  // wide can move the pen back by 2.
  out->advance = out->width - 3 + static_cast<int>((m >> 20) % 6);
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  for (size_t i = 0; i < out->pixels.size(); ++i) out->pixels[i] = Mix(m + static_cast<uint32_t>(i)) & 1;
  return true;
}
const GlyphProvider kNoiseProvider = {NoiseOpen, NoiseClose, NoiseAscent, NoiseRender};

// Coverage an anti-aliased line of text leaves on an 8-bit plane, worked out pixel by pixel from
// the provider's own glyphs: the text's bits at eight times the size, each 8 x 8 block counted.
std::vector<uint8_t> ExpectedCoverage(const Plane* before, int x, int y, const char* text, int cell) {
  void* font = NoiseOpen(nullptr, cell * 8, 400, false, 0);
  std::vector<GlyphImage> glyphs;
  int64_t cx = 0;
  // The texts are plain ASCII, so each byte is its own code point and no Shift-JIS decoding is
  // needed.
  for (const char* c = text; *c; ++c) {
    glyphs.emplace_back();
    NoiseRender(font, static_cast<uint8_t>(*c), &glyphs.back());
    cx += glyphs.back().advance;
  }
  // Both sizes gain a spare block of 8, and the width is first rounded up to whole blocks: cx = 61
  // gives 64 + 8 = 72. The loops below stop before the spare block, so bits that overhang into it
  // are not counted.
  const int64_t W = ((cx + 7) & ~int64_t{7}) + 8, H = cell * 8 + 8;
  std::vector<uint8_t> work(static_cast<size_t>(W * H), 0);
  int64_t pen = 0;
  for (const GlyphImage& g : glyphs) {
    for (int gy = 0; gy < g.height; ++gy)
      for (int gx = 0; gx < g.width; ++gx) {
        const int64_t px = pen + g.left + gx, py = NoiseAscent(font) + g.top + gy;
        // Bits outside the work area are dropped; a negative px would otherwise land in the row
        // above. Overlapping glyphs set a bit once, they do not add up.
        if (g.pixels[static_cast<size_t>(gy * g.width + gx)] && px >= 0 && px < W && py >= 0 && py < H)
          work[static_cast<size_t>(py * W + px)] = 1;
      }
    pen += g.advance;
  }
  NoiseClose(font);
  Plane* out = NewPlane(before->width, before->height, 8);
  std::memcpy(out->bits, before->bits, static_cast<size_t>(before->pitch) * before->height);
  for (int py = y; py < y + H / 8 - 1; ++py)
    for (int px = x; px < x + W / 8 - 1; ++px) {
      // The clip is also what keeps negative positions from reaching GetPixelAddress.
      if (px < before->clip.left || px >= before->clip.right || py < before->clip.top || py >= before->clip.bottom)
        continue;
      int k = 0;
      for (int r = 0; r < 8; ++r) {
        int bits = 0;
        for (int b = 0; b < 8; ++b) bits += work[static_cast<size_t>((8 * (py - y) + r) * W + 8 * (px - x) + b)];
        // Set bits count 4 each, but a full last row counts 31, so a solid block ends at 255
        // instead of overflowing a byte at 256.
        k += r == 7 && bits == 8 ? 31 : 4 * bits;
      }
      // Zero coverage leaves the noise copied from the plane.
      if (k) *GetPixelAddress(out, px, py) = static_cast<uint8_t>(k);
    }
  std::vector<uint8_t> bytes = PlaneBytes(out);
  DeletePlane(out);
  return bytes;
}

TEST_F(TextTest, GlyphsOfEveryShapeGiveExactCoverage) {
  SetGlyphProvider(&kNoiseProvider);
  const char* texts[] = {"abcdefghijklmnop", "Z", "q7#Lw!x0", "MMMMMMMMmmmmiiii"};
  const int positions[][2] = {{0, 0}, {5, 3}, {-9, -2}, {37, 11}};
  for (int cell : {5, 11, 16}) {
    UseFont(cell, kFontAntialias);
    for (const char* text : texts)
      for (const auto& pos : positions) {
        SCOPED_TRACE(::testing::Message() << "cell " << cell << " text " << text << " at " << pos[0] << "," << pos[1]);
        Plane* p = NewPlane(120, 40, 8);
        FillNoise(p, 3);
        RECT clip{1, 2, 117, 39};
        SetPlaneClip(p, &clip);
        // Must come before the draw, as it copies the plane's noise and clip. Colour 0 is no
        // problem afterwards: 8-bit planes store coverage, not the index.
        const std::vector<uint8_t> expected = ExpectedCoverage(p, pos[0], pos[1], text, cell);
        DrawPlaneText(p, pos[0], pos[1], text, 0, 0);
        EXPECT_EQ(PlaneBytes(p), expected);
        DeletePlane(p);
      }
  }
}

// -1 is a weight the text code should not ask for, so it marks that no font has been opened since
// the last reset.
int g_opened_weight = -1;
void* WeightOpen(const char* face, int height, int weight, bool italic, int escapement) {
  g_opened_weight = weight;
  return BoxOpen(face, height, weight, italic, escapement);
}
const GlyphProvider kWeightProvider = {WeightOpen, BoxClose, BoxAscent, BoxRender};

// The weight asked of the glyph source: 0 or less is 400, bold adds 300, and 900 is the most,
// whatever number the script put in the descriptor.
TEST_F(TextTest, FontWeightsAtTheEndsOfTheIntRange) {
  SetGlyphProvider(&kWeightProvider);
  // Adding 300 to INT32_MAX or INT32_MAX - 100 would overflow an int, so the limit of 900 has to
  // apply without that sum. INT32_MIN with bold is 400 + 300 = 700.
  const struct {
    int32_t weight;
    int flags;
    int want;
  } cases[] = {
      {0, 0, 400},         {-5, kFontBold, 700},        {INT32_MIN, kFontBold, 700},      {500, kFontBold, 800},
      {INT32_MAX, 0, 900}, {INT32_MAX, kFontBold, 900}, {INT32_MAX - 100, kFontBold, 900}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    FontDesc d{};
    GetFontDesc(0, &d);
    d.height = 8;
    d.weight = c.weight;
    d.flags = c.flags;
    ASSERT_EQ(SetFontDesc(0, &d), 1);
    // Reset for each case, so RealizeFont must really open a font again, even when two cases in a
    // row ask for 700.
    g_opened_weight = -1;
    ASSERT_EQ(RealizeFont(0), 1);
    EXPECT_EQ(g_opened_weight, c.want);
  }
}

}  // namespace
