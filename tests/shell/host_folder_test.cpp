// A game runs wherever it is unpacked: in a folder whose name has no Shift_JIS form (accented
// Latin, Chinese, Korean) as in one named in Japanese, started from another folder, by the engine
// and by scriptc. Its configuration is read and written back there and its save lands there, and
// the names the host gives its scripts open the files they name.
#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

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

// Names the host gives a script (a listing, the current folder) open the same files when the
// script passes them back, whatever their characters; they are not spelt with '?'. Every line of
// the result goes to the game folder by the name dir_getcur gave at the start.
const char kNamesScript[] =
    "char result[300];\n"
    "void add(char* text) {\n"
    "  void* f = fopen(result, \"ab\");\n"
    "  fputs(text, f);\n"
    "  fputs(\"\\n\", f);\n"
    "  fclose(f);\n"
    "}\n"
    "void add_file(char* path) {\n"
    "  char line[64];\n"
    "  void* f = fopen(path, \"r\");\n"
    "  if (!f) { add(\"not opened\"); return; }\n"
    "  line[0] = 0;\n"
    "  fgets(line, 64, f);\n"
    "  fclose(f);\n"
    "  add(line);\n"
    "}\n"
    "int main() {\n"
    "  FINDDATA found;\n"
    "  char cur[260], path[520];\n"
    "  int h;\n"
    "  dir_getcur(cur);\n"
    "  strcat(strcpy(result, cur), \"result.txt\");\n"
    "  strcpy(path, cur);\n"
    "  add_file(strcat(path, \"data.txt\"));\n"
    "  h = find_first(\"names\\\\*.txt\", &found);\n"
    "  if (h == -1) add(\"no listing\");\n"
    "  while (h != -1) {\n"
    "    strcpy(path, \"names\\\\\");\n"
    "    add_file(strcat(path, found.name));\n"
    "    if (!find_next(h, &found)) break;\n"
    "  }\n"
    "  find_close(h);\n"
    "  h = find_first(\"*-folder\", &found);\n"
    "  if (h == -1 || !dir_setcur(found.name)) add(\"no folder\");\n"
    "  find_close(h);\n"
    "  add_file(\"inner.txt\");\n"
    "  dir_getcur(path);\n"
    "  dir_setcur(cur);\n"
    "  add_file(strcat(path, \"inner.txt\"));\n"
    "  return 0;\n"
    "}\n";

TEST_F(HostFolderTest, NamesFromTheHostOpenAsGiven) {
  const fs::path game = dir_ / "jörg";
  LayOutGame(game, kConfig, kNamesScript);
  WriteFile((game / "data.txt").string(), "data");
  fs::create_directories(game / "names");
  const char* const files[][2] = {{"ö.txt", "o umlaut"},
                                  {"游戏.txt", "chinese"},
                                  {"게임.txt", "korean"},
                                  {"日本.txt", "japanese"},
                                  {"\xEE\x80\x80.txt", "user area"}};
  for (const auto& f : files) WriteFile((game / "names" / f[0]).string(), f[1]);
  fs::create_directories(game / "ø-folder");
  WriteFile((game / "ø-folder" / "inner.txt").string(), "inner");
  const pid_t pid = StartEngine(game, (game / "home").string(), {"ENGINE_HEADLESS=1"});
  ASSERT_NE(pid, 0);
  const int status = WaitEngine(pid);
  const std::string err = ReadFile((game / "stderr.txt").string());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
  // The listing comes in the host's order of names; each was opened by the name it gave.
  const std::string result = ReadFile((game / "result.txt").string());
  std::istringstream lines(result);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 8u) << result << err;
  EXPECT_EQ(all[0], "data");
  EXPECT_EQ(std::set<std::string>(all.begin() + 1, all.begin() + 6),
            (std::set<std::string>{"o umlaut", "chinese", "korean", "japanese", "user area"}));
  EXPECT_EQ(all[6], "inner");
  EXPECT_EQ(all[7], "inner");
  ExpectNoMangledSibling(game);
}

}  // namespace
}  // namespace shell_test
