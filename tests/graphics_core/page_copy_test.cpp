/*
 * Checks plane copies, clears, page slots and dirty-rectangle copies against slow per-pixel
 * references. A typical test fills the target and a reference plane with the same noise, runs the
 * fast call on one and the plain loop on the other, then compares all their bytes, so a stray
 * write outside the area shows up as well as a wrong pixel. Many cases run with g_multithreading
 * at 0 and at 1, and the results must be equal. The tests share globals: that flag, the page
 * slots, the screen settings and the dirty table, which is cleared before a test fills it.
 */
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "gfx_test_support.h"
#include "tests/support/test_random.h"

namespace {

using PageCopyTest = GfxTest;

// Reference copy written from the rules: clip the target to the destination's clip rectangle,
// move the source alike, cut it to the source plane and move the target back; then per pixel.
void CopyReference(Plane* dst, int dx, int dy, const Plane* src, int sx, int sy, int w, int h) {
  // Each pixel is judged alone, so no clipped width or shifted start is ever computed here. That
  // keeps the reference independent of the rectangle arithmetic it is meant to check.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int tx = dx + x, ty = dy + y, px = sx + x, py = sy + y;
      // The right and bottom edges are exclusive: with a clip of {0, 0, 40, 30}, column 39 is
      // written and column 40 is dropped.
      if (tx < dst->clip.left || tx >= dst->clip.right || ty < dst->clip.top || ty >= dst->clip.bottom) continue;
      // The source is limited by its plane size, not by a clip rectangle, and the check has to
      // come before the read because px and py may be negative.
      if (px < 0 || px >= src->width || py < 0 || py >= src->height) continue;
      uint32_t v = ReadRawPixel(src, px, py);
      // Raw 24-bit values carry no alpha, so widening makes the pixel opaque: 0x112233 becomes
      // 0xFF112233. Narrowing below drops the same byte again.
      if (src->depth == 24 && dst->depth == 32) v |= 0xFF000000u;
      if (src->depth == 32 && dst->depth == 24) v &= 0xFFFFFFu;
      WriteRawPixel(dst, tx, ty, v);
    }
}

TEST_F(PageCopyTest, CopyBlitMatchesReferenceUnderClipping) {
  struct Case {
    int sd, dd;
    int dx, dy, sx, sy, w, h;
    RECT clip;
  };
  // In the first case target columns -5 to -1 are cut, so source columns 5 to 19 land in columns 0
  // to 14. In the second, source x -3 to -1 does not exist and the clip starts at row 1, so the
  // first pixel written is (13, 1), read from (0, 7).
  const Case cases[] = {
      {32, 32, -5, 3, 0, 0, 20, 10, {0, 0, 40, 30}},    // left of the plane
      {24, 24, 10, -4, -3, 2, 15, 12, {2, 1, 30, 20}},  // negative source x, clipped target
      {8, 8, 30, 25, 0, 0, 20, 20, {0, 0, 40, 30}},     // off the bottom right
      {16, 16, 3, 4, 5, 6, 7, 8, {0, 0, 40, 30}},
      {24, 32, 1, 1, 0, 0, 40, 30, {0, 0, 40, 30}},  // alpha set to 255
      {32, 24, 0, 0, 4, 4, 10, 10, {0, 0, 40, 30}},  // alpha dropped
  };
  for (const Case& c : cases) {
    for (int mt = 0; mt < 2; ++mt) {
      g_multithreading = mt;
      Plane* src = NewPlane(37, 29, c.sd);
      Plane* dst = NewPlane(40, 30, c.dd);
      Plane* ref = NewPlane(40, 30, c.dd);
      FillNoise(src, 1);
      // Target and reference must get the same seed. Pixels the copy leaves alone are compared
      // too, and they match only if both planes began alike.
      FillNoise(dst, 2);
      FillNoise(ref, 2);
      SetPlaneClip(dst, &c.clip);
      SetPlaneClip(ref, &c.clip);
      CopyBlit(dst, c.dx, c.dy, src, c.sx, c.sy, c.w, c.h);
      CopyReference(ref, c.dx, c.dy, src, c.sx, c.sy, c.w, c.h);
      EXPECT_EQ(PlaneBytes(dst), PlaneBytes(ref)) << c.sd << "->" << c.dd << " at " << c.dx << "," << c.dy;
      for (Plane* p : {src, dst, ref}) DeletePlane(p);
    }
  }
}

TEST_F(PageCopyTest, LargeCopiesAreIdenticalWhateverTheThreadCount) {
  const int pairs[][2] = {{32, 32}, {24, 32}, {32, 24}, {16, 16}};
  for (const auto& pair : pairs) {
    Plane* src = NewPlane(500, 400, pair[0]);
    FillNoise(src, 11);
    Plane* ref = NewPlane(520, 410, pair[1]);
    FillNoise(ref, 12);
    // The request overhangs on several sides. Seven columns fall off the left, so source columns
    // 10 to 499 land in 0 to 489, and the source's 400 rows, fewer than the 420 asked for, land in
    // rows 5 to 404. One reference serves both thread settings, since it does not depend on them.
    CopyReference(ref, -7, 5, src, 3, 0, 510, 420);
    for (int mt = 0; mt < 2; ++mt) {
      g_multithreading = mt;
      Plane* dst = NewPlane(520, 410, pair[1]);
      FillNoise(dst, 12);
      ASSERT_EQ(CopyBlit(dst, -7, 5, src, 3, 0, 510, 420), 1);
      EXPECT_EQ(PlaneBytes(dst), PlaneBytes(ref)) << pair[0] << "->" << pair[1] << " mt " << mt;
      DeletePlane(dst);
    }
    DeletePlane(src);
    DeletePlane(ref);
  }
}

TEST_F(PageCopyTest, CopyBlitEmptyAndNull) {
  Plane* a = NewPlane(10, 10, 32);
  Plane* b = NewPlane(10, 10, 32);
  EXPECT_EQ(CopyBlit(nullptr, 0, 0, b, 0, 0, 5, 5), 0);
  EXPECT_EQ(CopyBlit(a, 0, 0, nullptr, 0, 0, 5, 5), 0);
  // A result of 0 means nothing was left to copy: here the target starts beyond the 10-pixel
  // plane, next the source does, then the width is zero.
  EXPECT_EQ(CopyBlit(a, 20, 0, b, 0, 0, 5, 5), 0);
  EXPECT_EQ(CopyBlit(a, 0, 0, b, 20, 0, 5, 5), 0);
  EXPECT_EQ(CopyBlit(a, 0, 0, b, 0, 0, 0, 5), 0);
  // Adding the position and the size as 32-bit ints would exceed the largest int, and a wrapped,
  // negative right edge could pass for a valid one. The call must still see that the target lies
  // far outside the plane.
  EXPECT_EQ(CopyBlit(a, 0x7FFFFFF0, 0x7FFFFFF0, b, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF), 0);  // no overflow
  DeletePlane(a);
  DeletePlane(b);
}

// Source column 1 and target column 2 sit at different places within their bytes, both at 8 pixels
// a byte and at 2, so the copy has to shift bits and cannot just move whole bytes.
TEST_F(PageCopyTest, CopyBetweenSubBytePlanesCopies) {
  for (int depth : {1, 4}) {
    Plane* src = NewPlane(19, 5, depth);
    Plane* dst = NewPlane(19, 5, depth);
    FillNoise(src, 3);
    ASSERT_EQ(CopyBlit(dst, 2, 1, src, 1, 0, 15, 3), 1);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 15; ++x) ASSERT_EQ(ReadRawPixel(dst, 2 + x, 1 + y), ReadRawPixel(src, 1 + x, y)) << depth;
    // This pixel lies outside the target, which starts at (2, 1). The check relies on NewPlane
    // handing out a zeroed plane, because dst is never filled.
    EXPECT_EQ(ReadRawPixel(dst, 0, 0), 0u);
    DeletePlane(src);
    DeletePlane(dst);
  }
}

TEST_F(PageCopyTest, CopyAcrossUnusualDepthsGoesThroughColours) {
  Plane* src = NewPlane(4, 1, 8);
  Plane* dst = NewPlane(4, 1, 16);
  uint8_t* row = GetRowAddress(src, 0);
  // The 8-bit values are indexes whose colours the copy must look up, not numbers to widen. Index
  // 0xE0 is full red and must arrive as 0x7C00, the top five of the 15 colour bits; copying back
  // must find the same four indexes again.
  row[0] = 0xFF, row[1] = 0x00, row[2] = 0xE0, row[3] = 0x1C;  // white, black, red, green
  ASSERT_EQ(CopyBlit(dst, 0, 0, src, 0, 0, 4, 1), 1);
  EXPECT_EQ(ReadRawPixel(dst, 0, 0), 0x7FFFu);
  EXPECT_EQ(ReadRawPixel(dst, 1, 0), 0u);
  EXPECT_EQ(ReadRawPixel(dst, 2, 0), 0x7C00u);
  EXPECT_EQ(ReadRawPixel(dst, 3, 0), 0x03E0u);
  Plane* back = NewPlane(4, 1, 8);
  ASSERT_EQ(CopyBlit(back, 0, 0, dst, 0, 0, 4, 1), 1);
  EXPECT_EQ(std::vector<uint8_t>(GetRowAddress(back, 0), GetRowAddress(back, 0) + 4),
            std::vector<uint8_t>(row, row + 4));
  for (Plane* p : {src, dst, back}) DeletePlane(p);
}

TEST_F(PageCopyTest, OverlappingCopyWithinOnePlane) {
  Plane* p = NewPlane(20, 20, 24);
  Plane* ref = NewPlane(20, 20, 24);
  FillNoise(p, 4);
  Plane* orig = NewPlane(20, 20, 24);
  // One memcpy can take all rows only because the planes share size and depth, and so pitch. The
  // reference reads from orig, since its forward loop within a single plane would pick up pixels
  // it had already written: source columns 1 to 15 overlap target columns 3 to 17.
  std::memcpy(orig->bits, p->bits, static_cast<size_t>(p->pitch) * 20);
  std::memcpy(ref->bits, p->bits, static_cast<size_t>(p->pitch) * 20);
  CopyBlit(p, 3, 4, p, 1, 1, 15, 15);
  CopyReference(ref, 3, 4, orig, 1, 1, 15, 15);
  EXPECT_EQ(PlaneBytes(p), PlaneBytes(ref));
  for (Plane* q : {p, ref, orig}) DeletePlane(q);
}

TEST_F(PageCopyTest, ClearPerDepth) {
  struct Case {
    int depth;
    uint32_t value;
    std::vector<uint8_t> pixel;
  };
  // Expected bytes are in memory order, lowest first. At 16 bits each colour keeps its top five
  // bits: 0x00F80800 has red 0xF8 >> 3 = 31 and green 0x08 >> 3 = 1, giving 31 << 10 | 1 << 5 =
  // 0x7C20, stored as 0x20, 0x7C. At 8 bits only the low byte counts, and at 32 bits the alpha is
  // kept.
  const Case cases[] = {
      {8, 0x12345678, {0x78}},
      {16, 0x00FFFFFF, {0xFF, 0x7F}},
      {16, 0x00F80800, {0x20, 0x7C}},
      {24, 0x00112233, {0x33, 0x22, 0x11}},
      {32, 0x80FF0000, {0x00, 0x00, 0xFF, 0x80}},
  };
  for (const Case& c : cases) {
    for (int mt = 0; mt < 2; ++mt) {
      g_multithreading = mt;
      // Creating slot 1 anew in each pass replaces the plane of the pass before, so pixels outside
      // the rectangle are expected to be zero again.
      ASSERT_EQ(CreatePlane(1, 300, 300, c.depth), 1);
      RECT r{-10, 5, 290, 400};
      ASSERT_EQ(ClearPlane(1, &r, c.value), 1);
      Plane* p = GetPlane(1);
      for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x) {
          const uint8_t* px = GetPixelAddress(p, x, y);
          bool inside = x < 290 && y >= 5;
          for (size_t i = 0; i < c.pixel.size(); ++i)
            ASSERT_EQ(px[i], inside ? c.pixel[i] : 0) << c.depth << " at " << x << "," << y;
        }
    }
  }
  ASSERT_EQ(CreatePlane(2, 8, 8, 4), 1);
  // At 4 bits a clear reports success yet leaves the bytes at zero, even for an all-ones value. An
  // empty slot or a rectangle wholly outside the plane gives 0 instead.
  EXPECT_EQ(ClearPlane(2, nullptr, 0xFFFFFFFF), 1);
  for (uint8_t b : PlaneBytes(GetPlane(2))) EXPECT_EQ(b, 0);
  EXPECT_EQ(ClearPlane(3, nullptr, 0), 0);
  RECT outside{50, 50, 60, 60};
  EXPECT_EQ(ClearPlane(2, &outside, 0), 0);
}

// Fills and copies of whole rows run over one stretch of memory split among workers, and big ones
// choose between forking and not by timing themselves: repeated calls must write exactly what the
// row-by-row rules write, padding and rows outside the rectangle untouched.
TEST_F(PageCopyTest, WholeRowFillsAndCopiesMatchTheRules) {
  struct Case {
    int depth, width;
    uint32_t value;
  };
  const Case cases[] = {
      {8, 1024, 0x12345678}, {16, 600, 0x00F80800}, {16, 333, 0x0012FF34}, {24, 400, 0x00112233},
      {24, 333, 0x00ABCDEF}, {32, 333, 0x80FF0010}, {32, 7, 0x01020304},
  };
  for (const Case& c : cases) {
    const int height = 300;
    Plane* src = NewPlane(c.width, height, c.depth);
    FillNoise(src, 21);
    // The raw pixel is worked out here apart from the fill code. For 0x0012FF34 at 16 bits red is
    // 2, green 31 and blue 6, so raw is 0x0800 | 0x03E0 | 6 = 0x0BE6.
    const uint32_t raw = c.depth == 16
                             ? ((c.value >> 19) & 31) << 10 | ((c.value >> 11) & 31) << 5 | ((c.value >> 3) & 31)
                         : c.depth == 24 ? c.value & 0xFFFFFF
                         : c.depth == 8  ? c.value & 0xFF
                                         : c.value;
    Plane* fill_ref = NewPlane(c.width, height, c.depth);
    FillNoise(fill_ref, 22);
    for (int y = 7; y < 291; ++y)
      for (int x = 0; x < c.width; ++x) WriteRawPixel(fill_ref, x, y, raw);
    // and a rectangle starting at an odd pixel and ending short of the row's end
    for (int y = 1; y < 5; ++y)
      for (int x = 3; x < c.width - 2; ++x) WriteRawPixel(fill_ref, x, y, raw);
    Plane* copy_ref = NewPlane(c.width, height, c.depth);
    FillNoise(copy_ref, 23);
    CopyReference(copy_ref, 0, 9, src, 0, 2, c.width, 280);
    for (int mt = 0; mt < 2; ++mt) {
      g_multithreading = mt;
      for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(::testing::Message() << c.depth << "-bit width " << c.width << " mt " << mt << " round " << round);
        Plane* dst = NewPlane(c.width, height, c.depth);
        FillNoise(dst, 22);
        // Starting at -4 with width + 9 overhangs both sides, so after clipping whole rows 7 to
        // 290 are filled. The next call covers columns 3 to width - 3 in rows 1 to 4, which for
        // width 7 is just two pixels. Both must agree with the loops that built fill_ref.
        ASSERT_EQ(ClearPlaneRect(dst, -4, 7, c.width + 9, 284, c.value), 1);
        ASSERT_EQ(ClearPlaneRect(dst, 3, 1, c.width - 5, 4, c.value), 1);
        EXPECT_EQ(PlaneBytes(dst), PlaneBytes(fill_ref));
        // Fresh noise overwrites the fill result, with the seed copy_ref was given, so the copy
        // check does not depend on the fills before it.
        FillNoise(dst, 23);
        ASSERT_EQ(CopyBlit(dst, 0, 9, src, 0, 2, c.width, 280), 1);
        EXPECT_EQ(PlaneBytes(dst), PlaneBytes(copy_ref));
        DeletePlane(dst);
      }
    }
    for (Plane* p : {src, fill_ref, copy_ref}) DeletePlane(p);
  }
}

TEST_F(PageCopyTest, PagesAndTheirErrors) {
  EXPECT_EQ(SetViewPage(1024), 0);  // shows the range message
  EXPECT_EQ(SetActivePage(1024), 0);
  EXPECT_EQ(SetViewPage(5), 0);  // empty slot: silently refused
  ASSERT_EQ(CreatePlane(5, 4, 4, 8), 1);
  EXPECT_EQ(SetViewPage(5), 1);
  EXPECT_EQ(GetViewPage(), 5);
  EXPECT_EQ(SetActivePage(5), 1);
  EXPECT_EQ(g_active_page, 5);
  // Replacing the view page's plane swaps the picture under the page lock.
  Plane* before = GetPlane(5);
  // The slot stays the view page while its plane changes. The earlier pointer must not be followed
  // after this call, so the test looks the plane up again.
  ASSERT_EQ(CreatePlane(5, 8, 8, 32), 1);
  EXPECT_EQ(GetPlane(5)->depth, 32);
  (void)before;
  EXPECT_EQ(SetOrigin(3, 4), 1);
  EXPECT_EQ(g_origin_x, 3);
}

// A presenter reads the view page under the page lock while a script replaces and frees it.
TEST_F(PageCopyTest, ViewPageReplacementDoesNotRaceWithPresenter) {
  // The page must exist before the thread starts: the wait below ends only after a successful
  // read, which also needs slot 0 to be the view page.
  ASSERT_EQ(CreatePlane(0, 64, 64, 32), 1);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> reads{0};
  std::thread presenter([&] {
    while (!stop.load()) {
      // The lock is held from the lookup to the last row read, so the plane cannot be freed
      // halfway. It is released at the end of each pass, also on the continue path, which lets the
      // replacing thread in.
      std::lock_guard<std::recursive_mutex> lock(g_page_lock);
      Plane* p = GetPlane(static_cast<uint32_t>(g_view_page));
      if (!p) continue;
      uint64_t sum = 0;
      for (int y = 0; y < p->height; ++y) sum += GetRowAddress(p, y)[0];
      // The term sum & 0 is zero, so the counter rises by exactly one, while the row reads still
      // feed into a used value.
      reads.fetch_add(1 + (sum & 0));
    }
  });
  while (reads.load() == 0) std::this_thread::yield();
  // Size and depth change with every pass, so a height or pitch kept from an older plane would not
  // fit. TermGraphics empties the page now and then, which is why the presenter has to accept a
  // null plane.
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(CreatePlane(0, 32 + i % 50, 20 + i % 30, i % 2 ? 24 : 32), 1);
    if (i % 7 == 0) TermGraphics();
    if (i % 100 == 0) LoadPlane(0, "missing-file.bmp");
  }
  // The flag has to be set before the join, or the presenter would loop for good.
  stop = true;
  presenter.join();
  EXPECT_GT(reads.load(), 0u);
}

TEST_F(PageCopyTest, InitAndTermGraphics) {
  g_screen_width = 64;
  g_screen_height = 48;
  g_screen_depth = 32;
  ASSERT_EQ(InitGraphics(), 1);
  Plane* p = GetPlane(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 64);
  EXPECT_EQ(p->depth, 32);
  EXPECT_EQ(g_view_page, 0);
  // A page other than 0 shows that TermGraphics frees the screen page and leaves other slots
  // alone.
  ASSERT_EQ(CreatePlane(9, 2, 2, 8), 1);
  ASSERT_EQ(TermGraphics(), 1);
  EXPECT_EQ(GetPlane(0), nullptr);
  EXPECT_NE(GetPlane(9), nullptr);
  // The screen globals outlive this test, so they are not left at 64 by 48 for whatever runs next.
  g_screen_width = 1280;
  g_screen_height = 720;
  g_screen_depth = 24;
}

TEST_F(PageCopyTest, DirtyTableOverflowFoldsIntoOneUnion) {
  ClearDirtyRects();
  for (int i = 0; i < kMaxDirtyRects; ++i) {
    RECT r{i, i, i + 1, i + 2};
    ASSERT_EQ(AddDirtyRect(&r), 1);
  }
  // With the table full, the new rectangle is still taken in, but the result is 0 and one bounding
  // box remains. Each edge is the extreme of all entries: left min(0, -5), top min(0, 3), right
  // 2048 from the last table entry, bottom 9000 from this one.
  RECT last{-5, 3, 0, 9000};
  EXPECT_EQ(AddDirtyRect(&last), 0);
  EXPECT_EQ(g_dirty_rect_count, 1);
  EXPECT_TRUE(RectEqual(g_dirty_rects[0], RECT{-5, 0, 2048, 9000}));
  EXPECT_EQ(AddDirtyRect(nullptr), 0);
}

// Dirty copy reference: every pixel inside any dirty rectangle (cut to the target) is copied.
TEST_F(PageCopyTest, DirtyCopyCopiesUnionOnce) {
  for (int mt = 0; mt < 2; ++mt) {
    g_multithreading = mt;
    Plane* src = NewPlane(50, 40, 8);
    Plane* dst = NewPlane(60, 50, 32);
    FillNoise(src, 5);
    FillNoise(dst, 6);
    Plane* ref = NewPlane(60, 50, 32);
    std::memcpy(ref->bits, dst->bits, static_cast<size_t>(dst->pitch) * 50);
    ClearDirtyRects();
    // Rectangles are in target coordinates and the source is laid at (3, 2). Of the third one only
    // pixels (3, 40) and (3, 41) are copied: columns left of 3 and rows from 42 on have no source
    // pixel.
    const RECT rects[] = {{5, 5, 20, 15}, {10, 8, 30, 25}, {-10, 40, 4, 70}, {12, 9, 13, 10}};
    for (const RECT& r : rects) AddDirtyRect(&r);
    const int ox = 3, oy = 2;
    ASSERT_EQ(CopyDirtyRects(dst, ox, oy, src, nullptr), 1);
    EXPECT_EQ(g_dirty_rect_count, 0);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 60; ++x) {
        bool dirty = false;
        for (const RECT& r : rects) dirty |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        int sx = x - ox, sy = y - oy;
        if (!dirty || sx < 0 || sy < 0 || sx >= 50 || sy >= 40) continue;
        const RGBQUAD& q = GetPlaneColorTable(src)[ReadRawPixel(src, sx, sy)];
        // Only three bytes are written, because a copy from 8 to 32 bits leaves the target's alpha
        // byte as it was.
        uint8_t* d = GetPixelAddressUnchecked(ref, x, y);
        d[0] = q.rgbBlue, d[1] = q.rgbGreen, d[2] = q.rgbRed;
      }
    EXPECT_EQ(PlaneBytes(dst), PlaneBytes(ref));
    for (Plane* p : {src, dst, ref}) DeletePlane(p);
  }
}

// Many rectangles, as sprites leave them: overlapping, touching side by side and end to start,
// repeated, partly outside, one pixel wide. Every pixel of their union inside the target is
// copied once from the picture as it was, and nothing else changes; between two planes and within
// one.
TEST_F(PageCopyTest, DirtyCopyOfManyRectanglesCopiesExactlyTheirUnion) {
  struct Case {
    int count, max_size, depth, ox, oy;
    bool same_plane;
    int src_depth = 0;  // 0: as the destination
  };
  // Sparse tables are copied rectangle by rectangle, crowded ones by their union: both are here,
  // and piles so deep that most rectangles start and end over columns others still cover.
  const Case cases[] = {
      {1800, 100, 32, 0, 0, false}, {900, 64, 24, -2, 3, false},  {1500, 40, 32, 0, 0, false},
      {300, 90, 32, 7, -5, false},  {60, 12, 24, -3, 4, false},   {2000, 6, 8, 2, 2, false},
      {400, 30, 32, 5, 3, true},    {200, 50, 16, -6, 1, true},   {40, 10, 32, 2, -3, true},
      {50, 20, 32, -4, 6, false},   {30, 20, 32, 1, 1, false, 8}, {700, 30, 32, 3, -2, false, 8},
  };
  for (const Case& c : cases) {
    const int W = 173, H = 131;
    Plane* dst = NewPlane(W, H, c.depth);
    Plane* src = c.same_plane ? dst : NewPlane(W - 9, H - 7, c.src_depth ? c.src_depth : c.depth);
    FillNoise(dst, 21);
    if (!c.same_plane) FillNoise(src, 22);
    std::vector<uint32_t> before(static_cast<size_t>(W) * H), want;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) before[static_cast<size_t>(y) * W + x] = ReadRawPixel(dst, x, y);
    want = before;
    // The seed comes from the case itself, so a failing table of rectangles can be produced again.
    test_support::TestRandom rnd(static_cast<uint32_t>(c.count * 7 + c.depth));
    std::vector<RECT> rects;
    for (int i = 0; i < c.count; ++i) {
      RECT r{};
      if (i > 0 && rnd.Below(4) == 0) {  // beside, below or on top of the one before
        const RECT& p = rects.back();
        const int kind = rnd.Below(3);
        r = kind == 0   ? RECT{p.right, p.top, p.right + 1 + rnd.Below(c.max_size), p.bottom}
            : kind == 1 ? RECT{p.left, p.bottom, p.right, p.bottom + 1 + rnd.Below(c.max_size)}
                        : p;
      } else {
        r.left = rnd.Below(W + 20) - 10;
        r.top = rnd.Below(H + 20) - 10;
        r.right = r.left + 1 + rnd.Below(c.max_size);
        r.bottom = r.top + 1 + rnd.Below(c.max_size);
      }
      rects.push_back(r);
    }
    ClearDirtyRects();
    for (const RECT& r : rects) ASSERT_EQ(AddDirtyRect(&r), 1);
    for (const RECT& r : rects)
      for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, H); ++y)
        for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, W); ++x) {
          const int sx = x - c.ox, sy = y - c.oy;
          if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) continue;
          // Values come from before or src, never from want, so a pixel covered by several
          // rectangles gets the same value each time and the order of rectangles does not matter.
          uint32_t& v = want[static_cast<size_t>(y) * W + x];
          if (c.same_plane) {
            v = before[static_cast<size_t>(sy) * W + sx];
          } else if (src->depth == dst->depth) {
            v = ReadRawPixel(src, sx, sy);
          } else {  // 8 to 32 bits: the colour through the source's table, the alpha byte kept
            const RGBQUAD& q = GetPlaneColorTable(src)[ReadRawPixel(src, sx, sy)];
            v = (before[static_cast<size_t>(y) * W + x] & 0xFF000000u) |
                static_cast<uint32_t>(q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue);
          }
        }
    ASSERT_EQ(CopyDirtyRects(dst, c.ox, c.oy, src, nullptr), 1);
    EXPECT_EQ(g_dirty_rect_count, 0);
    // Counting mismatches gives one message per case instead of up to 22663, one for each pixel.
    int wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) wrong += ReadRawPixel(dst, x, y) != want[static_cast<size_t>(y) * W + x];
    EXPECT_EQ(wrong, 0) << c.count << " rectangles, depth " << c.depth << (c.same_plane ? ", one plane" : "");
    // With one plane src is the same pointer as dst, so it must be deleted only once.
    if (!c.same_plane) DeletePlane(src);
    DeletePlane(dst);
  }
}

TEST_F(PageCopyTest, DirtyCopyShortcutsAndRefusals) {
  Plane* src = NewPlane(20, 20, 24);
  Plane* dst = NewPlane(20, 20, 24);
  FillNoise(src, 7);
  ClearDirtyRects();
  EXPECT_EQ(CopyDirtyRects(dst, 0, 0, src, nullptr), 1);  // empty table: nothing copied
  for (uint8_t b : PlaneBytes(dst)) ASSERT_EQ(b, 0);
  RECT whole{-5, -5, 100, 100};
  AddDirtyRect(&whole);
  // A refused call keeps the table, so the same dirty areas can still be copied by a later call;
  // only success empties it.
  EXPECT_EQ(CopyDirtyRects(nullptr, 0, 0, src, nullptr), 0);
  EXPECT_EQ(g_dirty_rect_count, 1);
  EXPECT_EQ(CopyDirtyRects(dst, 100, 100, src, nullptr), 0);  // outside the clip: table kept
  EXPECT_EQ(g_dirty_rect_count, 1);
  EXPECT_EQ(CopyDirtyRects(dst, 0, 0, src, nullptr), 1);  // covers the target: one copy
  EXPECT_EQ(PlaneBytes(dst), PlaneBytes(src));
  EXPECT_EQ(g_dirty_rect_count, 0);
  DeletePlane(src);
  DeletePlane(dst);
}

// Within one plane the dirty copy lays down the picture as it was before the call, however the
// areas overlap: rows 0-5 of value 10 y moved down by 2 give 0, 10, 20, 30, 40, 50 in rows 2-7.
TEST_F(PageCopyTest, DirtyCopyWithinOnePlaneReadsThePictureAsItWas) {
  struct Case {
    int depth, x, y;
    RECT area;
  };
  const Case cases[] = {
      {8, 0, 2, {0, 0, 6, 6}},   {8, 0, -2, {0, 2, 6, 8}}, {32, 2, 0, {0, 0, 6, 6}},
      {24, -2, 1, {1, 0, 7, 6}}, {4, 1, 2, {0, 0, 6, 6}},  {1, 3, 3, {0, 0, 6, 6}},
  };
  for (const Case& c : cases) {
    Plane* p = NewPlane(12, 12, c.depth);
    // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case. At depth 4 the
    // mask is 15, so pixel (0, 2) holds 20 & 15 = 4.
    const uint32_t mask = c.depth >= 32 ? 0xFFFFFFFFu : (1u << c.depth) - 1;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) WriteRawPixel(p, x, y, static_cast<uint32_t>(10 * y + x) & mask);
    std::vector<uint32_t> want(144);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) want[y * 12 + x] = ReadRawPixel(p, x, y);
    const std::vector<uint32_t> before = want;
    // The area's top left corner lands at (c.x, c.y), and what falls outside the plane is dropped.
    // With area {0, 2, 6, 8} and y = -2, source rows 2 and 3 are lost and row 4 lands in row 0.
    for (int y = 0; y < c.area.bottom - c.area.top; ++y)
      for (int x = 0; x < c.area.right - c.area.left; ++x) {
        const int tx = c.x + x, ty = c.y + y;
        if (tx >= 0 && tx < 12 && ty >= 0 && ty < 12)
          want[ty * 12 + tx] = before[(c.area.top + y) * 12 + c.area.left + x];
      }
    ClearDirtyRects();
    RECT whole{0, 0, 12, 12}, part{0, 0, 12, 5};
    AddDirtyRect(&whole);
    ASSERT_EQ(CopyDirtyRects(p, c.x, c.y, p, &c.area), 1);
    std::vector<uint32_t> got(144);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) got[y * 12 + x] = ReadRawPixel(p, x, y);
    EXPECT_EQ(got, want) << "depth " << c.depth << " to " << c.x << "," << c.y;
    // The span path (a table not covering the target) gives the same.
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) WriteRawPixel(p, x, y, before[y * 12 + x]);
    AddDirtyRect(&part);
    RECT rest{0, 5, 12, 12};
    AddDirtyRect(&rest);
    ASSERT_EQ(CopyDirtyRects(p, c.x, c.y, p, &c.area), 1);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) got[y * 12 + x] = ReadRawPixel(p, x, y);
    EXPECT_EQ(got, want) << "spans, depth " << c.depth << " to " << c.x << "," << c.y;
    DeletePlane(p);
  }
}

}  // namespace
