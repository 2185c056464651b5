// The close box of a windowed game, clicked on a real X server: the game ends with its write-back
// in the places the script named them, though it moved the current folder after naming its save.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

const char kConfig[] =
    "[General]\r\nTitle=CloseBox\r\nInheritance=0\r\nFileSystem=3\r\nMultiInstance=1\r\n"
    "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirect3D=1\r\nDirectSound=0\r\n"
    "[Option]\r\nConfirmation=0\r\n[Script]\r\nLoad=scripts\\main.c\r\n";

// Names the save in the game folder, moves into sub (which holds a file of the same name), leaves
// a file open there with unflushed text, changes its save and waits for the close.
const char kScript[] =
    "char save[16];\n"
    "int main() {\n"
    "  void* f;\n"
    "  sysfile(\"save.dat\", save, 16);\n"
    "  strcpy(save, \"started\");\n"
    "  sysio(1);\n"
    "  dir_setcur(\"sub\");\n"
    "  strcpy(save, \"kept at close\");\n"
    "  f = fopen(\"journal.txt\", \"w\");\n"
    "  fputs(\"left open\", f);\n"
    "  f = fopen(\"ready.txt\", \"w\");\n"
    "  fputs(\"ready\", f);\n"
    "  fclose(f);\n"
    "  while (1) sleep(20);\n"
    "  return 0;\n"
    "}\n";

using CloseBoxWriteBackTest = RealInputTest;

TEST_F(CloseBoxWriteBackTest, SaveAndOpenFilesAreWrittenWhereTheyWereNamed) {
  Game game(dir_ / "game", kConfig, kScript);
  fs::create_directories(dir_ / "game" / "sub");
  WriteFile(dir_ / "game" / "sub" / "save.dat", "decoy");
  ASSERT_TRUE(game.Start(x_.name(), true));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("sub/ready.txt")) == "ready"; }))
      << ReadFile(game.Path("stderr.txt"));
  Window frame = 0;
  ASSERT_TRUE(WaitFor([&] { return (frame = x_.FindWindow("CloseBox")) != 0; }));
  x_.CloseBox(frame);
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return game.Ended(&status); })) << "the game did not end after its close box";
  const std::string err = ReadFile(game.Path("stderr.txt"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << err;
  EXPECT_EQ(ReadFile(game.Path("save.dat")).substr(0, 13), "kept at close");
  EXPECT_EQ(ReadFile(game.Path("sub/save.dat")), "decoy");
  EXPECT_EQ(ReadFile(game.Path("sub/journal.txt")), "left open");
  EXPECT_NE(ReadFile(game.Path("game.cfg")).find("WindowWidth=320"), std::string::npos);
  EXPECT_EQ(err.find("could not be written"), std::string::npos) << err;
}

}  // namespace
}  // namespace real_input
