// Script-level tests: corpus scripts run headless on script threads; log_out lines are compared
// with the expected text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/arena.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "runtime_support.h"
#include "script/compiler/compiler.h"
#include "script/vm/call_builtin.h"
#include "script/vm/code_cache.h"
#include "script/vm/context.h"
#include "script/vm/context_builtins.h"
#include "shell/runtime.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "shell/frame_window.h"
#include "shell/request_server.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/headless_engine.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/task_state.h"
#include "tests/support/wait_until.h"

namespace {

struct ScriptCase {
  const char* script;
  const char* expected;
  int debug_mode;
  ScriptRunStatus status;
  uint32_t result;
};

class ScriptRun : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptRun, LogsAndEndsAsExpected) {
  const ScriptCase& c = GetParam();
  rt::RunOutcome out = rt::Run(c.script, c.debug_mode);
  EXPECT_EQ(out.lines, rt::Expected(c.expected));
  EXPECT_EQ(out.status, c.status);
  if (c.status == kRunReturned) {
    EXPECT_EQ(out.result, c.result);
  }
  // Whatever happened, every thread has ended and the next run may start.
  EXPECT_EQ(CountLiveScriptThreads(), 0);
  EXPECT_EQ(g_stop_flag.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ScriptRun,
                         ::testing::Values(ScriptCase{"threads.c", "threads.out", 1, kRunReturned, 0},
                                           ScriptCase{"thread_ops.c", "thread_ops.out", 1, kRunReturned, 0},
                                           ScriptCase{"builtin_threads.c", "builtin_threads.out", 1, kRunReturned, 0},
                                           ScriptCase{"stack_size.c", "stack_size.out", 1, kRunReturned, 0},
                                           ScriptCase{"end_each_other.c", "end_each_other.out", 1, kRunReturned, 0},
                                           ScriptCase{"end_parked.c", "end_parked.out", 1, kRunReturned, 0},
                                           ScriptCase{"limits.c", "limits.out", 1, kRunReturned, 0},
                                           ScriptCase{"nest.c", "nest.out", 1, kRunReturned, 32},
                                           ScriptCase{"error_stops_all.c", "error_stops_all.out", 1, kRunFailed, 0},
                                           ScriptCase{"getsystem.c", "getsystem.out", 1, kRunReturned, 0},
                                           ScriptCase{"extern_a.c", "extern_a.out", 1, kRunReturned, 0},
                                           ScriptCase{"bad_trap.c", "bad_trap.out", 1, kRunFailed, 0},
                                           ScriptCase{"arg_count.c", "arg_count.out", 1, kRunFailed, 0},
                                           ScriptCase{"arg_count.c", "arg_count_nodebug.out", 0, kRunReturned, 3}),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) {
                           std::string name = info.param.expected;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

TEST(ScriptErrors, RefusedCallsShowTheirText) {
  struct {
    const char* script;
    const char* text;
  } cases[] = {
      {"bad_trap.c", "不正な命令コード - #317"},
      {"arg_count.c", "strlen - 引数の数が違います。"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    rt::RunOutcome out = rt::Run(c.script, 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.text), std::string::npos) << c.script << ": " << err;
    EXPECT_EQ(out.status, kRunFailed);
  }
}

TEST(ScriptThreads, ExitClosesWithoutTheQuestion) {
  g_confirmation = 1;
  rt::RunOutcome out = rt::Run("exit_thread.c");
  EXPECT_EQ(out.status, kRunExited);
  EXPECT_EQ(out.lines, rt::Expected("exit_thread.out"));
  EXPECT_EQ(g_confirmation, 0);
  g_confirmation = 1;
}

TEST(ScriptThreads, SleepWakesOnTime) {
  rt::RunOutcome out = rt::Run("sleep.c");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 3u);
  EXPECT_EQ(out.lines, rt::Expected("sleep.out"));
  EXPECT_GE(out.ms, 95.0);
  EXPECT_LT(out.ms, 3000.0);  // generous: sanitizer builds on a busy machine
}

// sysfile: the script's global array is freed when the script ends, before the write-back.
class Sysfile : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::EnsureRuntime();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    TermScriptRuntime();  // a registration left by the test writes back here, not elsewhere
    std::filesystem::current_path(old_);
    InitScriptRuntime();
  }
  std::string Saved() { return rt::ReadText((dir_ / "save.dat").string()); }
  void Write(const char* name, const char* text) {
    std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    std::fputs(text, f);
    std::fclose(f);
  }
  test_support::ScratchDir scratch_{"runtime_sysfile"};
  std::filesystem::path dir_ = scratch_.path(), old_;
};

TEST_F(Sysfile, WrittenBackWithTheLastContentsOfAnEndedScript) {
  rt::RunOutcome out = rt::Run("sysfile.c");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, rt::Expected("sysfile.out"));
  ASSERT_EQ(SysfileRegistered(), 1);
  TermScriptRuntime();
  EXPECT_EQ(SysfileRegistered(), 0);
  std::string saved = Saved();
  ASSERT_EQ(saved.size(), 16u);
  EXPECT_EQ(std::string(saved.c_str()), "last words");
  for (const auto& entry : std::filesystem::directory_iterator(dir_))  // no temporary file left
    EXPECT_NE(entry.path().filename().string().rfind(".save.dat", 0), 0u) << entry.path();
}

TEST_F(Sysfile, FailedWriteLeavesTheOldSaveWhole) {
  rt::RunOutcome out = rt::Run("sysfile.c");
  ASSERT_EQ(out.status, kRunReturned);
  Write("save.dat", "OLD SAVE");
  {
    // A file-size limit makes the write fail part way, as a full device would.
    test_support::FileSizeLimit limit(4);
    ASSERT_TRUE(limit.set());
    TermScriptRuntime();
  }
  EXPECT_EQ(Saved(), "OLD SAVE");
}

TEST_F(Sysfile, ExistingFileFillsTheBlockUpToTheShorterLength) {
  Write("save.dat", "0123456789");
  Write("short.dat", "ab");
  rt::RunOutcome out = rt::Run("sysfile_read.c");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, rt::Expected("sysfile_read.out"));
  // The last registration (8 bytes) is written back whole.
  TermScriptRuntime();
  EXPECT_EQ(rt::ReadText((dir_ / "short.dat").string()), std::string("ab23xxxx"));
  EXPECT_EQ(rt::ReadText((dir_ / "save.dat").string()), "0123456789");
}

TEST_F(Sysfile, StaysInTheFolderThatWasCurrentWhenNamed) {
  // A file of the same name in the folder the script moves to, which must be left alone.
  std::filesystem::create_directory(dir_ / "sub");
  Write("sub/save.dat", "decoy");
  Write("save.dat", "saved");
  rt::RunOutcome out = rt::Run("sysfile_chdir.c");
  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.lines, rt::Expected("sysfile_chdir.out"));
  TermScriptRuntime();
  EXPECT_EQ(std::string(Saved().c_str()), "at close");
  EXPECT_EQ(rt::ReadText((dir_ / "sub" / "save.dat").string()), "decoy");
}

// A script thread on a script that counts in the first word of the extern data (1 in the second
// word asks it to quit), and the host threads that started with it.
struct CountingThread {
  uint8_t* ext = nullptr;
  int slot = -1;
  std::vector<int> tasks_before;

  // False when the runtime has no extern data, the script does not load or no thread starts.
  bool Start(const char* script) {
    rt::EnsureRuntime();
    if (g_extern_data == 0) return false;
    ext = VmHost(g_extern_data);
    std::memset(ext, 0, 8);
    SetCompileScriptDir(rt::ScriptDir().c_str());
    ScriptContext* ctx = LoadScript(script, 0, 65536);
    if (!ctx) return false;
    tasks_before = test_support::TaskIds();
    slot = StartScriptThread(ctx, 0);
    return slot >= 0;
  }
  int Count() const { return reinterpret_cast<std::atomic<int>*>(ext)->load(); }
  void Quit() const { reinterpret_cast<std::atomic<int>*>(ext + 4)->store(1); }
  // The threads started since Start, each with how often it has gone to sleep so far.
  std::vector<std::pair<int, long>> StartedTasks() const {
    std::vector<std::pair<int, long>> started;
    for (int tid : test_support::TaskIds())
      if (std::find(tasks_before.begin(), tasks_before.end(), tid) == tasks_before.end())
        started.emplace_back(tid, test_support::TaskSleeps(tid));
    return started;
  }
};

// Losing the focus raises every thread's suspend count: no slice runs until it comes back.
TEST(ScriptThreads, FocusLossSuspendsEveryThread) {
  CountingThread t;
  ASSERT_TRUE(t.Start("focus.c"));
  auto counter = [&t] { return t.Count(); };
  const int slot = t.slot;
  ASSERT_TRUE(test_support::WaitUntil([&] { return counter() > 0; }));
  SetSystemActive(0);
  // A slice already under way finishes; then the thread parks (however long that takes).
  ASSERT_TRUE(test_support::WaitUntil([] { return CountWaitingScriptThreads() == 1; }));
  int held = counter();
  // Nothing may happen while the parked thread is woken and looks again, many times over (counted
  // in its own wake-ups, which a loaded machine delays, rather than in time).
  const std::vector<std::pair<int, long>> started = t.StartedTasks();
  ASSERT_FALSE(started.empty());
  EXPECT_TRUE(test_support::WaitUntil([&] {
    WakeParkedScriptThreads();
    for (auto [tid, sleeps] : started)
      if (test_support::TaskSleeps(tid) >= sleeps + 20) return true;
    return false;
  }));
  EXPECT_EQ(counter(), held) << "a suspended thread ran";
  SetSystemActive(1);
  EXPECT_TRUE(test_support::WaitUntil([&] { return counter() > held; }));
  t.Quit();
  EXPECT_TRUE(WaitScriptThread(slot, 5000));
  uint32_t result = 0;
  EXPECT_EQ(GetScriptThreadOutcome(slot, &result), kThreadReturned);
  EXPECT_EQ(result, 7u);
  StopAllScriptThreads();
}

// A thread asleep until a later tick waits for that tick instead of waking to look again and
// again; a thd_end still reaches it at once.
TEST(ScriptThreads, ASleepingThreadStaysAsleepUntilItsTick) {
  CountingThread t;
  ASSERT_TRUE(t.Start("long_nap.c"));
  auto counter = [&t] { return t.Count(); };
  const int slot = t.slot;
  ASSERT_TRUE(test_support::WaitUntil([&] { return counter() == 1 && CountWaitingScriptThreads() == 1; }));
  const std::vector<std::pair<int, long>> started = t.StartedTasks();
  ASSERT_FALSE(started.empty());
  ASSERT_TRUE(test_support::WaitUntil([&] { return counter() == 2; }));
  // 400 ms asleep: a wait in 1 ms steps goes to sleep hundreds of times; a wait for the tick a
  // few (the builtin lock and the thread's own start may add one or two).
  for (auto [tid, sleeps] : started) EXPECT_LT(test_support::TaskSleeps(tid) - sleeps, 20) << "task " << tid;
  ASSERT_TRUE(test_support::WaitUntil([] { return CountWaitingScriptThreads() == 1; }));
  EXPECT_EQ(EndScriptThread(slot), 1);
  EXPECT_TRUE(WaitScriptThread(slot, 0));
  EXPECT_EQ(GetScriptThreadOutcome(slot, nullptr), kThreadStopped);
  StopAllScriptThreads();
}

// A thread that stops every thread (a run-time error, a refused call, exit) reaches one asleep
// until a far later tick at once: the run ends long before main's 100 s sleep would.
TEST(ScriptThreads, StopReachesAThreadAsleepAtOnce) {
  struct {
    int how;  // the value of `go` that lets the stopper go, and says how it stops
    ScriptRunStatus status;
    const char* text;  // what stderr says of the stop
  } cases[] = {
      {1, kRunFailed, "０で除算しました"},
      {2, kRunFailed, "不正な命令コード"},
      {3, kRunExited, ""},
  };
  for (const auto& c : cases) {
    g_confirmation = 1;
    // The stopper waits for `go`, the first extern word: main is in its long sleep once both
    // threads wait (the stopper only between its looks), not merely after some time has passed.
    std::thread go([how = c.how] {
      EXPECT_TRUE(
          test_support::WaitUntil([] { return CountLiveScriptThreads() == 2 && CountWaitingScriptThreads() == 2; }));
      reinterpret_cast<std::atomic<int>*>(VmHost(g_extern_data))->store(how);
    });
    ::testing::internal::CaptureStderr();
    rt::RunOutcome out = rt::Run("stop_wakes_sleeper.c", 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    go.join();
    EXPECT_NE(err.find(c.text), std::string::npos) << "stop " << c.how << ": " << err;
    EXPECT_EQ(out.status, c.status) << "stop " << c.how;
    EXPECT_TRUE(out.lines.empty()) << "stop " << c.how;
    EXPECT_LT(out.ms, 30000.0) << "stop " << c.how;  // generous: sanitizer builds on a busy machine
  }
  g_confirmation = 1;
}

// Several threads end one script thread at once (as two scripts ending the same thread, or a
// script and the main script's own thd_end): each waits for that end, and none may find the
// thread's record closed under it by another one that saw the end first.
TEST(ScriptThreads, SeveralEndOneThreadAtOnce) {
  rt::EnsureRuntime();
  ASSERT_NE(g_extern_data, 0u);
  uint8_t* ext = VmHost(g_extern_data);
  SetCompileScriptDir(rt::ScriptDir().c_str());
  constexpr int kEnders = 6;
  for (int round = 0; round < 20; round++) {
    std::memset(ext, 0, 8);
    ScriptContext* ctx = LoadScript("focus.c", 0, 65536);
    ASSERT_NE(ctx, nullptr);
    const int slot = StartScriptThread(ctx, 0);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(test_support::WaitUntil([ext] { return reinterpret_cast<std::atomic<int>*>(ext)->load() > 0; }));
    std::atomic<int> ready{0}, ended{0};
    std::vector<std::thread> enders;
    for (int i = 0; i < kEnders; i++)
      enders.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kEnders) std::this_thread::yield();
        ended.fetch_add(EndScriptThread(slot));
      });
    for (std::thread& t : enders) t.join();
    // The first one in ends it (1); one that comes after the slot was emptied finds none (0).
    EXPECT_GE(ended.load(), 1) << "round " << round;
    EXPECT_TRUE(WaitScriptThread(slot, 5000));
    EXPECT_EQ(GetScriptThreadOutcome(slot, nullptr), kThreadStopped);
  }
  StopAllScriptThreads();
}

// A thread blocked in a request to the frame window, with the builtin lock held, still ends when
// the UI thread stops all threads: the UI thread serves requests while it waits.
std::atomic<int> g_requests_served{0};
LResult CountingFrameProc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  if (message == UM_SETSYSTEM_FULLSCREEN) {
    g_requests_served.fetch_add(1);
    return 0;
  }
  return DefWindowProc(window, message, wparam, lparam);
}

TEST(ScriptThreads, StopAllServesRequestsWhileItWaits) {
  rt::EnsureRuntime();
  ASSERT_EQ(PlatformInit(), 1);
  WindowCreateInfo info;
  info.class_name = "RUNTIME_TEST_FRAME";
  info.client_width = 64;
  info.client_height = 64;
  info.style = WINDOW_HIDDEN;
  info.proc = CountingFrameProc;
  WindowHandle frame = CreatePlatformWindow(info);
  ASSERT_NE(frame, nullptr);
  WindowHandle saved_frame = g_frame_hwnd;
  g_frame_hwnd = frame;
  g_full_screen_state = 0;
  g_requests_served.store(0);
  SetCompileScriptDir(rt::ScriptDir().c_str());
  ScriptContext* ctx = LoadScript("blocked_request.c", 0, 65536);
  ASSERT_NE(ctx, nullptr);
  ASSERT_GE(StartScriptThread(ctx, 0), 0);
  // Nobody serves: the thread comes to wait in its first request.
  test_support::WaitUntil([] { return CountPendingRequests() > 0; });
  EXPECT_EQ(CountPendingRequests(), 1);
  EXPECT_EQ(g_requests_served.load(), 0);
  StopAllScriptThreads();
  EXPECT_GE(g_requests_served.load(), 1);
  EXPECT_EQ(CountLiveScriptThreads(), 0);
  EXPECT_EQ(g_stop_flag.load(), 0);
  g_frame_hwnd = saved_frame;
  DestroyPlatformWindow(frame);
  PlatformTerm();
}

// A plug-in built by the test, with a script that calls one of its procedures on a script thread:
// wait_stop polls the stop word whose host address it is given (1 once it saw the stop, 0 when it
// gave up after 20 s), nap sleeps the milliseconds it is given; poll_state says where they are.
class PlugInCall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    namespace fs = std::filesystem;
    rt::EnsureRuntime();
    dir_ = new test_support::ScratchDir("plugin_call");
    const fs::path d = dir_->path();
    std::ofstream(d / "poll.c") << "#include <sched.h>\n#include <stdint.h>\n#include <time.h>\n"
                                   "volatile int poll_state;  /* 1 polling, 2 saw the stop, 3 gave up, 4 napping */\n"
                                   "int wait_stop(int lo, int hi) {\n"
                                   "  volatile int* word = (volatile int*)(uintptr_t)"
                                   "(((uint64_t)(uint32_t)hi << 32) | (uint32_t)lo);\n"
                                   "  struct timespec t0, t;\n"
                                   "  clock_gettime(CLOCK_MONOTONIC, &t0);\n"
                                   "  poll_state = 1;\n"
                                   "  for (;;) {\n"
                                   "    if (*word) { poll_state = 2; return 1; }\n"
                                   "    clock_gettime(CLOCK_MONOTONIC, &t);\n"
                                   "    if (t.tv_sec - t0.tv_sec > 20) { poll_state = 3; return 0; }\n"
                                   "    sched_yield();\n"
                                   "  }\n"
                                   "}\n"
                                   "int nap(int ms) {\n"
                                   "  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};\n"
                                   "  poll_state = 4;\n"
                                   "  while (nanosleep(&t, &t) != 0) {}\n"
                                   "  return ms;\n"
                                   "}\n";
    const std::string library = (d / "poll.so").string();
    const std::string cc = "cc -shared -fPIC -o '" + library + "' '" + (d / "poll.c").string() + "'";
    ASSERT_EQ(std::system(cc.c_str()), 0) << cc;
    lib_ = dlopen(library.c_str(), RTLD_NOW);  // the same instance as the script's dll_load
    ASSERT_NE(lib_, nullptr) << dlerror();
    state_ = static_cast<volatile int*>(dlsym(lib_, "poll_state"));
    ASSERT_NE(state_, nullptr);
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", d / "builtins.h");
    const VmAddr words = EngineFlagWords();
    ASSERT_NE(words, 0u);
    word_ = reinterpret_cast<uint32_t*>(VmHost(words));
    const uintptr_t host = reinterpret_cast<uintptr_t>(word_);
    auto script = [&](const char* name, const std::string& call) {
      std::ofstream(d / name) << "#include \"builtins.h\"\nint main() {\n  int lib = dll_load(\"" << library
                              << "\");\n  return dll_call(dll_proc(lib, " << call << ");\n}\n";
    };
    script("wait_stop.c", "\"wait_stop\"), " + std::to_string(static_cast<int32_t>(host & 0xFFFFFFFFu)) + ", " +
                              std::to_string(static_cast<int32_t>(host >> 32)));
    script("nap.c", "\"nap\"), 300");
  }
  static void TearDownTestSuite() {
    if (lib_) dlclose(lib_);
    delete dir_;
  }
  // Starts name on a script thread and waits until it is inside the plug-in; the slot, or -1.
  static int Start(const char* name) {
    *state_ = 0;
    SetCompileScriptDir((dir_->path().string() + "/").c_str());
    ScriptContext* ctx = LoadScript(name, 0, 65536);
    EXPECT_NE(ctx, nullptr) << LastCompileErrors();
    const int slot = ctx ? StartScriptThread(ctx, 0) : -1;
    if (slot >= 0) {
      EXPECT_TRUE(test_support::WaitUntil([] { return *state_ != 0; }));
    }
    return slot;
  }
  static uint32_t Word() { return std::atomic_ref<uint32_t>(*word_).load(); }
  static inline test_support::ScratchDir* dir_ = nullptr;
  static inline void* lib_ = nullptr;
  static inline volatile int* state_ = nullptr;
  static inline uint32_t* word_ = nullptr;
};

// Each way the engine stops every script reaches the stop word as it happens, so the polling call
// returns (and a shut-down that waits for the thread ends); once the stop is over, the word is
// clear again.
TEST_F(PlugInCall, APollingPlugInSeesEveryStop) {
  struct {
    const char* how;
    void (*stop)();
  } cases[] = {
      {"shut-down", [] { StopAllScriptThreads(); }},
      {"run-time error or refused call", [] { RaiseStopFlag(); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Word(), 0u) << c.how;
    const int slot = Start("wait_stop.c");
    ASSERT_GE(slot, 0);
    c.stop();
    EXPECT_TRUE(WaitScriptThread(slot, 60000)) << c.how;
    EXPECT_EQ(*state_, 2) << c.how << ": the plug-in never saw the stop";
    StopAllScriptThreads();
    EXPECT_EQ(Word(), 0u) << c.how << ": the stop is over";
  }
}

// Ending one thread, or all, while a thread is inside a 300 ms plug-in call waits for that end
// without looking again and again: the waiter goes to sleep a few times, not once a millisecond
// (counted in its own sleeps, on the UI thread and on another one).
TEST_F(PlugInCall, WaitingForAThreadInALongCallDoesNotPoll) {
  struct {
    const char* how;
    bool ui_thread;
    void (*end)(int slot);
  } cases[] = {
      {"thd_end", false, [](int slot) { EndScriptThread(slot); }},
      {"shut-down", false, [](int) { StopAllScriptThreads(); }},
      {"thd_end on the UI thread", true, [](int slot) { EndScriptThread(slot); }},
      {"shut-down on the UI thread", true, [](int) { StopAllScriptThreads(); }},
  };
  for (const auto& c : cases) {
    long sleeps = -1;
    bool ended = false;
    auto wait = [&] {
      if (c.ui_thread) {
        ASSERT_EQ(PlatformInit(), 1);
      }
      const int slot = Start("nap.c");
      ASSERT_GE(slot, 0);
      ASSERT_EQ(*state_, 4);
      const long before = test_support::TaskSleeps(test_support::CurrentTaskId());
      c.end(slot);
      sleeps = test_support::TaskSleeps(test_support::CurrentTaskId()) - before;
      ended = WaitScriptThread(slot, 0);
      StopAllScriptThreads();
      if (c.ui_thread) PlatformTerm();
    };
    std::thread(wait).join();
    EXPECT_TRUE(ended) << c.how;
    EXPECT_GE(sleeps, 0) << c.how;
    EXPECT_LT(sleeps, 30) << c.how << ": the waiter looked again and again";
  }
}

// A fresh start of the runtime hides the exports of earlier compiles; the extern data stays.
TEST(RuntimeStart, RestartForgetsExportsAndKeepsExternData) {
  rt::EnsureRuntime();
  SetCompileScriptDir(rt::ScriptDir().c_str());
  ScriptContext* ctx = LoadScript("exports.c", 0, 65536);
  ASSERT_NE(ctx, nullptr);
  EXPECT_GE(g_export_count, 1);
  FreeScriptContext(ctx);
  VmAddr ext = g_extern_data;
  VmStore32(ext, 0x12345678u);
  EXPECT_EQ(InitScriptRuntime(), 1);
  EXPECT_EQ(g_export_count, 0);
  uint32_t word = 0;
  ASSERT_EQ(g_extern_data, ext);
  EXPECT_TRUE(VmLoad32(ext, &word));
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(g_trap_handler, &CallBuiltin);
  VmStore32(ext, 0);
}

TEST(ExternData, HeapSizeZeroLeavesNoBlock) {
  rt::EnsureRuntime();
  EXPECT_EQ(AllocExternData(0), 1);
  EXPECT_EQ(g_extern_data, 0u);
  EXPECT_EQ(g_extern_data_size, 0);
  EXPECT_EQ(g_compile_extern_block, nullptr);
  EXPECT_EQ(AllocExternData(4096), 1);
  ASSERT_NE(g_extern_data, 0u);
  EXPECT_EQ(g_extern_data_size, 4096);
  EXPECT_EQ(g_compile_extern_block, VmHost(g_extern_data));
  const uint8_t* p = VmHost(g_extern_data);
  EXPECT_TRUE(std::all_of(p, p + 4096, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(AllocExternData(-1), 0);
  EXPECT_EQ(g_extern_data, 0u);
  EXPECT_EQ(AllocExternData(g_heap_size), 1);  // back to the configured block for later tests
}

// The demo's scripts, laid out as tools/demo.sh lays them out, compile with the shipped header.
TEST(ShippedHeader, DemoScriptCompiles) {
  rt::EnsureRuntime();
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("runtime_demo_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "scripts");
  const fs::path src(ENGINE_SOURCE_DIR);
  fs::copy(src / "games/demo/scripts", dir / "scripts", fs::copy_options::recursive);
  fs::copy_file(src / "scripts/include/builtins.h", dir / "scripts/builtins.h");
  SetCompileScriptDir((dir / "scripts").string().append("/").c_str());
  ScriptContext* ctx = LoadScript("main.c", 0, 65536);
  EXPECT_NE(ctx, nullptr) << LastCompileErrors();
  FreeScriptContext(ctx);
  fs::remove_all(dir);
}

// scriptc runs a script on the full runtime: main's result, 124 for a run-time error, 125 for a
// compile error.
TEST(ScriptTool, ExitStatusTellsHowTheRunEnded) {
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!std::filesystem::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  struct {
    const char* script;
    int status;
  } cases[] = {
      {"nest.c", 32}, {"threads.c", 0}, {"error_stops_all.c", 124}, {"exit_thread.c", 0}, {"no_such_script.c", 125}};
  for (const auto& c : cases) {
    std::string cmd = tool + " --run " + rt::ScriptDir() + c.script + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << c.script;
    EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.script;
  }
}

// A script that never ends, stopped from outside (Ctrl-C, a CI job's kill): the run did not
// succeed, so its status is 128 + the signal's number as a shell reports it, never main's 0, and
// stderr names the line where it was stopped.
TEST(ScriptTool, AStoppedRunDoesNotClaimSuccess) {
  namespace fs = std::filesystem;
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!fs::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  test_support::ScratchDir scratch("scriptc_stopped");
  const fs::path dir = scratch.path();
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts" / "include" / "builtins.h", dir / "builtins.h");
  test_support::WriteFile(dir / "spin.c",
                          "#include \"builtins.h\"\n"
                          "int main() {\n"
                          "  int n;\n"
                          "  log_out(\"spinning\");\n"
                          "  for (n = 0; n >= 0; n = n | 1) {}\n"
                          "  return 0;\n"
                          "}\n");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path out = dir / "out.txt";
    const pid_t pid = test_support::StartEngineProcess(
        tool, {"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + dir.string(), "PATH=/usr/bin:/bin"}, out.string(),
        (dir / "err.txt").string(), {"--run", (dir / "spin.c").string()});
    ASSERT_NE(pid, 0);
    EXPECT_TRUE(test_support::WaitForEngine([&] { return test_support::ReadFile(out) == "spinning\n"; }));
    kill(pid, sig);
    const int status = test_support::WaitEngineProcess(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    // and says where the script was
    EXPECT_EQ(test_support::ReadFile(dir / "err.txt"), "spin.c(5) : main() : stopped here (" + std::string(strsignal(sig)) + ")\n");
  }
}

// Every family of builtins answers a script through the dispatcher on the full runtime, also
// from a frame whose odd-sized local leaves every argument word off a 4-byte boundary.
TEST(ScriptTool, EveryFamilyReachesItsHandlers) {
  namespace fs = std::filesystem;
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!fs::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  const struct {
    const char* frame;
    const char* locals;  // added to main's
  } cases[] = {{"aligned", ""}, {"misaligned by a char", "  char odd;\n"}, {"misaligned by a short", "  short odd;\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    fs::path dir = fs::temp_directory_path() / ("runtime_families_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string source = rt::ReadText(rt::ScriptDir() + "families.c");
    const std::string main_start = "int main() {\n";
    size_t at = source.find(main_start);
    ASSERT_NE(at, std::string::npos);
    source.insert(at + main_start.size(), c.locals);
    std::ofstream(dir / "families.c") << source;
    fs::copy_file(std::string(ENGINE_SOURCE_DIR) + "/scripts/include/builtins.h", dir / "builtins.h");
    std::string cmd = "ENGINE_HEADLESS=1 " + tool + " --run " + (dir / "families.c").string() + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    int rc = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << out;
    EXPECT_EQ(out, rt::ReadText(rt::ScriptDir() + "families.out"));
    fs::remove_all(dir);
  }
}

}  // namespace

namespace {

// Each script compiled once: the runs and every `call` get a context sharing its program, so the
// repetitions below spend their time running, not compiling (nest.c alone calls itself 32 times).
std::mutex g_compiled_mutex;
std::map<std::string, ScriptContext*> g_compiled;

ScriptContext* LoadCompiledOnce(const char* path, int program_size, int stack_size) {
  std::lock_guard<std::mutex> lock(g_compiled_mutex);
  ScriptContext*& program = g_compiled[path];
  if (!program) program = LoadScript(path, program_size, stack_size);
  return CloneScriptContext(program, stack_size);
}

void ForgetCompiled() {
  SetScriptLoader(LoadScript);
  for (auto& [path, program] : g_compiled) FreeScriptContext(program);
  g_compiled.clear();
}

// Code may change under a running script at any moment (another thread's trap or store): the
// script must still end as it does when nothing happens around it. A second thread keeps
// bumping the code epoch, so translated code stops and hands over at ever other places.
TEST(ScriptRunUnderChange, CodeEpochChangesDoNotChangeResults) {
  rt::EnsureRuntime();
  SetCompileScriptDir(rt::ScriptDir().c_str());
  SetScriptLoader(LoadCompiledOnce);
  auto run = [](const char* name) { return rt::RunLoaded(LoadCompiledOnce(name, g_program_size, g_stack_size)); };
  std::atomic<bool> done{false};
  std::thread bumper([&] {
    while (!done.load()) {
      NoteCodeWrittenFromHost();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; i++) {
    rt::RunOutcome nest = run("nest.c");
    EXPECT_EQ(nest.lines, rt::Expected("nest.out"));
    EXPECT_EQ(nest.result, 32u);
    rt::RunOutcome ext = run("extern_a.c");
    EXPECT_EQ(ext.lines, rt::Expected("extern_a.out"));
  }
  done = true;
  bumper.join();
  ForgetCompiled();
}

// Output and exit status of a command run through the shell (stderr kept apart).
struct CommandRun {
  int status = -1;
  std::string out;
};
CommandRun RunCommand(const std::string& cmd) {
  CommandRun run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
  const int rc = pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return run;
}

// The builtins the UI thread serves answer a script under scriptc as in the headless engine: the
// same lines from both, and the ones the services are documented to give (not the 0 of a request
// nobody serves).
TEST(ScriptTool, ServesTheUiBuiltinsAsTheHeadlessEngine) {
  namespace fs = std::filesystem;
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  const fs::path engine = fs::path(ENGINE_BINARY_DIR) / "bin" / "engine";
  if (!fs::exists(tool) || !fs::exists(engine)) FAIL() << "scriptc or the engine is not built: the test's target depends on both";
  const fs::path dir = fs::temp_directory_path() / ("runtime_ui_served_" + std::to_string(getpid()));
  const fs::path scripts = fs::path(ENGINE_SOURCE_DIR) / "tests" / "scripts";
  fs::remove_all(dir);
  fs::create_directories(dir / "cd");
  fs::copy_file(scripts / "runtime" / "ui_served.c", dir / "ui_served.c");
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts" / "include" / "builtins.h", dir / "builtins.h");
  fs::copy_file(scripts / "audio" / "click.wav", dir / "click.wav");
  fs::copy_file(scripts / "audio" / "tone.wav", dir / "cd" / "track02.wav");
  fs::copy_file(scripts / "midi" / "song.mid", dir / "song.mid");
  fs::copy_file(engine, dir / "game.bin");
  {
    std::ofstream cfg(dir / "configure.cfg", std::ios::binary);
    cfg << "[General]\r\nDebugMode=1\r\nFileSystem=3\r\n[System]\r\nDirectMusic=1\r\n[Drive]\r\nCD=1\r\n"
           "[Script]\r\nLoad=ui_served.c\r\n";
  }
  const std::string env = "ENGINE_HEADLESS=1 HOME=" + dir.string() + " XDG_RUNTIME_DIR=" + dir.string() + " ";
  const CommandRun scriptc = RunCommand(env + tool + " --run " + (dir / "ui_served.c").string() + " 2>/dev/null");
  const CommandRun game = RunCommand(env + (dir / "game.bin").string() + " 2>/dev/null");
  EXPECT_EQ(scriptc.status, 7);  // main's result
  EXPECT_EQ(game.status, 0);     // a game ends with 0 when main returns
  EXPECT_EQ(scriptc.out, rt::ReadText(rt::ScriptDir() + "ui_served.out"));
  EXPECT_EQ(game.out, scriptc.out);
  fs::remove_all(dir);
}

}  // namespace
