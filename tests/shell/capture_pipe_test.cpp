// The recorded mix ($ENGINE_AUDIO_CAPTURE) sent to a pipe: a reader that leaves, no reader at all,
// and a reader that never reads. In each the engine runs its script, and exit() ends it with the
// system file written back.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine_child.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

// The end of a script's main (f: its void*): says it runs, and waits for go.txt before exit().
const char kReadyThenExitOnGo[] =
    "  f = fopen(\"ready.txt\", \"w\");\n"
    "  fputs(\"ready\", f);\n"
    "  fclose(f);\n"
    "  while (!(f = fopen(\"go.txt\", \"r\"))) sleep(20);\n"
    "  fclose(f);\n"
    "  exit();\n"
    "  return 0;\n"
    "}\n";

// Writes the system file once and changes it before it says it runs.
const std::string kScript = std::string(
                                "char save[16];\n"
                                "int main() {\n"
                                "  void* f;\n"
                                "  sysfile(\"save.dat\", save, 16);\n"
                                "  strcpy(save, \"started\");\n"
                                "  sysio(1);\n"
                                "  strcpy(save, \"kept at exit\");\n") +
                            kReadyThenExitOnGo;

enum class Reader { kLeaves, kNone, kNeverReads };

// Reads n bytes of the pipe (opened without waiting for the writer), within the bound.
bool ReadSome(int fd, size_t n) {
  char buf[4096];
  size_t got = 0;
  return test_support::WaitUntil(
      [&] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
          const ssize_t r = read(fd, buf, sizeof buf);
          if (r > 0) got += static_cast<size_t>(r);
        }
        return got >= n;
      },
      std::chrono::seconds(60));
}

using CapturePipeTest = EngineFolderTest<::testing::TestWithParam<Reader>>;

TEST_P(CapturePipeTest, TheScriptRunsAndExitWritesBack) {
  const fs::path game = dir_ / "game";
  LayOutGame(game,
             "[General]\r\nTitle=Demo\r\nInheritance=0\r\nFileSystem=3\r\n[Option]\r\nConfirmation=1\r\n"
             "[Script]\r\nLoad=scripts\\main.c\r\n",
             kScript);
  const fs::path pipe = dir_ / "mix.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  int reader = -1;
  if (GetParam() != Reader::kNone) {
    reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the engine must not hold it too
    ASSERT_GE(reader, 0);
  }
  const pid_t pid =
      StartEngine(game, (game / "home").string(), {"ENGINE_HEADLESS=1", "ENGINE_AUDIO_CAPTURE=" + pipe.string()});
  ASSERT_NE(pid, 0);
  EXPECT_TRUE(WaitForEngine([&] { return ReadFile((game / "ready.txt").string()) == "ready"; }));
  if (GetParam() == Reader::kLeaves) {
    // The header and some sound, then the reader goes: the next write finds no reader.
    EXPECT_TRUE(ReadSome(reader, 16384));
    close(reader);
    reader = -1;
    EXPECT_TRUE(WaitForEngine(
        [&] { return ReadFile((game / "stderr.txt").string()).find("sound capture") != std::string::npos; }));
  }
  WriteFile((game / "go.txt").string(), "go");
  const int status = WaitEngine(pid);
  if (reader >= 0) close(reader);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(ReadFile((game / "save.dat").string()).substr(0, 12), "kept at exit");
  // One line about the recording at most: the reader that left.
  const std::string err = ReadFile((game / "stderr.txt").string());
  const size_t first = err.find("sound capture");
  if (GetParam() == Reader::kLeaves) {
    EXPECT_NE(first, std::string::npos);
  }
  if (first != std::string::npos) {
    EXPECT_EQ(err.find("sound capture", first + 1), std::string::npos) << err;
  }
}

std::string ReaderName(const ::testing::TestParamInfo<Reader>& info) {
  static const char* const kNames[] = {"ReaderLeaves", "NoReader", "ReaderNeverReads"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Readers, CapturePipeTest,
                         ::testing::Values(Reader::kLeaves, Reader::kNone, Reader::kNeverReads), ReaderName);

using CaptureFolderTest = EngineFolderTest<>;

// A relative name is the executable's folder's: the writer, trying the pipe again until a reader
// comes, still opens that one after the script has moved to a folder of its own.
TEST_F(CaptureFolderTest, ARelativePipeStaysInTheExecutablesFolderWhenTheScriptMoves) {
  const fs::path game = dir_ / "game";
  LayOutGame(game, "[General]\r\nTitle=Demo\r\nInheritance=0\r\nFileSystem=3\r\n[Script]\r\nLoad=scripts\\main.c\r\n",
             std::string("int main() {\n"
                         "  void* f;\n"
                         "  dir_setcur(\"sub\");\n") +
                 kReadyThenExitOnGo);
  fs::create_directories(game / "sub");
  const fs::path pipe = game / "mix.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const pid_t pid = StartEngine(game, (game / "home").string(), {"ENGINE_HEADLESS=1", "ENGINE_AUDIO_CAPTURE=mix.wav"});
  ASSERT_NE(pid, 0);
  EXPECT_TRUE(WaitForEngine([&] { return ReadFile((game / "sub" / "ready.txt").string()) == "ready"; }));
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The header and some sound come through the pipe, unless the writer made a file in sub.
  char buf[4096];
  size_t got = 0;
  EXPECT_TRUE(WaitForEngine([&] {
    const ssize_t r = read(reader, buf, sizeof buf);
    if (r > 0) got += static_cast<size_t>(r);
    return got >= 16384 || fs::exists(game / "sub" / "mix.wav");
  }));
  WriteFile((game / "sub" / "go.txt").string(), "go");
  const int status = WaitEngine(pid);
  close(reader);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(got, 16384u);
  EXPECT_FALSE(fs::exists(game / "sub" / "mix.wav"));
}

}  // namespace
}  // namespace shell_test
