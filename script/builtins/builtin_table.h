// The builtin table: 317 rows indexed by trap number, and the script header made from the same list.
#pragma once

#include <cstdint>
#include <string>

#include "script/builtins/builtins.h"
#include "script/vm/builtin_rows.h"
#include "script/vm/vm_state.h"

constexpr int kBuiltinCount = 317;
extern const BuiltinEntry g_builtin_table[kBuiltinCount];

// Return type and parameter list of each row's #trap prototype (header generation only).
struct BuiltinPrototype {
  const char* return_type;
  const char* params;
};
extern const BuiltinPrototype g_builtin_prototypes[kBuiltinCount];

// The VM's traits of each row (kBuiltinCount of them): the pure functions run in place
// without the dispatcher, and the rows that write no script memory leave cached code valid.
const TrapTraits* BuiltinTrapTraits();

// Trap number of a builtin by name (exact, lower case), or -1.
int FindBuiltin(const char* name);

// The script header of the 317 #trap prototypes in table order, as shipped to script authors.
std::string MakeTrapHeader();
