// Pack handle builtins: scripts see slot + 1, so 0 is a failed open.
#include "fs/pack_file.h"
#include "fs/pack_handle.h"
#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

int32_t bi_pack_save(int32_t* args) {
  const char* path = Str(ArgA(args, 0));
  if (!path) return args[0] ? Fault() : 0;
  int32_t size = args[2];
  if (size < 0) return 0;
  // Data that cannot be read is a failed save, as any other, not a fault of the script.
  const uint8_t* data = Mem(ArgA(args, 1), static_cast<uint32_t>(size));
  if (!data) return 0;
  return SavePackFile(path, data, size);
}

namespace {
// Script handles are table indexes plus one; any word may come back (INT_MIN too).
int Index(int32_t handle) { return static_cast<int32_t>(static_cast<uint32_t>(handle) - 1u); }
}  // namespace

int32_t bi_pack_open(int32_t* args) {
  const char* path = Str(ArgA(args, 0));
  if (!path) return args[0] ? Fault() : 0;
  return OpenPackHandle(path) + 1;
}

int32_t bi_pack_close(int32_t* args) { return ClosePackHandle(Index(args[0])); }

int32_t bi_pack_read(int32_t* args) {
  int32_t size = args[2];
  if (size < 0) return -1;
  // A bad or free handle is -1 whatever the buffer; a buffer that cannot take the bytes is a
  // failed read (-1) too.
  uint32_t slot = static_cast<uint32_t>(args[0]) - 1;
  if (slot >= kPackHandleCount || !g_pack_handles[slot]) return -1;
  uint8_t* buf = Mem(ArgA(args, 1), static_cast<uint32_t>(size));
  if (!buf) return -1;
  return ReadPackHandle(static_cast<int>(slot), buf, size);
}

int32_t bi_pack_seek(int32_t* args) { return SeekPackHandle(Index(args[0]), args[1], args[2]); }

int32_t bi_pack_size(int32_t* args) { return GetPackHandleSize(Index(args[0])); }
