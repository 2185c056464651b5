// The cd_* builtins from a script, served by the request server on this (UI) thread.
#include <string>

#include "cd_fixture.h"
#include "shell/script_runner.h"
#include "tests/support/script_log.h"

namespace {

TEST_F(CdTest, ScriptDrivesTheCdBuiltins) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/cd/";
  StartMixed();
  const script_log::Outcome out = script_log::RunInFolder(dir, "cd.c");

  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 7u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "cd.out"));
  EXPECT_EQ(drive_.volume, 16000u);  // 40,000 at 40 %
}

}  // namespace
