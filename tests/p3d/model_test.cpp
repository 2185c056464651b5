// Model files: layout, texture coordinate and normal conversion, slot allocation, and refusal of
// short or hostile files.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fs/file_error.h"
#include "fs/file_system_config.h"
#include "p3d_test_support.h"
#include "platform/path.h"

namespace {

using namespace p3dtest;

// Two faces sharing vertices 1 and 2: (0,0,0) (1,0,0) (1,1,0) faces +z, (1,0,0) (1,1,0) (1,0,1)
// faces +x. Vertex 4 belongs to no face.
std::vector<uint8_t> TwoFaceModel() {
  std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1};
  FileFace a = Face(0, 1, 2, 7);
  a.uv[0] = 1.0f;
  a.uv[1] = 0.5f;
  a.uv[2] = -0.5f;
  a.uv[3] = 0.99999f;
  FileFace b = Face(1, 2, 3, 2);  // (P1 - P0) = (0,1,0), (P2 - P1) = (0,-1,1): cross (1,0,0)
  return ModelBytes(2.5f, xyz, {a, b});
}

using P3dModel = P3dTest;

TEST_F(P3dModel, LoadsLayoutCoordinatesAndNormals) {
  VmAddr m = Load(TwoFaceModel());
  ASSERT_NE(m, 0u);
  Model rec = RecordOf(m);
  EXPECT_EQ(rec.used, 1);
  EXPECT_EQ(rec.radius, 2.5f);
  EXPECT_EQ(rec.vertex_count, 5);
  EXPECT_EQ(rec.face_count, 2);
  EXPECT_EQ(VertexOf(m, 3).x, 1.0f);
  EXPECT_EQ(VertexOf(m, 3).z, 1.0f);

  const ModelFace* f0 = FaceOf(m, 0);
  EXPECT_EQ(f0->i[0], 0);
  EXPECT_EQ(f0->i[2], 2);
  EXPECT_EQ(f0->group, 7);
  // 16.16, truncated toward zero.
  EXPECT_EQ(f0->uv[0], 65536);
  EXPECT_EQ(f0->uv[1], 32768);
  EXPECT_EQ(f0->uv[2], -32768);
  EXPECT_EQ(f0->uv[3], 65535);
  EXPECT_EQ(f0->nx, 0.0f);
  EXPECT_EQ(f0->ny, 0.0f);
  EXPECT_EQ(f0->nz, 1.0f);
  const ModelFace* f1 = FaceOf(m, 1);
  EXPECT_EQ(f1->nx, 1.0f);
  EXPECT_EQ(f1->ny, 0.0f);
  EXPECT_EQ(f1->nz, 0.0f);
  // Unset appearance starts as mode 0 (flat, lit per face), colour 0, no texture.
  EXPECT_EQ(f0->mode, 0);
  EXPECT_EQ(f0->flags, 0x08);
  EXPECT_EQ(f0->colour, 0u);
  EXPECT_EQ(f0->texture, 0u);

  // Shared vertices take the mean of their faces' normals, not rescaled.
  ModelVertex v1 = VertexOf(m, 1);
  EXPECT_EQ(v1.nx, 0.5f);
  EXPECT_EQ(v1.ny, 0.0f);
  EXPECT_EQ(v1.nz, 0.5f);
  EXPECT_EQ(VertexOf(m, 0).nz, 1.0f);
  // A vertex of no face gets the zero vector and no flags.
  ModelVertex v4 = VertexOf(m, 4);
  EXPECT_EQ(v4.nx, 0.0f);
  EXPECT_EQ(v4.ny, 0.0f);
  EXPECT_EQ(v4.nz, 0.0f);
  EXPECT_EQ(v4.flags, 0);
}

TEST_F(P3dModel, EmptyAndDegenerateModels) {
  VmAddr empty = Load(ModelBytes(1.0f, {}, {}));
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(RecordOf(empty).vertex_count, 0);
  EXPECT_EQ(RecordOf(empty).face_count, 0);
  EXPECT_TRUE(ArenaIsBlock(RecordOf(empty).vertices));
  EXPECT_TRUE(ArenaIsBlock(RecordOf(empty).faces));

  // A face of no area (a corner used twice) gets a zero normal, never NaN; the vertex it uses
  // twice counts twice in the mean.
  VmAddr flat = Load(ModelBytes(1.0f, {0, 0, 0, 1, 0, 0, 1, 1, 0}, {Face(0, 1, 1), Face(0, 1, 2)}));
  ASSERT_NE(flat, 0u);
  EXPECT_EQ(FaceOf(flat, 0)->nz, 0.0f);
  EXPECT_EQ(VertexOf(flat, 1).nz, 1.0f / 3.0f);
  EXPECT_FALSE(std::isnan(VertexOf(flat, 0).nz));
}

TEST_F(P3dModel, RefusesShortAndHostileFiles) {
  const std::vector<uint8_t> good = TwoFaceModel();
  // Every truncation of a valid file, down to nothing.
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(LoadModelFromMemory(cut.data(), cut.size()), 0u) << n << " bytes";
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> huge_counts = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x3F};
  const Case cases[] = {
      {"index at the vertex count", ModelBytes(1, {0, 0, 0, 1, 0, 0}, {Face(0, 1, 2)})},
      {"index far beyond", ModelBytes(1, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {Face(0, 65535, 1)})},
      {"maximal counts, no data", huge_counts},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(c.bytes), 0u) << c.what;
  // Nothing failed took a slot: the next good load gets slot 0.
  VmAddr first = Load(good);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(ResolveModel(first), 0);
  // Bytes after the model are ignored.
  std::vector<uint8_t> longer = good;
  longer.resize(good.size() + 7, 0xEE);
  EXPECT_NE(Load(longer), 0u);
}

TEST_F(P3dModel, SlotsFillLowestFirstAndRunOut) {
  const std::vector<uint8_t> bytes = ModelBytes(1.0f, {0, 0, 0}, {});
  std::vector<VmAddr> models;
  for (int i = 0; i < kModelSlots; ++i) {
    models.push_back(Load(bytes));
    ASSERT_NE(models.back(), 0u) << i;
  }
  EXPECT_EQ(Load(bytes), 0u);  // the 513th
  EXPECT_EQ(FreeModel(models[5]), 1);
  EXPECT_EQ(RecordOf(models[5]).used, 0);
  EXPECT_EQ(Load(bytes), models[5]);

  // Only addresses of loaded models are models.
  EXPECT_EQ(FreeModel(0), 0);
  EXPECT_EQ(FreeModel(models[3] + 4), 0);     // inside a record
  EXPECT_EQ(FreeModel(models[0] - 24), 0);    // before the table
  EXPECT_EQ(FreeModel(models[511] + 24), 0);  // after it
  EXPECT_EQ(FreeModel(models[7]), 1);
  EXPECT_EQ(FreeModel(models[7]), 0);  // already free
  // A script scribbling over a record changes nothing the engine relies on.
  Model* rec = reinterpret_cast<Model*>(VmHost(models[8]));
  rec->used = 0;
  rec->vertices = 0x7FFFFFF0;
  rec->vertex_count = 1 << 30;
  EXPECT_EQ(ResolveModel(models[8]), 8);
  EXPECT_EQ(FreeModel(models[8]), 1);

  // The renderer's start frees every model.
  EXPECT_EQ(CreatePlane(1, 8, 8, 32), 1);
  ASSERT_EQ(InitRenderer(GetPlane(1), 1, 1.0f, 1.0f, 0.0f), 1);
  EXPECT_EQ(ResolveModel(models[0]), -1);
  EXPECT_EQ(FreeModel(models[0]), 0);
}

TEST_F(P3dModel, LoadsThroughTheFileLayer) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("p3d_model_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  const int saved = g_file_system;
  g_file_system = 3;
  const std::vector<uint8_t> bytes = TwoFaceModel();
  {
    std::ofstream out("Cube.P3M", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream cut("short.p3m", std::ios::binary);
    cut.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() - 1));
  }
  InvalidatePathCache();
  VmAddr m = LoadModel("cube.p3m");
  EXPECT_NE(m, 0u);
  if (m) {
    EXPECT_EQ(FaceOf(m, 0)->uv[3], 65535);
  }
  ClearLastFileError();
  EXPECT_EQ(LoadModel("short.p3m"), 0u);
  // Named as a file that cannot be read ([General] Error=2 shows it), as a missing one is.
  char expected[300];
  std::snprintf(expected, sizeof expected, kFsMsgReadFailed, "short.p3m");
  EXPECT_STREQ(GetLastFileError(), expected);
  EXPECT_EQ(LoadModel("missing.p3m"), 0u);
  g_file_system = saved;
  fs::current_path(old);
  fs::remove_all(dir);
  InvalidatePathCache();
}

}  // namespace
