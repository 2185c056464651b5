// The box blur against a reference that sums each window afresh.
#include <algorithm>

#include "filter_test_support.h"
#include "graphics/core/page.h"
#include "graphics/filter/filter.h"

using namespace filter_test;

namespace {

// The expected destination: every output channel the weighted sum of its 2r + 1 clamped taps,
// over the clipped area (copy-frame rule, computed the long way).
void Reference(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, int r, bool vertical) {
  // The cap holds a window to at most 255 taps, so the case with r = 300 must come out as r = 127.
  r = std::min(r, 127);
  const int b = Bytes(src);
  const uint32_t weight = 65536 / (2 * r + 1);
  // Destination pixels that receive a source pixel inside the source plane.
  int x0 = std::max({x, dst->clip.left, x - sx}), y0 = std::max({y, dst->clip.top, y - sy});
  // x - sx + src->width is where the source's right edge lands in the destination. On the left, x
  // = 0 with sx = -5 makes x0 at least 5, so the first five columns keep their old pixels.
  int x1 = std::min({x + w, dst->clip.right, x - sx + src->width}),
      y1 = std::min({y + h, dst->clip.bottom, y - sy + src->height});
  for (int ty = y0; ty < y1; ++ty) {
    for (int tx = x0; tx < x1; ++tx) {
      for (int c = 0; c < b; ++c) {
        uint32_t sum = 0;
        for (int i = -r; i <= r; ++i) {
          int px = tx - x + sx, py = ty - y + sy;
          // Taps past either end repeat the first or last source pixel of the clipped run, not of
          // the plane. For a run of 3 pixels and r = 10, pixel 0 takes source 0 eleven times,
          // source 1 once and source 2 nine times.
          if (vertical) py = std::clamp(py + i, y0 - y + sy, y1 - 1 - y + sy);
          else px = std::clamp(px + i, x0 - x + sx, x1 - 1 - x + sx);
          sum += Px(src, px, py)[c];
        }
        // Adding 0x8000 rounds to nearest. The sum is at most 255 * (2r + 1) and the weight is
        // floored, so the result stays within a byte.
        Px(dst, tx, ty)[c] = static_cast<uint8_t>((sum * weight + 0x8000) >> 16);
      }
    }
  }
}

struct Case {
  const char* name;
  int depth, x, y, sx, sy, w, h, r;
  bool vertical;
};

class BlurTest : public FilterTest {};

TEST_F(BlurTest, MatchesReference) {
  const Case cases[] = {
      {"32 r1", 32, 0, 0, 0, 0, 40, 30, 1, false},
      {"32 r5 v", 32, 2, 3, 1, 1, 30, 20, 5, true},
      {"24 r3", 24, 5, 1, 3, 2, 25, 17, 3, false},
      {"24 r9 v", 24, 0, 0, 0, 0, 40, 30, 9, true},
      {"8 r2", 8, 1, 1, 0, 0, 39, 29, 2, false},
      {"8 r4 v", 8, 0, 0, 5, 5, 30, 20, 4, true},
      {"run shorter than r", 32, 0, 0, 0, 0, 3, 5, 10, false},
      {"r 300 is 127", 24, 0, 0, 0, 0, 40, 6, 300, false},
      {"clipped left top", 32, -4, -6, 0, 0, 30, 30, 3, false},
      {"clipped vertical", 32, -4, -6, 0, 0, 30, 30, 3, true},
      {"source off the plane", 32, 0, 0, -5, -2, 30, 30, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane* src = MakePlane(2, 40, 30, c.depth, 11);
    Plane* dst = MakePlane(1, 40, 30, c.depth, 12);
    // The copy is taken before the blur and keeps the random contents, so a write outside the
    // clipped area shows up as a difference.
    Plane* expected = Clone(dst);
    Reference(expected, c.x, c.y, src, c.sx, c.sy, c.w, c.h, c.r, c.vertical);
    const int result = c.vertical ? BlurPlaneVertical(dst, c.x, c.y, src, c.sx, c.sy, c.w, c.h, c.r)
                                  : BlurPlaneHorizontal(dst, c.x, c.y, src, c.sx, c.sy, c.w, c.h, c.r);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Pixels(dst), Pixels(expected));
    DeletePlane(expected);
  }
}

TEST_F(BlurTest, WorkedValues) {
  Plane* src = MakePlane(2, 5, 1, 8);
  Plane* dst = MakePlane(1, 5, 1, 8);
  Set(src, 2, 0, 255);
  // With r = 1 the weight is 21845, and (255 * 21845 + 0x8000) >> 16 = 85 at the three columns
  // whose window covers column 2.
  ASSERT_EQ(BlurPlaneHorizontal(dst, 0, 0, src, 0, 0, 5, 1, 1), 1);
  EXPECT_EQ(Pixels(dst), (std::vector<uint8_t>{0, 85, 85, 85, 0}));
  // The weight is floored: r = 72 (weight 451) brings a uniform 233 down to 232; r = 1 keeps it.
  Plane* flat = MakePlane(3, 200, 2, 32);
  Plane* out = MakePlane(4, 200, 2, 32);
  for (int yy = 0; yy < 2; ++yy)
    for (int xx = 0; xx < 200; ++xx) Set(flat, xx, yy, 0xE9E9E9E9);
  // 145 taps of 233 sum to 33785, and 33785 * 451 + 0x8000 = 15269803 is just under 233 << 16 =
  // 15269888, hence 232.
  ASSERT_EQ(BlurPlaneHorizontal(out, 0, 0, flat, 0, 0, 200, 2, 72), 1);
  EXPECT_EQ(Get(out, 100, 1), 0xE8E8E8E8u);  // the alpha byte is blurred too
  ASSERT_EQ(BlurPlaneVertical(out, 0, 0, flat, 0, 0, 200, 2, 1), 1);
  EXPECT_EQ(Get(out, 7, 0), 0xE9E9E9E9u);
}

TEST_F(BlurTest, RadiusZeroCopiesAndRefusals) {
  Plane* src = MakePlane(2, 20, 10, 24, 3);
  Plane* a = MakePlane(1, 20, 10, 24, 4);
  Plane* b = Clone(a);
  // Both planes start equal and get the same arguments, so the plain copy supplies the expected
  // pixels and the expected return value.
  EXPECT_EQ(BlurPlaneHorizontal(a, 3, 2, src, 1, 1, 12, 6, 0), CopyBlit(b, 3, 2, src, 1, 1, 12, 6));
  EXPECT_EQ(Pixels(a), Pixels(b));
  EXPECT_EQ(BlurPlaneVertical(a, 0, 0, src, 0, 0, 20, 10, -4), 1);  // below 0: a plain copy
  CopyBlit(b, 0, 0, src, 0, 0, 20, 10);
  EXPECT_EQ(Pixels(a), Pixels(b));
  DeletePlane(b);
  // The refused calls below must leave a as it is, which one comparison after the last of them
  // checks.
  const std::vector<uint8_t> before = Pixels(a);
  Plane* other = MakePlane(3, 20, 10, 32, 5);
  EXPECT_EQ(BlurPlaneHorizontal(a, 0, 0, other, 0, 0, 20, 10, 2), 0);  // unequal pixel sizes
  EXPECT_EQ(BlurPlaneHorizontal(nullptr, 0, 0, src, 0, 0, 20, 10, 2), 0);
  EXPECT_EQ(BlurPlaneVertical(a, 0, 0, nullptr, 0, 0, 20, 10, 2), 0);
  EXPECT_EQ(BlurPlaneHorizontal(a, 30, 0, src, 0, 0, 20, 10, 2), 0);  // clips to nothing
  EXPECT_EQ(Pixels(a), before);
  // 16-bit planes have no blur: 1, nothing written.
  Plane* w16 = MakePlane(6, 20, 10, 16, 6);
  Plane* d16 = MakePlane(7, 20, 10, 16, 7);
  const std::vector<uint8_t> before16 = Pixels(d16);
  EXPECT_EQ(BlurPlaneHorizontal(d16, 0, 0, w16, 0, 0, 20, 10, 2), 1);
  EXPECT_EQ(Pixels(d16), before16);
}

TEST_F(BlurTest, SameBytesAtAnyThreadCount) {
  Plane* src = MakePlane(2, 400, 300, 32, 8);
  for (bool vertical : {false, true}) {
    Plane* a = MakePlane(1, 400, 300, 32);
    Plane* b = MakePlane(3, 400, 300, 32);
    // The flag is cleared on each pass, because ThreadsOnAndFork leaves it at 1 for the next
    // direction.
    g_multithreading = 0;
    vertical ? BlurPlaneVertical(a, 0, 0, src, 0, 0, 400, 300, 7)
             : BlurPlaneHorizontal(a, 0, 0, src, 0, 0, 400, 300, 7);
    ThreadsOnAndFork();
    vertical ? BlurPlaneVertical(b, 0, 0, src, 0, 0, 400, 300, 7)
             : BlurPlaneHorizontal(b, 0, 0, src, 0, 0, 400, 300, 7);
    EXPECT_EQ(Pixels(a), Pixels(b));
  }
}

}  // namespace
