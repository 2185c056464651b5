/*
 * Maps private anonymous pages straight from the system and turns MAP_FAILED into null; lengths
 * are not recorded, so freeing takes the same `bytes` again.
 */
#include "platform/exec_memory.h"

#include <sys/mman.h>

void* AllocExecutableMemory(size_t bytes) {
  void* p =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreeExecutableMemory(void* p, size_t bytes) {
  if (p) munmap(p, bytes);
}

void* AllocZeroPages(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
