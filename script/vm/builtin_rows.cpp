/*
 * Holds the builtin table in use; setting a new one replaces it whole.
 */
#include "script/vm/builtin_rows.h"

BuiltinTable g_builtins = {nullptr, 0};

void SetBuiltinTable(BuiltinTable table) { g_builtins = table; }
