// How the compiler reaches its source files.
#pragma once

#include <string>
#include <vector>

namespace script_cc {
// Reads the whole file at an engine path (Shift_JIS, '\' or '/' separators). Returns 0, or the
// compile error code: 1 no memory, 2 cannot open, 3 cannot read.
int ReadWholeSource(const char* path, std::vector<char>* out);
// The folder sources are opened relative to ("" or ending in a separator).
const std::string& GetCompileScriptDir();
}  // namespace script_cc
