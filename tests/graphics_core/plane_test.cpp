/*
 * Exercises planes, the bitmaps held in numbered slots, from creation and colour tables to
 * clipping, pixel reads, attachments and loading. Header, colour table and bottom-up pixel rows
 * can be reached both by pointer and by script address, and the tests use both ways. NewPlane
 * gives a free-standing plane that the test deletes itself, whereas CreatePlane puts one in a slot
 * of the global table, where later calls can replace or free it.
 */
#include "gfx_test_support.h"

namespace {

using PlaneTest = GfxTest;

TEST_F(PlaneTest, NewPlaneHeaderLayoutAndZeroedPixels) {
  struct Case {
    int w, h, depth, pitch, colors;
  };
  // Rows are padded to a multiple of four bytes: 9 pixels of 4 bits need 5 bytes and take 8, and 9
  // pixels of 24 bits need 27 and take 28. Depths above 8 have no colour table.
  const Case cases[] = {{9, 3, 1, 4, 2},   {9, 3, 4, 8, 16},  {9, 3, 8, 12, 256},
                        {9, 3, 16, 20, 0}, {9, 3, 24, 28, 0}, {9, 3, 32, 36, 0}};
  for (const Case& c : cases) {
    Plane* p = NewPlane(c.w, c.h, c.depth);
    ASSERT_NE(p, nullptr) << c.depth;
    EXPECT_EQ(p->pitch, c.pitch);
    EXPECT_EQ(p->info->biSize, 40u);
    EXPECT_EQ(p->info->biWidth, c.w);
    EXPECT_EQ(p->info->biHeight, c.h);
    EXPECT_EQ(p->info->biBitCount, c.depth);
    EXPECT_EQ(p->info->biSizeImage, static_cast<uint32_t>(c.pitch * c.h));
    EXPECT_EQ(p->info->biClrUsed, static_cast<uint32_t>(c.colors));
    EXPECT_EQ(GetPlaneColorCount(p), c.colors);
    EXPECT_EQ(p->table_size, c.colors);
    EXPECT_TRUE(RectEqual(p->clip, RECT{0, 0, c.w, c.h}));
    for (uint8_t b : PlaneBytes(p)) ASSERT_EQ(b, 0);
    // Header, table and pixels are reachable through script addresses.
    EXPECT_TRUE(VmValid(p->info_addr, 40 + 4 * c.colors));
    EXPECT_TRUE(VmValid(p->bits_addr, static_cast<uint32_t>(c.pitch * c.h)));
    DeletePlane(p);
  }
}

TEST_F(PlaneTest, DefaultColourTables) {
  Plane* p1 = NewPlane(1, 1, 1);
  EXPECT_EQ(GetPlaneColorTable(p1)[1].rgbRed, 255);
  EXPECT_EQ(GetPlaneColorTable(p1)[0].rgbRed, 0);
  Plane* p8 = NewPlane(1, 1, 8);
  const uint8_t levels[8] = {0, 36, 72, 109, 145, 182, 218, 255};
  for (int i = 0; i < 256; ++i) {
    const RGBQUAD& q = GetPlaneColorTable(p8)[i];
    // The index splits into three bits of red, three of green and two of blue. Index 200,
    // 0b110'010'00, has levels 6, 2 and 0, giving 218, 72 and 0.
    ASSERT_EQ(q.rgbRed, levels[(i >> 5) & 7]);
    ASSERT_EQ(q.rgbGreen, levels[(i >> 2) & 7]);
    ASSERT_EQ(q.rgbBlue, (i & 3) * 85);
  }
  Plane* p4 = NewPlane(1, 1, 4);
  EXPECT_EQ(GetPlaneColorTable(p4)[0].rgbRed, 0);
  EXPECT_EQ(GetPlaneColorTable(p4)[15].rgbBlue, 255);
  // The red bit (4) adds 85 and the bright bit (8) adds 170, so both together reach 255.
  EXPECT_EQ(GetPlaneColorTable(p4)[4].rgbRed, 85);    // red bit only
  EXPECT_EQ(GetPlaneColorTable(p4)[12].rgbRed, 255);  // bright red
  EXPECT_EQ(GetPlaneColorTable(p4)[8].rgbRed, 170);   // bright black
  DeletePlane(p1);
  DeletePlane(p4);
  DeletePlane(p8);
}

TEST_F(PlaneTest, NewPlaneRefusesBadArguments) {
  struct Case {
    int w, h, depth;
  };
  // The large cases do not fit 32-bit sizes: 70000 x 4 x 70000 is 19.6 billion bytes, and a single
  // row of 0x7FFFFFFF 32-bit pixels already takes about 8.6 billion.
  const Case bad[] = {{0, 10, 8},         {10, 0, 8},         {-1, 10, 8}, {10, -5, 32},
                      {10, 10, 2},        {10, 10, 15},       {10, 10, 0}, {0x7FFFFFFF, 0x7FFFFFFF, 32},
                      {70000, 70000, 32}, {0x7FFFFFFF, 1, 32}};
  for (const Case& c : bad) EXPECT_EQ(NewPlane(c.w, c.h, c.depth), nullptr) << c.w << "x" << c.h << "x" << c.depth;
}

TEST_F(PlaneTest, GallocIntoOutAddressTakesHighestFreeSlots) {
  ASSERT_EQ(CreatePlane(0, 8, 8, 24), 1);
  VmAddr out = ArenaAlloc(4);
  ASSERT_NE(out, 0u);
  const int expected[] = {1023, 1022, 1021};
  for (int want : expected) {
    // A first argument below 1024 names a slot; a larger one is the script address that receives
    // the number of the slot chosen.
    ASSERT_EQ(CreatePlane(out, 4, 4, 8), 1);
    uint32_t got = 0;
    ASSERT_TRUE(VmLoad32(out, &got));
    EXPECT_EQ(static_cast<int>(got), want);
    EXPECT_NE(GetPlane(got), nullptr);
  }
  // A bad out address is refused without a crash.
  EXPECT_EQ(CreatePlane(2000, 4, 4, 8), 0);
  ArenaFree(out);
}

TEST_F(PlaneTest, FullTableWritesMinusOne) {
  for (int i = 0; i < kPlaneSlots; ++i) ASSERT_EQ(CreatePlane(static_cast<uint32_t>(i), 1, 1, 8), 1);
  VmAddr out = ArenaAlloc(4);
  EXPECT_EQ(CreatePlane(out, 4, 4, 8), 0);
  uint32_t got = 0;
  VmLoad32(out, &got);
  EXPECT_EQ(static_cast<int32_t>(got), -1);
  ArenaFree(out);
}

TEST_F(PlaneTest, CreateFailureEmptiesSlot) {
  ASSERT_EQ(CreatePlane(5, 4, 4, 8), 1);
  // The old plane is gone although no new one could be made, so a caller cannot fall back on the
  // previous contents.
  EXPECT_EQ(CreatePlane(5, 0, 4, 8), 0);
  EXPECT_EQ(GetPlane(5), nullptr);
  EXPECT_EQ(CreatePlane(1024, 4, 4, 8), 0);  // neither a slot nor a valid address
}

TEST_F(PlaneTest, FreeKeepsPagesAndClearsAttachment) {
  ASSERT_EQ(CreatePlane(0, 4, 4, 24), 1);
  ASSERT_EQ(CreatePlane(3, 4, 4, 24), 1);
  ASSERT_EQ(CreatePlane(7, 4, 4, 8), 1);
  ASSERT_EQ(SetViewPage(3), 1);
  ASSERT_EQ(AttachPlane(3, 7), 1);
  // Slot 3 is the view page, so the call succeeds and drops the attachment but leaves the plane in
  // place.
  EXPECT_EQ(FreePlane(3), 1);
  EXPECT_NE(GetPlane(3), nullptr);
  EXPECT_EQ(g_plane_table[3].attached, nullptr);
  EXPECT_EQ(FreePlane(1024), 0);
  EXPECT_EQ(FreePlane(static_cast<uint32_t>(-1)), 0);
  ASSERT_EQ(FreeAllPlanes(), 1);
  EXPECT_NE(GetPlane(0), nullptr);  // active page
  EXPECT_NE(GetPlane(3), nullptr);  // view page
  EXPECT_EQ(GetPlane(7), nullptr);
}

TEST_F(PlaneTest, AttachmentNamesASlot) {
  ASSERT_EQ(AttachPlane(3, 7), 1);
  EXPECT_EQ(GetAttachedPlane(3), nullptr);
  ASSERT_EQ(CreatePlane(7, 2, 2, 8), 1);
  EXPECT_EQ(GetAttachedPlane(3), GetPlane(7));
  ASSERT_EQ(CreatePlane(7, 3, 3, 8), 1);  // re-filled slot: the mask follows
  EXPECT_EQ(GetAttachedPlane(3), GetPlane(7));
  ASSERT_EQ(FreePlane(7), 1);
  EXPECT_EQ(GetAttachedPlane(3), nullptr);
  // The link to slot 7 outlasts the plane in it, so a non-null attached does not mean there is a
  // mask to use.
  EXPECT_NE(g_plane_table[3].attached, nullptr);
  EXPECT_EQ(AttachPlane(3, 1024), 0);
  EXPECT_EQ(AttachPlane(1024, 3), 0);
  EXPECT_EQ(DetachPlane(3), 1);
  EXPECT_EQ(DetachPlane(1024), 0);
  EXPECT_EQ(GetAttachedPlane(1024), nullptr);
}

TEST_F(PlaneTest, ClipNormalisation) {
  Plane* p = NewPlane(640, 480, 8);
  struct Case {
    RECT in, out;
  };
  // Swapped edges are put in order before the clamping. In the last case left stays 700 while
  // right drops to 640, so code that uses a clip has to take left beyond right as empty.
  const Case cases[] = {
      {{100, 50, 10, 20}, {10, 20, 100, 50}},
      {{-5, -5, 5000, 5000}, {0, 0, 640, 480}},
      {{700, 10, 800, 20}, {700, 10, 640, 20}},  // wholly outside: an empty clip
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetPlaneClip(p, &c.in), 1);
    EXPECT_TRUE(RectEqual(p->clip, c.out))
        << p->clip.left << "," << p->clip.top << "," << p->clip.right << "," << p->clip.bottom;
  }
  ASSERT_EQ(SetPlaneClip(p, nullptr), 1);
  EXPECT_TRUE(RectEqual(p->clip, RECT{0, 0, 640, 480}));
  EXPECT_EQ(SetPlaneClip(nullptr, nullptr), 0);
  DeletePlane(p);
}

TEST_F(PlaneTest, GetPixelEveryDepth) {
  // 1 bit: top row begins 0x00, 0x40 -> pixel 9 is index 1.
  Plane* p1 = NewPlane(16, 2, 1);
  // The leftmost pixel sits in the highest bit, so 0x40 in byte 1 is pixel 8 + 1.
  GetRowAddress(p1, 0)[1] = 0x40;
  // Stored blue first, the entry reads back as red 0x11, green 0x22 and blue 0x33; the reserved
  // 0x99 is dropped.
  GetPlaneColorTable(p1)[1] = RGBQUAD{0x33, 0x22, 0x11, 0x99};
  EXPECT_EQ(GetPlanePixel(p1, 9, 0), 0x00112233u);
  EXPECT_EQ(GetPlanePixel(p1, 8, 0), 0u);
  EXPECT_EQ(GetPlanePixel(p1, -1, 0), 0u);
  EXPECT_EQ(GetPlanePixel(p1, 0, 2), 0u);

  Plane* p4 = NewPlane(4, 1, 4);
  // The left pixel is the high half of the byte: 3 for pixel 0, 12 for pixel 1.
  GetRowAddress(p4, 0)[0] = 0x3C;
  auto entry = [](const Plane* p, int i) {
    const RGBQUAD& q = GetPlaneColorTable(p)[i];
    return static_cast<uint32_t>(q.rgbRed) << 16 | q.rgbGreen << 8 | q.rgbBlue;
  };
  EXPECT_EQ(GetPlanePixel(p4, 0, 0), entry(p4, 3));
  EXPECT_EQ(GetPlanePixel(p4, 1, 0), entry(p4, 12));
  Plane* p8 = NewPlane(2, 1, 8);
  GetRowAddress(p8, 0)[1] = 0xFF;
  EXPECT_EQ(GetPlanePixel(p8, 1, 0), 0x00FFFFFFu);

  Plane* p16 = NewPlane(2, 2, 16);
  uint8_t* q = GetPixelAddress(p16, 1, 1);
  q[0] = 0x1F;  // blue 31, green 0, red 16 -> 0x40 << 8
  q[1] = 0x40;
  // The bytes form 0x401F, with red in bits 10 to 14 and blue in bits 0 to 4. Widened to eight
  // bits, 16 becomes 0x84 (16 x 8 + 16 / 4 = 132) and 31 becomes 255.
  EXPECT_EQ(GetPlanePixel(p16, 1, 1), 0x008400FFu);

  Plane* p24 = NewPlane(2, 2, 24);
  uint8_t* r = GetPixelAddress(p24, 0, 1);
  r[0] = 1, r[1] = 2, r[2] = 3;
  EXPECT_EQ(GetPlanePixel(p24, 0, 1), 0x00030201u);
  // Bottom-up: picture row 1 of a 2-row plane is the first row in memory.
  EXPECT_EQ(r, p24->bits);

  Plane* p32 = NewPlane(2, 2, 32);
  uint8_t* s = GetPixelAddress(p32, 1, 0);
  s[0] = 4, s[1] = 5, s[2] = 6, s[3] = 7;
  EXPECT_EQ(GetPlanePixel(p32, 1, 0), 0x00060504u);
  for (Plane* p : {p1, p4, p8, p16, p24, p32}) DeletePlane(p);
  EXPECT_EQ(GetPlanePixel(nullptr, 0, 0), 0u);
}

TEST_F(PlaneTest, ScriptWritesThroughGinfoAddressAreSeenByGetpixel) {
  ASSERT_EQ(CreatePlane(4, 640, 480, 32), 1);
  PlaneInfo info{};
  ASSERT_EQ(GetPlaneInfo(4, &info), 1);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.depth, 32);
  // A row is 640 x 4 = 2560 bytes. The step is negative because the top row lies last in memory,
  // so picture row 2 starts 5120 bytes below top_row.
  EXPECT_EQ(info.row_step, -2560);
  // Pixel (3, 2): top row address + 2 rows down + 3 pixels.
  VmAddr a = info.top_row + static_cast<uint32_t>(2 * info.row_step) + 3 * 4;
  ASSERT_TRUE(VmStore32(a, 0xFF123456u));
  EXPECT_EQ(GetPlanePixel(GetPlane(4), 3, 2), 0x00123456u);

  // Filled with ones, so the zeros afterwards show that the call clears the struct for a bad slot,
  // though it still returns 1.
  PlaneInfo zero{1, 1, 1, 1, 1, 1};
  EXPECT_EQ(GetPlaneInfo(1024, &zero), 1);
  EXPECT_EQ(zero.width, 0);
  EXPECT_EQ(zero.color_table, 0u);
  EXPECT_EQ(GetPlaneInfo(4, nullptr), 1);

  // A script scribbling over the header in script memory cannot move the kernels' geometry.
  ASSERT_TRUE(VmStore32(GetPlane(4)->info_addr + 4, 100000));
  // Offset 4 of the header is biWidth. The width stays 640, so GetPlaneWidth does not take it from
  // that field.
  EXPECT_EQ(GetPlaneWidth(GetPlane(4)), 640);
}

TEST_F(PlaneTest, LoadAndSaveNullPathAndEmptySlot) {
  EXPECT_EQ(LoadPlane(3, nullptr), 0);
  EXPECT_EQ(SavePlane(nullptr, 3, nullptr), 0);
  EXPECT_EQ(SavePlane(Path("x.bmp").c_str(), 3, nullptr), 0);
  EXPECT_EQ(SavePlane(Path("x.bmp").c_str(), 1024, nullptr), 0);
  // A refused save leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("x.bmp")));
}

TEST_F(PlaneTest, FailedLoadEmptiesOccupiedSlot) {
  ASSERT_EQ(CreatePlane(6, 4, 4, 8), 1);
  EXPECT_EQ(LoadPlane(6, Path("missing.bmp").c_str()), 0);
  EXPECT_EQ(GetPlane(6), nullptr);
}

TEST_F(PlaneTest, ColourTableSizeOfHeaders) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biBitCount = 8;
  EXPECT_EQ(GetColorTableSize(&h), 256);
  // Only the low 16 bits of biClrUsed count, so this gives 5 entries of four bytes each.
  h.biClrUsed = 0x10005;
  EXPECT_EQ(GetColorTableSize(&h), 5);
  EXPECT_EQ(GetColorTableBytes(&h), 20);
  h.biClrUsed = 0;
  h.biBitCount = 24;
  EXPECT_EQ(GetColorTableSize(&h), 0);
  // A size of 12 marks the core header, where 16-bit width, height, planes and bit count follow,
  // here 1, 1, 1 and 4. Its table entries take three bytes, so 16 colours need 48. The alignment
  // suits the 32-bit fields the array is read through.
  alignas(4) uint8_t core[40] = {12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 4, 0};
  EXPECT_EQ(GetColorTableSize(reinterpret_cast<BITMAPINFOHEADER*>(core)), 16);
  EXPECT_EQ(GetColorTableBytes(reinterpret_cast<BITMAPINFOHEADER*>(core)), 48);
}

}  // namespace
