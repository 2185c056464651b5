#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/encoding.h"

namespace {

struct SjisCase {
  const char* name;
  std::string sjis;
  std::string utf8;
};

TEST(Encoding, SjisToUtf8Table) {
  const SjisCase cases[] = {
      {"ascii", "ABC xyz", "ABC xyz"},
      {"backslash and tilde stay ASCII", "\\~", "\\~"},
      {"hiragana", "\x82\xA0\x82\xA2", "\xE3\x81\x82\xE3\x81\x84"},
      {"half-width katakana", "\xB1\xDF", "\xEF\xBD\xB1\xEF\xBE\x9F"},
      {"0x5C trail byte", "\x95\x5C\x8E\xA6", "\xE8\xA1\xA8\xE7\xA4\xBA"},
      {"NEC special", "\x87\x40", "\xE2\x91\xA0"},
      {"IBM extension", "\xFA\x40", "\xE2\x85\xB0"},
      {"wave dash", "\x81\x60", "\xEF\xBD\x9E"},
      {"unassigned pair",
       "a\x85\x40"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"unassigned single bytes", "\x80\xA0\xFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"broken trailing lead byte", "ab\x82", "ab\xEF\xBF\xBD"},
      {"lead before non-trail keeps the next byte", "\x82 x", "\xEF\xBF\xBD x"},
      {"lead before 0x7F", "\x82\x7F", "\xEF\xBF\xBD\x7F"},
      {"embedded NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const SjisCase& c : cases) EXPECT_EQ(SjisToUtf8(c.sjis), c.utf8) << c.name;
}

TEST(Encoding, Utf8ToSjisTable) {
  const SjisCase cases[] = {
      {"ascii", "hello", "hello"},
      {"kanji with 0x5C trail", "\x95\x5C\x8E\xA6", "\xE8\xA1\xA8\xE7\xA4\xBA"},
      {"half-width katakana", "\xB1", "\xEF\xBD\xB1"},
      {"no CP932 form", "?", "\xC3\xA9"},            // e acute
      {"outside the BMP", "?", "\xF0\x9F\x98\x80"},  // emoji
      {"yen sign is not a separator", "?", "\xC2\xA5"},
      {"lead byte without continuation", "?(a",
       "\xC3\x28"
       "a"},
      {"truncated sequence", "a??", "a\xE3\x81"},
      {"surrogate encoded", "???", "\xED\xA0\x80"},
  };
  for (const SjisCase& c : cases) EXPECT_EQ(Utf8ToSjis(c.utf8), c.sjis) << c.name;
}

TEST(Encoding, EveryAssignedPairRoundTrips) {
  int assigned = 0;
  for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
    if (!IsSjisLeadByte(static_cast<uint8_t>(lead))) continue;
    for (uint32_t trail = 0x40; trail <= 0xFC; ++trail) {
      if (!IsSjisTrailByte(static_cast<uint8_t>(trail))) continue;
      uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
      uint32_t cp = SjisCharToUnicode(code);
      if (cp == 0) continue;
      ++assigned;
      uint16_t back = UnicodeToSjisChar(cp);
      ASSERT_NE(back, 0) << std::hex << code;
      // Duplicates (NEC-selected IBM rows) come back as their preferred code, same character.
      ASSERT_EQ(SjisCharToUnicode(back), cp) << std::hex << code;
      std::string s{static_cast<char>(lead), static_cast<char>(trail)};
      ASSERT_EQ(SjisToUtf8(Utf8ToSjis(SjisToUtf8(s))), SjisToUtf8(s)) << std::hex << code;
    }
  }
  EXPECT_GT(assigned, 7000);  // the table was really built from the code page
}

TEST(Encoding, SingleCharacterCalls) {
  EXPECT_EQ(SjisCharToUnicode(0x41), 0x41u);
  EXPECT_EQ(SjisCharToUnicode(0xB1), 0xFF71u);
  EXPECT_EQ(SjisCharToUnicode(0x82), 0u);    // a lone lead byte
  EXPECT_EQ(SjisCharToUnicode(0x8540), 0u);  // unassigned
  EXPECT_EQ(SjisCharToUnicode(0x955C), 0x8868u);
  EXPECT_EQ(UnicodeToSjisChar(0x8868), 0x955C);
  EXPECT_EQ(UnicodeToSjisChar(0xFF71), 0xB1);
  EXPECT_EQ(UnicodeToSjisChar(0x1F600), 0);
  EXPECT_EQ(UnicodeToSjisChar(0xFFFD), 0);
  // The NEC-selected IBM duplicate (ED 40) and the IBM row (FA 5C) are one character.
  EXPECT_EQ(SjisCharToUnicode(0xED40), SjisCharToUnicode(0xFA5C));
}

// Host names go through the path conversion and back unchanged: characters without a Shift_JIS
// form, bytes that are not UTF-8, and the user-defined area's own characters, beside ones that
// keep their usual codes. Which code a character gets depends on what this process met first, so
// only the round trip and the codes of ordinary characters are checked.
TEST(Encoding, PathConversionKeepsHostNames) {
  const char* const names[] = {
      "/home/jörg/games/demo",
      "José Muñoz/ñ.txt",
      "游戏/存档.dat",
      "게임/세이브",
      "emoji \xF0\x9F\x98\x80 four bytes",
      "not utf-8 \xFF\xC3 \xE3\x81",
      "user area \xEE\x80\x80 and ö together",  // U+E000, the area's first character
      "\xEF\xBF\xBD a real replacement character",
      "near matches \xC2\xAC \xE3\x80\x9C \xE2\x88\x92 beside \xEF\xBF\xA2 \xEF\xBD\x9E",  // ¬ 〜 − beside ￢ ～
      "ゲーム 日本語/画像",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string engine = Utf8ToSjisPath(name);
    EXPECT_EQ(SjisPathToUtf8(engine), name);
    EXPECT_EQ(Utf8ToSjisPath(SjisPathToUtf8(engine)), engine);
    EXPECT_EQ(engine.find('?'), std::string::npos);
  }
  // Characters with a form keep it; display conversions do not use the table.
  EXPECT_EQ(Utf8ToSjisPath("ゲーム/画像"), Utf8ToSjis("ゲーム/画像"));
  EXPECT_EQ(Utf8ToSjis("jörg"), "j?rg");
  // Different characters get different codes, and the same one the same code every time.
  std::set<std::string> codes;
  for (const char* c : {"ö", "é", "ñ", "游", "게", "\xEE\x80\x80", "\xEE\x80\x81", "\xFF"})
    codes.insert(Utf8ToSjisPath(c));
  EXPECT_EQ(codes.size(), 8u);
  EXPECT_EQ(Utf8ToSjisPath("ö"), Utf8ToSjisPath("ö"));
  // A code of the area that no host character was given (codes are given from the area's start)
  // stands for the area's own character, and keeps it.
  EXPECT_EQ(SjisPathToUtf8("\xF9\xFC"), "\xEE\x9D\x97");  // U+E757, the area's last
  EXPECT_EQ(Utf8ToSjisPath("\xEE\x9D\x97"), "\xF9\xFC");
}

// ASCII converts to itself before anything built the tables (here in a fresh process).
TEST(Encoding, AsciiPathsNeedNoTables) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(Utf8ToSjisPath("/tmp/game.ini") == "/tmp/game.ini" ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Once every code of the area is given out, a new character becomes '?' (as the display
// conversion has it) and the characters met before keep their codes. Run in a child: the table
// is the process's own.
TEST(Encoding, PathCodesRunOut) {
  EXPECT_EXIT(
      {
        const std::string early = Utf8ToSjisPath("ö");
        // CJK Extension B characters: none has a CP932 form.
        std::string all;
        for (uint32_t cp = 0x20000; PathCodesInUse() < kPathCodeCount; ++cp) {
          all += static_cast<char>(0xF0 | (cp >> 18));
          all += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          all += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          all += static_cast<char>(0x80 | (cp & 0x3F));
          Utf8ToSjisPath(all.substr(all.size() - 4));
        }
        const bool ok = Utf8ToSjisPath("\xF0\xAA\x80\x80") == "?" && Utf8ToSjisPath("ö") == early &&
                        SjisPathToUtf8(early) == "ö" && SjisPathToUtf8(Utf8ToSjisPath(all)) == all &&
                        PathCodesInUse() == kPathCodeCount;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
