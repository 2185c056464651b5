// jump, call, exit, setjmp and longjmp.
#include "script/vm/context_builtins.h"

#include <cstring>

#include "platform/arena.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

namespace {

int RefuseReplace(int, ScriptContext*) { return 0; }
int RefusePush(int, ScriptContext*) { return 0; }
int NoDepth(int) { return -1; }
ScriptContext* NoContext(int, int) { return nullptr; }
int RefusePop(int) { return 0; }

ScriptThreadOps g_ops = {RefuseReplace, RefusePush, NoDepth, NoContext, RefusePop};
ScriptLoader g_load_script = nullptr;

ScriptContext* Load(const char* path) {
  return g_load_script ? g_load_script(path, g_program_size, g_stack_size) : nullptr;
}

constexpr uint32_t kJmpBufWords = 16;
constexpr uint32_t kPathMax = 259;

// Reads the path argument; a pointer outside script memory is the script's fault and fatal.
bool ReadPathArgument(VmAddr args, char* out) {
  uint32_t addr = 0;
  if (!VmLoad32(args, &addr)) return false;
  int64_t len = VmStrLen(addr, kPathMax + 1);
  if (len < 0) {
    ScriptRuntimeError(g_current_context, kErrBadAddress);
    return false;
  }
  if (len > kPathMax) return false;  // too long for the path buffer: cannot be loaded
  VmRead(addr, out, static_cast<uint32_t>(len));
  out[len] = '\0';
  return true;
}

// The buffer argument must be 16 whole words of script memory.
bool BufferArgument(VmAddr args, VmAddr* out) {
  uint32_t addr = 0;
  if (!VmLoad32(args, &addr)) return false;
  if (!VmValid(addr, kJmpBufWords * 4)) {
    ScriptRuntimeError(g_current_context, kErrBadAddress);
    return false;
  }
  *out = addr;
  return true;
}

}  // namespace

void SetScriptThreadOps(const ScriptThreadOps& ops) {
  g_ops.replace_context = ops.replace_context ? ops.replace_context : RefuseReplace;
  g_ops.push_context = ops.push_context ? ops.push_context : RefusePush;
  g_ops.depth = ops.depth ? ops.depth : NoDepth;
  g_ops.context_at = ops.context_at ? ops.context_at : NoContext;
  g_ops.pop_context = ops.pop_context ? ops.pop_context : RefusePop;
}

void SetScriptLoader(ScriptLoader load) { g_load_script = load; }

uint32_t BuiltinJump(VmAddr args) {
  ScriptContext* caller = g_current_context;
  char path[kPathMax + 1];
  if (!caller || !ReadPathArgument(args, path)) return 0;
  ScriptContext* next = Load(path);
  if (!next) return 0;
  if (!g_ops.replace_context(caller->slot, next)) {
    FreeScriptContext(next);
    return 0;
  }
  // The caller is gone; the result 1 goes into the new context's r0.
  g_current_context = next;
  return 1;
}

uint32_t BuiltinCall(VmAddr args) {
  ScriptContext* caller = g_current_context;
  char path[kPathMax + 1];
  if (!caller || !ReadPathArgument(args, path)) return 0;
  ScriptContext* callee = Load(path);
  if (!callee) return 0;
  if (!g_ops.push_context(caller->slot, callee)) {
    FreeScriptContext(callee);
    return 0;
  }
  return 1;
}

uint32_t BuiltinExit(VmAddr) {
  if (g_current_context) g_current_context->state = kScriptAborted;
  return 0;
}

uint32_t BuiltinSetjmp(VmAddr args) {
  ScriptContext* ctx = g_current_context;
  VmAddr buffer = 0;
  if (!ctx || !BufferArgument(args, &buffer)) return 0;
  uint32_t words[kJmpBufWords];
  std::memcpy(words, ctx, sizeof words);
  uint32_t resume = 0;
  VmLoad32(ctx->r[7], &resume);  // the stub's return address: just after the script's call
  words[2] = resume;
  words[8] = static_cast<uint32_t>(g_ops.depth(ctx->slot));
  words[15] = ctx->r[7] + 4;
  VmWrite(buffer, words, sizeof words);
  return 0;
}

uint32_t BuiltinLongjmp(VmAddr args) {
  ScriptContext* ctx = g_current_context;
  VmAddr buffer = 0;
  uint32_t value = 0;
  if (!ctx || !BufferArgument(args, &buffer) || !VmLoad32(args + 4, &value)) return 0;
  uint32_t words[kJmpBufWords];
  VmRead(buffer, words, sizeof words);

  const int slot = ctx->slot;
  const int target_depth = static_cast<int32_t>(words[8]);
  if (static_cast<int32_t>(words[0]) != slot || target_depth < 0) return 0;
  int depth = g_ops.depth(slot);
  if (depth < target_depth) return 0;
  ScriptContext* target = g_ops.context_at(slot, target_depth);
  if (!target || target->program != words[4] || target->stack != words[5]) return 0;
  const uint32_t sp = words[15];
  // The function that called setjmp has returned, or the pointer is not in that stack at all.
  if (sp < target->r[7] || sp - target->stack > static_cast<uint32_t>(target->stack_size)) return 0;

  while (depth > target_depth) {
    ScriptContext* top = g_ops.context_at(slot, depth);
    g_ops.pop_context(slot);
    FreeScriptContext(top);
    depth--;
  }
  // Only the flags, ip and r1..r7 come from the buffer: blocks, sizes and counts stay the live ones.
  target->state = kScriptRunning;
  target->eq = static_cast<uint8_t>((words[1] >> 8) & 1);
  target->lt = static_cast<uint8_t>((words[1] >> 16) & 1);
  target->below = static_cast<uint8_t>((words[1] >> 24) & 1);
  target->ip = words[2];
  for (int i = 1; i <= 6; i++) target->r[i] = words[8 + i];
  target->r[7] = sp;
  g_current_context = target;
  return value ? value : 1;
}
