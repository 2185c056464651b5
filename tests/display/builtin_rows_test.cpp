// The media, input and clock builtins as scripts reach them: their rows in the builtin table and a
// script calling them through the runtime (argument counts checked, as in debug mode).
#include <chrono>
#include <filesystem>
#include <fstream>

#include "display_fixture.h"
#include "fs/file_system_config.h"
#include "script/builtins/builtins_media.h"
#include "script/builtins/builtins_input.h"
#include "script/compiler/compiler.h"
#include "script/builtins/builtin_table.h"
#include "shell/script_runner.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(DisplayBuiltinRowsTest, EachRowNamesItsHandlerWithYield) {
  const struct {
    const char* name;
    BuiltinHandler handler;
  } rows[] = {
#define DISPLAY_ROW(name) {#name, bi_##name},
      DISPLAY_REQUEST_BUILTINS(DISPLAY_ROW) DISPLAY_INPUT_BUILTINS(DISPLAY_ROW)
#undef DISPLAY_ROW
  };
  EXPECT_EQ(std::size(rows), 73u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const int i = FindBuiltin(r.name);
    ASSERT_GE(i, 0);
    EXPECT_EQ(g_builtin_table[i].handler, r.handler);
    EXPECT_EQ(g_builtin_table[i].yield, 1);
  }
  // Trap numbers are the script interface.
  EXPECT_EQ(FindBuiltin("midi_load"), 89);
  EXPECT_EQ(FindBuiltin("snd_play"), 103);
  EXPECT_EQ(FindBuiltin("media_setvol"), 148);
  EXPECT_EQ(FindBuiltin("fps"), 159);
  EXPECT_EQ(FindBuiltin("key_init"), 302);
  EXPECT_EQ(FindBuiltin("key_get"), 303);
}

class DisplayScriptTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    std::ofstream(dir_ / "builtins.h") << MakeTrapHeader();
    g_file_system = 3;
    g_debug_mode = 1;
    SetCompileScriptDir((dir_.string() + "/").c_str());
    ASSERT_EQ(StartScriptRuntime(), 1);
  }
  void TearDown() override {
    StopScriptRuntime();
    SetCompileScriptDir("");
    DisplayTest::TearDown();
  }
  uint32_t Run(const char* text) {
    std::ofstream(dir_ / "t.c") << "#include \"builtins.h\"\n" << text;
    uint32_t result = 0xDEAD;
    EXPECT_EQ(RunScriptToEnd("t.c", &result), kRunReturned);
    return result;
  }
  test_support::ScratchDir scratch_{"display_scripts"};
  std::filesystem::path dir_ = scratch_.path();
};

// Without a frame window nothing serves requests and no input arrives: every input record comes
// back zeroed, the media requests answer 0, and the clock builtins work on their own.
TEST_F(DisplayScriptTest, BuiltinsRunFromAScript) {
  const uint32_t fails = Run(R"(
char keys[256];
int joy[3];
int mouse[4];
int pt[4];
int tm[4];
int main() {
  int fails;
  int n;
  fails = 0;
  if (setcount(3, 5000) != 1) fails = fails | 1;
  n = getcount(3);
  if (n < 5000 || n > 5900) fails = fails | 2;
  if (getcount(256) != 0) fails = fails | 4;
  if (cur_set(2) != 0) fails = fails | 8;
  keys[30] = 1;
  if (getkey(keys) != 0 || keys[30] != 0) fails = fails | 16;
  joy[0] = 5;
  if (getjoy(0, joy) != 0 || joy[0] != 0) fails = fails | 32;
  mouse[3] = 9;
  if (getmouse(mouse) != 0 || mouse[3] != 0) fails = fails | 64;
  if (getpoint(pt) != 1 || pt[0] != -1 || pt[1] != -1) fails = fails | 128;
  if (getpoint(0) != 1) fails = fails | 256;
  if (key_init() != 1 || key_get() != 0) fails = fails | 512;
  if (snd_getvol(-1) != 0 || midi_isplay() != 0 || media_open("a.mpg") != 0) fails = fails | 1024;
  if (fps() < 0) fails = fails | 2048;
  if (gettime(tm) != 1 || (tm[0] & 0xFFFF) < 2020) fails = fails | 4096;
  return fails;
}
)");
  EXPECT_EQ(fails, 0u);
}

}  // namespace
