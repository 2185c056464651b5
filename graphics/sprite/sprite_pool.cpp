// The sprite pool, the layer lists, parent links, sorting and the layer and background settings.
#include <algorithm>
#include <cstring>
#include <utility>

#include "graphics/core/page.h"
#include "graphics/core/plane.h"
#include "graphics/sprite/sprite.h"
#include "graphics/sprite/sprite_links.h"
#include "core/config.h"

namespace sprite_detail {

// Indexed by host index, with the dummy's entry last. The dummy can be a parent or a child but
// never enters a layer list, so its layer stays kNone.
SpriteLinks g_links[kSpriteIndices];
// Static storage starts these at 0, which would name record 0, so EnsureMemory sets them to kNone
// before any list is walked.
int16_t g_layer_first[kSpriteLayers];
Sprite* g_sprite_records = nullptr;

}  // namespace sprite_detail

using namespace sprite_detail;

uint16_t g_sprite_default_flags = kSpriteAlwaysRedraw;
POINT g_sprite_layer_origins[kSpriteLayers];
int32_t g_sprite_background = 0;
POINT g_sprite_background_origin;
RECT g_sprite_changed_rect;

namespace {

// One block of script memory: the layer heads, the pool and the dummy; the hit-area heads and
// pool; the dirty-rectangle pool of sp_draw.
constexpr uint32_t kSpriteRecords = kSpriteLayers + kSpritePoolSize + 1;
constexpr uint32_t kHitRecords = kHitGroups + kHitPoolSize;
constexpr uint32_t kSpriteBytes = kSpriteRecords * sizeof(Sprite);
constexpr uint32_t kHitBytes = kHitRecords * sizeof(HitArea);
constexpr uint32_t kDirtyBytes = kSpriteDirtyPoolSize * sizeof(SpriteDirtyRect);

// Zero doubles as "not made yet": lookups and counts test it and return early instead of making
// the block.
VmAddr g_block = 0;

bool EnsureMemory() {
  if (g_block) return true;
  g_block = ArenaAlloc(kSpriteBytes + kHitBytes + kDirtyBytes);
  if (!g_block) return false;
  // The layer heads come first in the block, so skipping them makes host index 0 the first pool
  // record and puts the dummy right behind the pool.
  g_sprite_records = reinterpret_cast<Sprite*>(VmHost(g_block)) + kSpriteLayers;
  for (int16_t& first : g_layer_first) first = kNone;
  for (int16_t& first : g_group_first) first = kNone;
  return true;
}

Sprite* SpriteRecords() { return EnsureMemory() ? reinterpret_cast<Sprite*>(VmHost(g_block)) : nullptr; }

// The unsigned cast makes -1 select every layer; a mask of 5 selects layers 0 and 2.
bool InMask(int mask, int bit) { return (static_cast<uint32_t>(mask) >> bit & 1) != 0; }

VmAddr AddrOf(int index) { return index == kNone ? 0 : VmAddrOf(SpriteByIndex(index)); }

// Writes the engine's list links of a record back into it.
void WriteListLinks(int index) {
  Sprite* s = SpriteByIndex(index);
  const SpriteLinks& l = g_links[index];
  if (l.layer == kNone) {
    s->prev.addr = s->next.addr = 0;
    return;
  }
  // For scripts the first record points back at the layer head record, whereas the engine's own
  // link holds kNone there.
  s->prev.addr = l.prev == kNone ? VmAddrOf(SpriteLayerHead(l.layer)) : AddrOf(l.prev);
  s->next.addr = AddrOf(l.next);
}
void WriteLayerHead(int layer) { SpriteLayerHead(layer)->next.addr = AddrOf(g_layer_first[layer]); }

// Writes parent, child count and the child array of a record back.
void WriteFamily(int index) {
  Sprite* s = SpriteByIndex(index);
  const SpriteLinks& l = g_links[index];
  s->parent.addr = AddrOf(l.parent);
  s->child_count = static_cast<int32_t>(l.children.size());
  // Scripts get a pointer just past the capacity word, so their entry 0 is the first child.
  s->children.addr = l.child_block ? l.child_block + 4 : 0;
  if (!l.child_block) return;
  // Only the current children are stored. Entries behind them keep old values, and child_count
  // tells where the valid ones end.
  for (size_t k = 0; k < l.children.size(); ++k)
    VmStore32(l.child_block + 4 + static_cast<VmAddr>(4 * k), AddrOf(l.children[k]));
}

// No tail is kept, so this walks the whole list; an empty layer gives kNone, which InsertAfter
// takes as "at the front".
int LastInLayer(int layer) {
  int last = kNone;
  ForEachInLayer(layer, [&](int i) { last = i; });
  return last;
}

// Puts a listed record after `after` (kNone: at the front) of its layer.
void InsertAfter(int layer, int after, int index) {
  // The record must be in no list at this point, because its old neighbours are not repaired here;
  // LinkSprite calls UnlistSprite first for that reason.
  SpriteLinks& l = g_links[index];
  l.layer = static_cast<int8_t>(layer);
  l.prev = static_cast<int16_t>(after);
  // The successor has to be read before the head or the neighbour is redirected to the new record
  // below, or the rest of the list would be lost.
  l.next = after == kNone ? g_layer_first[layer] : g_links[after].next;
  if (after == kNone) {
    g_layer_first[layer] = static_cast<int16_t>(index);
    WriteLayerHead(layer);
  } else {
    g_links[after].next = static_cast<int16_t>(index);
    WriteListLinks(after);
  }
  if (l.next != kNone) {
    g_links[l.next].prev = static_cast<int16_t>(index);
    WriteListLinks(l.next);
  }
  WriteListLinks(index);
}

// Changes the parent's side only. UnlinkSprite, the caller, clears the child's own parent link.
void RemoveChild(int parent, int child) {
  std::vector<int16_t>& kids = g_links[parent].children;
  auto it = std::find(kids.begin(), kids.end(), child);
  if (it == kids.end()) return;
  kids.erase(it);
  WriteFamily(parent);
}

// Gives up a record's child array (its children must already be gone from it).
void FreeChildBlock(int index) {
  SpriteLinks& l = g_links[index];
  // A script may already have freed the block itself, so the arena is asked before it is released.
  if (l.child_block && ArenaIsBlock(l.child_block)) ArenaFree(l.child_block);
  l.child_block = 0;
  l.child_capacity = 0;
  l.children.clear();
  WriteFamily(index);
}

// Room for one more child in the record's array, grown as scripts see it: 8 entries at first, then
// doubling. A block the script freed or replaced is not reused.
bool GrowChildBlock(int index) {
  SpriteLinks& l = g_links[index];
  // The block must still hold the capacity word and every entry: 36 bytes for a capacity of 8.
  bool usable = l.child_block && ArenaBlockSize(l.child_block) >= 4 * (l.child_capacity + 1);
  if (usable && l.children.size() < l.child_capacity) return true;
  // A lost block is replaced at its old capacity, while a full one doubles, so 8 entries (36
  // bytes) become 16 (68 bytes).
  uint32_t capacity = !usable ? std::max<uint32_t>(8, l.child_capacity) : l.child_capacity * 2;
  while (capacity < l.children.size() + 1) capacity *= 2;
  VmAddr block = usable ? ArenaRealloc(l.child_block, capacity * 4 + 4) : ArenaAlloc(capacity * 4 + 4);
  if (!block) return false;
  l.child_block = block;
  l.child_capacity = capacity;
  // A replacement block has no child entries yet; the WriteFamily call in LinkSprite fills them in
  // after the new child is added.
  VmStore32(block, capacity);
  return true;
}

// Every record of a subtree below `root` (not root itself), parents before children.
std::vector<int> Descendants(int root) {
  std::vector<int> out;
  std::vector<bool> seen(kSpriteIndices, false);
  seen[root] = true;
  auto take_children = [&](int of) {
    for (int16_t child : g_links[of].children) {
      if (!seen[child]) {
        seen[child] = true;
        out.push_back(child);
      }
    }
  };
  take_children(root);
  // The output is its own work queue: the size is read again on each pass, so children appended
  // here are visited in turn, level by level.
  for (size_t k = 0; k < out.size(); ++k) take_children(out[k]);
  return out;
}

}  // namespace

namespace sprite_detail {

int SpriteIndex(const Sprite* sprite) {
  if (!sprite || !g_block) return kNone;
  const Sprite* first = reinterpret_cast<const Sprite*>(VmHost(g_block)) + kSpriteLayers;
  const auto* p = reinterpret_cast<const uint8_t*>(sprite);
  const auto* base = reinterpret_cast<const uint8_t*>(first);
  if (p < base) return kNone;
  size_t off = static_cast<size_t>(p - base);
  // Only the exact start of a record counts. A pointer into the middle of one, or past the dummy,
  // gives kNone, and layer heads were already turned away by the test against base.
  if (off % sizeof(Sprite) || off / sizeof(Sprite) > kDummyIndex) return kNone;
  return static_cast<int>(off / sizeof(Sprite));
}

bool EnsureSpriteMemory() { return EnsureMemory(); }
HitArea* HitRecords() { return EnsureMemory() ? reinterpret_cast<HitArea*>(VmHost(g_block + kSpriteBytes)) : nullptr; }
SpriteDirtyRect* DirtyRecords() {
  return EnsureMemory() ? reinterpret_cast<SpriteDirtyRect*>(VmHost(g_block + kSpriteBytes + kHitBytes)) : nullptr;
}

void UnlistSprite(int index) {
  SpriteLinks& l = g_links[index];
  // Harmless on a record that is in no list.
  if (l.layer == kNone) return;
  int layer = l.layer;
  if (l.prev == kNone) {
    g_layer_first[layer] = l.next;
    WriteLayerHead(layer);
  } else {
    g_links[l.prev].next = l.next;
    WriteListLinks(l.prev);
  }
  if (l.next != kNone) {
    g_links[l.next].prev = l.prev;
    WriteListLinks(l.next);
  }
  l.prev = l.next = kNone;
  // Cleared before the write-back, since WriteListLinks zeroes the script's prev and next only
  // when the layer is kNone.
  l.layer = kNone;
  WriteListLinks(index);
}

void SumChainPosition(int index, bool subtract_origin, int32_t* dx, int32_t* dy) {
  uint32_t sx = 0, sy = 0;
  // The step limit ends the climb even if the chain were longer than the number of records.
  for (int steps = 0; index != kNone && steps <= kSpritePoolSize; ++steps) {
    const Sprite* s = SpriteByIndex(index);
    const int shift = s->shift & 31;
    // Each record is shifted by its own amount before adding, and the ancestors' scale and angle
    // play no part. A child at x 100 with shift 0 under a parent at x 640 with shift 4 gives 100 +
    // 40 = 140. Unsigned sums wrap instead of overflowing.
    sx += static_cast<uint32_t>(s->x >> shift);
    sy += static_cast<uint32_t>(s->y >> shift);
    if (subtract_origin) {
      sx -= static_cast<uint32_t>(s->origin_x);
      sy -= static_cast<uint32_t>(s->origin_y);
    }
    index = g_links[index].parent;
  }
  *dx = static_cast<int32_t>(sx);
  *dy = static_cast<int32_t>(sy);
}

// Children survive as roots here, unlike in ResetSprite, which marks the whole subtree. They must
// lose their parent link before FreeChildBlock empties the list that names them.
void FreeSpriteRecord(int index) {
  UnlistSprite(index);
  UnlinkSprite(SpriteByIndex(index));
  for (int16_t child : g_links[index].children) {
    g_links[child].parent = kNone;
    WriteFamily(child);
  }
  FreeChildBlock(index);
  DetachSpriteHitAreas(index);
  // Together with the cleared layer, kind 0 is what lets SetSprite pick the record again.
  SpriteByIndex(index)->kind = 0;
}

}  // namespace sprite_detail

Sprite* SpritePoolRecord(int index) {
  return index >= 0 && index < kSpritePoolSize && EnsureMemory() ? SpriteByIndex(index) : nullptr;
}
Sprite* SpriteLayerHead(int layer) {
  Sprite* records = SpriteRecords();
  return records && layer >= 0 && layer < kSpriteLayers ? records + layer : nullptr;
}
Sprite* SpriteDummy() { return EnsureMemory() ? SpriteByIndex(kDummyIndex) : nullptr; }

// Accepts an address from script memory only when it is the exact start of a pool record or the
// dummy; the address of a layer head gives null.
Sprite* SpriteFromAddress(VmAddr addr) {
  if (!g_block || !VmValid(addr, sizeof(Sprite))) return nullptr;
  Sprite* s = reinterpret_cast<Sprite*>(VmHost(addr));
  return SpriteIndex(s) == kNone ? nullptr : s;
}

Sprite* GetSpriteParent(const Sprite* sprite) {
  int i = SpriteIndex(sprite);
  return i == kNone || g_links[i].parent == kNone ? nullptr : SpriteByIndex(g_links[i].parent);
}

int GetLayerSprites(int layer, Sprite** out, int max) {
  if (layer < 0 || layer >= kSpriteLayers || !EnsureMemory()) return 0;
  int n = 0;
  ForEachInLayer(layer, [&](int i) {
    // Counting goes on past max, so the result is the full length of the list and may exceed the
    // number of pointers stored.
    if (n < max) out[n] = SpriteByIndex(i);
    ++n;
  });
  return n;
}

// Null means only that the block could not be made. A bad slot or layer, a full pool or an
// unreadable plane gives the dummy, so the caller still has a record to write to.
Sprite* SetSprite(uint8_t layer, uint8_t kind, int x, int y, int slot, const RECT* src, const BlitParam* blit) {
  if (!EnsureMemory()) return nullptr;
  Sprite* dummy = SpriteDummy();
  // The cast turns a negative slot into a huge number, so one comparison rejects both ends of the
  // range.
  if (static_cast<uint32_t>(slot) >= kPlaneSlots || layer >= kSpriteLayers) return dummy;
  int last = LastInLayer(layer);
  int index = kNone;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    // A record a script marked free while it is still listed is not free.
    if (SpriteByIndex(i)->kind == 0 && g_links[i].layer == kNone) {
      index = i;
      break;
    }
  }
  if (index == kNone) return dummy;
  Sprite* s = SpriteByIndex(index);
  // Has to come before InsertAfter, which writes the list links into the record.
  std::memset(s, 0, sizeof(Sprite));
  if (src) {
    s->src = *src;
  } else {
    const Plane* plane = GetPlaneToRead(static_cast<uint32_t>(slot));
    // Nothing is listed yet and kind is 0, so the record chosen above simply remains free.
    if (!plane) return dummy;
    s->src = RECT{0, 0, plane->width, plane->height};
  }
  if (blit) s->blit = *blit;
  InsertAfter(layer, last, index);
  // Kind 0 would leave a free record in a list: such a sprite starts hidden.
  s->kind = kind ? kind : 1;
  s->layer = layer;
  s->flags = static_cast<uint16_t>(g_sprite_default_flags | (g_smoothing ? kSpriteSmooth : 0));
  s->x = x;
  s->y = y;
  // 0x10000 is 1.0 in 16.16 fixed point.
  s->scale_x = s->scale_y = 0x10000;
  s->slot = slot;
  return s;
}

// Returns 1 for a record without a parent too; 0 means the pointer is no pool record or dummy. The
// sprite keeps its own children.
int UnlinkSprite(Sprite* sprite) {
  int i = SpriteIndex(sprite);
  if (i == kNone) return 0;
  int parent = g_links[i].parent;
  if (parent != kNone) RemoveChild(parent, i);
  g_links[i].parent = kNone;
  WriteFamily(i);
  return 1;
}

int LinkSprite(Sprite* parent, Sprite* child) {
  int p = SpriteIndex(parent), c = SpriteIndex(child);
  if (p == kNone || c == kNone) return 0;
  // A free record has no place in a family: it would keep its links when sp_set takes it again.
  auto is_free = [](int i) { return i != kDummyIndex && g_links[i].layer == kNone; };
  if (is_free(p) || is_free(c)) return 0;
  // Climbs from the new parent to its root. Meeting the child on the way, or at once when both are
  // the same record, means the link would close a loop.
  for (int a = p, steps = 0; a != kNone && steps <= kSpritePoolSize; a = g_links[a].parent, ++steps) {
    if (a == c) {
      ShowError("LinkSprite : \x8f\x7a\x8a\xc2\x8e\x51\x8f\xc6\x82\xb5\x82\xc4\x82\xdc\x82\xb7\x81\x42");
      return 0;
    }
  }
  // A child has one parent at most, so the old link goes first; if the array then cannot grow, the
  // child is left without a parent.
  UnlinkSprite(child);
  if (!GrowChildBlock(p)) {
    ShowError(
        "LinkSprite : \x83\x81\x83\x82\x83\x8a\x82\xcc\x8a\x6d\x95\xdb\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82"
        "\xb5\x82\xbd\x81\x42");
    return 0;
  }
  g_links[p].children.push_back(static_cast<int16_t>(c));
  g_links[c].parent = static_cast<int16_t>(p);
  WriteFamily(p);
  WriteFamily(c);
  const int layer = g_links[p].layer;
  // Within one layer the child moves directly behind its parent: in A, B, C, linking C to A gives
  // A, C, B. A child linked later lands ahead of earlier ones.
  if (p != kDummyIndex && c != kDummyIndex && layer != kNone && layer == g_links[c].layer) {
    UnlistSprite(c);
    InsertAfter(layer, p, c);
  }
  return 1;
}

// Takes the subtree apart and marks its listed records for removal, but leaves them in their layer
// lists; FreeSpriteRecord is what unlists them and returns them to the pool.
int ResetSprite(Sprite* sprite) {
  int i = SpriteIndex(sprite);
  if (i == kNone) return 0;
  UnlinkSprite(sprite);
  // Collected before the loop below, which destroys the child lists this walk depends on.
  std::vector<int> family = Descendants(i);
  family.insert(family.begin(), i);
  for (int k : family) {
    for (int16_t child : g_links[k].children) {
      g_links[child].parent = kNone;
      WriteFamily(child);
    }
    FreeChildBlock(k);
    DetachSpriteHitAreas(k);
    // A record already free stays free: marking it would take it out of the pool for good.
    if (k != kDummyIndex && g_links[k].layer == kNone) continue;
    Sprite* s = SpriteByIndex(k);
    s->flags |= kSpriteRemovePending;
    // A kind other than 0 keeps the record in use until it is removed, even if a script had set it
    // to 0.
    s->kind = 1;
  }
  return 1;
}

void ResetAllSprites() {
  if (!g_block) return;
  for (int layer = 0; layer < kSpriteLayers; ++layer)
    ForEachInLayer(layer, [](int i) { ResetSprite(SpriteByIndex(i)); });
}

int InitSprites(int layer_mask) {
  // A block made by this call holds zero records and no sprite has been linked yet: there is
  // nothing to reset, and clearing it would only touch every page of it at start-up.
  const bool fresh = g_block == 0;
  if (!EnsureMemory()) return 1;
  // Only -1 empties the pool on the spot. Any other mask just marks the sprites of the chosen
  // layers through ResetSprite.
  if (layer_mask == -1) {
    ClearDirtyRects();
    InitHitAreas(-1);
    if (!fresh) {
      ResetAllSprites();
      for (int i = 0; i < kSpritePoolSize; ++i) {
        // ResetAllSprites reaches listed records and their descendants only; this catches child
        // arrays held by other pool records. Those already freed have child_block 0.
        if (g_links[i].child_block && ArenaIsBlock(g_links[i].child_block)) ArenaFree(g_links[i].child_block);
        g_links[i] = SpriteLinks{};
      }
    }
    // The loop above stops short of the dummy, which keeps its child array and capacity for later
    // use.
    g_links[kDummyIndex].children.clear();
    WriteFamily(kDummyIndex);
    // Covers the layer heads and the pool but not the dummy behind them.
    if (!fresh) std::memset(SpriteRecords(), 0, (kSpriteLayers + kSpritePoolSize) * sizeof(Sprite));
    for (int16_t& first : g_layer_first) first = kNone;
    std::memset(g_sprite_layer_origins, 0, sizeof g_sprite_layer_origins);
    return 1;
  }
  for (int layer = 0; layer < kSpriteLayers; ++layer) {
    if (InMask(layer_mask, layer)) ForEachInLayer(layer, [](int i) { ResetSprite(SpriteByIndex(i)); });
  }
  return 1;
}

uint16_t SetSpriteDefaultFlags(uint16_t flags) { return std::exchange(g_sprite_default_flags, flags); }

int SortSprites(int layer_mask, int flags) {
  // Bit 0 sorts by vertical position and bit 1 by priority; with neither set the order stays as it
  // is.
  if (!EnsureMemory() || !(flags & 3)) return 1;
  for (int layer = 0; layer < kSpriteLayers; ++layer) {
    if (!InMask(layer_mask, layer)) continue;
    std::vector<std::pair<int, int32_t>> list;
    ForEachInLayer(layer, [&](int i) {
      uint32_t key = 0;
      if (flags & 1) {
        int32_t dx, dy;
        SumChainPosition(i, false, &dx, &dy);
        key = static_cast<uint32_t>(dy);
      }
      // With both bits, position outweighs priority: y 3 and priority 5 give 3 * 65536 + 5 =
      // 196613. A priority of -1 gives 196607, just below y 3 with priority 0. The product wraps
      // at 32 bits, and keys compare as signed.
      if (flags & 2) key = key * 65536u + static_cast<uint32_t>(SpriteByIndex(i)->priority);
      list.emplace_back(i, static_cast<int32_t>(key));
    });
    // Stable selection sort: the first record of the smallest key after p moves in front of p.
    for (size_t p = 0; p < list.size();) {
      int32_t smallest = list[p].second;
      size_t found = list.size();
      for (size_t k = p + 1; k < list.size(); ++k) {
        // The strict comparison leaves equal keys in their existing order.
        if (list[k].second < smallest) {
          smallest = list[k].second;
          found = k;
        }
      }
      if (found != list.size()) {
        // The moved record becomes the current one; the walk goes on with the old p.
        auto moved = list[found];
        list.erase(list.begin() + static_cast<ptrdiff_t>(found));
        list.insert(list.begin() + static_cast<ptrdiff_t>(p), moved);
      }
      ++p;
    }
    int prev = kNone;
    for (auto& [i, key] : list) {
      g_links[i].prev = static_cast<int16_t>(prev);
      // The next pass overwrites this through g_links[prev].next, so only the last record keeps
      // kNone.
      g_links[i].next = kNone;
      if (prev == kNone) g_layer_first[layer] = static_cast<int16_t>(i);
      else g_links[prev].next = static_cast<int16_t>(i);
      prev = i;
    }
    WriteLayerHead(layer);
    // Done in a second pass because a record's next is not known until its successor has been
    // linked.
    for (auto& entry : list) WriteListLinks(entry.first);
  }
  return 1;
}

int SetSpriteLayerOrigin(int layer_mask, int x, int y) {
  for (int layer = 0; layer < kSpriteLayers; ++layer) {
    if (InMask(layer_mask, layer)) g_sprite_layer_origins[layer] = POINT{x, y};
  }
  return 1;
}

namespace {
RECT WholePlane(uint32_t slot) {
  const Plane* plane = slot < kPlaneSlots ? GetPlaneToRead(slot) : nullptr;
  return plane ? RECT{0, 0, plane->width, plane->height} : RECT{0, 0, 0, 0};
}
}  // namespace

int SetSpriteBackground(int slot) {
  int previous = g_sprite_background;
  // The pending rectangles go first; clearing after AddDirtyRect would drop the new one as well.
  ClearDirtyRects();
  g_sprite_background = slot;
  g_sprite_background_origin = POINT{0, 0};
  if (static_cast<uint32_t>(slot) < kPlaneSlots) {
    g_sprite_changed_rect = WholePlane(static_cast<uint32_t>(slot));
    AddDirtyRect(&g_sprite_changed_rect);
  } else {
    // Any slot outside the plane range is stored as given. The changed area then comes from the
    // active page and is not added as a dirty rectangle.
    g_sprite_changed_rect = WholePlane(static_cast<uint32_t>(g_active_page));
  }
  return previous;
}

int GetSpriteBackground() { return g_sprite_background; }

int SetSpriteBackgroundOrigin(int x, int y) {
  g_sprite_background_origin = POINT{x, y};
  // A background outside the plane range yields an empty rectangle from WholePlane.
  g_sprite_changed_rect = WholePlane(static_cast<uint32_t>(g_sprite_background));
  AddDirtyRect(&g_sprite_changed_rect);
  return 1;
}

int CountSprites() {
  if (!g_block) return 0;
  int n = 0;
  // Sprites waiting for removal still count, because ResetSprite leaves them at kind 1.
  for (int i = 0; i < kSpritePoolSize; ++i) n += SpriteByIndex(i)->kind != 0;
  return n;
}
