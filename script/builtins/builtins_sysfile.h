// The system file: sysfile registers a block of script memory and its file, sysio reads or writes
// it, and the runtime's end writes it back.
#pragma once

#include <cstdint>

#include "script/vm/context.h"

// Builtins.
int32_t bi_sysfile(int32_t* args);
int32_t bi_sysio(int32_t* args);

// Called before a context is freed: a registered system file block inside its stack, or inside a
// program block this free releases, is copied out so the write-back at exit still has it.
void SysfileDetachFrom(const ScriptContext* ctx);
// 1 while a system file is registered (tests).
int SysfileRegistered();
// Writes a registered block back to its file and forgets it (the runtime's end).
void SysfileClose();
