// scriptc: the script tool. Compiles a script and reports, lists the generated code, or runs it
// headless. The script's folder plays the role of the executable's folder.
//
//   scriptc FILE.c          compile (both passes) and report; exit 0 or 125
//   scriptc --list FILE.c   also print the generated code
//   scriptc --run FILE.c    compile and run main; exit with its result & 0xFF, 124 on a run-time
//                           error, 125 on a compile error
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "platform/encoding.h"
#include "script/compiler/compiler.h"
#include "script/compiler/listing.h"
#include "script/vm/context.h"
#include "shell/script_runner.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

namespace {

constexpr int kExitCompileError = 125;
constexpr int kExitRuntimeError = 124;
constexpr int kExitUsage = 2;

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
  setenv("ENGINE_HEADLESS", "1", 0);

  std::filesystem::path path(file);
  std::error_code ec;
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::current_path(folder, ec);
  if (ec) {
    std::fprintf(stderr, "scriptc: cannot enter the folder of %s\n", file);
    return kExitCompileError;
  }
  g_file_system = 3;  // loose files first, then archives
  g_debug_mode = 1;
  SetCompileScriptDir("");
  // The runtime makes the extern-data block the compiler lays extern variables out in.
  if (!StartScriptRuntime()) {
    std::fprintf(stderr, "scriptc: cannot reserve the script address space\n");
    return kExitCompileError;
  }

  std::string name = Utf8ToSjis(path.filename().string());
  ScriptContext* ctx = LoadScript(name.c_str(), g_program_size, g_stack_size);
  if (ctx == nullptr) {
    if (LastCompileErrors()[0] == 0) std::fprintf(stderr, "scriptc: %s was not compiled\n", file);
    return kExitCompileError;
  }
  if (list) {
    std::string listing = ListVmCode(VmHost(ctx->program), g_compile_code_size, ctx->program);
    std::fputs(listing.c_str(), stdout);
    std::printf("; code %d bytes, data %d bytes\n", g_compile_code_size, g_compile_data_size);
  }
  if (!run) {
    FreeScriptContext(ctx);
    StopScriptRuntime();
    return 0;
  }
  // Runs main on a script thread with the full builtin table; other threads it starts are waited for.
  uint32_t result = 0;
  ScriptRunStatus outcome = RunContextToEnd(ctx, &result);
  StopScriptRuntime();
  int status = outcome == kRunReturned ? static_cast<int>(result & 0xFF) : outcome == kRunExited ? 0 : kExitRuntimeError;
  std::fflush(stdout);
  return status;
}
