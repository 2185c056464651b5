/*
 * Builds difference images in memory, a 32-byte header followed by a run stream, applies them to
 * planes and reads pixels back. MakeDiff writes the headers, and the kExample stream is reused at
 * different positions. The refusal test compares the whole plane before and after each case, so a
 * stream that fails halfway must leave no pixel behind. The last test sends one image through a
 * loose file, a packed file and script memory.
 */
#include "fs/pack_file.h"
#include "gfx_test_support.h"
#include "graphics/core/diff_image.h"

namespace {

using DiffTest = GfxTest;

// The header is four magic bytes, two words left at zero, the depth and the four edges of the
// area: 4 + 8 + 4 + 16 = 32 bytes. The stream follows directly.
std::vector<uint8_t> MakeDiff(uint32_t depth, RECT area, const std::vector<uint8_t>& stream,
                              const char* magic = "DIFF") {
  std::vector<uint8_t> v(magic, magic + 4);
  PushLe32(v, 0);
  PushLe32(v, 0);
  PushLe32(v, depth);
  for (int32_t f : {area.left, area.top, area.right, area.bottom}) PushLe32(v, static_cast<uint32_t>(f));
  v.insert(v.end(), stream.begin(), stream.end());
  return v;
}

// Applied at (10, 20): 05 skips to x = 15; 00 03 copies 3 - 1 = 2 pixels, AA and BB; 00 00 goes
// back to x = 10 one row down; 02 skips to x = 12; 00 02 copies one pixel, CC; 00 01 ends the
// image.
const std::vector<uint8_t> kExample = {0x05, 0x00, 0x03, 0xAA, 0xBB, 0x00, 0x00, 0x02, 0x00, 0x02, 0xCC, 0x00, 0x01};

TEST_F(DiffTest, WorkedExample) {
  ASSERT_EQ(CreatePlane(1, 40, 30, 8), 1);
  Plane* p = GetPlane(1);
  auto image = MakeDiff(8, RECT{0, 0, 8, 2}, kExample);
  RECT out{};
  ASSERT_EQ(ApplyDiffImage(1, 10, 20, image.data(), image.size(), &out), 1);
  EXPECT_TRUE(RectEqual(out, RECT{0, 0, 8, 2}));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint32_t want = (x == 15 && y == 20) ? 0xAA : (x == 16 && y == 20) ? 0xBB : (x == 12 && y == 21) ? 0xCC : 0;
      ASSERT_EQ(ReadRawPixel(p, x, y), want) << x << "," << y;
    }
}

TEST_F(DiffTest, WiderPixelsCopyInPlaneFormat) {
  ASSERT_EQ(CreatePlane(1, 8, 4, 32), 1);
  // Counts are in pixels, not bytes: 01 skips from x = 2 to x = 3, and 00 03 copies two pixels of
  // four bytes each, lowest byte first.
  auto image = MakeDiff(32, RECT{0, 0, 4, 1}, {0x01, 0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x01});
  ASSERT_EQ(ApplyDiffImage(1, 2, 1, image.data(), image.size(), nullptr), 1);
  EXPECT_EQ(ReadRawPixel(GetPlane(1), 3, 1), 0x04030201u);
  EXPECT_EQ(ReadRawPixel(GetPlane(1), 4, 1), 0x08070605u);
}

TEST_F(DiffTest, RefusalsChangeNothing) {
  ASSERT_EQ(CreatePlane(1, 20, 10, 8), 1);
  ASSERT_EQ(CreatePlane(2, 20, 10, 32), 1);
  FillNoise(GetPlane(1), 1);
  const auto before = PlaneBytes(GetPlane(1));
  struct Case {
    const char* name;
    uint32_t slot;
    int x, y;
    std::vector<uint8_t> image;
  };
  // Several cases pass the header checks and fail only in the stream. A skip of 0x13 reaches x =
  // 19 on a plane 20 wide, so the second of two pixels falls outside; two row ends from y = 8
  // reach y = 10 on a plane 10 high.
  const Case cases[] = {
      {"24-bit image on a 32-bit plane", 2, 0, 0, MakeDiff(24, RECT{0, 0, 2, 2}, {0x00, 0x01})},
      {"bad magic", 1, 0, 0, MakeDiff(8, RECT{0, 0, 2, 2}, kExample, "DIFX")},
      {"empty area", 1, 0, 0, MakeDiff(8, RECT{0, 0, 0, 2}, kExample)},
      {"area one past the right edge", 1, 13, 0, MakeDiff(8, RECT{0, 0, 8, 2}, kExample)},
      {"negative x", 1, -1, 0, MakeDiff(8, RECT{0, 0, 1, 1}, {0x00, 0x01})},
      {"empty slot", 5, 0, 0, MakeDiff(8, RECT{0, 0, 1, 1}, {0x00, 0x01})},
      {"slot 1024", 1024, 0, 0, MakeDiff(8, RECT{0, 0, 1, 1}, {0x00, 0x01})},
      {"run past the plane's right edge", 1, 0, 0, MakeDiff(8, RECT{0, 0, 2, 2}, {0x13, 0x00, 0x03, 1, 2, 0x00, 0x01})},
      {"rows past the bottom", 1, 0, 8, MakeDiff(8, RECT{0, 0, 2, 2}, {0, 0, 0, 0, 0, 0x02, 9, 0x00, 0x01})},
      {"literal past the data", 1, 0, 0, MakeDiff(8, RECT{0, 0, 2, 2}, {0x00, 0x09, 1, 2})},
      {"no end record", 1, 0, 0, MakeDiff(8, RECT{0, 0, 2, 2}, {0x02, 0x03})},
      {"lone zero at the end", 1, 0, 0, MakeDiff(8, RECT{0, 0, 2, 2}, {0x00, 0x02, 7, 0x00})},
      {"header only", 1, 0, 0, MakeDiff(8, RECT{0, 0, 2, 2}, {})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyDiffImage(c.slot, c.x, c.y, c.image.data(), c.image.size(), nullptr), 0) << c.name;
    EXPECT_EQ(PlaneBytes(GetPlane(1)), before) << c.name;
  }
  EXPECT_EQ(ApplyDiffImage(1, 0, 0, kExample.data(), 20, nullptr), 0);  // shorter than a header
  // The out rectangle receives the area even when the image is then refused.
  auto wide = MakeDiff(8, RECT{1, 2, 8, 3}, kExample);
  RECT out{};
  // The area's right edge lands at 13 + 8 = 21, past the width of 20.
  EXPECT_EQ(ApplyDiffImage(1, 13, 0, wide.data(), wide.size(), &out), 0);
  EXPECT_TRUE(RectEqual(out, RECT{1, 2, 8, 3}));
}

TEST_F(DiffTest, EndRecordFirstChangesNothing) {
  ASSERT_EQ(CreatePlane(1, 4, 4, 16), 1);
  auto image = MakeDiff(16, RECT{0, 0, 1, 1}, {0x00, 0x01});
  EXPECT_EQ(ApplyDiffImage(1, 0, 0, image.data(), image.size(), nullptr), 1);
  for (uint8_t b : PlaneBytes(GetPlane(1))) EXPECT_EQ(b, 0);
}

TEST_F(DiffTest, LoadFromPlainAndPackedFilesAndScriptMemory) {
  ASSERT_EQ(CreatePlane(1, 40, 30, 8), 1);
  auto image = MakeDiff(8, RECT{0, 0, 8, 2}, kExample);
  WriteFile(Path("a.dif"), image);
  ASSERT_EQ(SavePackFileHost(Path("p.dif").c_str(), image.data(), static_cast<int>(image.size())), 1);
  RECT out{};
  EXPECT_EQ(LoadDiffImage(1, 10, 20, Path("a.dif").c_str(), &out), 1);
  EXPECT_EQ(out.right, 8);
  EXPECT_EQ(ReadRawPixel(GetPlane(1), 15, 20), 0xAAu);
  ASSERT_EQ(CreatePlane(1, 40, 30, 8), 1);
  EXPECT_EQ(LoadDiffImage(1, 0, 0, Path("p.dif").c_str(), nullptr), 1);
  // The load at (10, 20) drew nothing near (2, 1), so this CC can only come from the packed file.
  EXPECT_EQ(ReadRawPixel(GetPlane(1), 2, 1), 0xCCu);
  EXPECT_EQ(LoadDiffImage(1, 0, 0, Path("none.dif").c_str(), nullptr), 0);
  EXPECT_EQ(LoadDiffImage(1, 0, 0, nullptr, nullptr), 0);

  VmAddr block = ArenaAlloc(static_cast<uint32_t>(image.size()));
  VmAddr rect = ArenaAlloc(16);
  VmWrite(block, image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_EQ(CreatePlane(1, 40, 30, 8), 1);
  EXPECT_EQ(CopyDiffImage(1, 1, 1, block, rect), 1);
  EXPECT_EQ(ReadRawPixel(GetPlane(1), 6, 1), 0xAAu);
  uint32_t right = 0;
  // The right edge is the third 32-bit field of the rectangle, hence offset 8.
  VmLoad32(rect + 8, &right);
  EXPECT_EQ(right, 8u);
  EXPECT_EQ(CopyDiffImage(1, 1, 1, 0, rect), 0);
  ArenaFree(block);
  ArenaFree(rect);
}

}  // namespace
