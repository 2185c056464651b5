// Runs corpus scripts headless with a small test dispatcher that routes the trap numbers of the
// builtin header to these handlers (the full runtime's table replaces it later).
#pragma once

#include <string>
#include <vector>

namespace bt {

// Compiles dir/name and runs main. log_out lines are collected in *lines. Returns false (with a
// reason) when the compile fails or the script does not end normally.
bool RunScript(const std::string& dir, const std::string& name, std::vector<std::string>* lines, int* result,
               std::string* error);
// The 317 builtin names in trap order, read from the shipped script header.
const std::vector<std::string>& BuiltinNames();

}  // namespace bt
