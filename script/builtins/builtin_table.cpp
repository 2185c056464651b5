/*
 * Expands one list, builtin_list.inc, into two parallel arrays, so a row's position is its trap
 * number in both the call table and the prototypes. The small adapters ahead of them give the
 * context builtins the handler signature the rows need. FindBuiltin goes the other way, from a
 * name to that number.
 */
#include "script/builtins/builtin_table.h"

#include <cstring>

#include "script/builtins/builtins_graphics.h"
#include "script/builtins/builtins_media.h"
#include "script/builtins/builtins_input.h"
#include "script/builtins/builtins_filter.h"
#include "script/builtins/builtins_p3d.h"
#include "script/builtins/builtins_sprite.h"
#include "script/builtins/builtins_net.h"
#include "script/vm/call_builtin.h"
#include "script/vm/context_builtins.h"
#include "script/builtins/builtins_sysfile.h"
#include "script/vm/script_thread.h"
#include "script/builtins/system_vars.h"

namespace {

// The context builtins take the script address of their arguments.
int32_t rt_jump(int32_t* args) { return static_cast<int32_t>(BuiltinJump(BuiltinArgAddress(args, 0))); }
int32_t rt_call(int32_t* args) { return static_cast<int32_t>(BuiltinCall(BuiltinArgAddress(args, 0))); }
int32_t rt_exit(int32_t* args) { return static_cast<int32_t>(BuiltinExit(BuiltinArgAddress(args, 0))); }
int32_t rt_setjmp(int32_t* args) { return static_cast<int32_t>(BuiltinSetjmp(BuiltinArgAddress(args, 0))); }
int32_t rt_longjmp(int32_t* args) { return static_cast<int32_t>(BuiltinLongjmp(BuiltinArgAddress(args, 0))); }

}  // namespace

// The list must fill all kBuiltinCount rows: one too many fails to compile, while one too few
// leaves a null name that FindBuiltin would hand to strcmp.
const BuiltinEntry g_builtin_table[kBuiltinCount] = {
#define BUILTIN(name, argc, yield, handler, ret, params) {yield, #name, handler, argc},
#include "script/builtins/builtin_list.inc"
#undef BUILTIN
};

const BuiltinPrototype g_builtin_prototypes[kBuiltinCount] = {
#define BUILTIN(name, argc, yield, handler, ret, params) {ret, params},
#include "script/builtins/builtin_list.inc"
#undef BUILTIN
};

int FindBuiltin(const char* name) {
  if (!name) return -1;
  // Linear scan, so a duplicated name resolves to its lowest trap number.
  for (int i = 0; i < kBuiltinCount; i++)
    if (std::strcmp(g_builtin_table[i].name, name) == 0) return i;
  return -1;
}
