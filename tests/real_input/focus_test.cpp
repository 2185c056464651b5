// The keyboard after another game's window closed, on an X server without a window manager:
// nobody hands it back, so a click on the game takes it.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

std::string Config(const std::string& title, const char* more = "") {
  return "[General]\r\nTitle=" + title + "\r\n" + more +
         "Inheritance=0\r\nFileSystem=3\r\nMultiInstance=1\r\n"
         "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirectSound=0\r\n"
         "[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";
}

// Writes "ready" once its key buffer is empty, then every code key_get gives, to keys.txt.
const char kScript[] =
    "char text[256];\n"
    "void put() { void* f = fopen(\"keys.txt\", \"w\"); fputs(text, f); fclose(f); }\n"
    "int main() {\n"
    "  int c;\n"
    "  key_init();\n"
    "  strcpy(text, \"ready\");\n"
    "  put();\n"
    "  while (1) {\n"
    "    while ((c = key_get()) != 0) {\n"
    "      sprintf(text + strlen(text), \" %d\", c);\n"
    "      put();\n"
    "    }\n"
    "    sleep(5);\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

class FocusTest : public RealInputTest {
 protected:
  // Starts the game and waits until it reads keys and its window, *frame, has the keyboard.
  void StartWithKeyboard(Game* game, const std::string& title, Window* frame) {
    ASSERT_TRUE(game->Start(x_.name()));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(game->Path("keys.txt")) == "ready"; }));
    ASSERT_TRUE(WaitFor([&] { return (*frame = x_.FindWindow(title)) != 0 && x_.Focus() == *frame; }));
  }
  // Types "a" and waits for the game to read it, its first key.
  void TypeA(Game* game) {
    x_.Tap(XK_a);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(game->Path("keys.txt")) == "ready 97"; }))
        << ReadFile(game->Path("keys.txt"));
  }
};

TEST_F(FocusTest, AClickTakesBackTheKeyboardAnotherGameLeftNowhere) {
  Game first(dir_ / "first", Config("First"), kScript);
  Window frame = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithKeyboard(&first, "First", &frame));

  // A second game takes the keyboard, then goes away; the keyboard goes nowhere.
  Game second(dir_ / "second", Config("Second"), kScript);
  Window other = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithKeyboard(&second, "Second", &other));
  second.Stop();
  ASSERT_TRUE(WaitFor([&] { return x_.Focus() != other; }));

  const Rect r = x_.Geometry(frame);
  x_.MovePointer(r.x + r.width / 2, r.y + r.height / 2);
  XTestFakeButtonEvent(x_.display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(x_.display(), 1, False, CurrentTime);
  XSync(x_.display(), False);
  EXPECT_TRUE(WaitFor([&] { return x_.Focus() == frame; })) << "focus 0x" << std::hex << x_.Focus();
  TypeA(&first);
  first.Stop();
}

// The Debug Output window takes the keyboard when F8 shows it; closed with Esc it hands it back.
TEST_F(FocusTest, ClosingDebugOutputGivesTheKeyboardBack) {
  Game game(dir_ / "game", Config("Debugged", "DebugMode=1\r\n"), kScript);
  Window frame = 0, debug = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithKeyboard(&game, "Debugged", &frame));
  x_.Tap(XK_F8);
  // The dialog has the keyboard and shows its white list.
  ASSERT_TRUE(WaitFor([&] {
    debug = x_.FindWindow("Debug Output");
    return debug != 0 && x_.Focus() == debug && x_.Pixel(debug, 30, 30) == 0xFFFFFF;
  }));
  x_.Tap(XK_Escape);
  EXPECT_TRUE(WaitFor([&] { return x_.Focus() == frame; })) << "focus 0x" << std::hex << x_.Focus();
  TypeA(&game);
  game.Stop();
}

// A key pressed as soon as Debug Output has the keyboard reaches it: the window it first shows is
// the one it keeps (a window made again for its renderer after showing would take the key with it).
TEST_F(FocusTest, AKeyPressedAsDebugOutputOpensReachesIt) {
  Game game(dir_ / "game", Config("Debugged", "DebugMode=1\r\n"), kScript);
  Window frame = 0, debug = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithKeyboard(&game, "Debugged", &frame));
  x_.WatchTopLevels();
  x_.Tap(XK_F8);
  ASSERT_TRUE(WaitFor([&] { return (debug = x_.FindWindow("Debug Output")) != 0 && x_.Focus() == debug; }));
  x_.Tap(XK_Escape);
  EXPECT_TRUE(WaitFor([&] { return x_.FindWindow("Debug Output") == 0 && x_.Focus() == frame; }))
      << "Esc pressed as the dialog opened was lost; focus 0x" << std::hex << x_.Focus();
  std::vector<Window> mapped;
  EXPECT_TRUE(x_.ShownThenDestroyed(&mapped).empty()) << "the dialog was shown, then made again";
  EXPECT_EQ(mapped, std::vector<Window>{debug});
  TypeA(&game);
  game.Stop();
}

// The game's window appears once: the window the player first sees, and types into, is the one
// the game draws in (not one that vanishes when the picture's renderer is made).
TEST_F(FocusTest, TheGameWindowIsShownOnce) {
  x_.WatchTopLevels();
  Game game(dir_ / "game", Config("Once"), kScript);
  Window frame = 0;
  ASSERT_NO_FATAL_FAILURE(StartWithKeyboard(&game, "Once", &frame));
  std::vector<Window> mapped;
  EXPECT_TRUE(x_.ShownThenDestroyed(&mapped).empty()) << "the game's window was shown, then made again";
  EXPECT_EQ(mapped, std::vector<Window>{frame});
  game.Stop();
}

// Debug Output is a window of the game: while it has the keyboard the game stays the active
// application, so a game that pauses when it is not (GlobalFocus=0) runs on, and reads the
// mouse over its window and the keys typed.
TEST_F(FocusTest, TheGameRunsAndReadsInputWhileDebugOutputHasTheKeyboard) {
  const char script[] =
      "int p[4];\n"
      "char keys[256];\n"
      "char line[64];\n"
      "int main() {\n"
      "  void* f;\n"
      "  while (1) {\n"
      "    getpoint(p);\n"
      "    getkey(keys);\n"
      "    sprintf(line, \"%d %d %d\", p[0], p[1], keys[VK_SHIFT] & 0x80);\n"
      "    f = fopen(\"input.txt\", \"w\"); fputs(line, f); fclose(f);\n"
      "    sleep(5);\n"
      "  }\n"
      "  return 0;\n"
      "}\n";
  std::string config = Config("Debugged", "DebugMode=1\r\n");
  config.replace(config.find("[Option]\r\n"), 10, "[Option]\r\nGlobalFocus=0\r\n");
  Game game(dir_ / "game", config, script);
  ASSERT_TRUE(game.Start(x_.name()));
  Window frame = 0, debug = 0;
  ASSERT_TRUE(WaitFor([&] { return (frame = x_.FindWindow("Debugged")) != 0 && x_.Focus() == frame; }));
  const Rect client = x_.Geometry(frame);
  x_.MovePointer(client.x + 10, client.y + 20);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("input.txt")) == "10 20 0"; }))
      << ReadFile(game.Path("input.txt"));
  x_.Tap(XK_F8);
  ASSERT_TRUE(WaitFor([&] { return (debug = x_.FindWindow("Debug Output")) != 0 && x_.Focus() == debug; }));
  x_.MovePointer(client.x + 100, client.y + 50);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("input.txt")) == "100 50 0"; }))
      << "with Debug Output open the game read " << ReadFile(game.Path("input.txt"));
  x_.Key(XK_Shift_L, true);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("input.txt")) == "100 50 128"; }))
      << "a key held with Debug Output open: the game read " << ReadFile(game.Path("input.txt"));
  x_.Key(XK_Shift_L, false);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("input.txt")) == "100 50 0"; }));
  game.Stop();
}

}  // namespace
}  // namespace real_input
