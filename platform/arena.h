// The script address space.
//
// Scripts see raw 32-bit addresses: program blocks, stacks, the extern-data block, malloc memory,
// plane pixels and colour tables, sprite and effect records. Everything a script can address lives
// in one reservation of 4 GiB (plus a guard) made once at start; a VM address is an offset from its
// base. The first 64 KiB are never mapped, so a null or small-integer pointer is invalid, and every
// allocation lies below 0x80000000, so a valid address is a positive int to scripts.
//
// One thread-safe allocator serves the engine's blocks and the scripts' heap. Every VM load and
// store and every builtin access to script memory goes through the checked accessors below: a bad
// address is reported to the caller (false / null), never a crash or a write outside the arena.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

using VmAddr = uint32_t;

constexpr VmAddr kArenaFirstAddress = 0x10000;  // below: never mapped
constexpr VmAddr kArenaLimit = 0x80000000u;     // allocations end below this

namespace arena_detail {
extern uint8_t* g_base;              // start of the reservation
extern std::atomic<uint32_t> g_top;  // end of the committed, addressable range (only grows)
// Bumped by every free: memory handed out again may get new contents (the script interpreter
// compares the code it has decoded with memory again after it changes).
extern std::atomic<uint32_t> g_release_epoch;
}  // namespace arena_detail

// Reserves the address space (once; later calls do nothing). Returns false when the reservation
// failed. ArenaTerm releases it (tests only: nothing may hold arena pointers after it).
bool ArenaInit();
void ArenaTerm();
// Changes with every ArenaTerm: records of addresses kept elsewhere are void after it.
uint32_t ArenaGeneration();
inline uint8_t* ArenaBase() { return arena_detail::g_base; }

// Allocation. Size 0 gives a valid, unique minimal block. Failure returns 0.
VmAddr ArenaAlloc(uint32_t size);                 // zero-filled
VmAddr ArenaAllocRaw(uint32_t size);              // contents unspecified
VmAddr ArenaRealloc(VmAddr addr, uint32_t size);  // addr 0 allocates; keeps the old contents
void ArenaFree(VmAddr addr);                      // 0 is ignored; a bad address is ignored
// The usable size of an allocated block (at least what was asked), 0 for an address that is not
// the start of a live block.
uint32_t ArenaBlockSize(VmAddr addr);
bool ArenaIsBlock(VmAddr addr);
// Bytes committed and bytes in live blocks (for tests and diagnostics).
uint64_t ArenaCommittedBytes();
uint64_t ArenaLiveBytes();
// Freed memory kept committed for quick reuse, and its bound: once it is reached, freed runs of
// 256 KiB or more go back to the system (smaller free runs may keep the figure above the bound).
constexpr uint64_t kArenaRetainLimit = 64ull << 20;
uint64_t ArenaRetainedBytes();

// Range checks. A range is valid when it lies entirely inside the committed part of the arena and
// above the unmapped first 64 KiB. Zero-length ranges are valid at any valid address.
inline bool VmValid(VmAddr addr, uint32_t len) {
  // One compare: an address below the first one wraps to a huge offset, and the room is negative
  // while nothing is committed.
  int64_t room = static_cast<int64_t>(arena_detail::g_top.load(std::memory_order_relaxed)) - kArenaFirstAddress;
  return static_cast<int64_t>(static_cast<uint32_t>(addr - kArenaFirstAddress)) + len <= room;
}
// Host pointer to a checked range, or null.
inline uint8_t* VmPtrChecked(VmAddr addr, uint32_t len) {
  return VmValid(addr, len) ? arena_detail::g_base + addr : nullptr;
}
// Host pointer without a check: only for addresses the engine itself allocated and keeps.
inline uint8_t* VmHost(VmAddr addr) { return arena_detail::g_base + addr; }
// VM address of a host pointer into the arena.
inline VmAddr VmAddrOf(const void* host) {
  return static_cast<VmAddr>(static_cast<const uint8_t*>(host) - arena_detail::g_base);
}
inline bool IsArenaPointer(const void* host) {
  const uint8_t* p = static_cast<const uint8_t*>(host);
  return p >= arena_detail::g_base + kArenaFirstAddress &&
         p < arena_detail::g_base + arena_detail::g_top.load(std::memory_order_relaxed);
}

// Checked loads and stores of any alignment (little-endian). They return false for a bad address
// and leave *out unchanged.
inline bool VmLoad8(VmAddr a, uint8_t* out) {
  if (!VmValid(a, 1)) return false;
  *out = arena_detail::g_base[a];
  return true;
}
inline bool VmLoad16(VmAddr a, uint16_t* out) {
  if (!VmValid(a, 2)) return false;
  std::memcpy(out, arena_detail::g_base + a, 2);
  return true;
}
inline bool VmLoad32(VmAddr a, uint32_t* out) {
  if (!VmValid(a, 4)) return false;
  std::memcpy(out, arena_detail::g_base + a, 4);
  return true;
}
inline bool VmStore8(VmAddr a, uint8_t v) {
  if (!VmValid(a, 1)) return false;
  arena_detail::g_base[a] = v;
  return true;
}
inline bool VmStore16(VmAddr a, uint16_t v) {
  if (!VmValid(a, 2)) return false;
  std::memcpy(arena_detail::g_base + a, &v, 2);
  return true;
}
inline bool VmStore32(VmAddr a, uint32_t v) {
  if (!VmValid(a, 4)) return false;
  std::memcpy(arena_detail::g_base + a, &v, 4);
  return true;
}
// Byte ranges between the arena and host memory.
inline bool VmRead(VmAddr a, void* dst, uint32_t len) {
  if (!VmValid(a, len)) return false;
  std::memcpy(dst, arena_detail::g_base + a, len);
  return true;
}
inline bool VmWrite(VmAddr a, const void* src, uint32_t len) {
  if (!VmValid(a, len)) return false;
  std::memcpy(arena_detail::g_base + a, src, len);
  return true;
}
// Length of the NUL-terminated string at a (without the NUL); max_len when the first max_len bytes
// hold no NUL; -1 when the string runs outside the arena before a NUL or max_len.
int64_t VmStrLen(VmAddr a, uint32_t max_len = 0x7FFFFFFF);

// A 32-bit address field of a script-visible record. It is never trusted: Get() checks the range.
template <class T>
struct VmPtr {
  VmAddr addr;
  T* Get(uint32_t count = 1) const {
    if (count > UINT32_MAX / sizeof(T)) return nullptr;  // a wrapped length would pass the check
    return reinterpret_cast<T*>(VmPtrChecked(addr, static_cast<uint32_t>(sizeof(T) * count)));
  }
  explicit operator bool() const { return addr != 0; }
};
static_assert(sizeof(VmPtr<int>) == 4);
