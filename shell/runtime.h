// The script runtime's start and end, the shared extern-data block and the system file.
#pragma once

#include <cstdint>

#include "platform/arena.h"
#include "script/builtins/builtins_sysfile.h"
#include "script/vm/context.h"

// One zero-filled block of [Script] HeapSize bytes in which every script's extern variables live.
extern VmAddr g_extern_data;  // 0: none
extern int g_extern_data_size;

int AllocExternData(int bytes);  // 1, or 0 when the block cannot be made
int FreeExternData();            // 1
int InitScriptRuntime();         // 1
int TermScriptRuntime();         // 1; writes the system file back
