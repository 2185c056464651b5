// What an author sees on stderr: each diagnostic once per compile (scriptc measures, then emits),
// and a note when a source was saved as UTF-8 instead of Shift_JIS.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script/compiler/source_encoding.h"
#include "tests/compiler/compile_helper.h"

namespace compiler_test {
namespace {

struct ToolRun {
  int status = -1;
  std::string err;
};

// Runs scriptc on text saved as NAME in a folder of its own (bytes written as given).
ToolRun RunScriptc(const std::string& name, const std::string& bytes, const char* flags = "") {
  namespace fs = std::filesystem;
  ToolRun out;
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!fs::exists(tool)) return out;
  fs::path dir = fs::temp_directory_path() / ("stderr_report_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
  std::string cmd = tool + " " + flags + " " + (dir / name).string() + " >/dev/null 2>" + (dir / "err.txt").string();
  int rc = std::system(cmd.c_str());
  out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(dir / "err.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  out.err = ss.str();
  fs::remove_all(dir);
  return out;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

int Lines(const std::string& text) { return Count(text, "\n"); }

TEST(StderrReport, EachMistakeIsReportedOnce) {
  if (!std::filesystem::exists(std::string(ENGINE_BINARY_DIR) + "/bin/scriptc"))
    FAIL() << "scriptc is not built: the test's target depends on it";
  struct Case {
    const char* what;
    std::string source;
    int status;
    std::string message;  // each must appear exactly once
    int lines;            // lines on stderr in all
  } cases[] = {
      // A fatal error ends the measuring pass: the message and its echoed source line.
      {"fatal error", "int main() {\n  int a;\n  a = 1 +;\n  return 0;\n}\n", 125,
       "e.c(3) : 式の記述に誤りがあります。", 2},
      // A missing token lets both passes run: still one line per mistake.
      {"two missing tokens", "int main() {\n  int a;\n  a = (1 + 2;\n  if (a == 3 {\n  }\n  return a;\n}\n", 0,
       "e.c(3) : ')' がありません", 2},
      // The message, and a note naming the first use of the function.
      {"undefined function", "int f();\nint main() {\n  return f();\n}\n", 125, "e.c(3) : f is used here", 2},
  };
  for (const Case& c : cases) {
    ToolRun run = RunScriptc("e.c", Sjis(c.source));
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(Count(run.err, c.message), 1) << c.what << ":\n" << run.err;
    EXPECT_EQ(Lines(run.err), c.lines) << c.what << ":\n" << run.err;
  }
}

TEST(StderrReport, RunningAScriptReportsItsWarningsOnce) {
  if (!std::filesystem::exists(std::string(ENGINE_BINARY_DIR) + "/bin/scriptc"))
    FAIL() << "scriptc is not built: the test's target depends on it";
  ToolRun run = RunScriptc("w.c", "int main() {\n  return (7;\n}\n", "--run");
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(Count(run.err, "w.c(2) : ')'"), 1) << run.err;
}

TEST(StderrReport, Utf8SourceIsNamedAsSuch) {
  if (!std::filesystem::exists(std::string(ENGINE_BINARY_DIR) + "/bin/scriptc"))
    FAIL() << "scriptc is not built: the test's target depends on it";
  const std::string note = "this file is UTF-8, but scripts are read as Shift_JIS";
  // UTF-8 Japanese in a string: the misleading line error comes with the note, once.
  ToolRun broken = RunScriptc("u.c", "int main() {\n  char* s;\n  s = \"日本語\";\n  return 0;\n}\n");
  EXPECT_EQ(broken.status, 125);
  EXPECT_EQ(Count(broken.err, "u.c : " + note), 1) << broken.err;
  EXPECT_NE(broken.err.find("iconv -f UTF-8 -t CP932"), std::string::npos) << broken.err;
  // It still compiles as Shift_JIS when the bytes happen to pair up; the note is given anyway.
  ToolRun compiles = RunScriptc("u.c", "// 日本\nint main() {\n  return 0;\n}\n");
  EXPECT_EQ(compiles.status, 0);
  EXPECT_EQ(Count(compiles.err, note), 1) << compiles.err;
  // The same text in Shift_JIS says nothing.
  ToolRun sjis = RunScriptc("s.c", Sjis("// コメント\nint main() {\n  char* s;\n  s = \"日本語\";\n  return 0;\n}\n"));
  EXPECT_EQ(sjis.status, 0);
  EXPECT_EQ(sjis.err, "");
}

TEST(SourceEncoding, TellsUtf8FromShiftJis) {
  struct {
    const char* what;
    std::string bytes;
    bool utf8;
  } cases[] = {
      {"plain ASCII", "int main() { return 0; }\n", false},
      {"empty", "", false},
      {"UTF-8 kanji", "s = \"日本語\";", true},
      {"UTF-8 hiragana that pairs up as Shift_JIS", "こん", true},
      {"UTF-8 accented Latin letter", "caf\xC3\xA9", true},
      {"Shift_JIS kanji and kana", Sjis("s = \"日本語のテキスト\";"), false},
      {"Shift_JIS half-width katakana", Sjis("ﾃｽﾄ"), false},
      {"Shift_JIS pair that is valid UTF-8", "\xC3\xA9", true},  // reads as half-width kana
      {"broken UTF-8", "\xE6\x97", false},
      {"overlong UTF-8", "\xE0\x80\xAF", false},
      {"surrogate in UTF-8", "\xED\xA0\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(script_cc::LooksLikeUtf8(c.bytes.data(), c.bytes.size()), c.utf8) << c.what;
}

}  // namespace
}  // namespace compiler_test

namespace compiler_test {
namespace {

// The engine compiles in two passes too (measure, then emit): its stderr copy also says each
// warning once, and a second load of the same script says it again.
TEST(StderrReport, EngineLoadsReportOncePerCompile) {
  ScratchDir();
  WriteSource("warn.c", "int main() {\n  return (7;\n}\n");
  for (int load = 0; load < 2; load++) {
    testing::internal::CaptureStderr();
    CompiledProgram p = Compile("warn.c");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(Count(err, "warn.c(2) : ')'"), 1) << "load " << load << ":\n" << err;
    FreeProgram(p);
  }
}

// The message of an undefined function has no place; the note names its first use, in whichever
// file that is, and a function whose body comes later gets none.
TEST(StderrReport, UndefinedFunctionIsPlacedAtItsFirstUse) {
  ScratchDir();
  WriteSource("draw.h", "void draw() {\n  gclaer(0);\n}\n");
  WriteSource("game.c",
              "int later();\n#include \"draw.h\"\nint main() {\n  later();\n  draw();\n  gclaer(1);\n"
              "  return later();\n}\nint later() {\n  return 0;\n}\n");
  testing::internal::CaptureStderr();
  CompiledProgram p = Compile("game.c");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(Count(err, "gclaer 関数は定義されていません。"), 1) << err;
  EXPECT_EQ(Count(err, "draw.h(2) : gclaer is used here, but no function of that name is written"), 1) << err;
  EXPECT_EQ(Count(err, "is used here"), 1) << err;
  FreeProgram(p);
}

}  // namespace
}  // namespace compiler_test
