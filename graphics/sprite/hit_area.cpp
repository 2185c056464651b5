// Hit areas: 32 groups of rectangles, each on the page or following a sprite's unscaled image,
// tested against each other, a rectangle or a point. The first area found wins: groups in order,
// each oldest first.
#include <cstring>

#include "graphics/sprite/sprite.h"
#include "graphics/sprite/sprite_links.h"

namespace sprite_detail {
// Keeps the hit areas in two sets of lists and answers overlap and point tests from them. The
// engine walks its own index links here and copies each change into the records as addresses, so
// every change to a link must be followed by the matching write. An area sits in its group's
// doubly linked list, oldest first, and, if it follows a sprite, in that sprite's singly linked
// list, newest first. SetHitArea adds to both, FreeArea removes from both, and the tests share
// FindArea, which takes mask and rectangle from the record.
HitLinks g_hit_links[kHitPoolSize];
int16_t g_group_first[kHitGroups];
}  // namespace sprite_detail

using namespace sprite_detail;

namespace {

// The records begin with one head per group, so pool index 0 is the record just after the heads.
HitArea* AreaAt(int index) { return HitRecords() + kHitGroups + index; }
VmAddr AreaAddr(int index) { return index == kNone ? 0 : VmAddrOf(AreaAt(index)); }

// Writes the engine's links of an area back into its record.
void WriteAreaLinks(int index) {
  HitArea* a = AreaAt(index);
  const HitLinks& l = g_hit_links[index];
  // A freed record loses only its prev and sprite addresses; the rest stays until SetHitArea
  // clears it for reuse.
  if (!l.live) {
    a->prev.addr = 0;
    a->sprite.addr = 0;
    return;
  }
  // The first area of a group points back to the group's head record, not to zero.
  a->prev.addr = l.prev == kNone ? VmAddrOf(HitRecords() + l.group) : AreaAddr(l.prev);
  a->next.addr = AreaAddr(l.next);
  a->sprite.addr = l.sprite == kNone ? 0 : VmAddrOf(SpriteByIndex(l.sprite));
  a->next_of_sprite.addr = AreaAddr(l.next_of_sprite);
}
void WriteSpriteHitHead(int sprite) { SpriteByIndex(sprite)->hit_areas.addr = AreaAddr(g_links[sprite].first_hit); }
void WriteGroupHead(int group) { HitRecords()[group].next.addr = AreaAddr(g_group_first[group]); }

bool InMask(uint32_t mask, int bit) { return (mask >> bit & 1) != 0; }

// Takes a live area out of its group and its sprite's list and frees it.
void FreeArea(int index) {
  HitLinks& l = g_hit_links[index];
  if (l.prev == kNone) {
    g_group_first[l.group] = l.next;
    WriteGroupHead(l.group);
  } else {
    g_hit_links[l.prev].next = l.next;
    WriteAreaLinks(l.prev);
  }
  if (l.next != kNone) {
    g_hit_links[l.next].prev = l.prev;
    WriteAreaLinks(l.next);
  }
  if (l.sprite != kNone) {
    // Walks by the address of the link, so removing the first area and a later one are the same
    // store. The step limit ends the walk even if the links form a ring.
    int16_t* link = &g_links[l.sprite].first_hit;
    for (int steps = 0; *link != kNone && steps < kHitPoolSize; ++steps) {
      if (*link == index) {
        *link = l.next_of_sprite;
        break;
      }
      link = &g_hit_links[*link].next_of_sprite;
    }
    // The link changed lives either in the sprite or in another area.
    WriteSpriteHitHead(l.sprite);
    for (int i = g_links[l.sprite].first_hit, steps = 0; i != kNone && steps < kHitPoolSize;
         i = g_hit_links[i].next_of_sprite, ++steps)
      WriteAreaLinks(i);
  }
  // Cleared last, because the unlinking above still reads the group, neighbours and sprite through
  // l.
  l = HitLinks{};
  WriteAreaLinks(index);
}

// Whether a test may find the area: active, and its sprite (if any) shown.
bool Findable(int index) {
  const HitLinks& l = g_hit_links[index];
  if (!l.live || AreaAt(index)->mask == 0) return false;
  return l.sprite == kNone || SpriteByIndex(l.sprite)->kind == 2;
}

// Skip leaves out the area being tested, and kNone skips nothing. Rectangles are worked out during
// the search, so areas follow sprites moved since the last test.
template <class Pass>
HitArea* FindArea(uint32_t group_mask, int skip, Pass pass) {
  for (int group = 0; group < kHitGroups; ++group) {
    if (!InMask(group_mask, group)) continue;
    int steps = 0;
    for (int i = g_group_first[group]; i != kNone && steps < kHitPoolSize; i = g_hit_links[i].next, ++steps) {
      if (i == skip || !Findable(i)) continue;
      RECT r = HitAreaPageRect(AreaAt(i));
      if (pass(r)) return AreaAt(i);
    }
  }
  return nullptr;
}

}  // namespace

namespace sprite_detail {

int HitIndex(const HitArea* area) {
  HitArea* base = HitRecords();
  if (!area || !base) return kNone;
  const auto* p = reinterpret_cast<const uint8_t*>(area);
  const auto* first = reinterpret_cast<const uint8_t*>(base + kHitGroups);
  // An address among the group heads is not an area. The check below also refuses one inside a
  // record: two records past the first gives 2, four bytes further gives kNone.
  if (p < first) return kNone;
  size_t off = static_cast<size_t>(p - first);
  if (off % sizeof(HitArea) || off / sizeof(HitArea) >= kHitPoolSize) return kNone;
  return static_cast<int>(off / sizeof(HitArea));
}

void DetachSpriteHitAreas(int sprite) {
  if (!HitRecords()) return;
  // Each FreeArea moves first_hit on to the next area, so the head is freed until none is left.
  for (int steps = 0; g_links[sprite].first_hit != kNone && steps < kHitPoolSize; ++steps)
    FreeArea(g_links[sprite].first_hit);
  g_links[sprite].first_hit = kNone;
  WriteSpriteHitHead(sprite);
}

}  // namespace sprite_detail

HitArea* HitPoolRecord(int index) {
  return index >= 0 && index < kHitPoolSize && HitRecords() ? AreaAt(index) : nullptr;
}
HitArea* HitGroupHead(int group) {
  return group >= 0 && group < kHitGroups && HitRecords() ? HitRecords() + group : nullptr;
}

HitArea* HitAreaFromAddress(VmAddr addr) {
  // The whole record must lie in valid memory before the address is turned into a pointer.
  if (!HitRecords() || !VmValid(addr, sizeof(HitArea))) return nullptr;
  HitArea* a = reinterpret_cast<HitArea*>(VmHost(addr));
  return HitIndex(a) == kNone ? nullptr : a;
}

RECT HitAreaPageRect(const HitArea* area) {
  RECT r = area->rect;
  int index = HitIndex(area);
  // Without a sprite the rectangle is already in page coordinates. Otherwise the sprite's summed
  // position is added: {0, 0, 10, 10} with dx 100 and dy 50 becomes {100, 50, 110, 60}.
  if (index == kNone || g_hit_links[index].sprite == kNone) return r;
  int32_t dx, dy;
  SumChainPosition(g_hit_links[index].sprite, true, &dx, &dy);
  return RECT{WrapAdd(r.left, dx), WrapAdd(r.top, dy), WrapAdd(r.right, dx), WrapAdd(r.bottom, dy)};
}

HitArea* SetHitArea(int group, uint32_t mask, Sprite* sprite, const RECT* rect, int value) {
  // The cast turns a negative group into a huge number, so one comparison covers both ends.
  if (static_cast<uint32_t>(group) >= kHitGroups || !HitRecords()) return nullptr;
  const int owner = SpriteIndex(sprite);
  int last = kNone;
  // Finds the group's last area, so the new one goes behind it and older areas keep winning the
  // tests.
  for (int i = g_group_first[group], steps = 0; i != kNone && steps < kHitPoolSize; i = g_hit_links[i].next, ++steps)
    last = i;
  int index = kNone;
  for (int i = 0; i < kHitPoolSize; ++i) {
    if (!g_hit_links[i].live) {
      index = i;
      break;
    }
  }
  // A full pool gives up here, before any list or record has changed.
  if (index == kNone) return nullptr;
  HitArea* a = AreaAt(index);
  std::memset(a, 0, sizeof(HitArea));
  // With no rectangle given, the area takes the size of the sprite's source image: left 16 and
  // right 48 give a width of 32. With neither, it stays empty from the memset.
  if (rect) a->rect = *rect;
  else if (sprite)
    a->rect = RECT{0, 0, WrapSub(sprite->src.right, sprite->src.left), WrapSub(sprite->src.bottom, sprite->src.top)};
  HitLinks& l = g_hit_links[index];
  l = HitLinks{};
  l.live = true;
  l.group = static_cast<int8_t>(group);
  l.prev = static_cast<int16_t>(last);
  if (last == kNone) {
    g_group_first[group] = static_cast<int16_t>(index);
    WriteGroupHead(group);
  } else {
    g_hit_links[last].next = static_cast<int16_t>(index);
    WriteAreaLinks(last);
  }
  a->group = group;
  a->mask = mask;
  a->value = value;
  // The new area goes to the front of its sprite's list, so no walk is needed there.
  if (owner != kNone) {
    l.sprite = static_cast<int16_t>(owner);
    l.next_of_sprite = g_links[owner].first_hit;
    g_links[owner].first_hit = static_cast<int16_t>(index);
    WriteSpriteHitHead(owner);
  }
  // Written once both lists are linked, so the record gets its final neighbours and sprite.
  WriteAreaLinks(index);
  return a;
}

int ResetHitArea(HitArea* area) {
  int index = HitIndex(area);
  // An area already freed returns 0, so a second reset cannot unlink it twice.
  if (index == kNone || !g_hit_links[index].live) return 0;
  FreeArea(index);
  return 1;
}

int InitHitAreas(int group_mask) {
  if (!HitRecords()) return 1;
  for (int group = 0; group < kHitGroups; ++group) {
    // A mask of -1 has every bit set and empties all groups.
    if (!InMask(static_cast<uint32_t>(group_mask), group)) continue;
    for (int steps = 0; g_group_first[group] != kNone && steps < kHitPoolSize; ++steps) FreeArea(g_group_first[group]);
  }
  return 1;
}

HitArea* CheckHitArea(HitArea* area) {
  int index = HitIndex(area);
  if (index == kNone || !g_hit_links[index].live || area->mask == 0) return nullptr;
  const RECT r = HitAreaPageRect(area);
  // The area's own mask names the groups searched: 5 means groups 0 and 2. Its own sprite need not
  // be shown; only the areas it is tested against must pass Findable.
  return FindArea(area->mask, index, [&](const RECT& other) { return RectsOverlap(&other, &r) == 1; });
}

HitArea* HitTestRect(const RECT* rect, int group_mask) {
  if (!rect || !HitRecords()) return nullptr;
  const RECT r = *rect;
  return FindArea(static_cast<uint32_t>(group_mask), kNone,
                  [&](const RECT& other) { return RectsOverlap(&other, &r) == 1; });
}

HitArea* HitTestPoint(int x, int y, int group_mask) {
  if (!HitRecords()) return nullptr;
  // Right and bottom edges are outside: left 10 and right 20 hold x from 10 to 19, and an area of
  // zero width holds no point.
  return FindArea(static_cast<uint32_t>(group_mask), kNone,
                  [&](const RECT& a) { return a.left <= x && x < a.right && a.top <= y && y < a.bottom; });
}
