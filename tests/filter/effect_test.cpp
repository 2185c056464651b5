// Screen effects: creation, the grid renderer against a plain reference, the verbs' grids from
// their formulas, the ripple simulation, and effects whose planes went away.
#include <cmath>

#include "filter_test_support.h"
#include "graphics/filter/effect.h"
#include "graphics/filter/filter.h"

using namespace filter_test;

namespace {

class EffectTest : public FilterTest {
 protected:
  void TearDown() override {
    // Effects go before the planes they are bound to, which the base class then removes. A test
    // must not free an effect from Make itself, or it would be freed here again.
    for (Effect*& e : made_) FreeEffect(e);
    FilterTest::TearDown();
  }
  Effect* Make(Plane* dst, int x, int y, int w, int h, Plane* src, int sx, int sy, int sw, int sh) {
    Effect* e = CreateEffect(dst, x, y, w, h, src, sx, sy, sw, sh);
    if (e) made_.push_back(e);
    return e;
  }
  std::vector<Effect*> made_;
};

// Resolves the grid to its corner points, stored row by row with cols + 1 to a row, so 2 x 2 cells
// have 9. It relies on rows and cols as they stand in the record.
EffectPoint* Grid(Effect* e) { return e->grid.Get(static_cast<uint32_t>((e->rows + 1) * (e->cols + 1))); }

// A position is a fraction of the source in steps of 1/2048, held above 8 fraction bits. Pixel 3
// of 16 gives 384 << 8, and 384 * 16 >> 11 reads column 3 back. The shift is done unsigned because
// pixels may be negative.
EffectPoint PointOf(const Effect* e, int px, int py) {
  return EffectPoint{static_cast<int32_t>(static_cast<uint32_t>(px * 2048 / e->src_width) << 8),
                     static_cast<int32_t>(static_cast<uint32_t>(py * 2048 / e->src_height) << 8)};
}

// The identity grid: every point shows the source pixel under it.
void FillIdentity(Effect* e) {
  // The last point of a row lies at src_width, stored as 2048 << 8 and not wrapped to 0; otherwise
  // the interpolation across the last cell would run backwards.
  EffectPoint* g = Grid(e);
  for (int i = 0; i <= e->rows; ++i)
    for (int j = 0; j <= e->cols; ++j)
      g[i * (e->cols + 1) + j] = PointOf(e, j * e->src_width / e->cols, i * e->src_height / e->rows);
}

// Each cell pixel from its interpolated corner positions, written plainly.
void RenderReference(const Effect* e, EffectPoint* g, Plane* dst, const Plane* src) {
  const int b = Bytes(dst);
  for (int i = 0; i < e->rows; ++i) {
    for (int j = 0; j < e->cols; ++j) {
      const EffectPoint p00 = g[i * (e->cols + 1) + j], p01 = g[i * (e->cols + 1) + j + 1];
      const EffectPoint p10 = g[(i + 1) * (e->cols + 1) + j], p11 = g[(i + 1) * (e->cols + 1) + j + 1];
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          // 32-bit arithmetic that wraps, shifts arithmetic.
          auto sub8 = [](int32_t a, int32_t b) {
            return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) >> 3;
          };
          auto axis = [&](int32_t a00, int32_t a01, int32_t a10, int32_t a11) {
            // du is the step per pixel along the top edge, and ddu is how much that step changes
            // per row. Each division by 8 drops its fraction before the multiplication, and that
            // order decides the bits: corners 0, 80 above 0, 160 give du = 10 and ddu = 1, so row
            // 4 steps by 14, not the exact 15.
            const int32_t du = sub8(a01, a00), ddu = sub8(sub8(a11, a10), du);
            const uint32_t left =
                static_cast<uint32_t>(a00) + static_cast<uint32_t>(y) * static_cast<uint32_t>(sub8(a10, a00));
            const uint32_t step = static_cast<uint32_t>(du) + static_cast<uint32_t>(y) * static_cast<uint32_t>(ddu);
            return left + static_cast<uint32_t>(x) * step;
          };
          const uint32_t u = axis(p00.u, p01.u, p10.u, p11.u), v = axis(p00.v, p01.v, p10.v, p11.v);
          // The mask wraps the position to 0..2047, so the column stays below src_width whatever
          // the corners hold: for width 16 the largest is 2047 * 16 >> 11 = 15.
          const int col = static_cast<int>(((u >> 8 & 0x7FF) * e->src_width) >> 11);
          const int row = static_cast<int>(((v >> 8 & 0x7FF) * e->src_height) >> 11);
          std::memcpy(Px(dst, e->dst_x + 8 * j + x, e->dst_y + 8 * i + y), Px(src, e->src_x + col, e->src_y + row), b);
        }
      }
    }
  }
}

TEST_F(EffectTest, RecordAndIdentityGrid) {
  Plane* src = MakePlane(2, 16, 16, 32, 1);
  Plane* dst = MakePlane(1, 30, 30, 32, 2);
  Effect* e = Make(dst, 3, 4, 20, 20, src, 0, 0, 16, 16);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cols, 2);
  EXPECT_EQ(e->rows, 2);
  EXPECT_EQ(e->dst_x, 3);
  EXPECT_EQ(e->dst_y, 4);
  EXPECT_EQ(e->src_width, 16);
  EXPECT_EQ(e->dst.addr, dst->info_addr);
  EXPECT_EQ(e->water.addr, 0u);
  FillIdentity(e);
  Plane* before = Clone(dst);
  ASSERT_EQ(RenderEffect(e), 1);
  // Only the 16 x 16 pixels of whole cells are drawn.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool in = x >= 3 && x < 19 && y >= 4 && y < 20;
      ASSERT_EQ(Get(dst, x, y), in ? Get(src, x - 3, y - 4) : Get(before, x, y)) << x << "," << y;
    }
  DeletePlane(before);
  // Positions wrap: u = 2048 << 8 is column 0 again.
  Grid(e)[0].u = 2048 << 8;
  ASSERT_EQ(RenderEffect(e), 1);
  // One pixel is compared because moving the corner also changes the interpolation of the other
  // pixels in that cell.
  EXPECT_EQ(Get(dst, 3, 4), Get(src, 0, 0));
  // Fields a script overwrites are not what the renderer reads.
  e->cols = 1000;
  e->grid.addr = 0x10;
  e->dst_x = -5000;
  // This stays at the end of the test, since Grid would read the overwritten cols and grid
  // address.
  EXPECT_EQ(RenderEffect(e), 1);
}

TEST_F(EffectTest, RenderMatchesReference) {
  for (int depth : {8, 16, 24, 32}) {
    SCOPED_TRACE(depth);
    Plane* src = MakePlane(2, 37, 29, depth, 3);
    Plane* dst = MakePlane(1, 60, 50, depth, 4);
    Effect* e = Make(dst, -3, 5, 60, 40, src, 2, 1, 30, 27);
    ASSERT_NE(e, nullptr);
    std::mt19937 rng(depth);
    EffectPoint* g = Grid(e);
    for (int k = 0; k < (e->rows + 1) * (e->cols + 1); ++k)
      g[k] = EffectPoint{static_cast<int32_t>(rng()), static_cast<int32_t>(rng())};
    Plane* expected = Clone(dst);
    // The reference takes its origin and cell counts from e, so it follows the clipping that
    // creation applied to x = -3.
    RenderReference(e, g, expected, src);
    ASSERT_EQ(RenderEffect(e), 1);
    EXPECT_EQ(Pixels(dst), Pixels(expected));
    DeletePlane(expected);
  }
}

TEST_F(EffectTest, RenderIsTheSameAtAnyThreadCount) {
  Plane* src = MakePlane(2, 320, 240, 32, 5);
  Plane* a = MakePlane(1, 640, 480, 32);
  Plane* b = MakePlane(3, 640, 480, 32);
  Effect* ea = Make(a, 0, 0, 640, 480, src, 0, 0, 320, 240);
  Effect* eb = Make(b, 0, 0, 640, 480, src, 0, 0, 320, 240);
  ApplyWhirlEffect(ea, 9);
  ApplyWhirlEffect(eb, 9);
  g_multithreading = 0;
  RenderEffect(ea);
  ThreadsOnAndFork();
  RenderEffect(eb);
  EXPECT_EQ(Pixels(a), Pixels(b));
}

TEST_F(EffectTest, CreationRefusals) {
  Plane* src = MakePlane(2, 16, 16, 32);
  Plane* dst = MakePlane(1, 16, 16, 32);
  Plane* d24 = MakePlane(3, 16, 16, 24);
  EXPECT_EQ(Make(nullptr, 0, 0, 16, 16, src, 0, 0, 16, 16), nullptr);
  EXPECT_EQ(Make(dst, 0, 0, 16, 16, nullptr, 0, 0, 16, 16), nullptr);
  EXPECT_EQ(Make(d24, 0, 0, 16, 16, src, 0, 0, 16, 16), nullptr);
  EXPECT_EQ(Make(dst, 16, 0, 16, 16, src, 0, 0, 16, 16), nullptr);
  EXPECT_EQ(Make(dst, 0, 0, 16, 16, src, 0, 16, 16, 16), nullptr);
  EXPECT_EQ(Make(dst, 0, 0, 7, 16, src, 0, 0, 16, 16), nullptr);  // no whole cell
  EXPECT_EQ(RenderEffect(nullptr), 0);
  EXPECT_EQ(FreeEffect(nullptr), 1);
  EXPECT_EQ(ApplyRotateEffect(nullptr, 0, 0, 65536, 0), 0);
  EXPECT_EQ(StepEffectWater(nullptr), 0);
  EXPECT_EQ(DropEffectBlob(nullptr, 0, 0, 8, 8), 0);
}

TEST_F(EffectTest, EffectsOnFreedPlanesAreRefused) {
  Plane* src = MakePlane(2, 16, 16, 32, 6);
  Plane* dst = MakePlane(1, 32, 32, 32);
  Effect* e = Make(dst, 0, 0, 32, 32, src, 0, 0, 16, 16);
  ASSERT_NE(e, nullptr);
  DeletePlane(g_plane_table[2].plane);
  // The slot is cleared by hand because MakePlane deletes whatever plane a slot still holds.
  g_plane_table[2].plane = nullptr;
  EXPECT_EQ(ApplyRotateEffect(e, 8, 8, 65536, 0), 0);
  EXPECT_EQ(RenderEffect(e), 0);
  EXPECT_EQ(StepEffectWater(e), 0);
  // A smaller plane in the old destination's place is not drawn into either.
  MakePlane(2, 16, 16, 32, 6);
  Effect* f = Make(dst, 0, 0, 32, 32, g_plane_table[2].plane, 0, 0, 16, 16);
  ASSERT_NE(f, nullptr);
  // Refilling slot 1 deletes the plane f draws into, so dst dangles from here on.
  MakePlane(1, 8, 8, 32);
  EXPECT_EQ(RenderEffect(f), 0);
}

TEST_F(EffectTest, VerbGridsFollowTheirFormulas) {
  Plane* src = MakePlane(2, 40, 24, 32, 7);
  Plane* dst = MakePlane(1, 56, 40, 32);
  Effect* e = Make(dst, 0, 0, 56, 40, src, 0, 0, 40, 24);
  ASSERT_NE(e, nullptr);
  const int cols = e->cols, rows = e->rows;  // 7 x 5
  // Angles count 2048 steps to a turn and the table's values carry 16 fraction bits, which the >>
  // 16 below removes. The cosine is the sine a quarter turn, 512 steps, ahead.
  auto sn = [](int a) { return g_sine_table[a & 2047]; };
  auto cs = [](int a) { return g_sine_table[(a + 512) & 2047]; };
  // A failed ASSERT inside the lambda leaves just the lambda, so the verbs after it still run.
  auto check = [&](auto expect) {
    EffectPoint* g = Grid(e);
    for (int i = 0; i <= rows; ++i)
      for (int j = 0; j <= cols; ++j) {
        const EffectPoint want = expect(i, j), got = g[i * (cols + 1) + j];
        ASSERT_EQ(got.u, want.u) << i << "," << j;
        ASSERT_EQ(got.v, want.v) << i << "," << j;
      }
  };
  const int x_of[] = {0, 5, 11, 17, 22, 28, 34, 40};  // j * 40 / 7
  auto gx = [&](int j) { return j * 40 / cols; };
  auto gy = [&](int i) { return i * 24 / rows; };
  EXPECT_EQ(gx(2), x_of[2]);

  ASSERT_EQ(ApplyRotateEffect(e, 20, 12, 65536, 0), 1);
  check([&](int i, int j) { return PointOf(e, gx(j), gy(i)); });
  ASSERT_EQ(ApplyRotateEffect(e, 13, 9, 90000, 300), 1);
  check([&](int i, int j) {
    // The offset from the centre is turned first and scaled second, with a shift after each. The
    // shifts round down: an unturned 10 becomes 13 at scale 90000, while -10 becomes -14.
    const int dx = gx(j) - 13, dy = gy(i) - 9;
    return PointOf(e, (((cs(300) * dx - sn(300) * dy) >> 16) * 90000 >> 16) + 13,
                   (((sn(300) * dx + cs(300) * dy) >> 16) * 90000 >> 16) + 9);
  });

  ASSERT_EQ(ApplyLandEffect(e, 200, 100, 400), 1);
  check([&](int i, int j) {
    // These are offsets in destination pixels from the middle grid point. With 7 columns cols / 2
    // is 3, so l runs unevenly from -24 to 32.
    const int l = (j - cols / 2) * 8, m = (i - rows / 2) * 8;
    const int a = (cs(100) * l + sn(100) * 300) >> 16, ee = (cs(100) * 300 - sn(100) * l) >> 16;
    int depth = std::abs((cs(400) * m - sn(400) * a) >> 16);
    if (depth == 0) depth = 1;
    const int h = (sn(400) * m + cs(400) * a) >> 16;
    return PointOf(e, 200 * h / depth / 40, 200 * ee / depth / 40);
  });

  ASSERT_EQ(ApplyBallEffect(e, 30, 50, 700), 1);
  check([&](int i, int j) {
    const int l = (j - cols / 2) * 8, m = (i - rows / 2) * 8;
    const int a = (cs(50) * 300 - sn(50) * m) >> 16, b = (sn(50) * 300 + cs(50) * m) >> 16;
    const int p = (cs(700) * a - sn(700) * l) >> 16, q = (sn(700) * a + cs(700) * l) >> 16;
    // The fixed 300 keeps this length well above 0. Multiplying by 1 / d can differ in the last
    // bit from dividing by d, and the cast to int could turn that into another pixel.
    const double d = std::sqrt(double(p) * p + double(b) * b + double(q) * q);
    return PointOf(e, static_cast<int>((30 * q) * (1 / d)), static_cast<int>((30 * p) * (1 / d)));
  });

  ASSERT_EQ(ApplyWhirlEffect(e, 3), 1);
  check([&](int i, int j) {
    const int h = j - cols / 2, ee = i - rows / 2;
    // atan covers half a turn, so pi is added on the left side, and h = 0 is handled apart to
    // avoid dividing by it. At the centre the angle does not matter, as dist is 0.
    const double theta = h != 0 ? std::atan(double(ee) / h) + (h < 0 ? M_PI : 0) : ee > 0 ? M_PI / 2 : 3 * M_PI / 2;
    // The twist fades with distance: 3 / (dist + 1) is 3 radians at the centre, 1.5 one cell out
    // and 1 two cells out.
    const double dist = std::sqrt(double(h) * h + double(ee) * ee), r = 3 / (dist + 1) + theta;
    return PointOf(e, static_cast<int>(std::cos(r) * dist * (40.0 / cols)) + 20,
                   static_cast<int>(std::sin(r) * dist * (24.0 / rows)) + 12);
  });

  ASSERT_EQ(ApplyRasterEffect(e, 5, 16, 6), 1);
  check([&](int i, int j) {
    // A turn is 1 << 19, the 2048 steps with 8 fraction bits. Wavelength 16 spans two 8-pixel
    // rows, so each row adds 262144, half a turn: row 0 reads entry 640 and row 1 entry 1664.
    const int ph = 5 * (1 << 19) / 16 + i * ((0x80000 / 16) * 8);
    return PointOf(e, gx(j) + ((g_sine_table[(ph >> 8) & 2047] * 6) >> 16), gy(i));
  });
  // Wavelength 0 shifts every row alike; amplitude 0 shifts none.
  ASSERT_EQ(ApplyRasterEffect(e, 300, 0, 9), 1);
  check([&](int i, int j) { return PointOf(e, gx(j) + ((g_sine_table[(300 >> 8) & 2047] * 9) >> 16), gy(i)); });
  ASSERT_EQ(ApplyRasterEffect(e, 77, 13, 0), 1);
  check([&](int i, int j) { return PointOf(e, gx(j), gy(i)); });
}

TEST_F(EffectTest, IdentityVerbsRenderTheSource) {
  Plane* src = MakePlane(2, 16, 16, 24, 8);
  Plane* dst = MakePlane(1, 16, 16, 24);
  Effect* e = Make(dst, 0, 0, 16, 16, src, 0, 0, 16, 16);
  ASSERT_EQ(ApplyRotateEffect(e, 8, 8, 65536, 0), 1);
  ASSERT_EQ(RenderEffect(e), 1);
  EXPECT_EQ(Pixels(dst), Pixels(src));
  MakePlane(1, 16, 16, 24);  // a new plane: the effect is stale now
  EXPECT_EQ(RenderEffect(e), 0);
  // The old pointer went with the replaced plane, so the new one is fetched from the slot.
  dst = g_plane_table[1].plane;
  Effect* f = Make(dst, 0, 0, 16, 16, src, 0, 0, 16, 16);
  ASSERT_EQ(StepEffectWater(f), 1);  // fresh maps: the undisturbed grid
  ASSERT_EQ(RenderEffect(f), 1);
  EXPECT_EQ(Pixels(dst), Pixels(src));
  EXPECT_NE(f->water.addr, 0u);
}

// Angles are steps of a 2048-step turn: the ends of the int range turn like their low 11 bits.
TEST_F(EffectTest, AnglesAtTheEndsOfTheIntRangeTurnLikeTheirLowBits) {
  Plane* src = MakePlane(2, 40, 24, 32, 7);
  Plane* dst = MakePlane(1, 56, 40, 32);
  Effect* e = Make(dst, 0, 0, 56, 40, src, 0, 0, 40, 24);
  ASSERT_NE(e, nullptr);
  const size_t points = static_cast<size_t>((e->rows + 1) * (e->cols + 1));
  auto grid = [&] {
    const EffectPoint* g = Grid(e);
    std::vector<int32_t> out;
    for (size_t k = 0; k < points; ++k) out.insert(out.end(), {g[k].u, g[k].v});
    return out;
  };
  // The low bits are 2047, 0, 1447 and 5. INT32_MAX + 512 does not fit an int, so the first value
  // also tries the quarter-turn offset of the cosine.
  for (int angle : {INT32_MAX, INT32_MIN, INT32_MAX - 600, INT32_MIN + 5}) {
    SCOPED_TRACE(angle);
    const int low = angle & 2047;
    ASSERT_EQ(ApplyRotateEffect(e, 13, 9, 90000, angle), 1);
    const auto big = grid();
    ASSERT_EQ(ApplyRotateEffect(e, 13, 9, 90000, low), 1);
    EXPECT_EQ(big, grid());
    ASSERT_EQ(ApplyLandEffect(e, 200, angle, angle), 1);
    const auto land = grid();
    ASSERT_EQ(ApplyLandEffect(e, 200, low, low), 1);
    EXPECT_EQ(land, grid());
    ASSERT_EQ(ApplyBallEffect(e, 30, angle, angle), 1);
    const auto ball = grid();
    ASSERT_EQ(ApplyBallEffect(e, 30, low, low), 1);
    EXPECT_EQ(ball, grid());
  }
}

TEST_F(EffectTest, BlobAndWaterSteps) {
  Plane* src = MakePlane(2, 64, 64, 32, 9);
  Plane* dst = MakePlane(1, 64, 64, 32);
  Effect* e = Make(dst, 0, 0, 64, 64, src, 0, 0, 64, 64);
  // A map has one cell for each grid point plus a border cell on every side, hence cols + 3 by
  // rows + 3, here 11 x 11.
  const int width = e->cols + 3, n = (e->rows + 3) * width;
  // The block opens with two 32-bit byte offsets, the older map's first. They are read again at
  // each call because a step exchanges the maps' roles.
  auto maps = [&](bool older) {
    const uint8_t* block = VmHost(e->water.addr);
    uint32_t offsets[2];
    std::memcpy(offsets, block, 8);
    return reinterpret_cast<int16_t*>(VmHost(e->water.addr) + offsets[older ? 0 : 1]);
  };
  // The first step creates the maps; until then water.addr is 0 and maps() has no block to read.
  ASSERT_EQ(StepEffectWater(e), 1);
  // Mark cells around the cone so the blob's own writes stand out.
  int16_t* older = maps(true);
  for (int k = 0; k < n; ++k)
    if (k % width != 0 && k % width != width - 1 && k / width != 0 && k / width != e->rows + 2) older[k] = 5;
  // Pixel 16 is grid point 2, which is map cell 3 after the border, and radius 8 is one cell. The
  // cone is (1 - dist) * 100: 100 at the centre, 0 above and to the left. The upper bound is
  // exclusive, so the right and lower neighbours keep 5, and the diagonal at distance 1.41 lies
  // outside.
  ASSERT_EQ(DropEffectBlob(e, 16, 16, 8, 100), 1);
  for (int a = 0; a < e->rows + 3; ++a)
    for (int b = 0; b < width; ++b) {
      int want = (a == 0 || b == 0 || a == e->rows + 2 || b == width - 1) ? 0 : 5;
      if (a == 3 && b == 3) want = 100;
      if ((a == 2 && b == 3) || (a == 3 && b == 2)) want = 0;
      ASSERT_EQ(older[a * width + b], want) << a << "," << b;
    }
  // One step from the formula.
  std::vector<int16_t> old_map(maps(true), maps(true) + n), new_map(maps(false), maps(false) + n);
  ASSERT_EQ(StepEffectWater(e), 1);
  const int16_t* h = maps(false);  // the map just written is the newer one now
  for (int a = 1; a <= e->rows + 1; ++a)
    for (int b = 1; b <= e->cols + 1; ++b) {
      const int at = a * width + b;
      const int sum = new_map[at - width - 1] + new_map[at - width] + new_map[at - width + 1] + new_map[at - 1] +
                      new_map[at + 1] + new_map[at + width - 1] + new_map[at + width] + new_map[at + width + 1];
      // A quarter of the eight neighbours' sum is twice their mean; the old height is subtracted
      // and an eighth is taken off as damping. With neighbours at 0, an old 100 gives t = -100, t
      // >> 3 = -13 and a new height of -87.
      const int t = (sum >> 2) - old_map[at];
      ASSERT_EQ(h[at], static_cast<int16_t>(t - (t >> 3)));
    }
  EffectPoint* g = Grid(e);
  for (int i = 0; i <= e->rows; ++i)
    for (int j = 0; j <= e->cols; ++j) {
      const int at = (i + 1) * width + j + 1;
      // The height difference to the right and lower neighbours moves the sampled pixel, so still
      // water shows the source unmoved. The border cells supply the neighbours of the last row and
      // column.
      const EffectPoint want = PointOf(e, j * 8 + h[at] - h[at + 1], i * 8 + h[at] - h[at + width]);
      ASSERT_EQ(g[i * (e->cols + 1) + j].u, want.u);
      ASSERT_EQ(g[i * (e->cols + 1) + j].v, want.v);
    }
  // A random place keeps clear of the border; a grid too small for the cone still gets one.
  const int placed = OnFreshThread([&] { return DropEffectBlob(e, -1, -1, 16, 50); });
  EXPECT_EQ(placed, 1);
  Plane* tiny_dst = MakePlane(3, 16, 16, 32);
  Effect* tiny = Make(tiny_dst, 0, 0, 16, 16, src, 0, 0, 16, 16);
  EXPECT_EQ(DropEffectBlob(tiny, -1, -1, 80, 50), 1);
  // A centre far outside the grid and a size near the end of the int range still count as a
  // success.
  EXPECT_EQ(DropEffectBlob(tiny, 2000000000, -2000000000, 2000000000, 50), 1);
}

// A random place on a grid narrower than the cone still draws its number for each axis (x first),
// and takes the remainder by the negative span cols - 2r: a later random filter on the thread sees
// the generator as the original leaves it.
TEST_F(EffectTest, BlobOnNarrowGridDrawsItsRandomPlace) {
  Plane* src = MakePlane(2, 16, 16, 32, 9);
  Plane* dst = MakePlane(1, 16, 16, 32);
  Effect* e = Make(dst, 0, 0, 16, 16, src, 0, 0, 16, 16);  // 2 x 2 cells
  ASSERT_EQ(e->cols, 2);
  const int width = e->cols + 3;
  struct Out {
    int result, next;
    std::vector<int16_t> map;
  };
  // The drop and the draw that follows it must share one thread, since the generator's state
  // belongs to the thread.
  const Out got = OnFreshThread([&] {
    Out o;
    o.result = DropEffectBlob(e, -1, -1, 16, 90);  // r = 2, span = 2 - 4 = -2
    const uint8_t* block = VmHost(e->water.addr);
    uint32_t older;
    std::memcpy(&older, block, 4);
    const int16_t* m = reinterpret_cast<const int16_t*>(block + older);
    o.map.assign(m, m + (e->rows + 3) * width);
    o.next = FilterRandom();
    return o;
  });
  Lcg rng;
  // The draws are 41 and 18467. A remainder takes the dividend's sign, so dividing by -2 leaves
  // the same 1 as dividing by 2, and adding r + 1 = 3 puts the centre at (4, 4), outside the 2 x 2
  // grid.
  const int cx = rng.Next() % 2 + 3, cy = rng.Next() % 2 + 3;
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.next, rng.Next());
  std::vector<int16_t> want((e->rows + 3) * width, 0);
  // Offsets are cut to the map's interior. With the centre at (4, 4) just (-2, -2) is left, at
  // distance 2.83 and so beyond radius 2, which makes the expected map all zero.
  for (int dy = std::max(-2, -cy); dy < std::min(2, e->rows + 1 - cy); ++dy)
    for (int dx = std::max(-2, -cx); dx < std::min(2, e->cols + 1 - cx); ++dx) {
      const double dist = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      if (dist <= 2) want[(cy + dy + 1) * width + cx + dx + 1] = static_cast<int16_t>((2 - dist) * 90 / 2);
    }
  EXPECT_EQ(got.map, want);
}

}  // namespace
