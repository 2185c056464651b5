/*
 * Runs a script to its end on one shared runtime and returns its status, result, log lines and
 * time. Run and RunLoaded both hand RunWith a callable that does the run; RunWith makes sure the
 * runtime is up, then sets the global debug mode, script directory and log sink around that call.
 * The sink writes through g_lines into the outcome being built, so two runs must not overlap.
 */
#include "runtime_support.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "fs/file_system_config.h"
#include "script/compiler/compiler.h"
#include "platform/arena.h"
#include "script/builtins/builtins.h"
#include "shell/runtime.h"
#include "core/config.h"

namespace rt {

namespace {
std::vector<std::string>* g_lines = nullptr;
}

std::string ScriptDir() { return std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/runtime/"; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void EnsureRuntime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The final 0 keeps a value already set in the environment.
    setenv("ENGINE_HEADLESS", "1", 0);
    g_file_system = 3;
    StartScriptRuntime();
  });
}

namespace {

template <class Start>
RunOutcome RunWith(int debug_mode, Start start_run) {
  EnsureRuntime();
  RunOutcome out;
  int saved_debug = g_debug_mode;
  g_debug_mode = debug_mode;
  SetCompileScriptDir(ScriptDir().c_str());
  // Every run starts with fresh extern variables, whatever ran before.
  if (g_extern_data) std::memset(VmHost(g_extern_data), 0, static_cast<size_t>(g_extern_data_size));
  g_lines = &out.lines;
  g_log_line_sink = [](const char* text) { g_lines->push_back(text); };
  auto start = std::chrono::steady_clock::now();
  out.status = start_run(&out.result);
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Sink and pointer are cleared before out leaves this function, so a later log line cannot write
  // through a stale pointer.
  g_log_line_sink = nullptr;
  g_lines = nullptr;
  g_debug_mode = saved_debug;
  return out;
}

}  // namespace

RunOutcome Run(const std::string& name, int debug_mode) {
  return RunWith(debug_mode, [&](uint32_t* result) { return RunScriptToEnd(name.c_str(), result); });
}

RunOutcome RunLoaded(ScriptContext* ctx, int debug_mode) {
  return RunWith(debug_mode, [ctx](uint32_t* result) { return RunContextToEnd(ctx, result); });
}

// A file that cannot be opened reads as empty text and gives no lines, not an error.
std::vector<std::string> Expected(const std::string& out_name) {
  std::vector<std::string> lines;
  std::istringstream in(ReadText(ScriptDir() + out_name));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace rt
