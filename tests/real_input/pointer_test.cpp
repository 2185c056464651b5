// getpoint follows the real pointer, moved by the X server, in both display modes: every motion
// without a button, from the very first one, and outside the window too; cur_setpos is seen by the
// next getpoint, and a position past what an int can hold sends the pointer to the screen's far
// corner instead of wrapping round. getmouse gives the mouse's own motion: a game that puts the
// cursor back in the middle with cur_setpos after each read (to turn a view) still sees every move.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

// The script reports cur_setpos round trips in setpos.txt, then every new getpoint position in
// point.txt.
const char kPointScript[] =
    "int p[4];\n"
    "char line[64];\n"
    "void put(char* name, char* text) { void* f = fopen(name, \"w\"); fputs(text, f); fclose(f); }\n"
    "int main() {\n"
    "  int x; int y;\n"
    "  cur_setpos(100, 60); getpoint(p); x = p[0]; y = p[1];\n"
    "  cur_setpos(2, 238); getpoint(p);\n"
    "  sprintf(line, \"%d %d %d %d\", x, y, p[0], p[1]);\n"
    "  put(\"setpos.txt\", line);\n"
    "  cur_setpos(0x7FFFFFFF, 0x7FFFFFFF);\n"
    "  put(\"edge.txt\", \"done\");\n"
    "  x = -99999; y = -99999;\n"
    "  while (1) {\n"
    "    getpoint(p);\n"
    "    if (p[0] != x || p[1] != y) {\n"
    "      x = p[0]; y = p[1];\n"
    "      sprintf(line, \"%d %d\", x, y);\n"
    "      put(\"point.txt\", line);\n"
    "    }\n"
    "    sleep(5);\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

std::string Config(bool scaled) {
  std::string cfg =
      "[General]\r\nTitle=RealInput\r\nInheritance=0\r\nFileSystem=3\r\nMultiInstance=1\r\n"
      "[Screen]\r\nWidth=320\r\nHeight=240\r\n[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";
  // Scaled: a 640 x 360 client shows the 320 x 240 page at 1.5 times, pillarboxed 80 pixels in.
  cfg += scaled ? "[System]\r\nDirect3D=1\r\nDirectSound=0\r\n"
                  "[Window]\r\nResize=1\r\nRestoreBounds=1\r\nWindowLeft=200\r\nWindowTop=150\r\n"
                  "WindowWidth=640\r\nWindowHeight=360\r\n"
                : "[System]\r\nDirect3D=0\r\nDirectSound=0\r\n";
  return cfg;
}

using PointerTest = RealInputTest;

TEST_F(PointerTest, GetpointFollowsEveryMotionInBothModes) {
  struct Motion {
    int client_x, client_y;  // where the pointer goes, from the client area's corner
    int page_x, page_y;      // what getpoint must say
    bool warp;               // put there by another program rather than moved by the mouse
  };
  const struct {
    const char* mode;
    bool scaled;
    int client_w, client_h;
    std::vector<Motion> motions;
  } modes[] = {
      // The view shows the page one to one.
      {"window",
       false,
       320,
       240,
       {{10, 20, 10, 20, true},
        {300, 200, 300, 200, false},
        {-30, -40, -30, -40, true},
        {160, 120, 160, 120, false},
        {7, 9, 7, 9, true}}},
      // Page = (client - viewport corner) x page size / viewport size, truncated toward zero.
      {"scaled",
       true,
       640,
       360,
       {{80, 0, 0, 0, true},
        {230, 90, 100, 60, false},
        {559, 359, 319, 239, true},
        {10, -40, -46, -26, false},
        {400, 300, 213, 200, true}}},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    Game game(dir_ / m.mode, Config(m.scaled), kPointScript);
    ASSERT_TRUE(game.Start(x_.name()));
    // The pointer starts at the screen's centre; cur_setpos moves it and the next getpoint sees it.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("setpos.txt")) == "100 60 2 238"; }))
        << ReadFile(game.Path("setpos.txt"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("edge.txt")) == "done"; }));
    int px = 0, py = 0;
    x_.Pointer(&px, &py);
    EXPECT_EQ(px, XServer::kWidth - 1);
    EXPECT_EQ(py, XServer::kHeight - 1);

    Window frame = 0;
    ASSERT_TRUE(WaitFor([&] { return (frame = x_.FindWindow("RealInput")) != 0; }));
    const Rect client = x_.Geometry(frame);
    EXPECT_EQ(client.width, m.client_w);
    EXPECT_EQ(client.height, m.client_h);
    for (const Motion& mo : m.motions) {
      x_.MovePointer(client.x + mo.client_x, client.y + mo.client_y, mo.warp);
      const std::string want = std::to_string(mo.page_x) + " " + std::to_string(mo.page_y);
      EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("point.txt")) == want; }))
          << (mo.warp ? "pointer put at client " : "pointer moved to client ") << mo.client_x << "," << mo.client_y
          << ": getpoint says " << ReadFile(game.Path("point.txt")) << ", not " << want;
    }
    game.Stop();
  }
}

// With DirectInput, reads the mouse's motion every frame, adds it up in motion.txt, and puts the
// cursor back in the page's middle.
const char kMouseLookScript[] =
    "int m[4];\n"
    "char line[64];\n"
    "int main() {\n"
    "  int x; int y; void* f;\n"
    "  x = 0; y = 0;\n"
    "  cur_setpos(160, 120); getmouse(m);\n"
    "  while (1) {\n"
    "    getmouse(m);\n"
    "    x = x + m[0]; y = y + m[1];\n"
    "    sprintf(line, \"%d %d\", x, y);\n"
    "    f = fopen(\"motion.txt\", \"w\"); fputs(line, f); fclose(f);\n"
    "    cur_setpos(160, 120);\n"
    "    sleep(5);\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

TEST_F(PointerTest, GetmouseCountsTheMouseNotTheCursorPutBack) {
  const std::string config =
      "[General]\r\nTitle=MouseLook\r\nInheritance=0\r\nFileSystem=3\r\nMultiInstance=1\r\n"
      "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirect3D=0\r\nDirectSound=0\r\nDirectInput=1\r\n"
      "[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";
  Game game(dir_ / "look", config, kMouseLookScript);
  ASSERT_TRUE(game.Start(x_.name()));
  Window frame = 0;
  ASSERT_TRUE(WaitFor([&] { return (frame = x_.FindWindow("MouseLook")) != 0; }));
  const Rect client = x_.Geometry(frame);
  const int cx = client.x + 160, cy = client.y + 120;
  ASSERT_TRUE(WaitFor([&] {
    int px = 0, py = 0;
    x_.Pointer(&px, &py);
    return px == cx && py == cy && ReadFile(game.Path("motion.txt")) == "0 0";
  }));
  // Each move starts from where the game put the cursor back; the motions add up.
  const struct {
    int dx, dy;
    const char* total;
  } moves[] = {{30, 0, "30 0"}, {30, -10, "60 -10"}, {-100, 25, "-40 15"}};
  for (const auto& mv : moves) {
    x_.MovePointer(cx + mv.dx, cy + mv.dy);
    EXPECT_TRUE(WaitFor([&] {
      int px = 0, py = 0;
      x_.Pointer(&px, &py);
      return px == cx && py == cy && ReadFile(game.Path("motion.txt")) == mv.total;
    })) << "after a move of "
        << mv.dx << "," << mv.dy << " getmouse added up to " << ReadFile(game.Path("motion.txt")) << ", not "
        << mv.total;
  }
  game.Stop();
}

}  // namespace
}  // namespace real_input
