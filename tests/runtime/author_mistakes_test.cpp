// The mistakes a new author makes, one small script each, and everything the author is shown for
// it by scriptc --run: the compiler's message with its file, line and marked source line; a
// run-time error's place and box; and the line of the builtin call whose service showed a box.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fs/archive_writer.h"
#include "platform/encoding.h"
#include "tests/support/headless_engine.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::WriteFile;

struct Mistake {
  const char* what;
  const char* main_c;  // UTF-8; lines count from 1
  int status;          // 0 ran, 124 run-time error, 125 compile error
  const char* err;     // all of stderr (UTF-8)
  const char* out;     // all of stdout: the log_out lines
  const char* cfg = nullptr;  // configure.cfg beside the script, when the case needs one
};

const Mistake kMistakes[] = {
    // The compiler sees the missing ';' at the next token, on the next line, and goes on.
    {"a missing semicolon",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int x;\n"
     "  x = 1\n"
     "  log_out(\"x %d\", x);\n"
     "  return 0;\n"
     "}\n",
     0, "main.c(5) : ';' がありません\n", "x 1\n"},
    {"an undeclared name",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int x;\n"
     "  x = y + 1;\n"
     "  return x;\n"
     "}\n",
     125,
     "main.c(4) : 定義されていない文字列です。\n  x = y + ■1;\n"
     "main.c(4) : y is declared nowhere: a misspelled name, or a variable or macro not defined\n",
     ""},
    // Within a macro the marked line shows only the macro's use: the note names what is unknown.
    {"an unknown name inside a macro",
     "#include \"builtins.h\"\n"
     "int zero;\n"
     "#define CHECK(c) if (!(c)) zero = __LINE__\n"
     "int main() {\n"
     "  CHECK(zero == 0);\n"
     "  return 0;\n"
     "}\n",
     125,
     "main.c(5) : 定義されていない文字列です。\n  CHECK(zero == 0);■\n"
     "main.c(5) : __LINE__ is declared nowhere: a misspelled name, or a variable or macro not defined\n",
     ""},
    // Arguments are never converted: the compile goes on, and a note names each argument whose
    // bits are not what the builtin's parameter wants (0 is the same either way).
    {"an int given to a float parameter, a float to an int one",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int n;\n"
     "  float f;\n"
     "  n = 4;\n"
     "  f = 2.5;\n"
     "  log_out(\"%d %d\", (int)sqrt(n), (int)sqrt(4.0));\n"
     "  log_out(\"%d\", abs(f) == 0x40200000);\n"
     "  log_out(\"%d\", (int)pow(2.0, 0));\n"
     "  return 0;\n"
     "}\n",
     0,
     "main.c(7) : argument 1 of sqrt is an int where a float is wanted: arguments are not converted, so it "
     "passes the int's bit pattern, a tiny float (write 200.0 for 200, or (float)n)\n"
     "main.c(8) : argument 1 of abs is a float where an int is wanted: arguments are not converted, so it "
     "passes the float's bit pattern, a huge number (write (int)x)\n",
     "0 2\n1\n1\n"},
    {"a type used as a value",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int n;\n"
     "  n = RECT;\n"
     "  return n;\n"
     "}\n",
     125,
     "main.c(4) : 定義されていない文字列です。\n  n = RECT;■\n"
     "main.c(4) : RECT is no variable or function: it names a type, member, label or keyword\n",
     ""},
    // The message names no place; the note after it names the first call.
    {"a function called but never written",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  draw_ship(3);\n"
     "  return 0;\n"
     "}\n",
     125,
     "draw_ship 関数は定義されていません。\n"
     "main.c(3) : draw_ship is used here, but no function of that name is written: a misspelled builtin, or a "
     "function declared without its body\n",
     ""},
    {"a builtin given too few arguments (scriptc runs with DebugMode)",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  gclear(0, 0);\n"
     "  log_out(\"after\");\n"
     "  return 0;\n"
     "}\n",
     124, "main.c(3) : main() : gclear - 引数の数が違います。\nERROR : Error: gclear - 引数の数が違います。\n", ""},
    {"a record assigned to an int",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  RECT r;\n"
     "  int x;\n"
     "  x = r;\n"
     "  return 0;\n"
     "}\n",
     125, "main.c(5) : 型の指定が間違っています。\n  x = r;■\n", ""},
    {"an unterminated string",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  log_out(\"hello);\n"
     "  return 0;\n"
     "}\n",
     125, "main.c(3) : 文字列は一行内に記述してください。\n  log_out(\"hello);■\n", ""},
    // The file ends inside the comment: the compiler can only name the end.
    {"an unterminated comment",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  /* a comment that never ends\n"
     "  log_out(\"hello\");\n"
     "  return 0;\n"
     "}\n",
     125, "main.c(6) : コンパイル途中で EOF が現れました。\n■\n", ""},
    {"a missing closing brace",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int i;\n"
     "  for (i = 0; i < 3; i++) {\n"
     "    log_out(\"%d\", i);\n"
     "  return 0;\n"
     "}\n",
     125, "main.c(7) : コンパイル途中で EOF が現れました。\n■\n", ""},
    // The message names the file that could not be opened, at line 0.
    {"a missing include file",
     "#include \"builtins.h\"\n"
     "#include \"missing.h\"\n"
     "int main() {\n"
     "  return 0;\n"
     "}\n",
     125, "missing.h(0) : ファイルのオープンに失敗しました。\n", ""},
    {"a division by zero at run time",
     "#include \"builtins.h\"\n"
     "int zero;\n"
     "int half(int a) {\n"
     "  return a / zero;\n"
     "}\n"
     "int main() {\n"
     "  log_out(\"before\");\n"
     "  half(4);\n"
     "  log_out(\"after\");\n"
     "  return 0;\n"
     "}\n",
     124, "main.c(4) : half() : ０で除算しました\nERROR : Error: ０で除算しました\n", "before\n"},
    {"an array index far out of range",
     "#include \"builtins.h\"\n"
     "int a[4];\n"
     "int main() {\n"
     "  int i;\n"
     "  for (i = 0; i < 100000000; i += 1000) a[i] = 1;\n"
     "  return 0;\n"
     "}\n",
     124,
     "main.c(5) : main() : 不正なメモリアドレスを参照しました\nERROR : Error: "
     "不正なメモリアドレスを参照しました\n",
     ""},
    {"a store through a null pointer",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int* p;\n"
     "  p = 0;\n"
     "  *p = 5;\n"
     "  return 0;\n"
     "}\n",
     124,
     "main.c(5) : main() : 不正なメモリアドレスを参照しました\nERROR : Error: "
     "不正なメモリアドレスを参照しました\n",
     ""},
    // The stack is checked where a function starts.
    {"runaway recursion",
     "#include \"builtins.h\"\n"
     "int down(int n) {\n"
     "  return down(n + 1) + 1;\n"
     "}\n"
     "int main() {\n"
     "  return down(0);\n"
     "}\n",
     124, "main.c(2) : down() : スタック領域をオーバーしました\nERROR : Error: スタック領域をオーバーしました\n", ""},
    // A service's box does not stop the script; the line that called the builtin is named beside it.
    {"a missing picture",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  log_out(\"gload %d\", gload(1, \"data\\\\ship.png\"));\n"
     "  return 0;\n"
     "}\n",
     0,
     "main.c(3) : main() : LoadPlane : 画像ファイルの読み込みに失敗しました。 File : data\\ship.png\n"
     "ERROR : Error: LoadPlane : 画像ファイルの読み込みに失敗しました。\nFile : data\\ship.png\n",
     "gload 0\n"},
    // Slots past the table make the builtin answer 0 without a box; a page out of range has its box.
    {"plane slots out of range",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  log_out(\"gclear %d\", gclear(5000, 0, 0));\n"
     "  log_out(\"gfill %d\", gfill(3000, 0, 0, 5, 5, 0xFFFFFFFF));\n"
     "  log_out(\"vpage %d\", vpage(2000));\n"
     "  return 0;\n"
     "}\n",
     0,
     "main.c(5) : main() : SetViewPage : パラメータが範囲外です。\n"
     "ERROR : Error: SetViewPage : パラメータが範囲外です。\n",
     "gclear 0\ngfill 0\nvpage 0\n"},
    {"a plane too large to make",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int ok;\n"
     "  ok = galloc(3, 100000, 100000, 32);\n"
     "  log_out(\"galloc %d\", ok);\n"
     "  return 0;\n"
     "}\n",
     0,
     "main.c(4) : main() : CreatePlane : 仮想画面の作成に失敗しました。\n"
     "ERROR : Error: CreatePlane : 仮想画面の作成に失敗しました。\n",
     "galloc 0\n"},
    // The movie service runs on the window's thread: the box still names the calling line.
    {"a missing movie",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int ok;\n"
     "  ok = media_open(\"intro.avi\");\n"
     "  log_out(\"media_open %d\", ok);\n"
     "  return 0;\n"
     "}\n",
     0,
     "main.c(4) : main() : レンダーファイルのオープンに失敗しました。\n"
     "ERROR : Error: レンダーファイルのオープンに失敗しました。\n",
     "media_open 0\n"},
    // Most loaders only answer 0 for a missing file; [General] Error=2 names each file that could
    // not be opened, with the line that asked for it.
    {"a missing sound",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  log_out(\"snd_load %d\", snd_load(0, \"data\\\\hit.wav\"));\n"
     "  return 0;\n"
     "}\n",
     0, "", "snd_load 0\n"},
    {"a missing sound with [General] Error=2",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  log_out(\"snd_load %d\", snd_load(0, \"data\\\\hit.wav\"));\n"
     "  return 0;\n"
     "}\n",
     0,
     "main.c(3) : main() : ファイルのオープンに失敗しました。FILE - data\\hit.wav\n"
     "ERROR : Error: ファイルのオープンに失敗しました。FILE - data\\hit.wav\n",
     "snd_load 0\n", "[General]\nError=2\n"},
};

// `scriptc --run main.c` in dir, with stdout in out.txt and stderr in err.txt: its exit status, or
// -1 when it did not exit.
int RunScriptcIn(const std::string& tool, const fs::path& dir) {
  const std::string cmd = tool + " --run " + (dir / "main.c").string() + " >" + (dir / "out.txt").string() + " 2>" +
                          (dir / "err.txt").string();
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(AuthorMistakes, EachShowsItsMessageAndPlace) {
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!fs::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  test_support::ScratchDir scratch("author_mistakes");
  const fs::path dir = scratch.path();
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", dir / "builtins.h");
  for (const Mistake& m : kMistakes) {
    SCOPED_TRACE(m.what);
    WriteFile(dir / "main.c", Utf8ToSjis(m.main_c));
    fs::remove(dir / "configure.cfg");
    if (m.cfg) WriteFile(dir / "configure.cfg", m.cfg);
    EXPECT_EQ(RunScriptcIn(tool, dir), m.status);
    EXPECT_EQ(ReadFile(dir / "err.txt"), m.err);
    EXPECT_EQ(ReadFile(dir / "out.txt"), m.out);
  }
}

// A start script that does not open: the message names the file alone, so a note on stderr says
// why when the file system can tell (loose files that [General] FileSystem does not read, a damaged
// archive, an archive without the script), or, for [Script] Load=scripts/main.c, that only a '\\'
// makes a script folder, so the includes beside it are looked for beside the executable.
TEST(AuthorMistakes, AStartScriptThatDoesNotOpenSaysWhy) {
  const fs::path engine = fs::path(ENGINE_BINARY_DIR) / "bin" / "engine";
  if (!fs::exists(engine)) FAIL() << "the engine is not built: the test's target depends on it";
  const std::string main_c = "#include \"builtins.h\"\nint main() {\n  return 0;\n}\n";
  const std::string header = ReadFile(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h");
  const std::string open_failed = "(0) : ファイルのオープンに失敗しました。\n";
  enum Layout { kLoose, kArchive, kDamagedArchive, kArchiveWithoutMain };
  struct {
    const char* what;
    const char* load;
    int file_system;
    Layout layout;
    int status;
    std::string err;
  } cases[] = {
      {"loose scripts", "scripts\\main.c", 3, kLoose, 0, ""},
      {"packed scripts", "scripts\\main.c", 1, kArchive, 0, ""},
      {"a folder named with '/'", "scripts/main.c", 3, kLoose, 125,
       "builtins.h" + open_failed +
           "builtins.h(0) : includes are looked for in the script folder, here the executable's folder, not beside "
           "scripts/main.c: only a '\\' in [Script] Load makes a script folder (scripts\\main.c)\n"},
      {"loose scripts read as archives only", "scripts\\main.c", 1, kLoose, 125,
       "scripts\\main.c" + open_failed +
           "scripts\\main.c(0) : the loose file is there, but [General] FileSystem=1 reads archives only: "
           "FileSystem=3 reads loose files first\n"},
      {"a damaged archive", "scripts\\main.c", 1, kDamagedArchive, 125,
       "scripts\\main.c" + open_failed +
           "scripts\\main.c(0) : scripts.bin is damaged or not an archive (arcpack list scripts.bin says more)\n"},
      {"an archive without the script", "scripts\\main.c", 1, kArchiveWithoutMain, 125,
       "scripts\\main.c" + open_failed +
           "scripts\\main.c(0) : scripts.bin holds no member main.c (arcpack list scripts.bin)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ScratchDir scratch("author_mistakes_open");
    const fs::path dir = scratch.path();
    fs::copy_file(engine, dir / "game.bin");
    if (c.layout == kLoose) {
      WriteFile(dir / "scripts" / "main.c", main_c);
      WriteFile(dir / "scripts" / "builtins.h", header);
    } else {
      std::vector<ArchiveInput> members(2);
      members[0].name = c.layout == kArchiveWithoutMain ? "start.c" : "main.c";
      members[0].data.assign(main_c.begin(), main_c.end());
      members[1].name = "builtins.h";
      members[1].data.assign(header.begin(), header.end());
      std::string error;
      ASSERT_EQ(WriteArchive((dir / "scripts.bin").c_str(), &members, &error), 1) << error;
      if (c.layout == kDamagedArchive) fs::resize_file(dir / "scripts.bin", 12);
    }
    WriteFile(dir / "game.cfg", std::string("[General]\nFileSystem=") + std::to_string(c.file_system) +
                                    "\n[Script]\nLoad=" + c.load + "\n");
    const int status = test_support::RunHeadlessEngine((dir / "game.bin").string(), dir.string(),
                                                       (dir / "out.txt").string(), (dir / "err.txt").string());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ReadFile(dir / "err.txt"), c.err);
  }
}

// A data file that does not open from an archive: with [General] Error=2 the message's place on
// stderr says why beside it, as for a start script: the archive holds no such member, or holds it
// with the other separator (a loose "data/img/a.txt" opens; packed, its member is "img\a.txt").
TEST(AuthorMistakes, ADataFileMissingFromAnArchiveSaysWhy) {
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!fs::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  test_support::ScratchDir scratch("author_mistakes_member");
  const fs::path dir = scratch.path();
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", dir / "builtins.h");
  std::vector<ArchiveInput> members(1);
  members[0].name = "img\\a.txt";
  members[0].data = {'h', 'i'};
  std::string error;
  ASSERT_EQ(WriteArchive((dir / "data.bin").c_str(), &members, &error), 1) << error;
  WriteFile(dir / "configure.cfg", "[General]\nError=2\n");
  WriteFile(dir / "main.c",
            "#include \"builtins.h\"\n"
            "int main() {\n"
            "  log_out(\"%d\", pack_open(\"data\\\\img\\\\a.txt\") != 0);\n"
            "  log_out(\"%d\", pack_open(\"data/img/a.txt\"));\n"
            "  log_out(\"%d\", pack_open(\"data\\\\img\\\\b.txt\"));\n"
            "  return 0;\n"
            "}\n");
  EXPECT_EQ(RunScriptcIn(tool, dir), 0);
  EXPECT_EQ(ReadFile(dir / "out.txt"), "1\n0\n0\n");
  EXPECT_EQ(ReadFile(dir / "err.txt"),
            "main.c(4) : main() : ファイルのオープンに失敗しました。FILE - data/img/a.txt (data.bin holds img\\a.txt, "
            "not img/a.txt: '\\' and '/' in a member's name are compared as written)\n"
            "ERROR : Error: ファイルのオープンに失敗しました。FILE - data/img/a.txt\n"
            "main.c(5) : main() : ファイルのオープンに失敗しました。FILE - data\\img\\b.txt (data.bin holds no member "
            "img\\b.txt (arcpack list data.bin))\n"
            "ERROR : Error: ファイルのオープンに失敗しました。FILE - data\\img\\b.txt\n");
}

}  // namespace
