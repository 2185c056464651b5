// The p3d handlers' argument checks, called as the dispatcher calls them (argument words on a
// script stack). Record pointers outside script memory are faults (without a running script the
// handler just returns 0); model arguments that are not loaded models give 0.
#include <bit>
#include <cstring>

#include "script/builtins/builtins_p3d.h"
#include "p3d_test_support.h"
#include "script/builtins/builtins.h"
#include "tests/support/builtin_call.h"

namespace {

using namespace p3dtest;

// Handlers take script addresses, not host pointers, so the records passed to them are built in
// arena blocks. The fixture keeps a list of these blocks and gives them back after each test.
class P3dBuiltins : public P3dTest {
 protected:
  void TearDown() override {
    for (VmAddr a : blocks_) ArenaFree(a);
    P3dTest::TearDown();
  }
  int32_t Call(BuiltinHandler handler, const std::vector<int32_t>& words) {
    return test_support::CallOnScriptStack(handler, words);
  }
  // Returns the script address of n bytes, copied from bytes when given. With a null pointer the
  // block is not filled here.
  VmAddr Block(uint32_t n, const void* bytes = nullptr) {
    const VmAddr a = ArenaAlloc(n);
    if (bytes) std::memcpy(VmHost(a), bytes, n);
    blocks_.push_back(a);
    return a;
  }
  // Three floats of 4 bytes make the 12-byte record; the result is its address, ready to use as an
  // argument word.
  int32_t Vec(float x, float y, float z) {
    const float v[3] = {x, y, z};
    return static_cast<int32_t>(Block(12, v));
  }
  // Passes the float's bit pattern unchanged, as a numeric cast would lose it: 1.0f becomes
  // 0x3F800000, not 1.
  static int32_t F(float f) { return std::bit_cast<int32_t>(f); }
  std::vector<VmAddr> blocks_;
};

TEST_F(P3dBuiltins, ArgumentsAreChecked) {
  // Plane 1 is the slot given to the first init and plane 2 serves the texture row. Slots 3 and 7
  // are not created here, and rows below rely on that.
  ASSERT_EQ(CreatePlane(1, 32, 32, 32), 1);
  ASSERT_EQ(CreatePlane(2, 4, 4, 32), 1);
  EXPECT_EQ(Call(bi_p3d_init, {1, F(64.0f), F(1.0f), F(0.0f)}), 1);
  EXPECT_EQ(g_p3d.focal_length, 64.0f);
  const VmAddr model = Load(ModelBytes(1.0f, {0, 0, 0, 1, 0, 0, 0, -1, 0}, {Face(0, 1, 2)}));
  // The valid address is also the base for near misses: m + 1 and m - 24 lie close to a loaded
  // model but must not be accepted as one.
  const int32_t m = static_cast<int32_t>(model);
  const Material mat{0xFFFFFF, 0, 1};
  const int32_t mat_addr = static_cast<int32_t>(Block(sizeof mat, &mat));
  const int32_t pos = Vec(0, 0, 5), ang = Vec(0, 0, 0);
  const LightDesc light{{1, 1, 1}, 0};
  const int32_t light_addr = static_cast<int32_t>(Block(sizeof light, &light));

  struct Case {
    const char* what;
    BuiltinHandler handler;
    std::vector<int32_t> words;
    int32_t result;
  };
  // The rows share state and run from top to bottom, so their order matters. The model must be
  // freed before "free again" and "setobj of a freed model", and uninit must come before the
  // render that finds no z-buffer. Rows that test a bad address keep the other arguments valid, so
  // only that address can cause the 0.
  const Case cases[] = {
      {"texture of an empty slot", bi_p3d_tex, {3}, 0},
      {"texture past the table", bi_p3d_tex, {5000}, 0},
      {"texture of a plane", bi_p3d_tex, {2}, static_cast<int32_t>(GetPlane(2)->info_addr)},
      {"load of a null path", bi_p3d_load, {0}, 0},
      {"load of a path outside memory", bi_p3d_load, {0x20}, 0},
      {"material of a non-model", bi_p3d_material, {m + 1, 0, mat_addr}, 0},
      {"material outside memory", bi_p3d_material, {m, 0, 0x30}, 0},
      {"material", bi_p3d_material, {m, 0, mat_addr}, 1},
      {"view outside memory", bi_p3d_view, {pos, 0x7FFFFFF0}, 0},
      {"view", bi_p3d_view, {pos, ang}, 1},
      {"env", bi_p3d_env, {F(0.5f), F(0.5f), F(0.5f)}, 1},
      {"light outside memory", bi_p3d_light, {0x40, 0, 0, 0}, 0},
      {"light", bi_p3d_light, {light_addr, 0, 0, 0}, 1},
      {"setobj of a non-model", bi_p3d_setobj, {0x12345, pos, ang}, 0},
      {"setobj outside memory", bi_p3d_setobj, {m, 0, ang}, 0},
      {"clear", bi_p3d_clear, {}, 1},
      {"setobj", bi_p3d_setobj, {m, pos, ang}, 1},
      {"render", bi_p3d_render, {}, 1},
      {"free of a non-model", bi_p3d_free, {m - 24}, 0},
      {"free", bi_p3d_free, {m}, 1},
      {"free again", bi_p3d_free, {m}, 0},
      {"setobj of a freed model", bi_p3d_setobj, {m, pos, ang}, 0},
      {"uninit", bi_p3d_uninit, {}, 1},
      {"render without a z-buffer", bi_p3d_render, {}, 0},
      {"init on an empty slot", bi_p3d_init, {7, F(1.0f), F(1.0f), F(0.0f)}, 1},
      {"render without a target", bi_p3d_render, {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.handler, c.words), c.result) << c.what;
  EXPECT_EQ(g_p3d.light_count, 0);  // cleared after the light was added
  // The last init named an empty slot: it still returned 1, but left no target size, which is why
  // the render after it gave 0.
  EXPECT_EQ(g_p3d.width, 0);
}

}  // namespace
