/*
 * Tests the string builtins on Shift_JIS text, where a character may take two bytes and a trail
 * byte can equal an ASCII character such as the backslash. Each test puts its strings into script
 * memory with Put, calls a handler through Call and compares the returned word, the bytes left in
 * memory, or both. Pointer results are compared as script addresses, so an expected value like A(s
 * + 6) is a byte offset into the input. The final tests pass addresses outside committed memory
 * and check that the calls give 0 and that a running script is aborted.
 */
#include <cmath>
#include <limits>
#include <thread>

#include "script/vm/vm_state.h"
#include "support.h"

namespace {

using namespace bt;

// Shift_JIS text used below: "あ" = 82 A0, "い" = 82 A2, "ア" = 83 41, "表" = 95 5C (trail byte '\').
const std::string kA = "\x82\xA0", kI = "\x82\xA2", kHyo = "\x95\x5C";

class StringBuiltinTest : public BuiltinTest {};

TEST_F(StringBuiltinTest, LengthsAndCopies) {
  EXPECT_EQ(Call(bi_strlen, {A(Put(kA))}), 2);
  EXPECT_EQ(Call(bi_strclen, {A(Put(kA))}), 1);
  // The text is six bytes long but holds four characters, two of them double-byte.
  EXPECT_EQ(Call(bi_strclen, {A(Put("a" + kA + "b" + kHyo))}), 4);
  EXPECT_EQ(Call(bi_strclen, {A(Put("ab\x82"))}), 3);  // a lone lead byte before the NUL counts once

  VmAddr dst = Buffer(32);
  EXPECT_EQ(Call(bi_strcpy, {A(dst), A(Put("hello"))}), A(dst));
  EXPECT_EQ(Get(dst), "hello");
  EXPECT_EQ(Call(bi_strcat, {A(dst), A(Put(kA))}), A(dst));
  EXPECT_EQ(Get(dst), "hello" + kA);
}

TEST_F(StringBuiltinTest, StrncpyNeverSplitsACharacter) {
  struct Case {
    std::string src;
    int n;
    std::string want;  // the n bytes of the destination
  };
  // With 82 A0 82 A2 and a count of 3, the first character takes two bytes and the second no
  // longer fits, so the third byte becomes NUL rather than a stray 82. A source shorter than the
  // count is padded with NULs up to it.
  const Case cases[] = {
      {kA + kI, 3, kA + std::string(1, '\0')}, {kA + kI, 4, kA + kI},
      {kA + kI, 1, std::string(1, '\0')},      {"ab", 5, std::string("ab\0\0\0", 5)},
      {"a" + kA, 2, std::string("a\0", 2)},    {"abcdef", 3, "abc"},  // no NUL added when n bytes were copied
  };
  for (const Case& c : cases) {
    VmAddr dst = Put(std::string(8, 'x'));
    EXPECT_EQ(Call(bi_strncpy, {A(dst), A(Put(c.src)), c.n}), A(dst));
    // Bytes compares all n bytes, including the NULs where Get would stop. The x behind them
    // proves that nothing was written past the count.
    EXPECT_EQ(Bytes(dst, c.n), c.want) << c.n;
    EXPECT_EQ(Bytes(dst + c.n, 1), "x");
  }
  VmAddr dst = Put("keep");
  // A negative count copies nothing and still returns the destination.
  EXPECT_EQ(Call(bi_strncpy, {A(dst), A(Put("zz")), -1}), A(dst));
  EXPECT_EQ(Get(dst), "keep");
}

TEST_F(StringBuiltinTest, Comparisons) {
  struct Case {
    std::string a, b;
    int cmp, cmpi;
  };
  // The results are exactly -1, 0 or 1, not just a sign. Bytes compare as unsigned, which puts FF
  // above "a". Cyrillic capitals lie 0x30 below their small letters (84 40 and 84 70) until 7F is
  // reached, which is no trail byte: 84 4F therefore pairs with 84 80, a distance of 0x31.
  const Case cases[] = {
      {"abc", "abc", 0, 0},
      {"abc", "abd", -1, -1},
      {"b", "a", 1, 1},
      {"ABC", "abc", -1, 0},
      {"", "a", -1, -1},
      {"a", kA, -1, -1},  // single byte below any double-byte character
      {kA, kI, -1, -1},
      {"\x82\x60", "\x82\x81", -1, 0},  // full-width A and a
      {"\x83\x9F", "\x83\xBF", -1, 0},  // Greek alpha
      {"\x84\x40", "\x84\x70", -1, 0},  // Cyrillic A
      {"\x84\x4F", "\x84\x80", -1, 0},  // Cyrillic letters past the gap at 84 7F
      {"\xFF", "a", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(bi_strcmp, {A(Put(c.a)), A(Put(c.b))}), c.cmp) << c.a << " / " << c.b;
    // Swapping the arguments must flip the sign, which catches a comparison that treats its two
    // sides differently.
    EXPECT_EQ(Call(bi_strcmp, {A(Put(c.b)), A(Put(c.a))}), -c.cmp);
    EXPECT_EQ(Call(bi_strcmpi, {A(Put(c.a)), A(Put(c.b))}), c.cmpi) << c.a << " / " << c.b;
  }
}

TEST_F(StringBuiltinTest, CaseMappingKeepsTrailBytes) {
  // "A" as a trail byte (83 41 = "ア") must not be lower-cased.
  VmAddr s = Put("Ab\x83\x41\x82\x60z");
  // The mapping works in place and returns its argument. Full-width 82 60 becomes 82 81, while the
  // 41 behind 83 stays as it is.
  EXPECT_EQ(Call(bi_strlwr, {A(s)}), A(s));
  EXPECT_EQ(Get(s), "ab\x83\x41\x82\x81z");
  EXPECT_EQ(Call(bi_strupr, {A(s)}), A(s));
  EXPECT_EQ(Get(s), "AB\x83\x41\x82\x60Z");
  EXPECT_EQ(Call(bi_strlwr, {0}), 0);
  EXPECT_EQ(Call(bi_strupr, {0}), 0);
}

TEST_F(StringBuiltinTest, Searches) {
  // Offsets in s: x at 0, 82 A0 at 1, y at 3, 95 5C at 4, the backslash at 6, z at 7 and the NUL
  // at 8.
  VmAddr s = Put("x" + kA + "y" + kHyo + "\\z");
  // A double-byte character is passed as one number with its lead byte high. Its trail byte alone,
  // A0, finds nothing.
  EXPECT_EQ(Call(bi_strchr, {A(s), 0x82A0}), A(s + 1));
  EXPECT_EQ(Call(bi_strchr, {A(s), 0xA0}), 0);
  EXPECT_EQ(Call(bi_strchr, {A(s), '\\'}), A(s + 6));  // not the trail byte of 95 5C
  EXPECT_EQ(Call(bi_strchr, {A(s), 0}), A(s + 8));
  // The lone lead byte must not pair with the NUL, or the search would run on past the end of the
  // string.
  EXPECT_EQ(Call(bi_strchr, {A(Put("ab\x82")), 'z'}), 0);

  EXPECT_EQ(Call(bi_strstr, {A(s), A(Put("\\z"))}), A(s + 6));
  VmAddr t = Put(kHyo + "\\");
  EXPECT_EQ(Call(bi_strstr, {A(t), A(Put("\\"))}), A(t + 2));
  // The A0 at offset 1 belongs to the character before it, so the match is the separate A0 at
  // offset 2.
  VmAddr u = Put("\x82\xA0\xA0");
  EXPECT_EQ(Call(bi_strstr, {A(u), A(Put("\xA0"))}), A(u + 2));
  EXPECT_EQ(Call(bi_strstr, {A(s), A(Put(""))}), A(s));
  EXPECT_EQ(Call(bi_strstr, {A(s), A(Put("q"))}), 0);

  // The earliest hit in the string wins, not the first character of the set: y at 3 comes before z
  // at 7.
  EXPECT_EQ(Call(bi_strpbrk, {A(s), A(Put("zy"))}), A(s + 3));
  EXPECT_EQ(Call(bi_strpbrk, {A(s), A(Put("\\"))}), A(s + 6));
  // The spans count bytes, not characters: x, 82 A0 and y add up to 4.
  EXPECT_EQ(Call(bi_strcspn, {A(s), A(Put(kHyo))}), 4);
  EXPECT_EQ(Call(bi_strspn, {A(s), A(Put("x" + kA))}), 3);
  // The set holds the same two bytes in the other order, which is not the character 82 A0, so the
  // span is 0.
  EXPECT_EQ(Call(bi_strspn, {A(Put("\x82\xA0")), A(Put("\xA0\x82"))}), 0);
}

TEST_F(StringBuiltinTest, StrtokWithDoubleByteDelimiters) {
  const std::string comma = "\x81\x41";  // "、"
  VmAddr s = Put("one" + comma + comma + "two " + kHyo + " three");
  VmAddr delims = Put(comma + " ");
  // These calls depend on their order: the first hands over the string, and those passing 0
  // continue from the kept position. The two commas in a row give no empty token between "one" and
  // "two".
  int32_t t1 = Call(bi_strtok, {A(s), A(delims)});
  EXPECT_EQ(Get(t1), "one");
  int32_t t2 = Call(bi_strtok, {0, A(delims)});
  EXPECT_EQ(Get(t2), "two");
  EXPECT_EQ(Get(Call(bi_strtok, {0, A(delims)})), kHyo);
  EXPECT_EQ(Get(Call(bi_strtok, {0, A(delims)})), "three");
  // Once the string is used up, further calls keep returning 0.
  EXPECT_EQ(Call(bi_strtok, {0, A(delims)}), 0);
  EXPECT_EQ(Call(bi_strtok, {0, A(delims)}), 0);
  EXPECT_EQ(Call(bi_strtok, {A(Put(",,,")), A(Put(","))}), 0);
}

TEST_F(StringBuiltinTest, StrtokPositionIsPerThread) {
  VmAddr delims = Put(",");
  VmAddr mine = Put("a,b,c");
  EXPECT_EQ(Get(Call(bi_strtok, {A(mine), A(delims)})), "a");
  std::string other_first, other_second;
  std::thread other([&] {
    VmAddr theirs = Put("x,y");
    other_first = Get(Call(bi_strtok, {A(theirs), A(delims)}));
    other_second = Get(Call(bi_strtok, {0, A(delims)}));
  });
  other.join();
  EXPECT_EQ(other_first, "x");
  EXPECT_EQ(other_second, "y");
  // With one position for all threads, this call would continue at the end of "x,y" and return 0
  // instead of "b".
  EXPECT_EQ(Get(Call(bi_strtok, {0, A(delims)})), "b");
}

TEST_F(StringBuiltinTest, Duplicates) {
  int32_t d = Call(bi_strdup, {A(Put("dup" + kA))});
  ASSERT_NE(d, 0);
  EXPECT_EQ(Get(d), "dup" + kA);
  EXPECT_EQ(Call(bi_free, {d}), 1);
  struct Case {
    int n;
    std::string want;
  };
  // A count of -1 copies the whole string, and 0 gives an allocated empty one, not a null. The
  // count is in bytes and may split a character: 4 keeps the lone lead byte 82, which strncpy
  // would drop.
  for (Case c : {Case{-1, "abc" + kA}, {0, ""}, {2, "ab"}, {4, "abc\x82"}, {100, "abc" + kA}}) {
    int32_t p = Call(bi_strndup, {A(Put("abc" + kA)), c.n});
    ASSERT_NE(p, 0);
    EXPECT_EQ(Get(p), c.want) << c.n;
    Call(bi_free, {p});
  }
}

TEST_F(StringBuiltinTest, IntegerConversionsAndEndPointers) {
  struct Case {
    std::string text;
    int base;
    int32_t strtol, strtoul;
    int end;  // bytes consumed
  };
  // Overflow saturates but still consumes all the digits: 99999999999 gives INT32_MAX from strtol
  // and 0xFFFFFFFF, seen here as -1, from strtoul, with the end at 11. "zz" in base 36 is 35 * 36
  // + 35 = 1295. Bases 1 and 37 are refused with 0 and an end at the start of the text.
  const Case cases[] = {
      {"  123abc", 10, 123, 123, 5},
      {"-42", 10, -42, -42, 3},
      {"0x1F", 16, 31, 31, 4},
      {"0x1F", 0, 31, 31, 4},
      {"017", 0, 15, 15, 3},
      {"zz", 36, 1295, 1295, 2},
      {"xyz", 10, 0, 0, 0},
      {"", 10, 0, 0, 0},
      {"99999999999", 10, INT32_MAX, -1, 11},
      {"-99999999999", 10, INT32_MIN, -1, 12},
      {"4294967295", 10, INT32_MAX, -1, 10},
      {"-1", 10, -1, -1, 2},
      {"-2147483648", 10, INT32_MIN, INT32_MIN, 11},
      {"12", 1, 0, 0, 0},
      {"12", 37, 0, 0, 0},
  };
  for (const Case& c : cases) {
    VmAddr s = Put(c.text), end = Buffer(4);
    EXPECT_EQ(Call(bi_strtol, {A(s), A(end), c.base}), c.strtol) << c.text;
    EXPECT_EQ(Word(end), A(s + c.end)) << c.text;
    EXPECT_EQ(Call(bi_strtoul, {A(s), A(end), c.base}), c.strtoul) << c.text;
    EXPECT_EQ(Word(end), A(s + c.end)) << c.text;
    // The end pointer is optional: a zero address must not change the value.
    EXPECT_EQ(Call(bi_strtol, {A(s), 0, c.base}), c.strtol);
  }
}

TEST_F(StringBuiltinTest, FloatConversion) {
  struct Case {
    std::string text;
    float want;
    int end;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // An exponent without digits is left unread, so "1e" ends after one byte. Hexadecimal is not
  // understood: "0x10" is a 0 that stops at the x. Values out of range become infinity or 0 with
  // the whole text consumed.
  const Case cases[] = {
      {"1.5", 1.5f, 3}, {" -2.25e1x", -22.5f, 8}, {"1e40", inf, 4},  {".5", 0.5f, 2}, {"1e", 1.0f, 1},
      {"abc", 0.0f, 0}, {"inf", 0.0f, 0},         {"0x10", 0.0f, 1}, {"3.", 3.0f, 2}, {"1e-50", 0.0f, 5},
  };
  for (const Case& c : cases) {
    VmAddr s = Put(c.text), end = Buffer(4);
    EXPECT_EQ(AsF(Call(bi_strtof, {A(s), A(end)})), c.want) << c.text;
    EXPECT_EQ(Word(end), A(s + c.end)) << c.text;
  }
}

TEST_F(StringBuiltinTest, SplitAndMakePath) {
  struct Case {
    std::string path, drive, dir, name, ext;
  };
  // The folder keeps its closing separator, and the last dot of the file name starts the
  // extension. A dot in a folder name, as in "dir.d/file", does not count.
  const Case cases[] = {
      {"C:\\games\\save\\data.dat", "C:", "\\games\\save\\", "data", ".dat"},
      {"data.tar.gz", "", "", "data.tar", ".gz"},
      {"dir.d/file", "", "dir.d/", "file", ""},
      {kHyo + "\\" + kHyo + ".txt", "", kHyo + "\\", kHyo, ".txt"},
      {kHyo, "", "", kHyo, ""},  // the trail byte 5C is not a separator
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    // Three bytes are just enough for the drive letter, the colon and the NUL.
    VmAddr d = Buffer(3), dir = Buffer(256), n = Buffer(256), e = Buffer(256);
    EXPECT_EQ(Call(bi_splitpath, {A(Put(c.path)), A(d), A(dir), A(n), A(e)}), 1);
    EXPECT_EQ(Get(d), c.drive) << c.path;
    EXPECT_EQ(Get(dir), c.dir) << c.path;
    EXPECT_EQ(Get(n), c.name) << c.path;
    EXPECT_EQ(Get(e), c.ext) << c.path;
  }
  VmAddr n = Buffer(256);
  // Parts whose output address is 0 are skipped.
  EXPECT_EQ(Call(bi_splitpath, {A(Put("a\\b.c")), 0, 0, A(n), 0}), 1);
  EXPECT_EQ(Get(n), "b");

  struct Make {
    const char *drive, *dir, *name, *ext;
    std::string want;
  };
  // The colon, the backslash after the folder and the dot are added where they are lacking. No
  // separator goes between drive and folder, so "C" and "games" give "C:games\".
  const Make makes[] = {
      {"C", "games", "data", "dat", "C:games\\data.dat"},
      {"C:", "\\games\\", "data", ".dat", "C:\\games\\data.dat"},
      {nullptr, "a/", "b", nullptr, "a/b"},
      {nullptr, nullptr, "b", "", "b"},
  };
  for (const Make& m : makes) {
    VmAddr out = Buffer(300);
    auto opt = [](const char* s) { return s ? A(Put(s)) : 0; };
    EXPECT_EQ(Call(bi_makepath, {A(out), opt(m.drive), opt(m.dir), opt(m.name), opt(m.ext)}), 1);
    EXPECT_EQ(Get(out), m.want);
  }
  // A folder ending in a double-byte character whose trail byte is 5C still gets its separator.
  VmAddr out = Buffer(300);
  EXPECT_EQ(Call(bi_makepath, {A(out), 0, A(Put(kHyo)), A(Put("f")), 0}), 1);
  EXPECT_EQ(Get(out), kHyo + "\\f");
}

TEST_F(StringBuiltinTest, Hash32) {
  // Two running sums start at 0. For "abc" the low one goes 97, 195, 294 (0x126), and the high one
  // adds up those values: 97, 292, 586 (0x24A).
  EXPECT_EQ(Call(bi_hash32, {A(Put("abc"))}), 0x024A0126);
  EXPECT_EQ(Call(bi_hash32, {A(Put("a"))}), 0x00610061);
  EXPECT_EQ(Call(bi_hash32, {A(Put(""))}), 0);
  EXPECT_EQ(Call(bi_hash32, {0}), 0);
  // Long inputs reduce every 5552 bytes like the stream checksum; compare with a direct modular sum.
  std::string big(20000, '\xFF');
  // Reducing at each step keeps both sums below 65521, so each fits its 16-bit half of the result.
  uint64_t a = 0, b = 0;
  for (unsigned char c : big) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(static_cast<uint32_t>(Call(bi_hash32, {A(Put(big))})), static_cast<uint32_t>(b << 16 | a));
}

TEST_F(StringBuiltinTest, BadAddressesAreRefused) {
  const int32_t bad = 0x7FFFFF00;  // above everything committed
  for (BuiltinHandler h : {bi_strlen, bi_strclen, bi_strlwr, bi_strdup, bi_hash32}) EXPECT_EQ(Call(h, {bad}), 0);
  EXPECT_EQ(Call(bi_strlen, {0}), 0);
  EXPECT_EQ(Call(bi_strcpy, {bad, A(Put("x"))}), 0);
  EXPECT_EQ(Call(bi_strcpy, {A(Buffer(4)), bad}), 0);
  EXPECT_EQ(Call(bi_strcmp, {bad, A(Put("x"))}), 0);
  // A bad end pointer refuses the whole conversion: the result is 0, not 5.
  EXPECT_EQ(Call(bi_strtol, {A(Put("5")), bad, 10}), 0);
  EXPECT_EQ(Call(bi_splitpath, {A(Put("a")), 0, 0, bad, 0}), 0);
}

}  // namespace

namespace {

TEST(BuiltinFaultTest, ABadAddressStopsTheCallingScript) {
  // A plain TEST has no fixture to prepare the arena, so it is done here.
  bt::EnsureArena();
  ScriptContext ctx{};
  g_current_context = &ctx;
  EXPECT_EQ(bt::Call(bi_strlen, {0x7FFFFF00}), 0);
  // Cleared before ctx goes out of scope, so that no later handler call reaches a dead context.
  g_current_context = nullptr;
  EXPECT_EQ(ctx.state, kScriptAborted);
  EXPECT_EQ(g_stop_flag.load(), 1);
  // The flag is global and would otherwise stay raised for code that runs later in this process.
  g_stop_flag = 0;
}

}  // namespace
