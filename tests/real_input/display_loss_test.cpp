// The X server going away under a running game (stopped, crashed, the session ended): the game
// closes as the player closes it, with the usual write-back of the system file and the
// configuration, one line on stderr that says why, and exit status 1; never an abort.
#include "tests/real_input/x_session.h"

namespace real_input {
namespace {

// MultiInstance is left at its default: the running game holds the instance lock (whose listener
// thread made the old exit inside Xlib abort). The question is asked on a close: none must be.
const char kConfig[] =
    "[General]\r\nTitle=DisplayLoss\r\nInheritance=0\r\nFileSystem=3\r\n"
    "[Screen]\r\nWidth=320\r\nHeight=240\r\n[System]\r\nDirect3D=1\r\nDirectSound=0\r\n"
    "[Option]\r\nConfirmation=1\r\n[Script]\r\nLoad=scripts\\main.c\r\n";

// The script writes the system file once and changes its copy (only the write-back at the end can
// bring the change to the file), says it runs, then idles, or asks the UI thread for the keys all
// the time.
const char kScript[] =
    "char save[16];\n"
    "char k[256];\n"
    "int main() {\n"
    "  void* f;\n"
    "  sysfile(\"save.dat\", save, 16);\n"
    "  strcpy(save, \"started\");\n"
    "  sysio(1);\n"
    "  strcpy(save, \"kept at close\");\n"
    "  f = fopen(\"ready.txt\", \"w\"); fputs(\"1\", f); fclose(f);\n"
    "  while (1) { if (ASK_KEYS) getkey(k); else sleep(20); }\n"
    "  return 0;\n"
    "}\n";

struct LossCase {
  const char* what;
  const char* folder;
  bool ask_keys;  // requests to the UI thread all the time
};

const LossCase kCases[] = {
    {"an idle script", "idle", false},
    {"a script asking for the keys all the time", "keys", true},
};

using DisplayLossTest = RealInputTest;

TEST_F(DisplayLossTest, GameClosesWithItsWriteBackAndSaysWhy) {
  for (const LossCase& c : kCases) {
    SCOPED_TRACE(c.what);
    XServer x;
    std::string why;
    ASSERT_TRUE(x.Start(&why)) << why;
    Game game(dir_ / c.folder, kConfig, std::string("#define ASK_KEYS ") + (c.ask_keys ? "1" : "0") + "\n" + kScript);
    ASSERT_TRUE(game.Start(x.name(), true));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(game.Path("ready.txt")) == "1"; }));
    ASSERT_TRUE(WaitFor([&] { return x.FindWindow("DisplayLoss") != 0; }));

    x.Kill();
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return game.Ended(&status); })) << "the game went on without its display";
    const std::string err = ReadFile(game.Path("stderr.txt"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << err;
    EXPECT_NE(err.find("The connection to the display " + x.name() + " broke: the game closes."), std::string::npos)
        << err;
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(game.Path("save.dat")).substr(0, 13), "kept at close");
    const std::string cfg = ReadFile(game.Path("game.cfg"));
    EXPECT_NE(cfg.find("WindowWidth=320"), std::string::npos) << cfg;  // a windowed run's write-back
  }
}

}  // namespace
}  // namespace real_input
