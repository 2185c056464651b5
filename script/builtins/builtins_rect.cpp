// Rectangle builtins with the platform's rectangle rules: right and bottom are exclusive and a
// rectangle with right <= left or bottom <= top is empty.
#include <algorithm>
#include <cstring>

#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

namespace {

struct Rect {
  int32_t left, top, right, bottom;
};
// Load and Store copy exactly this many bytes, so an added field would make Store write past the
// script's record.
static_assert(sizeof(Rect) == 16);

// Compares the edges instead of testing a computed width, which could overflow for edges far
// apart.
bool IsEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Rectangles are copied in and out so unaligned or overlapping script records are harmless.
bool Load(VmAddr a, Rect* r) { return VmRead(a, r, sizeof *r); }
bool Store(VmAddr a, const Rect& r) { return VmWrite(a, &r, sizeof r); }

// Runs op on the rectangle at args[0]; 0 for null, a fault for a bad address.
template <class Op>
int32_t Modify(int32_t* args, Op op) {
  if (!args[0]) return 0;
  // Operations that replace all four fields still load first, because the load is what rejects a
  // bad address.
  Rect r;
  if (!Load(ArgA(args, 0), &r)) return Fault();
  op(r);
  Store(ArgA(args, 0), r);
  return 1;
}

}  // namespace

int32_t bi_rc_empty(int32_t* args) {
  return Modify(args, [](Rect& r) { r = Rect{0, 0, 0, 0}; });
}

int32_t bi_rc_set(int32_t* args) {
  return Modify(args, [args](Rect& r) { r = Rect{args[1], args[2], args[3], args[4]}; });
}

int32_t bi_rc_setwh(int32_t* args) {
  // Position 10, 20 with size 30, 40 gives right 40 and bottom 60.
  return Modify(args, [args](Rect& r) {
    // Wrapping adds, as the 32-bit platform does.
    r = Rect{args[1], args[2], static_cast<int32_t>(static_cast<uint32_t>(args[1]) + static_cast<uint32_t>(args[3])),
             static_cast<int32_t>(static_cast<uint32_t>(args[2]) + static_cast<uint32_t>(args[4]))};
  });
}

int32_t bi_rc_copy(int32_t* args) {
  if (!args[0] || !args[1]) return 0;
  Rect src;
  // The source is read into a local before Modify touches the destination, so the two records may
  // overlap.
  if (!Load(ArgA(args, 1), &src)) return Fault();
  return Modify(args, [&src](Rect& r) { r = src; });
}

namespace {
// Added as unsigned, where overflow wraps: 2147483647 + 1 gives -2147483648, while the signed sum
// would be undefined behaviour.
int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
}  // namespace

int32_t bi_rc_move(int32_t* args) {
  return Modify(args, [args](Rect& r) {
    r.left = Add(r.left, args[1]);
    r.right = Add(r.right, args[1]);
    r.top = Add(r.top, args[2]);
    r.bottom = Add(r.bottom, args[2]);
  });
}

int32_t bi_rc_inflate(int32_t* args) {
  // Both sides move, so the width grows by twice the amount: left 10 and right 20 inflated by 3
  // become 7 and 23. Negative amounts shrink, and the edges may cross; the result is stored that
  // way.
  return Modify(args, [args](Rect& r) {
    r.left = Sub(r.left, args[1]);
    r.top = Sub(r.top, args[2]);
    r.right = Add(r.right, args[1]);
    r.bottom = Add(r.bottom, args[2]);
  });
}

int32_t bi_rc_intersect(int32_t* args) {
  if (!args[0] || !args[1] || !args[2]) return 0;
  Rect a, b, dst;
  // The destination is loaded only to check its address before anything is written; its old
  // contents are not used.
  if (!Load(ArgA(args, 1), &a) || !Load(ArgA(args, 2), &b) || !Load(ArgA(args, 0), &dst)) return Fault();
  // Spans 0 to 10 and 5 to 20 meet in 5 to 10. Spans 0 to 10 and 10 to 20 give 10 to 10, which is
  // empty because the right edge is exclusive.
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  bool empty = IsEmpty(a) || IsEmpty(b) || IsEmpty(r);
  // An empty result is stored as zeros, so crossed edges never reach the script.
  Store(ArgA(args, 0), empty ? Rect{0, 0, 0, 0} : r);
  return empty ? 0 : 1;
}

int32_t bi_rc_union(int32_t* args) {
  if (!args[0] || !args[1] || !args[2]) return 0;
  Rect a, b, dst;
  if (!Load(ArgA(args, 1), &a) || !Load(ArgA(args, 2), &b) || !Load(ArgA(args, 0), &dst)) return Fault();
  Rect r;
  // An empty rectangle must not stretch the union: zeros joined with 5, 5, 10, 10 give the second
  // unchanged, where plain min and max would give 0, 0, 10, 10.
  if (IsEmpty(a) && IsEmpty(b)) r = Rect{0, 0, 0, 0};
  else if (IsEmpty(a)) r = b;
  else if (IsEmpty(b)) r = a;
  else
    r = Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
             std::max(a.bottom, b.bottom)};
  Store(ArgA(args, 0), r);
  return IsEmpty(r) ? 0 : 1;
}

int32_t bi_rc_in(int32_t* args) {
  if (!args[0]) return 0;
  Rect r;
  if (!Load(ArgA(args, 0), &r)) return Fault();
  int32_t x = args[1], y = args[2];
  // With left 0 and right 10, x = 9 is inside and x = 10 is not. An empty rectangle contains no
  // point.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom ? 1 : 0;
}

int32_t bi_rc_check(int32_t* args) {
  if (!args[0]) return 1;  // no rectangle counts as an empty one
  Rect r;
  if (!Load(ArgA(args, 0), &r)) return Fault();
  return IsEmpty(r) ? 1 : 0;
}
