// Filter and effect builtins.
#include <climits>

#include "graphics/core/page_changes.h"
#include "graphics/core/palette.h"
#include "graphics/filter/effect.h"
#include "graphics/filter/filter.h"
#include "script/builtins/builtins_filter.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

namespace {

// A plane the filter writes. Every caller holds a PageChangeReport from before the look-up until
// the filter has run: the filters report the area they write.
Plane* SlotPlane(const int32_t* args, int i) { return GetPlane(static_cast<uint32_t>(args[i])); }
// A plane the filter only reads.
const Plane* SourcePlane(const int32_t* args, int i) { return GetPlaneToRead(static_cast<uint32_t>(args[i])); }

// A rectangle argument as left, top, width, height: null is the whole plane it belongs to (all 0
// for an empty slot). False for an address that cannot hold a RECT.
struct Box {
  // Extents, not corners. A script rectangle whose right lies left of its left gives a negative w,
  // which goes on to the filter as it is.
  int x, y, w, h;
};
// The extents are subtracted in 64 bits because right - left of two far-apart values can overflow
// an int. {10, 20, 110, 70} becomes x 10, y 20, w 100, h 50.
bool BoxArg(const int32_t* args, int i, const Plane* plane, Box* out) {
  RECT r{0, 0, 0, 0};
  if (args[i]) {
    if (!VmRead(ArgA(args, i), &r, sizeof r)) return false;
  } else if (plane) {
    r = RECT{0, 0, plane->width, plane->height};
  }
  *out = Box{r.left, r.top, static_cast<int>(static_cast<int64_t>(r.right) - r.left),
             static_cast<int>(static_cast<int64_t>(r.bottom) - r.top)};
  return true;
}

// The filter key for a source plane: negative is no key.
uint32_t KeyArg(int32_t key, const Plane* src) {
  // All bits set is the value that stands for no key.
  if (key < 0) return 0xFFFFFFFFu;
  // Above 8 bits the key becomes an RGB value, otherwise a palette index. The index is masked to
  // 0..255, so it can't be mistaken for the no-key value.
  if (src && src->depth > 8) return ColorToRgb(static_cast<uint32_t>(key));
  return ColorToIndex(static_cast<uint32_t>(key)) & 0xFF;
}

// The effect of a slot argument; false for a number of 8 or more.
bool EffectArg(const int32_t* args, Effect** out) {
  // The unsigned cast lets one comparison refuse negative numbers too: -1 becomes 4294967295.
  const uint32_t n = static_cast<uint32_t>(args[0]);
  if (n >= kEffectSlots) return false;
  *out = g_effects[n];
  // True only says that the number is in range. A slot emptied by bi_ef_free also gives true, with
  // *out null, so the effect functions are handed that null.
  return true;
}

// A verb on the slot's effect, then the render, whose result is the builtin's.
template <class Verb>
int32_t ThenRender(const int32_t* args, Verb verb) {
  Effect* e;
  if (!EffectArg(args, &e)) return 0;
  // The verb has to run before the render, so that the picture shows the change this call made.
  // Whatever the verb returns is dropped.
  verb(e);
  return RenderEffect(e);
}

// An in-place filter: plane and rectangle, then the call.
template <class Call>
int32_t InPlace(const int32_t* args, Call call) {
  // Declared first so that it outlives both the look-up and the filter; the result of call is
  // computed before the report is destroyed.
  PageChangeReport report;
  Plane* plane = SlotPlane(args, 0);
  Box b;
  if (!BoxArg(args, 1, plane, &b)) return Fault();
  return call(plane, b);
}

}  // namespace

int32_t bi_freemap(int32_t* args) {
  PageChangeReport report;
  Plane* dst = SlotPlane(args, 0);
  const Plane* src = SourcePlane(args, 2);
  int32_t q[8];
  // The quadrilateral is eight ints, four x, y pairs. They are copied out of script memory before
  // use.
  if (args[1]) {
    if (!VmRead(ArgA(args, 1), q, sizeof q)) return Fault();
  } else {
    const int w = dst ? dst->width : 0, h = dst ? dst->height : 0;
    // The corners run top left, bottom left, bottom right, top right, and are inclusive. A 640x480
    // plane gives (0,0), (0,479), (639,479), (639,0).
    const int32_t whole[8] = {0, 0, 0, h - 1, w - 1, h - 1, w - 1, 0};
    std::copy(whole, whole + 8, q);
  }
  Box s;
  if (!BoxArg(args, 3, src, &s)) return Fault();
  return FreeMapPlane(dst, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], src, s.x, s.y, s.w, s.h,
                      KeyArg(args[4], src));
}

int32_t bi_smooth(int32_t* args) {
  PageChangeReport report;
  Plane* dst = SlotPlane(args, 0);
  const Plane* src = SourcePlane(args, 2);
  Box d, s;
  // Both rectangles are resolved before the engine runs, so a bad address in either one leaves the
  // destination undrawn.
  if (!BoxArg(args, 1, dst, &d) || !BoxArg(args, 3, src, &s)) return Fault();
  return SmoothStretchPlane(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, KeyArg(args[4], src));
}

int32_t bi_rotate(int32_t* args) {
  PageChangeReport report;
  Plane* dst = SlotPlane(args, 0);
  const Plane* src = SourcePlane(args, 2);
  Box d, s;
  if (!BoxArg(args, 1, dst, &d) || !BoxArg(args, 3, src, &s)) return Fault();
  // The destination goes on as its inclusive corners.
  const int right = static_cast<int>(static_cast<int64_t>(d.x) + d.w - 1);
  // The sum is made in 64 bits, as x + w can pass the int range before the 1 comes off. x 10 with
  // w 100 gives right 109, and y 20 with h 50 gives bottom 69.
  const int bottom = static_cast<int>(static_cast<int64_t>(d.y) + d.h - 1);
  return RotatePlane(dst, d.x, d.y, right, bottom, src, s.x, s.y, s.w, s.h, args[4], KeyArg(args[5], src));
}

int32_t bi_tiled(int32_t* args) {
  PageChangeReport report;
  Plane* dst = SlotPlane(args, 0);
  const Plane* src = SourcePlane(args, 2);
  Box d, s;
  if (!BoxArg(args, 1, dst, &d) || !BoxArg(args, 3, src, &s)) return Fault();
  // Tiling passes no colour key; the last two arguments go on unconverted.
  return TilePlane(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h, args[4], args[5]);
}

int32_t bi_scroll(int32_t* args) {
  return InPlace(args, [&](Plane* p, const Box& b) { return ScrollPlane(p, b.x, b.y, b.w, b.h, args[2], args[3]); });
}

int32_t bi_noise(int32_t* args) {
  // An amount of 0 or less counts as done. It is settled before the plane and the rectangle are
  // looked at, so even a bad rectangle address doesn't stop the script here.
  if (args[2] <= 0) return 1;
  return InPlace(args, [&](Plane* p, const Box& b) { return NoisePlane(p, b.x, b.y, b.w, b.h, args[2]); });
}

int32_t bi_slice(int32_t* args) {
  // Settled early as in bi_noise, before the rectangle is read.
  if (args[2] <= 0) return 1;
  return InPlace(args, [&](Plane* p, const Box& b) { return SlicePlane(p, b.x, b.y, b.w, b.h, args[2]); });
}

int32_t bi_gradation(int32_t* args) {
  PageChangeReport report;
  const Plane* src = SourcePlane(args, 3);
  Box s;
  if (!BoxArg(args, 4, src, &s)) return Fault();
  // The destination has only a position; the extent handed over is that of the source rectangle.
  return GradationPlane(SlotPlane(args, 0), args[1], args[2], src, s.x, s.y, s.w, s.h);
}

int32_t bi_mosaic(int32_t* args) {
  PageChangeReport report;
  const Plane* src = SourcePlane(args, 3);
  Box s;
  if (!BoxArg(args, 4, src, &s)) return Fault();
  return MosaicPlane(SlotPlane(args, 0), args[1], args[2], src, s.x, s.y, s.w, s.h, args[5], args[6]);
}

int32_t bi_monotone(int32_t* args) {
  // MonotonePlane takes no colours, so the ramp must be set before it runs. The ramp is shared
  // state and stays set even when the rectangle then turns out to be bad.
  SetMonotoneRamp(ColorToRgb(static_cast<uint32_t>(args[2])), ColorToRgb(static_cast<uint32_t>(args[3])));
  return InPlace(args, [](Plane* p, const Box& b) { return MonotonePlane(p, b.x, b.y, b.w, b.h); });
}

int32_t bi_blur(int32_t* args) {
  PageChangeReport report;
  const Plane* src = SourcePlane(args, 3);
  Box s;
  if (!BoxArg(args, 4, src, &s)) return Fault();
  const int radius = args[5];
  // The sign picks the direction: -5 blurs vertically with radius 5, while 5 and 0 go to the
  // horizontal blur. INT_MIN has no positive counterpart in an int, so it becomes INT_MAX instead
  // of being negated.
  if (radius < 0)
    return BlurPlaneVertical(SlotPlane(args, 0), args[1], args[2], src, s.x, s.y, s.w, s.h,
                             radius == INT_MIN ? INT_MAX : -radius);
  return BlurPlaneHorizontal(SlotPlane(args, 0), args[1], args[2], src, s.x, s.y, s.w, s.h, radius);
}

int32_t bi_fire(int32_t* args) {
  return InPlace(args, [](Plane* p, const Box& b) { return FirePlane(p, b.x, b.y, b.w, b.h); });
}

// Screen effects.

int32_t bi_ef_init(int32_t* args) {
  const uint32_t n = static_cast<uint32_t>(args[0]);
  if (n >= kEffectSlots) return 0;
  PageChangeReport report;  // nothing is drawn until the effect renders, which reports its cells
  Plane* dst = SlotPlane(args, 1);
  Plane* src = SlotPlane(args, 3);
  Box d, s;
  // Checked before the old effect is freed, so a bad address leaves the slot's present effect in
  // place.
  if (!BoxArg(args, 2, dst, &d) || !BoxArg(args, 4, src, &s)) return Fault();
  FreeEffect(g_effects[n]);
  // The slot takes the result even when it is null, so it never keeps the pointer freed just
  // above.
  g_effects[n] = CreateEffect(dst, d.x, d.y, d.w, d.h, src, s.x, s.y, s.w, s.h);
  // The script gets the effect's script address, or 0 when none was created.
  return g_effects[n] ? static_cast<int32_t>(VmAddrOf(g_effects[n])) : 0;
}

int32_t bi_ef_free(int32_t* args) {
  const uint32_t n = static_cast<uint32_t>(args[0]);
  if (n >= kEffectSlots) return 0;
  FreeEffect(g_effects[n]);
  // Clearing the slot keeps later calls from reaching the freed effect. Freeing an empty slot also
  // returns 1.
  g_effects[n] = nullptr;
  return 1;
}

int32_t bi_ef_copy(int32_t* args) {
  Effect* e;
  // Renders the effect as it stands, with no verb before it.
  return EffectArg(args, &e) ? RenderEffect(e) : 0;
}

int32_t bi_ef_info(int32_t* args) {
  Effect* e;
  if (!EffectArg(args, &e) || !args[1]) return 0;
  const effect_detail::EffectState* state = effect_detail::UsableEffect(e);
  // An effect that UsableEffect turns down gives 0 and leaves the script's record untouched.
  if (!state) return 0;
  // The record is three 32-bit words: columns, rows, then the grid value.
  const int32_t info[3] = {state->cols, state->rows, static_cast<int32_t>(state->grid)};
  if (!VmWrite(ArgA(args, 1), info, sizeof info)) return Fault();
  return 1;
}

int32_t bi_ef_rotate(int32_t* args) {
  return ThenRender(args, [&](Effect* e) { ApplyRotateEffect(e, args[1], args[2], args[3], args[4]); });
}

int32_t bi_ef_land(int32_t* args) {
  return ThenRender(args, [&](Effect* e) { ApplyLandEffect(e, args[1], args[2], args[3]); });
}

int32_t bi_ef_ball(int32_t* args) {
  return ThenRender(args, [&](Effect* e) { ApplyBallEffect(e, args[1], args[2], args[3]); });
}

int32_t bi_ef_whirl(int32_t* args) {
  return ThenRender(args, [&](Effect* e) { ApplyWhirlEffect(e, args[1]); });
}

int32_t bi_ef_raster(int32_t* args) {
  return ThenRender(args, [&](Effect* e) { ApplyRasterEffect(e, args[1], args[2], args[3]); });
}

int32_t bi_ef_blob(int32_t* args) {
  Effect* e;
  // Nothing is rendered here, so a script can drop several blobs before bi_ef_water or bi_ef_copy
  // draws. The result is that of the drop.
  return EffectArg(args, &e) ? DropEffectBlob(e, args[1], args[2], args[3], args[4]) : 0;
}

int32_t bi_ef_water(int32_t* args) {
  // Each call makes one step and one render, so the water's pace follows how often the script
  // calls.
  return ThenRender(args, [](Effect* e) { StepEffectWater(e); });
}
