/*
 * Maps small slot numbers to open ExpFile pointers in one global table, where null marks a free
 * slot. Opening fills the lowest free slot, reads and seeks go through UsedSlot, and closing nulls
 * the entry so it can be reused.
 */
#include "fs/pack_handle.h"

ExpFile* g_pack_handles[kPackHandleCount];

namespace {
// The unsigned cast turns a negative slot into a huge number, so one comparison rejects both ends.
ExpFile* UsedSlot(int slot) { return static_cast<unsigned>(slot) < kPackHandleCount ? g_pack_handles[slot] : nullptr; }
}  // namespace

int OpenPackHandle(const char* path) {
  for (int slot = 0; slot < kPackHandleCount; slot++) {
    if (g_pack_handles[slot]) continue;
    // A failed open stores null, so the slot stays free.
    g_pack_handles[slot] = OpenExpFile(path);
    return g_pack_handles[slot] ? slot : -1;
  }
  return -1;
}

int ClosePackHandle(int slot) {
  if (static_cast<unsigned>(slot) >= kPackHandleCount) return 0;
  if (g_pack_handles[slot]) {
    CloseExpFile(g_pack_handles[slot]);
    g_pack_handles[slot] = nullptr;
  }
  return 1;
}

int ReadPackHandle(int slot, void* buffer, int length) {
  ExpFile* file = UsedSlot(slot);
  if (!file) return -1;
  uint32_t read = 0;
  if (!ReadExpFile(file, buffer, length, &read)) return -1;
  return static_cast<int>(read);
}

int SeekPackHandle(int slot, int offset, int origin) {
  ExpFile* file = UsedSlot(slot);
  return file ? SeekExpFile(file, offset, origin) : -1;
}

int GetPackHandleSize(int slot) {
  ExpFile* file = UsedSlot(slot);
  return file ? GetExpFileSize(file) : -1;
}

int CloseAllPackHandles() {
  for (int slot = 0; slot < kPackHandleCount; slot++) ClosePackHandle(slot);
  return 1;
}

int ResetPackHandles() { return CloseAllPackHandles(); }
