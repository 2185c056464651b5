#include "graphics/core/keyframe.h"
#include "support.h"

namespace {

using namespace bt;

class KeyframeBuiltinTest : public BuiltinTest {
 protected:
  // A track in script memory.
  VmAddr Track(std::initializer_list<std::pair<float, float>> keys) {
    VmAddr a = Buffer(static_cast<uint32_t>(keys.size() * sizeof(KeyFrame)) + 16);
    int i = 0;
    for (auto [t, v] : keys) EXPECT_EQ(Call(bi_kf_setkey, {A(a + 16 * i++), F(t), F(v)}), 1);
    return a;
  }
  float Key(VmAddr track, int count, float x, int type) {
    return AsF(Call(bi_kf_getkey, {A(track), count, F(x), type}));
  }
};

TEST_F(KeyframeBuiltinTest, FreeInterpolators) {
  EXPECT_EQ(AsF(Call(bi_linear, {F(0), F(10), F(0.25f)})), 2.5f);
  EXPECT_EQ(AsF(Call(bi_bezier, {F(0), F(1), F(0), F(0.5f)})), 0.5f);
  EXPECT_EQ(AsF(Call(bi_neville, {F(0), F(1), F(0), F(0.5f)})), 1.0f);
  // The parabola through (0, a), (0.5, b), (1, c) passes through its points.
  EXPECT_EQ(AsF(Call(bi_neville, {F(2), F(5), F(3), F(0)})), 2.0f);
  EXPECT_EQ(AsF(Call(bi_neville, {F(2), F(5), F(3), F(1)})), 3.0f);
}

TEST_F(KeyframeBuiltinTest, TypesBetweenKeys) {
  VmAddr t = Track({{0, 0}, {1, 10}, {2, 10}});
  EXPECT_EQ(Key(t, 3, 1.5f, 1), 10.0f);  // equal values: f = 0
  EXPECT_EQ(Key(t, 3, 0.5f, 2), 2.5f);
  EXPECT_EQ(Key(t, 3, 0.5f, 0), 0.0f);
  EXPECT_EQ(Key(t, 3, 0.5f, 1), 5.0f);
  EXPECT_NEAR(Key(t, 3, 0.25f, 3), 5.0f, 1e-6);  // sqrt(0.25) = 0.5
  EXPECT_EQ(Key(t, 3, 0.5f, 10), 0.0f);
  EXPECT_EQ(Key(t, 3, 0.5f, -1), 0.0f);
  // Catmull-Rom at the ends of a span gives the key values.
  VmAddr c = Track({{0, 0}, {1, 4}, {2, 2}, {3, 8}});
  EXPECT_EQ(Key(c, 4, 1.0f, 9), 4.0f);
  EXPECT_NEAR(Key(c, 4, 1.999f, 9), 2.0f, 0.05f);
}

TEST_F(KeyframeBuiltinTest, OutsideTheTrackEveryTypeGivesTheEndValues) {
  VmAddr t = Track({{1, 3}, {2, 7}, {4, -1}});
  Call(bi_kf_calc, {A(t), 3});
  for (int type = 0; type <= 10; ++type) {
    EXPECT_EQ(Key(t, 3, 0.0f, type), 3.0f) << type;
    EXPECT_EQ(Key(t, 3, 1.0f, type), 3.0f) << type;
    EXPECT_EQ(Key(t, 3, 4.0f, type), -1.0f) << type;
    EXPECT_EQ(Key(t, 3, 9.0f, type), -1.0f) << type;
  }
}

TEST_F(KeyframeBuiltinTest, NewtonPolynomialAfterCalc) {
  VmAddr t = Track({{0, 1}, {1, 3}, {2, 7}});
  EXPECT_EQ(Call(bi_kf_calc, {A(t), 3}), 1);
  EXPECT_EQ(AsF(Word(t + 8)), 1.0f);   // coef of key 0: f[x0]
  EXPECT_EQ(AsF(Word(t + 24)), 2.0f);  // f[x0, x1]
  EXPECT_EQ(AsF(Word(t + 40)), 1.0f);  // f[x0, x1, x2]
  EXPECT_EQ(Key(t, 3, 0.5f, 4), 1.75f);
  EXPECT_EQ(Key(t, 3, 1.5f, 4), 1.0f + 1.5f + 2.25f);
}

// A script may keep its track at any address (inside a packed struct): the same keys at an odd
// address give the same coefficients and values.
TEST_F(KeyframeBuiltinTest, TracksAtOddAddressesWorkAsAlignedOnes) {
  for (uint32_t offset : {1u, 2u, 3u}) {
    SCOPED_TRACE(offset);
    const VmAddr block = Buffer(3 * sizeof(KeyFrame) + 8);
    const VmAddr t = block + offset;
    const float keys[3][2] = {{0, 1}, {1, 3}, {2, 7}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call(bi_kf_setkey, {A(t + 16 * i), F(keys[i][0]), F(keys[i][1])}), 1);
    EXPECT_EQ(Call(bi_kf_calc, {A(t), 3}), 1);
    float coef;
    std::memcpy(&coef, VmHost(t + 40), 4);
    EXPECT_EQ(coef, 1.0f);  // f[x0, x1, x2]
    EXPECT_EQ(Key(t, 3, 1.5f, 4), 1.0f + 1.5f + 2.25f);
    EXPECT_EQ(Key(t, 3, 0.5f, 1), 2.0f);
    EXPECT_EQ(Call(bi_kf_getindex, {A(t), 3, F(1.5f)}), 1);
  }
}

TEST_F(KeyframeBuiltinTest, FindIndex) {
  VmAddr t = Track({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  struct Case {
    int count;
    float x;
    int want;
  };
  const Case cases[] = {{4, 0.0f, 0},   {4, 0.5f, 0},  {4, 1.0f, 1},  {4, 2.99f, 2}, {4, 3.0f, -1},
                        {4, -1.0f, -1}, {1, 0.0f, -1}, {0, 0.0f, -1}, {-5, 0.0f, -1}};
  for (const Case& c : cases) EXPECT_EQ(Call(bi_kf_getindex, {A(t), c.count, F(c.x)}), c.want) << c.count << " " << c.x;
  EXPECT_EQ(Call(bi_kf_getindex, {0, 4, F(0.5f)}), -1);
}

TEST_F(KeyframeBuiltinTest, NullAndBadTracks) {
  EXPECT_EQ(Call(bi_kf_setkey, {0, F(1), F(2)}), 1);
  EXPECT_EQ(Call(bi_kf_calc, {0, 3}), 1);
  EXPECT_EQ(AsF(Call(bi_kf_getkey, {0, 3, F(1), 1})), 0.0f);
  // A track that runs outside script memory is refused, not read.
  EXPECT_EQ(Call(bi_kf_getkey, {0x7FFFFFF0, 1000, F(1), 1}), 0);
  EXPECT_EQ(Call(bi_kf_calc, {0x1000, 4}), 0);
}

}  // namespace
