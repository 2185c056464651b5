/*
 * Exercises the configuration code end to end: which file SearchConfiguration settles on, what
 * ReadConfig does to the settings, how SplitStartScript divides the script path, and what
 * WriteConfig puts back. Settings travel through globals such as g_screen_width and g_config_path,
 * so a value left by one step is still there for the next. Reading only overlays the keys a file
 * holds, which is why a test needing a known start calls SetConfigDefaults or presets the global
 * first.
 */
#include <cstring>

#include "shell/startup.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

// Points HOME and XDG_CONFIG_HOME into the scratch folder, so per-user lookups stay away from the
// real home folder.
class ConfigTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    exe_dir_ = dir_ + "/game/";
    std::filesystem::create_directories(exe_dir_);
    home_ = dir_ + "/home";
    std::filesystem::create_directories(home_ + "/Documents");
    // Copied before setenv replaces the value; the check is needed because a std::string cannot be
    // built from a null pointer.
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/xdg").c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    ShellTest::TearDown();
  }
  std::string exe_dir_, home_, saved_home_;
};

// Inheritance=0 in game.cfg stops the search there, so Width stays 800 and the 999 in
// configure.cfg is ignored. In configure.cfg it only rules out the per-user file: the 800 from
// game.cfg still holds, but write-back goes to configure.cfg. A per-user path needs both Company
// and Product, and falls back to the game folder when Documents cannot be used.
TEST_F(ConfigTest, SearchChoosesFilesAndWriteBackPath) {
  struct Case {
    const char* name;
    const char* exe_cfg;        // null: absent
    const char* configure_cfg;  // null: absent
    const char* user_cfg;       // in Documents/Co/Prod
    bool break_documents;       // HOME points at a folder that does not exist
    const char* expect_path;    // relative to the scratch folder
    int expect_width;
    bool expect_user_folders;
  };
  const Case cases[] = {
      {"no file", nullptr, nullptr, nullptr, false, "game/configure.cfg", 1280, false},
      {"exe.cfg Inheritance=0", "[General]\r\nInheritance=0\r\n[Screen]\r\nWidth=800\r\n", "[Screen]\r\nWidth=999\r\n",
       nullptr, false, "game/game.cfg", 800, false},
      {"configure.cfg Inheritance=0", "[Screen]\r\nWidth=800\r\n",
       "[General]\r\nInheritance=0\r\nCompany=Co\r\nProduct=Prod\r\n", nullptr, false, "game/configure.cfg", 800,
       false},
      {"Company without Product", nullptr, "[General]\r\nCompany=Co\r\n[Screen]\r\nWidth=640\r\n", nullptr, false,
       "game/configure.cfg", 640, false},
      {"per-user file", "[Screen]\r\nWidth=800\r\n", "[General]\r\nCompany=Co\r\nProduct=Prod\r\n",
       "[Screen]\r\nWidth=1024\r\n", false, "home/Documents/Co/Prod/configure.cfg", 1024, true},
      {"per-user folders made", nullptr, "[General]\r\nCompany=Co\r\nProduct=Prod\r\n", nullptr, false,
       "home/Documents/Co/Prod/configure.cfg", 1280, true},
      {"documents unusable", nullptr, "[General]\r\nCompany=Co\r\nProduct=Prod\r\n", nullptr, true,
       "game/configure.cfg", 1280, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are rebuilt for each case; otherwise Co/Prod left by an earlier case would
    // satisfy or spoil the folder check at the end.
    std::filesystem::remove_all(exe_dir_);
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(exe_dir_);
    std::filesystem::create_directories(home_ + "/Documents");
    if (c.exe_cfg) WriteFile(exe_dir_ + "game.cfg", c.exe_cfg);
    if (c.configure_cfg) WriteFile(exe_dir_ + "configure.cfg", c.configure_cfg);
    if (c.user_cfg) WriteFile(home_ + "/Documents/Co/Prod/configure.cfg", c.user_cfg);
    setenv("HOME", c.break_documents ? (dir_ + "/missing").c_str() : home_.c_str(), 1);
    // HOME may have just changed, so a path resolved for the previous case must not be reused.
    InvalidatePathCache();
    // Without this the 1280 cases would see the width of the case before, such as 1024 from the
    // per-user file.
    SetConfigDefaults();
    SearchConfiguration(exe_dir_.c_str(), "game");
    EXPECT_EQ(std::string(g_config_path), dir_ + "/" + c.expect_path);
    EXPECT_EQ(g_screen_width, c.expect_width);
    // Looks under home_ even when HOME points elsewhere, so the unusable case also shows that
    // nothing was created there.
    EXPECT_EQ(std::filesystem::is_directory(home_ + "/Documents/Co/Prod"), c.expect_user_folders);
  }
}

TEST_F(ConfigTest, DefaultsAndFileSystemMapping) {
  SetConfigDefaults();
  EXPECT_EQ(g_screen_width, 1280);
  EXPECT_EQ(g_screen_height, 720);
  EXPECT_EQ(g_screen_depth, 24);
  EXPECT_EQ(g_stack_size, 262144);
  EXPECT_EQ(g_heap_size, 8388608);
  EXPECT_EQ(g_error, 1);
  EXPECT_EQ(g_confirmation, 1);
  EXPECT_EQ(g_direct3d, 1);
  // 1, 2 and 5 are kept as given, while 0, 4 and -4 all become 3.
  const struct {
    const char* value;
    int expect;
  } cases[] = {{"0", 3}, {"4", 3}, {"5", 5}, {"2", 2}, {"-4", 3}, {"1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFile(Path("fs.cfg"), std::string("[General]\r\nFileSystem=") + c.value + "\r\n");
    // Differs from every expected result but the last, so a value that was not read shows up.
    g_file_system = 1;
    ReadConfig(Path("fs.cfg").c_str());
    EXPECT_EQ(g_file_system, c.expect);
  }
}

// The second file has no Width or Load, so 320 and the script path survive it. Its lower-case
// section and key names must match too.
TEST_F(ConfigTest, ReadKeepsKeysTheFileDoesNotHold) {
  WriteFile(Path("a.cfg"), "[Screen]\r\nWidth=320\r\n[Script]\r\nLoad=dir\\start.c\r\n");
  WriteFile(Path("b.cfg"), "[screen]\r\nheight=240\r\n");
  ReadConfig(Path("a.cfg").c_str());
  ReadConfig(Path("b.cfg").c_str());
  EXPECT_EQ(g_screen_width, 320);
  EXPECT_EQ(g_screen_height, 240);
  EXPECT_STREQ(g_script_load, "dir\\start.c");
}

// The split falls after the last backslash, which stays with the folder: "a\b\c.c" gives "a\b\"
// and "c.c". Bytes are walked as Shift_JIS, so a 0x5C that is the second half of a character does
// not count. An empty path becomes main.c in a folder named after the program.
TEST_F(ConfigTest, StartScriptSplit) {
  const struct {
    const char* load;
    const char* dir;
    const char* name;
  } cases[] = {
      {"scripts\\start.c", "scripts\\", "start.c"},
      {"a\\b\\c.c", "a\\b\\", "c.c"},
      {"start.c", "", "start.c"},
      {"scripts/start.c", "", "scripts/start.c"},  // forward slashes do not split
      {"\x95\x5C\\x.c", "\x95\x5C\\", "x.c"},      // 0x5C trail byte is not a separator
      {"\x95\x5C.c", "", "\x95\x5C.c"},
      {"", "game\\", "main.c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    std::strcpy(g_script_load, c.load);
    // Shows that the folder is overwritten even when the path has none and the result is empty.
    std::strcpy(g_script_dir, "stale");
    SplitStartScript("game");
    EXPECT_STREQ(g_script_dir, c.dir);
    EXPECT_STREQ(g_script_load, c.name);
  }
}

TEST_F(ConfigTest, WriteBackTouchesOnlyItsKeys) {
  const std::string cfg = Path("configure.cfg");
  WriteFile(cfg,
            "; keep me\r\n[General]\r\nTitle=My Game\r\n[Window]\r\nResize=1\r\nWindowLeft=5\r\n"
            "[Screen]\r\nWidth=640\r\nFullScreen=0\r\n");
  g_window_left = 10;
  g_window_top = 20;
  g_window_width = 640;
  g_window_height = 360;
  g_full_screen_state = 1;
  WriteConfig(cfg.c_str());
  std::string text = ReadFile(cfg);
  EXPECT_NE(text.find("; keep me"), std::string::npos);
  EXPECT_NE(text.find("Title=My Game"), std::string::npos);
  EXPECT_NE(text.find("Resize=1"), std::string::npos);
  EXPECT_NE(text.find("Width=640"), std::string::npos);
  EXPECT_NE(text.find("WindowLeft=10"), std::string::npos);
  // The old value must be replaced, not left beside the new one.
  EXPECT_EQ(text.find("WindowLeft=5"), std::string::npos);
  EXPECT_NE(text.find("FullScreen=1"), std::string::npos);
  SetConfigDefaults();
  ReadConfig(cfg.c_str());
  EXPECT_EQ(g_window_top, 20);
  EXPECT_EQ(g_window_height, 360);
  // WriteConfig saves g_full_screen_state, but reading the key back fills g_full_screen.
  EXPECT_EQ(g_full_screen, 1);
  // No temporary file is left beside it.
  int files = 0;
  // Adds 1 per regular file, so the game, home and other folders do not count and only
  // configure.cfg remains.
  for (auto& e : std::filesystem::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// With g_restore_bounds at 0 the bounds are saved as zeros whatever the window globals hold, here
// into a file that did not exist.
TEST_F(ConfigTest, RestoreBoundsZeroWritesZeros) {
  const std::string cfg = Path("new.cfg");
  g_restore_bounds = 0;
  g_window_left = 10;
  g_window_top = 20;
  g_window_width = 640;
  g_window_height = 360;
  WriteConfig(cfg.c_str());
  g_restore_bounds = 1;
  SetConfigDefaults();
  // A key missing from the file would leave its 99 in place, so the zeros below prove that all
  // four were written.
  g_window_left = g_window_top = g_window_width = g_window_height = 99;
  ReadConfig(cfg.c_str());
  EXPECT_EQ(g_window_left, 0);
  EXPECT_EQ(g_window_top, 0);
  EXPECT_EQ(g_window_width, 0);
  EXPECT_EQ(g_window_height, 0);
  EXPECT_EQ(g_full_screen, 0);
}

}  // namespace
}  // namespace shell_test
