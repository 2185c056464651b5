// Shared set-up of the VM fuzz targets: the first 16 bytes of an input seed r0..r3, the rest is
// the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/arena.h"
#include "script/vm/code_cache.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

// Odd trap numbers yield, even ones let the slice go on.
inline int FuzzTrap(unsigned number, ScriptContext*) { return static_cast<int>(number & 1); }

// A context running the input as its program, or null (input too large, no address space).
inline ScriptContext* NewFuzzContext(const uint8_t* data, size_t size) {
  static bool ready = [] {
    g_error = 0;  // no error boxes
    // Inputs run for a few slices: every block is machine code from its first run (the runs
    // before a block is translated are fuzz_vm_programs' to vary).
    SetThreadRunsBeforeTranslation(1);
    return ArenaInit();
  }();
  if (!ready || size > 65536) return nullptr;
  uint32_t regs[4] = {};
  size_t head = size < sizeof regs ? size : sizeof regs;
  std::memcpy(regs, data, head);
  const uint8_t* code = data + head;
  const size_t code_size = size - head;

  ScriptContext* ctx = NewScriptContext(static_cast<int>(code_size) + 64, 1024);
  if (!ctx) return nullptr;
  VmWrite(ctx->program, code, static_cast<uint32_t>(code_size));
  for (int i = 0; i < 4; i++) ctx->r[i] = regs[i];
  // Half of the inputs point r0 into their own program, so loads and stores hit real memory,
  // the code itself included.
  if (regs[0] & 1) ctx->r[0] = ctx->program + (regs[0] >> 1) % (static_cast<uint32_t>(code_size) + 64);
  ctx->r[6] = ctx->r[7] - 64;
  SetTrapHandler(FuzzTrap);
  return ctx;
}
