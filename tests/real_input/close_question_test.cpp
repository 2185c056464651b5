// The close question on a real X server without a window manager, driven as a player drives it:
// the close box, the Esc key. The box opens centred on the game window with the keyboard, and
// closing it gives the keyboard back to the game with no key left held; exit() while the question
// is up ends the game with the usual write-back.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

const char kConfig[] =
    "[General]\r\nTitle=RealInput\r\nInheritance=0\r\nFileSystem=3\r\nMultiInstance=1\r\n"
    "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirect3D=1\r\nDirectSound=0\r\n"
    "[Option]\r\nConfirmation=1\r\n[Script]\r\nLoad=scripts\\main.c\r\n";

// The face colour of the engine's boxes.
constexpr long kBoxFace = 0xF4F4F4;

// "終了確認", the question's caption.
const char kCaption[] = "\xE7\xB5\x82\xE4\xBA\x86\xE7\xA2\xBA\xE8\xAA\x8D";

// The script writes the system file once, changes its copy (only the write-back at close can bring
// the change to the file), then reports what getkey says: 1000 x its result + Esc's down bit.
const char kKeyWatch[] =
    "char save[16];\n"
    "char k[256];\n"
    "char line[64];\n"
    "void put(char* name, char* text) { void* f = fopen(name, \"w\"); fputs(text, f); fclose(f); }\n"
    "int main() {\n"
    "  int r; int last; int seen;\n"
    "  sysfile(\"save.dat\", save, 16);\n"
    "  strcpy(save, \"started\");\n"
    "  sysio(1);\n"
    "  strcpy(save, \"kept at close\");\n"
    "  last = -1; seen = 0;\n"
    "  while (1) {\n"
    "    r = getkey(k);\n"
    "    if (EXIT_ON_QUESTION && r) seen = 1;\n"
    "    if (EXIT_ON_QUESTION && seen && r == 0) exit();\n"
    "    r = r * 1000 + (k[27] & 0x80);\n"
    "    if (r != last) { last = r; sprintf(line, \"%d\", r); put(\"keys.txt\", line); }\n"
    "    sleep(5);\n"
    "  }\n"
    "  return 0;\n"
    "}\n";

std::string Script(bool exit_on_question) {
  return std::string("#define EXIT_ON_QUESTION ") + (exit_on_question ? "1" : "0") + "\n" + kKeyWatch;
}

class CloseQuestionTest : public RealInputTest {
 protected:
  // Starts the game, waits until it runs with the keyboard, and clicks its close box.
  void ClickCloseBox(Game* game, Window* frame) {
    ASSERT_TRUE(game->Start(x_.name()));
    // The script runs once the window is up.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(game->Path("keys.txt")) == "1000"; }))
        << ReadFile(game->Path("keys.txt"));
    ASSERT_TRUE(WaitFor([&] { return (*frame = x_.FindWindow("RealInput")) != 0 && x_.Focus() == *frame; }));
    x_.CloseBox(*frame);
  }

  // The same, and waits for the question's box as it is shown; returns the game window and the box.
  void OpenQuestion(Game* game, Window* frame, Window* box) {
    ASSERT_NO_FATAL_FAILURE(ClickCloseBox(game, frame));
    // The box as it is shown: painted in its face colour.
    ASSERT_TRUE(WaitFor([&] { return (*box = x_.FindWindow(kCaption)) != 0 && x_.Pixel(*box, 4, 4) == kBoxFace; }));
  }
};

TEST_F(CloseQuestionTest, EscCancelsCentredQuestionAndLeavesNoKeyHeld) {
  Game game(dir_ / "esc", kConfig, Script(false));
  Window frame = 0, box = 0;
  ASSERT_NO_FATAL_FAILURE(OpenQuestion(&game, &frame, &box));
  // Centred on the game window, and it has the keyboard.
  const Rect f = x_.Geometry(frame), b = x_.Geometry(box);
  EXPECT_NEAR(b.x + b.width / 2, f.x + f.width / 2, 2) << "box at " << b.x << "," << b.y;
  EXPECT_NEAR(b.y + b.height / 2, f.y + f.height / 2, 2) << "box at " << b.x << "," << b.y;
  EXPECT_TRUE(WaitFor([&] { return x_.Focus() == box; }));
  EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("keys.txt")) == "0"; }));  // no input meanwhile

  // Esc answers on its press: the box is gone before the key comes up.
  x_.Key(XK_Escape, true);
  EXPECT_TRUE(WaitFor([&] { return x_.FindWindow(kCaption) == 0; }));
  x_.Key(XK_Escape, false);
  EXPECT_TRUE(WaitFor([&] { return x_.Focus() == frame; })) << "focus on " << x_.Focus();
  EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("keys.txt")) == "1000"; }))
      << "getkey after the question: " << ReadFile(game.Path("keys.txt"));
  int status = 0;
  EXPECT_FALSE(game.Ended(&status));  // cancelled: the game goes on
}

// Esc pressed the moment the box has the keyboard answers it: the window shown is the one that
// stays (one made again for its renderer after showing would take the key with it).
TEST_F(CloseQuestionTest, EscPressedAsTheQuestionOpensAnswersIt) {
  Game game(dir_ / "quick", kConfig, Script(false));
  ASSERT_TRUE(game.Start(x_.name()));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("keys.txt")) == "1000"; }));
  Window frame = 0, box = 0;
  ASSERT_TRUE(WaitFor([&] { return (frame = x_.FindWindow("RealInput")) != 0 && x_.Focus() == frame; }));
  x_.WatchTopLevels();
  x_.CloseBox(frame);
  ASSERT_TRUE(WaitFor([&] { return (box = x_.FindWindow(kCaption)) != 0 && x_.Focus() == box; }));
  x_.Tap(XK_Escape);
  EXPECT_TRUE(WaitFor([&] { return x_.FindWindow(kCaption) == 0 && x_.Focus() == frame; }))
      << "Esc pressed as the question opened was lost; focus 0x" << std::hex << x_.Focus();
  std::vector<Window> mapped;
  x_.ShownThenDestroyed(&mapped);
  EXPECT_EQ(mapped, std::vector<Window>{box}) << "the box was shown, then made again";
  int status = 0;
  EXPECT_FALSE(game.Ended(&status));
}

TEST_F(CloseQuestionTest, ExitWhileTheQuestionIsUpEndsTheGameWithItsWriteBack) {
  Game game(dir_ / "exit", kConfig, Script(true));
  Window frame = 0;
  ASSERT_NO_FATAL_FAILURE(ClickCloseBox(&game, &frame));
  // The script calls exit() as soon as getkey says the question took the input, which can be
  // before the box is painted, or found at all: the box is not waited for.
  int status = 0;
  const bool ended = WaitFor([&] { return game.Ended(&status); });
  ASSERT_TRUE(ended) << "the game did not end after exit() (question still open: " << (x_.FindWindow(kCaption) != 0)
                     << ")";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(game.Path("save.dat")).substr(0, 13), "kept at close");
  const std::string cfg = ReadFile(game.Path("game.cfg"));
  EXPECT_NE(cfg.find("WindowWidth=320"), std::string::npos) << cfg;  // a windowed run's write-back
}

}  // namespace
}  // namespace real_input
