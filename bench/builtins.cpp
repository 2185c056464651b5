// Cost of the builtin call path. Script loops of strcpy/strlen/memcpy/sprintf through the trap
// dispatcher against the same loops in C on the host (the reference), plus the handlers called
// directly against glibc and the printf engine against snprintf.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/core/math_tables.h"
#include "platform/arena.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtins.h"
#include "script/vm/context.h"
#include "script/builtins/printf_engine.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

namespace {

namespace fs = std::filesystem;

// The count is written into the script text, drives the host loops and scales the item totals, so
// items per second means calls per second on both sides.
constexpr int kLoop = 10000;

// A minimal dispatcher over the handlers of the benchmarked builtins, in trap order of the header.
std::vector<BuiltinHandler> g_table;

// Looks the trap number up in g_table and runs that handler on the script's own argument words. A
// number past the table or a null entry runs nothing and leaves 0 in r[0], where the result goes.
int BenchTrap(unsigned number, ScriptContext* ctx) {
  BuiltinHandler h = number < g_table.size() ? g_table[number] : nullptr;
  g_current_context = ctx;
  // The argument words start 4 bytes above the address in r[7]; VmHost makes that a host pointer,
  // so the handler reads them in place.
  int32_t r = h ? h(reinterpret_cast<int32_t*>(VmHost(ctx->r[7] + 4))) : 0;
  ctx->r[0] = static_cast<uint32_t>(r);
  return 0;  // these builtins do not end the slice
}

std::string HeaderPath() { return (fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h").string(); }

// Prepares the process once, however many benchmarks ask: arena first, since the extern block is
// allocated from it, then the handler table, then the trap handler that reads it.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  ArenaInit();
  BuildMathTables();
  g_file_system = 3;  // the scripts are loose files
  VmAddr ext = ArenaAlloc(1 << 16);
  g_compile_extern_block = VmHost(ext);
  g_compile_extern_block_size = 1 << 16;
  std::ifstream in(HeaderPath());
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#trap ", 0) != 0) continue;
    size_t open = line.find('(');
    // The name lies between the last space or star before the parenthesis and the parenthesis
    // itself: "#trap int *foo(" gives "foo".
    size_t start = line.find_last_of(" *", open) + 1;
    std::string name = line.substr(start, open - start);
    BuiltinHandler h = name == "strcpy"    ? bi_strcpy
                       : name == "strlen"  ? bi_strlen
                       : name == "memcpy"  ? bi_memcpy
                       : name == "sprintf" ? bi_sprintf
                                           : nullptr;
    // Builtins without a handler here are pushed as null, because a handler's index must equal its
    // line's position among the #trap lines.
    g_table.push_back(h);
  }
  SetTrapHandler(BenchTrap);
}

// Compiles a script whose main runs body kLoop times.
ScriptContext* CompileLoop(const std::string& tag, const std::string& body) {
  Setup();
  // The process id keeps the folders of simultaneous runs apart.
  fs::path dir = fs::temp_directory_path() / ("bench_builtins_" + std::to_string(getpid()));
  fs::create_directories(dir / "inc");
  fs::copy_file(HeaderPath(), dir / "inc/builtins.h", fs::copy_options::overwrite_existing);
  std::ofstream(dir / (tag + ".c")) << "#include \"inc/builtins.h\"\nchar a[64];\nchar b[64];\n"
                                       "int main() { int i, n; n = 0; strcpy(b, \"a benchmark string\");\n"
                                       "for (i = 0; i < "
                                    << kLoop << "; i++) { " << body << " }\nreturn n; }\n";
  SetCompileScriptDir((dir.string() + "/").c_str());
  std::string name = tag + ".c";
  // The first compile has no output buffer and serves to learn the code and data sizes; the second
  // writes into the program memory of a context of that size.
  if (!CompileScript(name.c_str(), nullptr, 0)) return nullptr;
  int size = g_compile_code_size + g_compile_data_size;
  ScriptContext* ctx = NewScriptContext(size, 65536);
  if (ctx && !CompileScript(name.c_str(), VmHost(ctx->program), size)) {
    FreeScriptContext(ctx);
    return nullptr;
  }
  // Null if the context could not be made, so the caller has one failure value to test.
  return ctx;
}

void RunScriptLoop(benchmark::State& state, const std::string& tag, const std::string& body) {
  ScriptContext* program = CompileLoop(tag, body);
  if (!program) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state) {
    // Each iteration runs a fresh clone, since a finished context has left kScriptRunning. Cloning
    // and freeing are timed too, but spread over 10000 calls.
    ScriptContext* ctx = CloneScriptContext(program, 65536);
    // A stop flag left set would end the loop below before its first slice.
    g_stop_flag = 0;
    while (ctx->state == kScriptRunning && !g_stop_flag) RunScriptSlice(ctx);
    benchmark::DoNotOptimize(ctx->r[0]);
    FreeScriptContext(ctx);
  }
  state.SetItemsProcessed(state.iterations() * kLoop);
  FreeScriptContext(program);
}

// The same loops in C on the host.
char g_a[64], g_b[64] = "a benchmark string";

void BM_Script_strcpy(benchmark::State& s) { RunScriptLoop(s, "strcpy", "strcpy(a, b);"); }
void BM_Host_strcpy(benchmark::State& s) {
  for (auto _ : s) {
    for (int i = 0; i < kLoop; ++i) {
      std::strcpy(g_a, g_b);
      benchmark::ClobberMemory();
    }
  }
  s.SetItemsProcessed(s.iterations() * kLoop);
}
void BM_Script_strlen(benchmark::State& s) { RunScriptLoop(s, "strlen", "n += strlen(b);"); }
void BM_Host_strlen(benchmark::State& s) {
  for (auto _ : s) {
    size_t n = 0;
    for (int i = 0; i < kLoop; ++i) {
      n += std::strlen(g_b);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(n);
  }
  s.SetItemsProcessed(s.iterations() * kLoop);
}
void BM_Script_memcpy(benchmark::State& s) { RunScriptLoop(s, "memcpy", "memcpy(a, b, 32);"); }
void BM_Host_memcpy(benchmark::State& s) {
  for (auto _ : s) {
    for (int i = 0; i < kLoop; ++i) {
      // The 32 bytes run past the 19 of the string and its terminator, but stay inside both
      // 64-byte arrays.
      std::memcpy(g_a, g_b, 32);
      benchmark::ClobberMemory();
    }
  }
  s.SetItemsProcessed(s.iterations() * kLoop);
}
// The longest result, "9999:a benchmark string", takes 24 bytes with its terminator and fits the
// script's a[64].
void BM_Script_sprintf(benchmark::State& s) { RunScriptLoop(s, "sprintf", "sprintf(a, \"%d:%s\", i, b);"); }
void BM_Host_sprintf(benchmark::State& s) {
  static char out[96];  // room for any number and the whole of g_b
  for (auto _ : s) {
    for (int i = 0; i < kLoop; ++i) {
      std::sprintf(out, "%d:%s", i, g_b);
      benchmark::ClobberMemory();
    }
  }
  s.SetItemsProcessed(s.iterations() * kLoop);
}

// The formatting engine alone against snprintf on numbers and text.
void BM_Engine_format(benchmark::State& s) {
  Setup();
  VmAddr text = ArenaAlloc(32);
  std::strcpy(reinterpret_cast<char*>(VmHost(text)), "text");
  // One 32-bit word per conversion; the text is passed as its script address, not a host pointer,
  // hence the copy in the arena.
  uint32_t words[] = {12345, static_cast<uint32_t>(-77), 0xBEEF, text};
  std::string out;
  for (auto _ : s) {
    out.clear();
    FormatWords(&out, 256, "%d %5d %08x %s", words, 4);
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_Snprintf_format(benchmark::State& s) {
  char buf[256];
  for (auto _ : s) {
    // Gives "12345   -77 0000beef text", 25 characters, so nothing is cut off at 256.
    std::snprintf(buf, sizeof buf, "%d %5d %08x %s", 12345, -77, 0xBEEF, "text");
    benchmark::DoNotOptimize(buf);
  }
}

BENCHMARK(BM_Script_strcpy);
BENCHMARK(BM_Host_strcpy);
BENCHMARK(BM_Script_strlen);
BENCHMARK(BM_Host_strlen);
BENCHMARK(BM_Script_memcpy);
BENCHMARK(BM_Host_memcpy);
BENCHMARK(BM_Script_sprintf);
BENCHMARK(BM_Host_sprintf);
// These two format once per iteration and set no item count, so compare their time per iteration;
// compare the loop pairs above by items per second.
BENCHMARK(BM_Engine_format);
BENCHMARK(BM_Snprintf_format);

}  // namespace
