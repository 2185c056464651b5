// Fuzz target of the script compiler: arbitrary bytes as a source file, or (first byte a control
// character below tab, which no source starts with) a soup of the language's tokens built from
// the input. Both passes run; nothing is executed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fs/file_system_config.h"
#include "fuzz/driver/scratch_folder.h"
#include "platform/arena.h"
#include "script/compiler/compiler.h"
#include "script/vm/context.h"
#include "core/config.h"

namespace {

// Keywords end in a space so that neighbours stay separate words, while names and numbers don't,
// so "x" followed by "y" reads as xy. One entry includes fuzz.c, the very file being compiled.
const char* const kTokens[] = {
    "int ",
    "char ",
    "short ",
    "float ",
    "unsigned ",
    "struct ",
    "union ",
    "typedef ",
    "static ",
    "extern ",
    "sizeof ",
    "if ",
    "else ",
    "while ",
    "do ",
    "for ",
    "switch ",
    "case ",
    "default ",
    "break ",
    "continue ",
    "return ",
    "goto ",
    "main",
    "x",
    "y",
    "f",
    "S",
    "(",
    ")",
    "{",
    "}",
    "[",
    "]",
    ";",
    ",",
    ":",
    "?",
    ".",
    "->",
    "+",
    "-",
    "*",
    "/",
    "%",
    "&",
    "|",
    "^",
    "~",
    "!",
    "<",
    ">",
    "<=",
    ">=",
    "==",
    "!=",
    "&&",
    "||",
    "<<",
    ">>",
    "=",
    "+=",
    "-=",
    "*=",
    "<<=",
    "++",
    "--",
    "0",
    "1",
    "2147483647",
    "0x80000000",
    "3.5",
    "1.0f",
    "'a'",
    "'\\101'",
    "\"s\"",
    "\"\\x41\"",
    "\n",
    "\n#define M(a,b) a##b\n",
    "\n#define N 5\n",
    "M(",
    "N",
    "\n#trap\n",
    "\n#asm\n",
    "\n#endasm\n",
    "/*",
    "*/",
    "//",
    "\t",
    "\\\n",
    "\x82\xA0",
    "\n#include \"fuzz.c\"\n",
    "L:",
    "main(){",
    "int main(){",
};
// With 95 entries, bytes 1 and 96 both pick "char ".
constexpr size_t kTokenCount = sizeof(kTokens) / sizeof(kTokens[0]);

std::string g_dir;

// Runs its body once per process: a filled g_dir marks it done, so the /tmp fallback also prevents
// a second arena setup.
void Setup() {
  if (!g_dir.empty()) return;
  ArenaInit();
  g_file_system = 3;
  g_dir = MakeScratchFolder("fuzz_compiler");
  if (g_dir.empty()) g_dir = "/tmp";
  SetCompileScriptDir((g_dir + "/").c_str());
  VmAddr externs = ArenaAlloc(65536);
  g_compile_extern_block = VmHost(externs);
  g_compile_extern_block_size = 65536;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  std::string source;
  if (size > 0 && data[0] < '\t') {
    // Byte 0 only selects this mode, so tokens start at byte 1.
    for (size_t i = 1; i < size; i++) source += kTokens[data[i] % kTokenCount];
  } else {
    source.assign(reinterpret_cast<const char*>(data), size);
  }
  std::string path = g_dir + "/fuzz.c";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(source.data(), 1, source.size(), f);
  std::fclose(f);
  // Set afresh for each input, so no run inherits the last one's value. A second byte of 0x20
  // gives 1, 0x21 gives 0.
  g_error = (size > 1 && (data[1] & 15) == 0) ? 1 : 0;  // the box and its text for some inputs
  // The null output makes this the measuring pass. Its code and data sizes must be read before the
  // second pass, which compiles the same file into a context of exactly that size.
  if (CompileScript("fuzz.c", nullptr, 0)) {
    int measured = g_compile_code_size + g_compile_data_size;
    ScriptContext* ctx = NewScriptContext(measured, 4096);
    if (ctx) {
      CompileScript("fuzz.c", VmHost(ctx->program), measured);
      FreeScriptContext(ctx);
    }
  }
  // Reached after a failed compile too, so exports never carry over to the next input.
  ClearExportTable();
  return 0;
}
