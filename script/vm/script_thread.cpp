#include "script/vm/script_thread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/arena.h"
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/window.h"
#include "script/vm/call_builtin.h"
#include "script/vm/context_builtins.h"
#include "script/vm/vm_state.h"
#include "core/config.h"

ScriptThread g_script_threads[kScriptThreadCount];
std::atomic<int> g_script_exit_requested{0};
uint8_t g_thread_font[kScriptThreadCount];

namespace {

// Guards the handle fields: threads are started from the UI thread and from thd_begin, ended from
// thd_end and from the shut-down.
std::mutex g_table_lock;
std::atomic<int> g_live_threads{0};
// Live threads that run no slice for now (asleep until a wake tick, or suspended).
std::atomic<int> g_waiting_threads{0};
// Processors this process may use (its affinity mask and its cgroup's CPU quota), looked at again
// whenever a thread starts: the mask can be changed from outside while the engine runs.
std::atomic<int> g_processor_count{1};
// Threads waiting in EndScriptThread for a slot: its handle is not closed under them.
std::atomic<int> g_waiters[kScriptThreadCount];
thread_local int t_thread_slot = -1;
std::atomic<int> g_outcome[kScriptThreadCount];
std::atomic<uint32_t> g_outcome_result[kScriptThreadCount];
bool Refuse(int slot) {
  return g_stop_flag.load() || slot < 0 || slot >= kScriptThreadCount ||
         g_script_threads[slot].handle.load() == nullptr;
}

ContextFreeHook g_context_free_hook = nullptr;
std::atomic<ScriptThreadEndHook> g_end_hook{nullptr};
ContextFreeHook g_stopped_thread_hook = nullptr;

// Frees a context the thread no longer needs; a registered system file inside it is kept first.
void DropContext(ScriptContext* ctx) {
  if (!ctx) return;
  if (g_context_free_hook) g_context_free_hook(ctx);
  FreeScriptContext(ctx);
}

// Waiters for a thread's end (thd_end, the shut-down, tests) wait for the state itself: whoever
// changes what they wait for (a thread leaving its loop or ending, a thread told to end, the stop
// flag) takes this lock afterwards and wakes them, and the UI thread's message wait too.
std::mutex g_end_lock;
std::condition_variable g_end_wake;

void NoteThreadNews() {
  { std::lock_guard<std::mutex> lock(g_end_lock); }
  g_end_wake.notify_all();
  WakeMessageWait();
}

// Waits until done() holds or timeout_ms passes (negative: no limit); returns done(). The UI thread
// serves requests meanwhile, so a script thread blocked in one can finish.
bool WaitForThreads(const std::function<bool()>& done, int timeout_ms = -1) {
  if (IsUiThread()) return ServeRequestsUntil(done, timeout_ms);
  std::unique_lock<std::mutex> lock(g_end_lock);
  if (timeout_ms < 0) {
    g_end_wake.wait(lock, done);
    return true;
  }
  return g_end_wake.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
}

// A parked thread (asleep until its wake tick, or suspended) waits here until its tick comes, or
// without limit while suspended, so a sleeping game costs no processor; an end, a resume, a new
// wake tick or the stop of all threads reaches it at once because whoever changes what it waits
// for calls Unpark afterwards (the stop flag too: a close signal reaches it through the UI
// thread's shut-down, which stops all threads).
std::mutex g_park_lock;
std::condition_variable g_park_wake;

bool MayGoOn(const ScriptThread* t) {
  if (g_stop_flag.load(std::memory_order_relaxed) || !t->running.load(std::memory_order_relaxed)) return true;
  if (t->suspend_count.load(std::memory_order_relaxed) > 0) return false;
  const uint32_t wake = t->wake_tick.load(std::memory_order_relaxed);
  return wake == 0 || static_cast<int32_t>(wake - GetTickCount32()) <= 0;
}

void Park(const ScriptThread* t) {
  std::unique_lock<std::mutex> lock(g_park_lock);
  while (!MayGoOn(t)) {
    if (t->suspend_count.load(std::memory_order_relaxed) > 0) {
      g_park_wake.wait(lock);
      continue;
    }
    // The tick turns at a whole millisecond of the same clock: waiting the ticks left from a
    // tick read now ends at or just after it.
    const int32_t left = static_cast<int32_t>(t->wake_tick.load(std::memory_order_relaxed) - GetTickCount32());
    if (left > 0) g_park_wake.wait_for(lock, std::chrono::milliseconds(left));
  }
}

void Unpark() {
  { std::lock_guard<std::mutex> lock(g_park_lock); }
  g_park_wake.notify_all();
  NoteThreadNews();  // a thread waiting in thd_end may be the one told to end, or the stop came
}

void ClearSlot(ScriptThread& t) {
  t.handle.store(nullptr);
  t.running.store(0);
  t.suspend_count.store(0);
  t.wake_tick.store(0);
  for (ScriptContext*& c : t.stack) c = nullptr;
  t.depth.store(0);
}

void SetWaiting(bool* waiting, bool now) {
  if (*waiting == now) return;
  *waiting = now;
  g_waiting_threads.fetch_add(now ? 1 : -1, std::memory_order_relaxed);
}

// A thread gives the processor away between slices only when another script thread is ready to
// run and may be short of one (the UI thread counts too): with processors to spare, a yield would
// only hand this one's to other programs.
bool OtherThreadCanRun() {
  int runnable = g_live_threads.load(std::memory_order_relaxed) - g_waiting_threads.load(std::memory_order_relaxed);
  return runnable > 1 && runnable >= g_processor_count.load(std::memory_order_relaxed);
}

void ScriptThreadProc(ScriptThread* t) {
  int depth = t->depth.load();
  if (depth < 0 || !t->stack[depth]) {
    int expected = kThreadNotEnded;
    g_outcome[t - g_script_threads].compare_exchange_strong(expected, kThreadStopped);
    g_live_threads.fetch_sub(1);
    NoteThreadNews();
    return;
  }
  t_thread_slot = static_cast<int>(t - g_script_threads);
  YieldThread();
  bool waiting = false;
  while (!g_stop_flag.load(std::memory_order_relaxed) && t->running.load(std::memory_order_relaxed)) {
    depth = t->depth.load(std::memory_order_relaxed);
    ScriptContext* ctx = t->stack[depth];
    if (ctx->state == kScriptRunning) {
      uint32_t wake = t->wake_tick.load(std::memory_order_relaxed);
      if (wake != 0) {
        if (static_cast<int32_t>(wake - GetTickCount32()) > 0) {
          SetWaiting(&waiting, true);
          Park(t);
          continue;
        }
        t->wake_tick.store(0, std::memory_order_relaxed);
      }
      if (t->suspend_count.load(std::memory_order_relaxed) > 0) {
        SetWaiting(&waiting, true);
        Park(t);
        continue;
      }
      SetWaiting(&waiting, false);
      // Nothing happens between slices while the program is active and this thread has a
      // processor to itself, so compiled code runs several of them without leaving.
      bool share = !g_app_active || OtherThreadCanRun();
      RunTimedScriptSlices(ctx, share ? 1 : kSlicesPerRun);
      if (!g_app_active) SleepMs(1);
      else if (share) YieldThread();
    } else if (ctx->state == kScriptEnded) {
      if (depth <= 0) {
        g_outcome_result[t_thread_slot].store(ctx->r[0]);
        g_outcome[t_thread_slot].store(kThreadReturned);
        break;
      }
      uint32_t result = ctx->r[0];
      DropContext(ctx);
      t->stack[depth] = nullptr;
      t->depth.store(depth - 1);
      t->stack[depth - 1]->r[0] = result;  // the caller of call goes on with the result
    } else {
      // exit: close the program without the question.
      g_outcome[t_thread_slot].store(kThreadExited);
      g_script_exit_requested.store(1);
      g_confirmation = 0;
      RaiseStopFlag();
      if (g_frame_hwnd) PostMessage(g_frame_hwnd, WM_CLOSE, 0, 0);
      break;
    }
  }
  SetWaiting(&waiting, false);
  if (g_outcome[t_thread_slot].load() == kThreadNotEnded) {
    depth = t->depth.load();
    bool failed = depth >= 0 && t->stack[depth] && t->stack[depth]->state == kScriptAborted;
    g_outcome[t_thread_slot].store(failed ? kThreadFailed : kThreadStopped);
    if (!failed && depth >= 0 && t->stack[depth] && g_stopped_thread_hook) g_stopped_thread_hook(t->stack[depth]);
  }
  NoteThreadNews();
  if (ScriptThreadEndHook hook = g_end_hook.load()) hook();
  for (depth = t->depth.load(); depth >= 0; depth--) {
    DropContext(t->stack[depth]);
    t->stack[depth] = nullptr;
    t->depth.store(depth - 1);
  }
  g_live_threads.fetch_sub(1);
  NoteThreadNews();
}

// Closes the slot's handle once its thread has ended (only when the slot still holds that handle
// and no other thread still waits with it: the last waiter, or the next start, closes it).
void ReapSlot(int slot, ThreadHandle expected) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  ScriptThread& t = g_script_threads[slot];
  if (t.handle.load() != expected || g_waiters[slot].load() != 0) return;
  ClosePlatformThread(expected);
  t.handle.store(nullptr);
}

int OpsReplace(int slot, ScriptContext* ctx) { return ReplaceThreadContext(slot, ctx); }
int OpsPush(int slot, ScriptContext* ctx) { return PushThreadContext(slot, ctx); }
int OpsDepth(int slot) {
  if (slot < 0 || slot >= kScriptThreadCount) return -1;
  return g_script_threads[slot].depth.load();
}
ScriptContext* OpsContextAt(int slot, int depth) {
  if (slot < 0 || slot >= kScriptThreadCount || depth < 0 || depth >= kThreadContextDepth) return nullptr;
  return g_script_threads[slot].stack[depth];
}
int OpsPop(int slot) {
  if (slot < 0 || slot >= kScriptThreadCount) return 0;
  ScriptThread& t = g_script_threads[slot];
  int depth = t.depth.load();
  if (depth <= 0) return 0;
  if (g_context_free_hook) g_context_free_hook(t.stack[depth]);  // longjmp frees it next
  t.stack[depth] = nullptr;
  t.depth.store(depth - 1);
  return 1;
}

void InstallThreadOps() { SetScriptThreadOps(ScriptThreadOps{OpsReplace, OpsPush, OpsDepth, OpsContextAt, OpsPop}); }

}  // namespace

void SetContextFreeHook(ContextFreeHook hook) { g_context_free_hook = hook; }

void SetScriptThreadEndHook(ScriptThreadEndHook hook) { g_end_hook.store(hook); }

void SetStoppedThreadHook(ContextFreeHook hook) { g_stopped_thread_hook = hook; }

void WakeParkedScriptThreads() { Unpark(); }

namespace {

// The two words plug-ins read (stop flag, active flag), in script memory so that their address is
// a word too. Every change of the stop flag writes them under this lock, in the order the changes
// were made, so a plug-in that polls the word sees each stop and each clear as it happens.
std::mutex g_flag_words_lock;
VmAddr g_flag_words = 0;
uint32_t g_flag_words_generation = 0;

void StoreWord(VmAddr addr, int value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(VmHost(addr))).store(static_cast<uint32_t>(value));
}

// g_flag_words_lock held. False when the arena that held the words has gone (tests restart it).
bool FlagWordsLive() { return g_flag_words != 0 && g_flag_words_generation == ArenaGeneration(); }

void WriteFlagWordsLocked() {
  if (!FlagWordsLive()) return;
  StoreWord(g_flag_words, g_stop_flag.load());
  StoreWord(g_flag_words + 4, g_app_active.load());
}

void SetStopFlag(int value) {
  std::lock_guard<std::mutex> lock(g_flag_words_lock);
  g_stop_flag.store(value);
  WriteFlagWordsLocked();
}

}  // namespace

VmAddr EngineFlagWords() {
  std::lock_guard<std::mutex> lock(g_flag_words_lock);
  if (!FlagWordsLive()) {
    g_flag_words = ArenaBase() ? ArenaAlloc(8) : 0;
    g_flag_words_generation = ArenaGeneration();
  }
  WriteFlagWordsLocked();
  return g_flag_words;
}

void UpdateEngineFlagWords() {
  std::lock_guard<std::mutex> lock(g_flag_words_lock);
  WriteFlagWordsLocked();
}

void RaiseStopFlag() {
  SetStopFlag(1);
  Unpark();
}

int ScriptThreadProcessors() { return g_processor_count.load(std::memory_order_relaxed); }

bool ScriptSliceEndIsFelt() { return !g_app_active || OtherThreadCanRun(); }

bool ScriptThreadIsAlone() {
  const int live = g_live_threads.load(std::memory_order_relaxed);
  return live == 0 || (live == 1 && t_thread_slot >= 0);
}

int StartScriptThread(ScriptContext* ctx, int suspended) {
  if (g_stop_flag.load() || !ctx) return -1;
  InstallThreadOps();
  g_processor_count.store(UsableProcessors(), std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(g_table_lock);
  int slot = -1;
  for (int i = 0; i < kScriptThreadCount; i++) {
    ScriptThread& t = g_script_threads[i];
    ThreadHandle h = t.handle.load();
    if (h && g_waiters[i].load() == 0 && !IsPlatformThreadRunning(h)) {
      ClosePlatformThread(h);
      t.handle.store(nullptr);
    }
    if (slot < 0 && !t.handle.load()) slot = i;
  }
  if (slot < 0) return -1;
  ScriptThread& t = g_script_threads[slot];
  for (ScriptContext*& c : t.stack) c = nullptr;
  ctx->slot = slot;
  t.stack[0] = ctx;
  t.depth.store(0);
  t.running.store(1);
  t.suspend_count.store(0);
  t.wake_tick.store(0);
  g_outcome[slot].store(kThreadNotEnded);
  g_outcome_result[slot].store(0);
  g_live_threads.fetch_add(1);
  // Started suspended and let go only once its handle is in the table: a script that calls
  // another or ends a thread at once must find its own slot taken.
  ThreadHandle h = StartPlatformThread([&t] { ScriptThreadProc(&t); }, THREAD_PRIORITY_BELOW_NORMAL_LEVEL, true);
  if (!h) {
    g_live_threads.fetch_sub(1);
    t.stack[0] = nullptr;
    t.running.store(0);
    return -1;
  }
  t.handle.store(h);
  if (!suspended) ResumePlatformThread(h);
  return slot;
}

int BeginScriptThread(ScriptContext* parent, uint32_t function, int argument, int suspended, int stack_size) {
  if (g_stop_flag.load()) return -1;
  ScriptContext* ctx = CloneScriptContext(parent, stack_size);
  if (!ctx) return -1;
  // The return address -1 ends the thread when the function returns; its argument sits above it.
  ctx->r[7] -= 8;
  VmStore32(ctx->r[7], 0xFFFFFFFFu);
  VmStore32(ctx->r[7] + 4, static_cast<uint32_t>(argument));
  ctx->ip = function;
  int slot = StartScriptThread(ctx, 1);
  if (slot < 0) {
    FreeScriptContext(ctx);
    return -1;
  }
  g_script_threads[slot].suspend_count.store(suspended);
  ResumePlatformThread(g_script_threads[slot].handle.load());
  return slot;
}

int EndScriptThread(int slot) {
  if (Refuse(slot)) return 0;
  ScriptThread& t = g_script_threads[slot];
  t.running.store(0);
  Unpark();
  // On its own thread: the thread ends when this slice does; waiting would wait for ourselves.
  if (slot == t_thread_slot) return 1;
  ThreadHandle h;
  {
    std::lock_guard<std::mutex> lock(g_table_lock);
    h = t.handle.load();
    if (!h) return 1;
    g_waiters[slot].fetch_add(1);
  }
  while (ResumePlatformThread(h) > 1) {
  }
  // The target may be waiting for the builtin lock at its next trap: let it through while we wait,
  // and give the caller its context back afterwards.
  ScriptContext* caller = g_current_context;
  int released = ReleaseBuiltinLockForWait();
  // Once the thread has left its loop, only freeing its contexts remains, which asks nothing of
  // this thread or the UI thread: the join waits for that. Two threads ending each other: the one
  // that is itself being ended (or stopped with all) stops waiting.
  const int self = t_thread_slot;
  auto told_to_leave = [self] {
    return self >= 0 && (!g_script_threads[self].running.load() || g_stop_flag.load());
  };
  WaitForThreads([slot, &told_to_leave] { return g_outcome[slot].load() != kThreadNotEnded || told_to_leave(); });
  const bool ended = g_outcome[slot].load() != kThreadNotEnded && JoinPlatformThread(h, -1);
  ReacquireBuiltinLockAfterWait(released);
  g_current_context = caller;
  g_waiters[slot].fetch_sub(1);
  if (ended) ReapSlot(slot, h);
  return 1;
}

int SuspendScriptThread(int slot) {
  if (Refuse(slot)) return -1;
  return g_script_threads[slot].suspend_count.fetch_add(1) + 1;
}

int ResumeScriptThread(int slot) {
  if (Refuse(slot)) return -1;
  std::atomic<int>& count = g_script_threads[slot].suspend_count;
  int current = count.load();
  while (current > 0 && !count.compare_exchange_weak(current, current - 1)) {
  }
  if (current == 1) Unpark();
  return current > 0 ? current - 1 : 0;
}

int SleepScriptThread(int slot, int ms) {
  if (Refuse(slot)) return 0;
  g_script_threads[slot].wake_tick.store(GetTickCount32() + static_cast<uint32_t>(ms));
  // A thread that sets its own tick is not parked; another one may be, until its old tick.
  if (slot != t_thread_slot) Unpark();
  return 1;
}

int ReplaceThreadContext(int slot, ScriptContext* ctx) {
  if (Refuse(slot) || !ctx) return 0;
  ScriptThread& t = g_script_threads[slot];
  int depth = t.depth.load();
  if (depth < 0) return 0;
  ctx->slot = slot;
  DropContext(t.stack[depth]);
  t.stack[depth] = ctx;
  return 1;
}

int PushThreadContext(int slot, ScriptContext* ctx) {
  if (Refuse(slot) || !ctx) return 0;
  ScriptThread& t = g_script_threads[slot];
  int depth = t.depth.load();
  if (depth + 1 >= kThreadContextDepth) return 0;
  ctx->slot = slot;
  t.stack[depth + 1] = ctx;
  t.depth.store(depth + 1);
  return 1;
}

int ResetScriptThreads() {
  std::lock_guard<std::mutex> lock(g_table_lock);
  for (ScriptThread& t : g_script_threads) ClearSlot(t);
  for (uint8_t& f : g_thread_font) f = 0;
  g_script_exit_requested.store(0);
  SetStopFlag(0);
  InstallThreadOps();
  return 1;
}

int StopAllScriptThreads() {
  RaiseStopFlag();
  {
    // Wake threads created suspended so they can see the flag and leave.
    std::lock_guard<std::mutex> lock(g_table_lock);
    for (ScriptThread& t : g_script_threads) {
      ThreadHandle h = t.handle.load();
      if (!h) continue;
      while (ResumePlatformThread(h) > 1) {
      }
    }
  }
  // Requests keep being served meanwhile, so a thread blocked in one can finish and leave.
  WaitForThreads([] { return g_live_threads.load() == 0; });
  {
    std::lock_guard<std::mutex> lock(g_table_lock);
    for (int i = 0; i < kScriptThreadCount; i++) {
      ScriptThread& t = g_script_threads[i];
      ThreadHandle h = t.handle.load();
      if (h) {
        JoinPlatformThread(h, -1);  // the body is done; only its last steps remain
        ClosePlatformThread(h);
      }
      ClearSlot(t);
    }
  }
  SetStopFlag(0);
  return 1;
}

ScriptThreadOutcome GetScriptThreadOutcome(int slot, uint32_t* result) {
  if (slot < 0 || slot >= kScriptThreadCount) return kThreadNotEnded;
  if (result) *result = g_outcome_result[slot].load();
  return static_cast<ScriptThreadOutcome>(g_outcome[slot].load());
}

int CountLiveScriptThreads() { return g_live_threads.load(); }

int CountWaitingScriptThreads() { return g_waiting_threads.load(); }

bool WaitScriptThreads(int timeout_ms) {
  return WaitForThreads([] { return g_live_threads.load() == 0; }, timeout_ms);
}

bool WaitScriptThread(int slot, int timeout_ms) {
  if (slot < 0 || slot >= kScriptThreadCount) return false;
  return WaitForThreads([slot] { return g_outcome[slot].load() != kThreadNotEnded; }, timeout_ms);
}
