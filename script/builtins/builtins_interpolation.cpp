// Interpolation and keyframe builtins over KeyFrame arrays in script memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/core/keyframe.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

namespace {

// These run side by side on several threads: no shared result.
int32_t ReturnFloat(float value) { return RetF(value); }

// A track in script memory, worked on in place when its floats are aligned and through an aligned
// copy (written back for the routines that change it) when a script put it at an odd address.
class TrackView {
 public:
  TrackView(KeyFrame* keys, int32_t count, bool write_back) : keys_(keys), write_back_(write_back) {
    if (keys && reinterpret_cast<uintptr_t>(keys) % alignof(KeyFrame) != 0) {
      copy_.resize(static_cast<size_t>(count));
      std::memcpy(copy_.data(), keys, copy_.size() * sizeof(KeyFrame));
    }
  }
  ~TrackView() {
    if (write_back_ && !copy_.empty())
      std::memcpy(static_cast<void*>(keys_), copy_.data(), copy_.size() * sizeof(KeyFrame));
  }
  KeyFrame* get() { return copy_.empty() ? keys_ : copy_.data(); }

 private:
  KeyFrame* keys_;
  bool write_back_;
  std::vector<KeyFrame> copy_;
};

// The track of count keys at a, or null. Null arrays and counts below 1 are the routines' own
// "nothing" cases; a track running outside script memory is a fault.
KeyFrame* Track(VmAddr a, int32_t count, bool* fault) {
  *fault = false;
  if (!a || count < 1) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(count) * sizeof(KeyFrame);
  KeyFrame* keys =
      bytes <= 0xFFFFFFFFu ? reinterpret_cast<KeyFrame*>(VmPtrChecked(a, static_cast<uint32_t>(bytes))) : nullptr;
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
  TrackView view(key, 1, true);
  return SetKeyFrame(view.get(), ArgF(args, 1), ArgF(args, 2));
}

int32_t bi_kf_calc(int32_t* args) {
  bool fault;
  KeyFrame* keys = Track(ArgA(args, 0), args[1], &fault);
  if (fault) return Fault();
  TrackView view(keys, keys ? args[1] : 0, true);
  return CalcKeyFrames(view.get(), keys ? args[1] : 0);
}

int32_t bi_kf_getindex(int32_t* args) {
  bool fault;
  KeyFrame* keys = Track(ArgA(args, 0), args[1], &fault);
  if (fault) return Fault();
  TrackView view(keys, keys ? args[1] : 0, false);
  return FindKeyFrame(view.get(), keys ? args[1] : 0, ArgF(args, 2));
}

int32_t bi_kf_getkey(int32_t* args) {
  bool fault;
  KeyFrame* keys = Track(ArgA(args, 0), args[1], &fault);
  if (fault) return Fault();
  TrackView view(keys, keys ? args[1] : 0, false);
  return ReturnFloat(GetKeyValue(view.get(), keys ? args[1] : 0, ArgF(args, 2), args[3]));
}
