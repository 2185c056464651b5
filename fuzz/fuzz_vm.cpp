// Runs arbitrary bytes as VM code: the first 16 bytes seed r0..r3, the rest is the program.
// Whatever the bytes, the interpreter must stop with a run-time error, a trap or the end of its
// slices, and never touch memory outside the script address space.
#include <cstdint>
#include <cstring>

#include "platform/arena.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"
#include "shell/config.h"

namespace {

// Odd trap numbers yield, even ones let the slice go on.
int FuzzTrap(unsigned number, ScriptContext*) { return static_cast<int>(number & 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    g_error = 0;  // no error boxes
    return ArenaInit();
  }();
  if (!ready || size > 65536) return 0;
  uint32_t regs[4] = {};
  size_t head = size < sizeof regs ? size : sizeof regs;
  std::memcpy(regs, data, head);
  const uint8_t* code = data + head;
  const size_t code_size = size - head;

  ScriptContext* ctx = NewScriptContext(static_cast<int>(code_size) + 64, 1024);
  if (!ctx) return 0;
  VmWrite(ctx->program, code, static_cast<uint32_t>(code_size));
  for (int i = 0; i < 4; i++) ctx->r[i] = regs[i];
  // Half of the inputs point r0 into their own program, so loads and stores hit real memory.
  if (regs[0] & 1) ctx->r[0] = ctx->program + (regs[0] >> 1) % (static_cast<uint32_t>(code_size) + 64);
  ctx->r[6] = ctx->r[7] - 64;
  g_stop_flag = 0;
  SetTrapHandler(FuzzTrap);
  for (int i = 0; i < 64 && ctx->state == kScriptRunning && !g_stop_flag; i++) RunScriptSlice(ctx);
  FreeScriptContext(ctx);
  g_stop_flag = 0;
  return 0;
}
