// Filters that compute each destination pixel from a source plane: tiling (the source repeated,
// turned and scaled about the area's centre), gradation (the mean of four neighbours) and mosaic
// (cells of one colour, the mean of the cell's corners).
#include <cstdlib>
#include <cstring>

#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/filter/filter.h"
#include "graphics/filter/filter_frame.h"

using namespace filter;

namespace {

// Channels of a destination/source pixel-size pair: 4 bytes on both sides mix all four bytes,
// 3 or 4 bytes otherwise bytes 0-2, 2 bytes the RGB555 fields, 1 byte the index.
struct Channels {
  // Bytes per pixel on each side; count stays 0 for a pair that cannot be mixed, which is what
  // Supported tests.
  int db = 0, sb = 0, count = 0;
  bool rgb555 = false;
  bool Supported() const { return count != 0; }
  void Read(const uint8_t* p, int* ch) const {
    if (rgb555) {
      const int v = Load16(p);
      ch[0] = v & 31;
      ch[1] = v >> 5 & 31;
      ch[2] = v >> 10 & 31;
    } else {
      for (int c = 0; c < count; ++c) ch[c] = p[c];
    }
  }
  // Bytes at or past count keep their old value, so a 3-channel write into a 4-byte pixel leaves
  // byte 3 alone. An RGB555 write clears bit 15.
  void Write(uint8_t* p, const int* ch) const {
    if (rgb555) Store16(p, static_cast<uint16_t>(ch[0] | ch[1] << 5 | ch[2] << 10));
    else
      for (int c = 0; c < count; ++c) p[c] = static_cast<uint8_t>(ch[c]);
  }
};

Channels ChannelsFor(const Plane* dst, const Plane* src) {
  Channels k;
  k.db = PixelBytes(dst);
  k.sb = PixelBytes(src);
  if (k.db == 4 && k.sb == 4) k.count = 4;
  else if ((k.db == 3 || k.db == 4) && (k.sb == 3 || k.sb == 4)) k.count = 3;
  else if (k.db == 2 && k.sb == 2) k.count = 3, k.rgb555 = true;
  else if (k.db == 1 && k.sb == 1) k.count = 1;
  return k;
}

// v mod n taken into 0..n - 1.
inline int Wrap(int v, int n) {
  // The remainder takes the sign of v, so for n = 8 a v of -1 gives -1, which becomes 7.
  const int m = v % n;
  return m < 0 ? m + n : m;
}

}  // namespace

// Walks the destination row by row while stepping a 16.16 source position, u across and v down.
// Pixels are copied whole and not mixed, hence the demand for equal depths.
int TilePlane(Plane* dst, int x, int y, int w, int h, const Plane* src, int sx, int sy, int sw, int sh, int angle,
              int zoom) {
  if (zoom == 0) zoom = 1;
  if (!dst || !src || dst->depth != src->depth) return 0;
  Area d, s;
  if (!ClipIndependent(dst, x, y, w, h, src, sx, sy, sw, sh, &d, &s)) return 0;
  const int bytes = PixelBytes(dst);
  if (bytes == 0) return 1;
  FilterSource from;
  if (!from.Take(dst, src, s)) return 0;
  // The table index wraps at 2048, and the cosine is the sine read 512 entries, a quarter turn,
  // further on. The unsigned add cannot overflow for a large angle.
  const int64_t sn = g_sine_table[angle & 2047], cs = g_sine_table[(static_cast<uint32_t>(angle) + 512u) & 2047];
  // A cs equal to zoom gives 65536, one source pixel per destination pixel; a zoom twice as large
  // gives 32768, so the source appears doubled.
  const uint32_t cstep = static_cast<uint32_t>(cs * 65536 / zoom);
  const uint32_t sstep = static_cast<uint32_t>(sn * 65536 / zoom);
  // Starting half the area back makes the steps cancel at destination pixel (hw, hh), which
  // therefore samples source pixel (0, 0).
  const int hw = d.w >> 1, hh = d.h >> 1;
  // Positions wrap in 32 bits, as the stepping adds do.
  uint32_t row_u = static_cast<uint32_t>(-hw) * cstep + static_cast<uint32_t>(-hh) * sstep;
  uint32_t row_v = static_cast<uint32_t>(-hh) * cstep - static_cast<uint32_t>(-hw) * sstep;
  for (int j = 0; j < d.h; ++j, row_u += sstep, row_v += cstep) {
    uint8_t* out = GetPixelAddressUnchecked(dst, d.x, d.y + j);
    uint32_t u = row_u, v = row_v;
    for (int i = 0; i < d.w; ++i, out += bytes, u += cstep, v -= sstep) {
      // The signed shift rounds down, so a position just below zero becomes -1 and wraps to the
      // last column or row instead of repeating pixel 0.
      std::memcpy(out, from.At(Wrap(static_cast<int32_t>(u) >> 16, s.w), Wrap(static_cast<int32_t>(v) >> 16, s.h)),
                  bytes);
    }
  }
  NoteWritten(dst, d);
  return 1;
}

// The pixel's own value enters the mean only at the area's edges, where it stands in for each
// neighbour that would lie outside.
int GradationPlane(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h) {
  if (!dst || !src) return 0;
  Area d, s;
  if (!ClipCopyFrame(dst, x, y, src, sx, sy, w, h, &d, &s)) return 0;
  const Channels k = ChannelsFor(dst, src);
  if (!k.Supported()) return 1;
  FilterSource from;
  if (!from.Take(dst, src, s)) return 0;
  for (int j = 0; j < d.h; ++j) {
    const uint8_t* row = from.At(0, j);
    const uint8_t* up = j > 0 ? Down(row, from.plane, -1) : row;
    const uint8_t* down = j + 1 < d.h ? Down(row, from.plane) : row;
    uint8_t* out = GetPixelAddressUnchecked(dst, d.x, d.y + j);
    for (int i = 0; i < d.w; ++i, out += k.db) {
      const int64_t at = static_cast<int64_t>(i) * k.sb;
      const int64_t left = i > 0 ? at - k.sb : at, right = i + 1 < d.w ? at + k.sb : at;
      int a[4], b[4], c[4], e[4];
      k.Read(row + left, a);
      k.Read(row + right, b);
      k.Read(up + at, c);
      k.Read(down + at, e);
      // The sum is at most 4 * 255, and the shift drops the fraction: 10, 11, 11, 11 gives 43 >> 2
      // = 10.
      for (int n = 0; n < k.count; ++n) a[n] = (a[n] + b[n] + c[n] + e[n]) >> 2;
      k.Write(out, a);
    }
  }
  NoteWritten(dst, d);
  return 1;
}

int MosaicPlane(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, int cell_w, int cell_h) {
  auto cell = [](int v) {
    // Widened first, because the absolute value of the smallest int does not fit in an int; the
    // next line clamps it. Sizes 0, 1 and -1 all become 1.
    const int64_t a = std::llabs(static_cast<int64_t>(v));
    return a < 2 ? 1 : a > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(a);
  };
  const int cw = cell(cell_w), ch = cell(cell_h);
  if (cw == 1 && ch == 1) return CopyArea(dst, x, y, src, sx, sy, w, h);
  if (!dst || !src) return 0;
  Area d, s;
  if (!ClipCopyFrame(dst, x, y, src, sx, sy, w, h, &d, &s)) return 0;
  const Channels k = ChannelsFor(dst, src);
  if (!k.Supported()) return 1;
  FilterSource from;
  if (!from.Take(dst, src, s)) return 0;
  const int W = d.w, H = d.h;
  // A 64-bit counter, since adding a huge cell height to the band start could overflow an int.
  for (int64_t band = 0; band < H; band += ch) {
    const int y0 = static_cast<int>(band);
    // A band cut off by the lower edge uses its top row twice. With H = 10 and ch = 4, the band at
    // 8 reads row 8 only, while the band at 4 reads rows 4 and 7.
    const int yb = ch - 1 < H - y0 ? y0 + ch - 1 : y0;
    const uint8_t* top = from.At(0, y0);
    const uint8_t* bottom = from.At(0, yb);
    uint8_t* out = GetPixelAddressUnchecked(dst, d.x, d.y + y0);
    int x0 = 0;
    int a[4], b[4], c[4], e[4];
    // Whole cells only; comparing with W - x0 avoids overflow in x0 + cw.
    for (; cw <= W - x0; x0 += cw) {
      const int64_t l = static_cast<int64_t>(x0) * k.sb, r = static_cast<int64_t>(x0 + cw - 1) * k.sb;
      k.Read(top + l, a);
      k.Read(top + r, b);
      k.Read(bottom + l, c);
      k.Read(bottom + r, e);
      for (int n = 0; n < k.count; ++n) a[n] = (a[n] + b[n] + c[n] + e[n]) >> 2;
      for (int i = 0; i < cw; ++i) k.Write(out + static_cast<int64_t>(x0 + i) * k.db, a);
    }
    // The narrower cell left at the right edge has no right corners, so it averages the two on its
    // left. With W = 10 and cw = 4 it covers columns 8 and 9.
    if (x0 < W) {
      const int64_t l = static_cast<int64_t>(x0) * k.sb;
      k.Read(top + l, a);
      k.Read(bottom + l, c);
      for (int n = 0; n < k.count; ++n) a[n] = (a[n] + c[n]) >> 1;
      for (int i = x0; i < W; ++i) k.Write(out + static_cast<int64_t>(i) * k.db, a);
    }
    // Only the band's first row is computed; the rest are copies of it, so this must follow both
    // cell steps.
    for (int j = y0 + 1; j - y0 < ch && j < H; ++j)
      std::memcpy(GetPixelAddressUnchecked(dst, d.x, d.y + j), out, static_cast<size_t>(W) * k.db);
  }
  NoteWritten(dst, d);
  return 1;
}
