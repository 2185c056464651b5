// The scripts' own heap: the blocks of malloc, realloc, strdup, strndup and mload. They share the
// arena with the engine's blocks (plane pixels, regex regions, effect records, ...), so the heap
// remembers which blocks are the scripts': only those may be resized or freed by a script.
#pragma once

#include <cstdint>

#include "platform/arena.h"

VmAddr ScriptHeapAlloc(uint32_t size, bool zero);
// Resizes a script block (0 allocates); 0 when the block is not the scripts' or on failure, in
// which case the block stays as it was.
VmAddr ScriptHeapRealloc(VmAddr block, uint32_t size);
// Frees a script block; false (and nothing changes) for any other address.
bool ScriptHeapFree(VmAddr block);
bool ScriptHeapOwns(VmAddr block);
