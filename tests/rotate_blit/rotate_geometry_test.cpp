// The rotating dispatchers' geometry: scaling, mirroring, turning, clipping, refusals, and the
// request fix-ups that pick a kernel.
#include "allocation_probe.h"
#include "rotate_support.h"

namespace {

using RotateGeometryTest = BlitTest;

// A 32-bit plane whose pixel (x, y) holds x | y << 8 | 0xFF000000, so every drawn pixel names its source.
Plane* Coordinates(int w, int h) {
  Plane* p = NewPlane(w, h, 32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Store32(GetPixelAddress(p, x, y), 0xFF000000u | x | y << 8);
  return p;
}
uint32_t At(const Plane* p, int x, int y) { return Load32(GetPixelAddress(p, x, y)); }
// Source pixel drawn at (x, y), or -1 where nothing was drawn (destinations start at zero).
int SrcX(const Plane* p, int x, int y) { return At(p, x, y) ? static_cast<int>(At(p, x, y) & 0xff) : -1; }
int SrcY(const Plane* p, int x, int y) { return At(p, x, y) ? static_cast<int>(At(p, x, y) >> 8 & 0xff) : -1; }

// The drawn pixels' bounding box.
RECT Drawn(const Plane* p) {
  RECT r{p->width, p->height, 0, 0};
  for (int y = 0; y < p->height; ++y)
    for (int x = 0; x < p->width; ++x)
      if (At(p, x, y))
        r = RECT{std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
  return r;
}

TEST_F(RotateGeometryTest, UnturnedUnscaledBlitsCopyExactlyForOddAndEvenSizes) {
  // Odd sizes sample pixel centres, even ones whole positions; bilinear sampling then blends odd
  // sizes with the next pixel, so it copies exactly only when both sizes are even.
  for (auto blit : {RotateBlit, RotateBlitSmooth})
    for (int w : {6, 7})
      for (int angle : {0, 2048, -2048}) {
        Plane* src = MakePlane(-1, w, w - 2, 32, 1);
        Plane* dst = NewPlane(w, w - 2, 32);
        ASSERT_EQ(blit(dst, nullptr, src, nullptr, nullptr, nullptr, angle), 1);
        if (blit == RotateBlit || w % 2 == 0) {
          EXPECT_EQ(Bytes(dst), Bytes(src)) << w << " " << angle;
        }
        DeletePlane(src);
        DeletePlane(dst);
      }
}

TEST_F(RotateGeometryTest, ScalingRepeatsOrSkipsSourcePixels) {
  struct Case {
    int sw, dw;
    std::vector<int> columns;
  };
  for (const Case& c : {Case{2, 4, {0, 0, 1, 1}}, Case{3, 6, {0, 0, 1, 1, 2, 2}}, Case{4, 2, {0, 2}}}) {
    Plane* src = Coordinates(c.sw, c.sw);
    Plane* dst = NewPlane(c.dw, c.dw, 32);
    ASSERT_EQ(RotateBlit(dst, nullptr, src, nullptr, nullptr, nullptr, 0), 1);
    for (int i = 0; i < c.dw; ++i) {
      EXPECT_EQ(SrcX(dst, i, 0), c.columns[i]) << c.sw << ">" << c.dw;
      EXPECT_EQ(SrcY(dst, 0, i), c.columns[i]) << c.sw << ">" << c.dw;
    }
    DeletePlane(src);
    DeletePlane(dst);
  }
}

TEST_F(RotateGeometryTest, AQuarterTurnSwapsTheBoxAndTurnsCounterClockwise) {
  Plane* src = Coordinates(40, 20);
  Plane* dst = NewPlane(100, 100, 32);
  const RECT dr{30, 40, 70, 60};  // 40 x 20, centre (50, 50)
  ASSERT_EQ(RotateBlit(dst, &dr, src, nullptr, nullptr, nullptr, 512), 1);
  // The box is 20 x 40 at (40, 30); its top row samples just past the source's right edge (the
  // turn maps whole offsets -20 .. 19 onto -19 .. 20), so 39 of its rows are drawn.
  const RECT box = Drawn(dst);
  EXPECT_EQ(box.left, 40);
  EXPECT_EQ(box.right, 60);
  EXPECT_EQ(box.top, 31);
  EXPECT_EQ(box.bottom, 70);
  // The source pixel right of the source centre lands straight above the box centre.
  EXPECT_EQ(SrcX(dst, 50, 40), 30);
  EXPECT_EQ(SrcY(dst, 50, 40), 10);
  DeletePlane(src);
  DeletePlane(dst);
}

TEST_F(RotateGeometryTest, ReversedRectanglesMirror) {
  Plane* src = Coordinates(8, 6);
  struct Case {
    RECT dr, sr;
    bool mirror_x, mirror_y;
  };
  const Case cases[] = {
      {{8, 0, 0, 6}, {0, 0, 8, 6}, true, false},
      {{0, 6, 8, 0}, {0, 0, 8, 6}, false, true},
      {{0, 0, 8, 6}, {8, 6, 0, 0}, true, true},
      {{8, 0, 0, 6}, {8, 0, 0, 6}, false, false},  // reversed on both sides: no mirror
  };
  for (const Case& c : cases) {
    Plane* dst = NewPlane(8, 6, 32);
    ASSERT_EQ(RotateBlit(dst, &c.dr, src, &c.sr, nullptr, nullptr, 0), 1);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(SrcX(dst, x, y), c.mirror_x ? 7 - x : x);
        EXPECT_EQ(SrcY(dst, x, y), c.mirror_y ? 5 - y : y);
      }
    DeletePlane(dst);
  }
  // Mirrored and turned a quarter: the source pixel right of the centre lands below the centre.
  Plane* big = Coordinates(40, 20);
  Plane* dst = NewPlane(100, 100, 32);
  const RECT dr{70, 40, 30, 60};
  ASSERT_EQ(RotateBlit(dst, &dr, big, nullptr, nullptr, nullptr, 512), 1);
  int found_x = -1, found_y = -1;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      if (SrcX(dst, x, y) == 30 && SrcY(dst, x, y) == 10) found_x = x, found_y = y;
  EXPECT_LE(std::abs(found_x - 50), 1);
  EXPECT_GT(found_y, 55);
  DeletePlane(big);
  DeletePlane(dst);
  DeletePlane(src);
}

// The whole picture against the reference set-up and walk, over turns, scales, mirrors and clips.
TEST_F(RotateGeometryTest, EverySampleFollowsTheReferenceSetUp) {
  Plane* src = Coordinates(23, 17);
  test_support::TestRandom rnd(5);
  for (int i = 0; i < 60; ++i) {
    Plane* dst = NewPlane(48, 40, 32);
    SetPlaneClip(dst, nullptr);
    auto r = [&](int lo, int hi) { return lo + static_cast<int>(rnd.Byte() % static_cast<uint32_t>(hi - lo)); };
    RECT dr{r(-10, 40), r(-10, 40), r(-10, 60), r(-10, 50)};
    RECT sr{r(-5, 20), r(-5, 15), r(-5, 30), r(-5, 25)};
    const int angle = r(-3000, 3000);
    if (i % 3 == 0) {
      const RECT clip{r(0, 20), r(0, 20), r(20, 48), r(20, 40)};
      SetPlaneClip(dst, &clip);
    }
    const rref::Geometry g = rref::Setup(dst, &dr, src, &sr, nullptr, angle);
    Plane* want = NewPlane(48, 40, 32);
    rref::Walk(g, [&](int x, int y, int64_t u, int64_t v) {
      Store32(GetPixelAddress(want, x, y),
              At(src, static_cast<int>(rref::Floor16(u)), static_cast<int>(rref::Floor16(v))));
    });
    EXPECT_EQ(RotateBlit(dst, &dr, src, &sr, nullptr, nullptr, angle), g.ok ? 1 : 0) << i;
    ASSERT_EQ(Bytes(dst), Bytes(want)) << "case " << i << " angle " << angle;
    DeletePlane(dst);
    DeletePlane(want);
  }
  DeletePlane(src);
}

TEST_F(RotateGeometryTest, ASourceStickingOutIsShiftedByTheCut) {
  Plane* src = Coordinates(8, 4);
  Plane* dst = NewPlane(10, 4, 32);
  const RECT sr{-2, 0, 8, 4};  // 10 wide, 2 of them left of the plane
  ASSERT_EQ(RotateBlit(dst, nullptr, src, &sr, nullptr, nullptr, 0), 1);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(SrcX(dst, x, 1), x < 8 ? x : -1) << x;
  DeletePlane(src);
  DeletePlane(dst);
}

TEST_F(RotateGeometryTest, RefusalsDrawNothing) {
  Plane* src = MakePlane(-1, 8, 8, 32, 1);
  Plane* dst = MakePlane(-1, 8, 8, 32, 2);
  Plane* mono = NewPlane(8, 8, 1);
  Plane* tiny_mask = NewPlane(1, 1, 8);
  const std::vector<uint8_t> before = Bytes(dst);
  const RECT empty{3, 3, 3, 6}, outside{20, 20, 30, 30}, beyond{9, 0, 12, 8}, huge{0, 0, 1 << 21, 8};
  const BlitParam op37 = Req(37), level0 = Req(3), channel0 = Req(22, 0, 255), channel16 = Req(22, 16, 255),
                  sa_level0 = Req(7);
  struct Case {
    const char* what;
    Plane *dst, *src;
    const RECT *dr, *sr;
    const BlitParam* p;
  };
  const Case cases[] = {
      {"null destination", nullptr, src, nullptr, nullptr, nullptr},
      {"null source", dst, nullptr, nullptr, nullptr, nullptr},
      {"op above 36", dst, src, nullptr, nullptr, &op37},
      {"1-bit source", dst, mono, nullptr, nullptr, nullptr},
      {"1-bit destination", mono, src, nullptr, nullptr, nullptr},
      {"empty destination rectangle", dst, src, &empty, nullptr, nullptr},
      {"empty source rectangle", dst, src, nullptr, &empty, nullptr},
      {"box outside the clip", dst, src, &outside, nullptr, nullptr},
      {"source outside the plane", dst, src, nullptr, &beyond, nullptr},
      {"rectangle too large", dst, src, &huge, nullptr, nullptr},
      {"level 0", dst, src, nullptr, nullptr, &level0},
      {"source alpha at level 0", dst, src, nullptr, nullptr, &sa_level0},
      {"channel copy of no channel", dst, src, nullptr, nullptr, &channel0},
      {"channel copy of bit 4 only", dst, src, nullptr, nullptr, &channel16},
  };
  for (auto blit : {RotateBlit, RotateBlitSmooth})
    for (const Case& c : cases) {
      EXPECT_EQ(blit(c.dst, c.dr, c.src, c.sr, nullptr, c.p, 77), 0) << c.what;
      EXPECT_EQ(Bytes(dst), before) << c.what;
    }
  // A mask whose bounds leave nothing of the source rectangle.
  const RECT right_half{4, 0, 8, 8};
  EXPECT_EQ(RotateBlit(dst, nullptr, src, &right_half, tiny_mask, nullptr, 0), 0);
  EXPECT_EQ(Bytes(dst), before);
  for (Plane* p : {src, dst, mono, tiny_mask}) DeletePlane(p);
}

TEST_F(RotateGeometryTest, HostileArgumentsNeverReachOutsideThePlanes) {
  Plane* src = MakePlane(-1, 5, 3, 24, 1);
  Plane* dst = MakePlane(-1, 7, 6, 16, 2);
  const int32_t big = 0x7fffffff, small = -0x7fffffff - 1;
  const RECT rects[] = {
      {small, small, big, big}, {big, big, small, small}, {0, 0, 1 << 20, 1}, {-(1 << 20), 0, 1 << 20, 3}, {3, 2, 4, 3},
      {big - 1, 0, big, 1}};
  for (auto blit : {RotateBlit, RotateBlitSmooth})
    for (const RECT& a : rects)
      for (const RECT& b : rects)
        for (int angle : {0, 1, 511, 1023, 1536, big, small}) {
          const BlitParam p = Req(3, 0, 100);
          blit(dst, &a, src, &b, nullptr, &p, angle);
          blit(dst, &b, src, &a, src, nullptr, angle);
        }
  // A clip written past the plane by a careless caller still keeps the blit inside the pixels.
  dst->clip = RECT{-100, -100, 1000, 1000};
  for (auto blit : {RotateBlit, RotateBlitSmooth}) {
    const RECT wide{-50, -50, 60, 60};
    EXPECT_EQ(blit(dst, &wide, src, nullptr, nullptr, nullptr, 300), 1);
  }
  DeletePlane(src);
  DeletePlane(dst);
}

TEST_F(RotateGeometryTest, AMaskSmallerThanTheSourceBoundsEverySample) {
  Plane* src = Coordinates(8, 8);
  Plane* mask = NewPlane(5, 3, 8);
  for (auto blit : {RotateBlit, RotateBlitSmooth}) {
    Plane* dst = NewPlane(8, 8, 32);
    ASSERT_EQ(blit(dst, nullptr, src, nullptr, mask, nullptr, 0), 1);  // Copy never reads the mask
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        EXPECT_LT(SrcX(dst, x, y), 5);
        EXPECT_LT(SrcY(dst, x, y), 3);
      }
    DeletePlane(dst);
  }
  DeletePlane(src);
  DeletePlane(mask);
}

// Requests that run as another operation draw exactly what that operation draws.
TEST_F(RotateGeometryTest, FixedUpRequestsDrawAsTheirReplacement) {
  struct Case {
    BlitParam given, runs_as;
    bool with_mask;
  };
  const Case cases[] = {
      {Req(3, 0, 255), Req(0), false},
      {Req(4, 0, 255, 0, 0x00112233), Req(1, 0, 0, 0, 0x00112233), false},
      {Req(10, 0, 180, 0, 0, 0x00FF0000), Req(7, 0, 180), true},
      {Req(26, 7, 180, 90), Req(7, 0, 180), true},  // no blend table: source alpha, never masked
      {Req(26, 2, 180, 0), Req(7, 0, 180), true},   // level2 0: the same
  };
  for (auto blit : {RotateBlit, RotateBlitSmooth})
    for (const Case& c : cases) {
      Plane* src = MakePlane(-1, 9, 8, 32, 3);
      Plane* mask = MakePlane(-1, 9, 8, 8, 4);
      Plane* a = MakePlane(-1, 12, 12, 32, 5);
      Plane* b = MakePlane(-1, 12, 12, 32, 5);
      const RECT dr{1, 2, 11, 10};
      ASSERT_EQ(blit(a, &dr, src, nullptr, c.with_mask ? mask : nullptr, &c.given, 200), 1);
      const BlitParam again = c.runs_as;
      // The replacement is drawn without a mask, except a masked 10 that keeps its mask.
      ASSERT_EQ(blit(b, &dr, src, nullptr, c.given.op == 10 ? mask : nullptr, &again, 200), 1);
      EXPECT_EQ(Bytes(a), Bytes(b)) << int(c.given.op) << " sub " << int(c.given.sub);
      for (Plane* p : {src, mask, a, b}) DeletePlane(p);
    }
}

TEST_F(RotateGeometryTest, AnEightBitSourceUnderSourceAlphaSucceedsWithoutDrawing) {
  Plane* src = MakePlane(-1, 6, 6, 8, 1);
  Plane* dst = MakePlane(-1, 6, 6, 32, 2);
  const std::vector<uint8_t> before = Bytes(dst);
  const BlitParam p = Req(7, 0, 255);
  EXPECT_EQ(RotateBlit(dst, nullptr, src, nullptr, nullptr, &p, 0), 1);
  EXPECT_EQ(Bytes(dst), before);
  DeletePlane(src);
  DeletePlane(dst);
}

// A plane drawn onto itself reads the picture as it was before the call.
TEST_F(RotateGeometryTest, APlaneTurnedOntoItselfReadsItsOldPicture) {
  for (auto blit : {RotateBlit, RotateBlitSmooth}) {
    std::vector<uint8_t> got[2];
    for (int mt = 0; mt < 2; ++mt) {
      g_multithreading = mt;
      Plane* p = MakePlane(-1, 300, 260, 32, 9);
      Plane* copy = NewPlane(300, 260, 32);
      std::memcpy(copy->bits, p->bits, static_cast<size_t>(p->pitch) * p->height);
      Plane* want = NewPlane(300, 260, 32);
      std::memcpy(want->bits, p->bits, static_cast<size_t>(p->pitch) * p->height);
      const BlitParam op = Req(13, 0, 200);
      ASSERT_EQ(blit(p, nullptr, p, nullptr, nullptr, &op, 300), 1);
      ASSERT_EQ(blit(want, nullptr, copy, nullptr, nullptr, &op, 300), 1);
      EXPECT_EQ(Bytes(p), Bytes(want));
      got[mt] = Bytes(p);
      for (Plane* q : {p, copy, want}) DeletePlane(q);
    }
    EXPECT_EQ(got[0], got[1]);
  }
}

// A small rectangle of a large plane turned onto the same plane copies that rectangle only, reads
// the picture as it was (as a run from a copy does), and is refused when the copy cannot be had.
TEST_F(RotateGeometryTest, APlaneTurnedOntoItselfCopiesOnlyItsSourceRectangle) {
  struct Case {
    int depth;
    RECT src, dst;
    int angle;
    bool mask_is_plane, own_mask;
  };
  const Case cases[] = {
      {32, {13, 21, 43, 51}, {20, 30, 60, 75}, 300, false, false},
      {24, {9, 4, 30, 20}, {0, 0, 40, 30}, 1000, false, false},
      {8, {17, 3, 40, 25}, {10, 10, 35, 40}, 0, false, false},
      {16, {1, 1, 20, 20}, {5, 5, 25, 25}, 512, false, false},
      {32, {13, 21, 43, 51}, {25, 20, 55, 50}, 200, true, false},  // the plane is its own mask too
      {32, {13, 21, 43, 51}, {25, 20, 55, 50}, 200, false, true},  // a separate 8-bit mask
  };
  g_multithreading = 0;
  for (auto blit : {RotateBlit, RotateBlitSmooth}) {
    for (const Case& c : cases) {
      Plane* p = MakePlane(-1, 1000, 700, c.depth, 31);
      Plane* copy = ClonePlane(p);
      Plane* want = ClonePlane(p);
      Plane* mask = c.own_mask ? MakePlane(-1, 1000, 700, 8, 5) : nullptr;
      const BlitParam op = c.mask_is_plane || c.own_mask ? Req(7, 0, 255) : Req(13, 0, 200);
      ASSERT_EQ(blit(want, &c.dst, copy, &c.src, c.mask_is_plane ? copy : mask, &op, c.angle), 1);
      allocation_probe::g_largest = 0;
      ASSERT_EQ(blit(p, &c.dst, p, &c.src, c.mask_is_plane ? p : mask, &op, c.angle), 1);
      const size_t largest = allocation_probe::g_largest;
      // The rectangle (its left rounded down to 8 pixels) is a few kilobytes; the plane is megabytes.
      EXPECT_LT(largest, 8192u) << c.depth;
      EXPECT_EQ(Bytes(p), Bytes(want)) << c.depth << " angle " << c.angle;
      // Without memory for the copy the blit is refused and draws nothing.
      const std::vector<uint8_t> before = Bytes(p);
      allocation_probe::g_refuse_above = 64;
      const int refused = blit(p, &c.dst, p, &c.src, c.mask_is_plane ? p : mask, &op, c.angle);
      allocation_probe::g_refuse_above = SIZE_MAX;
      EXPECT_EQ(refused, 0);
      EXPECT_EQ(Bytes(p), before);
      for (Plane* q : {p, copy, want, mask})
        if (q) DeletePlane(q);
    }
  }
}

TEST_F(RotateGeometryTest, ExactSpansAtTheSourceEdges) {
  int first, last;
  LinearSpan(-1, 1, 0, 10, 20, &first, &last);  // u = -1 is skipped, 0 is drawn
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 11);
  LinearSpan(9, -1, 0, 10, 20, &first, &last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 10);
  LinearSpan(5, 0, 0, 10, 4, &first, &last);
  EXPECT_EQ(last - first, 4);
  LinearSpan(10, 0, 0, 10, 4, &first, &last);
  EXPECT_EQ(last - first, 0);
  LinearSpan(-100, 3, 0, 5, 40, &first, &last);  // -100 + 3x in [0, 5): x = 34 only
  EXPECT_EQ(first, 34);
  EXPECT_EQ(last, 35);
}

}  // namespace
