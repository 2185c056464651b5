// The bilinear stretch against a per-pixel reference computed from the sampling formulas.
#include <algorithm>

#include "filter_test_support.h"
#include "graphics/filter/filter.h"

using namespace filter_test;

namespace {

// The step of an axis (32.32).
__int128 Step(int s, int d) {
  const __int128 whole = static_cast<__int128>(s) << 32;
  return d > s ? whole / (d + 1) : d < s ? whole / d : static_cast<__int128>(1) << 32;
}

// The last source position an axis may sample: a destination cut by the clip at its far end gives
// up the source pixels its cut part would have sampled.
int LastSample(int o, int s, int d0, int d, int clip_hi) {
  int last = o + s - 1;
  if (d0 + d > clip_hi) last -= static_cast<int>((static_cast<__int128>(d0 + d - clip_hi) * Step(s, d)) >> 32);
  return last;
}

// Sample position (32.32, absolute) of destination pixel k on an axis: source origin o, source
// size s, destination size d.
__int128 SamplePos(int o, int s, int d, int k) {
  const __int128 whole = static_cast<__int128>(s) << 32;
  if (d > s) {
    const __int128 step = whole / (d + 1);
    return (static_cast<__int128>(o) << 32) + (k + 1) * step;
  }
  if (d < s) {
    const __int128 step = whole / d;
    return (static_cast<__int128>(o) << 32) + step / 2 - 0x7FFFFFFF + k * step;
  }
  return static_cast<__int128>(o + k) << 32;
}

struct Ch {
  int n;  // channels
  bool rgb555;
};

int Channel(const uint8_t* p, int c, bool rgb555) {
  if (!rgb555) return p[c];
  const int v = p[0] | p[1] << 8;
  return v >> (5 * c) & 31;
}

// The expected destination after SmoothStretchPlane with a source rectangle inside the plane,
// drawn onto a copy of the destination.
void Reference(Plane* dst, int dx, int dy, int dw, int dh, const Plane* src, int sx, int sy, int sw, int sh, bool keyed,
               uint32_t key) {
  const int db = Bytes(dst), sb = Bytes(src);
  Ch ch{db == 4 && sb == 4 ? 4 : 3, db == 2};
  if (db == 1) ch.n = 1;
  for (int j = 0; j < dh; ++j) {
    const int y = dy + j;
    if (y < dst->clip.top || y >= dst->clip.bottom) continue;
    const __int128 v = SamplePos(sy, sh, dh, j);
    const int last_row = LastSample(sy, sh, dy, dh, dst->clip.bottom);
    const int vi = std::min(static_cast<int>(v >> 32), last_row);
    const int fy = static_cast<int>(static_cast<uint32_t>(v) >> 24);
    const int vd = vi < last_row ? vi + 1 : vi;
    for (int k = 0; k < dw; ++k) {
      const int x = dx + k;
      if (x < dst->clip.left || x >= dst->clip.right) continue;
      const __int128 u = SamplePos(sx, sw, dw, k);
      const int last_col = LastSample(sx, sw, dx, dw, dst->clip.right);
      const int ui = std::min(static_cast<int>(u >> 32), last_col);
      const int fx = static_cast<int>(static_cast<uint32_t>(u) >> 24);
      const int ur = ui < last_col ? ui + 1 : ui;
      uint8_t* out = Px(dst, x, y);
      const uint8_t* taps[4] = {Px(src, ui, vi), Px(src, ur, vi), Px(src, ui, vd), Px(src, ur, vd)};
      uint8_t own[4];
      std::memcpy(own, out, db);
      if (db == 2) own[1] &= 0x7F;
      for (const uint8_t*& t : taps) {
        uint32_t val = 0;
        std::memcpy(&val, t, sb);
        const uint32_t cmp = sb >= 3 ? val & 0xFFFFFF : val;
        if (keyed && cmp == key) t = own;
      }
      uint8_t res[4];
      std::memcpy(res, out, db);
      int out555 = 0;
      for (int c = 0; c < ch.n; ++c) {
        const int p00 = Channel(taps[0], c, ch.rgb555), p01 = Channel(taps[1], c, ch.rgb555);
        const int p10 = Channel(taps[2], c, ch.rgb555), p11 = Channel(taps[3], c, ch.rgb555);
        const int m =
            p00 + static_cast<int>(std::floor(
                      ((p11 + p00 - p10 - p01) * fx * fy + (p01 - p00) * fx * 256 + (p10 - p00) * fy * 256) / 65536.0));
        if (ch.rgb555) out555 |= m << (5 * c);
        else res[c] = static_cast<uint8_t>(m);
      }
      if (ch.rgb555) {
        res[0] = static_cast<uint8_t>(out555);
        res[1] = static_cast<uint8_t>(out555 >> 8);
      }
      std::memcpy(out, res, db);
    }
  }
}

struct Case {
  const char* name;
  int ddepth, sdepth;
  int dx, dy, dw, dh;
  int sx, sy, sw, sh;
  bool keyed;
  RECT clip;  // {0,0,0,0}: the whole destination
};

class SmoothTest : public FilterTest {};

TEST_F(SmoothTest, MatchesReference) {
  const Case cases[] = {
      {"equal 32", 32, 32, 3, 2, 20, 15, 1, 1, 20, 15, false, {}},
      {"enlarge 32", 32, 32, 0, 0, 37, 29, 2, 3, 11, 7, false, {}},
      {"reduce 32", 32, 32, 1, 1, 9, 6, 0, 0, 40, 30, false, {}},
      {"mixed axes 24", 24, 24, 0, 0, 33, 5, 4, 4, 12, 30, false, {}},
      {"24 onto 32", 32, 24, 2, 2, 30, 20, 0, 0, 15, 25, false, {}},
      {"32 onto 24", 24, 32, 2, 2, 13, 40, 1, 0, 25, 19, false, {}},
      {"rgb555", 16, 16, 0, 0, 31, 23, 3, 1, 17, 29, false, {}},
      {"index", 8, 8, 0, 0, 29, 13, 0, 0, 14, 26, false, {}},
      {"keyed 32", 32, 32, 0, 0, 40, 30, 0, 0, 16, 12, true, {}},
      {"keyed 24 onto 32", 32, 24, 0, 0, 24, 24, 0, 0, 24, 24, true, {}},
      {"keyed 555", 16, 16, 0, 0, 35, 17, 0, 0, 20, 20, true, {}},
      {"keyed index", 8, 8, 0, 0, 12, 30, 0, 0, 24, 10, true, {}},
      {"clipped top left", 32, 32, -5, -7, 40, 30, 0, 0, 16, 12, false, {}},
      {"clip rectangle", 32, 32, 0, 0, 40, 32, 0, 0, 13, 11, false, {4, 5, 30, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane* src = MakePlane(2, 40, 32, c.sdepth, 7);
    Plane* dst = MakePlane(1, 40, 32, c.ddepth, 9);
    if (c.clip.right) dst->clip = c.clip;
    uint32_t key = 0xFF000000u;
    if (c.keyed) {
      // A quarter of the source pixels carry the key.
      key = Get(src, 3, 3) & (c.sdepth >= 24 ? 0xFFFFFFu : 0xFFFFFFFFu);
      for (int y = 0; y < src->height; ++y)
        for (int x = (y & 1); x < src->width; x += 4) Set(src, x, y, Get(src, 3, 3));
      if (c.sdepth == 16) key &= 0x7FFF;
    }
    Plane* expected = Clone(dst);
    expected->clip = dst->clip;
    // The key argument of a 16-bit source is a colour; turn the pixel form back into one.
    uint32_t key_arg = key;
    if (c.keyed && c.sdepth == 16)
      key_arg = ((key >> 10 & 31) << 3) << 16 | ((key >> 5 & 31) << 3) << 8 | (key & 31) << 3;
    // Parts of the rectangle outside the destination are cut by the clip, as the reference does.
    Reference(expected, c.dx, c.dy, c.dw, c.dh, src, c.sx, c.sy, c.sw, c.sh, c.keyed, key);
    ASSERT_EQ(SmoothStretchPlane(dst, c.dx, c.dy, c.dw, c.dh, src, c.sx, c.sy, c.sw, c.sh, key_arg), 1);
    EXPECT_EQ(Pixels(dst), Pixels(expected));
    DeletePlane(expected);
  }
}

TEST_F(SmoothTest, WorkedSamples) {
  // 2 x 1 enlarged to 4 x 1 samples 0.4, 0.8, 1.2, 1.6: the last two are the last source pixel.
  Plane* src = MakePlane(2, 2, 1, 8);
  Plane* dst = MakePlane(1, 4, 1, 8);
  Set(src, 0, 0, 0);
  Set(src, 1, 0, 100);
  ASSERT_EQ(SmoothStretchPlane(dst, 0, 0, 4, 1, src, 0, 0, 2, 1, 0xFFFFFFFF), 1);
  EXPECT_EQ(Get(dst, 0, 0), 39u);  // 100 * 102 / 256, floored
  EXPECT_EQ(Get(dst, 1, 0), 79u);
  EXPECT_EQ(Get(dst, 2, 0), 100u);
  EXPECT_EQ(Get(dst, 3, 0), 100u);
  // 4 x 1 reduced to 2 x 1: the floor of the mean of each pair.
  Plane* wide = MakePlane(3, 4, 1, 8);
  for (int x = 0; x < 4; ++x) Set(wide, x, 0, std::array<uint32_t, 4>{10, 21, 30, 41}[x]);
  ASSERT_EQ(SmoothStretchPlane(dst, 0, 0, 2, 1, wide, 0, 0, 4, 1, 0xFFFFFFFF), 1);
  EXPECT_EQ(Get(dst, 0, 0), 15u);
  EXPECT_EQ(Get(dst, 1, 0), 35u);
}

TEST_F(SmoothTest, RefusalsAndUnsupportedPairs) {
  Plane* src = MakePlane(2, 8, 8, 32, 1);
  Plane* dst = MakePlane(1, 8, 8, 32, 2);
  const std::vector<uint8_t> before = Pixels(dst);
  EXPECT_EQ(SmoothStretchPlane(nullptr, 0, 0, 8, 8, src, 0, 0, 8, 8, ~0u), 0);
  EXPECT_EQ(SmoothStretchPlane(dst, 0, 0, 8, 8, nullptr, 0, 0, 8, 8, ~0u), 0);
  EXPECT_EQ(SmoothStretchPlane(dst, 0, 0, 8, 0, src, 0, 0, 8, 8, ~0u), 0);
  EXPECT_EQ(SmoothStretchPlane(dst, 0, 0, 8, 8, src, 0, 0, -1, 8, ~0u), 0);
  EXPECT_EQ(SmoothStretchPlane(dst, 20, 0, 8, 8, src, 0, 0, 8, 8, ~0u), 0);  // clips to nothing
  EXPECT_EQ(Pixels(dst), before);
  // A pair without a row routine draws nothing and reports 1.
  Plane* wide = MakePlane(3, 8, 8, 16, 3);
  EXPECT_EQ(SmoothStretchPlane(dst, 0, 0, 8, 8, wide, 0, 0, 8, 8, ~0u), 1);
  EXPECT_EQ(Pixels(dst), before);
  // A source rectangle partly outside its plane stays inside it when sampled.
  for (int sx : {-50, -3, 5, 7})
    for (int sy : {-40, -1, 6}) SmoothStretchPlane(dst, 0, 0, 8, 8, src, sx, sy, 20, 17, ~0u);
  EXPECT_EQ(SmoothStretchPlane(dst, 0, 0, INT32_MAX, INT32_MAX, src, 0, 0, 8, 8, ~0u), 1);
  EXPECT_EQ(SmoothStretchPlane(dst, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, src, -5, -5, INT32_MAX, 9, ~0u), 0);
  for (int dx : {-100000, -9, 3}) SmoothStretchPlane(dst, dx, dx, 200000, 7, src, -3, 2, 9, 1000000, ~0u);
}

TEST_F(SmoothTest, SameBytesAtAnyThreadCount) {
  Plane* src = MakePlane(2, 300, 200, 32, 5);
  Plane* a = MakePlane(1, 640, 480, 32, 6);
  Plane* b = MakePlane(3, 640, 480, 32, 6);
  g_multithreading = 0;
  ASSERT_EQ(SmoothStretchPlane(a, 0, 0, 640, 480, src, 0, 0, 300, 200, ~0u), 1);
  ThreadsOnAndFork();
  ASSERT_EQ(SmoothStretchPlane(b, 0, 0, 640, 480, src, 0, 0, 300, 200, ~0u), 1);
  EXPECT_EQ(Pixels(a), Pixels(b));
}

}  // namespace
