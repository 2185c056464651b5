// The cd_* builtins from a script, served by the request server on this (UI) thread.
#include <string>

#include "cd_fixture.h"
#include "platform/path.h"
#include "shell/script_runner.h"
#include "tests/support/script_log.h"

namespace {

TEST_F(CdTest, ScriptDrivesTheCdBuiltins) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/cd/";
  StartMixed();
  const std::string saved_dir = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(HostPathToEngine(dir)));
  ASSERT_TRUE(script_log::StartHeadlessRuntime());
  script_log::Outcome out = script_log::Run(dir, "cd.c");
  StopScriptRuntime();
  SetCurrentDir(saved_dir);

  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 7u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "cd.out"));
  EXPECT_EQ(drive_.volume, 16000u);  // 40,000 at 40 %
}

}  // namespace
