#include "shell/script_runner.h"

#include "graphics/core/math_tables.h"
#include "graphics/core/palette.h"
#include "platform/arena.h"
#include "script/vm/call_builtin.h"
#include "script/compiler/compiler.h"
#include "script/vm/context.h"
#include "shell/runtime.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

int StartScriptRuntime() {
  if (!ArenaInit()) return 0;
  // The blend and colour-match tables the drawing builtins read; the engine's start builds them
  // too, so both calls keep what is there.
  if (!BuildMathTables()) return 0;
  InitColorMatch();
  AllocExternData(g_heap_size);
  InitScriptRuntime();
  ResetScriptThreads();
  return 1;
}

void StopScriptRuntime() {
  StopAllScriptThreads();
  TermScriptRuntime();
  FreeExternData();
}

ScriptRunStatus RunScriptToEnd(const char* sjis_name, uint32_t* result) {
  if (result) *result = 0;
  ScriptContext* ctx = LoadScript(sjis_name, g_program_size, g_stack_size);
  if (!ctx) return kRunNotCompiled;
  return RunContextToEnd(ctx, result);
}

ScriptRunStatus RunContextToEnd(ScriptContext* ctx, uint32_t* result) {
  if (result) *result = 0;
  if (!ctx) return kRunFailed;
  g_last_runtime_error.store(-1);
  g_builtin_refusals.store(0);
  g_script_exit_requested.store(0);
  int slot = StartScriptThread(ctx, 0);
  if (slot < 0) {
    FreeScriptContext(ctx);
    return kRunFailed;
  }
  WaitScriptThread(slot, -1);
  uint32_t value = 0;
  ScriptThreadOutcome outcome = GetScriptThreadOutcome(slot, &value);
  bool failed = outcome == kThreadFailed || g_last_runtime_error.load() >= 0 || g_builtin_refusals.load() > 0;
  // The run ends with main's thread: the others are stopped, reaped, and the stop flag cleared.
  StopAllScriptThreads();
  if (failed) return kRunFailed;
  if (outcome == kThreadExited || g_script_exit_requested.load()) return kRunExited;
  if (result) *result = value;
  return kRunReturned;
}
