// Runs corpus scripts of tests/scripts/runtime on the real runtime (threads, full builtin table).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/script_runner.h"

namespace rt {

std::string ScriptDir();  // tests/scripts/runtime/ with its trailing '/'
std::string ReadText(const std::string& path);

// Starts the runtime once for the whole test program (headless, DebugMode as given).
void EnsureRuntime();

struct RunOutcome {
  ScriptRunStatus status = kRunFailed;
  uint32_t result = 0;
  std::vector<std::string> lines;  // log_out lines in order
  double ms = 0;                   // wall time of the run
};
RunOutcome Run(const std::string& name, int debug_mode = 1);
// The same for a context already loaded (taken over: the thread frees it).
RunOutcome RunLoaded(ScriptContext* ctx, int debug_mode = 1);
// The expected lines of name.out (or the given file).
std::vector<std::string> Expected(const std::string& out_name);

}  // namespace rt
