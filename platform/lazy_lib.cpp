/*
 * Thin wrappers over dlopen and dlsym that report failures on stderr and return null, so a failed
 * open can go straight into the symbol lookup.
 */
#include "platform/lazy_lib.h"

#include <dlfcn.h>

#include <cstdio>

void* OpenLazyLibrary(const char* const* names) {
  for (const char* const* n = names; *n; ++n)
    if (void* handle = dlopen(*n, RTLD_NOW | RTLD_LOCAL)) return handle;
  std::fprintf(stderr, "cannot load %s: %s\n", names[0], dlerror());
  return nullptr;
}

void* LazySymbol(void* library, const char* symbol) {
  if (!library) return nullptr;
  void* address = dlsym(library, symbol);
  if (!address) std::fprintf(stderr, "%s is missing from its library\n", symbol);
  return address;
}
