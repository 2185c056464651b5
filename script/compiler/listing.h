// Listing of VM code in the compiler's mnemonics (for scriptc --list and tests).
#pragma once

#include <cstdint>
#include <string>

// One instruction in listing form, e.g. "movl r0, $5"; *length gets its bytes (0 when the
// instruction is invalid or cut off by size).
std::string ListVmInstruction(const uint8_t* code, int size, int* length);
// Every instruction of a code range, one line each, prefixed by its address (base + offset).
std::string ListVmCode(const uint8_t* code, int size, uint32_t base);
