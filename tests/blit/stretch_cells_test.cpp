// Every cell of the first kernel table against the scalar reference, and the table's map of
// filled and empty cells.
#include <string>

#include "blit_test_support.h"

namespace {

using StretchCellTest = BlitTest;

// Walks the whole table, so a cell that is filled or empty against ExpectedCellFilled is reported
// with its row and depths in bits.
TEST_F(StretchCellTest, FilledAndEmptyCellsAreExactlyTheDeclaredOnes) {
  int filled = 0;
  for (int row = 0; row < kKernelRows; ++row)
    for (int s = 1; s <= 4; ++s)
      for (int d = 1; d <= 4; ++d) {
        // A row spans 16 slots, one for each pair of source and destination sizes of 1 to 4 bytes
        // a pixel.
        const bool set = g_stretch_kernels[row * 16 + KernelColumn(s, d)] != nullptr;
        EXPECT_EQ(set, ExpectedCellFilled(row, s, d)) << "row " << row << " " << s * 8 << ">" << d * 8;
        filled += set;
      }
  // The fixed total also catches a change made alike to the table and to ExpectedCellFilled, which
  // the comparison above would let pass.
  EXPECT_EQ(filled, 473);
  // The masked table is the tail of the same array, starting at slot 29 * 16 = 464. RunCell makes
  // a mask from that same row on.
  EXPECT_EQ(g_stretch_masked_kernels, g_stretch_kernels + 29 * 16);
}

struct Variant {
  uint8_t level, level2, sub;
  uint32_t color;
};
const Variant kVariants[] = {
    {255, 255, 1, 0x00C08040},
    {128, 100, 3, 0x00204060},
    {1, 3, 6, 0x010000F0},  // a palette-index colour
    {200, 57, 15, 0x00FFFFFF},
};

// Runs one cell on planes of w x h through StretchBlit with equal rectangles.
void RunCell(int row, int s, int d, int variant, bool mapping, int w, int h, std::vector<uint8_t>* got,
             std::vector<uint8_t>* want, int* result, bool with_reference = true) {
  // These numbers depend only on the cell and variant, so repeated runs ask for the same planes:
  // row 2, 3 bytes to 1 gives 100 + 32 + 12 + 1 = 145.
  Plane* src = MakePlane(-1, w, h, s * 8, 100 + row * 16 + s * 4 + d);
  Plane* dst = MakePlane(-1, w, h, d * 8, 900 + row * 16 + s * 4 + d + variant);
  Plane* mask = row >= 29 ? MakePlane(-1, w, h, 8, 5000 + row) : nullptr;
  // Cloned before the blit, so the reference and the kernel start from the same destination bytes.
  Plane* expect = ClonePlane(dst);
  const Variant& v = kVariants[variant];
  // The key is the colour of a pixel in the plane being tested, so at least one pixel can match
  // it. Planes must be at least 2 x 2 for pixel 1,1 to exist.
  const BlitParam p = CellRequest(row, variant, v.level, v.level2, v.sub, v.color,
                                  row == 2 ? KeyOfPixel(dst, 1, 1) : KeyOfPixel(src, 1, 1));
  g_blit_color_mapping = mapping;
  const int ref_row = ReferenceRow(row, p);
  ref::Call call{ref_row, p, ReferenceTableForOp(p), BlitPalette(src), BlitPalette(dst), mapping, true};
  for (int y = 0; y < h && with_reference; ++y)
    for (int x = 0; x < w; ++x)
      ref::Pixel(call, s, d, GetPixelAddress(src, x, y), GetPixelAddress(expect, x, y),
                 mask ? *GetPixelAddress(mask, x, y) : 0);

  *result = StretchBlit(dst, nullptr, src, nullptr, mask, &p);
  *got = Bytes(dst);
  *want = Bytes(expect);
  for (Plane* pl : {src, dst, mask, expect})
    if (pl) DeletePlane(pl);
}

TEST_F(StretchCellTest, EveryFilledCellMatchesTheReference) {
  ExpectFilledCellsMatchReference([](int row, int s, int d, int variant, bool mapping, std::vector<uint8_t>* got,
                                     std::vector<uint8_t>* want,
                                     int* result) { RunCell(row, s, d, variant, mapping, 9, 7, got, want, result); });
}

TEST_F(StretchCellTest, EmptyCellsDrawNothingAndSucceed) {
  for (int row : {7, 8, 9, 24, 25, 28})
    for (int s = 1; s <= 4; ++s)
      for (int d = 1; d <= 4; ++d) {
        if (ExpectedCellFilled(row, s, d)) continue;
        Plane* src = MakePlane(-1, 6, 5, s * 8, 1);
        Plane* dst = MakePlane(-1, 6, 5, d * 8, 2);
        const std::vector<uint8_t> before = Bytes(dst);
        // The row number serves directly as the operation, since these rows are drawn without a
        // mask.
        BlitParam p{static_cast<uint8_t>(row), 1, 200, 100, 0, 0x123456};
        EXPECT_EQ(StretchBlit(dst, nullptr, src, nullptr, nullptr, &p), 1);
        EXPECT_EQ(Bytes(dst), before) << row << " " << s << ">" << d;
        DeletePlane(src);
        DeletePlane(dst);
      }
}

// Large enough that the row loop forks: the bytes must not depend on the thread count.
TEST_F(StretchCellTest, EveryCellGivesTheSameBytesWhateverTheThreadCount) {
  for (int row = 0; row < kKernelRows; ++row)
    for (int s = 1; s <= 4; ++s)
      for (int d = 1; d <= 4; ++d) {
        if (!ExpectedCellFilled(row, s, d)) continue;
        std::vector<uint8_t> got[2], want;
        int result = 0;
        for (int mt = 0; mt < 2; ++mt) {
          g_multithreading = mt;
          // Two runs are compared with each other, so the slow reference is left out. The double
          // width for 8 bits keeps 256 * 96 = 24576 pixel bytes, as many as 128 * 2 * 96 at 16
          // bits.
          RunCell(row, s, d, 1, false, d == 1 ? 256 : 128, 96, &got[mt], &want, &result, false);
        }
        ASSERT_EQ(got[0], got[1]) << "row " << row << " " << s * 8 << ">" << d * 8;
      }
}

}  // namespace
