// A windowed game on a machine without a sound card says once that sound is off, and why: one
// line on stderr, none of the sound library's own, and not again on stdout with DebugMode=1.
#include <cstdlib>

#include "engine_child.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

using SoundOffTest = EngineFolderTest<>;

TEST_F(SoundOffTest, OneLineSaysSoundIsOffAndWhy) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no DISPLAY";
  const fs::path game = dir_ / "game";
  LayOutGame(game,
             "[General]\r\nInheritance=0\r\nFileSystem=3\r\nDebugMode=1\r\n[Option]\r\nConfirmation=0\r\n"
             "[Script]\r\nLoad=scripts\\main.c\r\n",
             "int main() {\n  log_out(\"ran\");\n  exit();\n  return 0;\n}\n");
  const pid_t pid = StartEngine(game, dir_.string(), {"ENGINE_HEADLESS=0", std::string("DISPLAY=") + display});
  ASSERT_NE(pid, 0);
  const int status = WaitEngine(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string out = ReadFile((game / "stdout.txt").string());
  const std::string err = ReadFile((game / "stderr.txt").string());
  EXPECT_NE(out.find("ran\n"), std::string::npos) << out;
  EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
  // With a sound card nothing is said; without one, one line on stderr that ends with the reason.
  EXPECT_EQ(Count(out, "DirectSound"), 0u) << out;
  EXPECT_LE(Count(err, "DirectSound"), 1u) << err;
  if (Count(err, "DirectSound") == 1) {
    const size_t at = err.find("DirectSound");
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_EQ(line.back(), ')') << line;
  }
}

}  // namespace
}  // namespace shell_test
