// The cursor a game hides with cur_set(0) is hidden over the game's own window only: over Debug
// Output the player still sees the arrow to click its buttons, and cur_set(1) brings it back over
// the game. What the screen shows is read from the X server (XFixes), the pointer moved by XTest.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

// Hides the cursor and says so in state.txt; once a file "show" appears, shows it again.
const char kScript[] =
    "void put(char* text) { void* f = fopen(\"state.txt\", \"w\"); fputs(text, f); fclose(f); }\n"
    "int main() {\n"
    "  void* f;\n"
    "  cur_set(0);\n"
    "  put(\"hidden\");\n"
    "  while (1) {\n"
    "    f = fopen(\"show\", \"r\");\n"
    "    if (f) { fclose(f); cur_set(1); put(\"shown\"); while (1) sleep(50); }\n"
    "    sleep(5);\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

std::string Config(const char* direct3d) {
  return std::string(
             "[General]\r\nTitle=Cursor\r\nDebugMode=1\r\nInheritance=0\r\nFileSystem=3\r\nMultiInstance=1\r\n"
             "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirectSound=0\r\nDirect3D=") +
         direct3d + "\r\n[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";
}

using CursorTest = RealInputTest;

// In both display modes: the GDI mode's view is a window inside the game's own.
TEST_F(CursorTest, HiddenOverTheGameOnlyAndShownAgain) {
  for (const char* direct3d : {"0", "1"}) {
    SCOPED_TRACE(std::string("Direct3D=") + direct3d);
    Game game(dir_ / (std::string("game") + direct3d), Config(direct3d), kScript);
    ASSERT_TRUE(game.Start(x_.name()));
    Window frame = 0;
    ASSERT_TRUE(WaitFor([&] { return (frame = x_.FindWindow("Cursor")) != 0 && x_.Focus() == frame; }));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("state.txt")) == "hidden"; }));
    const Rect game_area = x_.Geometry(frame);
    const auto over_game = [&] { x_.MovePointer(game_area.x + 160, game_area.y + 120); };
    over_game();
    EXPECT_TRUE(WaitFor([&] { return x_.CursorOpaquePixels() == 0; })) << "the cursor shows over the game";

    x_.Tap(XK_F8);
    Window debug = 0;
    ASSERT_TRUE(WaitFor([&] {
      debug = x_.FindWindow("Debug Output");
      return debug != 0 && x_.Pixel(debug, 30, 30) == 0xFFFFFF;
    }));
    const Rect debug_area = x_.Geometry(debug);
    x_.MovePointer(debug_area.x + 30, debug_area.y + 30);
    EXPECT_TRUE(WaitFor([&] { return x_.CursorOpaquePixels() > 0; })) << "no cursor over Debug Output";
    over_game();
    EXPECT_TRUE(WaitFor([&] { return x_.CursorOpaquePixels() == 0; })) << "the cursor shows over the game again";

    WriteFile(game.Path("show"), "");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("state.txt")) == "shown"; }));
    EXPECT_TRUE(WaitFor([&] { return x_.CursorOpaquePixels() > 0; })) << "cur_set(1) left the cursor hidden";
    game.Stop();
  }
}

}  // namespace
}  // namespace real_input
