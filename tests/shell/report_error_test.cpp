/*
 * Checks ReportError against the configured error level and its length limit, and FormatMessageV
 * against its conversions. The box tests read what reached g_boxes, the log that the fixture's
 * scripted box fills. The formatter tests only compare returned strings, so they use neither the
 * fixture nor a box.
 */
#include <cstring>

#include "core/message_format.h"
#include "core/report_error.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

// The result waits in s so that va_end runs before the return.
std::string Format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = FormatMessageV(format, ap);
  va_end(ap);
  return s;
}

using ReportErrorTest = ShellTest;

TEST_F(ReportErrorTest, LevelsAgainstTheErrorSetting) {
  // Setting 0 shows no box, 1 shows level 1 only, and 2 and -1 show both levels.
  const struct {
    int error;
    int level;
    bool shown;
  } cases[] = {{0, 1, false}, {0, 2, false}, {1, 1, true},  {1, 2, false},
               {2, 1, true},  {2, 2, true},  {-1, 1, true}, {-1, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "Error=" << c.error << " level=" << c.level);
    // The cases share one fixture, so the log is emptied for each; index 0 below is then this
    // case's box.
    g_boxes = BoxLog{};
    g_error = c.error;
    int result = ReportError(c.level, "%s %d", "x", 5);
    ASSERT_EQ(g_boxes.texts.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(result, 1);  // the box's answer
      EXPECT_EQ(g_boxes.texts[0], "x 5");
      EXPECT_EQ(g_boxes.captions[0], "ERROR : Error");
    } else {
      // Without a box the setting itself comes back, here 0 or 1.
      EXPECT_EQ(result, c.error);
    }
  }
}

TEST_F(ReportErrorTest, CutsAt255BytesWithoutSplittingACharacter) {
  std::string ascii(300, 'a');
  ReportError(1, "%s", ascii.c_str());
  EXPECT_EQ(g_boxes.texts.back().size(), 255u);

  // 254 ASCII bytes then a double-byte character: the pair would end at byte 256, so it goes.
  std::string mixed(254, 'b');
  mixed += "\x82\xA0\x82\xA0";
  ReportError(1, "%s", mixed.c_str());
  EXPECT_EQ(g_boxes.texts.back(), std::string(254, 'b'));

  // 200 pairs make 400 bytes. A cut at 255 would halve the 128th pair, so 127 pairs, 254 bytes,
  // remain.
  std::string pairs;
  for (int i = 0; i < 200; i++) pairs += "\x82\xA0";
  ReportError(1, "%s", pairs.c_str());
  EXPECT_EQ(g_boxes.texts.back().size(), 254u);

  // A preformatted text passed as the argument keeps its percent signs.
  ReportError(1, "%s", "100%d");
  EXPECT_EQ(g_boxes.texts.back(), "100%d");
}

TEST(MessageFormatTest, Conversions) {
  EXPECT_EQ(Format("%d|%i|%u", -5, 7, 0xFFFFFFFFu), "-5|7|4294967295");
  EXPECT_EQ(Format("%x|%X|%#x|%08X", 255, 255, 255, 0xBEEF), "ff|FF|0xff|0000BEEF");
  // Zero padding counts the sign: -42 in width 5 becomes -0042.
  EXPECT_EQ(Format("[%5d][%-5d][%05d]", 42, 42, -42), "[   42][42   ][-0042]");
  // Precision 0 prints nothing at all for the value 0.
  EXPECT_EQ(Format("%.3d|%.0d", 7, 0), "007|");
  EXPECT_EQ(Format("%ld|%lu|%lx|%hd", -1, 3u, 16, 9), "-1|3|10|9");
  EXPECT_EQ(Format("[%s][%.2s][%4s][%-4s]", "abc", "abc", "ab", "ab"), "[abc][ab][  ab][ab  ]");
  EXPECT_EQ(Format("%c%c|%%", 'o', 'k'), "ok|%");
  EXPECT_EQ(Format("%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format("%d", INT32_MIN), "-2147483648");
  // No floating point: the conversion letter stands for itself and reads no argument.
  EXPECT_EQ(Format("%f|%d", 3), "f|3");
  EXPECT_EQ(Format("end%"), "end%");
}

}  // namespace
}  // namespace shell_test
