// Script contexts: one execution of one compiled script, with its program block (shared by
// reference count between contexts cloned for threads) and its own stack block.
#pragma once

#include <cstdint>

#include "platform/arena.h"

// Field order and widths are part of the script interface: setjmp copies the 16 words whole.
// Every address is a VM address (an offset into the script address space).
struct ScriptContext {
  int32_t slot;   // script thread running the context (0..31)
  uint8_t state;  // 0 running, 1 ended, 2 aborted
  uint8_t eq;     // flags
  uint8_t lt;
  uint8_t below;
  VmAddr ip;             // next instruction
  VmAddr ref_count;      // address of the int right behind the program block
  VmAddr program;        // program block
  VmAddr stack;          // stack block
  int32_t program_size;  // bytes of the program block, without the count
  int32_t stack_size;    // bytes of the stack block
  uint32_t r[8];         // r0..r7; r6 frame pointer, r7 stack pointer
};
static_assert(sizeof(ScriptContext) == 64, "the setjmp buffer is 16 words");

enum ScriptState : uint8_t { kScriptRunning = 0, kScriptEnded = 1, kScriptAborted = 2 };

// Zero bytes kept past the end of every stack block, so a builtin reading arguments a script did
// not pass reads zeros instead of whatever lies behind the stack.
constexpr uint32_t kStackPadBytes = 256;

// New context with a zero-filled program block of program_size bytes (plus the count, 1) and a
// zero-filled stack; ip at the program start, r7 at the stack end. Null on failure (nothing kept).
ScriptContext* NewScriptContext(int program_size, int stack_size);
// New context sharing from's program (count + 1) with its own stack of stack_size bytes
// (stack_size <= 0: from's size). Null for a null from or when the stack cannot be made.
ScriptContext* CloneScriptContext(ScriptContext* from, int stack_size);
// Drops the program reference (the block goes with the last one), frees the stack and the
// context. Returns 1, also for null.
int FreeScriptContext(ScriptContext* ctx);

// Program-block reference counts. They are kept engine-side (scripts can overwrite the int behind
// the block, so it is never trusted) and changed under a lock. Retain returns the new count, or 0
// for a block that is not registered; Release frees the block when the count reaches 0 and returns
// the new count (-1 for an unknown block).
int RetainProgramBlock(VmAddr program);
int ReleaseProgramBlock(VmAddr program);
int ProgramBlockRefCount(VmAddr program);
