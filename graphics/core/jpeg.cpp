// JPEG reading through libjpeg over the file layer, and writing at a given quality.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "graphics/core/image_file.h"
#include "graphics/core/image_io.h"
#include "graphics/core/pixel_access.h"
#include "graphics/core/math_tables.h"

namespace {

// Larger than a disk block on purpose: the decoder slows down at every buffer boundary.
constexpr size_t kJpegBufferSize = 64 * 1024;

struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void JpegOutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);  // formatted and dropped
}

void JpegErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

struct JpegSource {
  jpeg_source_mgr pub;
  ImageSource* file;
  JOCTET* buffer;
  bool start_of_file;
};

void InitJpegSource(j_decompress_ptr cinfo) { reinterpret_cast<JpegSource*>(cinfo->src)->start_of_file = true; }

boolean FillJpegInput(j_decompress_ptr cinfo) {
  JpegSource* s = reinterpret_cast<JpegSource*>(cinfo->src);
  ImageSource* src = s->file;
  if (!src->file) {
    // Bytes already in memory: hand the library the rest of them as they are.
    const size_t n = src->pos < src->size ? src->size - src->pos : 0;
    if (n == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    s->pub.next_input_byte = src->data + src->pos;
    s->pub.bytes_in_buffer = n;
    src->pos = src->size;
    return TRUE;
  }
  size_t n = src->Read(s->buffer, kJpegBufferSize);
  // Running out of data always ends the load: a truncated file fails instead of being padded.
  if (n == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipJpegInput(j_decompress_ptr cinfo, long count) {
  JpegSource* s = reinterpret_cast<JpegSource*>(cinfo->src);
  if (count <= 0) return;
  while (count > static_cast<long>(s->pub.bytes_in_buffer)) {
    count -= static_cast<long>(s->pub.bytes_in_buffer);
    FillJpegInput(cinfo);
  }
  s->pub.next_input_byte += count;
  s->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermJpegSource(j_decompress_ptr) {}

void SetJpegSource(j_decompress_ptr cinfo, ImageSource* file) {
  if (!cinfo->src) {
    JpegSource* s = static_cast<JpegSource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSource)));
    s->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kJpegBufferSize));
    cinfo->src = &s->pub;
  }
  JpegSource* s = reinterpret_cast<JpegSource*>(cinfo->src);
  s->pub.init_source = InitJpegSource;
  s->pub.fill_input_buffer = FillJpegInput;
  s->pub.skip_input_data = SkipJpegInput;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = TermJpegSource;
  s->pub.bytes_in_buffer = 0;
  s->pub.next_input_byte = nullptr;
  s->file = file;
}

// A Huffman-coded scan spends at least one bit on each block of a component it covers, so a file
// with fewer bits than its largest component has blocks cannot hold the picture its header claims
// (a header claiming 8192 x 8192 in a few hundred bytes would cost a plane of hundreds of
// megabytes and load as a grey picture). Arithmetic coding can describe a flat picture in a few
// bytes, so it is let through.
bool FileCanHoldPicture(j_decompress_ptr cinfo, int64_t file_size) {
  if (cinfo->arith_code || file_size < 0) return true;
  uint64_t blocks = 0;
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    const jpeg_component_info& c = cinfo->comp_info[ci];
    const uint64_t n = static_cast<uint64_t>(c.width_in_blocks) * c.height_in_blocks;
    if (n > blocks) blocks = n;
  }
  return static_cast<uint64_t>(file_size) * 8 >= blocks;
}

struct JpegReadState {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  Plane* plane = nullptr;
};

Plane* ReadJpegFrom(ImageSource& src) {
  JpegReadState* st = new JpegReadState();
  st->cinfo.err = jpeg_std_error(&st->err.pub);
  st->err.pub.error_exit = JpegErrorExit;
  st->err.pub.output_message = JpegOutputMessage;
  if (setjmp(st->err.jump)) {
    jpeg_destroy_decompress(&st->cinfo);
    DeletePlane(st->plane);
    delete st;
    return nullptr;
  }
  jpeg_create_decompress(&st->cinfo);
  SetJpegSource(&st->cinfo, &src);
  jpeg_read_header(&st->cinfo, TRUE);
  if (!FileCanHoldPicture(&st->cinfo, src.Size())) ERREXIT(&st->cinfo, JERR_INPUT_EOF);
  st->cinfo.dct_method = JDCT_FLOAT;
  // Four-component pictures (CMYK, YCCK) have no plane form.
  if (st->cinfo.num_components != 1 && st->cinfo.num_components != 3) ERREXIT(&st->cinfo, JERR_BAD_J_COLORSPACE);
  const bool rgb = st->cinfo.out_color_space == JCS_RGB;
  if (!rgb) st->cinfo.out_color_space = JCS_GRAYSCALE;
#ifdef JCS_EXTENSIONS
  // The library can write B, G, R itself, straight in the plane's order.
  const bool swap = false;
  if (rgb) st->cinfo.out_color_space = JCS_EXT_BGR;
#else
  const bool swap = rgb;
#endif
  jpeg_calc_output_dimensions(&st->cinfo);
  if (st->cinfo.output_width > 0x7FFFFFFF || st->cinfo.output_height > 0x7FFFFFFF)
    ERREXIT(&st->cinfo, JERR_IMAGE_TOO_BIG);
  if (!ImageSizeAllowed(st->cinfo.output_width, st->cinfo.output_height, rgb ? 24 : 8))
    ERREXIT(&st->cinfo, JERR_IMAGE_TOO_BIG);
  // The library writes every row (or fails and the plane is dropped): no clearing first.
  st->plane = NewPlaneUncleared(static_cast<int>(st->cinfo.output_width), static_cast<int>(st->cinfo.output_height),
                                rgb ? 24 : 8);
  if (!st->plane) ERREXIT(&st->cinfo, JERR_OUT_OF_MEMORY);
  if (!rgb) {
    RGBQUAD* table = GetPlaneColorTable(st->plane);
    for (int i = 0; i < 256; ++i)
      table[i] = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  }
  jpeg_start_decompress(&st->cinfo);
  if (st->cinfo.output_components != (rgb ? 3 : 1)) ERREXIT(&st->cinfo, JERR_BAD_J_COLORSPACE);
  while (st->cinfo.output_scanline < st->cinfo.output_height) {
    JSAMPROW row = GetRowAddress(st->plane, static_cast<int>(st->cinfo.output_scanline));
    jpeg_read_scanlines(&st->cinfo, &row, 1);
    if (swap) {
      // The library gives R, G, B; planes hold B, G, R.
      for (JDIMENSION x = 0; x < st->cinfo.output_width; ++x) {
        uint8_t t = row[3 * x];
        row[3 * x] = row[3 * x + 2];
        row[3 * x + 2] = t;
      }
    }
  }
  jpeg_finish_decompress(&st->cinfo);
  jpeg_destroy_decompress(&st->cinfo);
  Plane* plane = st->plane;
  delete st;
  return plane;
}

struct JpegWriteState {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
};

}  // namespace

Plane* ReadJpeg(const char* path) {
  if (!path) return nullptr;
  ImageSource src;
  src.file = GfxOpenFile(path);
  if (!src.file) return nullptr;
  Plane* plane = ReadJpegFrom(src);
  GfxCloseFile(src.file);
  return plane;
}

Plane* ReadJpegMemory(const uint8_t* data, size_t size) {
  if (!data) return nullptr;
  ImageSource src;
  src.data = data;
  src.size = size;
  return ReadJpegFrom(src);
}

int WriteJpeg(const char* path, const Plane* plane, const RECT* rect, int quality) {
  if (!path || !plane) return 0;
  RECT area = RECT{0, 0, plane->width, plane->height};
  if (rect) area = RectIntersect(area, *rect);
  if (RectIsEmpty(area)) return 0;
  // Planes of 1 or 4 bits per pixel have no rows in this form.
  if (plane->depth < 8) return 0;
  const int w = area.right - area.left, h = area.bottom - area.top;
  if (w > 65500 || h > 65500) return 0;
  ImageSink sink;
  if (!sink.Open(path)) return 0;
  JpegWriteState* st = new JpegWriteState();
  st->cinfo.err = jpeg_std_error(&st->err.pub);
  st->err.pub.error_exit = JpegErrorExit;
  st->err.pub.output_message = JpegOutputMessage;
  if (setjmp(st->err.jump)) {
    jpeg_destroy_compress(&st->cinfo);
    delete st;
    sink.Abort();
    return 0;
  }
  jpeg_create_compress(&st->cinfo);
  jpeg_stdio_dest(&st->cinfo, sink.f);
  st->cinfo.image_width = static_cast<JDIMENSION>(w);
  st->cinfo.image_height = static_cast<JDIMENSION>(h);
  st->cinfo.input_components = 3;
  st->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&st->cinfo);
  jpeg_set_quality(&st->cinfo, quality, TRUE);
  jpeg_start_compress(&st->cinfo, TRUE);
  JSAMPROW row = static_cast<JSAMPROW>((*st->cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&st->cinfo),
                                                                     JPOOL_IMAGE, static_cast<size_t>(w) * 3));
  const RGBQUAD* table = GetPlaneColorTable(plane);
  const uint32_t* rgb555 = g_rgb555_table;
  for (int i = 0; i < h; ++i) {
    const uint8_t* s = GetPixelAddressUnchecked(plane, area.left, area.top + i);
    for (int x = 0; x < w; ++x) {
      uint8_t r, g, b;
      switch (plane->depth) {
        case 8: {
          const RGBQUAD& q = table[s[x]];
          r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
          break;
        }
        case 16: {
          uint32_t v = rgb555[(s[2 * x] | s[2 * x + 1] << 8) & 0x7FFF];
          r = static_cast<uint8_t>(v >> 16), g = static_cast<uint8_t>(v >> 8), b = static_cast<uint8_t>(v);
          break;
        }
        case 24: b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2]; break;
        default: b = s[4 * x], g = s[4 * x + 1], r = s[4 * x + 2]; break;
      }
      row[3 * x] = r;
      row[3 * x + 1] = g;
      row[3 * x + 2] = b;
    }
    jpeg_write_scanlines(&st->cinfo, &row, 1);
  }
  jpeg_finish_compress(&st->cinfo);
  jpeg_destroy_compress(&st->cinfo);
  delete st;
  return sink.Commit() ? 1 : 0;
}
