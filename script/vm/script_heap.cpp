// Script heap: arena blocks recorded in host memory, where scripts cannot forge the record.
#include "script/vm/script_heap.h"

#include <mutex>
#include <unordered_set>

namespace {

// Realloc and free hold this across the arena call, so the ownership check and the change are one
// step.
std::mutex g_heap_mutex;
std::unordered_set<VmAddr> g_script_blocks;
uint32_t g_heap_generation = 0;

// Caller holds the mutex. A new arena makes every recorded address meaningless.
void CheckGeneration() {
  uint32_t generation = ArenaGeneration();
  if (generation != g_heap_generation) {
    g_script_blocks.clear();
    g_heap_generation = generation;
  }
}

bool OwnsLocked(VmAddr block) {
  CheckGeneration();
  return g_script_blocks.count(block) && ArenaIsBlock(block);
}

}  // namespace

VmAddr ScriptHeapAlloc(uint32_t size, bool zero) {
  VmAddr block = zero ? ArenaAlloc(size) : ArenaAllocRaw(size);
  if (!block) return 0;
  std::lock_guard<std::mutex> lock(g_heap_mutex);
  // Stale records must go before the insert, or the next check would wipe the new block's record
  // with them.
  CheckGeneration();
  g_script_blocks.insert(block);
  return block;
}

VmAddr ScriptHeapRealloc(VmAddr block, uint32_t size) {
  // Returns before locking, since ScriptHeapAlloc takes the same non-recursive mutex.
  if (!block) return ScriptHeapAlloc(size, false);
  std::lock_guard<std::mutex> lock(g_heap_mutex);
  if (!OwnsLocked(block)) return 0;
  VmAddr fresh = ArenaRealloc(block, size);
  if (!fresh) return 0;
  // Erase comes first: if fresh equals block, the reverse order would lose the record.
  g_script_blocks.erase(block);
  g_script_blocks.insert(fresh);
  return fresh;
}

bool ScriptHeapFree(VmAddr block) {
  std::lock_guard<std::mutex> lock(g_heap_mutex);
  if (!OwnsLocked(block)) return false;
  // With the record gone, a second free of this address returns false unless a script allocation
  // has reused it.
  g_script_blocks.erase(block);
  ArenaFree(block);
  return true;
}

bool ScriptHeapOwns(VmAddr block) {
  std::lock_guard<std::mutex> lock(g_heap_mutex);
  return OwnsLocked(block);
}
