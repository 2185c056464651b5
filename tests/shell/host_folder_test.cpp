// A game runs wherever it is unpacked: in a folder whose name has no Shift_JIS form (accented
// Latin, Chinese, Korean) as in one named in Japanese, started from another folder, by the engine
// and by scriptc. Its configuration is read and written back there and its save lands there.
#include <cstdio>

#include "engine_child.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

using HostFolderTest = EngineFolderTest<>;

// Only the last one has a Shift_JIS form.
const char* const kFolders[] = {"jörg", "José Muñoz", "游戏", "게임", "ゲーム 日本語"};

// Load names the start script: a configuration that was not read leaves "demo\main.c".
const char kConfig[] = "[General]\r\nInheritance=0\r\nFileSystem=3\r\n[Script]\r\nLoad=scripts\\main.c\r\n";

// Reads a file of the game by a relative name, saves, writes a key of the configuration in use,
// and says how far it came in result.txt (and in its result, for scriptc).
const char kScript[] =
    "char save[16];\n"
    "int done(int code, char* text) {\n"
    "  void* f = fopen(\"result.txt\", \"w\");\n"
    "  fputs(text, f);\n"
    "  fclose(f);\n"
    "  return code;\n"
    "}\n"
    "int main() {\n"
    "  char line[32];\n"
    "  void* f = fopen(\"data.txt\", \"r\");\n"
    "  if (!f) return done(3, \"data.txt not opened\");\n"
    "  fgets(line, 32, f);\n"
    "  fclose(f);\n"
    "  if (strcmp(line, \"data\")) return done(4, \"data.txt misread\");\n"
    "  sysfile(\"save.dat\", save, 16);\n"
    "  strcpy(save, \"saved\");\n"
    "  if (!sysio(1)) return done(5, \"save not written\");\n"
    "  if (!ini_sets(\"Test\", \"Key\", \"written\", 0)) return done(6, \"configuration not written\");\n"
    "  return done(0, \"ok\");\n"
    "}\n";

// Nothing was made beside the game under a name the folder's got through Shift_JIS.
void ExpectNoMangledSibling(const fs::path& dir) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find('?'), std::string::npos) << e.path();
}

TEST_F(HostFolderTest, EngineStartsInAFolderOfAnyName) {
  for (const char* name : kFolders) {
    SCOPED_TRACE(name);
    const fs::path game = dir_ / name;
    LayOutGame(game, kConfig, kScript);
    WriteFile((game / "data.txt").string(), "data");
    // Started by its full path from the test's own folder.
    const pid_t pid = StartEngine(game, (game / "home").string(), {"ENGINE_HEADLESS=1"});
    ASSERT_NE(pid, 0);
    const int status = WaitEngine(pid);
    const std::string err = ReadFile((game / "stderr.txt").string());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
    EXPECT_EQ(ReadFile((game / "result.txt").string()), "ok") << err;
    EXPECT_EQ(ReadFile((game / "save.dat").string()).substr(0, 5), "saved");
    // The script's key and the write-back at the end both reach the game's own file.
    const std::string cfg = ReadFile((game / "demo.cfg").string());
    EXPECT_NE(cfg.find("Key=written"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("FullScreen=0"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("Load=scripts\\main.c"), std::string::npos) << cfg;
  }
  ExpectNoMangledSibling(dir_);
}

TEST_F(HostFolderTest, ScriptcRunsAScriptInAFolderOfAnyName) {
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  for (const char* name : kFolders) {
    SCOPED_TRACE(name);
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts" / "include" / "builtins.h", folder / "builtins.h");
    WriteFile((folder / "main.c").string(), std::string("#include \"builtins.h\"\n") + kScript);
    WriteFile((folder / "data.txt").string(), "data");
    // Named relative to the folder scriptc starts in, which is not the script's.
    const std::string command = "cd '" + dir_.string() + "' && ENGINE_HEADLESS=1 HOME='" + dir_.string() +
                                "' XDG_RUNTIME_DIR='" + dir_.string() + "' '" + tool + "' --run './" + name +
                                "/main.c' >/dev/null 2>'" + (dir_ / "stderr.txt").string() + "'";
    const int rc = std::system(command.c_str());
    const std::string err = ReadFile((dir_ / "stderr.txt").string());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc << "\n" << err;
    EXPECT_EQ(ReadFile((folder / "result.txt").string()), "ok") << err;
    EXPECT_EQ(ReadFile((folder / "save.dat").string()).substr(0, 5), "saved");
    EXPECT_NE(ReadFile((folder / "configure.cfg").string()).find("Key=written"), std::string::npos);
  }
  ExpectNoMangledSibling(dir_);
}

}  // namespace
}  // namespace shell_test
