// The engine's own copy of the links between sprite and hit-area records. Scripts may overwrite
// the pointer fields of the records; the engine follows only these, which it alone changes, and
// writes them back into the records so scripts read true values.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/sprite/sprite.h"

namespace sprite_detail {

constexpr int kDummyIndex = kSpritePoolSize;  // the dummy's host index
constexpr int kSpriteIndices = kSpritePoolSize + 1;
constexpr int kNone = -1;

struct SpriteLinks {
  int16_t prev = kNone;  // kNone: the layer head (when listed)
  int16_t next = kNone;
  int8_t layer = kNone;  // list holding the record, kNone when in none
  int16_t parent = kNone;
  int16_t first_hit = kNone;
  std::vector<int16_t> children;
  VmAddr child_block = 0;  // word 0: capacity; children start at word 1
  uint32_t child_capacity = 0;
};

struct HitLinks {
  bool live = false;
  int8_t group = kNone;
  int16_t prev = kNone;  // kNone: the group head
  int16_t next = kNone;
  int16_t sprite = kNone;
  int16_t next_of_sprite = kNone;
};

extern SpriteLinks g_links[kSpriteIndices];
extern int16_t g_layer_first[kSpriteLayers];
extern HitLinks g_hit_links[kHitPoolSize];
extern int16_t g_group_first[kHitGroups];

// 32-bit arithmetic that wraps instead of overflowing: record fields are whatever scripts wrote.
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The records' block in script memory, made on first use; false when the arena cannot hold it.
bool EnsureSpriteMemory();
HitArea* HitRecords();            // the 32 group heads, then the pool
SpriteDirtyRect* DirtyRecords();  // the dirty pool of sp_draw

// Host index of a record pointer: 0..4095 pool, kDummyIndex for the dummy, kNone otherwise.
int SpriteIndex(const Sprite* sprite);
extern Sprite* g_sprite_records;  // the pool, then the dummy; set when the block is made
inline Sprite* SpriteByIndex(int index) { return g_sprite_records + index; }  // pool or dummy
int HitIndex(const HitArea* area);

// The records of a layer, in list order.
template <class F>
void ForEachInLayer(int layer, F f) {
  int steps = 0;
  for (int i = g_layer_first[layer]; i != kNone && steps <= kSpritePoolSize; ++steps) {
    int next = g_links[i].next;  // taken first: f may free the record
    f(i);
    i = next;
  }
}

// Takes a record out of its layer list (keeps everything else).
void UnlistSprite(int index);
// Sum over a sprite and its ancestors of (v >> shift) - origin, per axis (origin optional).
void SumChainPosition(int index, bool subtract_origin, int32_t* dx, int32_t* dy);
// Frees a record that sp_draw removes: out of its list, links dropped, kind 0.
void FreeSpriteRecord(int index);
// Detaches every hit area of a sprite.
void DetachSpriteHitAreas(int index);

}  // namespace sprite_detail
