// gblit and gblita from scripts: each scripts/NAME.c is run headless by scriptc, its stdout (log_out
// lines, and a run-time error's place as the headless engine's Debug Output shows it) compared
// with scripts/NAME.out and its exit status with the one listed here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RotateScripts, ScriptsPrintTheirExpectedLines) {
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!std::filesystem::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/tests/rotate_blit/scripts/";
  struct {
    const char* name;
    int status;  // 124: a run-time error stopped the script
  } cases[] = {{"rotate_blit", 0}, {"bad_rect", 124}};
  for (const auto& c : cases) {
    const std::string cmd = "ENGINE_HEADLESS=1 " + tool + " --run " + dir + c.name + ".c 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    const int rc = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(rc)) << c.name;
    EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.name;
    EXPECT_EQ(out, Slurp(dir + c.name + ".out")) << c.name;
  }
}

}  // namespace
