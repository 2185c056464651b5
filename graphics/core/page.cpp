#include "graphics/core/page.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graphics/core/palette.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/pixel_access.h"
#include "core/config.h"

int g_view_page = 0;
int g_active_page = 0;
int g_origin_x = 0;
int g_origin_y = 0;
RECT g_dirty_rects[kMaxDirtyRects];
int g_dirty_rect_count = 0;
std::recursive_mutex g_page_lock;

namespace {

// "SetViewPage : パラメータが範囲外です。" / "SetActivePage : パラメータが範囲外です。"
const char kViewPageRange[] =
    "SetViewPage : \x83p\x83\x89\x83\x81\x81[\x83^\x82\xAA\x94\xCD\x88\xCD\x8AO\x82\xC5\x82\xB7\x81"
    "B";
const char kActivePageRange[] =
    "SetActivePage : \x83p\x83\x89\x83\x81\x81[\x83^\x82\xAA\x94\xCD\x88\xCD\x8AO\x82\xC5\x82\xB7\x81"
    "B";

RECT Clamp64(int64_t l, int64_t t, int64_t r, int64_t b) {
  auto c = [](int64_t v) { return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  return RECT{c(l), c(t), c(r), c(b)};
}

// One row span of the dirty copy: target pixels [x0, x1) of row `row`.
void CopyDirtySpan(Plane* dst, const Plane* src, int row, int x0, int x1, int dx_to_src, int dy_to_src) {
  const int w = x1 - x0;
  const int sx = x0 + dx_to_src, sy = row + dy_to_src;
  if (dst->depth == src->depth) {
    if (dst->depth >= 8) {
      std::memcpy(GetPixelAddressUnchecked(dst, x0, row), GetPixelAddressUnchecked(src, sx, sy),
                  static_cast<size_t>(w) * (dst->depth / 8));
    } else {
      for (int i = 0; i < w; ++i) WriteRawPixel(dst, x0 + i, row, ReadRawPixel(src, sx + i, sy));
    }
    return;
  }
  if (src->depth == 8 && (dst->depth == 24 || dst->depth == 32)) {
    const RGBQUAD* table = GetPlaneColorTable(src);
    const uint8_t* s = GetPixelAddressUnchecked(src, sx, sy);
    uint8_t* d = GetPixelAddressUnchecked(dst, x0, row);
    const int step = dst->depth / 8;
    for (int i = 0; i < w; ++i, d += step) {
      const RGBQUAD& q = table[s[i]];
      d[0] = q.rgbBlue;
      d[1] = q.rgbGreen;
      d[2] = q.rgbRed;
    }
  }
}

// The union of many rectangles, row by row. The sweep down the rows keeps how many rectangles lie
// over each column; on a row where rectangles start or end, only the columns they span are looked
// at again, and the runs elsewhere carry over from the row above.
struct DirtySweep {
  std::vector<RECT> rects;      // inside the area, none empty
  std::vector<uint16_t> cover;  // per column (2048 rectangles at most)
  std::vector<int> start_cols, end_cols, start_at, end_at, bucket;
  // x0, x1 pairs, area-relative, apart and in order; room for the most a row can have.
  std::vector<int> runs, next_runs;
  int run_count = 0, next_count = 0;  // ints used
  // x0, x1 pairs of the columns that rectangles leave and come to on the current row.
  std::vector<int> changed, added;
  int changed_count = 0, added_count = 0;

  // The rectangles' columns (x0, x1 pairs, area-relative) ordered by key (0 .. h), by counting;
  // the pairs keyed k are cols[2 * at[k] .. 2 * at[k + 1]).
  template <class Key>
  void Order(int h, int left, Key key, std::vector<int>& cols, std::vector<int>& at) {
    bucket.assign(static_cast<size_t>(h) + 2, 0);
    for (const RECT& r : rects) ++bucket[static_cast<size_t>(key(r)) + 1];
    for (int k = 1; k <= h + 1; ++k) bucket[static_cast<size_t>(k)] += bucket[static_cast<size_t>(k) - 1];
    at.assign(bucket.begin(), bucket.end());
    cols.resize(2 * rects.size());
    for (const RECT& r : rects) {
      const size_t i = static_cast<size_t>(bucket[static_cast<size_t>(key(r))]++);
      cols[2 * i] = r.left - left;
      cols[2 * i + 1] = r.right - left;
    }
  }

  // Columns [x0, x1) counted once more (add 1) or once less (-1). Columns a rectangle leaves must
  // be looked at again; the ones it comes to are covered, whatever was there. Where no count
  // crosses zero (other rectangles lie over all of its columns, as where they pile up) the runs
  // stay as they are.
  void Cover(int x0, int x1, int add) {
    uint16_t* c = cover.data();
    // The count a column has when it has just come to or been left by its last rectangle.
    const uint16_t edge = add < 0 ? 0 : 1;
    int x = x0;
    bool crossed = false;
#if defined(__SSE2__)
    const __m128i step = _mm_set1_epi16(static_cast<short>(add)), at_edge = _mm_set1_epi16(static_cast<short>(edge));
    __m128i hit = _mm_setzero_si128();
    for (; x + 8 <= x1; x += 8) {
      __m128i* p = reinterpret_cast<__m128i*>(c + x);
      const __m128i v = _mm_add_epi16(_mm_loadu_si128(p), step);
      _mm_storeu_si128(p, v);
      hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, at_edge));
    }
    crossed = _mm_movemask_epi8(hit) != 0;
#endif
    for (; x < x1; ++x) {
      c[x] = static_cast<uint16_t>(c[x] + add);
      crossed |= c[x] == edge;
    }
    if (!crossed) return;
    int* list = add < 0 ? changed.data() : added.data();
    int& count = add < 0 ? changed_count : added_count;
    list[count++] = x0;
    list[count++] = x1;
  }

  // Sorts count / 2 spans (x0, x1 pairs) by x0 and joins those that overlap or touch; returns the
  // ints left. A row has few.
  static int SortAndJoin(int* ch, int count) {
    const int m = count / 2;
    for (int i = 1; i < m; ++i)
      for (int j = i; j > 0 && ch[2 * j] < ch[2 * j - 2]; --j) {
        std::swap(ch[2 * j], ch[2 * j - 2]);
        std::swap(ch[2 * j + 1], ch[2 * j - 1]);
      }
    int joined = 0;
    for (int i = 0; i < m; ++i) {
      if (joined > 0 && ch[2 * i] <= ch[2 * joined - 1]) {
        ch[2 * joined - 1] = std::max(ch[2 * joined - 1], ch[2 * i + 1]);
      } else {
        ch[2 * joined] = ch[2 * i];
        ch[2 * joined + 1] = ch[2 * i + 1];
        ++joined;
      }
    }
    return 2 * joined;
  }

  // The runs joined with the spans rectangles came to on this row.
  void AddSpans() {
    const int* add = added.data();
    const int na = SortAndJoin(added.data(), added_count);
    const int* old = runs.data();
    next_count = 0;
    int i = 0, j = 0;
    while (i < run_count || j < na) {
      const bool from_old = j >= na || (i < run_count && old[i] < add[j]);
      const int a = from_old ? old[i] : add[j], b = from_old ? old[i + 1] : add[j + 1];
      if (from_old) i += 2;
      else j += 2;
      if (next_count > 0 && a <= next_runs[static_cast<size_t>(next_count) - 1]) {
        int& end = next_runs[static_cast<size_t>(next_count) - 1];
        end = std::max(end, b);
      } else {
        next_runs[static_cast<size_t>(next_count++)] = a;
        next_runs[static_cast<size_t>(next_count++)] = b;
      }
    }
    runs.swap(next_runs);
    run_count = next_count;
    added_count = 0;
  }

  // From x on (up to end), the first column that is not covered (when covered) or is (when not);
  // four columns at a time while they are all alike, as they are along a rectangle.
  template <bool covered>
  static int SkipColumns(const uint16_t* c, int x, int end) {
    constexpr uint64_t kOnes = 0x0001000100010001u, kHigh = 0x8000800080008000u;
    for (; x + 4 <= end; x += 4) {
      uint64_t v;
      std::memcpy(&v, c + x, 8);
      // Counts stay below 0x8000, so the borrow test finds a zero lane exactly when there is one.
      if (covered ? (((v - kOnes) & ~v & kHigh) != 0) : v != 0) break;
    }
    while (x < end && (c[x] != 0) == covered) ++x;
    return x;
  }

  // Appends [a, b) to next_runs, joining it to a run that ends where it starts.
  void Emit(int a, int b) {
    if (a >= b) return;
    int* out = next_runs.data();
    if (next_count > 0 && out[next_count - 1] == a) {
      out[next_count - 1] = b;
    } else {
      out[next_count++] = a;
      out[next_count++] = b;
    }
  }

  // The runs again after rectangles left the row: the old ones outside the columns they spanned,
  // fresh ones from the counts inside.
  void Rescan() {
    int* ch = changed.data();
    const int joined = SortAndJoin(ch, changed_count) / 2;
    next_count = 0;
    const uint16_t* c = cover.data();
    const int* old = runs.data();
    int k = 0, pos = 0;
    for (int i = 0; i < joined; ++i) {
      const int cl = ch[2 * i], cr = ch[2 * i + 1];
      for (; k < run_count && old[k] < cl; k += 2) {
        Emit(std::max(old[k], pos), std::min(old[k + 1], cl));
        if (old[k + 1] > cl) break;
      }
      for (int x = cl; x < cr;) {
        x = SkipColumns<false>(c, x, cr);
        const int start = x;
        x = SkipColumns<true>(c, x, cr);
        Emit(start, x);
      }
      while (k < run_count && old[k + 1] <= cr) k += 2;
      pos = cr;
    }
    for (; k < run_count; k += 2) Emit(std::max(old[k], pos), old[k + 1]);
    runs.swap(next_runs);
    run_count = next_count;
    changed_count = 0;
  }

  // row_fn(row, runs, count) for every row of area, bottom row first: count ints of x0, x1 pairs,
  // area-relative. Planes keep their bottom row first in memory, so the copies go up through it,
  // as the processor's prefetching expects.
  template <class RowFn>
  void Run(const RECT& area, RowFn&& row_fn) {
    const int w = area.right - area.left, h = area.bottom - area.top;
    // Step k of the sweep is row bottom - 1 - k: a rectangle comes in at step bottom - r.bottom
    // and goes at step bottom - r.top.
    const int bottom = area.bottom;
    Order(
        h, area.left, [&](const RECT& r) { return bottom - r.bottom; }, start_cols, start_at);
    Order(
        h, area.left, [&](const RECT& r) { return bottom - r.top; }, end_cols, end_at);
    cover.assign(static_cast<size_t>(w), 0);
    // A row has at most w / 2 + 1 runs apart; each rectangle starts and ends once.
    runs.resize(static_cast<size_t>(w) + 2);
    next_runs.resize(static_cast<size_t>(w) + 2);
    changed.resize(2 * rects.size());
    added.resize(2 * rects.size());
    run_count = changed_count = added_count = 0;
    for (int k = 0; k < h; ++k) {
      const size_t ki = static_cast<size_t>(k);
      for (int e = end_at[ki]; e < end_at[ki + 1]; ++e)
        Cover(end_cols[2 * static_cast<size_t>(e)], end_cols[2 * static_cast<size_t>(e) + 1], -1);
      for (int e = start_at[ki]; e < start_at[ki + 1]; ++e)
        Cover(start_cols[2 * static_cast<size_t>(e)], start_cols[2 * static_cast<size_t>(e) + 1], 1);
      if (changed_count > 0) Rescan();
      if (added_count > 0) AddSpans();
      if (run_count > 0) row_fn(bottom - 1 - k, runs.data(), run_count);
    }
  }
};
thread_local DirtySweep t_dirty_sweep;

// Up to this share (percent) of the target, summed over the rectangles, copying each one whole
// costs less than working out their union.
constexpr int kDirtyDirectShare = 100;

}  // namespace

int SetViewPage(uint32_t slot) {
  if (slot >= kPlaneSlots) return ShowError(kViewPageRange);
  if (!GetPlaneToRead(slot)) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_page_lock);
  // The page shown again: its changes are still the ones followed.
  if (g_view_page == static_cast<int>(slot)) return 1;
  g_view_page = static_cast<int>(slot);
  NoteViewPageUnknown();
  return 1;
}

int SetActivePage(uint32_t slot) {
  if (slot >= kPlaneSlots) return ShowError(kActivePageRange);
  if (!GetPlaneToRead(slot)) return 0;
  g_active_page = static_cast<int>(slot);
  return 1;
}

int GetViewPage() { return g_view_page; }

int SetOrigin(int x, int y) {
  g_origin_x = x;
  g_origin_y = y;
  return 1;
}

int InitGraphics() {
  TermGraphics();
  if (g_match_weight_g[1] == 0) InitColorMatch();
  ResetSystemPalettes();
  g_view_page = g_active_page = 0;
  // A new plane's pixels are already zero, which is what clearing to colour 0 writes.
  if (!CreatePlane(0, g_screen_width, g_screen_height, g_screen_depth)) return 0;
  SetOrigin(0, 0);
  return 1;
}

int TermGraphics() {
  ReplaceSlotPlane(static_cast<uint32_t>(g_view_page), nullptr);
  ReplaceSlotPlane(static_cast<uint32_t>(g_active_page), nullptr);
  return 1;
}

int ClearDirtyRects() {
  g_dirty_rect_count = 0;
  return 1;
}

int AddDirtyRect(const RECT* rect) {
  if (!rect) return 0;
  if (g_dirty_rect_count < kMaxDirtyRects) {
    g_dirty_rects[g_dirty_rect_count++] = *rect;
    return 1;
  }
  for (int i = 1; i < g_dirty_rect_count; ++i) g_dirty_rects[0] = RectUnion(g_dirty_rects[0], g_dirty_rects[i]);
  g_dirty_rects[0] = RectUnion(g_dirty_rects[0], *rect);
  g_dirty_rect_count = 1;
  return 0;
}

int CopyDirtyRects(Plane* dst, int x, int y, const Plane* src, const RECT* src_rect) {
  if (g_dirty_rect_count == 0) return 1;
  if (!dst || !src) return 0;
  RECT area = src_rect ? *src_rect : RECT{0, 0, src->width, src->height};
  int64_t aw = static_cast<int64_t>(area.right) - area.left, ah = static_cast<int64_t>(area.bottom) - area.top;
  RECT target = RectIntersect(Clamp64(x, y, x + aw, y + ah), dst->clip);
  if (RectIsEmpty(target)) return 0;
  int64_t sl = static_cast<int64_t>(area.left) + (target.left - x);
  int64_t st = static_cast<int64_t>(area.top) + (target.top - y);
  // Cut the source to its plane; the target moves with the cut so every pixel lands where it
  // would land unclipped.
  RECT source = RectIntersect(Clamp64(sl, st, sl + (target.right - target.left), st + (target.bottom - target.top)),
                              RECT{0, 0, src->width, src->height});
  if (RectIsEmpty(source)) return 0;
  target = RECT{static_cast<int32_t>(target.left + (source.left - sl)),
                static_cast<int32_t>(target.top + (source.top - st)), 0, 0};
  target.right = target.left + (source.right - source.left);
  target.bottom = target.top + (source.bottom - source.top);
  int dx_to_src = source.left - target.left, dy_to_src = source.top - target.top;

  // Within one plane the copy reads the picture as it was: overlapping rows would otherwise be
  // read after they were written.
  Plane* snapshot = nullptr;
  if (src == dst) {
    const int w = source.right - source.left, h = source.bottom - source.top;
    snapshot = NewPlane(w, h, src->depth);
    if (!snapshot) return 0;
    for (int row = 0; row < h; ++row) {
      if (src->depth >= 8)
        std::memcpy(GetRowAddress(snapshot, row), GetPixelAddressUnchecked(src, source.left, source.top + row),
                    static_cast<size_t>(w) * (src->depth / 8));
      else
        for (int i = 0; i < w; ++i)
          WriteRawPixel(snapshot, i, row, ReadRawPixel(src, source.left + i, source.top + row));
    }
    src = snapshot;
    dx_to_src -= source.left;
    dy_to_src -= source.top;
    source = RECT{0, 0, w, h};
  }
  struct SnapshotGuard {
    Plane* plane;
    ~SnapshotGuard() { DeletePlane(plane); }
  } guard{snapshot};

  DirtySweep& sweep = t_dirty_sweep;
  // The kept rectangles are written in place, and each one is worked on from a local copy: the
  // table entry was just written field by field.
  sweep.rects.resize(static_cast<size_t>(g_dirty_rect_count));
  RECT* kept = sweep.rects.data();
  size_t kept_count = 0;
  int64_t area_sum = 0;  // of the rectangles kept, as copied one by one
  for (int i = 0; i < g_dirty_rect_count; ++i) {
    const RECT r = RectIntersect(g_dirty_rects[i], target);
    g_dirty_rects[i] = r;
    if (RectEqual(r, target)) {
      CopyBlit(dst, target.left, target.top, src, source.left, source.top, source.right - source.left,
               source.bottom - source.top);
      g_dirty_rect_count = 0;
      return 1;
    }
    if (RectIsEmpty(r)) continue;
    // A rectangle that makes one with the one before (a sprite's old and new place, moved along
    // one axis) joins it.
    if (kept_count > 0) {
      RECT& p = kept[kept_count - 1];
      const bool same_rows = p.top == r.top && p.bottom == r.bottom && r.left <= p.right && r.right >= p.left;
      const bool same_columns = p.left == r.left && p.right == r.right && r.top <= p.bottom && r.bottom >= p.top;
      if (same_rows || same_columns) {
        area_sum -= int64_t{p.bottom - p.top} * (p.right - p.left);
        p = RectUnion(p, r);
        area_sum += int64_t{p.bottom - p.top} * (p.right - p.left);
        continue;
      }
    }
    kept[kept_count++] = r;
    area_sum += int64_t{r.bottom - r.top} * (r.right - r.left);
  }
  sweep.rects.resize(kept_count);
  // Copying a pixel twice writes what once does. Rectangles that overlap little are copied one by
  // one; where they pile up, each row copies their union, one run at a time.
  const int left = target.left;
  const int64_t target_area = int64_t{target.right - target.left} * (target.bottom - target.top);
  if (area_sum <= target_area * kDirtyDirectShare / 100) {
    for (const RECT& r : sweep.rects) {
      if (dst->depth == src->depth && dst->depth >= 8) {
        const size_t n = static_cast<size_t>(r.right - r.left) * (dst->depth / 8);
        uint8_t* d = GetPixelAddressUnchecked(dst, r.left, r.top);
        const uint8_t* s = GetPixelAddressUnchecked(src, r.left + dx_to_src, r.top + dy_to_src);
        const int64_t dp = dst->pitch, sp = src->pitch;
        for (int row = r.top; row < r.bottom; ++row, d -= dp, s -= sp) std::memcpy(d, s, n);
      } else {
        for (int row = r.top; row < r.bottom; ++row)
          CopyDirtySpan(dst, src, row, r.left, r.right, dx_to_src, dy_to_src);
      }
    }
  } else if (dst->depth == src->depth && dst->depth >= 8) {
    const int bpp = dst->depth / 8;
    sweep.Run(target, [&](int row, const int* runs, int count) {
      uint8_t* d = GetPixelAddressUnchecked(dst, left, row);
      const uint8_t* s = GetPixelAddressUnchecked(src, left + dx_to_src, row + dy_to_src);
      for (int k = 0; k < count; k += 2)
        std::memcpy(d + static_cast<ptrdiff_t>(runs[k]) * bpp, s + static_cast<ptrdiff_t>(runs[k]) * bpp,
                    static_cast<size_t>(runs[k + 1] - runs[k]) * bpp);
    });
  } else {
    sweep.Run(target, [&](int row, const int* runs, int count) {
      for (int k = 0; k < count; k += 2)
        CopyDirtySpan(dst, src, row, left + runs[k], left + runs[k + 1], dx_to_src, dy_to_src);
    });
  }
  g_dirty_rect_count = 0;
  return 1;
}
