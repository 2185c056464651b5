// A clipped stretch blit draws exactly the clipped part of the same blit drawn whole: random
// rectangles (scaled, mirrored, sources reaching past their planes), operations, depths and masks,
// each drawn once through the whole plane and once through a random clip rectangle.
#include "blit_test_support.h"

namespace {

using StretchClipTest = BlitTest;

struct Outcome {
  std::vector<uint8_t> whole, clipped;
};

// Draws the request into two copies of dst, one through the whole plane and one through clip.
Outcome DrawBoth(const Plane* dst, const RECT& clip, const RECT* d, Plane* src, const RECT* s, Plane* mask,
                 const BlitParam& p) {
  Plane* whole = ClonePlane(dst);
  Plane* cut = ClonePlane(dst);
  SetPlaneClip(cut, &clip);
  const BlitParam a = p, b = p;
  StretchBlit(whole, d, src, s, mask, &a);
  StretchBlit(cut, d, src, s, mask, &b);
  Outcome o{Bytes(whole), Bytes(cut)};
  DeletePlane(whole);
  DeletePlane(cut);
  return o;
}

// Pixels that differ from the expectation: the whole blit's inside the clip, the untouched plane
// outside it.
int Mismatches(const Plane* dst, const RECT& clip, const Outcome& o, std::string* first) {
  const int bpp = dst->depth / 8;
  int n = 0;
  for (int y = 0; y < dst->height; ++y)
    for (int x = 0; x < dst->width; ++x) {
      const size_t at = static_cast<size_t>(GetPixelAddress(dst, x, y) - dst->bits);
      const bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
      const uint8_t* want = inside ? o.whole.data() + at : dst->bits + at;
      if (std::memcmp(o.clipped.data() + at, want, static_cast<size_t>(bpp)) != 0) {
        if (n++ == 0 && first) *first = "pixel " + std::to_string(x) + "," + std::to_string(y);
      }
    }
  return n;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

TEST_F(StretchClipTest, TheFixtureOfTheFourByTwoPictureScaledThreeTimes) {
  // A 4 x 2 picture whose source reaches a row past both its edges, scaled 3 times upright, into
  // rows -6 .. 6: the whole blit shows rows -3 .. 3 (two source rows and a stretched edge). Each
  // clip of one row must show what the whole blit shows there.
  for (int depth : {8, 16, 24, 32}) {
    Plane* src = MakePlane(-1, 4, 2, depth, 11);
    Plane* dst = MakePlane(-1, 20, 8, depth, 12);
    const RECT d{10, -6, 14, 6}, s{0, -1, 4, 3};
    for (int row = 0; row < 8; ++row) {
      const RECT clip{0, row, 20, row + 1};
      const Outcome o = DrawBoth(dst, clip, &d, src, &s, nullptr, BlitParam{});
      std::string where;
      EXPECT_EQ(Mismatches(dst, clip, o, &where), 0) << "depth " << depth << " row " << row << " " << where;
    }
    DeletePlane(src);
    DeletePlane(dst);
  }
}

TEST_F(StretchClipTest, RandomClipsDrawTheClippedPartOfTheWholeBlit) {
  test_support::TestRandom rnd(2024);
  auto next = [&](int n) {
    return static_cast<int>((rnd.Byte() << 16 | rnd.Byte() << 8 | rnd.Byte()) % static_cast<uint32_t>(n));
  };
  const int depths[] = {8, 16, 24, 32};
  constexpr int kRounds = 6000;
  int drawn = 0;
  for (int round = 0; round < kRounds; ++round) {
    SetUp();
    g_mmx = next(2);
    g_blit_color_mapping = next(2);
    const int sd = depths[next(4)], dd = depths[next(4)];
    Plane* src = MakePlane(2, 1 + next(12), 1 + next(10), sd, rnd.state);
    Plane* dst = MakePlane(1, 4 + next(28), 4 + next(22), dd, rnd.state + 1);
    Plane* mask = nullptr;
    if (next(3) == 0) {
      mask = MakePlane(3, 1 + next(14), 1 + next(12), 8, rnd.state + 2);
      AttachPlane(2, 3);
    }
    // A source around the picture, often past its edges; a destination often scaled several
    // times, partly off the plane; either reversed at times.
    RECT s{next(src->width + 4) - 3, next(src->height + 4) - 3, 0, 0};
    s.right = s.left + 1 + next(src->width + 4);
    s.bottom = s.top + 1 + next(src->height + 4);
    RECT d{next(dst->width + 8) - 6, next(dst->height + 8) - 6, 0, 0};
    d.right = d.left + 1 + next(3 * dst->width / 2);
    d.bottom = d.top + 1 + next(3 * dst->height / 2);
    if (next(3) == 0) std::swap(d.left, d.right);
    if (next(3) == 0) std::swap(d.top, d.bottom);
    if (next(4) == 0) std::swap(s.left, s.right);
    if (next(4) == 0) std::swap(s.top, s.bottom);
    RECT clip{next(dst->width), next(dst->height), 0, 0};
    clip.right = clip.left + 1 + next(dst->width - clip.left);
    clip.bottom = clip.top + 1 + next(dst->height - clip.top);
    BlitParam p{static_cast<uint8_t>(next(37)),       static_cast<uint8_t>(1 + next(255)),
                static_cast<uint8_t>(next(256)),      static_cast<uint8_t>(next(256)),
                static_cast<uint32_t>(next(1 << 25)), static_cast<uint32_t>(next(1 << 25))};
    if (p.op == 22) p.sub |= 1;
    const Outcome o = DrawBoth(dst, clip, &d, src, &s, mask, p);
    drawn += o.whole != Bytes(dst);
    std::string where;
    ASSERT_EQ(Mismatches(dst, clip, o, &where), 0)
        << "round " << round << " op " << int{p.op} << " " << sd << ">" << dd << " d " << Describe(d) << " s "
        << Describe(s) << " clip " << Describe(clip) << " plane " << src->width << "x" << src->height << " " << where;
  }
  // The rounds must draw something, or the comparison proves nothing.
  EXPECT_GT(drawn, kRounds / 5);
}

// A plane drawn into itself reads its pixels as they were before the call, clipped or not.
TEST_F(StretchClipTest, APlaneStretchedIntoItselfThroughAClip) {
  test_support::TestRandom rnd(99);
  auto next = [&](int n) { return static_cast<int>((rnd.Byte() << 8 | rnd.Byte()) % static_cast<uint32_t>(n)); };
  for (int round = 0; round < 300; ++round) {
    Plane* p = MakePlane(1, 6 + next(20), 6 + next(16), 32, rnd.state);
    RECT s{next(p->width + 4) - 3, next(p->height + 4) - 3, 0, 0};
    s.right = s.left + 1 + next(p->width);
    s.bottom = s.top + 1 + next(p->height);
    RECT d{next(p->width) - 3, next(p->height) - 3, 0, 0};
    d.right = d.left + 1 + next(2 * p->width);
    d.bottom = d.top + 1 + next(2 * p->height);
    if (next(2)) std::swap(d.left, d.right);
    RECT clip{next(p->width), next(p->height), 0, 0};
    clip.right = clip.left + 1 + next(p->width - clip.left);
    clip.bottom = clip.top + 1 + next(p->height - clip.top);
    // Both copies read themselves, as the plane does.
    Plane* whole = ClonePlane(p);
    Plane* cut = ClonePlane(p);
    SetPlaneClip(cut, &clip);
    StretchBlit(whole, &d, whole, &s, nullptr, nullptr);
    StretchBlit(cut, &d, cut, &s, nullptr, nullptr);
    const Outcome o{Bytes(whole), Bytes(cut)};
    std::string where;
    EXPECT_EQ(Mismatches(p, clip, o, &where), 0) << "round " << round << " d " << Describe(d) << " s " << Describe(s)
                                                 << " clip " << Describe(clip) << " " << where;
    DeletePlane(whole);
    DeletePlane(cut);
    g_plane_table[1].plane = nullptr;
    DeletePlane(p);
  }
}

}  // namespace
