// Builds a VM program from the input's bytes with the grammar of vm_program_gen.h (so nearly
// every input is a program that runs: frames, loops, calls, builtins, stores into its own code)
// and runs it with machine code, from decoded blocks and one instruction at a time: the state
// after every call, the error, the builtins' calls and the memory must be the same.
#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "fuzz/driver/vm_differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    g_error = 0;  // no error boxes
    return ArenaInit();
  }();
  if (!ready || size > 4096) return 0;
  vmgen::ProgramChoices choices(data, size);
  const std::string diff = vmgen::CheckGeneratedProgram(choices, 600);
  if (!diff.empty()) {
    std::fprintf(stderr, "%s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
