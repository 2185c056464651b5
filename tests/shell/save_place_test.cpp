// What a game writes when it ends (the system file above all) goes where the player's next start
// reads it, however the game ends and wherever its scripts moved the current folder; a write that
// fails is said on stderr and leaves the previous save whole. Whole engines run as child processes.
#include <signal.h>

#include "engine_child.h"
#include "tests/support/file_size_limit.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

using SavePlaceTest = EngineFolderTest<>;

const char kConfig[] =
    "[General]\r\nTitle=Demo\r\nInheritance=0\r\nFileSystem=3\r\n[Script]\r\nLoad=scripts\\main.c\r\n";

// The script names its save in the game folder, writes it once, moves into sub (which holds a
// file of the same name), changes its copy and ends the way ENDING says.
const char kScript[] =
    "char save[16];\n"
    "void quitter(int a) { exit(); }\n"
    "void put(char* name, char* text) { void* f = fopen(name, \"w\"); fputs(text, f); fclose(f); }\n"
    "int main() {\n"
    "  int* nowhere;\n"
    "  sysfile(\"save.dat\", save, 16);\n"
    "  strcpy(save, \"started\");\n"
    "  sysio(1);\n"
    "  dir_setcur(\"sub\");\n"
    "  strcpy(save, \"kept at close\");\n"
    "  put(\"ready.txt\", \"ready\");\n"
    "  if (ENDING == 1) { nowhere = 0; *nowhere = 1; }\n"
    "  if (ENDING == 2) thd_begin(quitter, 0, 0, 0);\n"
    "  if (ENDING >= 2) while (1) sleep(20);\n"
    "  return 0;\n"
    "}\n";

TEST_F(SavePlaceTest, SaveStaysInTheFolderItWasNamedInHoweverTheGameEnds) {
  struct Ending {
    const char* name;
    int ending;
    bool signal;  // closed by SIGTERM once the script is ready
    int status;   // the exit status
  };
  const Ending endings[] = {
      {"main returns", 0, false, 0},
      {"a run-time error", 1, false, 124},
      {"exit() on another script thread", 2, false, 0},
      {"a close signal", 3, true, 0},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    const fs::path game = dir_ / ("game" + std::to_string(e.ending));
    LayOutGame(game, kConfig, "#define ENDING " + std::to_string(e.ending) + "\n" + kScript);
    fs::create_directories(game / "sub");
    WriteFile((game / "sub" / "save.dat").string(), "decoy");
    const pid_t pid = StartEngine(game, (game / "home").string(), {"ENGINE_HEADLESS=1"});
    ASSERT_NE(pid, 0);
    if (e.signal) {
      EXPECT_TRUE(WaitForEngine([&] { return ReadFile((game / "sub" / "ready.txt").string()) == "ready"; }));
      kill(pid, SIGTERM);
    }
    const int status = WaitEngine(pid);
    ASSERT_NE(status, -1);
    const std::string err = ReadFile((game / "stderr.txt").string());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == e.status) << status << "\n" << err;
    EXPECT_EQ(ReadFile((game / "save.dat").string()).substr(0, 13), "kept at close") << err;
    EXPECT_EQ(ReadFile((game / "sub" / "save.dat").string()), "decoy");
    EXPECT_EQ(err.find("could not be written"), std::string::npos) << err;
  }
}

// A device that refuses the writes at close (here a file-size limit of 4096 bytes, as a full disk
// would): each failure is said on stderr, and a file replaced whole stays as it was.
TEST_F(SavePlaceTest, FailedWritesAtCloseAreSaid) {
  struct Failure {
    const char* name;
    std::string config;  // demo.cfg
    std::string script;  // scripts/main.c after the include
    const char* file;    // in the game folder, there before the start
    std::string before;  // its contents then
    const char* said;    // on stderr, after "The ... file <game>/<file>"
    bool kept;           // the file is left as it was
  };
  const std::string big_config = std::string(kConfig) + ";" + std::string(5000, 'x') + "\r\n";
  const Failure failures[] = {
      {"the save", kConfig,
       "char save[8192];\n"
       "int main() { sysfile(\"save.dat\", save, 8192); strcpy(save, \"too big for the disk\"); return 0; }\n",
       "save.dat", "OLD SAVE", " could not be written (File too large)", true},
      {"the settings", big_config, "int main() { return 0; }\n", "demo.cfg", big_config,
       " could not be written (File too large)", true},
      {"a file left open", kConfig,
       "int main() { void* f = fopen(\"journal.txt\", \"a\"); fputs(\"the last lines\", f); return 0; }\n",
       "journal.txt", std::string(4090, 'j'), " that a script left open could not be written (File too large)", false},
  };
  for (const Failure& c : failures) {
    SCOPED_TRACE(c.name);
    const fs::path game = dir_ / (std::string("game_") + c.file);
    LayOutGame(game, c.config, c.script);
    WriteFile((game / c.file).string(), c.before);
    pid_t pid = 0;
    {
      test_support::FileSizeLimit limit(4096);  // the engine takes it over
      ASSERT_TRUE(limit.set());
      pid = StartEngine(game, (game / "home").string(), {"ENGINE_HEADLESS=1"});
    }
    ASSERT_NE(pid, 0);
    const int status = WaitEngine(pid);
    ASSERT_NE(status, -1);
    const std::string err = ReadFile((game / "stderr.txt").string());
    EXPECT_NE(err.find((game / c.file).string() + c.said), std::string::npos) << err;
    if (c.kept) {
      EXPECT_EQ(ReadFile((game / c.file).string()), c.before);
    }
  }
}

}  // namespace
}  // namespace shell_test
