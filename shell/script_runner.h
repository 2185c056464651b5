// Runs a script to its end without the shell: the script tool and script-level tests use it.
#pragma once

#include <cstdint>

enum ScriptRunStatus {
  kRunReturned = 0,  // main returned; *result holds its value
  kRunExited,        // the script called exit
  kRunFailed,        // a run-time error or a refused builtin call stopped the scripts
  kRunNotCompiled,   // the compiler refused the script (it has reported why)
};

// Starts the runtime (extern data, builtins, threads) for a headless run; 1/0. Stop with
// StopScriptRuntime.
int StartScriptRuntime();
void StopScriptRuntime();

// Compiles sjis_name (opened as the script folder plus the name), runs it on a script thread until
// that thread ends, then stops every other script thread.
ScriptRunStatus RunScriptToEnd(const char* sjis_name, uint32_t* result);
// The same for a context already loaded (taken over: the thread frees it).
struct ScriptContext;
ScriptRunStatus RunContextToEnd(ScriptContext* ctx, uint32_t* result);
