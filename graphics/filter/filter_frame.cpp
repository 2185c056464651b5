// The filters' shared clipping rules, key conversion and random generator.
#include "graphics/filter/filter_frame.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <new>

#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "graphics/filter/filter.h"

namespace filter {

namespace {

// A rectangle from 64-bit edges, intersected with bounds; false when empty.
bool Intersect(int64_t l, int64_t t, int64_t r, int64_t b, const RECT& bounds, RECT* out) {
  l = std::max<int64_t>(l, bounds.left);
  t = std::max<int64_t>(t, bounds.top);
  r = std::min<int64_t>(r, bounds.right);
  b = std::min<int64_t>(b, bounds.bottom);
  // Past this test all four edges lie within bounds, so narrowing them to 32 bits loses nothing. A
  // negative width or height also ends here, as its right edge falls before its left.
  if (l >= r || t >= b) return false;
  *out = RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
  return true;
}

Area ToArea(const RECT& r) { return Area{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

RECT Whole(const Plane* p) { return RECT{0, 0, p->width, p->height}; }

}  // namespace

bool ClipInPlace(const Plane* plane, int x, int y, int w, int h, Area* out) {
  RECT r;
  // The sum is widened first: x = 2147483000 with w = 1000 would overflow an int.
  if (!Intersect(x, y, static_cast<int64_t>(x) + w, static_cast<int64_t>(y) + h, plane->clip, &r)) return false;
  *out = ToArea(r);
  return true;
}

bool ClipCopyFrame(const Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h, Area* d, Area* s) {
  RECT dr, sr;
  if (!Intersect(x, y, static_cast<int64_t>(x) + w, static_cast<int64_t>(y) + h, dst->clip, &dr)) return false;
  // The source start moves by what the clip cut off the destination: with x = -10, sx = 5 and a
  // clip starting at 0, sl becomes 15.
  const int64_t sl = static_cast<int64_t>(sx) + dr.left - x, st = static_cast<int64_t>(sy) + dr.top - y;
  // The source is cut by its whole plane, not by its clip. What is lost on its left or top then
  // pushes the destination on: sl = -3 with dr.left = 10 makes the destination start at 13.
  if (!Intersect(sl, st, sl + (dr.right - dr.left), st + (dr.bottom - dr.top), Whole(src), &sr)) return false;
  *s = ToArea(sr);
  *d = Area{static_cast<int>(dr.left + (sr.left - sl)), static_cast<int>(dr.top + (sr.top - st)), s->w, s->h};
  return true;
}

bool ClipIndependent(const Plane* dst, int x, int y, int w, int h, const Plane* src, int sx, int sy, int sw, int sh,
                     Area* d, Area* s) {
  RECT dr, sr;
  if (!Intersect(x, y, static_cast<int64_t>(x) + w, static_cast<int64_t>(y) + h, dst->clip, &dr)) return false;
  if (!Intersect(sx, sy, static_cast<int64_t>(sx) + sw, static_cast<int64_t>(sy) + sh, Whole(src), &sr)) return false;
  *d = ToArea(dr);
  *s = ToArea(sr);
  return true;
}

bool SharePixels(const Plane* a, const Plane* b) {
  if (a == b) return true;
  const uint8_t* a0 = a->bits;
  const uint8_t* b0 = b->bits;
  const uint8_t* a1 = a0 + static_cast<int64_t>(a->pitch) * a->height;
  const uint8_t* b1 = b0 + static_cast<int64_t>(b->pitch) * b->height;
  // Two half-open byte ranges overlap when each starts before the other ends. std::less orders
  // pointers into unrelated buffers, which the built-in operator does not promise.
  return std::less<const uint8_t*>()(a0, b1) && std::less<const uint8_t*>()(b0, a1);
}

void NoteWritten(const Plane* dst, const Area& a) {
  NotePageArea(dst, a.x, a.y, static_cast<int64_t>(a.x) + a.w, static_cast<int64_t>(a.y) + a.h);
}

int CopyArea(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int w, int h) {
  const int result = CopyBlit(dst, x, y, src, sx, sy, w, h);
  // The copy stays inside its destination cut to the clip.
  Area a;
  if (dst && src && ClipInPlace(dst, x, y, w, h, &a)) NoteWritten(dst, a);
  return result;
}

bool AreaCopy::Take(const Plane* p, const Area& a) {
  const int64_t row_bytes = static_cast<int64_t>(a.w) * (p->depth >> 3);
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, stored as 16.
  const int64_t pitch = (row_bytes + 3) & ~int64_t{3};
  if (a.w <= 0 || a.h <= 0 || pitch > INT32_MAX) return false;
  bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(pitch * a.h)]);
  if (!bytes) return false;
  // The depth and other descriptive fields carry over; the storage, size and clip are then
  // replaced to describe the copy alone.
  plane = *p;
  plane.bits = bytes.get();
  plane.pitch = static_cast<int32_t>(pitch);
  plane.width = a.w;
  plane.height = a.h;
  plane.clip = RECT{0, 0, a.w, a.h};
  // The two pitches may differ, so rows are copied singly. Addresses are unchecked: the area must
  // already lie inside p.
  for (int y = 0; y < a.h; ++y)
    std::memcpy(GetRowAddress(&plane, y), GetPixelAddressUnchecked(p, a.x, a.y + y), static_cast<size_t>(row_bytes));
  return true;
}

bool FilterSource::Take(const Plane* dst, const Plane* src, const Area& a) {
  if (!SharePixels(dst, src)) {
    plane = src;
    x = a.x;
    y = a.y;
    return true;
  }
  if (!copy.Take(src, a)) return false;
  // This points into the object itself, so a FilterSource must stay where it is once taken.
  plane = &copy.plane;
  x = y = 0;
  return true;
}

uint32_t KeyForm(uint32_t key, int bytes) {
  switch (bytes) {
    case 4:
    case 3: return key & 0xFFFFFF;
    // The top five bits of each channel are kept: 0xFF8040 gives 31, 16 and 8, packed as 0x7E08.
    case 2: return ((key >> 19) & 0x1F) << 10 | ((key >> 11) & 0x1F) << 5 | ((key >> 3) & 0x1F);
    default: return key & 0xFF;
  }
}

}  // namespace filter

int FilterRandom() {
  // Each thread has its own sequence from the same start, so the first call on any thread returns
  // 41. The arithmetic wraps at 32 bits and results span 0 to 32767.
  thread_local uint32_t state = 1;
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}
