// The rows the trap dispatcher calls. The VM owns no builtin: the table is handed in by the layer
// that composes the engine (script/builtins/install.cpp hands in the engine's table).
#pragma once

#include <cstdint>

using BuiltinHandler = int32_t (*)(int32_t* args);

struct BuiltinEntry {
  int yield;               // 1: the slice ends after the call
  const char* name;        // shown by the argument-count error
  BuiltinHandler handler;  // takes the host address of the first argument word
  int argc;                // argument words; -1 for a variable count (never tested)
};

struct TrapTraits;

struct BuiltinTable {
  const BuiltinEntry* rows;  // indexed by trap number
  int count;
  // What the VM may assume of each row (null: nothing); see TrapTraits in vm_state.h.
  const TrapTraits* traits = nullptr;
};

// The table CallBuiltin dispatches through; empty (every trap refused) until one is set.
extern BuiltinTable g_builtins;
void SetBuiltinTable(BuiltinTable table);
