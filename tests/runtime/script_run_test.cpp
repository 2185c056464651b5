// Script-level tests: corpus scripts run headless on script threads; log_out lines are compared
// with the expected text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime_support.h"
#include "script/vm/runtime.h"
#include "script/vm/script_thread.h"
#include "script/vm/vm_state.h"
#include "shell/config.h"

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
  if (c.status == kRunReturned) EXPECT_EQ(out.result, c.result);
  // Whatever happened, every thread has ended and the next run may start.
  EXPECT_EQ(CountLiveScriptThreads(), 0);
  EXPECT_EQ(g_stop_flag.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, ScriptRun,
    ::testing::Values(
        ScriptCase{"threads.c", "threads.out", 1, kRunReturned, 0},
        ScriptCase{"thread_ops.c", "thread_ops.out", 1, kRunReturned, 0},
        ScriptCase{"end_each_other.c", "end_each_other.out", 1, kRunReturned, 0},
        ScriptCase{"limits.c", "limits.out", 1, kRunReturned, 0},
        ScriptCase{"nest.c", "nest.out", 1, kRunReturned, 32},
        ScriptCase{"error_stops_all.c", "error_stops_all.out", 1, kRunFailed, 0},
        ScriptCase{"getsystem.c", "getsystem.out", 1, kRunReturned, 0},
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
    dir_ = std::filesystem::temp_directory_path() / ("runtime_sysfile_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    InitScriptRuntime();  // the write-back tests end the runtime
  }
  std::string Saved() { return rt::ReadText((dir_ / "save.dat").string()); }
  std::filesystem::path dir_, old_;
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
  EXPECT_FALSE(std::filesystem::exists(dir_ / "save.dat.tmp"));
}

TEST_F(Sysfile, FailedWriteLeavesTheOldSaveWhole) {
  rt::RunOutcome out = rt::Run("sysfile.c");
  ASSERT_EQ(out.status, kRunReturned);
  {
    std::FILE* f = std::fopen("save.dat", "wb");
    std::fputs("OLD SAVE", f);
    std::fclose(f);
  }
  // The temporary file cannot be created: the write fails before touching the save.
  std::filesystem::create_directory(dir_ / "save.dat.tmp");
  TermScriptRuntime();
  EXPECT_EQ(Saved(), "OLD SAVE");
}

}  // namespace
