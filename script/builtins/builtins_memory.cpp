// The script heap and the memory builtins. Counts are ints: a count of 0 or less does nothing.
#include <cstring>

#include "fs/exp_file.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"
#include "script/vm/code_cache.h"
#include "script/vm/script_heap.h"

using namespace builtin_args;

int32_t bi_mload(int32_t* args) {
  uint32_t path_len;
  const char* path = Str(ArgA(args, 0), &path_len);
  if (!path) return ArgA(args, 0) ? Fault() : 0;
  int32_t offset = args[1], size = args[2];
  ExpFile* file = OpenExpFile(path);
  if (!file) return 0;
  if (size <= 0) size = GetExpFileSize(file);
  // Zero-filled: whatever the file does not fill reads as zeros, never as stale heap bytes.
  VmAddr block = size >= 0 ? ScriptHeapAlloc(static_cast<uint32_t>(size), true) : 0;
  if (!block) {
    CloseExpFile(file);
    return 0;
  }
  if (offset > 0) SeekExpFile(file, offset, 0);
  uint32_t got = 0;
  if (size > 0) ReadExpFile(file, VmHost(block), size, &got);
  CloseExpFile(file);
  return static_cast<int32_t>(block);
}

int32_t bi_malloc(int32_t* args) {
  if (args[0] < 0) return 0;
  return static_cast<int32_t>(ScriptHeapAlloc(static_cast<uint32_t>(args[0]), false));
}

// Only blocks of the script heap may be resized or freed: the engine's own blocks (plane pixels,
// regex regions, effect records, ...) are refused and left alone.
int32_t bi_realloc(int32_t* args) {
  VmAddr block = ArgA(args, 0);
  int32_t size = args[1];
  if (block && !ScriptHeapOwns(block)) return 0;
  if (size < 0) return 0;
  if (block && size == 0) {
    ScriptHeapFree(block);
    return 0;
  }
  return static_cast<int32_t>(ScriptHeapRealloc(block, static_cast<uint32_t>(size)));
}

int32_t bi_free(int32_t* args) {
  VmAddr block = ArgA(args, 0);
  if (!block) return 1;
  return ScriptHeapFree(block) ? 1 : 0;
}

namespace {

// Both ranges of a two-pointer builtin, or false (a fault) when either is outside script memory.
bool Ranges(int32_t* args, uint8_t** a, uint8_t** b, uint32_t n) {
  *a = Mem(ArgA(args, 0), n);
  *b = Mem(ArgA(args, 1), n);
  return *a && *b;
}

}  // namespace

int32_t bi_memcpy(int32_t* args) {
  int32_t n = args[2];
  if (n <= 0) return 1;
  uint8_t *dst, *src;
  if (!Ranges(args, &dst, &src, n)) return Fault();
  std::memmove(dst, src, n);  // overlap is harmless here and cannot corrupt like memcpy could
  NoteCodeWritten(ArgA(args, 0), n);
  return 1;
}

int32_t bi_memmove(int32_t* args) { return bi_memcpy(args); }

int32_t bi_memset(int32_t* args) {
  int32_t n = args[2];
  if (n <= 0) return 1;
  uint8_t* dst = Mem(ArgA(args, 0), n);
  if (!dst) return Fault();
  std::memset(dst, args[1] & 0xFF, n);
  NoteCodeWritten(ArgA(args, 0), n);
  return 1;
}

int32_t bi_memcmp(int32_t* args) {
  int32_t n = args[2];
  if (n <= 0) return 0;
  uint8_t *a, *b;
  if (!Ranges(args, &a, &b, n)) return Fault();
  int r = std::memcmp(a, b, n);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int32_t bi_memswap(int32_t* args) {
  int32_t n = args[2];
  if (n <= 0) return 1;
  uint8_t *a, *b;
  if (!Ranges(args, &a, &b, n)) return Fault();
  for (int32_t i = 0; i < n; ++i) {
    uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
  NoteCodeWritten(ArgA(args, 0), n);
  NoteCodeWritten(ArgA(args, 1), n);
  return 1;
}
