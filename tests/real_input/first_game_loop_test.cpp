// The game-loop example of docs/first-game.md, played with real keys: a held Right arrow moves the
// square, a typed letter is logged by key_get, and Esc ends the game with status 0.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

const char kConfig[] =
    "[General]\r\nTitle=FirstLoop\r\nFileSystem=3\r\nDebugMode=1\r\nMultiInstance=1\r\n"
    "[Screen]\r\nWidth=640\r\nHeight=480\r\n[System]\r\nDirectSound=0\r\n"
    "[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";

// The guide's fenced C block that holds `text`.
std::string GuideExample(const std::string& text) {
  const std::string guide = ReadFile(fs::path(ENGINE_SOURCE_DIR) / "docs" / "first-game.md");
  const size_t at = guide.find(text);
  if (at == std::string::npos) return "";
  const size_t start = guide.rfind("```c\n", at);
  const size_t end = guide.find("\n```", at);
  if (start == std::string::npos || end == std::string::npos) return "";
  return guide.substr(start + 5, end + 1 - (start + 5));
}

class FirstGameLoopTest : public RealInputTest {};

TEST_F(FirstGameLoopTest, ArrowsMoveTypedKeysAreLoggedEscEnds) {
  const std::string example = GuideExample("#define FRAME_MS");
  ASSERT_NE(example, "") << "first-game.md has the game-loop example";
  Game game(dir_ / "game", kConfig, example);
  ASSERT_TRUE(game.Start(x_.name(), true));
  Window frame = 0;
  ASSERT_TRUE(WaitFor([&] { return (frame = x_.FindWindow("FirstLoop")) != 0 && x_.Focus() == frame; }));
  // The 32-pixel green square starts at x = 100, y = 200 of the page (shown 1:1 in the window).
  constexpr long kGreen = 0x00FF00;
  // The page shows a moment after the window.
  ASSERT_TRUE(WaitFor([&] { return x_.Pixel(frame = x_.FindWindow("FirstLoop"), 116, 216) == kGreen; }));
  // The x of the square's left edge on the page, -1 when no whole square shows on its row.
  auto square_x = [&] {
    const std::vector<long> row = x_.Row(frame, 216, 640);
    for (size_t x = 0; x + 32 <= row.size(); x++)
      if (row[x] == kGreen && row[x + 31] == kGreen) return static_cast<int>(x);
    return -1;
  };
  // Held, Right moves it 4 pixels a frame; it is let go once the square has left its start, so
  // the square stops wherever it was by then (it passes any one place in a few frames: a single
  // pixel looked at could be missed on a loaded machine).
  x_.Key(XK_Right, true);
  EXPECT_TRUE(WaitFor([&] { return square_x() > 100; }));
  x_.Key(XK_Right, false);
  int x = -1;
  EXPECT_TRUE(WaitFor([&] { return (x = square_x()) > 100 && (x - 100) % 4 == 0; })) << "square at x = " << x;
  x_.Tap(XK_a);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(game.Path("stdout.txt")).find("typed a\n") != std::string::npos; }))
      << ReadFile(game.Path("stdout.txt"));
  // getkey sees only a key held when it is called: Esc is held until the game has ended.
  x_.Key(XK_Escape, true);
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return game.Ended(&status); }));
  x_.Key(XK_Escape, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace real_input
