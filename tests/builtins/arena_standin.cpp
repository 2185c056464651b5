// Stand-in for the script address space while its own implementation has not landed: weak
// definitions, so the real allocator in the engine library replaces all of them once it exists.
// A bump allocator over one reservation; blocks are tracked so frees and resizes can be checked.
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/arena.h"

// The linker takes a normal definition over a weak one of the same name, without a duplicate
// symbol error.
#define WEAK __attribute__((weak))

namespace arena_detail {
// Null until ArenaInit succeeds; allocation then returns 0.
WEAK uint8_t* g_base = nullptr;
WEAK std::atomic<uint32_t> g_top{0};
}  // namespace arena_detail

namespace {
// Not recursive, so a function holding it must not call another that takes it.
std::mutex g_standin_lock;
// Start address to requested size; a block of size 0 is stored as 0.
std::map<VmAddr, uint32_t> g_standin_blocks;
uint32_t g_standin_next = kArenaFirstAddress;
constexpr uint64_t kReserve = 1ull << 32;
}  // namespace

WEAK bool ArenaInit() {
  std::lock_guard<std::mutex> lock(g_standin_lock);
  if (arena_detail::g_base) return true;
  // Only address space is reserved here: touching a page faults until ArenaAllocRaw opens it.
  void* p = mmap(nullptr, kReserve + 65536, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  arena_detail::g_base = static_cast<uint8_t*>(p);
  arena_detail::g_top = kArenaFirstAddress;
  return true;
}

// The reservation and its blocks stay, so a later ArenaInit finds the base set and returns true.
WEAK void ArenaTerm() {}

WEAK VmAddr ArenaAllocRaw(uint32_t size) {
  std::lock_guard<std::mutex> lock(g_standin_lock);
  if (!arena_detail::g_base) return 0;
  uint64_t start = (g_standin_next + 15) & ~15u;
  // An empty request takes one byte, so its address is not shared with the next block.
  uint64_t end = start + (size ? size : 1);
  if (end >= kArenaLimit) return 0;
  uint64_t top = arena_detail::g_top;
  if (end > top) {
    // Opened in 64 KB steps: an end of 0x12345 gives a top of 0x20000.
    uint64_t new_top = (end + 0xFFFF) & ~0xFFFFull;
    // On failure neither the top nor the next address has moved.
    if (mprotect(arena_detail::g_base + top, new_top - top, PROT_READ | PROT_WRITE) != 0) return 0;
    arena_detail::g_top = static_cast<uint32_t>(new_top);
  }
  g_standin_next = static_cast<uint32_t>(end);
  g_standin_blocks[static_cast<VmAddr>(start)] = size;
  return static_cast<VmAddr>(start);
}

WEAK VmAddr ArenaAlloc(uint32_t size) {
  VmAddr a = ArenaAllocRaw(size);
  if (a) std::memset(arena_detail::g_base + a, 0, size);
  return a;
}

WEAK uint32_t ArenaBlockSize(VmAddr addr) {
  std::lock_guard<std::mutex> lock(g_standin_lock);
  auto it = g_standin_blocks.find(addr);
  // An empty block reports 1, keeping 0 for addresses that start no block.
  return it == g_standin_blocks.end() ? 0 : (it->second ? it->second : 1);
}

WEAK bool ArenaIsBlock(VmAddr addr) {
  std::lock_guard<std::mutex> lock(g_standin_lock);
  return g_standin_blocks.count(addr) != 0;
}

WEAK void ArenaFree(VmAddr addr) {
  std::lock_guard<std::mutex> lock(g_standin_lock);
  // Only the record goes; the address is not handed out again.
  g_standin_blocks.erase(addr);
}

WEAK VmAddr ArenaRealloc(VmAddr addr, uint32_t size) {
  if (!addr) return ArenaAllocRaw(size);
  uint32_t old = ArenaBlockSize(addr);
  if (!ArenaIsBlock(addr)) return 0;
  // No lock is held here, since each call takes it. On failure the old block is kept.
  VmAddr fresh = ArenaAllocRaw(size);
  if (!fresh) return 0;
  std::memcpy(arena_detail::g_base + fresh, arena_detail::g_base + addr, old < size ? old : size);
  ArenaFree(addr);
  return fresh;
}

WEAK uint64_t ArenaCommittedBytes() { return arena_detail::g_top; }
WEAK uint64_t ArenaLiveBytes() {
  std::lock_guard<std::mutex> lock(g_standin_lock);
  uint64_t n = 0;
  // Sums requested sizes, without alignment gaps.
  for (auto& [a, s] : g_standin_blocks) n += s;
  return n;
}

WEAK int64_t VmStrLen(VmAddr a, uint32_t max_len) {
  if (!VmValid(a, 0) || a == 0) return -1;
  uint32_t top = arena_detail::g_top;
  uint64_t limit = static_cast<uint64_t>(a) + max_len;
  // Pages past the top are closed, so the search must stop there.
  if (limit > top) limit = top;
  const void* nul = std::memchr(arena_detail::g_base + a, 0, limit - a);
  // The terminator must lie within max_len: "abc" with 3 gives -1, with 4 gives 3.
  if (!nul) return -1;
  return static_cast<const uint8_t*>(nul) - (arena_detail::g_base + a);
}
