// Sprites and hit areas.
//
// Sprites are images the engine keeps and redraws for the scripts: a source rectangle of a plane
// slot drawn with its own blit request, placed by a position, an origin point, two scales and an
// angle, either on the page or relative to a parent sprite. A fixed pool of 4096 records is
// ordered in 32 layers; sp_draw repaints the active page where something changed. Hit areas are
// rectangles in 32 groups, tested against each other, a rectangle or a point.
//
// The records live in script memory and scripts read and write their fields directly, so their
// layouts are fixed. The links between records (layer lists, parents, children, the hit-area
// lists) are kept by the engine on the host side as well, and the host copy is the one it
// follows: a script that overwrites a pointer field cannot send the engine outside the records or
// around a cycle; the engine writes its own values back at the next change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/blit/blit_request.h"
#include "graphics/core/gfx_types.h"
#include "platform/arena.h"

struct HitArea;
struct SpriteDirtyRect;

struct Sprite {
  uint8_t kind;  // 0 free, 1 hidden, 2 shown; others inert
  uint8_t layer;
  uint16_t flags;
  uint8_t flip_x;
  uint8_t flip_y;
  uint8_t shift;  // fraction bits of x and y (modulo 32)
  uint8_t reserved0;
  int32_t priority;
  int32_t slot;
  int32_t x;
  int32_t y;
  int32_t origin_x;
  int32_t origin_y;
  uint32_t scale_x;  // 16.16
  uint32_t scale_y;
  uint32_t world_scale_x;  // computed
  uint32_t world_scale_y;
  uint16_t angle;        // 2048 per turn
  uint16_t world_angle;  // computed
  RECT src;
  BlitParam blit;
  RECT bounds;  // computed: the page area the sprite covers
  RECT dest;    // computed: the unturned destination
  int32_t child_count;
  VmPtr<uint32_t> children;
  VmPtr<Sprite> parent;
  VmPtr<Sprite> prev;
  VmPtr<Sprite> next;
  VmPtr<HitArea> hit_areas;
  VmPtr<SpriteDirtyRect> dirty;
  uint32_t reserved1;
};
static_assert(sizeof(Sprite) == 144);
static_assert(offsetof(Sprite, kind) == 0 && offsetof(Sprite, layer) == 1 && offsetof(Sprite, flags) == 2);
static_assert(offsetof(Sprite, flip_x) == 4 && offsetof(Sprite, flip_y) == 5 && offsetof(Sprite, shift) == 6);
static_assert(offsetof(Sprite, priority) == 8 && offsetof(Sprite, slot) == 12);
static_assert(offsetof(Sprite, x) == 16 && offsetof(Sprite, y) == 20);
static_assert(offsetof(Sprite, origin_x) == 24 && offsetof(Sprite, origin_y) == 28);
static_assert(offsetof(Sprite, scale_x) == 32 && offsetof(Sprite, scale_y) == 36);
static_assert(offsetof(Sprite, world_scale_x) == 40 && offsetof(Sprite, world_scale_y) == 44);
static_assert(offsetof(Sprite, angle) == 48 && offsetof(Sprite, world_angle) == 50);
static_assert(offsetof(Sprite, src) == 52 && offsetof(Sprite, blit) == 68);
static_assert(offsetof(Sprite, bounds) == 80 && offsetof(Sprite, dest) == 96);
static_assert(offsetof(Sprite, child_count) == 112 && offsetof(Sprite, children) == 116);
static_assert(offsetof(Sprite, parent) == 120 && offsetof(Sprite, prev) == 124 && offsetof(Sprite, next) == 128);
static_assert(offsetof(Sprite, hit_areas) == 132 && offsetof(Sprite, dirty) == 136);

struct SpriteDirtyRect {
  RECT rect;
  VmPtr<SpriteDirtyRect> next;
};
static_assert(sizeof(SpriteDirtyRect) == 20);

struct HitArea {
  int32_t group;
  uint32_t mask;  // groups tested by hit_check; 0: inactive
  RECT rect;      // relative to the sprite's unscaled image when it has one
  VmPtr<Sprite> sprite;
  int32_t value;        // the script's own
  VmPtr<HitArea> prev;  // null: free
  VmPtr<HitArea> next;
  VmPtr<HitArea> next_of_sprite;
};
static_assert(sizeof(HitArea) == 44);
static_assert(offsetof(HitArea, group) == 0 && offsetof(HitArea, mask) == 4 && offsetof(HitArea, rect) == 8);
static_assert(offsetof(HitArea, sprite) == 24 && offsetof(HitArea, value) == 28 && offsetof(HitArea, prev) == 32);
static_assert(offsetof(HitArea, next) == 36 && offsetof(HitArea, next_of_sprite) == 40);

constexpr int kSpritePoolSize = 4096;
constexpr int kSpriteLayers = 32;
constexpr int kHitPoolSize = 1024;
constexpr int kHitGroups = 32;
constexpr int kSpriteDirtyPoolSize = 8192;

// Flag bits.
constexpr uint16_t kSpriteChanged = 0x0001;
constexpr uint16_t kSpriteAlwaysRedraw = 0x0002;
constexpr uint16_t kSpriteSmooth = 0x0010;
constexpr uint16_t kSpriteRemovePending = 0x2000;
constexpr uint16_t kSpriteOverlapped = 0x4000;
constexpr uint16_t kSpriteDrawn = 0x8000;

// The records (script memory, made on first use). Null only when the arena cannot hold them.
Sprite* SpritePoolRecord(int index);  // 0..4095
Sprite* SpriteLayerHead(int layer);   // 0..31
Sprite* SpriteDummy();
HitArea* HitPoolRecord(int index);  // 0..1023
HitArea* HitGroupHead(int group);   // 0..31
// A script address as a sprite / hit area: the record it starts, or null when it starts none
// (the dummy counts as a sprite).
Sprite* SpriteFromAddress(VmAddr addr);
HitArea* HitAreaFromAddress(VmAddr addr);

// Globals scripts reach through builtins.
extern uint16_t g_sprite_default_flags;
extern POINT g_sprite_layer_origins[kSpriteLayers];
extern int32_t g_sprite_background;
extern POINT g_sprite_background_origin;
extern RECT g_sprite_changed_rect;

// Records, layers and links.
Sprite* SetSprite(uint8_t layer, uint8_t kind, int x, int y, int slot, const RECT* src, const BlitParam* blit);
int ResetSprite(Sprite* sprite);
int LinkSprite(Sprite* parent, Sprite* child);
int UnlinkSprite(Sprite* sprite);
int InitSprites(int layer_mask);
void ResetAllSprites();
uint16_t SetSpriteDefaultFlags(uint16_t flags);
int SortSprites(int layer_mask, int flags);
int SetSpriteLayerOrigin(int layer_mask, int x, int y);
int SetSpriteBackground(int slot);
int GetSpriteBackground();
int SetSpriteBackgroundOrigin(int x, int y);
int CountSprites();
// The parent the engine keeps for a sprite (null for a root or a non-record), and the records of
// a layer list in order (at most max of them); for tests and diagnostics.
Sprite* GetSpriteParent(const Sprite* sprite);
int GetLayerSprites(int layer, Sprite** out, int max);

// Transforms and bounds.
struct FixedPoint {
  int32_t x, y;  // 16.16
};
FixedPoint ComputeSpriteWorld(Sprite* sprite);
FixedPoint ComputeSpriteCentre(Sprite* sprite);
void UpdateSpriteBounds(Sprite* sprite);
int GetSpriteRect(Sprite* sprite, RECT* out);
int RectsOverlap(const RECT* a, const RECT* b);

// Drawing and dirty areas.
int DrawSprites(int layer_mask, RECT* out);
int RedrawSprites(int layer_mask);

// Hit areas.
HitArea* SetHitArea(int group, uint32_t mask, Sprite* sprite, const RECT* rect, int value);
int ResetHitArea(HitArea* area);
int InitHitAreas(int group_mask);
HitArea* CheckHitArea(HitArea* area);
HitArea* HitTestRect(const RECT* rect, int group_mask);
HitArea* HitTestPoint(int x, int y, int group_mask);
// The page rectangle of an area (its sprite chain applied).
RECT HitAreaPageRect(const HitArea* area);
