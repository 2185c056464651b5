// Shared helpers of the 3D renderer tests: a model file writer, a fixture with an empty plane table
// and a fresh renderer, and small accessors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_state.h"
#include "platform/arena.h"
#include "tests/support/graphics_state.h"

namespace p3dtest {

struct FileFace {
  uint16_t i0, i1, i2;
  float uv[6];
  uint8_t group;
};

// The bytes of a model file: u16 counts, f32 radius, vertices, 31-byte faces.
inline std::vector<uint8_t> ModelBytes(float radius, const std::vector<float>& xyz,
                                       const std::vector<FileFace>& faces) {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  const uint16_t vc = static_cast<uint16_t>(xyz.size() / 3), fc = static_cast<uint16_t>(faces.size());
  put(&vc, 2);
  put(&fc, 2);
  put(&radius, 4);
  for (float v : xyz) put(&v, 4);
  for (const FileFace& f : faces) {
    put(&f.i0, 2);
    put(&f.i1, 2);
    put(&f.i2, 2);
    for (float t : f.uv) put(&t, 4);
    put(&f.group, 1);
  }
  return out;
}

inline FileFace Face(uint16_t a, uint16_t b, uint16_t c, uint8_t group = 0) { return FileFace{a, b, c, {}, group}; }

inline Model RecordOf(VmAddr model) {
  Model m;
  std::memcpy(&m, VmHost(model), sizeof m);
  return m;
}
inline ModelVertex VertexOf(VmAddr model, int i) {
  ModelVertex v;
  std::memcpy(&v, VmHost(RecordOf(model).vertices) + i * sizeof(ModelVertex), sizeof v);
  return v;
}
inline ModelFace* FaceOf(VmAddr model, int i) {
  return reinterpret_cast<ModelFace*>(VmHost(RecordOf(model).faces) + i * sizeof(ModelFace));
}

// Every test starts with no planes, no models and a renderer without target.
class P3dTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInit());
    ClearPlanes();
    TermRenderer();
    g_p3d.ambient[0] = g_p3d.ambient[1] = g_p3d.ambient[2] = 0.0f;
    const float zero[3] = {0, 0, 0};
    SetCamera(zero, zero);
  }
  void TearDown() override {
    TermRenderer();
    ClearScene();
    ClearPlanes();
  }
  static void ClearPlanes() { test_support::EmptyPlaneTable(); }
  // A target plane in slot 1 and a renderer on it, with a cleared scene.
  Plane* InitTarget(int w, int h, int depth, float focal = 256.0f, float near_z = 1.0f) {
    EXPECT_EQ(CreatePlane(1, w, h, depth), 1);
    EXPECT_EQ(InitRenderer(GetPlane(1), 1, focal, near_z, 0.0f), 1);
    ClearScene();
    return GetPlane(1);
  }
  VmAddr Load(const std::vector<uint8_t>& bytes) { return LoadModelFromMemory(bytes.data(), bytes.size()); }
};

}  // namespace p3dtest
