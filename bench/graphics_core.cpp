// Graphics core hot paths against their references:
//   PNG / JPEG load          vs the bare library decoding the same bytes into a buffer
//   gclear / plain copy      vs memset / memcpy of the same bytes (1280 x 720 x 32)
//   text, plain and anti-aliased: glyphs per second with the glyph cache warm, vs pixman
//                            compositing as many glyph-sized a8 masks of one colour (what drawing
//                            a cached glyph costs at least)
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>
extern "C" {
#include <jpeglib.h>
}

#include "fs/file_system_config.h"
#include "graphics/core/font.h"
#include "graphics/core/image_file.h"
#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "core/config.h"
#include "platform/arena.h"

namespace {

// Shared by the test planes and the reference buffers, so both sides handle equal amounts: a
// packed row takes 1280 * 3 = 3840 bytes at 24 bits and 1280 * 4 = 5120 at 32, which makes
// 2,764,800 or 3,686,400 bytes a picture.
constexpr int kW = 1280, kH = 720;

// The caller owns the plane and must hand it to DeletePlane. The set-up sits here so that a
// benchmark picked out by a filter can run alone; ArenaInit must therefore stay callable more than
// once.
Plane* TestPicture(int depth) {
  ArenaInit();
  if (!g_multiply_table) BuildMathTables();
  Plane* p = NewPlane(kW, kH, depth);
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = GetRowAddress(p, y);
    // The fill runs over the whole pitch, padding included, and depends on nothing but the
    // position, so runs are comparable. For y = 1, i = 40 it gives (280 + 3) ^ 1 = 282, stored as
    // 26.
    for (int i = 0; i < p->pitch; ++i) row[i] = static_cast<uint8_t>((i * 7 + y * 3) ^ (i >> 5));
  }
  return p;
}

// A file that can't be opened gives an empty vector rather than an error.
std::vector<uint8_t> FileBytes(const char* path) {
  std::vector<uint8_t> v;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
  }
  return v;
}

// The picture is encoded on the first call and kept until exit. Callers fetch the bytes ahead of
// their timed loop, so the encoding isn't measured.
const std::vector<uint8_t>& PngBytes() {
  static std::vector<uint8_t> bytes = [] {
    Plane* p = TestPicture(24);
    // The file is left in place because the file-loading benchmarks open it again by this path.
    WritePng("/tmp/bench_graphics_core.png", p, nullptr);
    DeletePlane(p);
    return FileBytes("/tmp/bench_graphics_core.png");
  }();
  return bytes;
}

const std::vector<uint8_t>& JpegBytes() {
  static std::vector<uint8_t> bytes = [] {
    Plane* p = TestPicture(24);
    WriteJpeg("/tmp/bench_graphics_core.jpg", p, nullptr, 90);
    DeletePlane(p);
    return FileBytes("/tmp/bench_graphics_core.jpg");
  }();
  return bytes;
}

void BM_PngLoad_Engine(benchmark::State& state) {
  const auto& bytes = PngBytes();
  // The plane is freed within the pass, so the time covers its allocation and release as well as
  // the decoding.
  for (auto _ : state) DeletePlane(ReadPngMemory(bytes.data(), bytes.size()));
}
BENCHMARK(BM_PngLoad_Engine)->Unit(benchmark::kMillisecond);

// The bare library at its fastest: the low-level API writing B, G, R rows straight into a buffer
// that is kept for the whole run.
void PngReadRows(png_structp png, png_infop info, std::vector<uint8_t>& out) {
  png_read_info(png, info);
  png_set_bgr(png);
  // Must follow the png_set_ calls: it makes png_get_rowbytes report the size of a row after the
  // transformations, which the buffer and the row pointers are built on.
  png_read_update_info(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // Both callers pass 1280 * 720 * 3 bytes, which a 24-bit picture fits exactly, so the timed
  // passes don't reallocate.
  if (out.size() < row_bytes * h) out.resize(row_bytes * h);
  std::vector<png_bytep> rows(h);
  // libpng wants one pointer per row. Spacing them row_bytes apart packs the picture without gaps:
  // row 2 starts at byte 7680.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.data() + y * row_bytes;
  png_read_image(png, rows.data());
  // Reads on to the end chunk, so the whole file is parsed; the null drops whatever information
  // follows the pixels.
  png_read_end(png, nullptr);
}

// A cursor over borrowed bytes, which must outlive the read. pos stays at or below size, so size -
// pos can't wrap.
struct MemoryReader {
  const uint8_t* data;
  size_t size, pos;
};
void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
  MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // The callback has no return value, so a short read is reported through png_error, which doesn't
  // return but jumps to the caller's setjmp. With 10 bytes left, a request for 10 passes and one
  // for 11 jumps.
  if (r->size - r->pos < n) png_error(png, "short");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void BM_PngLoad_BareLibpng(benchmark::State& state) {
  const auto& bytes = PngBytes();
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3);
  for (auto _ : state) {
    // A read struct serves one picture, so its creation and destruction belong to the cost of a
    // pass. With null handlers libpng prints its errors and then jumps.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Has to be set before reading starts: a libpng error resumes here with a non-zero value, and
    // the structs are freed on that path too.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      state.SkipWithError("libpng");
      break;
    }
    MemoryReader reader{bytes.data(), bytes.size(), 0};
    png_set_read_fn(png, &reader, ReadFromMemory);
    PngReadRows(png, info, out);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PngLoad_BareLibpng)->Unit(benchmark::kMillisecond);

// Through the file layer, against the bare library reading the same file with stdio.
void BM_PngLoadFile_Engine(benchmark::State& state) {
  // Called for its side effect of writing the file that the loop opens.
  PngBytes();
  g_file_system = 3;
  for (auto _ : state) DeletePlane(ReadPng("/tmp/bench_graphics_core.png"));
}
BENCHMARK(BM_PngLoadFile_Engine)->Unit(benchmark::kMillisecond);

void BM_PngLoadFile_BareLibpng(benchmark::State& state) {
  PngBytes();
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3);
  for (auto _ : state) {
    // Opened anew for each pass because ReadPng, the counterpart, is also given a path and not an
    // open file.
    FILE* f = std::fopen("/tmp/bench_graphics_core.png", "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The file is tested first, so a failed open takes the same clean-up path before libpng
    // touches f.
    if (!f || setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      if (f) std::fclose(f);
      state.SkipWithError("libpng");
      break;
    }
    png_init_io(png, f);
    PngReadRows(png, info, out);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PngLoadFile_BareLibpng)->Unit(benchmark::kMillisecond);

void BM_JpegLoad_Engine(benchmark::State& state) {
  const auto& bytes = JpegBytes();
  for (auto _ : state) DeletePlane(ReadJpegMemory(bytes.data(), bytes.size()));
}
BENCHMARK(BM_JpegLoad_Engine)->Unit(benchmark::kMillisecond);

void BM_JpegLoad_BareLibjpeg(benchmark::State& state) {
  const auto& bytes = JpegBytes();
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3);
  for (auto _ : state) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    // The handlers must be in place before jpeg_create_decompress, which can itself report errors.
    // The standard ones end the process on a fatal error, so no failure branch follows.
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&c, TRUE);
    c.dct_method = JDCT_FLOAT;  // the engine's choice, so both sides do the same work
#ifdef JCS_EXTENSIONS
    // Output settings belong between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which acts on them. Without the extension the rows come out as R, G,
    // B, still three bytes a pixel, so the buffer fits either way.
    c.out_color_space = JCS_EXT_BGR;
#endif
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
      JSAMPROW row = out.data() + static_cast<size_t>(c.output_scanline) * kW * 3;
      jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_JpegLoad_BareLibjpeg)->Unit(benchmark::kMillisecond);

void BM_Clear_Engine(benchmark::State& state) {
  g_multithreading = static_cast<int>(state.range(0));
  Plane* p = TestPicture(32);
  for (auto _ : state) ClearPlaneRect(p, 0, 0, kW, kH, 0x80402010u);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p->pitch) * kH);
  DeletePlane(p);
}
BENCHMARK(BM_Clear_Engine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Clear_Memset(benchmark::State& state) {
  std::vector<uint8_t> buf(static_cast<size_t>(kW) * kH * 4);
  for (auto _ : state) {
    // memset repeats a single byte, while the engine's clear takes a 32-bit colour.
    std::memset(buf.data(), 0x40, buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Clear_Memset)->Unit(benchmark::kMicrosecond);

void BM_Copy_Engine(benchmark::State& state) {
  g_multithreading = static_cast<int>(state.range(0));
  Plane* src = TestPicture(32);
  Plane* dst = TestPicture(32);
  for (auto _ : state) CopyBlit(dst, 0, 0, src, 0, 0, kW, kH);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src->pitch) * kH);
  DeletePlane(src);
  DeletePlane(dst);
}
BENCHMARK(BM_Copy_Engine)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Copy_Memcpy(benchmark::State& state) {
  // Both buffers are written on construction, so their pages are already mapped when timing
  // starts.
  std::vector<uint8_t> a(static_cast<size_t>(kW) * kH * 4, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_Copy_Memcpy)->Unit(benchmark::kMicrosecond);

// Has to agree with the length of the text drawn below, 17 + 10 characters, as both text
// benchmarks turn passes into glyphs per second with it.
constexpr int kTextGlyphs = 27;

// Argument: the font flags (0 plain, 0x10 anti-aliased).
void BM_Text_Glyphs(benchmark::State& state) {
  ArenaInit();
  InitFonts();
  FontDesc d{};
  GetFontDesc(0, &d);
  // Replaces the flags instead of adding to them, so an argument of 0 really drops what font 0 had
  // set.
  d.flags = static_cast<int32_t>(state.range(0));
  SetFontDesc(0, &d);
  Plane* p = TestPicture(32);
  // 27 characters: 17 of ASCII, then 10 kana ("あいうえお" twice).
  const char* text =
      "Score 0123456789 \x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8";
  // This untimed draw does two jobs: it shows that the font can draw, and it brings the glyphs
  // into the cache before the loop.
  if (!DrawPlaneText(p, 10, 10, text, 0, 0xFF)) {
    state.SkipWithError("no font");
    DeletePlane(p);
    return;
  }
  for (auto _ : state) DrawPlaneText(p, 10, 10, text, 0, 0xFF);
  state.SetItemsProcessed(state.iterations() * kTextGlyphs);
  DeletePlane(p);
  FreeFonts();
}
BENCHMARK(BM_Text_Glyphs)->Arg(0)->Arg(kFontAntialias)->Unit(benchmark::kMicrosecond);

// The reference: as many cells of the default font's height, half as wide for the ASCII run, each
// an 8-bit coverage mask composited OVER the same picture in one colour.
void BM_Text_PixmanMasks(benchmark::State& state) {
  ArenaInit();
  InitFonts();
  FontDesc d{};
  GetFontDesc(0, &d);
  FreeFonts();
  const int h = d.height > 0 ? d.height : 16;
  Plane* p = TestPicture(32);
  // pixman draws straight into the plane's pixels without copying them, so the plane must outlive
  // this image; hence the unref before DeletePlane at the end.
  pixman_image_t* dst =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, p->width, p->height, reinterpret_cast<uint32_t*>(p->bits), p->pitch);
  const pixman_color_t white{0xffff, 0xffff, 0xffff, 0xffff};
  pixman_image_t* colour = pixman_image_create_solid_fill(&white);
  // Rounds up to a multiple of four: a height of 18 gives (18 + 3) & ~3 = 20.
  const int stride = (h + 3) & ~3;  // pixman's rows are whole words
  std::vector<uint8_t> coverage(static_cast<size_t>(stride) * h, 0x80);
  pixman_image_t* mask =
      pixman_image_create_bits(PIXMAN_a8, h, h, reinterpret_cast<uint32_t*>(coverage.data()), stride);
  for (auto _ : state) {
    int x = 10;
    for (int i = 0; i < kTextGlyphs; ++i) {
      // With h = 16 the first 17 cells are 8 wide and the other ten 16, so the run goes from x =
      // 10 to 10 + 136 + 160 = 306.
      const int w = i < 17 ? h / 2 : h;
      pixman_image_composite32(PIXMAN_OP_OVER, colour, mask, dst, 0, 0, 0, 0, x, 10, w, h);
      x += w;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTextGlyphs);
  pixman_image_unref(mask);
  pixman_image_unref(colour);
  pixman_image_unref(dst);
  DeletePlane(p);
}
BENCHMARK(BM_Text_PixmanMasks)->Unit(benchmark::kMicrosecond);

}  // namespace
