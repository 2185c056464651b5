// Stretch geometry: clipping on every side, mirroring, reversed and empty rectangles, sample
// positions for up- and down-scaling, masks, and copies within one plane.
#include "blit_test_support.h"

namespace {

using GeometryTest = BlitTest;

// Reference scaler written from the sampling rule on the unclipped rectangles: destination pixel
// (X, Y) of D takes source floor((X - D.left) * srcLen / dstLen) (the 32.32 step, exact for the
// sizes used), mirrored where asked, and is drawn only inside the clip and where the source lies in
// the plane.
void ScaleReference(Plane* dst, RECT d, const Plane* src, RECT s) {
  bool mx = false, my = false;
  if (d.left > d.right) std::swap(d.left, d.right), mx = !mx;
  if (d.top > d.bottom) std::swap(d.top, d.bottom), my = !my;
  if (s.left > s.right) std::swap(s.left, s.right), mx = !mx;
  if (s.top > s.bottom) std::swap(s.top, s.bottom), my = !my;
  const int64_t dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
  const uint64_t stepx = (static_cast<uint64_t>(sw) << 32) / dw, stepy = (static_cast<uint64_t>(sh) << 32) / dh;
  const int bpp = dst->depth / 8;
  for (int64_t j = 0; j < dh; ++j)
    for (int64_t i = 0; i < dw; ++i) {
      const int64_t X = mx ? d.right - 1 - i : d.left + i, Y = my ? d.bottom - 1 - j : d.top + j;
      if (X < dst->clip.left || X >= dst->clip.right || Y < dst->clip.top || Y >= dst->clip.bottom) continue;
      const int64_t sx = s.left + static_cast<int64_t>((i * stepx) >> 32);
      const int64_t sy = s.top + static_cast<int64_t>((j * stepy) >> 32);
      if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) continue;
      std::memcpy(GetPixelAddress(dst, static_cast<int>(X), static_cast<int>(Y)),
                  GetPixelAddress(src, static_cast<int>(sx), static_cast<int>(sy)), bpp);
    }
}

TEST_F(GeometryTest, ScaledMirroredAndClippedCopiesMatchTheSamplingRule) {
  struct Case {
    RECT d, s, clip;
  };
  const Case cases[] = {
      {{0, 0, 20, 16}, {0, 0, 20, 16}, {0, 0, 40, 30}},    // one to one
      {{2, 3, 38, 27}, {1, 1, 10, 7}, {0, 0, 40, 30}},     // up-scaling, 4x
      {{0, 0, 10, 8}, {0, 0, 20, 16}, {0, 0, 40, 30}},     // down-scaling, every second column
      {{-7, -5, 25, 19}, {0, 0, 16, 12}, {0, 0, 40, 30}},  // over the left and top edge (2x)
      {{20, 15, 52, 47}, {0, 0, 16, 16}, {0, 0, 40, 30}},  // over the right and bottom edge
      {{3, 2, 33, 26}, {0, 0, 15, 12}, {5, 4, 30, 20}},    // clip rectangle on every side
      {{25, 0, -5, 20}, {0, 0, 10, 10}, {0, 0, 40, 30}},   // mirrored horizontally, clipped left
      {{0, 22, 30, -4}, {0, 0, 15, 13}, {2, 2, 38, 28}},   // mirrored vertically, clipped both ends
      {{30, 25, 0, 0}, {15, 12, 0, 0}, {0, 0, 40, 30}},    // reversed twice: no mirror
      {{0, 0, 30, 24}, {-4, -3, 11, 9}, {0, 0, 40, 30}},   // source over the plane's edges
      {{0, 0, 27, 24}, {10, 6, 25, 19}, {0, 0, 40, 30}},   // source over right/bottom, 9/5 scale
      {{1, 1, 37, 29}, {0, 0, 1, 1}, {0, 0, 40, 30}},      // one pixel fills everything
  };
  for (const Case& c : cases)
    for (int depth : {8, 16, 24, 32}) {
      Plane* src = MakePlane(-1, 17, 13, depth, 3);
      Plane* dst = MakePlane(-1, 40, 30, depth, 4);
      Plane* ref = NewPlane(40, 30, depth);
      std::memcpy(ref->bits, dst->bits, static_cast<size_t>(dst->pitch) * 30);
      SetPlaneClip(dst, &c.clip);
      SetPlaneClip(ref, &c.clip);
      if (depth == 8) std::memcpy(GetPlaneColorTable(dst), GetPlaneColorTable(src), 1024);
      EXPECT_EQ(StretchBlit(dst, &c.d, src, &c.s, nullptr, nullptr), 1);
      ScaleReference(ref, c.d, src, c.s);
      EXPECT_EQ(Bytes(dst), Bytes(ref)) << depth << " d " << c.d.left << "," << c.d.top << "," << c.d.right << ","
                                        << c.d.bottom << " s " << c.s.left << "," << c.s.top;
      for (Plane* p : {src, dst, ref}) DeletePlane(p);
    }
}

// Same-size SourceAlpha from 32 onto 32 bits takes a short way to the rows: destination pixel
// (x + i, y + j) takes source pixel (sx + i, sy + j) only where the destination lies inside its
// clip and the source inside its plane, and the call reports 0 when no pixel is left. Random
// placements on every side of both planes, clips, source rectangles and levels against the
// per-pixel rule.
TEST_F(GeometryTest, OneToOneSourceAlphaCutsToTheClipAndTheSource) {
  test_support::TestRandom rnd(777);
  auto next = [&](int n) { return static_cast<int>((rnd.Byte() << 8 | rnd.Byte()) % static_cast<uint32_t>(n)); };
  const uint8_t kLevels[] = {255, 200, 1};
  for (int round = 0; round < 400; ++round) {
    test_support::EmptyPlaneTable();  // the last round's planes
    Plane* dst = MakePlane(1, 1 + next(40), 1 + next(30), 32, rnd.state);
    Plane* src = MakePlane(2, 1 + next(30), 1 + next(25), 32, rnd.state + 1);
    if (next(2)) {
      const RECT clip{next(dst->width), next(dst->height), next(dst->width + 1), next(dst->height + 1)};
      SetPlaneClip(dst, &clip);
    }
    const int x = next(70) - 35, y = next(60) - 30;
    RECT sr{0, 0, src->width, src->height};
    const bool whole = next(4) == 0;
    if (!whole) {
      sr.left = next(40) - 10;
      sr.top = next(30) - 8;
      sr.right = sr.left + 1 + next(35);
      sr.bottom = sr.top + 1 + next(30);
    }
    const BlitParam p{kBlitSourceAlpha, 0, kLevels[next(3)], 0, 0, 0};
    Plane* want = ClonePlane(dst);
    const ref::Call call{7, p, nullptr, nullptr, nullptr, false};
    int drawn = 0;
    for (int j = 0; j < sr.bottom - sr.top; ++j)
      for (int i = 0; i < sr.right - sr.left; ++i) {
        const int X = x + i, Y = y + j, SX = sr.left + i, SY = sr.top + j;
        if (X < dst->clip.left || X >= dst->clip.right || Y < dst->clip.top || Y >= dst->clip.bottom) continue;
        if (SX < 0 || SY < 0 || SX >= src->width || SY >= src->height) continue;
        ref::Pixel(call, 4, 4, GetPixelAddress(src, SX, SY), GetPixelAddress(want, X, Y), 0);
        ++drawn;
      }
    ASSERT_EQ(CopyPlane(1, x, y, 2, whole ? nullptr : &sr, &p), drawn ? 1 : 0) << "round " << round;
    ASSERT_EQ(Bytes(dst), Bytes(want)) << "round " << round;
    DeletePlane(want);
  }
}

TEST_F(GeometryTest, RefusedRequests) {
  Plane* src = MakePlane(-1, 8, 8, 32, 1);
  Plane* dst = MakePlane(-1, 8, 8, 32, 2);
  Plane* mono = NewPlane(8, 8, 4);
  const std::vector<uint8_t> before = Bytes(dst);
  const RECT empty{3, 3, 3, 6}, good{0, 0, 4, 4}, outside{20, 20, 30, 30}, far_src{50, 50, 60, 60};
  BlitParam op37{37, 0, 255, 0, 0, 0}, alpha0{3, 0, 0, 0, 0, 0};
  EXPECT_EQ(StretchBlit(nullptr, nullptr, src, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(StretchBlit(dst, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(StretchBlit(dst, nullptr, src, nullptr, nullptr, &op37), 0);
  EXPECT_EQ(StretchBlit(dst, nullptr, src, nullptr, nullptr, &alpha0), 0);
  EXPECT_EQ(StretchBlit(dst, &empty, src, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(StretchBlit(dst, &good, src, &empty, nullptr, nullptr), 0);
  EXPECT_EQ(StretchBlit(dst, &outside, src, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(StretchBlit(dst, &good, src, &far_src, nullptr, nullptr), 0);
  EXPECT_EQ(StretchBlit(mono, nullptr, src, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Bytes(dst), before);
  // Extreme coordinates do not overflow: equal huge rectangles are a one-to-one copy of the plane.
  const RECT huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(StretchBlit(dst, &huge, src, &huge, nullptr, nullptr), 1);
  EXPECT_EQ(Bytes(dst), Bytes(src));
  const RECT huge_dst{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(StretchBlit(dst, &huge_dst, src, nullptr, nullptr, nullptr), 1);  // a huge magnification
  for (Plane* p : {src, dst, mono}) DeletePlane(p);
}

TEST_F(GeometryTest, MaskRules) {
  Plane* src = MakePlane(-1, 8, 8, 24, 1);
  Plane* dst = MakePlane(-1, 8, 8, 24, 2);
  Plane* mask32 = MakePlane(-1, 8, 8, 32, 3);
  Plane* tiny = MakePlane(-1, 2, 2, 8, 4);
  BlitParam sa{7, 0, 255, 0, 0, 0}, alpha{3, 0, 128, 0, 0, 0};
  const std::vector<uint8_t> before = Bytes(dst);
  EXPECT_EQ(StretchBlit(dst, nullptr, src, nullptr, mask32, &sa), 0);  // the masked row needs 8 bits
  EXPECT_EQ(Bytes(dst), before);
  // A mask given with Alpha is ignored, but it still narrows the source bounds.
  EXPECT_EQ(StretchBlit(dst, nullptr, src, nullptr, tiny, &alpha), 1);
  Plane* ref = NewPlane(8, 8, 24);
  std::memcpy(ref->bits, before.data(), before.size());
  const RECT d{0, 0, 8, 8}, s{0, 0, 2, 2};
  StretchBlit(ref, &d, src, &s, nullptr, &alpha);
  // Without the mask the whole 8 x 8 would blend; with it the source is cut to 2 x 2 and the
  // destination shrinks to the part that lands there (one pixel per source pixel).
  std::vector<uint8_t> got = Bytes(dst);
  EXPECT_NE(got, Bytes(ref));
  for (Plane* p : {src, dst, mask32, tiny, ref}) DeletePlane(p);
}

TEST_F(GeometryTest, CopiesWithinOnePlaneDoNotDependOnTheThreadCount) {
  std::vector<uint8_t> results[2];
  for (int mt = 0; mt < 2; ++mt) {
    g_multithreading = mt;
    Plane* p = MakePlane(1, 300, 260, 32, 9);
    const RECT d{10, 20, 290, 250}, s{0, 0, 280, 230};
    BlitParam add{13, 0, 200, 0, 0, 0};
    EXPECT_EQ(StretchBlit(p, &d, p, &s, nullptr, &add), 1);
    RECT src_rect{0, 0, 280, 230};
    EXPECT_EQ(CopyPlane(1, 5, 7, 1, &src_rect, &add), 1);  // same-size arithmetic driver
    BlitParam tint{5, 0, 0, 99, 0, 0x102030};
    EXPECT_EQ(CopyPlane(1, 3, 1, 1, &src_rect, &tint), 1);
    results[mt] = Bytes(p);
    DeletePlane(p);
    g_plane_table[1].plane = nullptr;
  }
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
