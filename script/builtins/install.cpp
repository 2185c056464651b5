// Hands the VM what it calls but does not own: the engine's builtin table, the compiler's script
// loader (jump, call) and the system file's hook before a context is freed; and has the error box
// name the script line whose builtin raised it. Built as an object of its own that every program
// linking the builtins gets, so the VM is ready before main runs.
#include "core/report_error.h"
#include "platform/window.h"
#include "script/builtins/builtin_table.h"
#include "script/builtins/builtins_sysfile.h"
#include "script/compiler/compiler.h"
#include "script/vm/builtin_rows.h"
#include "script/vm/context_builtins.h"
#include "script/vm/script_places.h"
#include "script/vm/script_thread.h"

namespace {

const bool g_installed = [] {
  SetBuiltinTable(BuiltinTable{g_builtin_table, kBuiltinCount, BuiltinTrapTraits()});
  SetScriptLoader(LoadScript);
  SetContextFreeHook(SysfileDetachFrom);
  g_error_box_place_hook = ReportBuiltinBoxPlace;
  SetRequestOriginProvider(CurrentScriptOfThread);
  return true;
}();

}  // namespace
