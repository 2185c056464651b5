/*
 * Hands out small integer slots for loaded plug-in libraries, so callers hold an index instead of
 * a handle. A null handle marks a free slot, and one mutex covers every access to the table.
 */
#include <mutex>

#include "platform/dll.h"
#include "core/services.h"

namespace {

constexpr int kDllSlots = 256;
std::mutex g_dll_lock;
LibraryHandle g_dll_handles[kDllSlots];

}  // namespace

int LoadDll(const char* file_name) {
  if (!file_name) return -1;
  std::lock_guard<std::mutex> lock(g_dll_lock);
  for (int slot = 0; slot < kDllSlots; slot++) {
    if (g_dll_handles[slot]) continue;
    LibraryHandle lib = LoadPlatformLibrary(file_name);
    if (!lib) return -1;
    g_dll_handles[slot] = lib;
    return slot;
  }
  return -1;
}

int FreeDll(int slot) {
  std::lock_guard<std::mutex> lock(g_dll_lock);
  // The cast turns a negative slot, such as LoadDll's -1, into a huge value, so one comparison
  // rejects both ends before the table is indexed.
  if (static_cast<unsigned>(slot) >= kDllSlots || !g_dll_handles[slot]) return 0;
  FreePlatformLibrary(g_dll_handles[slot]);
  g_dll_handles[slot] = nullptr;
  return 1;
}

void* GetDllProc(int slot, const char* name) {
  std::lock_guard<std::mutex> lock(g_dll_lock);
  if (static_cast<unsigned>(slot) >= kDllSlots || !g_dll_handles[slot] || !name) return nullptr;
  return GetPlatformLibrarySymbol(g_dll_handles[slot], name);
}

int FreeAllDlls() {
  std::lock_guard<std::mutex> lock(g_dll_lock);
  for (LibraryHandle& lib : g_dll_handles) {
    if (lib) FreePlatformLibrary(lib);
    lib = nullptr;
  }
  return 1;
}

int ResetDlls() { return FreeAllDlls(); }
