// Libraries that only some games need (movie decoding, the MIDI synthesiser) are opened on first
// use instead of at start: loading them and everything they depend on costs more than the rest of
// the engine's start-up. Their functions are reached through small forwarding functions of the same
// names, so the code that calls them is written as if they were linked.
#pragma once

// The library under the first of `names` (a null-terminated list of file names) that opens; null
// when none does (said once on stderr). Opened once per list and never closed.
void* OpenLazyLibrary(const char* const* names);
// The address of `symbol` in a library opened above; null when `library` or the symbol is missing.
void* LazySymbol(void* library, const char* symbol);

// Defines `ret name params` forwarding to the function of that name in library(): `fail` is
// returned when the library or the function cannot be found. Each resolves its target once.
#define LAZY_FORWARD(library, ret, fail, name, params, args)                 \
  ret name params {                                                          \
    using Fn = ret(*) params;                                                \
    static const Fn fn = reinterpret_cast<Fn>(LazySymbol(library(), #name)); \
    if (!fn) return fail;                                                    \
    return fn args;                                                          \
  }
#define LAZY_FORWARD_VOID(library, name, params, args)                       \
  void name params {                                                         \
    using Fn = void(*) params;                                               \
    static const Fn fn = reinterpret_cast<Fn>(LazySymbol(library(), #name)); \
    if (fn) fn args;                                                         \
  }
