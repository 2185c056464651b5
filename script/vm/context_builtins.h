// The builtins that act on contexts: jump, call, exit, setjmp, longjmp (builtin indices 0 to 4).
// Each handler takes the VM address of its first argument; the dispatcher stores the result in
// r0 of g_current_context (which jump and longjmp may replace). All five yield.
#pragma once

#include <cstdint>

#include "script/vm/context.h"

// What these builtins need of the script threads. The thread table installs the real operations
// (SetScriptThreadOps); until then every operation refuses, so jump, call and longjmp return 0.
struct ScriptThreadOps {
  int (*replace_context)(int slot, ScriptContext* ctx);  // frees the top context, puts ctx there
  int (*push_context)(int slot, ScriptContext* ctx);     // 0 when 32 contexts are stacked
  int (*depth)(int slot);                                // index of the top context, -1 for none
  ScriptContext* (*context_at)(int slot, int depth);
  int (*pop_context)(int slot);  // lowers the depth; does not free
};
void SetScriptThreadOps(const ScriptThreadOps& ops);

// How jump and call compile their script into a new context (the compiler's LoadScript, handed in
// by the builtins layer). Until one is set, both return 0.
using ScriptLoader = ScriptContext* (*)(const char* path, int program_size, int stack_size);
void SetScriptLoader(ScriptLoader load);

uint32_t BuiltinJump(VmAddr args);
uint32_t BuiltinCall(VmAddr args);
uint32_t BuiltinExit(VmAddr args);
uint32_t BuiltinSetjmp(VmAddr args);
uint32_t BuiltinLongjmp(VmAddr args);
