// scriptc: the script tool. Compiles a script and reports, lists the generated code, or runs it
// headless. The script's folder plays the role of the executable's folder.
//
//   scriptc FILE.c          compile (both passes) and report; exit 0 or 125
//   scriptc --list FILE.c   also print the generated code
//   scriptc --run FILE.c    compile and run main in the headless engine, configured as a game in
//                           the script's folder (never written back); exit with main's result &
//                           0xFF, 124 on a run-time error, 125 on a compile error
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "platform/close_signals.h"
#include "platform/path.h"
#include "script/compiler/compiler.h"
#include "script/compiler/listing.h"
#include "script/vm/context.h"
#include "core/config.h"
#include "shell/engine_main.h"
#include "shell/frame_window.h"
#include "shell/script_runner.h"
#include "shell/startup.h"

namespace {

constexpr int kExitUsage = 2;

// Loose files first, then archives; DebugMode on (log_out lines on stdout, argument counts checked).
void ApplyScriptcSettings() {
  g_file_system = 3;
  g_debug_mode = 1;
}

int Usage() {
  std::fprintf(stderr, "usage: scriptc [--list | --run] FILE.c\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false, run = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--list") == 0) list = true;
    else if (std::strcmp(argv[i], "--run") == 0) run = true;
    else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return Usage();
    else if (argv[i][0] == '-' || file != nullptr) return Usage();
    else file = argv[i];
  }
  if (file == nullptr) return Usage();
  setenv("ENGINE_HEADLESS", "1", 1);

  std::filesystem::path path(file);
  std::error_code ec;
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::current_path(folder, ec);
  if (ec) {
    std::fprintf(stderr, "scriptc: cannot enter the folder of %s\n", file);
    return kExitCompileError;
  }
  ApplyScriptcSettings();
  std::string name = HostPathToEngine(path.filename().string());
  if (list || !run) {
    SetCompileScriptDir("");
    // The runtime makes the extern-data block the compiler lays extern variables out in.
    if (!StartScriptRuntime()) {
      std::fprintf(stderr, "scriptc: cannot reserve the script address space\n");
      return kExitCompileError;
    }
    ScriptContext* ctx = LoadScript(name.c_str(), g_program_size, g_stack_size);
    if (ctx == nullptr) {
      if (LastCompileErrors()[0] == 0) std::fprintf(stderr, "scriptc: %s was not compiled\n", file);
      return kExitCompileError;
    }
    if (list) {
      std::string listing = ListVmCode(VmHost(ctx->program), g_compile_code_size, ctx->program);
      std::fputs(listing.c_str(), stdout);
      std::printf("; code %d bytes, data %d bytes\n", g_compile_code_size, g_compile_data_size);
      std::fflush(stdout);
    }
    FreeScriptContext(ctx);
    StopScriptRuntime();
  }
  if (!run) return 0;

  // The run is the headless engine's own, with main as the start script: every builtin is served
  // as a game would have it, the ones the UI thread serves included.
  // The folder stays in host form: its name need not have a Shift_JIS form.
  std::string host_folder = std::filesystem::current_path(ec).string() + "/";
  std::string stem = path.stem().string();
  if (ec || !ProgramFolderFits(host_folder, stem) || name.size() >= sizeof g_script_load) {
    std::fprintf(stderr, "scriptc: the path of %s is too long\n", file);
    return kExitCompileError;
  }
  std::snprintf(g_exe_dir, sizeof g_exe_dir, "%s", host_folder.c_str());
  // Configured as a game in the script's folder whose program has the script's name; the script
  // given is the start script, whatever [Script] Load says.
  ReadRunConfiguration(g_exe_dir, stem.c_str());
  ApplyScriptcSettings();
  g_script_dir[0] = '\0';
  std::snprintf(g_script_load, sizeof g_script_load, "%s", name.c_str());
  EngineRun engine;
  int status = RunEngine(false, &engine);
  std::fflush(stdout);
  if (!engine.ran) {
    std::fprintf(stderr, "scriptc: the engine could not start\n");
    return kExitRuntimeError;
  }
  if (status == kExitCompileError || status == kExitRuntimeError) return status;
  // main's result, or 0 after exit; a run stopped by a signal (Ctrl-C on a script that does not
  // end) did not succeed, and says so the way a shell does.
  const int64_t result = g_headless_main_result.load();
  if (result >= 0) return static_cast<int>(result & 0xFF);
  return CloseSignalReceived() ? 128 + CloseSignalNumber() : 0;
}
