// Engine-wide state of the script VM: the stop flag, the trap hook and the interpreter.
#pragma once

#include <atomic>
#include <cstdint>

#include "script/vm/context.h"
#include "script/vm/vm_watch.h"

// Once set, no instruction of any context runs. Same size as an int: DLLs get its address.
inline std::atomic<int>& g_stop_flag = g_vm_watch.stop_flag;
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

// The trap hook: called with the trap number and the context; non-zero ends the slice. At load it
// does nothing and returns 1. The dispatcher installs itself with SetTrapHandler.
using TrapHandler = int (*)(unsigned number, ScriptContext* ctx);
extern TrapHandler g_trap_handler;

// What the code may assume of a trap number, given by the hook's owner (absent: nothing).
struct TrapTraits {
  // Non-null for a handler that reads nothing but its argument words and touches no context,
  // no script memory and no state shared with other threads: code calls it in place, with an
  // aligned copy of its `argc` words, stores the result in r0 and goes on (no lock, no hook).
  int32_t (*direct)(int32_t* args);
  int argc;
  // The call writes no script memory, or tells the code cache what it wrote (NoteCodeWritten):
  // the trap need not make every thread compare its code with memory again.
  bool keeps_code;
  // Non-null (with argc and keeps_code) for a cheap reader of state shared with other threads
  // that touches no context and writes no script memory (getpixel, rand, ...): code calls it in
  // place as shared(number, args), with an aligned copy of its words. It runs the handler under
  // the hook owner's lock, leaves the result in args[0] and returns 1; or it returns 0, having
  // run nothing, when the call must be made as a trap after all (a row whose call ends the
  // slice, at a moment when ending it would be felt).
  int (*shared)(unsigned number, int32_t* args);
  // For a direct handler: the function it computes, when machine code can compute the same bits
  // itself without the call (kTrapCallsHandler: it cannot).
  uint8_t same_as = 0;
  // The row shares no engine state with other threads' calls, so its calls take no lock; every
  // other row's call holds the engine's lock (call_builtin.h).
  bool no_lock = false;
};
// Functions of one word a direct handler may compute exactly (TrapTraits::same_as).
enum TrapSameAs : uint8_t {
  kTrapCallsHandler = 0,
  kTrapAbs,   // int: x > 0 ? x : -x (INT_MIN stays itself)
  kTrapSgn,   // int: 1, 0 or -1
  kTrapFabs,  // float: the sign cleared, a signalling NaN made quiet (as through double)
  kTrapSqrt,  // float: rounded once (through double, the same bits as in single precision)
};
constexpr int kMaxDirectTrapWords = 8;

// Installs the hook with the traits of trap numbers 0..count-1 (traits may be null). Code cached
// under other traits is dropped at the next slice of each thread. Returns 0, and installs the
// hook with no traits (every trap then calls it), when a row called in place has an argc outside
// 0..kMaxDirectTrapWords.
int SetTrapHandler(TrapHandler handler, const TrapTraits* traits = nullptr, int count = 0);
// Traits of a trap number under the current hook; null when it has none.
const TrapTraits* TrapTraitsOf(uint32_t number);
// Changes with every SetTrapHandler: caches note it to drop code made under older traits.
extern std::atomic<uint32_t> g_trap_generation;

// The context whose builtin is running on this thread (set by the dispatcher; jump and longjmp
// replace it).
extern thread_local ScriptContext* g_current_context;

// Run-time errors by code.
enum ScriptRuntimeErrorCode {
  kErrDivideByZero = 0,
  kErrCallNull = 1,
  kErrStackOverrun = 2,
  kErrInvalidOpcode = 3,
  kErrBadAddress = 4,  // a memory operand, jump or call target outside script memory
};
constexpr int kRuntimeErrorCount = 5;
extern const char* const g_runtime_error_texts[kRuntimeErrorCount];  // Shift_JIS

// Code of the last run-time error raised (-1: none since start); tools report it in their exit code.
extern std::atomic<int> g_last_runtime_error;

// Shows the error's text (ReportError level 1), aborts the context and sets g_stop_flag.
void ScriptRuntimeError(ScriptContext* ctx, int code);

// Runs at most 255 instructions of ctx; fewer when it ends, a trap yields or the engine stops.
// Returns 1.
int RunScriptSlice(ScriptContext* ctx);
// Runs up to `slices` slices back to back, as that many calls of RunScriptSlice would while no
// slice ends early (a yielding trap, the end of the context, an error, a stop); compiled code
// then goes on from one slice into the next without leaving. Nothing between two slices of one
// run is seen by anyone; a thread loop that has nothing to do between slices calls this.
int RunScriptSlices(ScriptContext* ctx, int slices);
// The same loop without the address checks on loads and stores; for the benchmark of the check only.
int RunScriptSliceUnchecked(ScriptContext* ctx);

// Reads the register byte at ip (ip advances by one) and yields registers S and D; false for a
// nibble that names no register (8..15) or an unreadable ip.
bool DecodeRegisterPair(ScriptContext* ctx, uint32_t** source, uint32_t** destination);
