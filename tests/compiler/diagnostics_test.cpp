// Compile errors: every error text, the message format with the echoed line, the missing-token
// lines, and the limits.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "script/compiler/compiler.h"
#include "core/config.h"
#include "tests/compiler/compile_helper.h"

namespace compiler_test {
namespace {

// The index is the error code that ErrorCase and Expected use. The closing "。" is left out here
// and added where messages are compared. Codes 2, 3, 6 and 23 depend on files or on the block
// size, so they are provoked in tests of their own.
const char* const kTexts[25] = {
    "内部エラー",
    "メモリの確保に失敗しました",
    "ファイルのオープンに失敗しました",
    "ファイルの読み込みに失敗しました",
    "ディレクティプ命令でエラーが発生しました",
    "インクルードファイルの指定が間違ってます",
    "インクルードファイルのネスト回数が多すぎます",
    "マクロの参照回数が１６回を超えました",
    "変数（関数）の宣言に誤りがあります",
    "式の記述に誤りがあります",
    "０で除算しました",
    "定数がありません",
    "文法エラー",
    "変数がありません",
    "型の指定が間違っています",
    "定義されていない文字列です",
    "文字列は一行内に記述してください",
    "クォーテーションがありません",
    "グローバルシンボルの数が多すぎます",
    "ローカルシンボルの数が多すぎます",
    "シンボルバッファの長さをオーバーしました",
    "一行の長さが長すぎます",
    "ヒープ領域が溢れました",
    "プログラム領域が足りません",
    "コンパイル途中で EOF が現れました",
};

// The first line of the diagnostics, in UTF-8.
std::string FirstLine(const CompiledProgram& p) {
  std::string text = Utf8(p.errors);
  // With no newline, find gives npos and substr returns the whole text.
  return text.substr(0, text.find('\n'));
}

std::string Expected(const std::string& file, int line, int code) {
  return ScratchPath(file) + "(" + std::to_string(line) + ") : " + kTexts[code] + "。";
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// code is an index into kTexts. A line of 0 means the line number is not checked.
struct ErrorCase {
  const char* what;
  std::string source;
  int code;
  int line;
};

TEST(CompilerDiagnostics, EachErrorTextIsReportedWithFileAndLine) {
  std::string many_globals;
  for (int i = 0; i < 7200; i++) many_globals += "int g" + std::to_string(i) + ";\n";
  std::string many_locals = "int main() {\n";
  for (int i = 0; i < 1030; i++) many_locals += "int v" + std::to_string(i) + ";\n";
  many_locals += "return 0; }\n";
  std::string many_strings = "int main() { char *s;\n";
  for (int i = 0; i < 70; i++) many_strings += "s = \"" + std::string(4000, 'x') + "\";\n";
  many_strings += "return 0; }\n";
  std::string many_nodes = "int main() { int x; return 1\n";
  // One term a line, because 3000 terms on a single line would run into the line limit instead.
  for (int i = 0; i < 3000; i++) many_nodes += "+ x\n";
  many_nodes += "; }\n";
  const ErrorCase cases[] = {
      {"function defined twice", "int f() { return 1; }\nint f() { return 2; }\nint main() { return 0; }\n", 0, 2},
      {"switch without case", "int main() {\nint x;\nswitch (x) { }\nreturn 0; }\n", 0, 4},
      {"bad directive", "#bogus\nint main() { return 0; }\n", 4, 1},
      {"include without quotes", "#include <x.h>\n", 5, 1},
      {"include followed by a letter", "#includex.h\n", 5, 1},
      {"macro nesting", "#define X X\nint main() { return X; }\n", 7, 2},
      {"junk after a declarator", "int x = 1 2;\n", 8, 1},
      {"negative array size", "int a[-1];\n", 8, 1},
      {"no operand", "int main() { return ); }\n", 9, 1},
      {"constant division by zero", "int main() { return 1 / 0; }\n", 10, 1},
      {"constant remainder by zero", "int main() { return 1 % 0; }\n", 10, 1},
      {"array size not constant", "int n;\nint a[n];\n", 11, 2},
      {"stray character", "int main() { return 1 @ 2; }\n", 12, 1},
      {"break outside a loop", "int main() {\nbreak;\n}\n", 12, 2},
      {"continue in a switch only", "int main() { int x;\nswitch (x) { case 1: continue; }\nreturn 0; }\n", 12, 2},
      {"case outside a switch", "int main() {\ncase 1: return 0;\n}\n", 12, 2},
      {"default outside a switch", "int main() {\ndefault: return 0;\n}\n", 12, 2},
      {"second default", "int main() { int x; switch (x) { default: break;\ndefault: break; } return 0; }\n", 12, 2},
      {"goto into another function", "int f() { here: return 1; }\nint main() { goto here; }\n", 12, 2},
      {"macro called with too few arguments", "#define ADD(a, b) ((a) + (b))\nint main() { return ADD(1); }\n", 12, 2},
      {"assignment to a constant", "int main() { 5 = 3; return 0; }\n", 13, 1},
      {"bitwise and with a float", "int main() { return 5 & 1.0; }\n", 14, 1},
      {"label defined twice", "int main() { a: a: return 0; }\n", 14, 1},
      {"undefined name", "int main() { return y; }\n", 15, 1},
      {"line end in a string", "char *s = \"abc\nint main() { return 0; }\n", 16, 1},
      {"character constant without quote", "int c = 'ab';\n", 17, 1},
      {"too many globals", many_globals, 18, 7142},
      {"too many names in a function", many_locals, 19, 1026},
      {"name buffer full", many_strings, 20, 67},
      {"line too long", "int x;\n" + std::string(4095, ' ') + "\n", 21, 2},
      {"node arena full", many_nodes, 22, 0},
      {"end inside a function", "int main() {\nreturn 0;\n", 24, 2},
      {"unterminated comment", "int main() { return 0; }\n/* open\n", 24, 2},
      {"unterminated asm block", "#asm\nint main() { return 0; }\n", 24, 2},
      {"input ends inside macro arguments", "#define F(a) a\nint main() { return 0; }\nF(1\n", 24, 3},
      {"redefined macro", "#define A 1\n#define A 2\n", 4, 2},
      {"extern beyond the shared block", "extern char big[2000000];\n", 8, 1},
      {"struct by value", "struct S { int a; };\nstruct S s;\nint main() { return s; }\n", 14, 3},
  };
  for (const ErrorCase& c : cases) {
    CompiledProgram p = CompileText(c.source);
    EXPECT_FALSE(p.ok) << c.what;
    std::string first = FirstLine(p);
    std::string want_prefix = ScratchPath("main.c") + "(";
    EXPECT_EQ(0u, first.find(want_prefix)) << c.what << ": " << first;
    EXPECT_NE(std::string::npos, first.find(std::string(") : ") + kTexts[c.code] + "。")) << c.what << ": " << first;
    if (c.line > 0) {
      EXPECT_EQ(Expected("main.c", c.line, c.code), first) << c.what;
    }
    FreeProgram(p);
  }
}

TEST(CompilerDiagnostics, FileErrors) {
  ScratchDir();
  CompiledProgram missing = Compile("nothere.c");
  EXPECT_FALSE(missing.ok);
  // The main file that cannot be opened is reported at line 0 with no echo.
  EXPECT_EQ(Expected("nothere.c", 0, 2) + "\n", Utf8(missing.errors));

  // A folder with a source's name: on Linux it can be opened for reading but not read, so either
  // the open or the read error is accepted.
  std::filesystem::create_directories(ScratchPath("folder.c"));
  CompiledProgram unreadable = Compile("folder.c");
  EXPECT_FALSE(unreadable.ok);
  std::string text = Utf8(unreadable.errors);
  EXPECT_TRUE(text.find(kTexts[2]) != std::string::npos || text.find(kTexts[3]) != std::string::npos) << text;

  WriteSource("main.c", "#include \"gone.h\"\nint main() { return 0; }\n");
  CompiledProgram include_missing = Compile("main.c");
  EXPECT_FALSE(include_missing.ok);
  EXPECT_NE(std::string::npos, Utf8(include_missing.errors).find(kTexts[2]));
}

TEST(CompilerDiagnostics, IncludeDepthIsLimitedToSixteenOpenFiles) {
  ScratchDir();
  // Each header includes the next and h17.h ends the chain, so the header main.c starts with sets
  // the depth.
  for (int i = 1; i <= 17; i++)
    WriteSource("h" + std::to_string(i) + ".h",
                i < 17 ? "#include \"h" + std::to_string(i + 1) + ".h\"\n" : "int deepest;\n");
  WriteSource("main.c", "#include \"h2.h\"\nint main() { return 0; }\n");  // main + h2..h17 = 17 files
  CompiledProgram p = Compile("main.c");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(Expected("h16.h", 1, 6), FirstLine(p));
  // Compile, unlike CompileText, keeps the scratch folder, so the headers are still there and only
  // main.c is replaced.
  WriteSource("main.c", "#include \"h3.h\"\nint main() { return 0; }\n");  // 16 files: fine
  CompiledProgram q = Compile("main.c");
  EXPECT_TRUE(q.ok) << Utf8(q.errors);
  FreeProgram(p);
  FreeProgram(q);
}

TEST(CompilerDiagnostics, EchoExpandsTabsAndMarksTheReadPosition) {
  CompiledProgram p = CompileText("int main() {\n\treturn @\t1;\n}\n");
  // The marker follows the last character read, here "@". The first tab becomes four spaces. The
  // second gives only two: twelve columns and the marker's two Shift_JIS bytes make 14, and the
  // next multiple of four is 16.
  EXPECT_EQ(Expected("main.c", 2, 12) + "\n    return @■  1;", Utf8(p.errors));
  // Past the end of the copied text the marker goes last.
  CompiledProgram q = CompileText("int main() { return 0; }\nint x = 'a");
  EXPECT_EQ(Expected("main.c", 2, 17) + "\nint x = 'a■", Utf8(q.errors));
  // A percent sign in the echoed line is shown as it stands.
  CompiledProgram r = CompileText("int main() { return 5 % @; }\n");
  EXPECT_EQ(Expected("main.c", 1, 12) + "\nint main() { return 5 % @■; }", Utf8(r.errors));
}

TEST(CompilerDiagnostics, MissingTokensAreReportedButTheCompileSucceeds) {
  CompiledProgram p = CompileText("int main() {\nint x;\nx = 1\nreturn x;\n}\n");
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(ScratchPath("main.c") + "(4) : ';' がありません\n", Utf8(p.errors));
  CompiledProgram q = CompileText("int main() { int x; do x++; (x < 3); return x; }\n");
  EXPECT_TRUE(q.ok);
  EXPECT_EQ(ScratchPath("main.c") + "(1) : 'while' がありません\n", Utf8(q.errors));
  FreeProgram(p);
  FreeProgram(q);
}

TEST(CompilerDiagnostics, UndefinedFunctionsAndLabelsAreAllListed) {
  CompiledProgram p = CompileText("int f();\nint main() { goto nowhere; g(); return 0; }\n");
  EXPECT_FALSE(p.ok);
  std::string text = Utf8(p.errors);
  // f is declared but not called, g is called but not declared; both are listed, so the first one
  // found does not end the report.
  EXPECT_NE(std::string::npos, text.find("f 関数は定義されていません。\n"));
  EXPECT_NE(std::string::npos, text.find("g 関数は定義されていません。\n"));
  EXPECT_NE(std::string::npos, text.find("nowhere ラベルは定義されていません。\n"));
  // Only comments: the program is jmp main, and main is missing.
  CompiledProgram q = CompileText("/* nothing */\n// here\n\n");
  EXPECT_FALSE(q.ok);
  EXPECT_EQ("main 関数は定義されていません。\n", Utf8(q.errors));
  // The jmp alone takes 5 bytes. Compile stores the measured size before it looks at the result,
  // so it is there after a failure too.
  EXPECT_EQ(5, q.measured_code);
}

TEST(CompilerDiagnostics, ErrorLevelZeroCollectsNothing) {
  g_error = 0;
  CompiledProgram p = CompileText("int main() { return y; }\n");
  // Set back before anything else compiles, since the other tests compare collected text.
  g_error = 1;
  EXPECT_FALSE(p.ok);
  EXPECT_EQ("", p.errors);
}

TEST(CompilerDiagnostics, TooSmallProgramSize) {
  // A size other than 0 skips the measuring pass, so the shortage shows up while emitting. This
  // program needs exactly 22 bytes.
  CompiledProgram p = CompileText("int main(){return 0;}", 21);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(Expected("main.c", 1, 23), FirstLine(p));
  CompiledProgram q = CompileText("int main(){return 0;}", 22);
  EXPECT_TRUE(q.ok);
  // A string literal that does not fit.
  CompiledProgram r = CompileText("char *s = \"abcdef\";\nint main(){return 0;}", 24);
  // 24 bytes leave at most two beyond what main needs, and "abcdef" with its end byte takes seven.
  EXPECT_FALSE(r.ok);
  // With a fixed size the context is made before compiling, so the failed p and r have one to free
  // as well.
  FreeProgram(p);
  FreeProgram(q);
  FreeProgram(r);
}

TEST(CompilerDiagnostics, LongLinesAndTheirLimit) {
  // 4094 characters is the longest line accepted; the error table has the same line with 4095.
  CompiledProgram ok = CompileText("int main() { return 0; }\n" + std::string(4094, ' ') + "\n");
  EXPECT_TRUE(ok.ok) << Utf8(ok.errors);
  FreeProgram(ok);
  // Diagnostics stay within their storage however long the echoed line is.
  std::string source = "int main() { return " + Repeat("1+", 2000) + "@; }\n";
  // The line has 20 + 4000 + 4 = 4024 characters, below the limit, so the compile gets as far as
  // the expression and has a very long line to echo.
  CompiledProgram bad = CompileText(source);
  EXPECT_FALSE(bad.ok);
  EXPECT_LT(bad.errors.size(), 8192u);
}

}  // namespace
}  // namespace compiler_test
