// Screen effect records, their grids and the renderer that fills each 8 x 8 cell by interpolating
// the source positions of its corners.
#include "graphics/filter/effect.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/core/page_changes.h"
#include "graphics/core/parallel.h"
#include "graphics/filter/filter_frame.h"

using namespace effect_detail;

Effect* g_effects[kEffectSlots] = {};

namespace {

// Every live effect. Effects are made and used only by builtin handlers (one at a time), and by
// the runtime's end.
std::vector<EffectState>& States() {
  // UsableEffect hands out pointers into this vector, so none may be held across CreateEffect,
  // whose push_back can move the elements, or FreeEffect, whose erase shifts them.
  static std::vector<EffectState> states;
  return states;
}

bool PlaneInTable(const Plane* plane) {
  // Compares addresses without reading through plane, so a pointer to a freed plane may be passed.
  for (const PlaneSlot& slot : g_plane_table)
    if (slot.plane == plane) return true;
  return false;
}

// Arithmetic shift of a 32-bit difference, wrapping as the original 32-bit arithmetic does.
inline int32_t Diff8(int32_t a, int32_t b) {
  // The cast back to signed comes before the shift, so a negative difference rounds down: 0 and 1
  // give -1, not 0. The 3 divides by the cell's 8 pixels.
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) >> 3;
}
inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Cell row i, the source rectangle's top-left pixel at src_origin in rows of spitch bytes.
void RenderCellRow(const EffectState& e, const uint8_t* src_origin, int64_t spitch, const EffectPoint* grid, int i) {
  const int bytes = e.depth >> 3;
  const int stride = e.cols + 1;
  const uint64_t sw = static_cast<uint64_t>(e.src_width), sh = static_cast<uint64_t>(e.src_height);
  for (int j = 0; j < e.cols; ++j) {
    EffectPoint p00, p01, p10, p11;
    // p00 and p01 are the cell's top corners, p10 and p11 its bottom ones. Every cell starts from
    // its own corners, so rounding in the steps does not build up from cell to cell.
    std::memcpy(&p00, grid + static_cast<int64_t>(i) * stride + j, sizeof p00);
    std::memcpy(&p01, grid + static_cast<int64_t>(i) * stride + j + 1, sizeof p01);
    std::memcpy(&p10, grid + static_cast<int64_t>(i + 1) * stride + j, sizeof p10);
    std::memcpy(&p11, grid + static_cast<int64_t>(i + 1) * stride + j + 1, sizeof p11);
    int32_t lu = p00.u, lv = p00.v;
    const int32_t dlu = Diff8(p10.u, p00.u), dlv = Diff8(p10.v, p00.v);
    int32_t du = Diff8(p01.u, p00.u), dv = Diff8(p01.v, p00.v);
    // The horizontal step changes from row to row, from the top edge's slope towards the bottom
    // edge's. With u of 0 and 64 above, 0 and 128 below, du starts at 8 and ddu is 1, so row 7
    // steps by 15.
    const int32_t ddu = Diff8(Diff8(p11.u, p10.u), du), ddv = Diff8(Diff8(p11.v, p10.v), dv);
    for (int y = 0; y < 8; ++y) {
      uint8_t* out = GetPixelAddressUnchecked(e.dst, e.dst_x + 8 * j, e.dst_y + 8 * i + y);
      int32_t u = lu, v = lv;
      for (int x = 0; x < 8; ++x, out += bytes) {
        // The mask leaves 0 to 2047, so the product shifted by 11 stays below the source width
        // whatever the grid holds. For a width of 640, 1024 gives column 320 and 2047 gives 639.
        const uint64_t col = ((static_cast<uint32_t>(u) >> 8 & 0x7FF) * sw) >> 11;
        const uint64_t row = ((static_cast<uint32_t>(v) >> 8 & 0x7FF) * sh) >> 11;
        std::memcpy(out, src_origin - static_cast<int64_t>(row) * spitch + static_cast<int64_t>(col) * bytes, bytes);
        u = Add32(u, du);
        v = Add32(v, dv);
      }
      lu = Add32(lu, dlu);
      lv = Add32(lv, dlv);
      du = Add32(du, ddu);
      dv = Add32(dv, ddv);
    }
  }
}

}  // namespace

namespace effect_detail {

EffectState* UsableEffect(const Effect* effect) {
  if (!effect) return nullptr;
  for (EffectState& e : States()) {
    if (e.record != effect) continue;
    // The planes are held by pointer: make sure they were not freed, and that whatever plane now
    // sits at that address still holds both rectangles at the effect's depth.
    if (!PlaneInTable(e.dst) || !PlaneInTable(e.src)) return nullptr;
    // Must follow the table check, because it reads through the plane pointers.
    if (e.dst->depth != e.depth || e.src->depth != e.depth) return nullptr;
    if (static_cast<int64_t>(e.dst_x) + 8 * static_cast<int64_t>(e.cols) > e.dst->width ||
        static_cast<int64_t>(e.dst_y) + 8 * static_cast<int64_t>(e.rows) > e.dst->height)
      return nullptr;
    if (static_cast<int64_t>(e.src_x) + e.src_width > e.src->width ||
        static_cast<int64_t>(e.src_y) + e.src_height > e.src->height)
      return nullptr;
    return &e;
  }
  return nullptr;
}

EffectPoint* GridOf(const EffectState& e) {
  // CreateEffect caps this size below 2^31, so the narrowing loses nothing. 80 x 60 cells need 81
  // x 61 points of 8 bytes, 39528 bytes.
  const uint64_t bytes = static_cast<uint64_t>(e.rows + 1) * (e.cols + 1) * sizeof(EffectPoint);
  return reinterpret_cast<EffectPoint*>(VmPtrChecked(e.grid, static_cast<uint32_t>(bytes)));
}

// One height per grid point plus a ring one cell wide: 80 x 60 cells take 83 x 63 = 5229 heights.
static uint32_t WaterCells(const EffectState& e) { return static_cast<uint32_t>((e.rows + 3) * (e.cols + 3)); }

bool EnsureWater(EffectState* e) {
  if (e->water) return true;
  const uint32_t n = WaterCells(*e);
  const VmAddr block = ArenaAlloc(kWaterHeaderBytes + 4 * n);
  if (!block) return false;
  // With 5229 heights of 2 bytes the second map begins at 8 + 10458 = 10466. The older map's
  // offset goes first, which first_map_older = true below has to match.
  const uint32_t offsets[2] = {kWaterHeaderBytes, kWaterHeaderBytes + 2 * n};
  VmWrite(block, offsets, sizeof offsets);
  e->water = block;
  e->first_map_older = true;
  e->record->water.addr = block;
  return true;
}

int16_t* WaterMap(const EffectState& e, bool older) {
  const uint32_t n = WaterCells(e);
  uint8_t* block = VmPtrChecked(e.water, kWaterHeaderBytes + 4 * n);
  if (!block) return nullptr;
  // Decided by the host flag, not by the offsets in the block: while the flag is true the older
  // map is the first one, and once it is false the second.
  const bool first = older == e.first_map_older;
  return reinterpret_cast<int16_t*>(block + kWaterHeaderBytes + (first ? 0 : 2 * n));
}

}  // namespace effect_detail

Effect* CreateEffect(Plane* dst, int x, int y, int w, int h, Plane* src, int sx, int sy, int sw, int sh) {
  if (!dst || !src || dst->depth != src->depth) return nullptr;
  filter::Area d, s;
  if (!filter::ClipIndependent(dst, x, y, w, h, src, sx, sy, sw, sh, &d, &s)) return nullptr;
  // Pixels beyond the last whole cell are left out: a width of 100 makes 12 cells, and its last 4
  // columns are not drawn.
  const int cols = d.w >> 3, rows = d.h >> 3;
  // Without a whole cell there is nothing to draw, and the verbs would divide by 0.
  if (cols == 0 || rows == 0) return nullptr;
  const uint64_t grid_bytes = static_cast<uint64_t>(rows + 1) * (cols + 1) * sizeof(EffectPoint);
  if (grid_bytes > 0x7FFFFFFF) return nullptr;
  const VmAddr record_addr = ArenaAlloc(sizeof(Effect));
  if (!record_addr) return nullptr;
  const VmAddr grid = ArenaAllocRaw(static_cast<uint32_t>(grid_bytes));
  if (!grid) {
    ArenaFree(record_addr);
    return nullptr;
  }
  Effect* record = reinterpret_cast<Effect*>(VmHost(record_addr));
  record->dst.addr = dst->info_addr;
  record->src.addr = src->info_addr;
  record->dst_x = d.x;
  record->dst_y = d.y;
  record->src_x = s.x;
  record->src_y = s.y;
  record->src_width = s.w;
  record->src_height = s.h;
  record->cols = cols;
  record->rows = rows;
  record->grid.addr = grid;
  record->water.addr = 0;
  // The initialiser is positional and must follow EffectState's field order; the 0 is the water
  // block not yet made.
  States().push_back(
      EffectState{record, grid, 0, dst, src, dst->depth, d.x, d.y, s.x, s.y, s.w, s.h, cols, rows, true});
  return record;
}

int FreeEffect(Effect* effect) {
  std::vector<EffectState>& states = States();
  // The planes are not checked here, so an effect whose planes are gone can still be released.
  auto it = std::find_if(states.begin(), states.end(), [&](const EffectState& e) { return e.record == effect; });
  if (it == states.end()) return 1;
  ArenaFree(it->grid);
  ArenaFree(it->water);
  ArenaFree(VmAddrOf(it->record));
  states.erase(it);
  return 1;
}

int RenderEffect(Effect* effect) {
  EffectState* e = UsableEffect(effect);
  if (!e) return 0;
  const EffectPoint* grid = GridOf(*e);
  if (!grid) return 0;
  // Below 8 bits a pixel has no whole byte to copy; this succeeds without drawing.
  if ((e->depth >> 3) == 0) return 1;
  const EffectState state = *e;
  // An effect over its own source reads a copy of the source rectangle.
  filter::FilterSource from;
  if (!from.Take(state.dst, state.src, filter::Area{state.src_x, state.src_y, state.src_width, state.src_height}))
    return 0;
  const uint8_t* src_origin = from.At(0, 0);
  const int64_t spitch = from.plane->pitch;
  // Each i writes its own eight pixel rows, so cell rows can run in parallel. The cost passed is
  // the bytes of one cell row: 80 cells at 4 bytes a pixel make 20480.
  ParallelMemoryRows(state.rows, static_cast<int64_t>(state.cols) * 64 * (state.depth >> 3),
                     [&](int i) { RenderCellRow(state, src_origin, spitch, grid, i); });
  NotePageChange(state.dst, RECT{state.dst_x, state.dst_y, state.dst_x + 8 * state.cols, state.dst_y + 8 * state.rows});
  return 1;
}
