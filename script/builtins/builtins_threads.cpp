// Handlers of the script-thread builtins: thd_begin, thd_end, thd_suspend, thd_resume, sleep and
// font_use (the caller's font slot).
#include "script/builtins/builtins.h"
#include "script/vm/script_places.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"

int32_t bi_thd_begin(int32_t* args) {
  ScriptContext* caller = g_current_context;
  if (!caller) return -1;
  int size = args[3];
  if (size <= 0) size = 0;
  else if (size < 1024) size = 1024;
  // A function outside the code (thd_begin(worker(5), ...) passes worker's result): the thread's
  // error then names this call.
  NoteThreadStart(caller, static_cast<uint32_t>(args[0]));
  int slot = BeginScriptThread(caller, static_cast<uint32_t>(args[0]), args[1], args[2] ? 1 : 0, size);
  if (slot >= 0) g_thread_font[slot] = 0;
  return slot;
}

int32_t bi_thd_end(int32_t* args) { return EndScriptThread(args[0]); }
int32_t bi_thd_suspend(int32_t* args) { return SuspendScriptThread(args[0]); }
int32_t bi_thd_resume(int32_t* args) { return ResumeScriptThread(args[0]); }

int32_t bi_sleep(int32_t* args) {
  ScriptContext* caller = g_current_context;
  return caller ? SleepScriptThread(caller->slot, args[0]) : 0;
}

int32_t BuiltinFontUse(int32_t* args) {
  ScriptContext* caller = g_current_context;
  if (caller && caller->slot >= 0 && caller->slot < kScriptThreadCount)
    g_thread_font[caller->slot] = static_cast<uint8_t>(args[0]);
  return 1;
}
