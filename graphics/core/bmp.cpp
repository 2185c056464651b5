// BMP reading (Windows 40-byte and OS/2 12-byte headers, with or without the file header) and
// uncompressed writing.
#include <cstring>
#include <vector>

#include "graphics/core/image_file.h"
#include "graphics/core/image_io.h"
#include "graphics/core/palette.h"
#include "graphics/core/pixel_access.h"

namespace {

// Turns a BMP stream into a new bottom-up plane, and a plane or part of one into a BMP file. Both
// readers wrap their input in an ImageSource and share one path: the headers and colour table are
// validated first, leaving the source at the pixels, then the pixels are read straight into the
// plane's block and flipped if the file was stored top-down. The writer builds the complete file
// in one zeroed buffer before it opens the output. Multi-byte fields go through the byte-wise
// little-endian helpers, so neither host byte order nor alignment matters.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  // The top byte is widened to unsigned before its shift, since a value of 128 or more shifted by
  // 24 would not fit a signed int.
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

struct BmpInfo {
  BITMAPINFOHEADER header;  // as a 40-byte header (core headers widened)
  bool top_down;
  int colors;  // entries in the file's colour table
  std::vector<RGBQUAD> table;
  int64_t pixel_offset;  // absolute position of the pixels, or -1: straight after the table
};

// Reads the headers and colour table and validates them; leaves the source at the pixel data.
bool ReadBmpInfo(ImageSource& src, BmpInfo* info) {
  int64_t start = src.Tell();
  if (start < 0) return false;
  uint8_t fh[14];
  info->pixel_offset = -1;
  // The file header is optional: without the BM mark the source goes back to the start and the
  // same bytes are read as the info header. The stored pixel offset counts from that start, not
  // from the beginning of the stream.
  if (src.ReadExact(fh, 14) && fh[0] == 'B' && fh[1] == 'M') {
    info->pixel_offset = start + Le32(fh + 10);
  } else if (!src.Seek(start)) {
    return false;
  }
  uint8_t h[40];
  if (!src.ReadExact(h, 4)) return false;
  // The size field tells the two header kinds apart. Its four bytes stay in h, so the rest is read
  // at h + 4 and the offsets below count from the header's start.
  uint32_t size = Le32(h);
  BITMAPINFOHEADER& bi = info->header;
  bi = BITMAPINFOHEADER{};
  bool core = false;
  if (size == 12) {
    if (!src.ReadExact(h + 4, 8)) return false;
    core = true;
    bi.biSize = 40;
    bi.biWidth = Le16(h + 4);
    bi.biHeight = Le16(h + 6);
    bi.biPlanes = Le16(h + 8);
    bi.biBitCount = Le16(h + 10);
  } else if (size == 40) {
    if (!src.ReadExact(h + 4, 36)) return false;
    bi.biSize = 40;
    bi.biWidth = static_cast<int32_t>(Le32(h + 4));
    bi.biHeight = static_cast<int32_t>(Le32(h + 8));
    bi.biPlanes = Le16(h + 12);
    bi.biBitCount = Le16(h + 14);
    bi.biCompression = Le32(h + 16);
    bi.biSizeImage = Le32(h + 20);
    bi.biClrUsed = Le32(h + 32);
    bi.biClrImportant = Le32(h + 36);
  } else {
    return false;
  }
  const int depth = bi.biBitCount;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return false;
  // INT32_MIN is refused because negating it below would overflow.
  if (bi.biWidth <= 0 || bi.biHeight == 0 || bi.biHeight == INT32_MIN) return false;
  info->top_down = bi.biHeight < 0;
  if (info->top_down) bi.biHeight = -bi.biHeight;

  // Bit fields: only the plain layouts (X1R5G5B5, X8R8G8B8) are accepted, and read as plain.
  if (bi.biCompression == kBiBitfields) {
    // The three masks follow the 40-byte header, so reading them also moves the source on to the
    // colour table.
    uint8_t m[12];
    if (!src.ReadExact(m, 12)) return false;
    uint32_t r = Le32(m), g = Le32(m + 4), b = Le32(m + 8);
    bool plain555 = depth == 16 && r == 0x7C00 && g == 0x03E0 && b == 0x001F;
    bool plain888 = depth == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF;
    if (!plain555 && !plain888) return false;
    bi.biCompression = kBiRgb;
  } else if (bi.biCompression != kBiRgb) {
    return false;
  }

  // A core header has no colour count, so its depth fixes it: 4 bits give 1 << 4 = 16 entries, of
  // three bytes each instead of four.
  int n = core ? (depth <= 8 ? 1 << depth : 0) : GetColorTableSize(&bi);
  if (n > 256) return false;
  info->colors = n;
  info->table.assign(static_cast<size_t>(n), RGBQUAD{});
  for (int i = 0; i < n; ++i) {
    uint8_t e[4] = {0, 0, 0, 0};
    if (!src.ReadExact(e, core ? 3 : 4)) return false;
    info->table[static_cast<size_t>(i)] = RGBQUAD{e[0], e[1], e[2], static_cast<uint8_t>(core ? 0 : e[3])};
  }
  // The seek comes last because the table is read from directly behind the headers, wherever the
  // pixels lie.
  if (info->pixel_offset >= 0 && !src.Seek(info->pixel_offset)) return false;
  return true;
}

Plane* ReadBmpFrom(ImageSource& src) {
  BmpInfo info;
  if (!ReadBmpInfo(src, &info)) return nullptr;
  const BITMAPINFOHEADER& bi = info.header;
  // A file too short for its pixels is refused before anything is allocated.
  const uint64_t pitch = (static_cast<uint64_t>(bi.biWidth) * bi.biBitCount + 31) / 32 * 4;
  const uint64_t computed = pitch * static_cast<uint64_t>(bi.biHeight);
  // A declared size counts only when it is non-zero and smaller than the computed one. A 10 x 4
  // image at 24 bits has a pitch of (240 + 31) / 32 * 4 = 32 bytes and 128 in all; a declared 100
  // reads 100 and leaves 28 to be zeroed.
  const uint64_t need = bi.biSizeImage != 0 && bi.biSizeImage < computed ? bi.biSizeImage : computed;
  const int64_t size = src.Size(), pos = src.Tell();
  if (size < 0 || pos < 0 || static_cast<uint64_t>(size - pos) < need) return nullptr;
  if (!ImageSizeAllowed(static_cast<uint64_t>(bi.biWidth), static_cast<uint64_t>(bi.biHeight), bi.biBitCount))
    return nullptr;
  // The read below fills the pixel block; whatever a short declared size leaves is zeroed after it.
  Plane* plane = NewPlaneUncleared(bi.biWidth, bi.biHeight, bi.biBitCount);
  if (!plane) return nullptr;
  if (plane->depth <= 8) {
    // The copy is bounded by both tables. A file with no entries leaves the plane's own colour
    // count alone.
    int keep = info.colors < plane->table_size ? info.colors : plane->table_size;
    if (keep > 0) std::memcpy(GetPlaneColorTable(plane), info.table.data(), static_cast<size_t>(keep) * 4);
    if (info.colors > 0) {
      plane->color_count = keep;
      plane->info->biClrUsed = plane->info->biClrImportant = static_cast<uint32_t>(keep);
    }
  }
  // Only whole rows the plane can hold are read; a short file is refused.
  if (src.Read(plane->bits, static_cast<size_t>(need)) != need) {
    DeletePlane(plane);
    return nullptr;
  }
  const uint64_t image = static_cast<uint64_t>(plane->pitch) * static_cast<uint64_t>(plane->height);
  if (need < image) std::memset(plane->bits + need, 0, static_cast<size_t>(image - need));
  // The flip runs after the tail is zeroed, so cleared bytes move with their rows. Rows swap from
  // both ends inward; with five rows, 0 and 4 then 1 and 3 change places and row 2 stays.
  if (info.top_down) {
    std::vector<uint8_t> tmp(static_cast<size_t>(plane->pitch));
    for (int a = 0, b = plane->height - 1; a < b; ++a, --b) {
      uint8_t* ra = plane->bits + static_cast<int64_t>(a) * plane->pitch;
      uint8_t* rb = plane->bits + static_cast<int64_t>(b) * plane->pitch;
      std::memcpy(tmp.data(), ra, tmp.size());
      std::memcpy(ra, rb, tmp.size());
      std::memcpy(rb, tmp.data(), tmp.size());
    }
  }
  return plane;
}

}  // namespace

Plane* ReadBmp(const char* path) {
  if (!path) return nullptr;
  ImageSource src;
  src.file = GfxOpenFile(path);
  if (!src.file) return nullptr;
  Plane* plane = ReadBmpFrom(src);
  GfxCloseFile(src.file);
  if (plane) {
    std::strncpy(plane->file, path, sizeof plane->file - 1);
    // strncpy writes no terminator when the path fills the field, so a long path is cut and ended
    // here.
    plane->file[sizeof plane->file - 1] = 0;
  }
  return plane;
}

Plane* ReadBmpMemory(const uint8_t* data, size_t size) {
  if (!data) return nullptr;
  ImageSource src;
  src.data = data;
  src.size = size;
  return ReadBmpFrom(src);
}

int WriteBmp(const char* path, const Plane* plane, const RECT* rect) {
  if (!path || !plane) return 0;
  RECT area = RECT{0, 0, plane->width, plane->height};
  // The area is cut to the plane, which the unchecked pixel reads below depend on.
  if (rect) area = RectIntersect(area, *rect);
  if (RectIsEmpty(area)) return 0;
  const int w = area.right - area.left, h = area.bottom - area.top, depth = plane->depth;
  const int colors = depth <= 8 ? plane->color_count : 0;
  const uint64_t row_size = (static_cast<uint64_t>(w) * depth + 31) / 32 * 4;
  const uint64_t image = row_size * static_cast<uint64_t>(h);
  // 54 is the 14-byte file header plus the 40-byte info header; the colour table follows at four
  // bytes an entry.
  const uint64_t offset = 54 + 4 * static_cast<uint64_t>(colors);
  // The file size is stored in a 32-bit field, so a larger result is refused before anything is
  // allocated.
  if (offset + image > 0xFFFFFFFFu) return 0;
  // The zero fill matters: header fields not set below, compression among them, stay 0, row
  // padding is clean, and the sub-byte packing only ORs bits in.
  std::vector<uint8_t> buf(static_cast<size_t>(offset + image), 0);
  uint8_t* p = buf.data();
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, static_cast<uint32_t>(offset + image));
  Put32(p + 10, static_cast<uint32_t>(offset));
  Put32(p + 14, 40);
  Put32(p + 18, static_cast<uint32_t>(w));
  Put32(p + 22, static_cast<uint32_t>(h));
  Put16(p + 26, 1);
  Put16(p + 28, static_cast<uint32_t>(depth));
  Put32(p + 34, static_cast<uint32_t>(image));
  Put32(p + 46, static_cast<uint32_t>(colors));
  Put32(p + 50, static_cast<uint32_t>(colors));
  if (colors) GetPlanePalette(plane, 0, static_cast<uint32_t>(colors), reinterpret_cast<uint32_t*>(p + 54));
  for (int i = 0; i < h; ++i) {
    // The height is written positive, so rows go bottom-up: the area's top row lands last in the
    // file.
    uint8_t* out = p + offset + row_size * static_cast<uint64_t>(h - 1 - i);
    const int y = area.top + i;
    if (depth >= 8) {
      std::memcpy(out, GetPixelAddressUnchecked(plane, area.left, y), static_cast<size_t>(w) * (depth / 8));
    } else {
      // Sub-byte rows are re-packed so that an area starting inside a byte still starts at bit 7.
      for (int x = 0; x < w; ++x) {
        uint32_t v = ReadRawPixel(plane, area.left + x, y);
        // The leftmost pixel takes the highest bits. At depth 1, x = 10 goes to byte 1, bit 5; at
        // depth 4, x = 3 goes to the low half of byte 1.
        if (depth == 1) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (v & 1) << (7 - (x & 7)));
        else out[x >> 1] = static_cast<uint8_t>(out[x >> 1] | (v & 15) << ((x & 1) ? 0 : 4));
      }
    }
  }
  ImageSink sink;
  if (!sink.Open(path)) return 0;
  // A short write aborts the sink, and success is reported only once Commit succeeds.
  if (std::fwrite(buf.data(), 1, buf.size(), sink.f) != buf.size()) {
    sink.Abort();
    return 0;
  }
  return sink.Commit() ? 1 : 0;
}
