// Shared helpers of the builtin handlers: argument words, floats as bit patterns, checked script
// memory, and the small handle tables through which host objects reach scripts.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/arena.h"

namespace builtin_args {

inline float ArgF(const int32_t* args, int i) { return std::bit_cast<float>(args[i]); }
inline VmAddr ArgA(const int32_t* args, int i) { return static_cast<VmAddr>(args[i]); }
inline int32_t RetF(float f) { return std::bit_cast<int32_t>(f); }

// A bad script address is a script fault: the running script is stopped with the engine's
// bad-address error. Outside the dispatcher (no current context) the handler just fails.
int32_t Fault();

// Host pointer of the NUL-terminated string at a, its length in *len; null for an address that is
// 0 or does not hold a string inside the arena.
const char* Str(VmAddr a, uint32_t* len = nullptr);
char* StrMut(VmAddr a, uint32_t* len = nullptr);
inline uint8_t* Mem(VmAddr a, uint32_t n) { return VmPtrChecked(a, n); }

// Host objects behind small non-zero handles, validated when they come back. Handles are not
// reused soon after a close, so a stale handle is refused rather than reaching a new object. What
// scripts left open when the program ends is freed with Free.
template <class T, class Free = std::default_delete<T>>
class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;
  ~HandleTable() { RemoveAll(Free()); }
  int32_t Add(T* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
      size_t k = (next_ + i) % slots_.size();
      if (!slots_[k]) return Place(k, object);
    }
    slots_.push_back(nullptr);
    return Place(slots_.size() - 1, object);
  }
  T* Get(int32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t k = static_cast<uint32_t>(handle) - 1;
    return k < slots_.size() ? slots_[k] : nullptr;
  }
  T* Remove(int32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t k = static_cast<uint32_t>(handle) - 1;
    if (k >= slots_.size()) return nullptr;
    T* object = slots_[k];
    slots_[k] = nullptr;
    return object;
  }
  template <class F>
  void ForEach(F visit) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (T* object : slots_) {
      if (object) visit(object);
    }
  }
  template <class F>
  void RemoveAll(F destroy) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (T*& object : slots_) {
      if (object) destroy(object);
      object = nullptr;
    }
  }

 private:
  int32_t Place(size_t k, T* object) {
    slots_[k] = object;
    next_ = k + 1;
    return static_cast<int32_t>(k + 1);
  }
  std::mutex mutex_;
  std::vector<T*> slots_ = std::vector<T*>(16, nullptr);
  size_t next_ = 0;
};

}  // namespace builtin_args
