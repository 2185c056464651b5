// Scripts are Shift_JIS. A source saved as UTF-8 still compiles (as Shift_JIS), but its strings
// come out garbled or its lines break inside a string, so the compiler tells the author why.
#pragma once

#include <cstddef>

namespace script_cc {

// True when the bytes are valid UTF-8 holding multi-byte characters and do not read as
// plausible Shift_JIS (a broken double-byte pair, half-width katakana in between, or
// characters that UTF-8 spends three or four bytes on, which real Shift_JIS text never
// lines up into).
bool LooksLikeUtf8(const char* text, size_t size);

}  // namespace script_cc
