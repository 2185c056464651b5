// Plug-in library builtins. Procedures reach scripts as small handles, so dll_call can only ever
// call something dll_proc returned; any other value gives 0.
#include <map>
#include <mutex>

#include "script/builtins/builtins.h"
#include "script/builtins/builtins_args.h"
#include "core/services.h"
#include "script/vm/call_builtin.h"

using namespace builtin_args;

namespace {

using Proc = int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t);
constexpr int kMaxWords = 32;

struct ProcEntry {
  int slot;
  void* address;
};

HandleTable<ProcEntry> g_procs;

// The add-to-r7 instruction that follows a call with arguments: opcode 59, register byte 0x77,
// then the 32-bit byte count.
constexpr uint8_t kAddOpcode = 59, kAddRegisters = 0x77;

}  // namespace

int32_t bi_dll_load(int32_t* args) {
  const char* name = Str(ArgA(args, 0));
  if (!name) return args[0] ? Fault() : -1;
  return LoadDll(name);
}

int32_t bi_dll_unload(int32_t* args) {
  int32_t slot = args[0];
  int ok = FreeDll(slot);
  // Procedures of the library are gone with it.
  if (ok) {
    for (int32_t h = 1; h < 4096; ++h) {
      ProcEntry* e = g_procs.Get(h);
      if (e && e->slot == slot) delete g_procs.Remove(h);
    }
  }
  return ok;
}

int32_t bi_dll_proc(int32_t* args) {
  const char* name = Str(ArgA(args, 1));
  if (!name) return args[1] ? Fault() : 0;
  void* address = GetDllProc(args[0], name);
  if (!address) return 0;
  return g_procs.Add(new ProcEntry{args[0], address});
}

int32_t bi_dll_call(int32_t* args) {
  // The word below the arguments is the script's return address; the instruction there says how
  // many words the script pushed.
  VmAddr args_addr = BuiltinArgAddress(args, 0);
  uint32_t ret = 0;
  uint8_t op[2];
  uint32_t bytes;
  if (!VmLoad32(args_addr - 4, &ret) || !VmRead(ret, op, 2) || op[0] != kAddOpcode || op[1] != kAddRegisters ||
      !VmLoad32(ret + 2, &bytes))
    return 0;
  int32_t n = static_cast<int32_t>(bytes) / 4 - 1;
  if (n < 0 || n > kMaxWords || args[0] == 0) return 0;
  ProcEntry* e = g_procs.Get(args[0]);
  if (!e) return 0;
  int32_t w[kMaxWords] = {};
  if (n > 0 && !VmRead(args_addr + 4, w, static_cast<uint32_t>(n) * 4)) return Fault();
  Proc proc = reinterpret_cast<Proc>(e->address);
  // Unused words are passed as zeros; a procedure reads only the ones it declares.
  return proc(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15],
              w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25], w[26], w[27], w[28], w[29], w[30],
              w[31]);
}

int DllProcsReset() {
  g_procs.RemoveAll([](ProcEntry* e) { delete e; });
  return 1;
}
