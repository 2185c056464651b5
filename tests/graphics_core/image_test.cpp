/*
 * Builds BMP, PNG and JPEG files in memory, passes them to the readers or through LoadPlane and
 * SavePlane, and compares the resulting planes with the formulas that produced the pixels. Other
 * tests feed cut, unsupported or exaggerated files and expect a null plane, some also measuring
 * how much memory the refusal cost. A plane returned by a reader belongs to the test, which
 * deletes it; planes in numbered slots are dropped when the fixture empties the plane table.
 */
#include <png.h>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
extern "C" {
#include <jpeglib.h>
}

#include "fs/archive_writer.h"
#include "fs/pack_file.h"
#include "gfx_test_support.h"
#include "graphics/core/image_file.h"
#include "platform/arena.h"

namespace {

using ImageTest = GfxTest;

// ---- BMP fixtures ---------------------------------------------------------------------------

enum class BmpHeader { kFile40, kBare40, kFileCore };

// The defaults describe a valid 4 by 3 picture at 8 bits with a full colour table, so a test sets
// only the fields it wants to vary. MakeBmp writes the values as given, which lets a fixture
// contradict itself.
struct BmpFixture {
  int width = 4, height = 3, depth = 8;
  BmpHeader header = BmpHeader::kFile40;
  uint32_t compression = 0;
  // Only the header field. The number of entries really written follows colors, so a test with a
  // short or oversized table sets both.
  uint32_t clr_used = 0;
  uint32_t info_size = 40;  // to forge unknown header sizes
  // The default 0 goes into the header unchanged and still loads. Tests also declare a size far
  // above the real one and a size covering only part of the rows.
  uint32_t image_size = 0;
  std::vector<uint32_t> masks;  // bit fields after the header
  bool top_down = false;
  int colors = -1;  // entries written (default: by depth)
  int cut = 0;      // bytes removed from the end
};

// BMP rows are padded to whole 32-bit words. Six pixels at 24 bits are 144 bits, (144 + 31) / 32 =
// 5 words, so 20 bytes for 18 bytes of colour.
int RowBytes(int w, int depth) { return (w * depth + 31) / 32 * 4; }

// Pixel value v(x, y) of the fixture, in the file's own format.
uint32_t FixturePixel(int x, int y, int depth) {
  // The multipliers make neighbours differ in both directions, so swapped axes or a shifted row
  // show up: (0, 0) gives 5, (1, 0) gives 42 and (0, 1) gives 106 before the value is cut to the
  // depth.
  uint32_t v = static_cast<uint32_t>(x * 37 + y * 101 + 5);
  switch (depth) {
    case 1: return v & 1;
    case 4: return v & 15;
    case 8: return v & 255;
    // Bit 15 stays clear because a 5-5-5 pixel uses only fifteen bits.
    case 16: return (v * 331) & 0x7FFF;
    case 24: return (v * 0x10203) & 0xFFFFFF;
    default: return v * 0x01030507u;
  }
}

// Writes the optional 14-byte file header, the 12- or 40-byte picture header, the bit field masks,
// the colour table and the pixels, in that order. The pixels are built first because the file
// header holds the total size and the pixel offset.
std::vector<uint8_t> MakeBmp(const BmpFixture& s) {
  const bool core = s.header == BmpHeader::kFileCore;
  const int colors = s.colors >= 0 ? s.colors : (s.depth <= 8 ? 1 << s.depth : 0);
  const int entry = core ? 3 : 4;
  const int header = core ? 12 : 40;
  const int row = RowBytes(s.width, s.depth);
  std::vector<uint8_t> pixels(static_cast<size_t>(row) * s.height, 0);
  for (int y = 0; y < s.height; ++y) {
    // BMP stores the bottom row first unless the height is negative. In a picture of height 3, y =
    // 0 lands in file row 2, or in file row 0 when top_down is set.
    int file_row = s.top_down ? y : s.height - 1 - y;
    uint8_t* r = pixels.data() + static_cast<size_t>(file_row) * row;
    for (int x = 0; x < s.width; ++x) {
      uint32_t v = FixturePixel(x, y, s.depth);
      switch (s.depth) {
        // The leftmost pixel takes the highest bit: x = 9 goes to bit 6 of byte 1. At 4 bits the
        // even pixel takes the high half of the byte in the same way.
        case 1: r[x >> 3] |= static_cast<uint8_t>(v << (7 - (x & 7))); break;
        case 4: r[x >> 1] |= static_cast<uint8_t>((x & 1) ? v : v << 4); break;
        default:
          for (int b = 0; b < s.depth / 8; ++b) r[x * (s.depth / 8) + b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }
  std::vector<uint8_t> out;
  // For the default fixture this is 14 + 40 + 0 + 4 * 256 = 1078. A core header with 8-bit pixels
  // gives 14 + 12 + 3 * 256 = 794, since its table entries have three bytes.
  const uint32_t offset = (s.header == BmpHeader::kBare40 ? 0 : 14) + header +
                          4 * static_cast<uint32_t>(s.masks.size()) + static_cast<uint32_t>(entry * colors);
  if (s.header != BmpHeader::kBare40) {
    out.push_back('B');
    out.push_back('M');
    PushLe32(out, offset + static_cast<uint32_t>(pixels.size()));
    PushLe32(out, 0);
    PushLe32(out, offset);
  }
  if (core) {
    PushLe32(out, 12);
    PushLe16(out, static_cast<uint32_t>(s.width));
    PushLe16(out, static_cast<uint32_t>(s.height));
    PushLe16(out, 1);
    PushLe16(out, static_cast<uint32_t>(s.depth));
  } else {
    PushLe32(out, s.info_size);
    PushLe32(out, static_cast<uint32_t>(s.width));
    PushLe32(out, static_cast<uint32_t>(s.top_down ? -s.height : s.height));
    PushLe16(out, 1);
    PushLe16(out, static_cast<uint32_t>(s.depth));
    PushLe32(out, s.compression);
    PushLe32(out, s.image_size);
    PushLe32(out, 0);
    PushLe32(out, 0);
    PushLe32(out, s.clr_used);
    PushLe32(out, 0);
  }
  for (uint32_t m : s.masks) PushLe32(out, m);
  // Each channel gets its own formula so that a swapped channel order is visible. Entry 1 is blue
  // 3, green 254, red 8, the values BmpVariantsLoad looks for.
  for (int i = 0; i < colors; ++i) {
    out.push_back(static_cast<uint8_t>(i * 3));      // blue
    out.push_back(static_cast<uint8_t>(255 - i));    // green
    out.push_back(static_cast<uint8_t>(i * 7 + 1));  // red
    if (!core) out.push_back(0);
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  // The cut comes last, so the headers still declare the full size.
  out.resize(out.size() - static_cast<size_t>(s.cut));
  return out;
}

void ExpectFixturePixels(const Plane* p, const BmpFixture& s) {
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->width, s.width);
  ASSERT_EQ(p->height, s.height);
  ASSERT_EQ(p->depth, s.depth);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) ASSERT_EQ(ReadRawPixel(p, x, y), FixturePixel(x, y, s.depth)) << x << "," << y;
}

TEST_F(ImageTest, BmpVariantsLoad) {
  struct Case {
    const char* name;
    BmpFixture fixture;
  };
  std::vector<Case> cases;
  for (int depth : {1, 4, 8, 16, 24, 32}) {
    BmpFixture s;
    s.depth = depth;
    // Thirteen pixels end inside a byte at 1 and 4 bits and leave row padding at every depth here
    // but 32, so a reader that ignores the row step gets later rows wrong.
    s.width = 13;
    cases.push_back({"file header", s});
    s.header = BmpHeader::kBare40;
    cases.push_back({"no file header", s});
  }
  for (int depth : {1, 4, 8, 24}) {
    BmpFixture s;
    s.depth = depth;
    s.width = 9;
    s.header = BmpHeader::kFileCore;
    cases.push_back({"OS/2 core", s});
  }
  BmpFixture bf16;
  bf16.depth = 16, bf16.compression = 3, bf16.masks = {0x7C00, 0x3E0, 0x1F};
  cases.push_back({"555 bit fields", bf16});
  BmpFixture bf32;
  bf32.depth = 32, bf32.compression = 3, bf32.masks = {0xFF0000, 0xFF00, 0xFF};
  cases.push_back({"888 bit fields", bf32});
  BmpFixture flipped;
  flipped.depth = 24, flipped.top_down = true;
  cases.push_back({"negative height", flipped});
  BmpFixture big_size;
  // The real pixel block is 12 bytes. The declared size is expected to be tolerated as long as the
  // rows themselves are present.
  big_size.image_size = 1000000;
  cases.push_back({"declared image size too large", big_size});
  BmpFixture few;
  // The pixels still hold indices past the five entries, (0, 0) being 5 already, and must load
  // unchanged. The plane keeps a table of 256 entries while its colour count reports 5.
  few.clr_used = 5, few.colors = 5;
  cases.push_back({"five colours", few});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " depth " + std::to_string(c.fixture.depth));
    std::vector<uint8_t> bytes = MakeBmp(c.fixture);
    Plane* p = ReadBmpMemory(bytes.data(), bytes.size());
    ExpectFixturePixels(p, c.fixture);
    if (p && p->depth <= 8) {
      // Entry 1 rather than entry 0 is checked because its position depends on the entry size: 4
      // bytes in, or 3 with a core header.
      const RGBQUAD& q = GetPlaneColorTable(p)[1];
      EXPECT_EQ(q.rgbBlue, 3);
      EXPECT_EQ(q.rgbGreen, 254);
      EXPECT_EQ(q.rgbRed, 8);
      EXPECT_EQ(q.rgbReserved, 0);
      EXPECT_EQ(p->table_size, 1 << p->depth);
    }
    if (p && c.fixture.colors == 5) {
      EXPECT_EQ(GetPlaneColorCount(p), 5);
    }
    DeletePlane(p);
  }
}

TEST_F(ImageTest, BmpRefusedVariants) {
  struct Case {
    const char* name;
    BmpFixture fixture;
  };
  std::vector<Case> cases;
  BmpFixture s;
  // Only the declared size changes; the bytes behind it are still a 40-byte header, so the refusal
  // has to come from the size field.
  s.info_size = 108;
  cases.push_back({"V4 header", s});
  s.info_size = 124;
  cases.push_back({"V5 header", s});
  s = BmpFixture{};
  s.depth = 2;
  cases.push_back({"2 bits", s});
  s = BmpFixture{};
  s.compression = 1;
  cases.push_back({"RLE8", s});
  s = BmpFixture{};
  s.depth = 16, s.compression = 3, s.masks = {0xF800, 0x7E0, 0x1F};
  cases.push_back({"565 bit fields", s});
  s = BmpFixture{};
  // An 8-bit index reaches at most 256 entries, so 300 is refused even though the table is really
  // there.
  s.clr_used = 300, s.colors = 300;
  cases.push_back({"300 colours", s});
  s = BmpFixture{};
  s.width = 0;
  cases.push_back({"width 0", s});
  s = BmpFixture{};
  // The last row has four bytes, of which one remains. Unlike a wrong declared size, missing pixel
  // data is an error.
  s.cut = 3;
  cases.push_back({"truncated pixels", s});
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = MakeBmp(c.fixture);
    EXPECT_EQ(ReadBmpMemory(bytes.data(), bytes.size()), nullptr) << c.name;
  }
  // The two headers take 54 bytes, so these lengths end inside them or within the first two colour
  // entries. The reader gets the short length while the vector stays whole.
  for (size_t n = 0; n < 60; ++n) {
    std::vector<uint8_t> bytes = MakeBmp(BmpFixture{});
    EXPECT_EQ(ReadBmpMemory(bytes.data(), n), nullptr) << n;
  }
}

TEST_F(ImageTest, CoreHeaderGivesSameColoursAsWindowsHeader) {
  BmpFixture win, os2;
  win.width = os2.width = 7;
  os2.header = BmpHeader::kFileCore;
  // The two files differ in header size and in table entries of four or three bytes. Comparing
  // colours instead of indices makes a table read with the wrong entry size fail.
  auto a = MakeBmp(win), b = MakeBmp(os2);
  Plane* pa = ReadBmpMemory(a.data(), a.size());
  Plane* pb = ReadBmpMemory(b.data(), b.size());
  ASSERT_TRUE(pa && pb);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(GetPlanePixel(pa, x, y), GetPlanePixel(pb, x, y));
  DeletePlane(pa);
  DeletePlane(pb);
}

TEST_F(ImageTest, BmpSaveAndLoadRoundTripEveryDepth) {
  for (int depth : {1, 4, 8, 16, 24, 32}) {
    ASSERT_EQ(CreatePlane(1, 21, 9, depth), 1);
    Plane* p = GetPlane(1);
    FillNoise(p, static_cast<uint32_t>(depth));
    GetPlaneColorTable(p)[0] = RGBQUAD{1, 2, 3, 0};
    const std::string path = Path("round" + std::to_string(depth) + ".bmp");
    // The area is 20 - 3 = 17 columns by 8 - 2 = 6 rows. At 1 bit its first column is bit 4 of the
    // first byte, so the writer has to shift bits rather than copy bytes.
    RECT area{3, 2, 20, 8};  // starts inside a byte on sub-byte planes
    ASSERT_EQ(SavePlane(path.c_str(), 1, &area), 1);
    ASSERT_EQ(LoadPlane(2, path.c_str()), 1);
    Plane* q = GetPlane(2);
    ASSERT_EQ(q->width, 17);
    ASSERT_EQ(q->height, 6);
    ASSERT_EQ(q->depth, depth);
    EXPECT_STREQ(q->file, path.c_str());
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 17; ++x) ASSERT_EQ(ReadRawPixel(q, x, y), ReadRawPixel(p, x + 3, y + 2)) << depth;
    if (depth <= 8) {
      EXPECT_EQ(GetPlaneColorTable(q)[0].rgbRed, 3);
    }
  }
  // Slot 1 still holds the 32-bit plane of the last round. An area entirely outside it fails
  // before a file appears on disk.
  RECT outside{100, 100, 200, 200};
  EXPECT_EQ(WriteBmp(Path("none.bmp").c_str(), GetPlane(1), &outside), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("none.bmp")));
}

// ---- PNG fixtures ---------------------------------------------------------------------------

struct PngFixture {
  int width = 5, height = 4, bit_depth = 8, color_type = PNG_COLOR_TYPE_RGB;
  bool interlace = false;
  int palette = 0;            // PLTE entries
  std::vector<uint8_t> trns;  // palette alphas, or the grey/RGB key as 16-bit samples
};

// Sample s of pixel (x, y) in the file's sample range.
int PngSample(int x, int y, int s, int bit_depth) { return (x * 53 + y * 29 + s * 71 + 3) & ((1 << bit_depth) - 1); }

// Encodes with libpng straight into a vector. Palette alphas and a transparent key both arrive in
// trns, and the colour type decides which of the two libpng calls receives them.
std::vector<uint8_t> MakePng(const PngFixture& s) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. The empty vector returned then makes the reader
  // give null, so a fixture libpng rejects fails the test that asked for it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.bit_depth,
               s.color_type, s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> plte;
  for (int i = 0; i < s.palette; ++i)
    plte.push_back(
        png_color{static_cast<png_byte>(i * 5), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 11)});
  if (s.palette) png_set_PLTE(png, info, plte.data(), s.palette);
  if (!s.trns.empty()) {
    if (s.color_type == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    } else {
      png_color_16 key{};
      // Grey and red share the first value, so one trns list works for a grey and for an RGB
      // picture. Values a shorter list lacks become 0.
      key.gray = s.trns[0];
      key.red = s.trns[0];
      key.green = s.trns.size() > 1 ? s.trns[1] : 0;
      key.blue = s.trns.size() > 2 ? s.trns[2] : 0;
      png_set_tRNS(png, info, nullptr, 0, &key);
    }
  }
  png_write_info(png, info);
  const int channels = s.color_type == PNG_COLOR_TYPE_RGB          ? 3
                       : s.color_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : s.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
  const int bits_per_pixel = channels * s.bit_depth;
  // Rounded up to whole bytes: five 1-bit pixels need one byte, five 4-bit pixels need three.
  const size_t row_bytes = (static_cast<size_t>(s.width) * bits_per_pixel + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(s.height), std::vector<uint8_t>(row_bytes, 0));
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < channels; ++c) {
        int v = PngSample(x, y, c, s.bit_depth);
        // Keeps each index inside the PLTE entries that were written.
        if (s.color_type == PNG_COLOR_TYPE_PALETTE) v %= s.palette;
        uint8_t* r = rows[static_cast<size_t>(y)].data();
        if (s.bit_depth == 16) {
          // PNG stores 16-bit samples with the high byte first.
          r[(x * channels + c) * 2] = static_cast<uint8_t>(v >> 8);
          r[(x * channels + c) * 2 + 1] = static_cast<uint8_t>(v);
        } else if (s.bit_depth == 8) {
          r[x * channels + c] = static_cast<uint8_t>(v);
        } else {
          // Depths below 8 come only with single-channel colour types, so the pixel number alone
          // gives the bit position. At 4 bits, x = 1 starts at bit 4 and is shifted by 8 - 4 - 4 =
          // 0 into the low half.
          int bit = x * s.bit_depth;
          r[bit / 8] |= static_cast<uint8_t>(v << (8 - s.bit_depth - bit % 8));
        }
      }
  std::vector<png_bytep> ptrs;
  for (auto& r : rows) ptrs.push_back(r.data());
  // The whole picture is passed at once because an interlaced file goes over the rows in several
  // passes; libpng makes those passes itself.
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST_F(ImageTest, PngColourTypes) {
  {  // palette with tRNS -> 32 bits with alpha
    PngFixture s;
    s.color_type = PNG_COLOR_TYPE_PALETTE, s.palette = 10, s.trns = {0, 128, 255};
    auto bytes = MakePng(s);
    Plane* p = ReadPngMemory(bytes.data(), bytes.size());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 32);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        int i = PngSample(x, y, 0, 8) % 10;
        // A tRNS list shorter than the palette leaves the remaining entries opaque. Index 1 gets
        // alpha 128, while index 3 and above get 255.
        uint32_t alpha = i < 3 ? s.trns[static_cast<size_t>(i)] : 255;
        ASSERT_EQ(ReadRawPixel(p, x, y), alpha << 24 | static_cast<uint32_t>(i * 5) << 16 | (255 - i) << 8 | (i * 11));
      }
    DeletePlane(p);
  }
  for (int bit_depth : {1, 2, 4, 8}) {  // palette without tRNS -> indices with the PLTE colours
    PngFixture s;
    s.color_type = PNG_COLOR_TYPE_PALETTE, s.bit_depth = bit_depth, s.palette = 1 << bit_depth;
    // Stopping at 40 entries leaves indices 40 to 255 without a PLTE colour, which the check on
    // entry 200 below relies on.
    if (s.palette > 40) s.palette = 40;
    auto bytes = MakePng(s);
    Plane* p = ReadPngMemory(bytes.data(), bytes.size());
    ASSERT_NE(p, nullptr) << bit_depth;
    // Planes have no 2-bit depth, so 2- and 4-bit indices are widened to a byte each while 1-bit
    // pictures stay packed.
    EXPECT_EQ(p->depth, bit_depth == 1 ? 1 : 8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x)
        ASSERT_EQ(ReadRawPixel(p, x, y), static_cast<uint32_t>(PngSample(x, y, 0, bit_depth) % s.palette));
    EXPECT_EQ(GetPlaneColorTable(p)[1].rgbGreen, 254);
    if (bit_depth == 8) {
      // The top three bits of 200 are 6, and 6 * 255 / 7 rounds down to 218.
      EXPECT_EQ(GetPlaneColorTable(p)[200].rgbRed, 218);  // beyond PLTE: the default 3-3-2 table
    }
    DeletePlane(p);
  }
  {  // 4-bit grey -> grey levels 0, 17, 34, ...
    PngFixture s;
    s.color_type = PNG_COLOR_TYPE_GRAY, s.bit_depth = 4;
    auto bytes = MakePng(s);
    Plane* p = ReadPngMemory(bytes.data(), bytes.size());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 8);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(GetPlaneColorTable(p)[i].rgbRed, i * 17);
    // The sample at (1, 0) is (53 + 3) & 15 = 8, and grey level 8 * 17 = 0x88 in all three
    // channels is 0x111111 * 8.
    EXPECT_EQ(GetPlanePixel(p, 1, 0), 0x111111u * static_cast<uint32_t>(PngSample(1, 0, 0, 4)));
    DeletePlane(p);
  }
  {  // 16-bit RGB -> 24 bits (high bytes kept)
    PngFixture s;
    s.bit_depth = 16;
    auto bytes = MakePng(s);
    Plane* p = ReadPngMemory(bytes.data(), bytes.size());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->depth, 24);
    // The samples at (2, 1) are 138, 209 and 280, whose high bytes are 0, 0 and 1, so the expected
    // colour is 0x000001. Keeping the low bytes would give 138, 209 and 24 instead.
    uint32_t want = static_cast<uint32_t>(PngSample(2, 1, 0, 16) >> 8) << 16 |
                    static_cast<uint32_t>(PngSample(2, 1, 1, 16) >> 8) << 8 |
                    static_cast<uint32_t>(PngSample(2, 1, 2, 16) >> 8);
    EXPECT_EQ(GetPlanePixel(p, 2, 1), want);
    DeletePlane(p);
  }
  struct Depth {
    int color_type, bit_depth;
    bool trns;
    int want;
  };
  // An alpha channel or a transparent key leads to 32 bits whatever the source was. Grey without
  // either keeps 1 bit as it is, and 16-bit grey is reduced to 8.
  const Depth depths[] = {{PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 32},  {PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 32},
                          {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 32}, {PNG_COLOR_TYPE_RGB, 8, true, 32},
                          {PNG_COLOR_TYPE_GRAY, 8, true, 32},        {PNG_COLOR_TYPE_GRAY, 1, false, 1},
                          {PNG_COLOR_TYPE_GRAY, 16, false, 8}};
  for (const Depth& d : depths) {
    PngFixture s;
    s.color_type = d.color_type, s.bit_depth = d.bit_depth;
    if (d.trns) s.trns = {3, 4, 5};
    auto bytes = MakePng(s);
    Plane* p = ReadPngMemory(bytes.data(), bytes.size());
    ASSERT_NE(p, nullptr) << d.color_type << "/" << d.bit_depth;
    EXPECT_EQ(p->depth, d.want) << d.color_type << "/" << d.bit_depth;
    DeletePlane(p);
  }
}

TEST_F(ImageTest, PngInterlacedEqualsPlain) {
  PngFixture s;
  // Neither side is a multiple of 8, so the interlace pattern is cut off at the right and bottom
  // edges and its passes have uneven sizes.
  s.width = 17, s.height = 11;
  auto plain = MakePng(s);
  s.interlace = true;
  auto laced = MakePng(s);
  Plane* a = ReadPngMemory(plain.data(), plain.size());
  Plane* b = ReadPngMemory(laced.data(), laced.size());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(PlaneBytes(a), PlaneBytes(b));
  DeletePlane(a);
  DeletePlane(b);
}

TEST_F(ImageTest, TruncatedOrBrokenPngFails) {
  PngFixture s;
  s.width = 40, s.height = 30;
  auto bytes = MakePng(s);
  // The lengths stop before the signature is complete, right after it, and after the 25-byte
  // header chunk at 8 + 25 = 33. The last one drops the 12-byte end chunk and one byte of the
  // checksum before it, so nearly complete pixel data is still refused.
  for (size_t n : {size_t{0}, size_t{7}, size_t{8}, size_t{33}, bytes.size() / 2, bytes.size() - 13})
    EXPECT_EQ(ReadPngMemory(bytes.data(), n), nullptr) << n;
  bytes[40] ^= 0xFF;  // corrupt the compressed data (its CRC no longer matches)
  EXPECT_EQ(ReadPngMemory(bytes.data(), bytes.size()), nullptr);
}

// A PNG chunk: length, type, data and the CRC of type and data.
void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  auto put32 = [out](uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out->push_back(static_cast<uint8_t>(v >> shift));
  };
  put32(static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so those two are joined first.
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : typed) {
    crc ^= b;
    // 0u - (crc & 1) is all ones when the lowest bit is set and 0 otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  out->insert(out->end(), typed.begin(), typed.end());
  put32(~crc);
}

// 70 bytes claiming 1 x 67,108,864 grey pixels: refused before any plane is made for them (a
// plane of 256 MiB and a table of 512 MiB of row pointers were, and took seconds).
TEST_F(ImageTest, APngTooSmallForItsRowsIsRefusedBeforeItsPlane) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The claimed size equals 8192 * 8192 pixels, which the default pixel cap still permits. The
  // refusal therefore has to come from comparing the rows with the data present.
  PutChunk(&file, "IHDR", {0, 0, 0, 1, 4, 0, 0, 0, 8, 0, 0, 0, 0});
  // One stored deflate block of two zero bytes: one row's filter byte and pixel.
  PutChunk(&file, "IDAT", {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
  PutChunk(&file, "IEND", {});
  // 8 bytes of signature, 25 of header chunk, 25 of data chunk and 12 of end chunk.
  ASSERT_EQ(file.size(), 70u);
  const uint64_t committed = ArenaCommittedBytes();
  EXPECT_EQ(ReadPngMemory(file.data(), file.size()), nullptr);
  EXPECT_LT(ArenaCommittedBytes() - committed, uint64_t{1} << 20);
  // The same header with as many rows as its data holds reads.
  file.resize(8);
  PutChunk(&file, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
  PutChunk(&file, "IDAT", {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
  PutChunk(&file, "IEND", {});
  Plane* p = ReadPngMemory(file.data(), file.size());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ReadRawPixel(p, 0, 0), 0u);
  DeletePlane(p);
}

TEST_F(ImageTest, PngRoundTripsAndPaletteSave) {
  for (int depth : {24, 32, 8}) {
    ASSERT_EQ(CreatePlane(1, 23, 7, depth), 1);
    FillNoise(GetPlane(1), 9);
    const std::string path = Path("rt" + std::to_string(depth) + ".png");
    ASSERT_EQ(SavePlane(path.c_str(), 1, nullptr), 1);
    ASSERT_EQ(LoadPlane(2, path.c_str()), 1);
    EXPECT_EQ(GetPlane(2)->depth, depth);
    // Only picture bytes are compared. FillNoise also fills the row padding, which is not part of
    // the saved picture, so comparing whole rows would fail on bytes that never reach the file.
    EXPECT_EQ(PictureBytes(GetPlane(2)), PictureBytes(GetPlane(1))) << depth;
  }
  // The 8-bit save is a palette PNG with 256 PLTE entries.
  auto bytes = ReadFileBytes(Path("rt8.png"));
  // The file is examined with libpng's simplified interface, not with the reader under test. It
  // needs the version set before the first call, and what it allocates is given back by
  // png_image_free.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
  EXPECT_EQ(image.colormap_entries, 256u);
  png_image_free(&image);
  // 16-bit planes are written through their colours as RGB.
  ASSERT_EQ(CreatePlane(3, 3, 1, 16), 1);
  uint8_t* px = GetPixelAddress(GetPlane(3), 1, 0);
  // Little-endian 0x7C00 has only the five red bits set. Full scale 31 must widen to 255, not to
  // 31 * 8 = 248.
  px[0] = 0x00, px[1] = 0x7C;  // red 31
  ASSERT_EQ(SavePlane(Path("p16.png").c_str(), 3, nullptr), 1);
  ASSERT_EQ(LoadPlane(4, Path("p16.png").c_str()), 1);
  EXPECT_EQ(GetPlanePixel(GetPlane(4), 1, 0), 0x00FF0000u);
}

TEST_F(ImageTest, SuffixChoosesReader) {
  PngFixture s;
  auto png = MakePng(s);
  // The suffix match ignores case. A suffix the loader does not know, including the longer .jpeg,
  // goes to the BMP reader, which is why pic.dat loads below and PNG bytes named .jpeg do not. A
  // name too short to hold a suffix is simply refused.
  WriteFile(Path("caps.PNG"), png);
  WriteFile(Path("long.jpeg"), png);
  EXPECT_EQ(LoadPlane(1, Path("caps.PNG").c_str()), 1);
  EXPECT_EQ(LoadPlane(1, Path("long.jpeg").c_str()), 0);  // the BMP reader refuses PNG bytes
  EXPECT_EQ(LoadPlane(1, "ab"), 0);
  auto bmp = MakeBmp(BmpFixture{});
  WriteFile(Path("pic.dat"), bmp);
  EXPECT_EQ(LoadPlane(1, Path("pic.dat").c_str()), 1);
}

// The reader refuses the file having raised the peak memory by less than max_kib, measured in a
// child process, whose peak is its own.
void ExpectRefusedWithin(Plane* (*read)(const uint8_t*, size_t), const std::vector<uint8_t>& file, long max_kib) {
  // In this style the child starts the test program afresh instead of continuing a copy of this
  // process, so memory used by earlier tests does not raise its peak. ru_maxrss is a high-water
  // mark that never falls, so the difference of two readings is what the reader added. It counts
  // in KiB on Linux, the unit of max_kib.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rusage before;
        rusage after;
        getrusage(RUSAGE_SELF, &before);
        const bool refused = read(file.data(), file.size()) == nullptr;
        getrusage(RUSAGE_SELF, &after);
        std::exit(refused && after.ru_maxrss - before.ru_maxrss < max_kib ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- JPEG -----------------------------------------------------------------------------------

// flat: every sample 128, the smallest a picture codes to; smallest: progressive with optimised
// Huffman tables, as small as a Huffman-coded file gets.
std::vector<uint8_t> MakeJpeg(int width, int height, int components, J_COLOR_SPACE space, bool flat = false,
                              bool smallest = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard handler ends the process on a fatal error, so no error path is needed below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = space;
  // The defaults are derived from in_color_space, so the colour space comes before this call, and
  // quality and progression, which adjust those defaults, come after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (smallest) {
    jpeg_simple_progression(&c);
    c.optimize_coding = TRUE;
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width * components));
  for (int y = 0; y < height; ++y) {
    // x counts samples, not pixels: in an RGB row, pixel 5 starts at sample 15.
    for (int x = 0; x < width * components; ++x)
      row[static_cast<size_t>(x)] = flat ? 128 : static_cast<uint8_t>((x * 3 + y * 5) & 255);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // libjpeg allocated the buffer with malloc and leaves it to the caller, so the bytes are copied
  // out before it is freed.
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

TEST_F(ImageTest, JpegGreyColourAndRefusals) {
  auto grey = MakeJpeg(16, 8, 1, JCS_GRAYSCALE);
  Plane* g = ReadJpegMemory(grey.data(), grey.size());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->depth, 8);
  EXPECT_EQ(GetPlaneColorTable(g)[77].rgbGreen, 77);
  EXPECT_NEAR(static_cast<int>(ReadRawPixel(g, 4, 2)), (4 * 3 + 2 * 5) & 255, 4);
  DeletePlane(g);

  auto colour = MakeJpeg(16, 8, 3, JCS_RGB);
  Plane* c = ReadJpegMemory(colour.data(), colour.size());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->depth, 24);
  uint32_t px = GetPlanePixel(c, 5, 3);
  // Pixel 5 uses samples 15 to 17, so red is about 45 + 15 = 60 and blue about 51 + 15 = 66. The
  // tolerance is wider than for grey because the colour conversion and the coarser chroma add
  // their own error.
  EXPECT_NEAR(static_cast<int>(px >> 16), (15 * 3 + 3 * 5) & 255, 12);        // red = first sample
  EXPECT_NEAR(static_cast<int>(px & 255), ((15 + 2) * 3 + 3 * 5) & 255, 12);  // blue = third
  DeletePlane(c);

  auto cmyk = MakeJpeg(8, 8, 4, JCS_CMYK);
  EXPECT_EQ(ReadJpegMemory(cmyk.data(), cmyk.size()), nullptr);
  // The last length removes just the two-byte end marker, so even a picture with all its data is
  // refused without it.
  for (size_t n : {size_t{0}, size_t{2}, size_t{100}, colour.size() / 2, colour.size() - 2})
    EXPECT_EQ(ReadJpegMemory(colour.data(), n), nullptr) << n;
}

// A header that claims more blocks than the file has bits is refused before the plane is made;
// the smallest real pictures of that size still load.
TEST_F(ImageTest, JpegHeaderClaimingMoreThanTheFileHoldsIsRefusedCheaply) {
  for (const bool smallest : {false, true}) {
    for (const int components : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "components " << components << " smallest " << smallest);
      const J_COLOR_SPACE space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
      // The counterpart of the forged file: a flat 2048 by 2048 picture has 65536 blocks per
      // full-size component in very few bytes. A check that asks for too many bits per block would
      // reject it.
      const std::vector<uint8_t> real = MakeJpeg(2048, 2048, components, space, true, smallest);
      Plane* p = ReadJpegMemory(real.data(), real.size());
      ASSERT_NE(p, nullptr) << real.size() << " bytes";
      EXPECT_NEAR(static_cast<int>(GetPlanePixel(p, 2047, 2047) & 255), 128, 2);
      DeletePlane(p);

      // The same few hundred bytes of a 16 x 16 picture, with a frame header saying 8192 x 8192.
      std::vector<uint8_t> lie = MakeJpeg(16, 16, components, space, true, smallest);
      // The walk starts behind the two-byte start marker. A segment's length counts its own two
      // bytes but not the marker, so the next segment is 2 + length further on. C0 begins a
      // baseline frame and C2 a progressive one, which covers both values of smallest.
      size_t sof = 2;
      while (sof + 9 < lie.size() && !(lie[sof] == 0xFF && (lie[sof + 1] == 0xC0 || lie[sof + 1] == 0xC2)))
        sof += 2 + static_cast<size_t>(lie[sof + 2] << 8 | lie[sof + 3]);
      ASSERT_LT(sof + 9, lie.size());
      // After the marker, the length and one precision byte, the height is at offset 5 and the
      // width at offset 7, high byte first; 0x2000 is 8192.
      for (size_t at : {sof + 5, sof + 7}) lie[at] = 0x20, lie[at + 1] = 0x00;
      // The picture would need 64 MiB in grey and 192 MiB in colour, so a limit of 16 MiB is
      // passed only when the file is refused before its plane is filled.
      ExpectRefusedWithin(ReadJpegMemory, lie, 16 * 1024);
      // gload answers 0 (and names the file).
      WriteFile(Path("lie.jpg"), lie);
      EXPECT_EQ(LoadPlane(1, Path("lie.jpg").c_str()), 0);
    }
  }
}

TEST_F(ImageTest, JpegSaveQuality100HasUnitTables) {
  ASSERT_EQ(CreatePlane(1, 32, 16, 24), 1);
  ClearPlane(1, nullptr, 0x00336699);
  const std::string path = Path("q.jpg");
  ASSERT_EQ(SavePlane(path.c_str(), 1, nullptr), 1);
  auto bytes = ReadFileBytes(path);
  int tables = 0;
  for (size_t i = 2; i + 4 < bytes.size();) {
    ASSERT_EQ(bytes[i], 0xFF);
    uint8_t marker = bytes[i + 1];
    size_t len = static_cast<size_t>(bytes[i + 2] << 8 | bytes[i + 3]);
    // Coded picture data follows this marker and is not divided into segments, so the walk has to
    // stop here.
    if (marker == 0xDA) break;
    if (marker == 0xDB) {
      // One segment may hold several tables, each one byte of precision and number followed by 64
      // entries, hence the step of 65. All entries being 1 means the quantiser discards nothing
      // beyond rounding.
      for (size_t t = i + 4; t < i + 2 + len; t += 65) {
        ASSERT_EQ(bytes[t] >> 4, 0);  // 8-bit entries
        for (int k = 1; k <= 64; ++k) ASSERT_EQ(bytes[t + static_cast<size_t>(k)], 1);
        ++tables;
      }
    }
    i += 2 + len;
  }
  // One table for brightness and one for colour.
  EXPECT_EQ(tables, 2);
  ASSERT_EQ(LoadPlane(2, path.c_str()), 1);
  EXPECT_NEAR(static_cast<int>(GetPlanePixel(GetPlane(2), 10, 10) >> 16), 0x33, 2);
  // 8-, 16- and 32-bit planes save through their colours.
  for (int depth : {8, 16, 32}) {
    ASSERT_EQ(CreatePlane(3, 8, 8, depth), 1);
    // On an 8-bit plane the clear value is an index: 0xE0 has the three red bits of the 3-3-2
    // palette set and gives full red, like 0x00FF0000 at the other depths.
    ClearPlane(3, nullptr, depth == 8 ? 0xE0 : 0x00FF0000);
    ASSERT_EQ(SavePlane(Path("d.jpg").c_str(), 3, nullptr), 1);
    ASSERT_EQ(LoadPlane(4, Path("d.jpg").c_str()), 1);
    EXPECT_GT(static_cast<int>(GetPlanePixel(GetPlane(4), 4, 4) >> 16), 240) << depth;
  }
}

TEST_F(ImageTest, FailedSaveLeavesNoFile) {
  // JPEG saving has no path for 4-bit planes, which gives a save that fails after the target name
  // is known.
  ASSERT_EQ(CreatePlane(1, 8, 8, 4), 1);
  EXPECT_EQ(SavePlane(Path("four.jpg").c_str(), 1, nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("four.jpg")));
  // An existing file survives a failed save.
  WriteFile(Path("keep.jpg"), {1, 2, 3});
  EXPECT_EQ(SavePlane(Path("keep.jpg").c_str(), 1, nullptr), 0);
  EXPECT_EQ(ReadFileBytes(Path("keep.jpg")), (std::vector<uint8_t>{1, 2, 3}));
  // A failed save must also leave no half-written temporary file next to its target.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  EXPECT_EQ(SavePlane(Path("no/such/dir/x.bmp").c_str(), 1, nullptr), 0);
}

TEST_F(ImageTest, LoadsFromArchiveMemberAndPackedFile) {
  BmpFixture fixture;
  auto bmp = MakeBmp(fixture);
  PngFixture ps;
  auto png = MakePng(ps);
  std::vector<ArchiveInput> members;
  members.push_back(ArchiveInput{"pic.bmp", "", bmp});
  members.push_back(ArchiveInput{"pic.png", "", png});
  std::string error;
  ASSERT_EQ(WriteArchive(Path("arc.bin").c_str(), &members, &error), 1) << error;
  // Archive members are addressed by the archive's name without its extension, a backslash and the
  // member name.
  EXPECT_EQ(LoadPlane(1, (Path("arc") + "\\pic.bmp").c_str()), 1);
  ExpectFixturePixels(GetPlane(1), fixture);
  EXPECT_EQ(LoadPlane(2, (Path("arc") + "\\pic.png").c_str()), 1);

  ASSERT_EQ(SavePackFileHost(Path("packed.bmp").c_str(), bmp.data(), static_cast<int>(bmp.size())), 1);
  // Makes sure packing really changed the bytes; otherwise the load below would not prove that the
  // file is unpacked first.
  ASSERT_NE(ReadFileBytes(Path("packed.bmp")), bmp);
  EXPECT_EQ(LoadPlane(3, Path("packed.bmp").c_str()), 1);
  ExpectFixturePixels(GetPlane(3), fixture);
  ASSERT_EQ(SavePackFileHost(Path("packed.png").c_str(), png.data(), static_cast<int>(png.size())), 1);
  EXPECT_EQ(LoadPlane(4, Path("packed.png").c_str()), 1);
  // Both planes come from the same PNG bytes, once through the archive and once through the packed
  // file, so even their padding must agree.
  EXPECT_EQ(PlaneBytes(GetPlane(4)), PlaneBytes(GetPlane(2)));
}

// Readers write into memory that is not cleared first (freed pictures are kept for reuse), so
// whatever a reader leaves alone (row padding, the unused bits of a partly used last byte, pixel
// rows past a short declared BMP size) must come out zero whatever the memory held before.
TEST_F(ImageTest, ReadersLeaveNoStaleBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    Plane* (*read)(const uint8_t*, size_t);
  };
  PngFixture one_bit;
  one_bit.width = 9, one_bit.height = 5, one_bit.bit_depth = 1, one_bit.color_type = PNG_COLOR_TYPE_PALETTE;
  one_bit.palette = 2;
  PngFixture one_bit_laced = one_bit;
  one_bit_laced.width = 13, one_bit_laced.color_type = PNG_COLOR_TYPE_GRAY, one_bit_laced.palette = 0;
  one_bit_laced.interlace = true;
  PngFixture grey;
  grey.width = 5, grey.height = 7, grey.color_type = PNG_COLOR_TYPE_GRAY;
  PngFixture rgb;
  rgb.width = 7, rgb.height = 6;
  BmpFixture short_bmp;
  short_bmp.width = 6, short_bmp.height = 5, short_bmp.depth = 24;
  // Two full rows of 20 bytes plus 5 bytes of the third, 45 in all, while the file really holds
  // 100. The reader may stop at the declared size, which leaves part of the plane for it to clear.
  short_bmp.image_size = static_cast<uint32_t>(RowBytes(6, 24) * 2 + 5);
  const Case cases[] = {
      {"1-bit palette PNG", MakePng(one_bit), ReadPngMemory},
      {"1-bit interlaced grey PNG", MakePng(one_bit_laced), ReadPngMemory},
      {"8-bit grey PNG", MakePng(grey), ReadPngMemory},
      {"RGB PNG", MakePng(rgb), ReadPngMemory},
      {"grey JPEG", MakeJpeg(13, 9, 1, JCS_GRAYSCALE), ReadJpegMemory},
      {"colour JPEG", MakeJpeg(7, 10, 3, JCS_RGB), ReadJpegMemory},
      {"BMP with a short image size", MakeBmp(short_bmp), ReadBmpMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> results[2];
    for (int round = 0; round < 2; ++round) {
      // The first read only finds out the plane's size and depth, so that a block of just that
      // size can be filled with the pattern and released for reuse.
      Plane* probe = c.read(c.file.data(), c.file.size());
      ASSERT_NE(probe, nullptr);
      const int w = probe->width, h = probe->height, depth = probe->depth;
      DeletePlane(probe);
      // Leave blocks of the picture's sizes behind full of a pattern, then read into them.
      Plane* stale = NewPlane(w, h, depth);
      std::memset(stale->bits, round ? 0xFF : 0x5A, static_cast<size_t>(stale->pitch) * h);
      DeletePlane(stale);
      Plane* p = c.read(c.file.data(), c.file.size());
      ASSERT_NE(p, nullptr);
      results[round] = PlaneBytes(p);
      // A 9-pixel row at 1 bit has 9 whole bits, so the low seven bits of byte 1, mask 0xFF >> 1 =
      // 0x7F, must be clear, and so must each byte from 2 up to the pitch.
      const int64_t whole_bits = static_cast<int64_t>(w) * depth;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = GetRowAddress(p, y);
        if (whole_bits % 8) {
          EXPECT_EQ(row[whole_bits / 8] & (0xFF >> (whole_bits % 8)), 0) << "row " << y;
        }
        for (int64_t i = (whole_bits + 7) / 8; i < p->pitch; ++i) EXPECT_EQ(row[i], 0) << "row " << y << " byte " << i;
      }
      DeletePlane(p);
    }
    // The zero checks above cover padding only. Comparing the results left by two different
    // patterns also catches stale bytes among the pixels, such as the rows a short BMP size leaves
    // out.
    EXPECT_EQ(results[0], results[1]);
  }
}

}  // namespace

namespace {

void PutLe(std::vector<uint8_t>& v, uint32_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// The PNG checksum, with all bits set at the start and inverted at the end. It is taken over the
// type and data together, as PngChunk joins them.
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}
void PngChunk(std::vector<uint8_t>& v, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(v, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  v.insert(v.end(), body.begin(), body.end());
  PutBe32(v, Crc32(body));
}

// The signature and an IHDR chunk (no interlace).
std::vector<uint8_t> PngSignatureAndHeader(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type) {
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  // The three zeros are compression, filter and interlace, which completes the 13 bytes of an
  // IHDR.
  ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, 0});
  PngChunk(v, "IHDR", ihdr);
  return v;
}

// A 58-byte BMP: 16384 x 10240 at 32 bits (671 MB of pixels) declaring a 4-byte pixel block.
std::vector<uint8_t> BmpBomb() {
  std::vector<uint8_t> v = {'B', 'M'};
  PutLe(v, 58, 4);
  PutLe(v, 0, 4);
  PutLe(v, 54, 4);
  PutLe(v, 40, 4);
  PutLe(v, 16384, 4);
  PutLe(v, 10240, 4);
  PutLe(v, 1, 2);
  PutLe(v, 32, 2);
  PutLe(v, 0, 4);
  PutLe(v, 4, 4);  // biSizeImage
  // The remaining header fields, two resolutions and two colour counts. The word after them is the
  // whole pixel block: 54 header bytes + 4 = 58.
  for (int i = 0; i < 4; ++i) PutLe(v, 0, 4);
  PutLe(v, 0, 4);
  return v;
}

// A PNG whose header claims 12000 x 12000 RGBA (576 MB, which the script memory could hold) with
// one stored deflate block of a few bytes behind it.
std::vector<uint8_t> PngBomb() {
  // A row of 12000 RGBA pixels with its filter byte takes 48001 bytes, and the data chunk unpacks
  // to 5, so not even the first row is there.
  std::vector<uint8_t> v = PngSignatureAndHeader(12000, 12000, 8, 6);
  // zlib header, a final stored block of 5 zero bytes, and their Adler-32.
  PngChunk(v, "IDAT", {0x78, 0x01, 0x01, 5, 0, 0xFA, 0xFF, 0, 0, 0, 0, 0, 0x00, 0x05, 0x00, 0x01});
  PngChunk(v, "IEND", {});
  return v;
}

TEST_F(ImageTest, PicturesDeclaringHugeSizesAreRefusedBeforeAllocating) {
  // The cap is a global that other tests also run under, so it is put back at the end. Only EXPECT
  // checks are used in between, as a failed ASSERT would return early and leave the changed value
  // behind.
  const uint64_t saved_cap = g_image_max_pixels;
  g_image_max_pixels = kImageDefaultMaxPixels;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    Plane* (*read)(const uint8_t*, size_t);
  } cases[] = {{"BMP", BmpBomb(), ReadBmpMemory}, {"PNG", PngBomb(), ReadPngMemory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two measures are taken: committed memory may grow by less than 16 MiB for the reader's own
    // work, while live memory must return to what it was, so a refused picture leaks nothing.
    const uint64_t committed = ArenaCommittedBytes(), live = ArenaLiveBytes();
    EXPECT_EQ(c.read(c.bytes.data(), c.bytes.size()), nullptr);
    EXPECT_LT(ArenaCommittedBytes() - committed, uint64_t{16} << 20);
    EXPECT_EQ(ArenaLiveBytes(), live);
  }
  // The rule itself: the pixel cap, and what the script memory still has free.
  EXPECT_TRUE(ImageSizeAllowed(8192, 8192, 32));
  // One row more than the 67,108,864 pixels just accepted, and at a lower depth, so it is the
  // pixel count and not the byte size that refuses it.
  EXPECT_FALSE(ImageSizeAllowed(8192, 8193, 8));
  EXPECT_FALSE(ImageSizeAllowed(0, 10, 8));
  // A cap of 0 turns the pixel limit off and leaves only the script memory as a bound.
  g_image_max_pixels = 0;
  EXPECT_TRUE(ImageSizeAllowed(16384, 16384, 24));   // 768 MiB fits in the 2 GiB of script memory
  EXPECT_FALSE(ImageSizeAllowed(32768, 32768, 32));  // 4 GiB does not
  g_image_max_pixels = saved_cap;
}

// A chunk the reader has no use for, claiming a gigabyte in a 60-byte file: the reader skips it
// and fails at the end of the data, without setting memory aside for what the chunk claims
// (that took a second and a gigabyte per file).
TEST_F(ImageTest, AnUnusedChunkLongerThanTheFileCostsNoMemory) {
  const std::vector<uint8_t> png = PngSignatureAndHeader(16, 16, 8, 3);
  for (const char* type : {"sPLT", "iCCP", "tEXt", "zTXt", "iTXt", "eXIf"}) {
    SCOPED_TRACE(type);
    std::vector<uint8_t> v = png;
    // The length says 1 GiB but twelve bytes follow. The limit of 64 MiB leaves room for the
    // library's own buffers and is far below what the chunk claims.
    PutBe32(v, 0x40000000);
    v.insert(v.end(), type, type + 4);
    v.insert(v.end(), {'a', 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    ExpectRefusedWithin(ReadPngMemory, v, 64 * 1024);
  }
}

}  // namespace
