// Tiling, gradation and mosaic against per-pixel references.
#include <algorithm>

#include "filter_test_support.h"
#include "graphics/core/page.h"
#include "graphics/filter/filter.h"

using namespace filter_test;

namespace {

class TileTest : public FilterTest {};

// The second % is there for v >= 0, where adding n overshoots; the + n is there for v < 0, where
// C++ gives a remainder of zero or less. Mod(-3, 8) is (-3 + 8) % 8 = 5, and Mod(5, 8) is 13 % 8 =
// 5. n must be above zero.
int Mod(int v, int n) { return ((v % n) + n) % n; }

// Each destination pixel straight from the formula, positions as 32-bit products.
void TileReference(Plane* dst, RECT d, const Plane* src, RECT s, int angle, int zoom) {
  // Keeps the divisions below from dividing by zero. The products are formed in 64 bits and then
  // cut to their low 32, which matters for a divisor as small as 1.
  if (zoom == 0) zoom = 1;
  const int64_t sn = g_sine_table[angle & 2047], cs = g_sine_table[(angle + 512) & 2047];
  // Zoom divides the step, so 131072 halves it against 65536 and shows the source twice as large,
  // and a negative zoom reverses both steps.
  const int32_t cstep = static_cast<int32_t>(cs * 65536 / zoom), sstep = static_cast<int32_t>(sn * 65536 / zoom);
  const int hw = (d.right - d.left) >> 1, hh = (d.bottom - d.top) >> 1;
  for (int j = 0; j < d.bottom - d.top; ++j) {
    for (int i = 0; i < d.right - d.left; ++i) {
      // Positions count from the middle of the rectangle and are unsigned, so a large product
      // wraps modulo 2^32 instead of overflowing a signed int. They become signed again before >>
      // 16, which rounds towards minus infinity, and Mod then brings them into the source
      // rectangle.
      const uint32_t u = static_cast<uint32_t>(i - hw) * cstep + static_cast<uint32_t>(j - hh) * sstep;
      const uint32_t v = static_cast<uint32_t>(j - hh) * cstep - static_cast<uint32_t>(i - hw) * sstep;
      const int col = s.left + Mod(static_cast<int32_t>(u) >> 16, s.right - s.left);
      const int row = s.top + Mod(static_cast<int32_t>(v) >> 16, s.bottom - s.top);
      std::memcpy(Px(dst, d.left + i, d.top + j), Px(src, col, row), Bytes(dst));
    }
  }
}

// The rectangles are given as edges, left, top, right, bottom, while TilePlane takes a corner and
// a size, hence the subtractions in the call.
struct TileCase {
  const char* name;
  int depth;
  RECT d, s;  // already inside their planes
  int angle, zoom;
};

TEST_F(TileTest, TileMatchesReference) {
  const TileCase cases[] = {
      {"identity", 32, {0, 0, 16, 16}, {0, 0, 16, 16}, 0, 65536},
      {"offset power of two", 24, {3, 2, 30, 25}, {4, 4, 12, 8}, 0, 65536},
      {"odd source", 32, {0, 0, 40, 30}, {1, 2, 8, 9}, 0, 65536},
      {"double", 16, {1, 1, 33, 29}, {0, 0, 10, 10}, 0, 131072},
      {"turned", 8, {0, 0, 40, 30}, {2, 3, 13, 11}, 300, 50000},
      {"half turn by zoom", 32, {0, 0, 40, 30}, {0, 0, 7, 5}, 77, -65536},
      {"zoom 0", 32, {0, 0, 9, 9}, {0, 0, 5, 5}, 1024, 0},
  };
  for (const TileCase& c : cases) {
    SCOPED_TRACE(c.name);
    Plane* src = MakePlane(2, 20, 16, c.depth, 51);
    Plane* dst = MakePlane(1, 40, 30, c.depth, 52);
    // Cloned before the call, so the comparison of whole planes also catches a write outside the
    // tiled rectangle.
    Plane* expected = Clone(dst);
    TileReference(expected, c.d, src, c.s, c.angle, c.zoom);
    EXPECT_EQ(TilePlane(dst, c.d.left, c.d.top, c.d.right - c.d.left, c.d.bottom - c.d.top, src, c.s.left, c.s.top,
                        c.s.right - c.s.left, c.s.bottom - c.s.top, c.angle, c.zoom),
              1);
    EXPECT_EQ(Pixels(dst), Pixels(expected));
    DeletePlane(expected);
  }
}

TEST_F(TileTest, TileEdges) {
  // Angle 0, actual size over the source's own size: the source's top-left sits at the centre.
  Plane* src = MakePlane(2, 8, 6, 32, 3);
  Plane* dst = MakePlane(1, 8, 6, 32);
  ASSERT_EQ(TilePlane(dst, 0, 0, 8, 6, src, 0, 0, 8, 6, 0, 65536), 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Get(dst, x, y), Get(src, Mod(x - 4, 8), Mod(y - 3, 6)));
  // Clipping is independent: the destination clip cuts, the source is cut to its plane.
  dst->clip = RECT{2, 1, 6, 5};
  Plane* before = Clone(dst);
  // The destination is cut to 4 x 4 and the source to its full 8 x 6. The expected value below
  // counts from the middle of the cut rectangle: pixel (2, 1) has offset (-2, -2) and so reads
  // source pixel (6, 4).
  ASSERT_EQ(TilePlane(dst, 0, 0, 8, 6, src, -3, -3, 100, 100, 0, 65536), 1);
  EXPECT_EQ(Get(dst, 0, 0), Get(before, 0, 0));
  EXPECT_EQ(Get(dst, 2, 1), Get(src, Mod(0 - 2, 8), Mod(0 - 2, 6)));
  DeletePlane(before);
  // Each of these must return 0: pixel sizes that differ, a null destination, a source starting at
  // column 8 of an 8 wide plane, and a destination starting exactly at the clip's right and bottom
  // edges, which are exclusive.
  EXPECT_EQ(TilePlane(dst, 0, 0, 8, 6, MakePlane(3, 4, 4, 24), 0, 0, 4, 4, 0, 65536), 0);
  EXPECT_EQ(TilePlane(nullptr, 0, 0, 8, 6, src, 0, 0, 4, 4, 0, 65536), 0);
  EXPECT_EQ(TilePlane(dst, 0, 0, 8, 6, src, 8, 0, 4, 4, 0, 65536), 0);
  EXPECT_EQ(TilePlane(dst, 6, 5, 8, 6, src, 0, 0, 4, 4, 0, 65536), 0);
}

TEST_F(TileTest, AnglesAtTheEndsOfTheIntRangeTurnLikeTheirLowBits) {
  Plane* src = MakePlane(2, 8, 6, 32, 3);
  Plane* a = MakePlane(1, 8, 6, 32);
  Plane* b = MakePlane(3, 8, 6, 32);
  // The low eleven bits are 2047, 0 and 1047. The cosine is read 512 entries further on, and
  // adding that to INT32_MAX without masking first would overflow an int.
  for (int angle : {INT32_MAX, INT32_MIN, INT32_MAX - 1000}) {
    SCOPED_TRACE(angle);
    ASSERT_EQ(TilePlane(a, 0, 0, 8, 6, src, 0, 0, 8, 6, angle, 70000), 1);
    ASSERT_EQ(TilePlane(b, 0, 0, 8, 6, src, 0, 0, 8, 6, angle & 2047, 70000), 1);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(Get(a, x, y), Get(b, x, y));
  }
}

// Channel lists of a pixel-size pair as the filters mix them.
std::vector<int> Read(const Plane* p, int x, int y, bool rgb555, int n) {
  const uint8_t* b = Px(p, x, y);
  std::vector<int> ch(n);
  // A 16-bit pixel is read low byte first and split into three 5-bit fields, lowest first, so
  // channel 2 is bits 10 to 14. Bit 15 is dropped.
  for (int c = 0; c < n; ++c) ch[c] = rgb555 ? ((b[0] | b[1] << 8) >> 5 * c & 31) : b[c];
  return ch;
}
// The inverse of Read. The length of ch decides how many bytes change: three channels written to a
// 32-bit pixel leave its fourth byte as it was. A 16-bit pixel needs three channels and gets bit
// 15 cleared.
void Write(Plane* p, int x, int y, bool rgb555, const std::vector<int>& ch) {
  uint8_t* b = Px(p, x, y);
  if (rgb555) {
    const int v = ch[0] | ch[1] << 5 | ch[2] << 10;
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
  } else {
    for (size_t c = 0; c < ch.size(); ++c) b[c] = static_cast<uint8_t>(ch[c]);
  }
}
// The fourth byte is mixed only when both planes have one. A 16-bit pair falls into the last case,
// since its three channels are bit fields and not bytes.
int ChannelCount(int db, int sb) { return db == 4 && sb == 4 ? 4 : db == 1 ? 1 : 3; }

struct PairCase {
  int ddepth, sdepth;
};
const PairCase kPairs[] = {{32, 32}, {32, 24}, {24, 32}, {24, 24}, {16, 16}, {8, 8}};

TEST_F(TileTest, GradationMatchesReference) {
  for (const PairCase& pc : kPairs) {
    SCOPED_TRACE(testing::Message() << pc.ddepth << "/" << pc.sdepth);
    Plane* src = MakePlane(2, 20, 15, pc.sdepth, 61);
    Plane* dst = MakePlane(1, 24, 18, pc.ddepth, 62);
    const bool f555 = pc.ddepth == 16;
    const int n = ChannelCount(pc.ddepth / 8, pc.sdepth / 8);
    Plane* expected = Clone(dst);
    // Source (3, 2, 14 x 11) at (-2, 4): the copy frame keeps destination columns 0.. and source
    // columns 5..
    const int x = -2, y = 4, sx = 3, sy = 2, w = 14, h = 11;
    // The two columns left of the destination are cut from the source as well: the source starts
    // at column 3 + 2 = 5 and the width falls from 14 to 12. Nothing is cut vertically.
    const int sl = sx + 2, st = sy, W = w - 2, H = h;
    for (int j = 0; j < H; ++j) {
      for (int i = 0; i < W; ++i) {
        // A neighbour outside the copy frame is replaced by the pixel itself, even where the
        // source plane has one: at i = 0 the left neighbour is column 5, not column 4. The reads
        // come from src, so results already written never feed later ones.
        const std::vector<int> l = Read(src, sl + (i > 0 ? i - 1 : i), st + j, f555, n);
        const std::vector<int> r = Read(src, sl + (i + 1 < W ? i + 1 : i), st + j, f555, n);
        const std::vector<int> u = Read(src, sl + i, st + (j > 0 ? j - 1 : j), f555, n);
        const std::vector<int> d = Read(src, sl + i, st + (j + 1 < H ? j + 1 : j), f555, n);
        std::vector<int> out(n);
        for (int c = 0; c < n; ++c) out[c] = (l[c] + r[c] + u[c] + d[c]) >> 2;
        Write(expected, i, y + j, f555, out);
      }
    }
    EXPECT_EQ(GradationPlane(dst, x, y, src, sx, sy, w, h), 1);
    EXPECT_EQ(Pixels(dst), Pixels(expected));
    DeletePlane(expected);
  }
  // A 16-bit red field of 31, 31, 31, 30 around a pixel gives 30; 1 x 1 copies the pixel.
  Plane* s16 = MakePlane(3, 3, 3, 16);
  Plane* d16 = MakePlane(4, 3, 3, 16);
  Set(s16, 1, 0, 31 << 10);
  Set(s16, 0, 1, 31 << 10);
  Set(s16, 2, 1, 31 << 10);
  Set(s16, 1, 2, 30 << 10);
  // The red sum is 31 + 31 + 31 + 30 = 123, and 123 >> 2 = 30. The centre pixel takes no part. In
  // the 1 x 1 call all four neighbours fall back to the pixel itself, so 4 * 31 >> 2 gives 31
  // again.
  ASSERT_EQ(GradationPlane(d16, 0, 0, s16, 0, 0, 3, 3), 1);
  EXPECT_EQ(Get(d16, 1, 1), 30u << 10);
  ASSERT_EQ(GradationPlane(d16, 0, 0, s16, 1, 0, 1, 1), 1);
  EXPECT_EQ(Get(d16, 0, 0), 31u << 10);
  EXPECT_EQ(GradationPlane(nullptr, 0, 0, s16, 0, 0, 3, 3), 0);
  EXPECT_EQ(GradationPlane(d16, 5, 0, s16, 0, 0, 3, 3), 0);
  Plane* s8 = MakePlane(5, 3, 3, 8, 3);
  const std::vector<uint8_t> before = Pixels(d16);
  EXPECT_EQ(GradationPlane(d16, 0, 0, s8, 0, 0, 3, 3), 1);  // no routine for the pair
  EXPECT_EQ(Pixels(d16), before);
}

TEST_F(TileTest, MosaicMatchesReference) {
  // Negative sizes count by their magnitude. In the 20 x 20 frame the list covers cells that
  // divide it evenly, cells that leave a remainder, such as 3 and 8, and a cell larger than the
  // frame.
  const int cells[][2] = {{8, 8}, {3, 5}, {-8, -8}, {1, 4}, {7, 1}, {50, 50}};
  for (const PairCase& pc : kPairs) {
    for (const auto& cell : cells) {
      SCOPED_TRACE(testing::Message() << pc.ddepth << "/" << pc.sdepth << " " << cell[0] << "x" << cell[1]);
      Plane* src = MakePlane(2, 24, 22, pc.sdepth, 71);
      Plane* dst = MakePlane(1, 24, 22, pc.ddepth, 72);
      const bool f555 = pc.ddepth == 16;
      const int n = ChannelCount(pc.ddepth / 8, pc.sdepth / 8);
      Plane* expected = Clone(dst);
      const int W = 20, H = 20, x = 2, y = 1, sx = 1, sy = 2;
      const int cw = std::max(1, std::abs(cell[0])), ch = std::max(1, std::abs(cell[1]));
      for (int band = 0; band < H; band += ch) {
        // The lower sampling row is the last row of a whole band, but the top row again when the
        // frame cuts the band short. With ch = 8 the band at 16 would end at row 23, past 19, so
        // yb is 16.
        const int yb = band + ch - 1 < H ? band + ch - 1 : band;
        for (int i = 0; i < W; ++i) {
          const int x0 = i / cw * cw;
          std::vector<int> out(n);
          // A whole cell takes the mean of its four corners. A cell cut by the right edge uses
          // only its left column: with cw = 8 the run from 16 to 19 is the mean of column 16 in
          // the top and lower rows.
          if (x0 + cw <= W) {
            auto a = Read(src, sx + x0, sy + band, f555, n), b = Read(src, sx + x0 + cw - 1, sy + band, f555, n);
            auto c = Read(src, sx + x0, sy + yb, f555, n), d = Read(src, sx + x0 + cw - 1, sy + yb, f555, n);
            for (int k = 0; k < n; ++k) out[k] = (a[k] + b[k] + c[k] + d[k]) >> 2;
          } else {
            auto a = Read(src, sx + x0, sy + band, f555, n), c = Read(src, sx + x0, sy + yb, f555, n);
            for (int k = 0; k < n; ++k) out[k] = (a[k] + c[k]) >> 1;
          }
          Write(expected, x + i, y + band, f555, out);
        }
        // Repeats the finished top row down the band, stopping at the frame's end. Whole pixels
        // are copied, so for 24 onto 32 the fourth byte that Write left alone in the top row is
        // carried down too.
        for (int j = band + 1; j < band + ch && j < H; ++j)
          std::memcpy(Px(expected, x, y + j), Px(expected, x, y + band), W * Bytes(expected));
      }
      EXPECT_EQ(MosaicPlane(dst, x, y, src, sx, sy, W, H, cell[0], cell[1]), 1);
      EXPECT_EQ(Pixels(dst), Pixels(expected));
      DeletePlane(expected);
    }
  }
}

TEST_F(TileTest, MosaicOfSingleCellsIsAPlainCopy) {
  const int cells[][2] = {{1, 1}, {0, 0}, {-1, 1}};
  Plane* src = MakePlane(2, 12, 10, 24, 81);
  // A size of 0 or -1 counts as 1, so every cell is one pixel. Result and return value must equal
  // those of CopyBlit, here with one column cut off at the left.
  for (const auto& c : cells) {
    Plane* a = MakePlane(1, 12, 10, 24, 82);
    Plane* b = Clone(a);
    EXPECT_EQ(MosaicPlane(a, -1, 2, src, 0, 0, 12, 10, c[0], c[1]), CopyBlit(b, -1, 2, src, 0, 0, 12, 10));
    EXPECT_EQ(Pixels(a), Pixels(b));
    DeletePlane(b);
  }
  EXPECT_EQ(MosaicPlane(nullptr, 0, 0, src, 0, 0, 12, 10, 4, 4), 0);
  EXPECT_EQ(MosaicPlane(MakePlane(3, 4, 4, 24), 9, 9, src, 0, 0, 12, 10, 4, 4), 0);
  // Huge cells stay one band and one remainder run.
  Plane* d = MakePlane(4, 12, 10, 24);
  // INT32_MIN has no positive counterpart in an int, and adding INT32_MAX to a position above zero
  // overflows. Only the return value is checked here, not the pixels.
  EXPECT_EQ(MosaicPlane(d, 0, 0, src, 0, 0, 12, 10, INT32_MIN, INT32_MAX), 1);
}

}  // namespace
