// Random rectangles, operations, depths and masks: every call must stay inside its planes (the
// sanitizer build checks every access) and report 0 or 1.
#include "blit_test_support.h"

namespace {

using HostileGeometryTest = BlitTest;

TEST_F(HostileGeometryTest, RandomRequestsStayInsideThePlanes) {
  // The fixed seed repeats the same 600 rounds on each run, so a failing request can be
  // reproduced.
  test_support::TestRandom rnd(12345);
  auto next = [&](int n) { return static_cast<int>(rnd.Byte() * 65536u + rnd.Byte() * 256u + rnd.Byte()) % n; };
  const int depths[] = {8, 16, 24, 32};
  for (int round = 0; round < 600; ++round) {
    SetUp();
    g_mmx = next(2);
    g_blit_color_mapping = next(2);
    Plane* dst = MakePlane(1, 1 + next(23), 1 + next(19), depths[next(4)], rnd.state);
    Plane* src = MakePlane(2, 1 + next(23), 1 + next(19), depths[next(4)], rnd.state + 1);
    if (next(3) == 0) {
      MakePlane(3, 1 + next(23), 1 + next(19), next(5) == 0 ? 32 : 8, rnd.state + 2);
      AttachPlane(2, 3);
    }
    // The edges are drawn apart, left and top from -2 to 7, right and bottom from 0 to 29, so a
    // clip can be empty, inverted or reach past a plane of at most 23 x 19.
    const RECT clip{next(10) - 2, next(10) - 2, next(30), next(30)};
    SetPlaneClip(dst, &clip);
    // Each edge runs from -25 to 34 independently, which gives mirrored, empty and wholly outside
    // rectangles.
    auto rect = [&] { return RECT{next(60) - 25, next(60) - 25, next(60) - 25, next(60) - 25}; };
    BlitParam p{static_cast<uint8_t>(next(38)),       static_cast<uint8_t>(next(256)),
                static_cast<uint8_t>(next(256)),      static_cast<uint8_t>(next(256)),
                static_cast<uint32_t>(next(1 << 25)), static_cast<uint32_t>(next(1 << 25))};
    const RECT d = rect(), s = rect();
    const int r1 = StretchBlit(dst, next(4) ? &d : nullptr, src, next(4) ? &s : nullptr, GetAttachedPlane(2), &p);
    EXPECT_TRUE(r1 == 0 || r1 == 1);
    // One call in four copies plane 1 onto itself, so source and destination can overlap.
    const int r2 = CopyPlane(1, next(50) - 25, next(50) - 25, next(4) ? 2 : 1, next(3) ? &s : nullptr, &p);
    EXPECT_TRUE(r2 == 0 || r2 == 1);
  }
}

}  // namespace
