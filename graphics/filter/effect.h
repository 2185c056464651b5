// Screen effects: a destination rectangle redrawn from a source rectangle through a grid of source
// positions, one point per corner of the destination's 8 x 8 cells. The record, its grid and its
// water maps live in script memory (ef_init returns the record's address, ef_info the grid's), but
// what rendering relies on is kept in host memory: a script that overwrites the record's fields
// changes nothing the engine reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/core/plane.h"
#include "platform/arena.h"

// One grid point: bits 8-18 of u and v are the source column and row in 2048ths of the source
// rectangle's size, bits 0-7 a fraction; the bits above wrap.
struct EffectPoint {
  int32_t u;
  int32_t v;
};
static_assert(sizeof(EffectPoint) == 8);

// The script-visible record (48 bytes). dst and src hold the script addresses of the planes'
// headers.
struct Effect {
  VmPtr<BITMAPINFOHEADER> dst;
  VmPtr<BITMAPINFOHEADER> src;
  int32_t dst_x;
  int32_t dst_y;
  int32_t src_x;
  int32_t src_y;
  int32_t src_width;
  int32_t src_height;
  int32_t cols;
  int32_t rows;
  VmPtr<EffectPoint> grid;
  VmPtr<uint8_t> water;
};
static_assert(sizeof(Effect) == 48);
static_assert(offsetof(Effect, dst) == 0 && offsetof(Effect, src) == 4);
static_assert(offsetof(Effect, dst_x) == 8 && offsetof(Effect, dst_y) == 12);
static_assert(offsetof(Effect, src_x) == 16 && offsetof(Effect, src_y) == 20);
static_assert(offsetof(Effect, src_width) == 24 && offsetof(Effect, src_height) == 28);
static_assert(offsetof(Effect, cols) == 32 && offsetof(Effect, rows) == 36);
static_assert(offsetof(Effect, grid) == 40 && offsetof(Effect, water) == 44);

// The water block: two u32 byte offsets (older map, newer map) and two maps of (rows + 3) x
// (cols + 3) 16-bit heights, the outer ring of each always 0.
constexpr uint32_t kWaterHeaderBytes = 8;

// The effect slots of the ef_* builtins; emptied at runtime end.
constexpr int kEffectSlots = 8;
extern Effect* g_effects[kEffectSlots];

// Null when either plane is missing, the depths differ, a rectangle clips to nothing, the
// destination holds no whole 8 x 8 cell, or memory runs out.
Effect* CreateEffect(Plane* dst, int x, int y, int w, int h, Plane* src, int sx, int sy, int sw, int sh);
int FreeEffect(Effect* effect);  // null allowed; always 1
int RenderEffect(Effect* effect);

// Verbs: each fills the whole grid (0 for a null or unusable effect).
int ApplyRotateEffect(Effect* effect, int cx, int cy, int zoom, int angle);
int ApplyLandEffect(Effect* effect, int scale, int angle1, int angle2);
int ApplyBallEffect(Effect* effect, int size, int angle1, int angle2);
int ApplyWhirlEffect(Effect* effect, int strength);
int ApplyRasterEffect(Effect* effect, int phase, int wavelength, int amplitude);
int DropEffectBlob(Effect* effect, int x, int y, int radius, int depth);
int StepEffectWater(Effect* effect);

namespace effect_detail {

// What the engine keeps of an effect.
struct EffectState {
  Effect* record;
  VmAddr grid;
  VmAddr water;  // 0 until first needed
  Plane* dst;
  Plane* src;
  int depth;
  int dst_x, dst_y, src_x, src_y, src_width, src_height, cols, rows;
  bool first_map_older;  // which of the two water maps is the older one
};

// The state of a live effect whose planes still exist and still hold its rectangles; null
// otherwise (a freed or unknown record, or planes freed or replaced since ef_init).
EffectState* UsableEffect(const Effect* effect);
EffectPoint* GridOf(const EffectState& e);
// Creates the water block when missing; false when that fails.
bool EnsureWater(EffectState* e);
int16_t* WaterMap(const EffectState& e, bool older);

}  // namespace effect_detail
