// In-place filters of one area: fire, noise, slice, scroll and monotone. The random ones draw from
// FilterRandom in a fixed order, so their pixels are a function of the thread's generator state.
#include <algorithm>
#include <cstring>

#include "graphics/core/page.h"
#include "graphics/core/parallel.h"
#include "graphics/filter/filter.h"
#include "graphics/filter/filter_frame.h"

using namespace filter;

// SetMonotoneRamp fills these three tables and MonotonePlane looks them up by brightness. They are
// shared by all threads and hold zeros until the first fill, which would turn the pixels black.
uint8_t g_monotone_ramp_r[256];
uint8_t g_monotone_ramp_g[256];
uint8_t g_monotone_ramp_b[256];

namespace {

inline uint8_t DecByte(uint8_t v) { return v ? v - 1 : 0; }

// One step of fire decay for a pixel, copied from `from` to `to`.
void Decay(const uint8_t* from, uint8_t* to, int bytes) {
  switch (bytes) {
    // A one-byte pixel fades by 2 a step, while the wider formats lose 1 per channel; both stop at
    // 0.
    case 1: to[0] = from[0] >= 2 ? from[0] - 2 : 0; break;
    case 2: {
      const int v = Load16(from);
      int out = 0;
      // Only the three five-bit fields are rebuilt, so the top bit comes out clear.
      for (int shift = 0; shift <= 10; shift += 5) {
        const int f = v >> shift & 31;
        out |= (f ? f - 1 : 0) << shift;
      }
      Store16(to, static_cast<uint16_t>(out));
      break;
    }
    default: {
      uint8_t tmp[4];
      for (int c = 0; c < bytes; ++c) tmp[c] = DecByte(from[c]);
      std::memcpy(to, tmp, bytes);
      break;
    }
  }
}

}  // namespace

int FirePlane(Plane* plane, int x, int y, int w, int h) {
  if (!plane) return 0;
  Area a;
  if (!ClipInPlace(plane, x, y, w, h, &a) || a.h < 2) return 0;
  const int bytes = PixelBytes(plane);
  if (bytes == 0) return 1;
  // Going from top to bottom, each row is read before the next pass overwrites it, so the fire
  // rises exactly one row per call. The reverse order would carry the bottom row all the way up.
  for (int row = 1; row < a.h; ++row) {
    const uint8_t* from = GetPixelAddressUnchecked(plane, a.x, a.y + row);
    uint8_t* up = GetPixelAddressUnchecked(plane, a.x, a.y + row - 1);
    for (int i = 0; i < a.w; ++i) {
      uint8_t value[4];
      Decay(from + static_cast<int64_t>(i) * bytes, value, bytes);
      // The drift is -1, 0 or 1, dropped to 0 where it would leave the area. Two pixels may land
      // on one target, where the later wins, and a target that none hits keeps its old value.
      int m = FilterRandom() % 3 - 1;
      if (i + m < 0 || i + m >= a.w) m = 0;
      std::memcpy(up + static_cast<int64_t>(i + m) * bytes, value, bytes);
    }
  }
  NoteWritten(plane, Area{a.x, a.y, a.w, a.h - 1});  // the bottom row is only read
  return 1;
}

int NoisePlane(Plane* plane, int x, int y, int w, int h, int amount) {
  if (amount <= 0) return 1;
  if (!plane) return 0;
  Area a;
  if (!ClipInPlace(plane, x, y, w, h, &a)) return 0;
  const int bytes = PixelBytes(plane);
  if (bytes < 2) return 1;
  // The threshold sets both how many pixels brighten and by how much: amount 55 gives 200, so
  // values 201 to 255 add 1 to 55. For two-byte pixels it becomes 25 on a scale of 31.
  int t = amount > 255 ? 0 : 255 - amount;
  if (bytes == 2) t >>= 3;
  const int mask = bytes == 2 ? 0x1F : 0xFF;
  for (int row = 0; row < a.h; ++row) {
    uint8_t* p = GetPixelAddressUnchecked(plane, a.x, a.y + row);
    // Only two numbers are drawn per row, a start and a step. The pixel values then follow by
    // wrapping addition: 250 with step 10 gives 250, 4, 14.
    int m = FilterRandom() & mask;
    const int s = FilterRandom() & mask;
    for (int i = 0; i < a.w; ++i, p += bytes) {
      if (m > t) {
        const int add = m - t;
        if (bytes == 2) {
          const int v = Load16(p);
          int out = v & 0x8000;
          for (int shift = 0; shift <= 10; shift += 5) out |= std::min(31, (v >> shift & 31) + add) << shift;
          Store16(p, static_cast<uint16_t>(out));
        } else {
          // Only the three colour bytes change; a fourth byte is left as it was.
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255, p[c] + add));
        }
      }
      m = (m + s) & mask;
    }
  }
  NoteWritten(plane, a);
  return 1;
}

int SlicePlane(Plane* plane, int x, int y, int w, int h, int amount) {
  if (amount <= 0) return 1;
  if (!plane) return 0;
  Area a;
  if (!ClipInPlace(plane, x, y, w, h, &a)) return 0;
  const int bytes = PixelBytes(plane);
  // The largest shift is amount / 256 of the width: 320 pixels at amount 64 give 80. The cap at
  // 256 keeps it within the row.
  const int c = static_cast<int>((static_cast<int64_t>(a.w) * std::min(amount, 256)) >> 8);
  // Below one pixel of largest shift there is no shift to draw.
  if (bytes == 0 || c == 0) return 1;
  const int64_t row_bytes = static_cast<int64_t>(a.w) * bytes;
  for (int row = 0; row < a.h; ++row) {
    uint8_t* p = GetPixelAddressUnchecked(plane, a.x, a.y + row);
    // The shift runs from -c to c - 1 pixels. At -c equal to the full width nothing is moved and
    // the whole row is cleared.
    const int64_t f = static_cast<int64_t>(FilterRandom() % (2 * c) - c) * bytes;
    if (f > 0) {
      // The ranges overlap, hence memmove, and the vacated bytes may be cleared only after the
      // move has read them.
      std::memmove(p + f, p, static_cast<size_t>(row_bytes - f));
      std::memset(p, 0, static_cast<size_t>(f));
    } else if (f < 0) {
      std::memmove(p, p - f, static_cast<size_t>(row_bytes + f));
      std::memset(p + row_bytes + f, 0, static_cast<size_t>(-f));
    }
  }
  NoteWritten(plane, a);
  return 1;
}

int ScrollPlane(Plane* plane, int x, int y, int w, int h, int dx, int dy) {
  if (!plane) return 0;
  Area a;
  if (!ClipInPlace(plane, x, y, w, h, &a)) return 0;
  // The remainder keeps the sign of dx, so a negative one is lifted into 0 to a.w - 1: -3 in a
  // width of 10 becomes 7. The divisor is not zero because the clipped area is not empty.
  dx %= a.w;
  if (dx < 0) dx += a.w;
  dy %= a.h;
  if (dy < 0) dy += a.h;
  if (dx == 0 && dy == 0) return 1;
  // The pieces wrap around and would read pixels already overwritten, so they are all taken from a
  // snapshot of the area.
  Plane* tmp = NewPlane(a.w, a.h, plane->depth);
  if (!tmp) return 0;
  CopyBlit(tmp, 0, 0, plane, a.x, a.y, a.w, a.h);
  const int l = a.x, t = a.y, W = a.w, H = a.h;
  if (dy == 0) {
    // A positive dx moves the picture left: with W = 10 and dx = 3, columns 3 to 9 go to 0 to 6,
    // and columns 0 to 2 wrap to 7 to 9.
    CopyBlit(plane, l, t, tmp, dx, 0, W - dx, H);
    CopyBlit(plane, l + W - dx, t, tmp, 0, 0, dx, H);
  } else if (dx == 0) {
    CopyBlit(plane, l, t, tmp, 0, dy, W, H - dy);
    CopyBlit(plane, l, t + H - dy, tmp, 0, 0, W, dy);
  } else {
    // With both shifts set, the snapshot is cut at (dx, dy) into four blocks that swap places
    // diagonally.
    CopyBlit(plane, l, t, tmp, dx, dy, W - dx, H - dy);
    CopyBlit(plane, l + W - dx, t, tmp, 0, dy, dx, H - dy);
    CopyBlit(plane, l, t + H - dy, tmp, dx, 0, W - dx, dy);
    CopyBlit(plane, l + W - dx, t + H - dy, tmp, 0, 0, dx, dy);
  }
  DeletePlane(tmp);
  NoteWritten(plane, a);
  return 1;
}

int SetMonotoneRamp(uint32_t rgb1, uint32_t rgb2) {
  auto fill = [&](uint8_t* ramp, int shift) {
    const int a = rgb1 >> shift & 0xFF, b = rgb2 >> shift & 0xFF;
    // Both ends are exact, and the division truncates toward zero: from 200 to 100, entry 128 is
    // 200 - 50 = 150.
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(a + i * (b - a) / 255);
  };
  fill(g_monotone_ramp_r, 16);
  fill(g_monotone_ramp_g, 8);
  fill(g_monotone_ramp_b, 0);
  return 1;
}

int MonotonePlane(Plane* plane, int x, int y, int w, int h) {
  if (!plane) return 0;
  const int bytes = PixelBytes(plane);
  if (bytes < 2) return 0;
  Area a;
  if (!ClipInPlace(plane, x, y, w, h, &a)) return 0;
  uint8_t* top = GetPixelAddressUnchecked(plane, a.x, a.y);
  const int64_t pitch = plane->pitch;
  // Each row writes only its own pixels and merely reads the ramps, so the order in which rows run
  // does not matter.
  ParallelMemoryRows(a.h, static_cast<int64_t>(a.w) * bytes, [&](int row) {
    uint8_t* p = top - pitch * row;
    if (bytes == 2) {
      for (int i = 0; i < a.w; ++i, p += 2) {
        const int v = Load16(p);
        // The weights scale five-bit channels straight to a ramp index: white sums to 16711635,
        // giving 254, so the index stays within the table.
        const int L = ((v >> 10 & 31) * 161184 + (v >> 5 & 31) * 316446 + (v & 31) * 61455) >> 16;
        Store16(p, static_cast<uint16_t>((g_monotone_ramp_r[L] >> 3) << 10 | (g_monotone_ramp_g[L] >> 3) << 5 |
                                         (g_monotone_ramp_b[L] >> 3)));
      }
    } else {
      for (int i = 0; i < a.w; ++i, p += bytes) {
        // The weights add up to 65536, so white gives exactly 255. Bytes are stored blue, green,
        // red.
        const int L = (p[2] * 19595 + p[1] * 38470 + p[0] * 7471) >> 16;
        p[0] = g_monotone_ramp_b[L];
        p[1] = g_monotone_ramp_g[L];
        p[2] = g_monotone_ramp_r[L];
      }
    }
  });
  NoteWritten(plane, a);
  return 1;
}
