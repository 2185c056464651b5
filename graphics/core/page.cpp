#include "graphics/core/page.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "graphics/core/palette.h"
#include "graphics/core/pixel_access.h"
#include "shell/config.h"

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
    "SetViewPage : \x83p\x83\x89\x83\x81\x81[\x83^\x82\xAA\x94\xCD\x88\xCD\x8AO\x82\xC5\x82\xB7\x81" "B";
const char kActivePageRange[] =
    "SetActivePage : \x83p\x83\x89\x83\x81\x81[\x83^\x82\xAA\x94\xCD\x88\xCD\x8AO\x82\xC5\x82\xB7\x81" "B";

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

}  // namespace

int SetViewPage(uint32_t slot) {
  if (slot >= kPlaneSlots) return ShowError(kViewPageRange);
  if (!GetPlane(slot)) return 0;
  std::lock_guard<std::recursive_mutex> lock(g_page_lock);
  g_view_page = static_cast<int>(slot);
  return 1;
}

int SetActivePage(uint32_t slot) {
  if (slot >= kPlaneSlots) return ShowError(kActivePageRange);
  if (!GetPlane(slot)) return 0;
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
  target = RECT{static_cast<int32_t>(target.left + (source.left - sl)), static_cast<int32_t>(target.top + (source.top - st)), 0, 0};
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

  std::vector<RECT> list;
  list.reserve(static_cast<size_t>(g_dirty_rect_count));
  for (int i = 0; i < g_dirty_rect_count; ++i) {
    g_dirty_rects[i] = RectIntersect(g_dirty_rects[i], target);
    if (RectEqual(g_dirty_rects[i], target)) {
      CopyBlit(dst, target.left, target.top, src, source.left, source.top, source.right - source.left,
               source.bottom - source.top);
      g_dirty_rect_count = 0;
      return 1;
    }
    if (!RectIsEmpty(g_dirty_rects[i])) list.push_back(g_dirty_rects[i]);
  }
  std::stable_sort(list.begin(), list.end(), [](const RECT& a, const RECT& b) { return a.left < b.left; });
  // Each row walks only the rectangles that cover it (in the left order above): with many small
  // rectangles, as sprites leave them, a row meets few of them.
  std::vector<int> by_top(list.size());
  for (size_t i = 0; i < list.size(); ++i) by_top[i] = static_cast<int>(i);
  std::stable_sort(by_top.begin(), by_top.end(), [&](int a, int b) { return list[a].top < list[b].top; });
  std::vector<int> active;
  size_t next = 0;
  for (int row = target.top; row < target.bottom; ++row) {
    std::erase_if(active, [&](int i) { return list[i].bottom <= row; });
    for (; next < by_top.size() && list[by_top[next]].top <= row; ++next)
      active.insert(std::lower_bound(active.begin(), active.end(), by_top[next]), by_top[next]);
    if (dst != src) {
      // Between two planes the row's union of rectangles goes as one copy per run (sprites leave
      // many overlapping rectangles).
      int run = 0, end = INT_MIN;
      for (int i : active) {
        const RECT& r = list[i];
        if (r.left > end) {
          if (end > run) CopyDirtySpan(dst, src, row, run, end, dx_to_src, dy_to_src);
          run = r.left;
          end = r.right;
        } else if (r.right > end) {
          end = r.right;
        }
      }
      if (end > run) CopyDirtySpan(dst, src, row, run, end, dx_to_src, dy_to_src);
      continue;
    }
    int cursor = target.left;
    for (int i : active) {
      const RECT& r = list[i];
      if (r.right <= cursor) continue;
      int from = r.left > cursor ? r.left : cursor;
      CopyDirtySpan(dst, src, row, from, r.right, dx_to_src, dy_to_src);
      cursor = r.right;
    }
  }
  g_dirty_rect_count = 0;
  return 1;
}
