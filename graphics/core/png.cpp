// PNG reading through libpng over the file layer, and writing.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "graphics/core/image_file.h"
#include "graphics/core/image_io.h"
#include "graphics/core/pixel_access.h"

namespace {

void ReadPngData(png_structp png, png_bytep out, size_t length) {
  ImageSource* src = static_cast<ImageSource*>(png_get_io_ptr(png));
  if (src->Read(out, length) != length) png_error(png, "read past the end of the data");
}

// Library warnings and error texts are dropped; errors leave through the jump buffer.
void PngWarning(png_structp, png_const_charp) {}
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Plane* plane = nullptr;
};

// Deflate packs at most this many bytes into one.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Whether the bytes left can hold the picture's data at all: its rows as stored, and a filter
// byte before each row of a picture that is not interlaced. A file that claims millions of rows
// in a few bytes is refused before anything is made for it.
bool RoomForRows(ImageSource& src, png_uint_32 width, png_uint_32 height, int file_depth, int color_type,
                 bool interlaced) {
  const int64_t size = src.Size(), at = src.Tell();
  if (size < 0 || at < 0 || at > size) return true;  // no size to go by: the library's own checks
  const int channels = color_type == PNG_COLOR_TYPE_RGB          ? 3
                       : color_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                 : 1;
  const uint64_t row = (uint64_t{width} * static_cast<uint64_t>(file_depth) * channels + 7) / 8;
  const uint64_t need = uint64_t{height} * (row + (interlaced ? 0 : 1));
  return static_cast<uint64_t>(size - at) * kMaxDeflateRatio >= need;
}

Plane* ReadPngFrom(ImageSource& src) {
  uint8_t sig[8];
  if (!src.ReadExact(sig, 8) || png_sig_cmp(sig, 0, 8) != 0 || !src.Seek(0)) return nullptr;
  // Everything that must survive a longjmp lives in this heap record.
  PngReadState* st = new PngReadState();
  st->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!st->png) {
    delete st;
    return nullptr;
  }
  st->info = png_create_info_struct(st->png);
  if (!st->info) {
    png_destroy_read_struct(&st->png, nullptr, nullptr);
    delete st;
    return nullptr;
  }
  if (setjmp(png_jmpbuf(st->png))) {
    png_destroy_read_struct(&st->png, &st->info, nullptr);
    DeletePlane(st->plane);
    delete st;
    return nullptr;
  }
  png_set_read_fn(st->png, &src, ReadPngData);
  // Refuse pictures no plane could hold before the library allocates for them.
  png_set_user_limits(st->png, 0x7FFFFFF, 0x7FFFFFF);
  // Only IHDR, PLTE, tRNS and IDAT make the picture. Every other chunk is skipped as read: the
  // library would set its claimed length aside first (a gigabyte for a few bytes of file).
  png_set_keep_unknown_chunks(st->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(st->png, st->info);
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  png_get_IHDR(st->png, st->info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  const int file_depth = bit_depth;
  if (bit_depth == 16) {
    png_set_strip_16(st->png);
    bit_depth = 8;
  } else if (bit_depth == 2 || bit_depth == 4) {
    png_set_packing(st->png);
    bit_depth = 8;
  }
  const bool trns = png_get_valid(st->png, st->info, PNG_INFO_tRNS) != 0;
  int depth = 0;
  bool palette_from_plte = false, grey_ramp = false;
  switch (color_type) {
    case PNG_COLOR_TYPE_PALETTE:
      if (trns) {
        png_set_palette_to_rgb(st->png);
        png_set_tRNS_to_alpha(st->png);
        png_set_bgr(st->png);
        depth = 32;
      } else {
        depth = bit_depth;
        palette_from_plte = true;
      }
      break;
    case PNG_COLOR_TYPE_GRAY:
      if (trns) {
        if (file_depth < 8) png_set_expand_gray_1_2_4_to_8(st->png);
        png_set_gray_to_rgb(st->png);
        png_set_tRNS_to_alpha(st->png);
        png_set_bgr(st->png);
        depth = 32;
      } else {
        depth = bit_depth;
        grey_ramp = true;
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      png_set_gray_to_rgb(st->png);
      png_set_bgr(st->png);
      depth = 32;
      break;
    case PNG_COLOR_TYPE_RGB:
      png_set_bgr(st->png);
      if (trns) {
        png_set_tRNS_to_alpha(st->png);
        depth = 32;
      } else {
        depth = 24;
      }
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      png_set_bgr(st->png);
      depth = 32;
      break;
    default: png_error(st->png, "colour type");
  }
  // Before the library sizes its row buffers for the picture.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) png_error(st->png, "size");
  if (!ImageSizeAllowed(width, height, depth)) png_error(st->png, "size");
  if (!RoomForRows(src, width, height, file_depth, color_type, interlace != PNG_INTERLACE_NONE))
    png_error(st->png, "size");
  const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(st->png) : 1;
  png_read_update_info(st->png, st->info);
  // The library writes every row (or fails and the plane is dropped): no clearing first.
  st->plane = NewPlaneUncleared(static_cast<int>(width), static_cast<int>(height), depth);
  if (!st->plane) png_error(st->png, "plane");
  // The library must produce exactly the plane's row bytes.
  const size_t row_bytes = png_get_rowbytes(st->png, st->info);
  const size_t plane_row = (static_cast<size_t>(width) * static_cast<size_t>(depth) + 7) / 8;
  if (row_bytes != plane_row) png_error(st->png, "row size");
  RGBQUAD* table = GetPlaneColorTable(st->plane);
  if (palette_from_plte) {
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(st->png, st->info, &plte, &count) && plte) {
      if (count > st->plane->table_size) count = st->plane->table_size;
      for (int i = 0; i < count; ++i) table[i] = RGBQUAD{plte[i].blue, plte[i].green, plte[i].red, 0};
    }
  } else if (grey_ramp) {
    int levels = 1 << file_depth;
    if (levels > st->plane->table_size) levels = st->plane->table_size;
    int max = (1 << (file_depth > 8 ? 8 : file_depth)) - 1;
    for (int i = 0; i < levels; ++i) {
      uint8_t v = static_cast<uint8_t>(i * 255 / max);
      table[i] = RGBQUAD{v, v, v, 0};
    }
  }
  // Row by row into the plane (each pass of an interlaced picture over the same rows): nothing is
  // allocated besides the plane.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y)
      png_read_row(st->png, GetRowAddress(st->plane, static_cast<int>(y)), nullptr);
  png_read_end(st->png, nullptr);
  png_destroy_read_struct(&st->png, &st->info, nullptr);
  Plane* plane = st->plane;
  delete st;
  return plane;
}

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> converted;
};

}  // namespace

Plane* ReadPng(const char* path) {
  if (!path) return nullptr;
  ImageSource src;
  src.file = GfxOpenFile(path);
  if (!src.file) return nullptr;
  Plane* plane = ReadPngFrom(src);
  GfxCloseFile(src.file);
  return plane;
}

Plane* ReadPngMemory(const uint8_t* data, size_t size) {
  if (!data) return nullptr;
  ImageSource src;
  src.data = data;
  src.size = size;
  return ReadPngFrom(src);
}

// 8-bit planes become palette PNGs, 24-bit RGB and 32-bit RGBA, all from the plane's own bytes.
// Planes of 1, 4 and 16 bits have no such form and are written as RGB through their colours.
int WritePng(const char* path, const Plane* plane, const RECT* rect) {
  if (!path || !plane) return 0;
  RECT area = RECT{0, 0, plane->width, plane->height};
  if (rect) area = RectIntersect(area, *rect);
  if (RectIsEmpty(area)) return 0;
  const int w = area.right - area.left, h = area.bottom - area.top;
  ImageSink sink;
  if (!sink.Open(path)) return 0;
  PngWriteState* st = new PngWriteState();
  st->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (st->png) st->info = png_create_info_struct(st->png);
  if (!st->png || !st->info) {
    png_destroy_write_struct(&st->png, nullptr);
    delete st;
    sink.Abort();
    return 0;
  }
  if (setjmp(png_jmpbuf(st->png))) {
    png_destroy_write_struct(&st->png, &st->info);
    delete st;
    sink.Abort();
    return 0;
  }
  png_init_io(st->png, sink.f);
  const int depth = plane->depth;
  int color_type = depth == 8 ? PNG_COLOR_TYPE_PALETTE : depth == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(st->png, st->info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    png_color plte[256];
    int n = plane->color_count < 256 ? plane->color_count : 256;
    if (n > plane->table_size) n = plane->table_size;
    if (n < 1) n = 1;
    const RGBQUAD* table = GetPlaneColorTable(plane);
    for (int i = 0; i < n; ++i) plte[i] = png_color{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue};
    png_set_PLTE(st->png, st->info, plte, n);
  }
  png_write_info(st->png, st->info);
  st->rows.resize(static_cast<size_t>(h));
  if (depth == 8 || depth == 24 || depth == 32) {
    png_set_bgr(st->png);
    for (int i = 0; i < h; ++i)
      st->rows[static_cast<size_t>(i)] = GetPixelAddressUnchecked(plane, area.left, area.top + i);
  } else {
    st->converted.resize(static_cast<size_t>(w) * 3 * static_cast<size_t>(h));
    for (int i = 0; i < h; ++i) {
      uint8_t* out = st->converted.data() + static_cast<size_t>(i) * w * 3;
      for (int x = 0; x < w; ++x) {
        uint32_t rgb = ReadPixelRgb(plane, area.left + x, area.top + i);
        out[3 * x] = static_cast<uint8_t>(rgb >> 16);
        out[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(rgb);
      }
      st->rows[static_cast<size_t>(i)] = out;
    }
  }
  png_write_image(st->png, st->rows.data());
  png_write_end(st->png, nullptr);
  png_destroy_write_struct(&st->png, &st->info);
  delete st;
  return sink.Commit() ? 1 : 0;
}
