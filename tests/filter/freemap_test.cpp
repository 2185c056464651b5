// Free map and rotate: the mapping of lines and columns, keys, refusals, partial quadrilaterals.
#include <algorithm>

#include "filter_test_support.h"
#include "graphics/filter/filter.h"

using namespace filter_test;

namespace {

class FreeMapTest : public FilterTest {};

constexpr uint32_t kNoKey = 0xFFFFFFFF;

// The walk as described: every line stepped pixel by pixel from its first point, every edge and
// error term moved one step at a time.
struct Walker {
  int x, y, sx, sy, len, err, a, b;
  bool y_major;
  Walker(int x0, int y0, int x1, int y1) : x(x0), y(y0) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    sx = (x1 > x0) - (x1 < x0);
    sy = (y1 > y0) - (y1 < y0);
    len = dx + dy;
    y_major = dx < dy;
    err = y_major ? -dy : -dx;
    a = y_major ? 2 * dx : 2 * (dx + dy);
    b = y_major ? 2 * (dx + dy) : 2 * dy;
  }
  void Step() {
    if (!y_major) {
      err += b;
      if (err < 0) x += sx;
      else y += sy, err -= a;
    } else {
      err += a;
      if (err < 0) y += sy;
      else x += sx, err -= b;
    }
  }
};

void FreeMapReference(Plane* dst, const int c[8], const Plane* src, int sx, int sy, int sw, int sh) {
  const int bytes = Bytes(src);
  Walker A(c[0], c[1], c[2], c[3]), B(c[6], c[7], c[4], c[5]);
  const int M = std::max(A.len, B.len), m = std::min(A.len, B.len);
  int e = -M, r = -(sh - 1), row = sy;
  for (int line = 0; line <= M; ++line) {
    const uint8_t* p = Px(src, sx, row);
    const int dx = std::abs(B.x - A.x), dy = std::abs(B.y - A.y);
    const int stx = (B.x > A.x) - (B.x < A.x), sty = (B.y > A.y) - (B.y < A.y);
    const int D = std::max(dx, dy);
    int col_err = -(sw - 1), err = dx >= dy ? -dx : -dy, x = A.x, y = A.y;
    for (int k = 0; k <= D; ++k) {
      if (x >= 0 && x < dst->width && y >= 0 && y < dst->height) std::memcpy(Px(dst, x, y), p, bytes);
      if (D > 0)
        for (col_err += 2 * (sw - 1); col_err > 0; col_err -= 2 * D) p += bytes;
      if (dx >= dy) {
        x += stx;
        if ((err += 2 * dy) >= 0) y += sty, err -= 2 * dx;
      } else {
        y += sty;
        if ((err += 2 * dx) >= 0) x += stx, err -= 2 * dy;
      }
    }
    if (M > 0)
      for (r += 2 * (sh - 1); r > 0; r -= 2 * M) ++row;
    if (A.len != B.len) {
      Walker& longer = A.len > B.len ? A : B;
      Walker& shorter = A.len > B.len ? B : A;
      if ((e += 2 * m) >= 0) e -= 2 * M, shorter.Step();
      longer.Step();
    } else {
      A.Step();
      B.Step();
    }
  }
}

TEST_F(FreeMapTest, MatchesTheStepByStepWalk) {
  const int quads[][8] = {
      {0, 0, 0, 29, 39, 29, 39, 0},   {5, 3, 2, 25, 35, 28, 30, 1},           {-50, -40, -60, 90, 120, 70, 100, -30},
      {39, 29, 39, 0, 0, 0, 0, 29},   {20, -200, -150, 15, 20, 230, 190, 15}, {-300, 10, -300, 11, 300, 12, 300, 9},
      {12, 5, 30, 6, 31, 24, 13, 23}, {-5, 35, 44, -5, 44, 35, -5, -5},
  };
  for (const auto& q : quads) {
    SCOPED_TRACE(testing::Message() << q[0] << "," << q[1] << " " << q[4] << "," << q[5]);
    Plane* src = MakePlane(2, 25, 20, 24, 13);
    Plane* dst = MakePlane(1, 40, 30, 24, 14);
    Plane* expected = Clone(dst);
    FreeMapReference(expected, q, src, 2, 3, 19, 16);
    EXPECT_EQ(FreeMapPlane(dst, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], src, 2, 3, 19, 16, kNoKey), 1);
    EXPECT_EQ(Pixels(dst), Pixels(expected));
    DeletePlane(expected);
  }
}

TEST_F(FreeMapTest, WholePlaneQuadIsAnExactCopy) {
  for (int depth : {8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    Plane* src = MakePlane(2, 23, 17, depth, 3);
    Plane* dst = MakePlane(1, 23, 17, depth);
    ASSERT_EQ(FreeMapPlane(dst, 0, 0, 0, 16, 22, 16, 22, 0, src, 0, 0, 23, 17, kNoKey), 1);
    EXPECT_EQ(Pixels(dst), Pixels(src));
  }
}

TEST_F(FreeMapTest, DegenerateQuadsAndSources) {
  Plane* src = MakePlane(2, 8, 8, 32, 4);
  Plane* dst = MakePlane(1, 16, 16, 32);
  // Four equal corners: one pixel, the source's top-left.
  ASSERT_EQ(FreeMapPlane(dst, 5, 6, 5, 6, 5, 6, 5, 6, src, 2, 3, 4, 4, kNoKey), 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(Get(dst, x, y), x == 5 && y == 6 ? Get(src, 2, 3) : 0u);
  // A one-pixel source fills the whole quadrilateral with that pixel.
  Plane* fill = MakePlane(3, 16, 16, 32);
  ASSERT_EQ(FreeMapPlane(fill, 2, 2, 2, 12, 9, 12, 9, 2, src, 7, 7, 1, 1, kNoKey), 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(Get(fill, x, y), x >= 2 && x <= 9 && y >= 2 && y <= 12 ? Get(src, 7, 7) : 0u) << x << "," << y;
}

TEST_F(FreeMapTest, KeyedCopySkipsKeyedPixels) {
  Plane* src = MakePlane(2, 12, 9, 8, 5);
  for (int x = 0; x < 12; x += 3) Set(src, x, 4, 77);
  Plane* dst = MakePlane(1, 12, 9, 8, 6);
  Plane* before = Clone(dst);
  ASSERT_EQ(FreeMapPlane(dst, 0, 0, 0, 8, 11, 8, 11, 0, src, 0, 0, 12, 9, 77), 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(Get(dst, x, y), Get(src, x, y) == 77 ? Get(before, x, y) : Get(src, x, y));
  DeletePlane(before);
  // 16-bit keys compare with the key's RGB555 form; 32-bit ones ignore alpha.
  Plane* s16 = MakePlane(3, 4, 1, 16);
  Plane* d16 = MakePlane(4, 4, 1, 16);
  Set(s16, 0, 0, 0x7C00);
  Set(s16, 1, 0, 0x001F);
  Set(s16, 2, 0, 0xFC00);  // bit 15 set: never the key
  ASSERT_EQ(FreeMapPlane(d16, 0, 0, 0, 0, 3, 0, 3, 0, s16, 0, 0, 4, 1, 0x00FF0000), 1);
  EXPECT_EQ(Get(d16, 0, 0), 0u);
  EXPECT_EQ(Get(d16, 1, 0), 0x1Fu);
  EXPECT_EQ(Get(d16, 2, 0), 0xFC00u);
  Plane* s32 = MakePlane(5, 2, 1, 32);
  Plane* d32 = MakePlane(6, 2, 1, 32);
  Set(s32, 0, 0, 0xAA123456);
  Set(s32, 1, 0, 0x00123457);
  ASSERT_EQ(FreeMapPlane(d32, 0, 0, 0, 0, 1, 0, 1, 0, s32, 0, 0, 2, 1, 0x123456), 1);
  EXPECT_EQ(Get(d32, 0, 0), 0u);
  EXPECT_EQ(Get(d32, 1, 0), 0x00123457u);
}

TEST_F(FreeMapTest, RotateHalfTurn) {
  // 11 x 11 about its exact centre: every pixel lands on its point reflection.
  Plane* src = MakePlane(2, 11, 11, 32, 8);
  Plane* dst = MakePlane(1, 11, 11, 32);
  EXPECT_EQ(RotatePlane(dst, 0, 0, 10, 10, src, 0, 0, 11, 11, 1024, kNoKey), 1);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(Get(dst, x, y), Get(src, 10 - x, 10 - y));
  // 10 x 10: corner 0 turns about (4, 4) to (8, 8), corner 2 is reflected to (1, 1).
  Plane* src10 = MakePlane(3, 10, 10, 32, 9);
  Plane* dst10 = MakePlane(4, 12, 12, 32);
  EXPECT_EQ(RotatePlane(dst10, 0, 0, 9, 9, src10, 0, 0, 10, 10, 1024, kNoKey), 1);
  EXPECT_EQ(Get(dst10, 8, 8), Get(src10, 0, 0));
  EXPECT_EQ(Get(dst10, 1, 1), Get(src10, 9, 9));
  // Angle 0 is the free map onto the rectangle itself.
  Plane* a = MakePlane(5, 20, 20, 24);
  Plane* b = MakePlane(6, 20, 20, 24);
  Plane* s = MakePlane(7, 9, 7, 24, 10);
  RotatePlane(a, 3, 4, 15, 13, s, 0, 0, 9, 7, 0, kNoKey);
  FreeMapPlane(b, 3, 4, 3, 13, 15, 13, 15, 4, s, 0, 0, 9, 7, kNoKey);
  EXPECT_EQ(Pixels(a), Pixels(b));
}

TEST_F(FreeMapTest, RefusalsAndPartialDrawing) {
  Plane* src = MakePlane(2, 8, 8, 32, 11);
  Plane* dst = MakePlane(1, 8, 8, 32);
  Plane* d24 = MakePlane(3, 8, 8, 24);
  EXPECT_EQ(FreeMapPlane(nullptr, 0, 0, 0, 7, 7, 7, 7, 0, src, 0, 0, 8, 8, kNoKey), 0);
  EXPECT_EQ(FreeMapPlane(dst, 0, 0, 0, 7, 7, 7, 7, 0, nullptr, 0, 0, 8, 8, kNoKey), 0);
  EXPECT_EQ(FreeMapPlane(dst, 0, 0, 0, 7, 7, 7, 7, 0, src, 0, 0, 0, 8, kNoKey), 0);
  EXPECT_EQ(FreeMapPlane(d24, 0, 0, 0, 7, 7, 7, 7, 0, src, 0, 0, 8, 8, kNoKey), 0);
  // Source columns past the plane's right edge, and a fan of four billion lines from a far edge
  // all crossing the plane, are refused before anything is drawn.
  EXPECT_EQ(FreeMapPlane(dst, 0, 0, 0, 7, 7, 7, 7, 0, src, 4, 0, 8, 8, kNoKey), 0);
  EXPECT_EQ(FreeMapPlane(dst, -2000000000, 0, 0, 2000000000, 7, 7, 7, 0, src, 0, 0, 8, 8, kNoKey), 0);
  EXPECT_EQ(Pixels(dst), std::vector<uint8_t>(8 * 8 * 4, 0));
  // Turned corners keep to 32-bit products; whatever they come to, the call ends and reports 1.
  Plane* scratch = MakePlane(5, 8, 8, 32);
  EXPECT_EQ(RotatePlane(scratch, -2000000000, -2000000000, 2000000000, 2000000000, src, 0, 0, 8, 8, 300, kNoKey), 1);
  // The largest quadrilateral over a small plane ends quickly and fills the plane.
  Plane* big = MakePlane(6, 8, 8, 32);
  EXPECT_EQ(FreeMapPlane(big, -32767, -32767, -32767, 32767, 32767, 32767, 32767, -32767, src, 0, 0, 8, 8, kNoKey), 1);
  const uint32_t corner = Get(big, 0, 0);
  EXPECT_TRUE(corner == Get(src, 3, 3) || corner == Get(src, 4, 3) || corner == Get(src, 3, 4) ||
              corner == Get(src, 4, 4));
  // Source rows below the plane stop the drawing; the lines before stay.
  EXPECT_EQ(FreeMapPlane(dst, 0, 0, 0, 7, 7, 7, 7, 0, src, 0, 4, 8, 8, kNoKey), 0);
  EXPECT_EQ(Get(dst, 3, 0), Get(src, 3, 4));
  EXPECT_EQ(Get(dst, 3, 7), 0u);
  // A quadrilateral partly outside the plane draws its inside part.
  Plane* part = MakePlane(4, 8, 8, 32);
  EXPECT_EQ(FreeMapPlane(part, -4, -4, -4, 3, 3, 3, 3, -4, src, 0, 0, 8, 8, kNoKey), 1);
  EXPECT_EQ(Get(part, 0, 0), Get(src, 4, 4));
  EXPECT_EQ(Get(part, 3, 3), Get(src, 7, 7));
  EXPECT_EQ(Get(part, 4, 4), 0u);
}

// Corners beyond +-32767 are walked like any others: the visible part is drawn exactly as the
// step-by-step walk draws it (bands whose lines are short, so the walk is quick to follow).
TEST_F(FreeMapTest, FarCornersDrawTheVisiblePart) {
  const int quads[][8] = {
      {5, -40000, 5, 40000, 20, 40000, 20, -40000},                  // a tall band of rows
      {-40000, -40000, 40000, 40000, 40010, 39990, -39990, -40010},  // a diagonal band
      {-40000, 10, 40000, 12, 40000, 25, -35000, 20},                // edges of unequal length
      {40000, 30, -40000, 28, -40000, 5, 33000, 2},                  // walked right to left
  };
  for (const auto& q : quads) {
    SCOPED_TRACE(testing::Message() << q[0] << "," << q[1] << " " << q[4] << "," << q[5]);
    Plane* src = MakePlane(2, 25, 20, 32, 13);
    Plane* dst = MakePlane(1, 40, 30, 32, 14);
    Plane* expected = Clone(dst);
    const std::vector<uint8_t> before = Pixels(dst);
    FreeMapReference(expected, q, src, 2, 3, 19, 16);
    EXPECT_EQ(FreeMapPlane(dst, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], src, 2, 3, 19, 16, kNoKey), 1);
    EXPECT_EQ(Pixels(dst), Pixels(expected));
    EXPECT_NE(Pixels(dst), before);
    DeletePlane(expected);
  }
  // A square of four billion lines on a side: lines are rows, and the plane sits at its middle,
  // where line 2e9 + y takes source row ceil((2L - 1) 7 / 8e9) = 4 and pixel 2e9 + x column 4.
  Plane* src = MakePlane(3, 8, 8, 32, 21);
  Plane* big = MakePlane(4, 8, 8, 32);
  EXPECT_EQ(FreeMapPlane(big, -2000000000, -2000000000, -2000000000, 2000000000, 2000000000, 2000000000, 2000000000,
                         -2000000000, src, 0, 0, 8, 8, kNoKey),
            1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(Get(big, x, y), Get(src, 4, 4)) << x << "," << y;
  // Turned unchanged (angle 0), a rectangle reaching past 32767 is the free map onto itself: rows
  // and columns from -20000 to 40000, so the plane's pixels take source row and column
  // ceil((2k - 1) 7 / 120000) = 3 for k = 20000 to 20015.
  Plane* turned = MakePlane(5, 16, 16, 32);
  Plane* mapped = MakePlane(6, 16, 16, 32);
  EXPECT_EQ(RotatePlane(turned, -20000, -20000, 40000, 40000, src, 0, 0, 8, 8, 0, kNoKey), 1);
  EXPECT_EQ(FreeMapPlane(mapped, -20000, -20000, -20000, 40000, 40000, 40000, 40000, -20000, src, 0, 0, 8, 8, kNoKey),
            1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(Get(turned, x, y), Get(src, 3, 3)) << x << "," << y;
      ASSERT_EQ(Get(mapped, x, y), Get(src, 3, 3)) << x << "," << y;
    }
}

// Planes below 8 bits have no bytes to copy: the walk runs, draws nothing and reports 1 (0 when a
// source row leaves the plane).
TEST_F(FreeMapTest, PlanesBelowEightBitsDrawNothing) {
  for (int depth : {1, 4}) {
    Plane* src = MakePlane(2, 8, 8, depth, 3);
    Plane* dst = MakePlane(1, 8, 8, depth, 4);
    const std::vector<uint8_t> before = Pixels(dst);
    EXPECT_EQ(FreeMapPlane(dst, 0, 0, 0, 7, 7, 7, 7, 0, src, 0, 0, 8, 8, kNoKey), 1) << depth;
    EXPECT_EQ(FreeMapPlane(dst, 0, 0, 0, 7, 7, 7, 7, 0, src, 0, 4, 8, 8, kNoKey), 0) << depth;
    EXPECT_EQ(Pixels(dst), before);
  }
}

}  // namespace
