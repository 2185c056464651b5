// Runs arbitrary bytes as VM code: the first 16 bytes seed r0..r3, the rest is the program.
// Whatever the bytes, the interpreter must stop with a run-time error, a trap or the end of its
// slices, and never touch memory outside the script address space.
#include "fuzz/driver/vm_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptContext* ctx = NewFuzzContext(data, size);
  if (!ctx) return 0;
  g_stop_flag = 0;
  for (int i = 0; i < 64 && ctx->state == kScriptRunning && !g_stop_flag; i++) RunScriptSlice(ctx);
  FreeScriptContext(ctx);
  g_stop_flag = 0;
  return 0;
}
