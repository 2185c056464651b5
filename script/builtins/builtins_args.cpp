/*
 * Resolves script string addresses to host memory and raises the script fault for bad ones; Str
 * returns null for both, so handlers test the argument word to tell a null string from a bad
 * address.
 */
#include "script/builtins/builtins_args.h"

#include "script/vm/vm_state.h"

namespace builtin_args {

int32_t Fault() {
  if (g_current_context) ScriptRuntimeError(g_current_context, kErrBadAddress);
  return 0;
}

const char* Str(VmAddr a, uint32_t* len) {
  if (a == 0) return nullptr;
  int64_t n = VmStrLen(a);
  if (n < 0) return nullptr;
  if (len) *len = static_cast<uint32_t>(n);
  return reinterpret_cast<const char*>(VmHost(a));
}

char* StrMut(VmAddr a, uint32_t* len) { return const_cast<char*>(Str(a, len)); }

}  // namespace builtin_args
