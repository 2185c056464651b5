// The builtin table: 317 rows indexed by trap number, and the script header made from the same list.
#pragma once

#include <cstdint>
#include <string>

#include "script/builtins/builtins.h"

struct BuiltinEntry {
  int yield;               // 1: the slice ends after the call
  const char* name;        // shown by the argument-count error
  BuiltinHandler handler;  // takes the host address of the first argument word
  int argc;                // argument words; -1 for a variable count (never tested)
};

constexpr int kBuiltinCount = 317;
extern const BuiltinEntry g_builtin_table[kBuiltinCount];

// Return type and parameter list of each row's #trap prototype (header generation only).
struct BuiltinPrototype {
  const char* return_type;
  const char* params;
};
extern const BuiltinPrototype g_builtin_prototypes[kBuiltinCount];

// The stand-in handler of builtins whose subsystem is not built yet.
int32_t BuiltinNotAvailable(int32_t* args);

// Trap number of a builtin by name (exact, lower case), or -1.
int FindBuiltin(const char* name);

// The script header of the 317 #trap prototypes in table order, as shipped to script authors.
std::string MakeTrapHeader();
