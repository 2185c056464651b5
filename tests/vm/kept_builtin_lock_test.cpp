// A script thread keeps its hold on the engine's lock from one in-place call (getpixel, rand, ...)
// to the next. Another thread that wants the lock must still get it as it did when every call
// let go: at the holder's next builtin call, or at the latest when the holder's run ends, however
// long its script goes on without a call; and an error box never shows with the lock held. Beside
// another script thread nothing is kept (what threads hand each other through script memory must
// stay ordered by the calls around it, as before).
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/shell_hooks.h"
#include "script/builtins/builtin_table.h"
#include "script/vm/builtin_rows.h"
#include "script/vm/call_builtin.h"
#include "script/vm/native_code.h"
#include "script/vm/script_thread.h"
#include "tests/support/wait_until.h"
#include "tests/vm/vm_asm.h"

namespace vmtest {
namespace {

// What the holder's script does after its first call of the builtin. It never ends by itself: the
// test stops the engine once the waiting thread has had the lock.
enum class After {
  kCallsOn,     // calls the builtin again and again, in one endless run
  kOnlySpins,   // spins without any call, in the engine's runs (kSlicesPerRun slices)
  kTrapsOn,     // calls strlen (a trap that ends no slice) again and again, in one endless run
  kFaultsOnly,  // reads from address 0: a run-time error and its box
};

struct Case {
  const char* name;
  After after;
  bool native;
  const char* builtin = "getpixel";  // called in place first
  bool paused = false;               // the program is paused: a slice's end is felt, nothing is kept
  bool beside = false;               // another script thread lives (it spins): nothing is kept
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

constexpr uint32_t kEmpty = 0;  // data word: an empty string

std::atomic<int> g_calls{0};
std::atomic<int> g_holds_at_box{-1};

// The in-place builtins of the script, counted (the test waits for the first call).
int32_t CountedGetpixel(int32_t* args) {
  g_calls.fetch_add(1);
  return g_builtin_table[FindBuiltin("getpixel")].handler(args);
}
int32_t CountedRand(int32_t* args) {
  g_calls.fetch_add(1);
  return g_builtin_table[FindBuiltin("rand")].handler(args);
}

class KeptBuiltinLockTest : public VmFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    std::copy_n(g_builtin_table, kBuiltinCount, rows_);
    rows_[FindBuiltin("getpixel")].handler = CountedGetpixel;
    rows_[FindBuiltin("rand")].handler = CountedRand;
    SetBuiltinTable(BuiltinTable{rows_, kBuiltinCount, BuiltinTrapTraits()});
    InstallBuiltinDispatcher();
  }
  void TearDown() override {
    SetShellBoxHook(nullptr);
    SetBuiltinTable(BuiltinTable{g_builtin_table, kBuiltinCount, BuiltinTrapTraits()});
    VmFixture::TearDown();
  }

  void Assemble(After after, const char* builtin) {
    const int number = FindBuiltin(builtin);
    const int argc = g_builtin_table[number].argc;
    Asm a(ctx_->program);
    const VmAddr first = a.Here();
    for (int i = 0; i < argc; i++) a.Emit(kOpPushImm, 0, 0, 0);
    const size_t call = a.Emit(kOpCall, 0, 0, 0);
    a.Emit(kOpAddImm, 7, 7, 4u * static_cast<uint32_t>(argc));
    const VmAddr then = a.Here();
    size_t strlen_call = 0;
    switch (after) {
      case After::kCallsOn: a.Patch(a.Emit(kOpJmp, 0, 0, 0), first); break;
      case After::kOnlySpins:
        a.Emit(kOpAddImm, 2, 2, 1);
        a.Patch(a.Emit(kOpJmp, 0, 0, 0), then);
        break;
      case After::kTrapsOn:
        a.Emit(kOpPushImm, 0, 0, a.Data(kEmpty));
        strlen_call = a.Emit(kOpCall, 0, 0, 0);
        a.Emit(kOpAddImm, 7, 7, 4);
        a.Patch(a.Emit(kOpJmp, 0, 0, 0), then);
        break;
      case After::kFaultsOnly: a.Emit(kOpLoadSymL, 0, 2, 0); break;
    }
    a.Emit(kOpLeave, 0, 0, 0);
    a.Patch(call, a.Here());
    a.Trap(static_cast<uint16_t>(number));
    a.Emit(kOpRet);
    if (after == After::kTrapsOn) {
      a.Patch(strlen_call, a.Here());
      a.Trap(static_cast<uint16_t>(FindBuiltin("strlen")));
      a.Emit(kOpRet);
    }
    a.Commit();
  }

  BuiltinEntry rows_[kBuiltinCount];
};

TEST_P(KeptBuiltinLockTest, AnotherThreadGetsTheLockWhileTheScriptRunsOn) {
  const Case& c = GetParam();
  Assemble(c.after, c.builtin);
  ctx_->r[7] = StackEnd() - 16;  // a return pops no further than main's frame
  ctx_->ip = ctx_->program;
  ctx_->state = kScriptRunning;
  g_calls = 0;
  g_holds_at_box = -1;
  SetShellBoxHook([](const char*, const char*, uint32_t) {
    g_holds_at_box = g_builtin_lock.HeldByCaller();
    return 1;
  });
  const int was_active = g_app_active.exchange(c.paused ? 0 : 1);
  ScriptContext* other = nullptr;
  if (c.beside) {
    other = NewScriptContext(kProgramSize, kStackSize);
    ASSERT_NE(other, nullptr);
    Asm a(other->program);
    a.Patch(a.Emit(kOpJmp, 0, 0, 0), other->program);
    a.Commit();
    other->ip = other->program;
    other->r[7] = other->stack + static_cast<uint32_t>(other->stack_size) - 16;
    ASSERT_GE(StartScriptThread(other, 0), 0);
  }

  std::atomic<int> held_after_run{0};
  uint64_t entries = 0;  // into machine code, on the holder's thread
  std::thread holder([&] {
    SetThreadNativeCodeEnabled(c.native);
    SetThreadRunsBeforeTranslation(1);
    const test_support::MachineCodeProbe probe;
    // The engine's runs, or one run that lasts until the engine stops.
    const int slices = c.after == After::kOnlySpins && !c.paused && !c.beside ? kSlicesPerRun : 1 << 30;
    while (ctx_->state == kScriptRunning && !g_stop_flag) {
      RunScriptSlices(ctx_, slices);
      held_after_run += g_builtin_lock.HeldByCaller();
    }
    entries = probe.Entries();
    SetThreadNativeCodeEnabled(true);
  });
  ASSERT_TRUE(test_support::WaitUntil([&] { return g_calls.load() > 0; }));

  std::atomic<bool> got{false};
  std::thread waiter([&] {
    g_builtin_lock.Enter();
    got = true;
    g_builtin_lock.Leave();
  });
  const bool in_time = test_support::WaitUntil([&] { return got.load(); }, std::chrono::seconds(10));
  g_stop_flag = 1;  // ends the script, and so lets the waiter in if nothing else did
  holder.join();
  if (other) StopAllScriptThreads();  // the thread frees its context as it leaves
  g_app_active = was_active;
  EXPECT_TRUE(in_time);
  EXPECT_EQ(entries > 0, c.native);
  EXPECT_EQ(held_after_run.load(), 0);
  if (!test_support::WaitUntil([&] { return got.load(); }, std::chrono::seconds(10))) {
    waiter.detach();  // the lock stays held by a thread that has ended: nothing can free it
    FAIL() << "the lock was kept after the run";
  }
  waiter.join();
  if (c.after == After::kFaultsOnly) {
    EXPECT_EQ(ctx_->state, kScriptAborted);
    EXPECT_EQ(g_holds_at_box.load(), 0) << "the error box showed with the lock held";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, KeptBuiltinLockTest,
    ::testing::Values(
        Case{"CallsOnMachineCode", After::kCallsOn, true}, Case{"CallsOnInterpreter", After::kCallsOn, false},
        Case{"SpinsMachineCode", After::kOnlySpins, true}, Case{"SpinsInterpreter", After::kOnlySpins, false},
        Case{"TrapsOnMachineCode", After::kTrapsOn, true}, Case{"TrapsOnInterpreter", After::kTrapsOn, false},
        Case{"FaultsMachineCode", After::kFaultsOnly, true}, Case{"FaultsInterpreter", After::kFaultsOnly, false},
        Case{"PausedMachineCode", After::kOnlySpins, true, "rand", true},
        Case{"PausedInterpreter", After::kOnlySpins, false, "rand", true},
        Case{"BesideAThreadMachineCode", After::kOnlySpins, true, "getpixel", false, true},
        Case{"BesideAThreadInterpreter", After::kOnlySpins, false, "getpixel", false, true}),
    CaseName);

}  // namespace
}  // namespace vmtest
