// The media_* builtins from a script, served by the request server on this (UI) thread.
#include <string>

#include "movie_fixture.h"
#include "platform/path.h"
#include "shell/script_runner.h"
#include "tests/support/script_log.h"

namespace {

TEST_F(MovieTest, ScriptDrivesTheMediaBuiltins) {
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/scripts/movie/";
  Make("clip.avi", movie_maker::MovieSpec{});
  // The movie sits in the current folder, where relative paths of scripts resolve.
  const std::string saved_dir = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(HostPathToEngine(dir_.string())));
  ASSERT_EQ(StartScriptRuntime(), 1);
  script_log::Outcome out = script_log::Run(dir, "movie.c");
  StopScriptRuntime();
  SetCurrentDir(saved_dir);

  EXPECT_EQ(out.status, kRunReturned);
  EXPECT_EQ(out.result, 9u);
  EXPECT_EQ(out.lines, script_log::ReadLines(dir + "movie.out"));
  EXPECT_EQ(GetMediaInfo().volume, -1505);
  EXPECT_TRUE(GetMediaInfo().repeat);
}

}  // namespace
