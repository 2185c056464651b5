// Helpers of the compiler tests: sources in a scratch folder, both passes, the listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/arena.h"

struct ScriptContext;

namespace compiler_test {

struct CompiledProgram {
  bool ok = false;
  ScriptContext* ctx = nullptr;  // the context whose program block holds the code
  VmAddr block = 0;              // program block (program_size bytes plus the reference count)
  int program_size = 0;
  int code_size = 0;
  int data_size = 0;
  int measured_code = -1;  // code size counted by the measuring pass
  std::string errors;      // diagnostics (Shift_JIS) of the last pass
  std::vector<uint8_t> bytes;
};

// A fresh scratch folder for the test's sources; the compiler opens sources there.
std::string ScratchDir();
// The path the compiler names a scratch source by in its diagnostics.
std::string ScratchPath(const std::string& name);
void WriteSource(const std::string& name, const std::string& text);
// Measures, then emits into a block of exactly the measured size (program_size 0), or emits
// once into a block of program_size bytes.
CompiledProgram Compile(const std::string& name, int program_size = 0);
// Compiles text given inline as "main.c".
CompiledProgram CompileText(const std::string& text, int program_size = 0);
std::string Listing(const CompiledProgram& p);
// Only the instructions, without addresses.
std::vector<std::string> Instructions(const CompiledProgram& p);
// Runs main; returns its result (or fails the test).
bool RunMain(const CompiledProgram& p, int32_t* result, std::string* error);
void FreeProgram(CompiledProgram& p);
std::string Utf8(const std::string& sjis);
std::string Sjis(const std::string& utf8);

}  // namespace compiler_test
