// Helpers for calling builtin handlers the way the dispatcher does: arguments as 32-bit words in
// script memory, strings and buffers in the script address space.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/arena.h"
#include "script/builtins/builtins.h"

namespace bt {

inline void EnsureArena() { ASSERT_TRUE(ArenaInit()); }

// A zero-filled script block holding bytes (a NUL is added).
inline VmAddr Put(const std::string& bytes, uint32_t extra = 0) {
  VmAddr a = ArenaAlloc(static_cast<uint32_t>(bytes.size()) + 1 + extra);
  std::memcpy(VmHost(a), bytes.data(), bytes.size());
  return a;
}
inline VmAddr Buffer(uint32_t n) { return ArenaAlloc(n); }
inline std::string Get(VmAddr a) { return std::string(reinterpret_cast<const char*>(VmHost(a))); }
inline std::string Bytes(VmAddr a, uint32_t n) { return std::string(reinterpret_cast<const char*>(VmHost(a)), n); }
inline int32_t Word(VmAddr a) {
  int32_t v;
  std::memcpy(&v, VmHost(a), 4);
  return v;
}
inline int32_t F(float f) { return std::bit_cast<int32_t>(f); }
inline float AsF(int32_t w) { return std::bit_cast<float>(w); }
inline int32_t A(VmAddr a) { return static_cast<int32_t>(a); }

// Calls handler with the words placed in script memory behind a return address (as a call leaves
// them: the return address at r7, the arguments from r7 + 4). ret is the return address word.
inline int32_t Call(BuiltinHandler handler, std::initializer_list<int32_t> words, VmAddr ret = 0) {
  uint32_t n = static_cast<uint32_t>(words.size());
  VmAddr frame = ArenaAlloc((n + 1) * 4 + 256);  // zeros after, like the stack's padding
  std::memcpy(VmHost(frame), &ret, 4);
  uint32_t i = 1;
  for (int32_t w : words) std::memcpy(VmHost(frame + 4 * i++), &w, 4);
  int32_t r = handler(reinterpret_cast<int32_t*>(VmHost(frame + 4)));
  ArenaFree(frame);
  return r;
}

class BuiltinTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureArena(); }
};

}  // namespace bt
