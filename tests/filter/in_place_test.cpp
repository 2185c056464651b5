// Every filter and effect that reads neighbouring or distant source pixels gives, with the source
// plane as its destination, exactly what a run from a copy of the plane gives: same position,
// overlapping areas, and whatever the thread count.
#include <functional>

#include "filter_test_support.h"
#include "graphics/filter/effect.h"
#include "graphics/filter/filter.h"

using namespace filter_test;

namespace {

class InPlaceTest : public FilterTest {};

using Run = std::function<int(Plane* dst, Plane* src)>;

struct Case {
  const char* name;
  std::vector<int> depths;
  Run run;
};

int RenderedEffect(Plane* dst, Plane* src, const std::function<void(Effect*)>& verb) {
  Effect* e = CreateEffect(dst, 8, 8, 48, 32, src, 4, 2, 40, 30);
  if (!e) return -1;
  verb(e);
  const int result = RenderEffect(e);
  FreeEffect(e);
  return result;
}

const Case kCases[] = {
    {"blur rows", {8, 24, 32}, [](Plane* d, Plane* s) { return BlurPlaneHorizontal(d, 0, 0, s, 0, 0, 64, 48, 5); }},
    {"blur rows shifted",
     {8, 24, 32},
     [](Plane* d, Plane* s) { return BlurPlaneHorizontal(d, 7, 3, s, 2, 1, 50, 40, 9); }},
    {"blur rows left", {32}, [](Plane* d, Plane* s) { return BlurPlaneHorizontal(d, 0, 0, s, 6, 0, 58, 48, 127); }},
    {"blur columns", {8, 24, 32}, [](Plane* d, Plane* s) { return BlurPlaneVertical(d, 0, 0, s, 0, 0, 64, 48, 6); }},
    {"blur columns shifted",
     {8, 24, 32},
     [](Plane* d, Plane* s) { return BlurPlaneVertical(d, 3, 9, s, 5, 2, 40, 35, 4); }},
    {"smooth up",
     {8, 16, 24, 32},
     [](Plane* d, Plane* s) { return SmoothStretchPlane(d, 2, 3, 60, 44, s, 10, 8, 30, 22, 0xFFFFFFFF); }},
    {"smooth down",
     {8, 16, 24, 32},
     [](Plane* d, Plane* s) { return SmoothStretchPlane(d, 20, 10, 30, 20, s, 0, 0, 64, 48, 0xFFFFFFFF); }},
    {"smooth keyed",
     {8, 24, 32},
     [](Plane* d, Plane* s) { return SmoothStretchPlane(d, 1, 1, 50, 40, s, 5, 5, 40, 30, 0x00000010); }},
    {"tile",
     {8, 16, 24, 32},
     [](Plane* d, Plane* s) { return TilePlane(d, 0, 0, 64, 48, s, 10, 6, 20, 15, 300, 70000); }},
    {"gradation", {8, 16, 24, 32}, [](Plane* d, Plane* s) { return GradationPlane(d, 0, 0, s, 0, 0, 64, 48); }},
    {"gradation shifted", {8, 24, 32}, [](Plane* d, Plane* s) { return GradationPlane(d, 1, 1, s, 0, 0, 60, 44); }},
    {"mosaic shifted", {8, 16, 24, 32}, [](Plane* d, Plane* s) { return MosaicPlane(d, 3, 2, s, 0, 0, 60, 44, 5, 4); }},
    {"freemap",
     {8, 16, 24, 32},
     [](Plane* d, Plane* s) { return FreeMapPlane(d, 10, 2, 3, 40, 60, 45, 55, 5, s, 4, 4, 40, 30, 0xFFFFFFFF); }},
    {"freemap keyed",
     {8, 32},
     [](Plane* d, Plane* s) { return FreeMapPlane(d, 0, 0, 0, 47, 63, 47, 63, 0, s, 1, 1, 50, 40, 0x00000020); }},
    {"rotate",
     {24, 32},
     [](Plane* d, Plane* s) { return RotatePlane(d, 5, 5, 55, 40, s, 0, 0, 64, 48, 200, 0xFFFFFFFF); }},
    {"effect turned",
     {8, 24, 32},
     [](Plane* d, Plane* s) {
       return RenderedEffect(d, s, [](Effect* e) { ApplyRotateEffect(e, 10, 12, 50000, 150); });
     }},
    {"effect whirl",
     {16, 32},
     [](Plane* d, Plane* s) { return RenderedEffect(d, s, [](Effect* e) { ApplyWhirlEffect(e, 7); }); }},
};

TEST_F(InPlaceTest, InPlaceRunsEqualRunsFromACopy) {
  for (const Case& c : kCases) {
    for (int depth : c.depths) {
      for (int threads = 0; threads < 2; ++threads) {
        SCOPED_TRACE(testing::Message() << c.name << " depth " << depth << " threads " << threads);
        Plane* p = MakePlane(1, 64, 48, depth, 77 + depth);
        Plane* from_copy = MakePlane(2, 64, 48, depth);
        Plane* copy = MakePlane(3, 64, 48, depth);
        std::memcpy(from_copy->bits, p->bits, static_cast<size_t>(p->pitch) * p->height);
        std::memcpy(copy->bits, p->bits, static_cast<size_t>(p->pitch) * p->height);
        if (threads) ThreadsOnAndFork();
        const int want = c.run(from_copy, copy);
        if (threads) ThreadsOnAndFork();
        const int got = c.run(p, p);
        g_multithreading = 0;
        EXPECT_EQ(got, want);
        EXPECT_NE(want, -1);
        EXPECT_EQ(Pixels(p), Pixels(from_copy));
        EXPECT_NE(Pixels(p), Pixels(copy));  // something was drawn
      }
    }
  }
}

// The blur of a plane onto itself at one place: each channel is the rounded mean of its clamped
// window, never a byte carried over from a neighbour: a row of 0x4FC7FE around 0x50CA00 blurs to
// values between the two, not past them.
TEST_F(InPlaceTest, BlurInPlaceKeepsChannelsApart) {
  Plane* p = MakePlane(1, 9, 1, 32);
  for (int x = 0; x < 9; ++x) Set(p, x, 0, x == 4 ? 0x0050CA00u : 0x004FC7FEu);
  ASSERT_EQ(BlurPlaneHorizontal(p, 0, 0, p, 0, 0, 9, 1, 2), 1);
  // Window of five with the odd pixel at its centre, weight 65536 / 5 = 13107:
  // blue (4 * 0xFE + 0x00) = 1016, green (4 * 0xC7 + 0xCA) = 998, red (4 * 0x4F + 0x50) = 396.
  auto mean = [](uint32_t sum) { return (sum * 13107 + 0x8000) >> 16; };
  EXPECT_EQ(Get(p, 4, 0), mean(396) << 16 | mean(998) << 8 | mean(1016));
  // Far from the odd pixel every window holds only 0x4FC7FE, so the pixels keep it.
  EXPECT_EQ(Get(p, 8, 0) & 0xFFFFFF, 0x4FC7FEu & 0xFFFFFF);
  EXPECT_EQ(Get(p, 0, 0) & 0xFFFFFF, mean(5 * 0xFE) | mean(5 * 0xC7) << 8 | mean(5 * 0x4F) << 16);
}

}  // namespace
