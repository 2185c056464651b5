// key_get as first-game.md describes it, with keys pressed on a real X server: the keys that type
// give their codes (Enter 13, Esc 27, Space 32, letters as typed, Backspace 8, Tab 9), arrows and
// function keys give nothing, and getkey sees the arrow held.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

const char kConfig[] =
    "[General]\r\nTitle=KeyGet\r\nInheritance=0\r\nFileSystem=3\r\nMultiInstance=1\r\n"
    "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirectSound=0\r\n"
    "[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";

// Writes every code key_get gives, and "L" once getkey has seen Left held, to keys.txt; a "z" ends.
// "ready" is written only after key_init, which empties the key buffer: a key pressed once the
// test has seen it must not be thrown away.
const char kScript[] =
    "char k[256];\n"
    "char text[256];\n"
    "void put() { void* f = fopen(\"keys.txt\", \"w\"); fputs(text, f); fclose(f); }\n"
    "int main() {\n"
    "  int c, left;\n"
    "  key_init();\n"
    "  strcpy(text, \"ready\");\n"
    "  put();\n"
    "  left = 0;\n"
    "  while (1) {\n"
    "    while ((c = key_get()) != 0) {\n"
    "      sprintf(text + strlen(text), \" %d\", c);\n"
    "      put();\n"
    "    }\n"
    "    getkey(k);\n"
    "    if ((k[VK_LEFT] & KEY_DOWN) && !left) {\n"
    "      left = 1;\n"
    "      strcat(text, \" L\");\n"
    "      put();\n"
    "    }\n"
    "    sleep(5);\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

class KeyGetTest : public RealInputTest {};

TEST_F(KeyGetTest, TypingKeysGiveTheirCodesArrowsAndFunctionKeysNothing) {
  Game game(dir_ / "game", kConfig, kScript);
  ASSERT_TRUE(game.Start(x_.name()));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("keys.txt")) == "ready"; }));
  Window frame = 0;
  ASSERT_TRUE(WaitFor([&] { return (frame = x_.FindWindow("KeyGet")) != 0 && x_.Focus() == frame; }));
  // Each key is pressed and let go, and the script has seen it before the next: held keys repeat.
  std::string expected = "ready";
  auto tap = [&](KeySym key, const char* code) {
    x_.Tap(key);
    if (code) {
      expected += std::string(" ") + code;
      ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("keys.txt")) == expected; }))
          << ReadFile(game.Path("keys.txt")) << " (expected " << expected << ")";
    }
  };
  tap(XK_Return, "13");
  tap(XK_Escape, "27");
  tap(XK_space, "32");
  tap(XK_a, "97");
  tap(XK_BackSpace, "8");
  tap(XK_Tab, "9");
  // Typing nothing: whatever they gave would stand before the 122 of the z that follows.
  tap(XK_Right, nullptr);
  tap(XK_Up, nullptr);
  tap(XK_F1, nullptr);
  tap(XK_z, "122");
  // An arrow is read with getkey while it is held.
  x_.Key(XK_Left, true);
  expected += " L";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("keys.txt")) == expected; })) << ReadFile(game.Path("keys.txt"));
  x_.Key(XK_Left, false);
  game.Stop();
}

}  // namespace
}  // namespace real_input
