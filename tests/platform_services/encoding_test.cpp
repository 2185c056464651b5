#include <gtest/gtest.h>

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

}  // namespace
