// The trap dispatcher: every builtin call of every script thread passes here. Calls that share a
// piece of engine state run one at a time under that state's lock; the pure functions and the
// builtins that touch only script memory and their caller's own context run side by side (the
// pure ones in place in compiled code); the cheap readers of engine state run in place too.
#pragma once

#include <atomic>

#include "platform/spin_lock.h"
#include "platform/thread.h"
#include "script/vm/context.h"

// The engine's lock: every row but those whose traits say no_lock holds it, so the builtins that
// share the engine's state (planes, files, requests, compiles, ...) run one at a time.
extern SpinCriticalSection g_builtin_lock;
// The lock a row's call holds: the engine's, or null for a row that shares no state.
SpinCriticalSection* BuiltinLockOf(unsigned number);
extern std::atomic<int> g_builtin_lock_ready;
// Calls refused as fatal (bad number, wrong argument count) since start; tools report them.
extern std::atomic<int> g_builtin_refusals;

// The trap hook: checks the number and (DebugMode) the argument count, runs the handler under
// its row's lock (a pure function without any) and stores its result in r0. Returns the row's
// yield flag (non-zero ends the slice); a refused call aborts the context, sets g_stop_flag and
// returns 1.
int CallBuiltin(unsigned number, ScriptContext* ctx);

// TrapTraits::shared of the rows that read shared engine state but no context and no script
// memory: runs the row's handler in place under its row's lock. Declines (returns 0) for a row
// whose call ends the slice while ending it would be felt (ScriptSliceEndIsFelt).
// Inside a run (BeginScriptRun) the thread keeps its hold on the engine's lock from one such call
// to the next, which saves both atomic operations of the lock, as long as no other thread waits for
// it, the program runs unpaused and no other script thread lives (ScriptThreadIsAlone). The kept hold is let go at the next call
// (in place or a trap) once another thread waits, at every trap, and when the run ends; so a
// waiting thread waits at most for one run's ordinary instructions (kSlicesPerRun slices).
int CallSharedInPlace(unsigned number, int32_t* args);

// A run of script code on this thread begins and ends (RunScriptSlice and friends): its end lets
// go of a hold kept between in-place calls. Runs may nest (a handler running script code).
void BeginScriptRun();
void EndScriptRun();
// Lets go of the hold kept between in-place calls, if this thread has one (before anything that
// may stop the thread for long: a trap, an error box).
void LetGoOfKeptBuiltinLock();

// Installs CallBuiltin as the trap hook, with the builtin table's traits.
void InstallBuiltinDispatcher();

// Handlers get an aligned copy of their argument words (a misaligned script stack is allowed).
// Script address of word i of the block args points to: the running call's words on the script
// stack, or args itself when it points into script memory (tests); 0 otherwise.
VmAddr BuiltinArgAddress(const int32_t* args, int i);

// For a handler that must wait for another script thread: lets go of every hold this thread has
// on g_builtin_lock and returns how many there were; the second call takes them back.
int ReleaseBuiltinLockForWait();
void ReacquireBuiltinLockAfterWait(int holds);
