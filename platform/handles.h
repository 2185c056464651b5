// Host objects handed to scripts as small non-zero 32-bit handles (file handles, find handles,
// regular-expression objects, ...). A handle that comes back from a script is validated: a stale,
// forged or foreign handle gives null, never a host pointer.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

template <class T>
class HandleTable {
 public:
  // Handles encode a slot and a generation, so a freed-and-reused slot does not accept old handles.
  // Returns 0 when the table is full.
  uint32_t Add(T* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (entries_.size() >= kMaxSlots) return 0;
      slot = static_cast<uint32_t>(entries_.size());
      entries_.push_back({nullptr, 0});
    }
    Entry& e = entries_[slot];
    e.object = object;
    e.generation = (e.generation + 1) & kGenerationMask;
    if (e.generation == 0) e.generation = 1;
    return Encode(slot, e.generation);
  }
  T* Get(uint32_t handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* e = Find(handle);
    return e ? e->object : nullptr;
  }
  // Returns the object that was registered (to be freed by the caller), or null.
  T* Remove(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = const_cast<Entry*>(Find(handle));
    if (!e) return nullptr;
    T* object = e->object;
    e->object = nullptr;
    free_.push_back(static_cast<uint32_t>(e - entries_.data()));
    return object;
  }
  // Calls fn(handle, object) for every live entry, then empties the table.
  template <class Fn>
  void Clear(Fn fn) {
    std::vector<std::pair<uint32_t, T*>> live;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (uint32_t i = 0; i < entries_.size(); i++)
        if (entries_[i].object) live.push_back({Encode(i, entries_[i].generation), entries_[i].object});
      for (uint32_t i = 0; i < entries_.size(); i++)
        if (entries_[i].object) {
          entries_[i].object = nullptr;
          free_.push_back(i);
        }
    }
    for (auto& [h, o] : live) fn(h, o);
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size() - free_.size();
  }

 private:
  static constexpr uint32_t kSlotBits = 16;
  static constexpr uint32_t kMaxSlots = (1u << kSlotBits) - 1;
  static constexpr uint32_t kGenerationMask = 0x7FFF;  // handles stay positive ints
  struct Entry {
    T* object;
    uint32_t generation;
  };
  static uint32_t Encode(uint32_t slot, uint32_t generation) { return (generation << kSlotBits) | (slot + 1); }
  const Entry* Find(uint32_t handle) const {
    uint32_t slot = (handle & ((1u << kSlotBits) - 1));
    uint32_t generation = handle >> kSlotBits;
    if (slot == 0 || slot > entries_.size()) return nullptr;
    const Entry& e = entries_[slot - 1];
    if (!e.object || e.generation != generation) return nullptr;
    return &e;
  }
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;
};
