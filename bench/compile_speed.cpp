// Compile speed of the script compiler on a generated 100,000-line script, in lines per second.
// Target: at least 1,000,000 lines per minute (16,667 lines/s) on one core. Reference: counting
// the lines of the same text with memchr, the floor of any line-by-line reader.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fs/file_system_config.h"
#include "platform/arena.h"
#include "script/compiler/compiler.h"
#include "script/vm/context.h"
#include "core/config.h"

namespace {

// Builds one large C-like script in memory, writes it to a temporary directory and times two
// things on it: a full compile, and a newline count over the same text. Both benchmarks get the
// script from one function-local static, so whichever runs first pays for generation, before its
// timed loop starts.
constexpr int kLines = 100000;

struct Script {
  std::string dir;
  std::string text;
  int lines = 0;
};

const Script& GeneratedScript() {
  static Script s;
  // Non-empty text marks the script as already built, so setup and file writing happen once per
  // process.
  if (!s.text.empty()) return s;
  ArenaInit();
  g_file_system = 3;
  g_error = 1;
  std::string& t = s.text;
  t += "#define SCALE(v) ((v) * 3)\nstruct Pair { int a; short b; char c; };\nint total;\n";
  s.lines = 3;
  int function = 0;
  // Each function adds 3 + 12 * 4 + 2 = 53 lines, so the margin of 60 leaves room for the last
  // function and main: 1,886 functions give 99,962 lines, just under kLines.
  while (s.lines < kLines - 60) {
    t += "int f" + std::to_string(function++) + "(int a, int b) {\n  int x, y, i;\n  struct Pair p;\n";
    s.lines += 3;
    for (int k = 0; k < 12; k++) {
      t += "  x = SCALE(a) + b * " + std::to_string(k) + " - (x >> 1);\n";
      t += "  if (x > y && a != 0) { y = x % 7; } else y += 2;\n";
      t += "  for (i = 0; i < 4; i++) p.a += i * y;\n";
      t += "  total = total + p.a - x; /* a comment */\n";
      s.lines += 4;
    }
    t += "  return x + y;\n}\n";
    s.lines += 2;
  }
  t += "int main() { return f0(1, 2); }\n";
  s.lines++;
  char pattern[] = "/tmp/bench_compile_XXXXXX";
  const char* made = mkdtemp(pattern);
  s.dir = made ? made : "/tmp";
  std::FILE* f = std::fopen((s.dir + "/big.c").c_str(), "wb");
  if (f) {
    std::fwrite(t.data(), 1, t.size(), f);
    std::fclose(f);
  }
  SetCompileScriptDir((s.dir + "/").c_str());
  return s;
}

void BM_CompileBothPasses(benchmark::State& state) {
  const Script& s = GeneratedScript();
  for (auto _ : state) {
    // The sizing pass has no output buffer; the globals read below give the size for the context
    // that the second pass emits into.
    if (!CompileScript("big.c", nullptr, 0)) {
      state.SkipWithError("compile failed");
      break;
    }
    int size = g_compile_code_size + g_compile_data_size;
    ScriptContext* ctx = NewScriptContext(size, 4096);
    if (!ctx || !CompileScript("big.c", VmHost(ctx->program), size)) {
      state.SkipWithError("emitting pass failed");
      break;
    }
    FreeScriptContext(ctx);
  }
  // Lines count once per iteration although two passes run, so the rate covers both passes plus
  // creating and freeing the context.
  state.SetItemsProcessed(state.iterations() * s.lines);
  state.counters["lines"] = s.lines;
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(s.lines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["target_lines_per_s"] = 1000000.0 / 60.0;
}
BENCHMARK(BM_CompileBothPasses)->Unit(benchmark::kMillisecond);

void BM_ReferenceLineCount(benchmark::State& state) {
  const Script& s = GeneratedScript();
  for (auto _ : state) {
    const char* p = s.text.data();
    const char* end = p + s.text.size();
    int n = 0;
    // After the final newline p equals end, so memchr gets length 0 and returns null, ending the
    // loop.
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr) {
      n++;
      p++;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * s.lines);
}
BENCHMARK(BM_ReferenceLineCount)->Unit(benchmark::kMillisecond);

}  // namespace
