// The authors' documents made from the builtin table and the documentation tables beside it:
// the script header (MakeTrapHeader, builtin_table.h) and the reference (docs/reference.md).
#pragma once

#include <string>
#include <vector>

// The reference for game authors, in Markdown (UTF-8).
std::string MakeReference();

// What is wrong with the documentation tables: a builtin without exactly one row, a row naming
// no builtin, a record whose fields do not add up to its size, a builtin returning a record's
// address that is not declared as a pointer, text the header cannot carry.
// Empty when all is well.
std::vector<std::string> CheckBuiltinDocs();
