/*
 * Compiles a script and runs it to its end inside the test process, with builtin calls served by a
 * local trap handler. BuiltinNames reads the names in trap order from the script header, and Setup
 * turns them once into g_table, so that a trap number indexes its handler directly. RunScript
 * compiles twice, first to learn the size and then into the new context, and runs slices until the
 * script stops. TestTrap serves the traps raised meanwhile, and log lines reach the caller through
 * g_lines. The engine settings changed for the run are globals, so they are saved first and put
 * back on the way out.
 */
#include "script_support.h"

#include <fstream>
#include <map>
#include <mutex>

#include "fs/file_system_config.h"
#include "graphics/core/math_tables.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtins.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

namespace bt {

namespace {

// The handlers of this library by name; builtins of other subsystems answer 0 here.
const std::map<std::string, BuiltinHandler>& HandlersByName() {
  // H(sprintf) expands to the pair "sprintf" and bi_sprintf, so a key has to match the header's
  // spelling exactly. A handler left out of this list gets a null slot in g_table.
  static const std::map<std::string, BuiltinHandler> m = {
#define H(n) {#n, bi_##n}
      H(ini_seti),     H(ini_sets),     H(ini_geti),    H(ini_gets),    H(reg_new),    H(reg_free),     H(reg_search),
      H(reg_match),    H(match_new),    H(match_free),  H(match_clear), H(pack_save),  H(pack_open),    H(pack_close),
      H(pack_read),    H(pack_seek),    H(pack_size),   H(fopen),       H(fclose),     H(fread),        H(fwrite),
      H(fseek),        H(ftell),        H(fgets),       H(fputs),       H(mload),      H(malloc),       H(realloc),
      H(free),         H(memcpy),       H(memmove),     H(memset),      H(memcmp),     H(memswap),      H(srand),
      H(rand),         H(abs),          H(sgn),         H(tsin),        H(tcos),       H(tatan),        H(random),
      H(fabs),         H(sqrt),         H(pow),         H(log),         H(exp),        H(floor),        H(ceil),
      H(sin),          H(cos),          H(tan),         H(asin),        H(acos),       H(atan),         H(ftoa),
      H(bezier),       H(neville),      H(linear),      H(kf_setkey),   H(kf_calc),    H(kf_getindex),  H(kf_getkey),
      H(find_first),   H(find_next),    H(find_close),  H(rc_empty),    H(rc_set),     H(rc_setwh),     H(rc_copy),
      H(rc_move),      H(rc_intersect), H(rc_union),    H(rc_inflate),  H(rc_in),      H(rc_check),     H(strlen),
      H(strclen),      H(strcpy),       H(strncpy),     H(strcat),      H(strcmp),     H(strcmpi),      H(strlwr),
      H(strupr),       H(strchr),       H(strtok),      H(strcspn),     H(strspn),     H(strstr),       H(strpbrk),
      H(strdup),       H(strndup),      H(strtol),      H(strtoul),     H(strtof),     H(sprintf),      H(splitpath),
      H(makepath),     H(hash32),       H(dir_getpath), H(dir_getcur),  H(dir_setcur), H(dir_create),   H(dir_delete),
      H(file_copy),    H(file_move),    H(file_delete), H(file_size),   H(file_check), H(file_getattr), H(file_setattr),
      H(file_gettime), H(file_settime), H(wallpaper),   H(shell),       H(exec),       H(mbox),         H(caption),
      H(crc16),        H(crc32),        H(dll_load),    H(dll_unload),  H(dll_proc),   H(dll_call),     H(log_clear),
      H(log_out),
#undef H
  };
  return m;
}

// Filled once by Setup and just read afterwards. The index is the trap number.
std::vector<BuiltinHandler> g_table;
// Borrowed from the caller of RunScript, which must keep the vector alive during the run.
std::vector<std::string>* g_lines = nullptr;

// Looks up the handler, points it at the arguments just past the return address at r7, and puts
// its result in r0. A number past the table or a null slot gives 0.
int TestTrap(unsigned number, ScriptContext* ctx) {
  BuiltinHandler h = number < g_table.size() ? g_table[number] : nullptr;
  g_current_context = ctx;
  int32_t r = h ? h(reinterpret_cast<int32_t*>(VmHost(ctx->r[7] + 4))) : 0;
  // The context is read again because a handler may have cleared it; the result is then dropped.
  if (g_current_context) g_current_context->r[0] = static_cast<uint32_t>(r);
  g_current_context = nullptr;
  return 1;
}

void Setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The arena must exist before ArenaAlloc can take the extern block from it. That block is kept
    // for all later compiles.
    ArenaInit();
    BuildMathTables();
    VmAddr ext = ArenaAlloc(1 << 16);
    g_compile_extern_block = VmHost(ext);
    g_compile_extern_block_size = 1 << 16;
    for (const std::string& name : BuiltinNames()) {
      auto it = HandlersByName().find(name);
      // A null is pushed for an unknown name, since skipping it would shift each later trap number
      // onto the wrong handler.
      g_table.push_back(it == HandlersByName().end() ? nullptr : it->second);
    }
  });
}

}  // namespace

const std::vector<std::string>& BuiltinNames() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> out;
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("#trap ", 0) != 0) continue;
      size_t open = line.find('(');
      // The name lies between the last space or star and the parenthesis: "#trap char *foo(int)"
      // gives "foo". If the header cannot be opened, the list stays empty.
      size_t start = line.find_last_of(" *", open) + 1;
      out.push_back(line.substr(start, open - start));
    }
    return out;
  }();
  return names;
}

bool RunScript(const std::string& dir, const std::string& name, std::vector<std::string>* lines, int* result,
               std::string* error) {
  Setup();
  int saved_fs = g_file_system, saved_debug = g_debug_mode;
  g_file_system = 3;
  g_debug_mode = 1;
  SetCompileScriptDir((dir + "/").c_str());
  bool ok = false;
  ScriptContext* ctx = nullptr;
  // With no output buffer this pass just sets the code and data sizes that are added up below.
  if (!CompileScript(name.c_str(), nullptr, 0)) {
    *error = "compile failed (measure)";
  } else {
    int size = g_compile_code_size + g_compile_data_size;
    ctx = NewScriptContext(size, 65536);
    if (!ctx || !CompileScript(name.c_str(), VmHost(ctx->program), size)) {
      *error = "compile failed";
    } else {
      g_lines = lines;
      // The lambda captures nothing, so it finds the vector through g_lines, which has to be set
      // first.
      g_log_line_sink = [](const char* text) { g_lines->push_back(text); };
      TrapHandler saved = g_trap_handler;
      SetTrapHandler(TestTrap);
      // A stop request left from an earlier run would end the loop before its first slice.
      g_stop_flag = 0;
      // The slice limit keeps an endless script from hanging the tests; it is then reported as
      // "did not end".
      for (long slices = 0; slices < 10000000 && ctx->state == kScriptRunning && !g_stop_flag; ++slices)
        RunScriptSlice(ctx);
      SetTrapHandler(saved);
      g_log_line_sink = nullptr;
      ok = ctx->state == kScriptEnded;
      *result = static_cast<int32_t>(ctx->r[0]);
      if (!ok) *error = ctx->state == kScriptAborted ? "run-time error" : "did not end";
      g_stop_flag = 0;
    }
  }
  // Freed after the state and r0 have been read, and also when the second compile failed.
  if (ctx) FreeScriptContext(ctx);
  g_file_system = saved_fs;
  g_debug_mode = saved_debug;
  return ok;
}

}  // namespace bt
