#include "script/vm/call_builtin.h"

#include <cstdio>
#include <cstring>

#include "platform/arena.h"
#include "script/vm/builtin_rows.h"
#include "script/vm/opcodes.h"
#include "script/vm/script_places.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "core/report_error.h"

namespace {

// The running call's aligned copy of its argument words and where they lie in script memory.
struct ArgumentBlock {
  const int32_t* copy;
  VmAddr addr;
};
thread_local ArgumentBlock t_arguments{nullptr, 0};

// Script runs under way on this thread (a handler may run one inside another), and whether the
// thread keeps a hold on the engine's lock from one in-place call to the next.
thread_local int t_runs = 0;
thread_local bool t_keeps_lock = false;

// Words copied for a row with a variable count: the fixed words its handler reads before the
// list it walks in script memory.
constexpr int kVariadicCopiedWords = 8;
constexpr int kCopiedWords = 8;

// 不正な命令コード - #%d
constexpr char kBadTrapText[] = "\x95\x73\x90\xb3\x82\xc8\x96\xbd\x97\xdf\x83\x52\x81\x5b\x83\x68 - #%d";
// %s - 引数の数が違います。
constexpr char kArgCountText[] =
    "%s - \x88\xf8\x90\x94\x82\xcc\x90\x94\x82\xaa\x88\xe1\x82\xa2\x82\xdc\x82\xb7\x81\x42";

constexpr uint8_t kAddImmOpcode = kOpAddImm;
constexpr uint8_t kStackRegisterPair = 0x77;

int Refuse(ScriptContext* ctx) {
  g_builtin_refusals.fetch_add(1);
  ctx->state = kScriptAborted;
  RaiseStopFlag();
  return 1;
}

// The argument words a call pushed, read from the caller's stack clean-up after the call
// (add r7, $n); a call without arguments has none.
int PushedArgumentCount(const ScriptContext* ctx) {
  uint32_t ret = 0;
  uint8_t op = 0, regs = 0;
  uint32_t bytes = 0;
  if (!VmLoad32(ctx->r[7], &ret) || !VmLoad8(ret, &op) || !VmLoad8(ret + 1, &regs)) return 0;
  if (op != kAddImmOpcode || regs != kStackRegisterPair || !VmLoad32(ret + 2, &bytes)) return 0;
  return static_cast<int32_t>(bytes) / 4;
}

}  // namespace

// On a cache line of its own: every script thread writes it, and nothing beside it should share that.
alignas(64) SpinCriticalSection g_builtin_lock;
std::atomic<int> g_builtin_lock_ready{0};
std::atomic<int> g_builtin_refusals{0};

SpinCriticalSection* BuiltinLockOf(unsigned number) {
  return g_builtins.traits && g_builtins.traits[number].no_lock ? nullptr : &g_builtin_lock;
}

int CallBuiltin(unsigned number, ScriptContext* ctx) {
  // A trap may wait for others or take long: it holds the lock only for itself, as it always did.
  LetGoOfKeptBuiltinLock();
  number &= 0xFFFF;
  if (number >= static_cast<unsigned>(g_builtins.count)) {
    ReportError(1, kBadTrapText, static_cast<int>(number));
    return Refuse(ctx);
  }
  const BuiltinEntry& row = g_builtins.rows[number];
  if (g_debug_mode && row.argc >= 0 && PushedArgumentCount(ctx) != row.argc) {
    char text[96];
    std::snprintf(text, sizeof text, kArgCountText, row.name);
    ReportScriptPlace(ctx, text);
    ReportError(1, "%s", text);
    return Refuse(ctx);
  }
  // Handlers read an aligned copy of their words: a char or short local leaves the script
  // stack off a 4-byte boundary. The words a row names must be there.
  int32_t words[kCopiedWords] = {};
  VmAddr first = ctx->r[7] + 4;
  if (row.argc >= 0) {
    uint32_t n = static_cast<uint32_t>(row.argc);
    const uint8_t* at = VmPtrChecked(first, n * 4);
    if (n > kCopiedWords || !at) {
      ScriptRuntimeError(ctx, kErrBadAddress);
      return 1;
    }
    std::memcpy(words, at, n * 4);
  } else {
    // Past the stack lies its zero pad; a word that is not readable at all reads as 0.
    for (int i = 0; i < kVariadicCopiedWords; i++) {
      uint32_t w = 0;
      VmLoad32(first + 4 * i, &w);
      words[i] = static_cast<int32_t>(w);
    }
  }
  if (g_builtins.traits && g_builtins.traits[number].direct) {
    // A pure function: no other builtin can see it run.
    ctx->r[0] = static_cast<uint32_t>(row.handler(words));
    return row.yield;
  }
  SpinCriticalSection* lock = BuiltinLockOf(number);
  if (lock) lock->Enter();
  ArgumentBlock caller_arguments = t_arguments;
  t_arguments = ArgumentBlock{words, first};
  g_current_context = ctx;
  int32_t result = row.handler(words);
  if (g_current_context) g_current_context->r[0] = static_cast<uint32_t>(result);
  g_current_context = nullptr;
  t_arguments = caller_arguments;
  if (lock) lock->Leave();
  return row.yield;
}

int CallSharedInPlace(unsigned number, int32_t* args) {
  if (number >= static_cast<unsigned>(g_builtins.count)) return 0;
  const BuiltinEntry& row = g_builtins.rows[number];
  // Between slices a thread naps or hands its processor on only at such moments; otherwise a
  // slice's end changes nothing and the call goes on in place.
  const bool felt = ScriptSliceEndIsFelt();
  if (row.yield && felt) return 0;
  if (t_keeps_lock) {
    if (!felt && !g_builtin_lock.Wanted() && ScriptThreadIsAlone()) {
      args[0] = row.handler(args);
      // Someone came while it ran: it goes first, as it would have when every call let go.
      if (g_builtin_lock.Wanted()) LetGoOfKeptBuiltinLock();
      return 1;
    }
    // A thread that waits for the lock goes first, as it would have got it between two calls.
    LetGoOfKeptBuiltinLock();
  }
  SpinCriticalSection* lock = BuiltinLockOf(number);
  if (!lock) {
    args[0] = row.handler(args);
    return 1;
  }
  lock->Enter();
  args[0] = row.handler(args);
  // The hold is kept for the next in-place call of the run while nobody waits, the program runs
  // unpaused and no other script thread lives. Threads hand each other what they wrote to script
  // memory around calls under the lock; a kept hold would leave such writes unordered for another
  // thread that reads them after a flag instead of after a call (as builtin_threads.c does).
  if (t_runs == 0 || felt || lock->Wanted() || !ScriptThreadIsAlone()) {
    lock->Leave();
    return 1;
  }
  t_keeps_lock = true;
  return 1;
}

void BeginScriptRun() { t_runs++; }

void EndScriptRun() {
  LetGoOfKeptBuiltinLock();
  t_runs--;
}

void LetGoOfKeptBuiltinLock() {
  if (!t_keeps_lock) return;
  t_keeps_lock = false;
  g_builtin_lock.Leave();
}

void InstallBuiltinDispatcher() { SetTrapHandler(CallBuiltin, g_builtins.traits, g_builtins.count); }

VmAddr BuiltinArgAddress(const int32_t* args, int i) {
  const ArgumentBlock& block = t_arguments;
  if (block.copy && args >= block.copy && args < block.copy + kCopiedWords)
    return block.addr + 4 * static_cast<uint32_t>(args - block.copy + i);
  return IsArenaPointer(args) ? VmAddrOf(args + i) : 0;
}

// Only the engine's lock can be held here: the rows under the other locks call nothing that waits.
int ReleaseBuiltinLockForWait() {
  int holds = g_builtin_lock.HeldByCaller();
  for (int i = 0; i < holds; i++) g_builtin_lock.Leave();
  return holds;
}

void ReacquireBuiltinLockAfterWait(int holds) {
  for (int i = 0; i < holds; i++) g_builtin_lock.Enter();
}
