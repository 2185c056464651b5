/*
 * Checks the script's integer, table, float and rectangle builtins, mostly by running tables of
 * inputs through Call and comparing exact results. Floats travel as their 32-bit patterns inside
 * int32_t arguments, packed by F and unpacked by AsF, while rectangles live in script memory as
 * four consecutive words. The maths suite needs its lookup tables built before its first test; the
 * rectangle suite makes its data per test.
 */
#include <cmath>
#include <limits>

#include "graphics/core/math_tables.h"
#include "support.h"

namespace {

using namespace bt;

class MathsBuiltinTest : public BuiltinTest {
 protected:
  // Runs once for the whole suite, before the first test, so the tables are ready for the sine,
  // cosine and arctangent cases.
  static void SetUpTestSuite() { ASSERT_EQ(BuildMathTables(), 1); }
};

TEST_F(MathsBuiltinTest, IntegerAndTableFunctions) {
  struct Case {
    BuiltinHandler h;
    std::initializer_list<int32_t> args;
    int32_t want;
  };
  // Angles have 2048 steps to a turn and sines are scaled by 65536, so 512 is a quarter turn with
  // sine 65536, and 2048 + 512 wraps to the same. tatan takes x, then y: (-5, -1) is half a turn,
  // 1024, plus atan(1/5), about 64 steps, giving 1088. INT32_MIN has no positive counterpart in 32
  // bits, so abs returns it unchanged.
  const Case cases[] = {
      {bi_tsin, {512}, 65536},
      {bi_tcos, {0}, 65536},
      {bi_tsin, {-512}, -65536},
      {bi_tsin, {0}, 0},
      {bi_tcos, {1024}, -65536},
      {bi_tsin, {2048 + 512}, 65536},
      {bi_abs, {INT32_MIN}, INT32_MIN},
      {bi_abs, {-5}, 5},
      {bi_abs, {7}, 7},
      {bi_sgn, {0}, 0},
      {bi_sgn, {-9}, -1},
      {bi_sgn, {INT32_MAX}, 1},
      {bi_tatan, {3, 3}, 256},
      {bi_tatan, {0, 0}, 0},
      {bi_tatan, {-5, -1}, 1088},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.h, c.args), c.want);
}

TEST_F(MathsBuiltinTest, FloatFunctionsRoundOnceFromDouble) {
  struct Case {
    BuiltinHandler h;
    float x, y;
    // The lambdas capture nothing, so they convert to this plain function pointer; one-argument
    // functions ignore y.
    double (*ref)(double, double);
  };
  const Case cases[] = {
      {bi_fabs, -2.5f, 0, [](double x, double) { return std::fabs(x); }},
      {bi_sqrt, 2.0f, 0, [](double x, double) { return std::sqrt(x); }},
      {bi_pow, 2.0f, 0.5f, [](double x, double y) { return std::pow(x, y); }},
      {bi_log, 10.0f, 0, [](double x, double) { return std::log(x); }},
      {bi_exp, 1.0f, 0, [](double x, double) { return std::exp(x); }},
      {bi_floor, -1.5f, 0, [](double x, double) { return std::floor(x); }},
      {bi_ceil, -1.5f, 0, [](double x, double) { return std::ceil(x); }},
      {bi_sin, 1.0f, 0, [](double x, double) { return std::sin(x); }},
      {bi_cos, 1.0f, 0, [](double x, double) { return std::cos(x); }},
      {bi_tan, 1.0f, 0, [](double x, double) { return std::tan(x); }},
      {bi_asin, 0.5f, 0, [](double x, double) { return std::asin(x); }},
      {bi_acos, 0.5f, 0, [](double x, double) { return std::acos(x); }},
      {bi_atan, 1.0f, 0, [](double x, double) { return std::atan(x); }},
  };
  // The reference is computed in double and rounded to float once. The comparison is exact, so a
  // handler working in float throughout could miss by the last bit.
  for (const Case& c : cases) EXPECT_EQ(AsF(Call(c.h, {F(c.x), F(c.y)})), static_cast<float>(c.ref(c.x, c.y)));
  // NaN is unequal to itself, so it is tested with isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(AsF(Call(bi_sqrt, {F(-1.0f)}))));
  EXPECT_EQ(AsF(Call(bi_log, {F(0.0f)})), -std::numeric_limits<float>::infinity());
}

// fabs clears the sign and makes a signalling NaN quiet (its payload kept), whatever the compiler
// makes of the handler: compiled script code computes it by this definition.
TEST_F(MathsBuiltinTest, FabsClearsTheSignAndQuietsSignallingNaNs) {
  // Pairs of input and expected bits. For example, 0xFF800001 loses its sign bit and gains the
  // quiet bit 0x00400000, giving 0x7FC00001.
  const uint32_t cases[][2] = {
      {0xBF800000u, 0x3F800000u}, {0x80000000u, 0x00000000u}, {0x80000001u, 0x00000001u}, {0xFF800000u, 0x7F800000u},
      {0x7F800001u, 0x7FC00001u}, {0xFF800001u, 0x7FC00001u}, {0xFFC00000u, 0x7FC00000u}, {0x7FFFFFFFu, 0x7FFFFFFFu},
  };
  // The patterns are passed as integers rather than through F, so no float handling in the test
  // itself can change a signalling NaN.
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(Call(bi_fabs, {static_cast<int32_t>(c[0])})), c[1]) << std::hex << c[0];
}

class RectBuiltinTest : public BuiltinTest {
 protected:
  // Arguments are edges (left, top, right, bottom), not a size; each call makes a new 16-byte
  // rectangle.
  VmAddr R(int l, int t, int r, int b) {
    VmAddr a = Buffer(16);
    Call(bi_rc_set, {A(a), l, t, r, b});
    return a;
  }
  std::vector<int> Fields(VmAddr a) { return {Word(a), Word(a + 4), Word(a + 8), Word(a + 12)}; }
};

TEST_F(RectBuiltinTest, SettersAndNulls) {
  VmAddr r = Buffer(16);
  // Width and height are turned into edges: 10 + 30 = 40 and 20 + 40 = 60.
  EXPECT_EQ(Call(bi_rc_setwh, {A(r), 10, 20, 30, 40}), 1);
  EXPECT_EQ(Fields(r), (std::vector<int>{10, 20, 40, 60}));
  EXPECT_EQ(Call(bi_rc_move, {A(r), -10, 5}), 1);
  EXPECT_EQ(Fields(r), (std::vector<int>{0, 25, 30, 65}));
  // Inflate moves each edge outwards, so the width grows by twice the amount: from 30 to 34 here.
  EXPECT_EQ(Call(bi_rc_inflate, {A(r), 2, 3}), 1);
  EXPECT_EQ(Fields(r), (std::vector<int>{-2, 22, 32, 68}));
  VmAddr c = Buffer(16);
  EXPECT_EQ(Call(bi_rc_copy, {A(c), A(r)}), 1);
  EXPECT_EQ(Fields(c), Fields(r));
  EXPECT_EQ(Call(bi_rc_empty, {A(c)}), 1);
  EXPECT_EQ(Fields(c), (std::vector<int>{0, 0, 0, 0}));
  // One argument list serves handlers of different arity; what matters is the null rectangle in
  // first place.
  for (BuiltinHandler h : {bi_rc_empty, bi_rc_set, bi_rc_setwh, bi_rc_move, bi_rc_inflate, bi_rc_in})
    EXPECT_EQ(Call(h, {0, 1, 2, 3, 4}), 0);
  EXPECT_EQ(Call(bi_rc_copy, {A(c), 0}), 0);
  EXPECT_EQ(Call(bi_rc_copy, {0, A(r)}), 0);
  EXPECT_EQ(Call(bi_rc_intersect, {A(c), A(r), 0}), 0);
  EXPECT_EQ(Call(bi_rc_union, {0, A(r), A(r)}), 0);
  // A bad address is refused without touching anything.
  EXPECT_EQ(Call(bi_rc_set, {0x7FFFFFF8, 1, 2, 3, 4}), 0);
}

TEST_F(RectBuiltinTest, WindowsRectangleRules) {
  VmAddr neg = Buffer(16);
  // The width of -3 puts the right edge at 2, left of 5. rc_check reports 1 for such an inverted
  // rectangle just as for one of zero width.
  Call(bi_rc_setwh, {A(neg), 5, 5, -3, 10});
  EXPECT_EQ(Call(bi_rc_check, {A(neg)}), 1);
  EXPECT_EQ(Call(bi_rc_check, {A(R(0, 0, 1, 1))}), 0);
  EXPECT_EQ(Call(bi_rc_check, {A(R(0, 0, 0, 5))}), 1);

  VmAddr r = R(0, 0, 10, 10);
  struct Point {
    int x, y, want;
  };
  // Left and top edges belong to the rectangle, right and bottom do not: 9 is inside, 10 is
  // outside.
  for (Point p : {Point{0, 0, 1}, {9, 9, 1}, {10, 5, 0}, {5, 10, 0}, {-1, 5, 0}})
    EXPECT_EQ(Call(bi_rc_in, {A(r), p.x, p.y}), p.want) << p.x << "," << p.y;

  // Starts with non-zero fields so that the clearing done by a failed intersection can be seen.
  VmAddr dst = R(7, 7, 7, 7);
  EXPECT_EQ(Call(bi_rc_intersect, {A(dst), A(R(0, 0, 10, 10)), A(R(10, 0, 20, 10))}), 0);  // touching
  EXPECT_EQ(Fields(dst), (std::vector<int>{0, 0, 0, 0}));
  // The overlap takes the larger left and top and the smaller right and bottom: max(0, 5), max(0,
  // -5), min(10, 20), min(10, 8).
  EXPECT_EQ(Call(bi_rc_intersect, {A(dst), A(R(0, 0, 10, 10)), A(R(5, -5, 20, 8))}), 1);
  EXPECT_EQ(Fields(dst), (std::vector<int>{5, 0, 10, 8}));

  EXPECT_EQ(Call(bi_rc_union, {A(dst), A(R(0, 0, 10, 10)), A(R(20, 5, 30, 30))}), 1);
  EXPECT_EQ(Fields(dst), (std::vector<int>{0, 0, 30, 30}));
  EXPECT_EQ(Call(bi_rc_union, {A(dst), A(R(0, 0, 0, 0)), A(R(20, 5, 30, 30))}), 1);  // empty one ignored
  EXPECT_EQ(Fields(dst), (std::vector<int>{20, 5, 30, 30}));
  // Both sources are empty, the second because its edges are inverted, so the result is 0 and the
  // target is zeroed.
  EXPECT_EQ(Call(bi_rc_union, {A(dst), A(R(0, 0, 0, 0)), A(R(5, 5, 1, 1))}), 0);
  EXPECT_EQ(Fields(dst), (std::vector<int>{0, 0, 0, 0}));
  // The destination may be one of the sources.
  VmAddr a = R(0, 0, 4, 4);
  // Both sources have to be read before the target is written, or the union would work from
  // changed edges.
  EXPECT_EQ(Call(bi_rc_union, {A(a), A(a), A(R(2, 2, 8, 8))}), 1);
  EXPECT_EQ(Fields(a), (std::vector<int>{0, 0, 8, 8}));
}

}  // namespace
