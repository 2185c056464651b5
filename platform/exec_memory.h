// Memory that holds machine code made at run time.
#pragma once

#include <cstddef>

// A block of `bytes` that can be written and then run; null when the system refuses.
void* AllocExecutableMemory(size_t bytes);
void FreeExecutableMemory(void* p, size_t bytes);
