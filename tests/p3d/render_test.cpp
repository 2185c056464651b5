// Depth order and whole-frame rendering.
#include <algorithm>
#include <cstring>
#include <random>

#include "p3d_test_support.h"

namespace {

using namespace p3dtest;

constexpr float kZero[3] = {0, 0, 0};

class P3dRender : public P3dTest {
 protected:
  void SetUp() override {
    P3dTest::SetUp();
    SetAmbientLight(1.0f, 1.0f, 1.0f);  // faces lit fully show their own colour
  }
  // A camera-facing square of two triangles at depth z covering the screen's centre.
  VmAddr Square(float z, int mode, uint32_t colour, VmAddr texture = 0) {
    VmAddr m = Load(ModelBytes(100.0f, {-1, 1, z, 1, 1, z, 1, -1, z, -1, -1, z}, {Face(0, 1, 2), Face(0, 2, 3)}));
    EXPECT_NE(m, 0u);
    SetModelMaterial(ResolveModel(m), 0, Material{colour, texture, static_cast<uint8_t>(mode)});
    return m;
  }
  uint32_t Pixel(int x, int y) const {
    uint32_t v;
    std::memcpy(&v, GetPixelAddress(GetPlane(1), x, y), 4);
    return v;
  }
  std::vector<int32_t> Order() {
    std::vector<SceneTriangle*> order(g_p3d.scene_triangle_count);
    SortScene(order.data(), g_p3d.scene_triangle_count);
    std::vector<int32_t> keys;
    for (SceneTriangle* t : order) keys.push_back(t->key);
    return keys;
  }
};

TEST_F(P3dRender, SortsByKey) {
  const int32_t keys[] = {5, 3, 9, 3, 1};
  g_p3d.scene_triangle_count = 5;
  for (int i = 0; i < 5; ++i) g_p3d.scene_triangles[i].key = keys[i];
  EXPECT_EQ(Order(), (std::vector<int32_t>{1, 3, 3, 5, 9}));

  // Full lists in the patterns that hurt a quicksort, and random keys with many repeats.
  std::mt19937 rng(7);
  for (int pattern = 0; pattern < 4; ++pattern) {
    g_p3d.scene_triangle_count = kSceneTriangleLimit;
    for (int i = 0; i < kSceneTriangleLimit; ++i) {
      int32_t k = pattern == 0 ? 42 : pattern == 1 ? i : pattern == 2 ? -i : static_cast<int32_t>(rng() % 50) - 25;
      g_p3d.scene_triangles[i].key = k;
    }
    std::vector<int32_t> sorted = Order();
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end())) << pattern;
    EXPECT_EQ(sorted.size(), static_cast<size_t>(kSceneTriangleLimit));
  }
  g_p3d.scene_triangle_count = 0;
}

// The quicksort as written: middle key as pivot, scans from both ends, the lower part sorted by
// a call and the upper part by the loop.
void ReferenceSort(std::vector<SceneTriangle*>& order, int lo, int hi) {
  while (lo < hi) {
    const int32_t pivot = order[(lo + hi) / 2]->key;
    int i = lo, j = hi;
    for (;;) {
      while (order[i]->key < pivot) i += 1;
      while (order[j]->key > pivot) j -= 1;
      if (i < j) {
        std::swap(order[i], order[j]);
        i += 1;
        j -= 1;
      } else {
        break;
      }
    }
    if (i == j) i += 1;
    if (lo < i - 1) ReferenceSort(order, lo, i - 1);
    lo = i;
  }
}

TEST_F(P3dRender, EqualKeysComeOutInThePartitionsOrder) {
  std::mt19937 rng(99);
  for (int count : {2, 3, 17, 25, 26, 100, 1000, kSceneTriangleLimit}) {
    for (int spread : {1, 2, 5, 40, 1 << 30}) {
      g_p3d.scene_triangle_count = count;
      for (int i = 0; i < count; ++i) {
        int32_t k = static_cast<int32_t>(rng() % static_cast<uint32_t>(spread));
        if (spread == 40 && i % 7 == 0) k = i;  // runs mixed with repeats
        g_p3d.scene_triangles[i].key = k;
      }
      std::vector<SceneTriangle*> expected(count), got(count);
      for (int i = 0; i < count; ++i) expected[i] = &g_p3d.scene_triangles[i];
      ReferenceSort(expected, 0, count - 1);
      SortScene(got.data(), count);
      ASSERT_EQ(got, expected) << count << " keys below " << spread;
    }
  }
  g_p3d.scene_triangle_count = 0;
}

// Mostly distinct keys with a few repeats, as real frames have them, over the whole key range:
// signs, extremes, and repeats at the ends of the order and in its middle.
TEST_F(P3dRender, FewRepeatsAmongDistinctKeysKeepThePartitionsOrder) {
  std::mt19937 rng(5);
  struct Case {
    int count;
    int pairs;  // keys copied from another triangle
    bool extremes;
  };
  const Case cases[] = {{1, 0, false},  {2, 1, false},   {30, 0, true},    {30, 1, true},
                        {500, 0, true}, {500, 1, false}, {4290, 14, true}, {kSceneTriangleLimit, 200, true}};
  for (const Case& c : cases) {
    g_p3d.scene_triangle_count = c.count;
    for (int i = 0; i < c.count; ++i) g_p3d.scene_triangles[i].key = static_cast<int32_t>(rng());
    if (c.extremes && c.count >= 4) {
      g_p3d.scene_triangles[0].key = INT32_MIN;
      g_p3d.scene_triangles[c.count / 2].key = INT32_MAX;
      g_p3d.scene_triangles[c.count / 3].key = INT32_MIN;  // a repeat at the very front
      g_p3d.scene_triangles[c.count - 1].key = -1;
      g_p3d.scene_triangles[c.count - 2].key = 0;
    }
    for (int n = 0; n < c.pairs; ++n)
      g_p3d.scene_triangles[rng() % c.count].key = g_p3d.scene_triangles[rng() % c.count].key;
    std::vector<SceneTriangle*> expected(c.count), got(c.count);
    for (int i = 0; i < c.count; ++i) expected[i] = &g_p3d.scene_triangles[i];
    ReferenceSort(expected, 0, c.count - 1);
    SortScene(got.data(), c.count);
    ASSERT_EQ(got, expected) << c.count << " keys, " << c.pairs << " copied";
  }
  g_p3d.scene_triangle_count = 0;
}

TEST_F(P3dRender, OpaqueFacesAnyOrderAdditiveFacesAfterwards) {
  InitTarget(64, 48, 32);
  const float* zero = kZero;
  // Far first, near second: the near square wins where they overlap.
  AddModelToScene(ResolveModel(Square(20, 0, 0x000080)), zero, zero);
  AddModelToScene(ResolveModel(Square(10, 0, 0x008000)), zero, zero);
  EXPECT_EQ(RenderScene(), 1);
  EXPECT_EQ(Pixel(32, 24), 0xFF008000u);
  // Rendering the same lists again changes nothing (equal depths are not redrawn).
  EXPECT_EQ(RenderScene(), 1);
  EXPECT_EQ(Pixel(32, 24), 0xFF008000u);

  // Two additive squares behind an opaque one at the same place are drawn after it; both add where
  // they pass the depth test.
  ClearScene();
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) std::memset(GetPixelAddress(GetPlane(1), x, y), 0, 4);
  AddModelToScene(ResolveModel(Square(10, 2, 0x300000)), zero, zero);
  AddModelToScene(ResolveModel(Square(20, 2, 0xE00000)), zero, zero);
  AddModelToScene(ResolveModel(Square(30, 0, 0x000040)), zero, zero);
  EXPECT_EQ(RenderScene(), 1);
  // The opaque square at 30 lies behind both; the additive ones add up and saturate in red.
  EXPECT_EQ(Pixel(32, 24), 0xFFFF0040u);
  EXPECT_EQ(RenderScene(), 1);  // equal depth: nothing more is added
  EXPECT_EQ(Pixel(32, 24), 0xFFFF0040u);
}

TEST_F(P3dRender, EmptyListsAndMissingTargets) {
  EXPECT_EQ(RenderScene(), 0);  // before init
  InitTarget(16, 16, 32);
  EXPECT_EQ(RenderScene(), 1);  // empty list
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(Pixel(x, y), 0u);
  // The target slot emptied or refilled at another size: nothing is drawn into freed memory.
  EXPECT_EQ(FreePlane(1), 1);
  EXPECT_EQ(RenderScene(), 0);
  EXPECT_EQ(CreatePlane(1, 17, 16, 32), 1);
  EXPECT_EQ(RenderScene(), 0);
  EXPECT_EQ(FreePlane(1), 1);
  EXPECT_EQ(CreatePlane(1, 16, 16, 32), 1);
  EXPECT_EQ(RenderScene(), 1);
  // An empty slot gives a renderer without target; after uninit there is no z-buffer.
  EXPECT_EQ(InitRenderer(nullptr, 9, 1, 1, 0), 1);
  EXPECT_EQ(RenderScene(), 0);
  InitTarget(16, 16, 32);
  TermRenderer();
  EXPECT_EQ(RenderScene(), 0);
}

TEST_F(P3dRender, TexturesResolveWhenDrawn) {
  InitTarget(64, 48, 32);
  ASSERT_EQ(CreatePlane(5, 4, 4, 32), 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t v = 0x00123456;
      std::memcpy(GetPixelAddress(GetPlane(5), x, y), &v, 4);
    }
  const VmAddr tex = GetPlane(5)->info_addr;
  EXPECT_EQ(ResolveTexture(tex), GetPlane(5));
  EXPECT_EQ(ResolveTexture(tex + 4), nullptr);
  EXPECT_EQ(ResolveTexture(0), nullptr);

  VmAddr m = Square(10, 4, 0, tex);
  AddModelToScene(ResolveModel(m), kZero, kZero);
  EXPECT_EQ(RenderScene(), 1);
  EXPECT_EQ(Pixel(32, 24), 0x00123456u);

  // The texture freed after the object was placed: its faces draw nothing.
  ClearScene();
  std::memset(GetPixelAddress(GetPlane(1), 32, 24), 0, 4);
  AddModelToScene(ResolveModel(m), kZero, kZero);
  EXPECT_EQ(FreePlane(5), 1);
  EXPECT_EQ(RenderScene(), 1);
  EXPECT_EQ(Pixel(32, 24), 0u);

  // Modes without a routine are listed but never drawn.
  ClearScene();
  SetModelMaterial(ResolveModel(m), 0, Material{0xFFFFFF, 0, 7});
  AddModelToScene(ResolveModel(m), kZero, kZero);
  EXPECT_EQ(g_p3d.scene_triangle_count, 2);
  EXPECT_EQ(RenderScene(), 1);
  EXPECT_EQ(Pixel(32, 24), 0u);
}

TEST_F(P3dRender, EachFaceFindsItsOwnTextureAmongMany) {
  InitTarget(64, 48, 32);
  // Planes in many slots, so the lookup has a long list; three of them are textures.
  for (int slot = 10; slot < 40; ++slot) ASSERT_EQ(CreatePlane(slot, 2, 2, 32), 1);
  const uint32_t colours[3] = {0x00112233, 0x00445566, 0x00778899};
  VmAddr textures[3];
  for (int n = 0; n < 3; ++n) {
    const int slot = 12 + 9 * n;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) std::memcpy(GetPixelAddress(GetPlane(slot), x, y), &colours[n], 4);
    textures[n] = GetPlane(slot)->info_addr;
  }
  // Three small squares side by side at one depth (so their keys are equal and the sort leaves
  // them interleaved), each with its texture, and a fourth whose texture is freed before drawing.
  const float angles[3] = {0, 0, 0};
  for (int n = 0; n < 3; ++n) {
    const float position[3] = {-2.5f + 2.5f * static_cast<float>(n), 0.0f, 0.0f};
    ASSERT_EQ(AddModelToScene(ResolveModel(Square(40, 4, 0, textures[n])), position, angles), 1);
  }
  const float below[3] = {0.0f, 2.0f, 0.0f};
  ASSERT_EQ(AddModelToScene(ResolveModel(Square(40, 4, 0, GetPlane(15)->info_addr)), below, angles), 1);
  ASSERT_EQ(FreePlane(15), 1);
  EXPECT_EQ(RenderScene(), 1);
  EXPECT_EQ(Pixel(16, 24), colours[0]);
  EXPECT_EQ(Pixel(32, 24), colours[1]);
  EXPECT_EQ(Pixel(48, 24), colours[2]);
  EXPECT_EQ(Pixel(32, 11), 0u);  // the square of the freed texture
}

}  // namespace
