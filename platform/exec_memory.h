// Memory taken from the system in whole pages: machine code made at run time, and large maps
// that start zeroed and are mostly never touched.
#pragma once

#include <cstddef>

// A block of `bytes` that can be written and then run; null when the system refuses.
void* AllocExecutableMemory(size_t bytes);
void FreeExecutableMemory(void* p, size_t bytes);

// `bytes` of zeroed memory whose pages are backed only once written; null when the system refuses.
// Never freed: for maps that live as long as the process.
void* AllocZeroPages(size_t bytes);
