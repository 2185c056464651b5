// What the VM may assume of each builtin: which run in place (without the dispatcher's lock, or
// under it), and which leave script memory (and so cached code) alone.
#include <mutex>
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

// The rows whose calls take no lock: they share no engine state with other threads' builtins,
// only their arguments, script memory (which script code on every thread reads and writes without
// a lock as well), the caller's own context, and the tables fixed from start-up to shut-down. Every
// other row holds the engine's lock, as all did once. Two rows stay under it on purpose although
// they touch nothing another row does: the random generator and `sleep`. Scripts hand work and the
// numbers their threads drew to each other through memory around those calls, and a call under
// the one lock is what puts one thread's writes before another thread's reads.
constexpr const char* kNoSharedState[] = {
    "strlen",  "strclen", "strcpy",  "strncpy", "strcat",    "strcmp",   "strcmpi",  "strlwr",
    "strupr",  "strchr",  "strtok",  "strcspn", "strspn",    "strstr",   "strpbrk",  "strtol",
    "strtoul", "sprintf", "ftoa",    "hash32",  "splitpath", "makepath", "memcpy",   "memmove",
    "memset",  "memcmp",  "memswap", "tsin",    "tcos",      "tatan",    "rgbtohsv", "hsvtorgb",
};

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
    for (const char* name : kNoSharedState) traits[FindBuiltin(name)].no_lock = true;
  });
  return traits;
}
