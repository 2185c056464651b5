// Run-time errors of the interpreter and the engine-wide VM state.
#include "script/vm/vm_state.h"
#include "core/report_error.h"
#include "script/vm/call_builtin.h"
#include "script/vm/script_places.h"
#include "script/vm/script_thread.h"

thread_local ScriptContext* g_current_context = nullptr;
std::atomic<uint32_t> g_trap_generation{0};
std::atomic<int> g_last_runtime_error{-1};

namespace {
int IdleTrapHandler(unsigned, ScriptContext*) { return 1; }
}  // namespace

TrapHandler g_trap_handler = IdleTrapHandler;

namespace {
const TrapTraits* g_trap_traits = nullptr;
uint32_t g_trap_trait_count = 0;

// Every row called in place names no more words than the aligned copy the call makes holds.
bool TrapTraitsFit(const TrapTraits* traits, int count) {
  for (int i = 0; i < count; i++)
    if ((traits[i].direct || traits[i].shared) && (traits[i].argc < 0 || traits[i].argc > kMaxDirectTrapWords))
      return false;
  return true;
}

}  // namespace

int SetTrapHandler(TrapHandler handler, const TrapTraits* traits, int count) {
  const bool fit = !traits || TrapTraitsFit(traits, count);
  g_trap_handler = handler ? handler : IdleTrapHandler;
  g_trap_traits = fit ? traits : nullptr;
  g_trap_trait_count = fit && traits && count > 0 ? static_cast<uint32_t>(count) : 0;
  g_trap_generation.fetch_add(1);
  return fit ? 1 : 0;
}

const TrapTraits* TrapTraitsOf(uint32_t number) {
  return number < g_trap_trait_count ? &g_trap_traits[number] : nullptr;
}

// Shift_JIS byte escapes (engine strings are Shift_JIS at run time).
const char* const g_runtime_error_texts[kRuntimeErrorCount] = {
    // ０で除算しました
    "\x82\x4f\x82\xc5\x8f\x9c\x8e\x5a\x82\xb5\x82\xdc\x82\xb5\x82\xbd",
    // プログラム領域をオーバーしました
    "\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80\x97\xcc\x88\xe6\x82\xf0\x83\x49\x81\x5b\x83\x6f\x81"
    "\x5b\x82\xb5\x82\xdc\x82\xb5\x82\xbd",
    // スタック領域をオーバーしました
    "\x83\x58\x83\x5e\x83\x62\x83\x4e\x97\xcc\x88\xe6\x82\xf0\x83\x49\x81\x5b\x83\x6f\x81\x5b\x82"
    "\xb5\x82\xdc\x82\xb5\x82\xbd",
    // 不正な命令コードが現れました
    "\x95\x73\x90\xb3\x82\xc8\x96\xbd\x97\xdf\x83\x52\x81\x5b\x83\x68\x82\xaa\x8c\xbb\x82\xea\x82"
    "\xdc\x82\xb5\x82\xbd",
    // 不正なメモリアドレスを参照しました
    "\x95\x73\x90\xb3\x82\xc8\x83\x81\x83\x82\x83\x8a\x83\x41\x83\x68\x83\x8c\x83\x58\x82\xf0\x8e"
    "\x51\x8f\xc6\x82\xb5\x82\xdc\x82\xb5\x82\xbd",
};

void ScriptRuntimeError(ScriptContext* ctx, int code) {
  if (code < 0 || code >= kRuntimeErrorCount) code = kErrInvalidOpcode;
  // Where it happened goes to stderr and Debug Output; the box keeps its text.
  ReportScriptPlace(ctx, g_runtime_error_texts[code], true);
  // The box holds this thread until it is closed; other threads run on until the flag is set.
  LetGoOfKeptBuiltinLock();
  ReportError(1, "%s", g_runtime_error_texts[code]);
  g_last_runtime_error.store(code);
  if (ctx) ctx->state = kScriptAborted;
  RaiseStopFlag();
}
