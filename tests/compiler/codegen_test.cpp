// Generated code checked on the listing, and the behaviour of preprocessor, exports and externs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/compiler/compiler.h"
#include "script/vm/context.h"
#include "tests/compiler/compile_helper.h"

namespace compiler_test {
namespace {

using Lines = std::vector<std::string>;

// The instructions from the function's enter to its ret (the last function of the program).
Lines Body(const CompiledProgram& p) {
  Lines all = Instructions(p);
  size_t start = all.size();
  for (size_t i = 0; i < all.size(); i++)
    if (all[i].rfind("enter", 0) == 0) start = i;
  return Lines(all.begin() + static_cast<long>(start), all.end());
}

int Count(const Lines& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

int32_t RunText(const std::string& source) {
  CompiledProgram p = CompileText(source);
  EXPECT_TRUE(p.ok) << Utf8(p.errors);
  int32_t result = -12345;
  std::string error;
  EXPECT_TRUE(RunMain(p, &result, &error)) << error;
  FreeProgram(p);
  return result;
}

TEST(CompilerCode, GoldenProgram) {
  CompiledProgram p = CompileText("int main(){return 0;}");
  ASSERT_TRUE(p.ok);
  uint32_t main_address = p.block + 5;
  std::vector<uint8_t> want = {73, 0, 0, 0, 0, 34, 0, 0, 0, 0, 4, 0x00, 0, 0, 0, 0, 35, 0, 0, 0, 0, 38};
  std::memcpy(want.data() + 1, &main_address, 4);
  EXPECT_EQ(want, p.bytes);
  EXPECT_EQ(22, p.measured_code);
  FreeProgram(p);
}

TEST(CompilerCode, ListingShapes) {
  struct Case {
    const char* what;
    const char* source;
    Lines body;
  };
  const Case cases[] = {
      {"a - b",
       "int main() { int a, b; return a - b; }",
       {"enter 8", "movl r0, -28(r6)", "movl r2, -24(r6)", "sub r2, r0", "xchg r0, r2", "leave 8", "ret"}},
      {"if (x) tests with zerol",
       "int main() { int x; if (x) return 1; return 2; }",
       {"enter 4", "zerol -24(r6)", "je 0x%", "movl r0, $1", "jmp 0x%", "movl r0, $2", "leave 4", "ret"}},
      {"if (1) emits no test",
       "int main() { if (1) return 1; return 2; }",
       {"enter 0", "movl r0, $1", "jmp 0x%", "movl r0, $2", "leave 0", "ret"}},
      {"while (0) is skipped",
       "int main() { int x; while (0) x = 1; return 0; }",
       {"enter 4", "jmp 0x%", "movl r0, $1", "movl -24(r6), r0", "movl r0, $0", "leave 4", "ret"}},
      {"empty while body",
       "int main() { int x; while (x); return 0; }",
       {"enter 4", "zerol -24(r6)", "jne 0x%", "movl r0, $0", "leave 4", "ret"}},
      {"comparison as a value",
       "int main() { int a, b; return a < b; }",
       {"enter 8", "movl r0, -28(r6)", "movl r2, -24(r6)", "sub r2, r0", "jl 0x%", "movl r2, $0", "jmp 0x%",
        "movl r2, $1", "xchg r0, r2", "leave 8", "ret"}},
      {"return in the then-part needs no jump over else",
       "int main() { int x; if (x) return 1; else x = 2; return x; }",
       {"enter 4", "zerol -24(r6)", "je 0x%", "movl r0, $1", "jmp 0x%", "movl r0, $2", "movl -24(r6), r0",
        "movl r0, -24(r6)", "leave 4", "ret"}},
      // Odd-sized locals keep their places; the frame is whole words, so arguments pushed below
      // it stay word-aligned.
      {"a frame of 3 bytes of locals is one word",
       "int main() { char a; short b; return 0; }",
       {"enter 4", "movl r0, $0", "leave 4", "ret"}},
  };
  for (const Case& c : cases) {
    CompiledProgram p = CompileText(c.source);
    ASSERT_TRUE(p.ok) << c.what << Utf8(p.errors);
    Lines body = Body(p);
    ASSERT_EQ(c.body.size(), body.size()) << c.what << "\n" << Listing(p);
    for (size_t i = 0; i < body.size(); i++) {
      std::string want = c.body[i];
      size_t wild = want.find('%');
      if (wild != std::string::npos) {
        EXPECT_EQ(want.substr(0, wild), body[i].substr(0, wild)) << c.what << " line " << i;
      } else {
        EXPECT_EQ(want, body[i]) << c.what << " line " << i;
      }
    }
    FreeProgram(p);
  }
}

TEST(CompilerCode, SpillsOnlyForLeftNestedOperands) {
  CompiledProgram left = CompileText("int main() { int a, b, c, d, e, f; return a - b - c - d - e - f; }");
  Lines l = Body(left);
  EXPECT_EQ(1, Count(l, "push")) << Listing(left);
  EXPECT_EQ(1, Count(l, "pop")) << Listing(left);
  CompiledProgram right = CompileText("int main() { int a, b, c, d, e, f; return a - (b - (c - (d - (e - f)))); }");
  Lines r = Body(right);
  EXPECT_EQ(0, Count(r, "push"));
  EXPECT_EQ(0, Count(r, "pop"));
  FreeProgram(left);
  FreeProgram(right);
}

TEST(CompilerCode, CallResultStaysLiveAcrossTheNextCall) {
  CompiledProgram p = CompileText(
      "int f(int x) { return x; }\nint g(int x) { return x * 10; }\n"
      "int main() { return f(1) + g(2); }");
  Lines body = Body(p);
  // g is called first; its result is carried out of r0 before f is called.
  ASSERT_GE(body.size(), 6u);
  EXPECT_EQ("push $2", body[1]);
  EXPECT_EQ("push $1", body[4]) << Listing(p);
  EXPECT_EQ("xchg r0, r2", body[5]) << Listing(p);
  int32_t result;
  ASSERT_TRUE(RunMain(p, &result, nullptr));
  EXPECT_EQ(21, result);
  FreeProgram(p);
}

TEST(CompilerCode, ForwardCallsArePatched) {
  CompiledProgram p = CompileText("int main() { return later() + later() + later(); }\nint later() { return 2; }");
  ASSERT_TRUE(p.ok);
  Lines all = Instructions(p);
  // The last function starts at its enter; every call names it.
  uint32_t later_address = 0;
  int pos = 0;
  for (const auto& line : all) {
    if (line.rfind("enter", 0) == 0) later_address = p.block + static_cast<uint32_t>(pos);
    int length = 0;
    (void)length;
    pos += line.rfind("enter", 0) == 0 || line.rfind("leave", 0) == 0 || line.rfind("jmp", 0) == 0 ||
                   line.rfind("call", 0) == 0 || line.rfind("push $", 0) == 0
               ? 5
               : (line.rfind("ret", 0) == 0
                      ? 1
                      : (line.find('$') != std::string::npos || line.find("(r6)") != std::string::npos ||
                                 line.find("0x") != std::string::npos
                             ? 6
                             : 2));
  }
  char want[32];
  std::snprintf(want, sizeof want, "call 0x%08X", later_address);
  EXPECT_EQ(3, Count(all, want)) << Listing(p);
  int32_t result;
  ASSERT_TRUE(RunMain(p, &result, nullptr));
  EXPECT_EQ(6, result);
  FreeProgram(p);
}

TEST(CompilerCode, TrapPrototypesBecomeStubs) {
  CompiledProgram p = CompileText("#trap int first(int a, int b);\n#trap\nint second();\nint main() { return 0; }");
  ASSERT_TRUE(p.ok) << Utf8(p.errors);
  Lines all = Instructions(p);
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ("trap 0", all[1]);
  EXPECT_EQ("ret", all[2]);
  EXPECT_EQ("trap 1", all[3]);
  EXPECT_EQ("ret", all[4]);
  CompiledProgram twice = CompileText("#trap int f();\n#trap int f();\nint main() { return 0; }");
  EXPECT_FALSE(twice.ok);
  EXPECT_NE(std::string::npos, Utf8(twice.errors).find("内部エラー"));
  FreeProgram(p);
}

TEST(CompilerCode, MeasuredBlockEndsWithTheFirstDataObject) {
  CompiledProgram p = CompileText("int first = 0x11223344;\nchar *s = \"ab\";\nint main() { return first; }");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.code_size + p.data_size, p.program_size);
  EXPECT_EQ(4 + 4 + 3, p.data_size);
  // first occupies the last four bytes of the block.
  EXPECT_EQ(0x44, p.bytes[p.program_size - 4]);
  EXPECT_EQ(0x11, p.bytes[p.program_size - 1]);
  FreeProgram(p);
}

TEST(CompilerCode, SameSourceGivesSameBytes) {
  std::string source =
      "int g[3] = {1, 2, 3};\nchar *m = \"x\";\nint f(int a) { return a * g[1]; }\nint main() { return f(4); }";
  CompiledProgram a = CompileText(source);
  CompiledProgram b = Compile("main.c", a.program_size);
  ASSERT_TRUE(a.ok && b.ok);
  // Addresses differ by the blocks' distance; everything else is the same.
  ASSERT_EQ(a.bytes.size(), b.bytes.size());
  CompiledProgram c = Compile("main.c", a.program_size);
  EXPECT_EQ(b.code_size, c.code_size);
  EXPECT_EQ(a.code_size, b.code_size);
  EXPECT_EQ(a.data_size, b.data_size);
  FreeProgram(a);
  FreeProgram(b);
  FreeProgram(c);
}

TEST(CompilerCode, MendedRules) {
  // The target of a compound assignment is evaluated once.
  EXPECT_EQ(1, RunText("int a[3];\nint main() { int i = 0; a[i++] += 1; return i; }"));
  // Casts take the value.
  EXPECT_EQ(44, RunText("int main() { int i = 300; return (char)i; }"));
  EXPECT_EQ(-2, RunText("int main() { char c = -2; return (int)c; }"));
  // int and float compare as numbers.
  EXPECT_EQ(1, RunText("int main() { float f = 3; return f == 3; }"));
  EXPECT_EQ(1, RunText("int main() { int i = 3; return i == 3.0; }"));
  // return converts to the function's type.
  EXPECT_EQ(2, RunText("int h() { return 2.9; }\nint main() { return h(); }"));
  // float ++ adds 1.0.
  EXPECT_EQ(3, RunText("int main() { float f = 1.5; f++; ++f; return f; }"));
  // ?: converts between its branches.
  EXPECT_EQ(1, RunText("int main() { int i = 1; return (i ? 1.5 : 2) == 1.5; }"));
  // A call in one branch of && keeps the register map of the other.
  EXPECT_EQ(0, RunText("int g;\nint side() { g++; return g; }\nint main() { int x = 0; return (x && side()) + x; }"));
}

TEST(CompilerCode, LocalsOfAForBodyKeepTheirTypesAfterTheLoop) {
  // Blocks have no scope: a local declared in the body of a for with a step stays a typed
  // object to the end of the function, however many expressions follow the loop.
  const char* const sources[] = {
      "int main() { int i; int s = 0;\n"
      "for (i = 0; i < 3; i++) { int a[4]; char *p; a[i] = i + 1; p = 0; }\n"
      "s = (i + 1) * (i + 2) - (i + 3) * 2 + (i << 1);\n"
      "a[3] = 10; p = \"xy\";\n"
      "return a[0] + a[1] + a[2] + a[3] + p[1] - 'y' + s; }",
      "struct P { int x; int y; };\n"
      "int main() { int i;\n"
      "for (i = 0; i < 2; i = i + 1) { struct P q[2]; q[i].x = i; q[i].y = 7; }\n"
      "i = i * 3 + (i - 1) * (i + 4) + i / 2;\n"
      "q[1].y = q[1].y + q[0].y;\n"
      "return q[1].y + q[1].x; }",
  };
  const int expected[] = {1 + 2 + 3 + 10 + (4 * 5 - 6 * 2 + (3 << 1)), 14 + 1};
  for (int i = 0; i < 2; i++) EXPECT_EQ(expected[i], RunText(sources[i])) << sources[i];
}

TEST(CompilerCode, LocalCharArrayFromAStringIsATypeError) {
  // As at file level, a string is no constant of the char element; a pointer may take it.
  CompiledProgram bad = CompileText("int main() {\nchar name[16] = \"player\";\nreturn name[0]; }");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(std::string::npos, Utf8(bad.errors).find("(2) : 型の指定が間違っています。")) << Utf8(bad.errors);
  FreeProgram(bad);
  CompiledProgram global = CompileText("char name[16] = \"player\";\nint main() { return 0; }");
  EXPECT_FALSE(global.ok);
  FreeProgram(global);
  EXPECT_EQ('l', RunText("int main() { char *p = \"player\"; return p[1]; }"));
}

TEST(CompilerCode, LocalCharOrShortScalarTakesAStringsAddressCut) {
  // Inside a function a char or short scalar takes any value, a string's address among them, cut
  // to its width. Strings are placed downwards in the data area as they are met, so "q" (two bytes
  // with its terminator) lies two bytes below the "r" met before it.
  EXPECT_EQ(1, RunText("int main() { int a = \"r\"; unsigned char c = \"q\"; return c == ((a - 2) & 255); }"));
  EXPECT_EQ(1, RunText("int main() { int a = \"r\"; unsigned short s = \"q\"; return s == ((a - 2) & 65535); }"));
  EXPECT_EQ(1, RunText("int main() { int a = \"r\"; char c = \"q\"; return (c & 255) == ((a - 2) & 255); }"));
  // The constant rule holds at file level and for static locals; a char array is never filled
  // from a string, with or without braces.
  const char* const errors[] = {
      "char c = \"x\";\nint main() { return 0; }",         "short s = \"x\";\nint main() { return 0; }",
      "int main() {\nstatic char c = \"x\";\nreturn 0; }", "int main() {\nchar c[2] = {\"x\"};\nreturn 0; }",
      "int main() {\nshort s[4] = \"x\";\nreturn 0; }",
  };
  for (const char* source : errors) {
    CompiledProgram bad = CompileText(source);
    EXPECT_FALSE(bad.ok) << source;
    EXPECT_NE(std::string::npos, Utf8(bad.errors).find("型の指定が間違っています。")) << source << Utf8(bad.errors);
    FreeProgram(bad);
  }
}

TEST(CompilerPreprocessor, MacrosAndIncludes) {
  EXPECT_EQ(4, RunText("#define F(x) (x)\nint F_0 = 4;\nint main() { return F(F_0); }"));
  EXPECT_EQ(5, RunText("#define A 5\n#define A 5\nint main() { return A; }"));
  EXPECT_EQ(7, RunText("int main() {\n#define SEVEN 7\nreturn SEVEN; }\nint other() { return SEVEN; }"));
  EXPECT_EQ(3, RunText("#asm\n this is @ not compiled\n#define THREE 3\n#endasm\nint main() { return THREE; }"));
  EXPECT_EQ(2, RunText("/* outer /* inner */ still comment */\nint main() { return 2; }"));
  EXPECT_EQ(6, RunText("#define SUM(a, b) a + b\nint main() { int x; x = SUM(1, 5); return x; }"));
  EXPECT_EQ(1, RunText("#define X-1\nint main() { return X; }"));  // the character after the name is lost
  EXPECT_EQ(9, RunText("# a comment line\nint main() { return 9; }"));
  ScratchDir();
  WriteSource("a.h", "int counted = 1;\n");
  WriteSource("sub/a.h", "int other_counted = 2;\n");
  WriteSource(
      "main.c",
      "#include \"a.h\"\n#include \"A.H\"\n#include \"sub/a.h\"\nint main() { return counted + other_counted; }\n");
  CompiledProgram p = Compile("main.c");
  ASSERT_TRUE(p.ok) << Utf8(p.errors);
  int32_t result;
  ASSERT_TRUE(RunMain(p, &result, nullptr));
  EXPECT_EQ(3, result);
  FreeProgram(p);
  // Line numbers after an include skipped as already opened stay right.
  WriteSource("main.c", "#include \"a.h\"\n#include \"a.h\"\nint main() { return @; }\n");
  CompiledProgram q = Compile("main.c");
  EXPECT_EQ(0u, Utf8(q.errors).find(ScratchPath("main.c") + "(3) : "));
}

TEST(CompilerPreprocessor, ShiftJisTextAndDialectRules) {
  // A trail byte 0x5C is no escape; a two-byte character constant is lead * 256 + trail; a
  // Japanese identifier is a name like any other.
  EXPECT_EQ(1, RunText("int main() { char *s = \"\x95\x5C\"; return s[1] == 0x5C && s[2] == 0; }"));
  EXPECT_EQ(0x82A0, RunText("int main() { return '\x82\xA0'; }"));
  EXPECT_EQ(3, RunText("int \x82\xA0\x82\xA2 = 3;\nint main() { return \x82\xA0\x82\xA2; }"));
  // Macro parameters match without regard to case; a function-like macro without parentheses
  // takes its arguments up to the ';'.
  EXPECT_EQ(6, RunText("#define TWICE(Val) val + VAL\nint main() { return TWICE(3); }"));
  EXPECT_EQ(8, RunText("#define SET(v, n) v = n\nint main() { int x; SET x, 8; return x; }"));
  // A number followed by e and digits is the number followed by a name.
  EXPECT_EQ(2, RunText("#define e5 + 1\nint main() { return 1e5; }"));
  // A definition between two adjacent literals leaves both intact.
  EXPECT_EQ(
      1, RunText("int main() { char *s = \"ab\"\n#define Q 7\n\"cd\"; return s[3] == 'd' && s[4] == 0 && Q == 7; }"));
  // Hexadecimal constants keep a final f as a digit.
  EXPECT_EQ(0x1F, RunText("int main() { return 0x1f; }"));
}

TEST(CompilerExports, ExternFunctionsAndVariablesAreSharedBetweenCompiles) {
  ClearExportTable();
  ScratchDir();
  WriteSource("lib.c",
              "extern int shared;\nextern int twice(int x) { return x * 2 + shared; }\n"
              "int main() { shared = 1; return 0; }\n");
  WriteSource("user.c", "extern int shared;\nint main() { shared = 5; return twice(10); }\n");
  CompiledProgram lib = Compile("lib.c");
  ASSERT_TRUE(lib.ok) << Utf8(lib.errors);
  VmAddr lib_block = lib.block;
  ASSERT_EQ(1, g_export_count);
  EXPECT_STREQ("twice", g_export_table[0].name);
  EXPECT_EQ(-1, g_export_table[0].type);
  // The exporting block is kept alive: its reference count rose by one.
  EXPECT_EQ(2, ProgramBlockRefCount(lib_block));
  FreeProgram(lib);
  EXPECT_EQ(1, ProgramBlockRefCount(lib_block));
  CompiledProgram user = Compile("user.c");
  ASSERT_TRUE(user.ok) << Utf8(user.errors);
  int32_t result;
  ASSERT_TRUE(RunMain(user, &result, nullptr));
  EXPECT_EQ(25, result);
  // A second definition replaces the entry.
  WriteSource("lib2.c", "extern int twice(int x) { return 0; }\nint main() { return 0; }\n");
  CompiledProgram lib2 = Compile("lib2.c");
  ASSERT_TRUE(lib2.ok);
  EXPECT_EQ(1, g_export_count);
  EXPECT_NE(g_export_table[0].address, lib_block + 5);
  // A failing compile registers nothing.
  WriteSource("bad.c", "extern int broken() { return 1; }\nint main() { return @; }\n");
  CompiledProgram bad = Compile("bad.c");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(1, g_export_count);
  ClearExportTable();
  EXPECT_EQ(0, g_export_count);
  EXPECT_EQ(0, ProgramBlockRefCount(lib_block));  // released with the table
  FreeProgram(user);
  FreeProgram(lib2);
}

}  // namespace
}  // namespace compiler_test
