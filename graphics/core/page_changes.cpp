// The view page's change map: one bit per 32 x 32 tile of the page, set by the reports of what was
// written, read and cleared by the presenter's update.
#include "graphics/core/page_changes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "graphics/core/page.h"
#include "graphics/core/palette.h"

namespace {

constexpr int kTileShift = 5;

std::mutex g_lock;
// False until the presenter has converted a page whose changes are then followed.
std::atomic<bool> g_known{false};
std::atomic<const Plane*> g_page{nullptr};  // the plane the map is about
int g_cols = 0, g_rows = 0;
std::vector<uint8_t> g_tiles;  // one byte per tile, row by row
RGBQUAD g_shown_palette[256];  // the screen palette at the last take of an 8-bit page
thread_local int t_reporting = 0;

bool IsViewPlane(const Plane* plane) {
  return plane && static_cast<uint32_t>(g_view_page) < kPlaneSlots && g_plane_table[g_view_page].plane == plane;
}

}  // namespace

void NoteViewPageUnknown() { g_known.store(false, std::memory_order_relaxed); }

void NotePlaneWritten(const Plane* plane) {
  if (IsViewPlane(plane)) NoteViewPageUnknown();
}

void NotePageChanges(const Plane* plane, const RECT* rects, int count) {
  if (count <= 0 || !g_known.load(std::memory_order_relaxed) || !IsViewPlane(plane)) return;
  std::lock_guard<std::mutex> hold(g_lock);
  if (plane != g_page) {
    NoteViewPageUnknown();
    return;
  }
  for (int k = 0; k < count; ++k) {
    const RECT& rect = rects[k];
    const int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
    const int right = std::min(rect.right, plane->width), bottom = std::min(rect.bottom, plane->height);
    if (left >= right || top >= bottom) continue;
    const int c0 = left >> kTileShift, c1 = (right - 1) >> kTileShift, r1 = (bottom - 1) >> kTileShift;
    for (int r = top >> kTileShift; r <= r1; ++r)
      std::fill(g_tiles.begin() + r * g_cols + c0, g_tiles.begin() + r * g_cols + c1 + 1, uint8_t{1});
  }
}

void NotePageChange(const Plane* plane, const RECT& rect) { NotePageChanges(plane, &rect, 1); }

void NotePageArea(const Plane* plane, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  // Most writes are not to a followed view page: they cost no more than this.
  if (!g_known.load(std::memory_order_relaxed) || !IsViewPlane(plane)) return;
  const auto cut = [](int64_t v, int extent) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, extent)); };
  const RECT rect{cut(std::min(x0, x1), plane->width), cut(std::min(y0, y1), plane->height),
                  cut(std::max(x0, x1), plane->width), cut(std::max(y0, y1), plane->height)};
  NotePageChanges(plane, &rect, 1);
}

bool PageChangesFollowed(const Plane* plane) { return g_known.load(std::memory_order_relaxed) && IsViewPlane(plane); }

void NotePlaneDeleted(const Plane* plane) {
  // Another plane made at the same address must not pass for this one.
  const Plane* expected = plane;
  if (plane && g_page.compare_exchange_strong(expected, nullptr)) NoteViewPageUnknown();
}

PageChangeReport::PageChangeReport() { ++t_reporting; }
PageChangeReport::~PageChangeReport() { --t_reporting; }
bool ReportingPageChanges() { return t_reporting > 0; }

bool TakeViewPageChanges(const Plane* page, std::vector<RECT>* areas) {
  areas->clear();
  std::lock_guard<std::mutex> hold(g_lock);
  bool known = g_known.exchange(true, std::memory_order_relaxed) && page == g_page;
  // An 8-bit page is shown through the screen palette: once that changed, every pixel may show
  // another colour.
  if (page && page->depth == 8 && std::memcmp(g_shown_palette, g_screen_palette, sizeof g_shown_palette) != 0) {
    std::memcpy(g_shown_palette, g_screen_palette, sizeof g_shown_palette);
    known = false;
  }
  if (!page || page->exposed || page->depth < 8) {
    // Followed no further: every update converts the whole page.
    g_known.store(false, std::memory_order_relaxed);
    g_page = nullptr;
    return false;
  }
  if (!known || page != g_page) {
    g_page = page;
    g_cols = (page->width + (1 << kTileShift) - 1) >> kTileShift;
    g_rows = (page->height + (1 << kTileShift) - 1) >> kTileShift;
    g_tiles.assign(static_cast<size_t>(g_cols) * g_rows, 0);
    return false;
  }
  // Each run of changed tiles along a tile row is one area.
  for (int r = 0; r < g_rows; ++r)
    for (int c = 0; c < g_cols;) {
      if (!g_tiles[static_cast<size_t>(r * g_cols + c)]) {
        ++c;
        continue;
      }
      const int start = c;
      while (c < g_cols && g_tiles[static_cast<size_t>(r * g_cols + c)])
        g_tiles[static_cast<size_t>(r * g_cols + c++)] = 0;
      areas->push_back(RECT{start << kTileShift, r << kTileShift, std::min(c << kTileShift, page->width),
                            std::min((r + 1) << kTileShift, page->height)});
    }
  return true;
}
