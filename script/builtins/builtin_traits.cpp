// What the VM may assume of each builtin: which run in place without the dispatcher's lock, and
// which leave script memory (and so cached code) alone.
#include <mutex>

#include "script/builtins/builtin_table.h"

namespace {

// Pure functions of their argument words: no context, no script memory, no shared state.
constexpr const char* kDirect[] = {
    "abs", "sgn", "fabs", "sqrt", "pow",  "log",  "exp",    "floor",   "ceil",
    "sin", "cos", "tan",  "asin", "acos", "atan", "bezier", "neville", "linear",
};

// They read engine state or script memory but write no script memory.
constexpr const char* kKeepsCode[] = {
    "srand",   "rand",   "random",  "tsin",   "tcos",   "tatan",   "strlen", "strclen",  "strcmp",
    "strcmpi", "strchr", "strcspn", "strspn", "strstr", "strpbrk", "memcmp", "getpixel",
};

}  // namespace

const TrapTraits* BuiltinTrapTraits() {
  static TrapTraits traits[kBuiltinCount];
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : kKeepsCode) traits[FindBuiltin(name)].keeps_code = true;
    for (const char* name : kDirect) {
      int n = FindBuiltin(name);
      const BuiltinEntry& row = g_builtin_table[n];
      if (row.yield || row.argc < 0 || row.argc > kMaxDirectTrapWords) continue;
      traits[n] = TrapTraits{row.handler, row.argc, true};
    }
  });
  return traits;
}
