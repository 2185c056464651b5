/*
 * Compiles script sources from a temporary folder inside the test process and returns the emitted
 * bytes, sizes and diagnostics, ready to list or run. The current folder is shared state: starting
 * a new one deletes the old one with its sources. The compiler reports sizes through globals that
 * the next pass overwrites, so they are copied into the result after each pass. A result may own a
 * context and has to be released with FreeProgram once it is no longer run.
 */
#include "tests/compiler/compile_helper.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fs/file_system_config.h"
#include "platform/encoding.h"
#include "script/compiler/compiler.h"
#include "script/compiler/listing.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"

namespace compiler_test {

namespace {

std::string s_dir;

// Both ScratchDir and Compile call this, so a test may begin with either; the flag keeps the arena
// from being set up twice.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  ArenaInit();
  g_file_system = 3;  // loose files and archives
  // 1 << 20 is 1048576 bytes, so a test's extern of 2000000 bytes cannot fit.
  VmAddr ext = ArenaAlloc(1 << 20);
  g_compile_extern_block = VmHost(ext);
  g_compile_extern_block_size = 1 << 20;
}

}  // namespace

std::string ScratchDir() {
  Setup();
  // One scratch folder at a time: the one before goes, and the last goes at exit.
  struct RemoveLast {
    ~RemoveLast() {
      std::error_code ec;
      if (!s_dir.empty()) std::filesystem::remove_all(s_dir, ec);
    }
  };
  // Created after s_dir, so destroyed before it at exit, while the path can still be read.
  static RemoveLast remove_last;
  if (!s_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(s_dir, ec);
  }
  static int counter = 0;
  std::string dir = std::filesystem::temp_directory_path().string() + "/compiler_test_" + std::to_string(getpid()) +
                    "_" + std::to_string(counter++);
  // An earlier process with the same id may have left a folder of this name.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  s_dir = dir;
  SetCompileScriptDir((dir + "/").c_str());
  return dir;
}

std::string ScratchPath(const std::string& name) { return s_dir + "/" + name; }

void WriteSource(const std::string& name, const std::string& text) {
  if (s_dir.empty()) ScratchDir();
  std::filesystem::path path = std::filesystem::path(s_dir) / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

CompiledProgram Compile(const std::string& name, int program_size) {
  Setup();
  CompiledProgram p;
  int size = program_size;
  if (size == 0) {
    bool measured = CompileScript(name.c_str(), nullptr, 0) != 0;
    p.measured_code = g_compile_code_size;
    // A failed measuring pass leaves ctx null, which RunMain and FreeProgram accept.
    if (!measured) {
      p.errors = LastCompileErrors();
      return p;
    }
    size = g_compile_code_size + g_compile_data_size;
  }
  p.ctx = NewScriptContext(size, 65536);
  if (p.ctx == nullptr) return p;
  p.block = p.ctx->program;
  p.program_size = size;
  p.ok = CompileScript(name.c_str(), VmHost(p.block), size) != 0;
  p.errors = LastCompileErrors();
  p.code_size = g_compile_code_size;
  p.data_size = g_compile_data_size;
  p.bytes.assign(VmHost(p.block), VmHost(p.block) + size);
  return p;
}

CompiledProgram CompileText(const std::string& text, int program_size) {
  ScratchDir();
  WriteSource("main.c", text);
  return Compile("main.c", program_size);
}

std::string Listing(const CompiledProgram& p) { return ListVmCode(p.bytes.data(), p.code_size, p.block); }

std::vector<std::string> Instructions(const CompiledProgram& p) {
  std::vector<std::string> out;
  int pos = 0;
  while (pos < p.code_size) {
    int length = 0;
    out.push_back(ListVmInstruction(p.bytes.data() + pos, p.code_size - pos, &length));
    // A zero length would never advance pos.
    if (length == 0) break;
    pos += length;
  }
  return out;
}

bool RunMain(const CompiledProgram& p, int32_t* result, std::string* error) {
  if (p.ctx == nullptr) return false;
  // A fresh context on the same program, so a program can be run more than once.
  ScriptContext* ctx = CloneScriptContext(p.ctx, 65536);
  if (ctx == nullptr) return false;
  g_stop_flag = 0;
  // The cap of 2000000 slices turns an endless script into "did not end".
  for (long slices = 0; slices < 2000000 && ctx->state == kScriptRunning && !g_stop_flag; slices++) RunScriptSlice(ctx);
  bool ended = ctx->state == kScriptEnded;
  *result = static_cast<int32_t>(ctx->r[0]);
  if (error) *error = ended ? "" : (ctx->state == kScriptAborted ? "run-time error" : "did not end");
  FreeScriptContext(ctx);
  g_stop_flag = 0;
  return ended;
}

void FreeProgram(CompiledProgram& p) {
  if (p.ctx) FreeScriptContext(p.ctx);
  // Cleared so that a second call does nothing; bytes and errors stay.
  p.ctx = nullptr;
  p.block = 0;
}

std::string Utf8(const std::string& sjis) { return SjisToUtf8(sjis); }
std::string Sjis(const std::string& utf8) { return Utf8ToSjis(utf8); }

}  // namespace compiler_test
