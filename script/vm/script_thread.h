// Script threads: up to 32, each running the top context of its own stack of up to 32 contexts in
// slices, with a suspend count and a wake-up tick.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/arena.h"
#include "platform/thread.h"
#include "script/vm/context.h"

constexpr int kScriptThreadCount = 32;
constexpr int kThreadContextDepth = 32;

struct ScriptThread {
  std::atomic<ThreadHandle> handle;  // null: free slot
  std::atomic<int> running;          // 0 asks the thread to end
  std::atomic<int> suspend_count;    // slices run only while it is 0 or below
  std::atomic<uint32_t> wake_tick;   // no slice before this tick; 0 = none
  ScriptContext* stack[kThreadContextDepth];
  std::atomic<int> depth;  // index of the top context; -1 once freed
};

extern ScriptThread g_script_threads[kScriptThreadCount];
// Font slot of gtext/gtextf per thread (font_use sets it for the caller).
extern uint8_t g_thread_font[kScriptThreadCount];

// Called before a thread frees a context it no longer needs (the system file keeps its block);
// none until set.
using ContextFreeHook = void (*)(const ScriptContext* ctx);
void SetContextFreeHook(ContextFreeHook hook);
// Called with the context a thread was running when a stop ended it (before it is freed); none
// until set. scriptc names the place of a script stopped from outside with it.
void SetStoppedThreadHook(ContextFreeHook hook);

// Called on a script thread once it has left its loop (its outcome is known), for whoever waits
// for an end without being able to wait here (the headless run's message loop); none until set.
using ScriptThreadEndHook = void (*)();
void SetScriptThreadEndHook(ScriptThreadEndHook hook);

int StartScriptThread(ScriptContext* ctx, int suspended);
int BeginScriptThread(ScriptContext* parent, uint32_t function, int argument, int suspended, int stack_size);
int EndScriptThread(int slot);
int SuspendScriptThread(int slot);
int ResumeScriptThread(int slot);
int SleepScriptThread(int slot, int ms);
int ReplaceThreadContext(int slot, ScriptContext* ctx);
int PushThreadContext(int slot, ScriptContext* ctx);
int ResetScriptThreads();
int StopAllScriptThreads();
// Makes parked threads (asleep until a tick, or suspended) look at their state again.
void WakeParkedScriptThreads();
// Sets g_stop_flag and wakes the parked threads, so that every thread sees the stop at once: the
// way to stop all scripts from inside the engine (a run-time error, a refused call, exit).
void RaiseStopFlag();
// Two words in script memory that plug-ins may poll: a copy of g_stop_flag and one of g_app_active
// (the address of the first; the second follows it). Made at the first call; every change of the
// stop flag through this file writes the copy at once, and whoever changes g_app_active calls
// UpdateEngineFlagWords. 0 without a script address space.
VmAddr EngineFlagWords();
void UpdateEngineFlagWords();
// How the outermost context of a slot's last thread ended (kept until the slot is started again).
enum ScriptThreadOutcome { kThreadNotEnded = 0, kThreadReturned, kThreadExited, kThreadStopped, kThreadFailed };
ScriptThreadOutcome GetScriptThreadOutcome(int slot, uint32_t* result);
// Set when a thread ends by exit (cleared by ResetScriptThreads and by the runner).
extern std::atomic<int> g_script_exit_requested;
// Number of slots whose thread has not ended yet (tests and tools wait on it).
int CountLiveScriptThreads();
// Processors the script threads count on when they decide whether to give theirs away between
// slices: those the process may use, as of the last thread start.
int ScriptThreadProcessors();
// True when ending a slice now would change what happens next: the program is paused (the
// thread then naps) or another script thread is waiting for a processor (it then gets this one).
bool ScriptSliceEndIsFelt();
// True when no other script thread lives beside the caller (a script thread, or a thread that
// runs script code itself while none lives).
bool ScriptThreadIsAlone();
// Waits (serving UI requests when called on the UI thread) until no script thread is alive or
// timeout_ms passes (negative: no limit). True when all have ended. Does not stop them.
// Threads parked (suspended, or asleep until a later tick) rather than running slices.
int CountWaitingScriptThreads();
bool WaitScriptThreads(int timeout_ms);
// The same for the thread started last in one slot: true once its outermost context has ended.
bool WaitScriptThread(int slot, int timeout_ms);
