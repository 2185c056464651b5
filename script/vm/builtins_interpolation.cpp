// Interpolation and keyframe builtins over KeyFrame arrays in script memory.
#include "graphics/core/keyframe.h"
#include "script/vm/builtins.h"
#include "script/vm/builtins_args.h"

using namespace builtin_args;

namespace {

float g_float_result;

int32_t ReturnFloat(float value) {
  g_float_result = value;
  return RetF(g_float_result);
}

// The track of count keys at a, or null. Null arrays and counts below 1 are the routines' own
// "nothing" cases; a track running outside script memory is a fault.
KeyFrame* Track(VmAddr a, int32_t count, bool* fault) {
  *fault = false;
  if (!a || count < 1) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(count) * sizeof(KeyFrame);
  KeyFrame* keys = bytes <= 0xFFFFFFFFu ? reinterpret_cast<KeyFrame*>(VmPtrChecked(a, static_cast<uint32_t>(bytes))) : nullptr;
  *fault = !keys;
  return keys;
}

}  // namespace

int32_t bi_bezier(int32_t* args) {
  return ReturnFloat(EvalBezier(ArgF(args, 0), ArgF(args, 1), ArgF(args, 2), ArgF(args, 3)));
}

int32_t bi_neville(int32_t* args) {
  return ReturnFloat(EvalNeville(ArgF(args, 0), ArgF(args, 1), ArgF(args, 2), ArgF(args, 3)));
}

int32_t bi_linear(int32_t* args) { return ReturnFloat(EvalLinear(ArgF(args, 0), ArgF(args, 1), ArgF(args, 2))); }

int32_t bi_kf_setkey(int32_t* args) {
  bool fault;
  KeyFrame* key = Track(ArgA(args, 0), 1, &fault);
  if (fault) return Fault();
  return SetKeyFrame(key, ArgF(args, 1), ArgF(args, 2));
}

int32_t bi_kf_calc(int32_t* args) {
  bool fault;
  KeyFrame* keys = Track(ArgA(args, 0), args[1], &fault);
  if (fault) return Fault();
  return CalcKeyFrames(keys, keys ? args[1] : 0);
}

int32_t bi_kf_getindex(int32_t* args) {
  bool fault;
  KeyFrame* keys = Track(ArgA(args, 0), args[1], &fault);
  if (fault) return Fault();
  return FindKeyFrame(keys, keys ? args[1] : 0, ArgF(args, 2));
}

int32_t bi_kf_getkey(int32_t* args) {
  bool fault;
  KeyFrame* keys = Track(ArgA(args, 0), args[1], &fault);
  if (fault) return Fault();
  return ReturnFloat(GetKeyValue(keys, keys ? args[1] : 0, ArgF(args, 2), args[3]));
}
