// What the VM may assume of each builtin: which run in place (without the dispatcher's lock, or
// under it), and which leave script memory (and so cached code) alone.
#include <mutex>
#include <span>
#include <utility>

#include "script/builtins/builtin_table.h"
#include "script/vm/call_builtin.h"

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

// They write script memory and tell the code cache each range they wrote (NoteCodeWritten), so
// code elsewhere stays valid across them.
constexpr const char* kNotesWrites[] = {
    "memcpy", "memmove", "memset",  "memswap", "strcpy", "strncpy", "strcat",
    "strlwr", "strupr",  "sprintf", "ftoa",    "fread",  "fgets",
};

// Cheap readers of engine state shared with other threads: no context, no script memory. They
// run in place under their state's lock.
constexpr const char* kShared[] = {
    "getpixel", "pal_get", "rgbtohsv", "hsvtorgb", "srand", "rand", "random", "tsin", "tcos", "tatan",
};

// The engine state each builtin shares with other threads' builtins, as the lock its calls hold:
// two calls run at the same time only when they hold different locks or none. A row named here
// shares nothing beyond its lock's state with any other row; every other row holds the engine's
// lock, as all did once. The random generator keeps the engine's lock although nothing else draws
// from it: scripts hand the numbers their threads drew to each other through memory, and a call
// under the one lock is what puts a thread's writes before another thread's reads.
// No shared state: their arguments, script memory (which script code on every thread reads and
// writes without a lock as well), the caller's own context, and the tables fixed from start-up to
// shut-down. `sleep` is not one of them although it touches only its own thread: scripts hand work
// over to each other through it, and its lock is what puts one thread's writes before the other
// thread's reads.
constexpr const char* kNoSharedState[] = {
    "strlen",  "strclen", "strcpy",  "strncpy", "strcat",    "strcmp",   "strcmpi",  "strlwr",
    "strupr",  "strchr",  "strtok",  "strcspn", "strspn",    "strstr",   "strpbrk",  "strtol",
    "strtoul", "sprintf", "ftoa",    "hash32",  "splitpath", "makepath", "memcpy",   "memmove",
    "memset",  "memcmp",  "memswap", "tsin",    "tcos",      "tatan",    "rgbtohsv", "hsvtorgb",
};
constexpr struct {
  uint8_t lock;
  std::span<const char* const> rows;
} kStateLocks[] = {{kNoBuiltinLock, kNoSharedState}};

}  // namespace

const TrapTraits* BuiltinTrapTraits() {
  static TrapTraits traits[kBuiltinCount];
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* name : kKeepsCode) traits[FindBuiltin(name)].keeps_code = true;
    for (const char* name : kNotesWrites) traits[FindBuiltin(name)].keeps_code = true;
    for (const char* name : kDirect) {
      int n = FindBuiltin(name);
      const BuiltinEntry& row = g_builtin_table[n];
      if (row.yield || row.argc < 0 || row.argc > kMaxDirectTrapWords) continue;
      traits[n] = TrapTraits{row.handler, row.argc, true, nullptr};
    }
    // The handlers machine code may stand in for (they compute exactly these functions).
    const std::pair<const char*, TrapSameAs> same_as[] = {
        {"abs", kTrapAbs}, {"sgn", kTrapSgn}, {"fabs", kTrapFabs}, {"sqrt", kTrapSqrt}};
    for (const auto& [name, fn] : same_as)
      if (traits[FindBuiltin(name)].direct) traits[FindBuiltin(name)].same_as = fn;
    for (const char* name : kShared) {
      int n = FindBuiltin(name);
      const BuiltinEntry& row = g_builtin_table[n];
      if (row.argc < 0 || row.argc > kMaxDirectTrapWords) continue;
      traits[n] = TrapTraits{nullptr, row.argc, true, CallSharedInPlace};
    }
    for (const auto& state : kStateLocks)
      for (const char* name : state.rows) traits[FindBuiltin(name)].lock = state.lock;
  });
  return traits;
}
