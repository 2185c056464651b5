// Fire, noise, slice, scroll and monotone against references written from their formulas; the
// random ones replay the filter generator from state 1 on a fresh thread.
#include <algorithm>

#include "filter_test_support.h"
#include "graphics/filter/filter.h"

using namespace filter_test;

namespace {

class SmallFilterTest : public FilterTest {};

TEST_F(SmallFilterTest, GeneratorSequenceIsPerThread) {
  // The draws come from a thread that has not used the generator yet, so numbers taken by earlier
  // tests cannot shift the sequence.
  const std::vector<int> first = OnFreshThread([] {
    std::vector<int> v;
    for (int i = 0; i < 6; ++i) v.push_back(FilterRandom());
    return v;
  });
  EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334, 26500, 19169, 15724}));
  // Another thread starts over; the script generator is untouched by it.
  EXPECT_EQ(OnFreshThread([] { return FilterRandom(); }), 41);
}

// Fire, replayed: each pixel of rows 1.. decays and lands one row up, nudged by -1, 0 or +1.
void FireReference(Plane* p, int x, int y, int w, int h) {
  Lcg rng;
  const int b = Bytes(p);
  // Rows go top to bottom: row r is read while row r - 1 is written, so each row is still
  // unchanged when its turn comes. Two pixels may land on one spot, where the later wins; a spot
  // nobody lands on keeps its old value.
  for (int row = 1; row < h; ++row) {
    for (int i = 0; i < w; ++i) {
      uint32_t v = Get(p, x + i, y + row), out = 0;
      if (b == 1) out = v >= 2 ? v - 2 : 0;
      // Each 5-bit channel drops by 1 and stops at 0; bit 15 is not carried into the result.
      if (b == 2)
        for (int s = 0; s <= 10; s += 5) out |= std::max(0, static_cast<int>(v >> s & 31) - 1) << s;
      // At 32 bits the loop covers the fourth byte too, so the top byte decays with the colours.
      if (b >= 3)
        for (int c = 0; c < b; ++c)
          out |= static_cast<uint32_t>(std::max(0, static_cast<int>(v >> 8 * c & 255) - 1)) << 8 * c;
      // One number is drawn for every pixel, even when the area's edge then cancels the nudge;
      // skipping a draw would put all later pixels out of step.
      int m = rng.Next() % 3 - 1;
      if (i + m < 0 || i + m >= w) m = 0;
      Set(p, x + i + m, y + row - 1, out);
    }
  }
}

void NoiseReference(Plane* p, int x, int y, int w, int h, int amount) {
  Lcg rng;
  const int b = Bytes(p);
  // Only values of m above t brighten a pixel, by m - t. With amount 90, t is 165, so the gain
  // runs from 1 to 90; at 16 bits t becomes 165 >> 3 = 20 on a scale of 31.
  int t = amount > 255 ? 0 : 255 - amount;
  const int mask = b == 2 ? 31 : 255;
  if (b == 2) t >>= 3;
  for (int row = 0; row < h; ++row) {
    // Each row takes exactly two draws, start then step, whether or not a pixel changes. Along the
    // row m advances by s and wraps at the mask.
    int m = rng.Next() & mask;
    const int s = rng.Next() & mask;
    for (int i = 0; i < w; ++i) {
      if (m > t) {
        uint32_t v = Get(p, x + i, y + row);
        if (b == 2) {
          uint32_t out = v & 0x8000;
          for (int sh = 0; sh <= 10; sh += 5) out |= std::min(31u, (v >> sh & 31) + (m - t)) << sh;
          v = out;
        } else {
          // Three channels only: the top byte of a 32-bit pixel stays as it was.
          for (int c = 0; c < 3; ++c) {
            const uint32_t ch = std::min(255u, (v >> 8 * c & 255) + (m - t));
            v = (v & ~(0xFFu << 8 * c)) | ch << 8 * c;
          }
        }
        Set(p, x + i, y + row, v);
      }
      m = (m + s) & mask;
    }
  }
}

void SliceReference(Plane* p, int x, int y, int w, int h, int amount) {
  Lcg rng;
  // The largest shift is a share of the width in 256ths: w 30 and amount 40 give 1200 >> 8 = 4, so
  // f lies in -4..3. The cap at 256 keeps c from exceeding w.
  const int c = w * std::min(amount, 256) >> 8;
  // Leaves before any draw, and keeps the modulus below from being zero.
  if (c == 0) return;
  for (int row = 0; row < h; ++row) {
    const int f = rng.Next() % (2 * c) - c;
    // The row is copied first because shifting within it would read pixels already overwritten.
    // Pixels with no source inside the area become 0.
    std::vector<uint32_t> line(w);
    for (int i = 0; i < w; ++i) line[i] = Get(p, x + i, y + row);
    for (int i = 0; i < w; ++i) {
      const int from = i - f;
      Set(p, x + i, y + row, from >= 0 && from < w ? line[from] : 0);
    }
  }
}

struct RandomCase {
  const char* name;
  int depth, x, y, w, h, amount;
};

TEST_F(SmallFilterTest, RandomFiltersMatchReplayedReference) {
  const RandomCase cases[] = {
      {"32", 32, 2, 3, 30, 20, 90},
      {"24", 24, 0, 0, 40, 30, 255},
      {"16", 16, 5, 5, 20, 20, 1000},
      {"8", 8, 1, 1, 30, 25, 40},
      {"clipped", 32, -5, -5, 20, 20, 128},
      {"amount 1", 24, 0, 0, 40, 30, 1},
      {"slice over 256", 32, 0, 0, 40, 30, 300},
  };
  for (const RandomCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference works on the area as clipped to the plane.
    const int x0 = std::max(c.x, 0), y0 = std::max(c.y, 0);
    // For the clipped case, -5 + 20 - 0 gives an area of 15 x 15 at the origin.
    const int w = std::min(c.x + c.w, 40) - x0, h = std::min(c.y + c.h, 30) - y0;
    Plane* p = MakePlane(1, 40, 30, c.depth, 21);
    Plane* expected = Clone(p);
    // The three filters run in a chain on the same plane, and the references follow on the clone.
    // Each call gets a fresh thread because each reference starts its own generator.
    EXPECT_EQ(OnFreshThread([&] { return FirePlane(p, c.x, c.y, c.w, c.h); }), 1);
    FireReference(expected, x0, y0, w, h);
    EXPECT_EQ(Pixels(p), Pixels(expected)) << "fire";
    EXPECT_EQ(OnFreshThread([&] { return NoisePlane(p, c.x, c.y, c.w, c.h, c.amount); }), 1);
    // At 8 bits noise still answers 1 but must leave the pixels as they are.
    if (c.depth > 8) NoiseReference(expected, x0, y0, w, h, c.amount);
    EXPECT_EQ(Pixels(p), Pixels(expected)) << "noise";
    EXPECT_EQ(OnFreshThread([&] { return SlicePlane(p, c.x, c.y, c.w, c.h, c.amount); }), 1);
    SliceReference(expected, x0, y0, w, h, c.amount);
    EXPECT_EQ(Pixels(p), Pixels(expected)) << "slice";
    DeletePlane(expected);
  }
}

TEST_F(SmallFilterTest, RandomFilterEdges) {
  Plane* p = MakePlane(1, 10, 10, 24);
  // Decay stops at 0; a single row is refused; two rows change only the top one.
  EXPECT_EQ(FirePlane(p, 0, 0, 10, 10), 1);
  EXPECT_EQ(Pixels(p), std::vector<uint8_t>(300, 0));
  EXPECT_EQ(FirePlane(p, 0, 0, 10, 1), 0);
  Plane* two = MakePlane(2, 6, 2, 32, 5);
  const uint32_t bottom = Get(two, 3, 1);
  EXPECT_EQ(FirePlane(two, 0, 0, 6, 2), 1);
  EXPECT_EQ(Get(two, 3, 1), bottom);
  // Amounts of 0 or less report 1 before looking at the plane; a null plane is refused after.
  EXPECT_EQ(NoisePlane(nullptr, 0, 0, 1, 1, 0), 1);
  EXPECT_EQ(SlicePlane(nullptr, 0, 0, 1, 1, -5), 1);
  EXPECT_EQ(NoisePlane(nullptr, 0, 0, 1, 1, 5), 0);
  EXPECT_EQ(SlicePlane(nullptr, 0, 0, 1, 1, 5), 0);
  EXPECT_EQ(FirePlane(nullptr, 0, 0, 1, 2), 0);
  EXPECT_EQ(NoisePlane(p, 20, 20, 5, 5, 5), 0);
  // A largest shift under one pixel leaves the rows alone.
  Plane* narrow = MakePlane(3, 3, 4, 32, 6);
  // 3 * 10 >> 8 is 0.
  const std::vector<uint8_t> before = Pixels(narrow);
  EXPECT_EQ(SlicePlane(narrow, 0, 0, 3, 4, 10), 1);
  EXPECT_EQ(Pixels(narrow), before);
  // Same script, same thread state: same pixels.
  Plane* a = MakePlane(4, 30, 30, 32, 7);
  Plane* b = MakePlane(5, 30, 30, 32, 7);
  OnFreshThread([&] { return NoisePlane(a, 0, 0, 30, 30, 100) + FirePlane(a, 0, 0, 30, 30); });
  OnFreshThread([&] { return NoisePlane(b, 0, 0, 30, 30, 100) + FirePlane(b, 0, 0, 30, 30); });
  EXPECT_EQ(Pixels(a), Pixels(b));
}

TEST_F(SmallFilterTest, ScrollWrapsInsideTheArea) {
  const int shifts[][2] = {{3, 0}, {0, 2}, {5, 7}, {-1, 0}, {-13, -4}, {12, 9}, {0, 0}, {100003, -99997}};
  for (int depth : {8, 24, 32}) {
    for (const auto& s : shifts) {
      SCOPED_TRACE(testing::Message() << depth << " " << s[0] << "," << s[1]);
      Plane* p = MakePlane(1, 20, 15, depth, 31);
      Plane* before = Clone(p);
      const int l = 4, t = 3, w = 12, h = 9;
      EXPECT_EQ(ScrollPlane(p, l, t, w, h, s[0], s[1]), 1);
      for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 20; ++x) {
          uint32_t want = Get(before, x, y);
          if (x >= l && x < l + w && y >= t && y < t + h) {
            // The remainder of a negative number is negative, hence the second wrap. For x = 4 and
            // shift -13: -13 % 12 = -1, plus 12 is 11, plus l is column 15.
            const int fx = ((x - l + s[0]) % w + w) % w + l, fy = ((y - t + s[1]) % h + h) % h + t;
            want = Get(before, fx, fy);
          }
          ASSERT_EQ(Get(p, x, y), want) << x << "," << y;
        }
      }
      DeletePlane(before);
    }
  }
  EXPECT_EQ(ScrollPlane(nullptr, 0, 0, 5, 5, 1, 1), 0);
  Plane* p = MakePlane(2, 5, 5, 32);
  EXPECT_EQ(ScrollPlane(p, 5, 0, 5, 5, 1, 1), 0);
}

TEST_F(SmallFilterTest, MonotoneMapsBrightnessOntoTheRamp) {
  SetMonotoneRamp(0x102030, 0xF0E0D0);
  for (int i : {0, 1, 100, 254, 255}) {
    EXPECT_EQ(g_monotone_ramp_r[i], 0x10 + i * (0xF0 - 0x10) / 255);
    EXPECT_EQ(g_monotone_ramp_b[i], 0x30 + i * (0xD0 - 0x30) / 255);
  }
  for (int depth : {16, 24, 32}) {
    SCOPED_TRACE(depth);
    Plane* p = MakePlane(1, 30, 20, depth, 41);
    // The call names the whole plane, but only pixels inside the clip may change.
    p->clip = RECT{2, 2, 25, 18};
    Plane* before = Clone(p);
    EXPECT_EQ(MonotonePlane(p, 0, 0, 30, 20), 1);
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 30; ++x) {
        const uint32_t v = Get(before, x, y);
        uint32_t want = v;
        if (x >= 2 && x < 25 && y >= 2 && y < 18) {
          if (depth == 16) {
            // The weights are the 8-bit ones scaled by 255 / 31, so L indexes the same 256-entry
            // ramp. White gives 31 * 539085 >> 16 = 254.
            const int L = ((v >> 10 & 31) * 161184 + (v >> 5 & 31) * 316446 + (v & 31) * 61455) >> 16;
            want = (g_monotone_ramp_r[L] >> 3) << 10 | (g_monotone_ramp_g[L] >> 3) << 5 | g_monotone_ramp_b[L] >> 3;
          } else {
            const int L = ((v >> 16 & 255) * 19595 + (v >> 8 & 255) * 38470 + (v & 255) * 7471) >> 16;
            want = (v & 0xFF000000u) | g_monotone_ramp_r[L] << 16 | g_monotone_ramp_g[L] << 8 | g_monotone_ramp_b[L];
          }
        }
        ASSERT_EQ(Get(p, x, y), want) << x << "," << y;
      }
    }
    DeletePlane(before);
  }
  // Red (255, 0, 0) on a black-to-white ramp is grey 76.
  SetMonotoneRamp(0, 0xFFFFFF);
  Plane* red = MakePlane(2, 1, 1, 24);
  Set(red, 0, 0, 0xFF0000);
  EXPECT_EQ(MonotonePlane(red, 0, 0, 1, 1), 1);
  EXPECT_EQ(Get(red, 0, 0), 0x4C4C4Cu);
  EXPECT_EQ(MonotonePlane(MakePlane(3, 4, 4, 8), 0, 0, 4, 4), 0);
  EXPECT_EQ(MonotonePlane(nullptr, 0, 0, 4, 4), 0);
  // Parallel rows give the same bytes.
  Plane* a = MakePlane(4, 300, 300, 32, 5);
  Plane* b = Clone(a);
  ThreadsOnAndFork();
  MonotonePlane(a, 0, 0, 300, 300);
  // Threading is switched off between the runs, so b is the single-threaded result that a must
  // match.
  g_multithreading = 0;
  MonotonePlane(b, 0, 0, 300, 300);
  EXPECT_EQ(Pixels(a), Pixels(b));
  DeletePlane(b);
}

}  // namespace
