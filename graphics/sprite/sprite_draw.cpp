// sp_draw: brings the active page up to date with the sprites, repainting only what changed.
//
// Phase one works out what changed: changed sprites get new rectangles, every area to repaint
// goes to the page dirty table, and each drawn, unchanged sprite that such an area crosses gets
// the disjoint patches of itself to draw again. Phase two restores the background inside the dirty
// table, frees removed sprites, and draws changed sprites whole and crossed ones only inside their
// patches (through the page's clip rectangle), layer 0 first.
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "graphics/blit/blit.h"
#include "graphics/blit/rotate_blit.h"
#include "graphics/core/page.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/plane.h"
#include "graphics/display/presenter.h"
#include "graphics/sprite/sprite.h"
#include "graphics/sprite/sprite_links.h"

using namespace sprite_detail;

namespace {

// The dirty pool: entries live for one sp_draw. The engine follows its own copy; the records in
// script memory mirror it for scripts that look.
RECT g_patch_rect[kSpriteDirtyPoolSize];
int16_t g_patch_next[kSpriteDirtyPoolSize];
int g_patches_used = 0;
int16_t g_sprite_patches[kSpriteIndices];

// Sprites that a repainted area may cross: shown, drawn and unchanged when phase one starts (and
// so all through it), with their bounds, which phase one does not move.
int16_t g_crossable[kSpriteIndices];
RECT g_crossable_bounds[kSpriteIndices];
int g_crossable_count = 0;

struct PendingPatch {
  RECT r;
  int16_t from;
};
constexpr int kPendingMax = 4 * kSpriteDirtyPoolSize + 16;
PendingPatch g_pending[kPendingMax];

bool InMask(int mask, int bit) { return (static_cast<uint32_t>(mask) >> bit & 1) != 0; }
bool Changed(const Sprite* s) { return (s->flags & (kSpriteChanged | kSpriteAlwaysRedraw)) != 0; }

void ClearPatches(int sprite) {
  g_sprite_patches[sprite] = kNone;
  SpriteByIndex(sprite)->dirty.addr = 0;
}

// Pushes a new patch at the front of a sprite's list; false when the pool is spent.
bool PushPatch(int sprite, const RECT& r) {
  if (g_patches_used >= kSpriteDirtyPoolSize) return false;
  const int e = g_patches_used++;
  g_patch_rect[e] = r;
  g_patch_next[e] = g_sprite_patches[sprite];
  g_sprite_patches[sprite] = static_cast<int16_t>(e);
  SpriteDirtyRect* mirror = DirtyRecords() + e;
  mirror->rect = r;
  mirror->next.addr = g_patch_next[e] == kNone ? 0 : VmAddrOf(DirtyRecords() + g_patch_next[e]);
  SpriteByIndex(sprite)->dirty.addr = VmAddrOf(mirror);
  return true;
}

// Adds r to the sprite's patches minus what they already cover, keeping them disjoint: r is split
// against the first patch it meets (from `from` on) and each part goes on from that patch.
void AddSpriteDirtyRect(int sprite, int16_t from, const RECT& r) {
  int top = 0;
  g_pending[top++] = PendingPatch{r, from};
  while (top > 0) {
    const PendingPatch p = g_pending[--top];
    int16_t n = p.from;
    for (int steps = 0; n != kNone && !RectsOverlap(&g_patch_rect[n], &p.r) && steps < kSpriteDirtyPoolSize; ++steps)
      n = g_patch_next[n];
    if (n == kNone) {
      PushPatch(sprite, p.r);
      continue;
    }
    const RECT& q = g_patch_rect[n];
    RECT first, second;
    bool two = true;
    if (p.r.top < q.top) {
      first = RECT{p.r.left, p.r.top, p.r.right, q.top};
      second = RECT{p.r.left, q.top, p.r.right, p.r.bottom};
    } else if (p.r.bottom > q.bottom) {
      first = RECT{p.r.left, p.r.top, p.r.right, q.bottom};
      second = RECT{p.r.left, q.bottom, p.r.right, p.r.bottom};
    } else if (p.r.left < q.left) {
      first = RECT{p.r.left, p.r.top, q.left, p.r.bottom};
      second = RECT{q.left, p.r.top, p.r.right, p.r.bottom};
    } else if (p.r.right > q.right) {
      first = RECT{q.right, p.r.top, p.r.right, p.r.bottom};
      two = false;
    } else {
      continue;  // inside q
    }
    // The first part is finished before the second, as a recursion would.
    if (top + 2 > kPendingMax) continue;
    if (two) g_pending[top++] = PendingPatch{second, n};
    g_pending[top++] = PendingPatch{first, n};
  }
}

// The crossable sprites by place: a grid of square cells over the area their bounds span, each
// cell listing the sprites over it in crossable order, so that a repainted rectangle is tested
// only against the sprites near it. Sprites over many cells stay in a list tested every time.
struct CrossGrid {
  static constexpr int kMaxCells = 4096, kMaxSpan = 64;
  bool on = false;
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  int shift = 0, cols = 0, rows = 0;
  std::vector<int> cell_start;  // cell c lists cell_items[cell_start[c] .. cell_start[c + 1])
  std::vector<int16_t> cell_items;
  std::vector<int16_t> wide;
  std::vector<int16_t> found;
  std::vector<int> seen;  // query number that last took each crossable sprite
  int query = 0;

  // The cells a rectangle spans (inside the grid's area, which the caller has checked it meets).
  void Cells(const RECT& r, int* c0, int* r0, int* c1, int* r1) const {
    *c0 = static_cast<int>((std::max<int64_t>(r.left, left) - left) >> shift);
    *r0 = static_cast<int>((std::max<int64_t>(r.top, top) - top) >> shift);
    *c1 = static_cast<int>((std::min<int64_t>(r.right, right) - 1 - left) >> shift);
    *r1 = static_cast<int>((std::min<int64_t>(r.bottom, bottom) - 1 - top) >> shift);
  }
  bool Meets(const RECT& r) const { return r.left < right && r.right > left && r.top < bottom && r.bottom > top; }

  void Build() {
    on = false;
    bool any = false;
    for (int k = 0; k < g_crossable_count; ++k) {
      const RECT& b = g_crossable_bounds[k];
      if (RectIsEmpty(b)) continue;
      if (!any) left = b.left, top = b.top, right = b.right, bottom = b.bottom;
      left = std::min<int64_t>(left, b.left);
      top = std::min<int64_t>(top, b.top);
      right = std::max<int64_t>(right, b.right);
      bottom = std::max<int64_t>(bottom, b.bottom);
      any = true;
    }
    if (!any) return;
    for (shift = 5;
         ((right - left + (int64_t{1} << shift) - 1) >> shift) * ((bottom - top + (int64_t{1} << shift) - 1) >> shift) >
         kMaxCells;)
      ++shift;
    cols = static_cast<int>((right - left + (int64_t{1} << shift) - 1) >> shift);
    rows = static_cast<int>((bottom - top + (int64_t{1} << shift) - 1) >> shift);
    cell_start.assign(static_cast<size_t>(cols) * rows + 1, 0);
    wide.clear();
    // Two passes: count per cell, then place in crossable order.
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < g_crossable_count; ++k) {
        const RECT& b = g_crossable_bounds[k];
        if (RectIsEmpty(b)) continue;
        int c0, r0, c1, r1;
        Cells(b, &c0, &r0, &c1, &r1);
        if (int64_t{c1 - c0 + 1} * (r1 - r0 + 1) > kMaxSpan) {
          if (pass == 0) wide.push_back(static_cast<int16_t>(k));
          continue;
        }
        for (int y = r0; y <= r1; ++y)
          for (int x = c0; x <= c1; ++x) {
            const size_t c = static_cast<size_t>(y) * cols + x;
            if (pass == 0) ++cell_start[c + 1];
            else cell_items[static_cast<size_t>(cell_start[c]++)] = static_cast<int16_t>(k);
          }
      }
      if (pass == 0) {
        for (size_t c = 1; c < cell_start.size(); ++c) cell_start[c] += cell_start[c - 1];
        cell_items.resize(static_cast<size_t>(cell_start.back()));
      } else {
        // Each start has moved on to the next cell's: shift them back.
        for (size_t c = cell_start.size() - 1; c > 0; --c) cell_start[c] = cell_start[c - 1];
        cell_start[0] = 0;
      }
    }
    seen.assign(static_cast<size_t>(g_crossable_count), 0);
    query = 0;
    on = true;
  }

  // The crossable sprites whose bounds may meet r, in crossable order.
  const std::vector<int16_t>& Near(const RECT& r) {
    found.clear();
    ++query;
    auto take = [&](int16_t k) {
      if (seen[static_cast<size_t>(k)] == query) return;
      seen[static_cast<size_t>(k)] = query;
      found.push_back(k);
    };
    for (int16_t k : wide) take(k);
    if (Meets(r)) {
      int c0, r0, c1, r1;
      Cells(r, &c0, &r0, &c1, &r1);
      for (int y = r0; y <= r1; ++y)
        for (int x = c0; x <= c1; ++x) {
          const size_t c = static_cast<size_t>(y) * cols + x;
          for (int e = cell_start[c]; e < cell_start[c + 1]; ++e) take(cell_items[static_cast<size_t>(e)]);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};
CrossGrid g_cross_grid;

// Below this many crossable sprites a plain walk is as quick as the grid.
constexpr int kCrossGridMin = 24;

void MarkSprite(int k, const RECT& r) {
  const RECT t = RectIntersect(g_crossable_bounds[k], r);
  if (RectIsEmpty(t)) return;
  const int i = g_crossable[k];
  SpriteByIndex(i)->flags |= kSpriteOverlapped;
  if (g_sprite_patches[i] == kNone) PushPatch(i, t);
  else AddSpriteDirtyRect(i, g_sprite_patches[i], t);
}

// Marks the crossable sprites (all of masked layers) that r crosses and records the crossing, in
// crossable order.
void MarkSpritesInRect(const RECT& r) {
  if (RectIsEmpty(r)) return;  // crosses nothing
  if (!g_cross_grid.on) {
    for (int k = 0; k < g_crossable_count; ++k) MarkSprite(k, r);
    return;
  }
  for (int16_t k : g_cross_grid.Near(r)) MarkSprite(k, r);
}

// Every child takes its parent's changed bit, down the whole family.
void PropagateSpriteChange(int root) {
  int16_t stack[kSpriteIndices];
  int top = 0;
  stack[top++] = static_cast<int16_t>(root);
  int visits = 0;
  while (top > 0 && visits++ <= kSpriteIndices) {
    const int i = stack[--top];
    const uint16_t bit = Changed(SpriteByIndex(i)) ? kSpriteChanged : 0;
    for (int16_t child : g_links[i].children) {
      SpriteByIndex(child)->flags |= bit;
      if (!g_links[child].children.empty() && top < kSpriteIndices) stack[top++] = child;
    }
  }
}

// Dirty-table entries that a sprite's own drawing then covers whole. The background need not be
// laid there first: every pixel of it is overwritten, and so is whatever is drawn before under
// the sprite. Indices into the table, valid while it has not been folded into one union.
int g_covered_entries[kMaxDirtyRects];
int g_covered_count = 0;
// A covering sprite's old place, with what is left of it outside its new place (a sprite moved
// along one axis leaves a strip): the rest its drawing overwrites too.
struct TrimmedEntry {
  int entry;
  RECT rest;
};
TrimmedEntry g_trimmed_entries[kMaxDirtyRects];
int g_trimmed_count = 0;
bool g_dirty_table_folded = false;

void Repaint(const RECT& r) {
  if (g_crossable_count > 0) MarkSpritesInRect(r);
  // Appended here while the table has room (a call per rectangle costs more than the append).
  if (g_dirty_rect_count < kMaxDirtyRects) g_dirty_rects[g_dirty_rect_count++] = r;
  else if (!AddDirtyRect(&r)) g_dirty_table_folded = true;
}

// True when drawing s writes every pixel of r inside the clip: a plain copy (no scale, turn or
// mirror) between two planes of one depth, whose source holds the whole of r.
bool DrawCovers(const Plane* page, const Sprite* s, const RECT& r, const RECT& clip) {
  if (s->blit.op != kBlitCopy || (s->flags & kSpriteRemovePending)) return false;
  if (s->world_scale_x != 0x10000 || s->world_scale_y != 0x10000 || (s->world_angle & 2047) != 0 || s->flip_x ||
      s->flip_y)
    return false;
  const Plane* src = GetPlaneToRead(static_cast<uint32_t>(s->slot));
  if (!src || src == page || src->depth != page->depth || (page->depth != 32 && page->depth != 24)) return false;
  const int64_t w = int64_t{s->src.right} - s->src.left, h = int64_t{s->src.bottom} - s->src.top;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
  const RECT need = RectIntersect(r, clip);
  if (RectIsEmpty(need)) return false;
  // The copy lands at the sprite's place, cut to the clip (need is inside it) and to the source.
  const int64_t x = s->bounds.left, y = s->bounds.top;
  const int64_t left = std::max(x, x - s->src.left), top = std::max(y, y - s->src.top);
  const int64_t right = std::min(x + w, x - s->src.left + src->width);
  const int64_t bottom = std::min(y + h, y - s->src.top + src->height);
  return need.left >= left && need.top >= top && need.right <= right && need.bottom <= bottom;
}

// old less cover where that leaves one rectangle (cover reaches across old on one axis), else old.
RECT Remainder(const RECT& old, const RECT& cover) {
  RECT r = old;
  if (cover.top <= old.top && cover.bottom >= old.bottom) {
    if (cover.left <= old.left && cover.right > old.left) r.left = std::min(cover.right, old.right);
    else if (cover.right >= old.right && cover.left < old.right) r.right = std::max(cover.left, old.left);
  } else if (cover.left <= old.left && cover.right >= old.right) {
    if (cover.top <= old.top && cover.bottom > old.top) r.top = std::min(cover.bottom, old.bottom);
    else if (cover.bottom >= old.bottom && cover.top < old.bottom) r.bottom = std::max(cover.top, old.top);
  }
  return RectIsEmpty(r) ? RECT{0, 0, 0, 0} : r;
}

// Repaints a changed sprite's new place, noting the entry when its drawing covers it, and then
// what its old place (entry old_entry, or -1) needs of the background.
void RepaintNewPlace(const Plane* page, const Sprite* s, const RECT& clip, int old_entry = -1) {
  const int entry = g_dirty_rect_count;
  const bool folded = g_dirty_table_folded;
  Repaint(s->bounds);
  if (!folded && !g_dirty_table_folded && g_dirty_rect_count == entry + 1 && DrawCovers(page, s, s->bounds, clip)) {
    g_covered_entries[g_covered_count++] = entry;
    if (old_entry >= 0) {
      const RECT rest = Remainder(g_dirty_rects[old_entry], RectIntersect(s->bounds, clip));
      if (!RectEqual(rest, g_dirty_rects[old_entry]))
        g_trimmed_entries[g_trimmed_count++] = TrimmedEntry{old_entry, rest};
    }
  }
}

void BuildSpriteDirtyAreas(const Plane* page, int mask, const RECT& clip) {
  g_covered_count = 0;
  g_trimmed_count = 0;
  g_dirty_table_folded = false;
  const auto collect_crossable = [](int i) {
    const Sprite* s = SpriteByIndex(i);
    if (s->kind == 2 && (s->flags & (kSpriteDrawn | kSpriteChanged | kSpriteAlwaysRedraw)) == kSpriteDrawn) {
      g_crossable_bounds[g_crossable_count] = s->bounds;
      g_crossable[g_crossable_count++] = static_cast<int16_t>(i);
    }
  };
  // One walk does both the families' changes and the crossable list; only where a family passed
  // a change down (perhaps to a sprite listed before) is the list made again afterwards.
  bool propagated = false;
  g_patches_used = 0;
  g_crossable_count = 0;
  for (int layer = 0; layer < kSpriteLayers; ++layer) {
    if (!InMask(mask, layer)) continue;
    ForEachInLayer(layer, [&](int i) {
      if (g_links[i].parent == kNone && !g_links[i].children.empty()) {
        PropagateSpriteChange(i);
        propagated = true;
      }
      ClearPatches(i);
      collect_crossable(i);
    });
  }
  if (propagated) {
    g_crossable_count = 0;
    for (int layer = 0; layer < kSpriteLayers; ++layer)
      if (InMask(mask, layer)) ForEachInLayer(layer, collect_crossable);
  }
  g_cross_grid.on = false;
  if (g_crossable_count >= kCrossGridMin) g_cross_grid.Build();
  for (int layer = 0; layer < kSpriteLayers; ++layer) {
    if (!InMask(mask, layer)) continue;
    ForEachInLayer(layer, [&](int i) {
      Sprite* s = SpriteByIndex(i);
      const bool drawn = (s->flags & kSpriteDrawn) != 0;
      if (s->kind == 2 && drawn && Changed(s)) {
        const RECT old = s->bounds;
        UpdateSpriteBounds(s);
        int old_entry = -1;
        if (!RectEqual(s->bounds, old)) {
          const int entry = g_dirty_rect_count;
          const bool folded = g_dirty_table_folded;
          Repaint(old);
          if (!folded && !g_dirty_table_folded && g_dirty_rect_count == entry + 1) old_entry = entry;
          g_sprite_changed_rect = RectUnion(g_sprite_changed_rect, old);
        }
        RepaintNewPlace(page, s, clip, old_entry);
      } else if (s->kind == 2 && !drawn) {
        UpdateSpriteBounds(s);
        if (!RectIsEmpty(RectIntersect(s->bounds, clip))) {
          s->flags |= kSpriteChanged;
          RepaintNewPlace(page, s, clip);
        }
      } else if (s->kind == 1 && drawn) {
        s->flags &= static_cast<uint16_t>(~(kSpriteDrawn | kSpriteOverlapped | kSpriteChanged));
        Repaint(s->bounds);
        g_sprite_changed_rect = RectUnion(g_sprite_changed_rect, s->bounds);
      }
    });
  }
}

// Draws one sprite into the page through the page's current clip rectangle.
void DrawOneSprite(Plane* page, const Sprite* s) {
  const BlitParam param = s->blit;
  const RECT src = s->src;
  const uint16_t turn = s->world_angle & 2047;
  const bool scaled = s->world_scale_x != 0x10000 || s->world_scale_y != 0x10000;
  if (!scaled && turn == 0 && !s->flip_x && !s->flip_y) {
    CopyPlane(g_active_page, s->bounds.left, s->bounds.top, s->slot, &src, &param);
    return;
  }
  RECT dr = s->dest;
  if (s->flip_x) std::swap(dr.left, dr.right);
  if (s->flip_y) std::swap(dr.top, dr.bottom);
  Plane* source = GetPlane(static_cast<uint32_t>(s->slot));
  Plane* mask = GetAttachedPlane(static_cast<uint32_t>(s->slot));
  if (!source) return;
  const int32_t area = static_cast<int32_t>(static_cast<uint32_t>(WrapSub(src.bottom, src.top)) *
                                            static_cast<uint32_t>(WrapSub(src.right, src.left)));
  if ((s->flags & kSpriteSmooth) && area > 1 && (scaled || turn != 0))
    RotateBlitSmooth(page, &dr, source, &src, mask, &param, s->world_angle);
  else if (turn != 0) RotateBlit(page, &dr, source, &src, mask, &param, s->world_angle);
  else StretchBlit(page, &dr, source, &src, mask, &param);
}

// The areas a call drew sprites into, reported together at its end.
std::vector<RECT> g_drawn_areas;

struct PresenterLock {
  PresenterLock() { LockPresenter(); }
  ~PresenterLock() { UnlockPresenter(); }
};

}  // namespace

int DrawSprites(int layer_mask, RECT* out) {
  // Every write to the page below is reported, so that an update converts only those areas.
  PageChangeReport report;
  Plane* page = GetPlane(static_cast<uint32_t>(g_active_page));
  if (!page || !EnsureSpriteMemory()) return 0;
  PresenterLock lock;
  const RECT clip = page->clip;
  g_drawn_areas.clear();
  BuildSpriteDirtyAreas(page, layer_mask, clip);

  if (Plane* background = GetPlane(static_cast<uint32_t>(g_sprite_background))) {
    const RECT area{g_sprite_background_origin.x, g_sprite_background_origin.y, background->width, background->height};
    // Entries the sprites cover whole are left out of the copy, and their old places cut to what
    // the new ones leave; should the copy keep the table (nothing of it could be copied), they go
    // back as they were.
    static RECT saved[kMaxDirtyRects], saved_trimmed[kMaxDirtyRects];
    NotePageChanges(page, g_dirty_rects, g_dirty_rect_count);
    const int covered = g_dirty_table_folded ? 0 : g_covered_count;
    const int trimmed = g_dirty_table_folded ? 0 : g_trimmed_count;
    for (int k = 0; k < covered; ++k) {
      saved[k] = g_dirty_rects[g_covered_entries[k]];
      g_dirty_rects[g_covered_entries[k]] = RECT{0, 0, 0, 0};
    }
    for (int k = 0; k < trimmed; ++k) {
      saved_trimmed[k] = g_dirty_rects[g_trimmed_entries[k].entry];
      g_dirty_rects[g_trimmed_entries[k].entry] = g_trimmed_entries[k].rest;
    }
    CopyDirtyRects(page, 0, 0, background, &area);
    if (g_dirty_rect_count != 0) {
      for (int k = 0; k < covered; ++k) g_dirty_rects[g_covered_entries[k]] = saved[k];
      for (int k = 0; k < trimmed; ++k) g_dirty_rects[g_trimmed_entries[k].entry] = saved_trimmed[k];
    }
  }

  for (int layer = 0; layer < kSpriteLayers; ++layer) {
    const bool masked = InMask(layer_mask, layer);
    ForEachInLayer(layer, [&](int i) {
      Sprite* s = SpriteByIndex(i);
      // A record a script marked free goes the way of a removed one.
      if ((s->flags & kSpriteRemovePending) || s->kind == 0) {
        FreeSpriteRecord(i);
        return;
      }
      if (!masked) return;
      if (!(s->flags & (kSpriteOverlapped | kSpriteAlwaysRedraw | kSpriteChanged))) return;
      if (s->kind == 2 && Changed(s)) {
        s->flags &= static_cast<uint16_t>(~(kSpriteChanged | kSpriteOverlapped | kSpriteDrawn));
        const RECT d = RectIntersect(s->bounds, clip);
        if (RectIsEmpty(d)) return;
        DrawOneSprite(page, s);
        g_drawn_areas.push_back(d);
        g_sprite_changed_rect = RectUnion(g_sprite_changed_rect, d);
        s->flags |= kSpriteDrawn;
      } else if (s->kind == 2) {
        int steps = 0;
        for (int16_t e = g_sprite_patches[i]; e != kNone && steps < kSpriteDirtyPoolSize;
             e = g_patch_next[e], ++steps) {
          const RECT d = RectIntersect(g_patch_rect[e], clip);
          if (RectIsEmpty(d)) continue;
          page->clip = d;
          DrawOneSprite(page, s);
          g_drawn_areas.push_back(d);
          g_sprite_changed_rect = RectUnion(g_sprite_changed_rect, d);
        }
        page->clip = clip;
        s->flags &= static_cast<uint16_t>(~(kSpriteOverlapped | kSpriteChanged));
      } else if (s->kind == 1) {
        if (s->flags & kSpriteDrawn) g_sprite_changed_rect = RectUnion(g_sprite_changed_rect, s->bounds);
        s->flags &= static_cast<uint16_t>(~(kSpriteDrawn | kSpriteOverlapped | kSpriteChanged));
      }
    });
  }

  NotePageChanges(page, g_drawn_areas.data(), static_cast<int>(g_drawn_areas.size()));
  if (out) *out = RectIntersect(g_sprite_changed_rect, clip);
  g_sprite_changed_rect = RECT{0, 0, 0, 0};
  return 1;
}

int RedrawSprites(int layer_mask) {
  if (!EnsureSpriteMemory()) return 1;
  if (static_cast<uint32_t>(g_sprite_background) < kPlaneSlots) {
    const Plane* page = GetPlaneToRead(static_cast<uint32_t>(g_active_page));
    const RECT whole = page ? RECT{0, 0, page->width, page->height} : RECT{0, 0, 0, 0};
    AddDirtyRect(&whole);
  }
  for (int layer = 0; layer < kSpriteLayers; ++layer) {
    if (!InMask(layer_mask, layer)) continue;
    ForEachInLayer(layer, [](int i) {
      Sprite* s = SpriteByIndex(i);
      if (!(s->kind == 1 && !(s->flags & kSpriteDrawn))) s->flags |= kSpriteChanged;
    });
  }
  return 1;
}
