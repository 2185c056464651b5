// Sprite and hit-area builtins. Record arguments are checked: a sprite or area pointer must be the
// start of a record of the engine's pools (anything else in script memory gives 0), rectangles are
// copied in and out through checked script memory, and an address outside script memory stops
// the script with the bad-address error.
#include "script/builtins/builtins_sprite.h"

#include "graphics/sprite/sprite.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

namespace {

enum class Arg { kNull, kRecord, kOther, kBad };

template <class T>
Arg Resolve(VmAddr a, T* (*from_address)(VmAddr), T** out) {
  *out = nullptr;
  if (!a) return Arg::kNull;
  if ((*out = from_address(a))) return Arg::kRecord;
  return VmValid(a, 1) ? Arg::kOther : Arg::kBad;
}

Arg SpriteArg(const int32_t* args, int i, Sprite** out) { return Resolve(ArgA(args, i), SpriteFromAddress, out); }
Arg AreaArg(const int32_t* args, int i, HitArea** out) { return Resolve(ArgA(args, i), HitAreaFromAddress, out); }

// An optional RECT argument: false for an address that cannot hold one.
bool RectIn(VmAddr a, RECT* copy, const RECT** use) {
  *use = nullptr;
  if (!a) return true;
  if (!VmRead(a, copy, sizeof(RECT))) return false;
  *use = copy;
  return true;
}

int32_t AddrResult(const void* record) { return record ? static_cast<int32_t>(VmAddrOf(record)) : 0; }

// A builtin taking one sprite that a non-sprite turns into 0.
template <class F>
int32_t WithSprite(const int32_t* args, F f) {
  Sprite* s;
  switch (SpriteArg(args, 0, &s)) {
    case Arg::kBad: return Fault();
    case Arg::kRecord: return f(s);
    default: return 0;
  }
}

}  // namespace

int32_t bi_sp_flag(int32_t* args) { return SetSpriteDefaultFlags(static_cast<uint16_t>(args[0])); }
int32_t bi_sp_init(int32_t* args) { return InitSprites(args[0]); }
int32_t bi_sp_setbg(int32_t* args) { return SetSpriteBackground(args[0]); }
int32_t bi_sp_getbg(int32_t*) { return GetSpriteBackground(); }
int32_t bi_sp_redraw(int32_t* args) { return RedrawSprites(args[0]); }

int32_t bi_sp_set(int32_t* args) {
  RECT src_copy;
  const RECT* src;
  BlitParam param_copy;
  const BlitParam* param = nullptr;
  if (!RectIn(ArgA(args, 5), &src_copy, &src)) return Fault();
  if (VmAddr a = ArgA(args, 6)) {
    if (!VmRead(a, &param_copy, sizeof param_copy)) return Fault();
    param = &param_copy;
  }
  return AddrResult(
      SetSprite(static_cast<uint8_t>(args[0]), static_cast<uint8_t>(args[1]), args[2], args[3], args[4], src, param));
}

int32_t bi_sp_reset(int32_t* args) { return WithSprite(args, ResetSprite); }
int32_t bi_sp_unlink(int32_t* args) { return WithSprite(args, UnlinkSprite); }

int32_t bi_sp_link(int32_t* args) {
  Sprite *parent, *child;
  Arg a = SpriteArg(args, 0, &parent), b = SpriteArg(args, 1, &child);
  if (a == Arg::kBad || b == Arg::kBad) return Fault();
  return a == Arg::kRecord && b == Arg::kRecord ? LinkSprite(parent, child) : 0;
}

int32_t bi_sp_draw(int32_t* args) {
  VmAddr out = ArgA(args, 1);
  if (out && !VmValid(out, sizeof(RECT))) return Fault();
  RECT r{};
  int result = DrawSprites(args[0], out ? &r : nullptr);
  // Only a drawing call reports (an early refusal leaves out alone).
  if (out && result) VmWrite(out, &r, sizeof r);
  return result;
}

int32_t bi_sp_bgorg(int32_t* args) { return SetSpriteBackgroundOrigin(args[0], args[1]); }
int32_t bi_sp_org(int32_t* args) { return SetSpriteLayerOrigin(args[0], args[1], args[2]); }
int32_t bi_sp_sort(int32_t* args) { return SortSprites(args[0], args[1]); }

int32_t bi_sp_rect(int32_t* args) {
  VmAddr out = ArgA(args, 1);
  if (out && !VmValid(out, sizeof(RECT))) return Fault();
  return WithSprite(args, [&](Sprite* s) {
    if (!out) return 0;
    RECT r;
    int result = GetSpriteRect(s, &r);
    VmWrite(out, &r, sizeof r);
    return result;
  });
}

int32_t bi_hit_init(int32_t* args) { return InitHitAreas(args[0]); }

int32_t bi_hit_set(int32_t* args) {
  Sprite* sprite;
  Arg owner = SpriteArg(args, 2, &sprite);
  if (owner == Arg::kBad) return Fault();
  // An area bound to something that is no sprite would silently stand on the page instead.
  if (owner == Arg::kOther) return 0;
  RECT copy;
  const RECT* rect;
  if (!RectIn(ArgA(args, 3), &copy, &rect)) return Fault();
  return AddrResult(SetHitArea(args[0], static_cast<uint32_t>(args[1]), sprite, rect, args[4]));
}

int32_t bi_hit_reset(int32_t* args) {
  HitArea* a;
  Arg arg = AreaArg(args, 0, &a);
  if (arg == Arg::kBad) return Fault();
  return arg == Arg::kRecord ? ResetHitArea(a) : 0;
}

int32_t bi_hit_check(int32_t* args) {
  HitArea* a;
  Arg arg = AreaArg(args, 0, &a);
  if (arg == Arg::kBad) return Fault();
  return arg == Arg::kRecord ? AddrResult(CheckHitArea(a)) : 0;
}

int32_t bi_hit_rect(int32_t* args) {
  RECT copy;
  const RECT* rect;
  if (!RectIn(ArgA(args, 0), &copy, &rect)) return Fault();
  return AddrResult(HitTestRect(rect, args[1]));
}

int32_t bi_hit_point(int32_t* args) { return AddrResult(HitTestPoint(args[0], args[1], args[2])); }
