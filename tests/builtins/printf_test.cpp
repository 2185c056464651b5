/*
 * Checks the text formatting behind bi_sprintf, bi_ftoa and FormatWords against tables of expected
 * strings. The Sprintf helper lays out a destination, a format and raw argument words in script
 * memory, calls the handler on them and reads the text back. Doubles go through D first, because
 * the handler sees a flat run of 32-bit words with no types attached. The last test leaves the
 * tables to check truncation, capped widths and bad addresses.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "script/builtins/printf_engine.h"
#include "support.h"

namespace {

using namespace bt;

// Words of a double argument (two slots, low word first).
std::vector<int32_t> D(double v) {
  // For example, 1.5 has the bits 0x3FF8000000000000, so the words are 0 and then 0x3FF80000.
  uint64_t bits = std::bit_cast<uint64_t>(v);
  return {static_cast<int32_t>(bits), static_cast<int32_t>(bits >> 32)};
}

class PrintfBuiltinTest : public BuiltinTest {
 protected:
  std::string Sprintf(const std::string& format, std::vector<int32_t> words) {
    VmAddr buf = Buffer(512);
    std::vector<int32_t> all = {A(buf), A(Put(format))};
    all.insert(all.end(), words.begin(), words.end());
    // Calls through a frame like the dispatcher's.
    VmAddr frame = Buffer(static_cast<uint32_t>(all.size() + 1) * 4 + 256);
    // The words start at frame + 4 because the first slot stands for the return address. The spare
    // 256 bytes behind them give a format that asks for too many arguments zeros to read.
    std::memcpy(VmHost(frame + 4), all.data(), all.size() * 4);
    int32_t n = bi_sprintf(reinterpret_cast<int32_t*>(VmHost(frame + 4)));
    std::string out = Get(buf);
    // The returned count leaves out the NUL, so it must equal the length of the text read back.
    EXPECT_EQ(n, static_cast<int32_t>(out.size())) << format;
    return out;
  }
};

TEST_F(PrintfBuiltinTest, IntegerAndTextConversions) {
  VmAddr hello = Put("hello");
  struct Case {
    const char* format;
    std::vector<int32_t> words;
    const char* want;
  };
  // A star takes its number from the words before the value: -3 then 2 under %-*d prints 2 in a
  // left-aligned field of three. %c keeps the low byte, so 0x142 prints B. %I64u joins two words,
  // low first: 0 and 1 make 4294967296.
  const Case cases[] = {
      {"%d|%i|%u", {-5, 7, -1}, "-5|7|4294967295"},
      {"%5d|%-5d|%05d", {42, 42, -42}, "   42|42   |-0042"},
      {"%+d|% d|%+d", {5, 5, -5}, "+5| 5|-5"},
      {"%x|%X|%#x|%#X|%#o|%o", {255, 255, 255, 0, 8, 0}, "ff|FF|0xff|0|010|0"},
      {"%.3d|%.0d|%8.3d", {7, 0, -7}, "007||    -007"},
      {"%*d|%-*d|%.*d", {4, 1, -3, 2, 3, 5}, "   1|2  |005"},
      {"%s|%.3s|%7s|%-7s|", {A(hello), A(hello), A(hello), A(hello)}, "hello|hel|  hello|hello  |"},
      {"%s", {0}, "(null)"},
      {"%05s", {A(hello)}, "hello"},
      {"%07s", {A(hello)}, "00hello"},
      {"%c%c%3c", {'a', 0x142, 'z'}, "aB  z"},
      {"%p", {0x1234}, "00001234"},
      {"100%%", {}, "100%"},
      {"%I64d|%lld", {-1, -1, 5, 0}, "-1|5"},
      {"%I64u", {0, 1}, "4294967296"},
      {"%ld|%hd|%lu", {-3, 4, 5}, "-3|4|5"},
      {"a%nb", {A(hello)}, "ab"},
      {"%d %d", {1}, "1 0"},  // missing words read as zero (the stack padding)
      {"%y", {}, "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sprintf(c.format, c.words), c.want) << c.format;
  EXPECT_EQ(Get(hello), "hello");  // %n stored nothing
}

TEST_F(PrintfBuiltinTest, FloatsUseThreeDigitExponentsAndClassicSpecialTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double qnan = std::numeric_limits<double>::quiet_NaN();
  const double ind = -qnan;  // the processor's default NaN: sign set, quiet bit only
  struct Case {
    const char* format;
    double value;
    const char* want;
  };
  const Case cases[] = {
      {"%f", 1.5, "1.500000"},
      {"%.2f", 2.675, "2.67"},
      {"%e", 1e20, "1.000000e+020"},
      {"%E", 1.5e-7, "1.500000E-007"},
      {"%e", 1e300, "1.000000e+300"},
      {"%g", 1e20, "1e+020"},
      {"%g", 0.0001, "0.0001"},
      {"%g", 0.00001, "1e-005"},
      {"%G", 1.5e-10, "1.5E-010"},
      {"%10.3f|", -3.14159, "    -3.142|"},
      {"%-10.1e|", 12345.0, "1.2e+004  |"},
      {"%+.1f", 2.0, "+2.0"},
      {"%08.2f", -1.5, "-0001.50"},
      {"%#.0f", 3.0, "3."},
      {"%f", inf, "1.#INF00"},
      {"%f", -inf, "-1.#INF00"},
      {"%.2f", inf, "1.#J"},
      {"%.0f", inf, "1"},
      {"%e", inf, "1.#INF00e+000"},
      {"%g", inf, "1.#INF"},
      {"%f", qnan, "1.#QNAN0"},
      {"%f", ind, "-1.#IND00"},
      {"%10f|", inf, "  1.#INF00|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sprintf(c.format, D(c.value)), c.want) << c.format << " " << c.value;
  // A script float passed to %f fills one word of the two the double needs: not its value.
  EXPECT_NE(Sprintf("%f", {F(1.5f)}), "1.500000");
}

TEST_F(PrintfBuiltinTest, FtoaAndBoundedOutput) {
  VmAddr buf = Buffer(64);
  EXPECT_EQ(Call(bi_ftoa, {A(buf), F(0.1f)}), 1);
  EXPECT_EQ(Get(buf), "0.100000");
  EXPECT_EQ(Call(bi_ftoa, {A(buf), F(-std::numeric_limits<float>::infinity())}), 1);
  EXPECT_EQ(Get(buf), "-1.#INF00");

  std::string out;
  uint32_t words[] = {123456};
  // The result is the full length of "x=123456!", 9, although the limit of 4 keeps just "x=12".
  EXPECT_EQ(FormatWords(&out, 4, "x=%d!", words, 1), 9u);
  EXPECT_EQ(out, "x=12");
  out.clear();
  EXPECT_EQ(FormatWords(&out, 100, "%999999999d", words, 1), 65536u);  // widths are capped
  EXPECT_EQ(out.size(), 100u);
  // A destination that cannot hold the text is refused and nothing is written past script memory.
  EXPECT_EQ(Call(bi_sprintf, {0x7FFFFFF0, A(Put("abc"))}), 0);
  // One unreadable %s argument makes the whole call return 0.
  EXPECT_EQ(Call(bi_sprintf, {A(Buffer(8)), A(Put("%s")), 0x7FFFFFF0}), 0);
}

}  // namespace
