// What the filters share: areas, the three clipping rules, the filter key, pixel stepping.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "graphics/core/plane.h"

namespace filter {

struct Area {
  int x, y, w, h;
};

// Whole bytes per pixel; 0 for planes of 1 and 4 bits.
inline int PixelBytes(const Plane* p) { return p->depth >> 3; }

// In place: (x, y, w, h) within the plane's clip rectangle; false when that is empty.
bool ClipInPlace(const Plane* plane, int x, int y, int w, int h, Area* out);
// Copy frame: the destination (x, y, w, h) within the destination's clip rectangle, the source moved
// alike and kept inside the source plane, the destination moved back to match. Both areas come back
// with equal sizes; false when either is empty.
bool ClipCopyFrame(const Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, Area* d, Area* s);
// Independent: each rectangle within its own bounds, neither following the other.
bool ClipIndependent(const Plane* dst, int x, int y, int w, int h, const Plane* src, int sx, int sy, int sw, int sh,
                     Area* d, Area* s);

// Whether two planes' pixels overlap in memory (a plane shares them with itself).
bool SharePixels(const Plane* a, const Plane* b);

// The area of dst a filter wrote, for the view page's change map (page_changes.h).
void NoteWritten(const Plane* dst, const Area& a);
// CopyBlit, its destination noted as written.
int CopyArea(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h);

// A private copy of an area of a plane, in host memory, seen as a plane of the area's size whose
// (0, 0) is the area's top-left pixel. A filter that writes the plane it reads takes its source
// from such a copy, so an in-place run gives exactly the result of a run from a copy.
struct AreaCopy {
  Plane plane;
  std::unique_ptr<uint8_t[]> bytes;
  // False when the memory cannot be had. Planes of 8 bits or more only.
  bool Take(const Plane* p, const Area& a);
};

// The source a filter reads: src itself, or a copy of its area a when src shares pixels with dst.
// `plane` and the area's corner (`x`, `y`) locate the area's pixels; false when a needed copy
// cannot be made.
struct FilterSource {
  const Plane* plane = nullptr;
  int x = 0, y = 0;
  AreaCopy copy;
  bool Take(const Plane* dst, const Plane* src, const Area& a);
  const uint8_t* At(int dx, int dy) const { return GetPixelAddressUnchecked(plane, x + dx, y + dy); }
};

inline bool Keyed(uint32_t key) { return (key >> 24) == 0; }
// The pixel-form of a key for a pixel size: 4 and 3 bytes the low 24 bits, 2 bytes the RGB555 word,
// 1 byte the index.
uint32_t KeyForm(uint32_t key, int bytes);
// Whether the pixel at p (of the given size) equals a key in pixel form.
inline bool MatchesKey(const uint8_t* p, int bytes, uint32_t form) {
  switch (bytes) {
    case 4:
    case 3: return (p[0] | p[1] << 8 | p[2] << 16) == static_cast<int>(form);
    case 2: return (p[0] | p[1] << 8) == static_cast<int>(form);
    default: return p[0] == form;
  }
}

// Row steps: rows are stored bottom-up, so the next row down is -pitch away.
inline uint8_t* Down(uint8_t* row, const Plane* p, int n = 1) { return row - static_cast<int64_t>(p->pitch) * n; }
inline const uint8_t* Down(const uint8_t* row, const Plane* p, int n = 1) {
  return row - static_cast<int64_t>(p->pitch) * n;
}

inline uint32_t Load24(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace filter
