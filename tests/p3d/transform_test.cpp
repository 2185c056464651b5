// Camera, object transform, projection, culling, depth keys and lighting values.
#include <cmath>

#include "graphics/p3d/p3d_math.h"
#include "p3d_test_support.h"

namespace {

using namespace p3dtest;

constexpr float kZero[3] = {0, 0, 0};

class P3dScene : public P3dTest {
 protected:
  // A model of the given vertices (model space) and faces, every face given `mode`.
  VmAddr Model(const std::vector<float>& xyz, const std::vector<FileFace>& faces, int mode = 0, float radius = 1.0f,
               uint32_t colour = 0xFFFFFF) {
    VmAddr m = Load(ModelBytes(radius, xyz, faces));
    EXPECT_NE(m, 0u);
    const Material mat{colour, 0, static_cast<uint8_t>(mode)};
    for (int g = 0; g < 4; ++g) SetModelMaterial(ResolveModel(m), g, mat);
    return m;
  }
  int Add(VmAddr m, const float pos[3] = kZero, const float angles[3] = kZero) {
    return AddModelToScene(ResolveModel(m), pos, angles);
  }
  const ProjectedVertex& V(int i) const { return g_p3d.scene_vertices[i]; }
  const SceneTriangle& T(int i) const { return g_p3d.scene_triangles[i]; }
};

TEST_F(P3dScene, CameraMatrices) {
  float p[3];
  const float point[3] = {1, 2, 5};
  TransformVector(p, point, g_p3d.camera_matrix);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], 2.0f);
  EXPECT_EQ(p[2], 5.0f);

  // A quarter-turn yaw: what lay to the right is straight ahead.
  const float angles[3] = {0.0f, static_cast<float>(M_PI / 2), 0.0f};
  SetCamera(kZero, angles);
  const float right[3] = {1, 0, 0};
  TransformVector(p, right, g_p3d.camera_matrix);
  EXPECT_NEAR(p[0], 0.0f, 1e-6);
  EXPECT_NEAR(p[1], 0.0f, 1e-6);
  EXPECT_NEAR(p[2], 1.0f, 1e-6);

  // The rotation is roll, then pitch, then yaw; the camera matrix is its transpose.
  float r[3][3], c[3][3], prod[3][3];
  BuildRotationMatrix(r, 0.3f, -0.7f, 1.1f);
  BuildCameraMatrix(c, 0.3f, -0.7f, 1.1f);
  MultiplyMatrix(prod, r, c);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(prod[i][j], i == j ? 1.0f : 0.0f, 1e-6) << i << j;
  const float x[3] = {1, 0, 0};
  float rolled[3];
  BuildRotationMatrix(r, 0.0f, 0.0f, static_cast<float>(M_PI / 2));
  TransformVector(rolled, x, r);  // a roll of a quarter turn about z takes x to y
  EXPECT_NEAR(rolled[0], 0.0f, 1e-6);
  EXPECT_NEAR(rolled[1], 1.0f, 1e-6);
}

TEST_F(P3dScene, ProjectionNumbers) {
  InitTarget(640, 480, 32);
  VmAddr m = Model({0, 0, 10, 10, 5, 10, 0, 0, 0.5f, -1, 0, 10}, {Face(0, 2, 1)});
  EXPECT_EQ(Add(m), 1);
  EXPECT_EQ(g_p3d.scene_vertex_count, 4);
  EXPECT_EQ(V(0).sx, 320);
  EXPECT_EQ(V(0).sy, 240);
  EXPECT_EQ(V(0).z, 655360);
  EXPECT_FLOAT_EQ(V(0).inv_z, 6553.6f);
  EXPECT_EQ(V(1).sx, 576);
  EXPECT_EQ(V(1).sy, 112);
  EXPECT_EQ(V(2).z, kVertexBehindNear);  // nearer than the near plane
  EXPECT_EQ(V(3).sx, 320 - 25);
  EXPECT_EQ(g_p3d.scene_triangle_count, 0);  // its face uses the vertex behind the near plane

  // The object's own position and rotation come before the camera's.
  ClearScene();
  const float pos[3] = {0, 0, 10};
  const float yaw[3] = {0, static_cast<float>(M_PI), 0};
  VmAddr dot = Model({1, 0, 0}, {});
  Add(dot, pos, yaw);
  EXPECT_EQ(V(0).sx, 320 - 25);
  EXPECT_EQ(V(0).sy, 240);
}

TEST_F(P3dScene, SphereCullingAgainstTheViewSides) {
  InitTarget(640, 480, 32);
  VmAddr m = Model({0, 0, 0}, {});
  struct Case {
    float x, y, z;
    bool kept;
  };
  const Case cases[] = {
      {-20, 0, 10, false},  // 256 * -19 < -3200
      {-13, 0, 10, true},   // 256 * -12 = -3072 is not below -3200
      {13, 0, 10, true},   {20, 0, 10, false},  {0, 10, 10, true},
      {0, 11, 10, false},  {0, -11, 10, false}, {0, 0, -5, false},  // behind the camera, beyond the side planes
  };
  for (const Case& c : cases) {
    ClearScene();
    const float pos[3] = {c.x, c.y, c.z};
    EXPECT_EQ(Add(m, pos), 1);
    EXPECT_EQ(g_p3d.scene_vertex_count, c.kept ? 1 : 0) << c.x << "," << c.y << "," << c.z;
  }
}

TEST_F(P3dScene, FaceRejectionAndDepthKeys) {
  InitTarget(640, 480, 32);
  // Counter-clockwise on screen (y down) is kept; the same corners clockwise are back faces.
  const std::vector<float> tri = {0, 0, 10, 1, 0, 10, 0, -1, 10};
  struct Case {
    const char* what;
    std::vector<float> xyz;
    int mode;
    int kept;
  };
  const Case cases[] = {
      {"front, mode 0", tri, 0, 1},
      {"back, mode 0", {0, 0, 10, 0, -1, 10, 1, 0, 10}, 0, 0},
      {"back, two-sided mode 2", {0, 0, 10, 0, -1, 10, 1, 0, 10}, 2, 1},
      // sx -5, 0, -1 (all at or left of 0); then -5, 1, -1 passes.
      {"left of the target", {-325 / 25.6f, 0, 10, -320 / 25.6f, 1, 10, -321 / 25.6f, 0, 10}, 2, 0},
      {"touching the target", {-325 / 25.6f, 0, 10, -319 / 25.6f, 1, 10, -321 / 25.6f, 0, 10}, 2, 1},
  };
  for (const Case& c : cases) {
    ClearScene();
    TermRenderer();
    InitTarget(640, 480, 32);
    VmAddr m = Model(c.xyz, {Face(0, 1, 2)}, c.mode, 100.0f);
    Add(m);
    EXPECT_EQ(g_p3d.scene_triangle_count, c.kept) << c.what;
  }

  ClearScene();
  VmAddr near_face = Model({0, 0, 10, 1, 0, 10, 0, -1, 10}, {Face(0, 1, 2)}, 0);
  VmAddr far_face = Model({0, 0, 20, 1, 0, 20, 0, -1, 20}, {Face(0, 1, 2)}, 0);
  VmAddr glow = Model({0, 0, 10, 1, 0, 10, 0, -1, 10}, {Face(0, 1, 2)}, 2);
  Add(near_face);
  Add(far_face);
  Add(glow);
  ASSERT_EQ(g_p3d.scene_triangle_count, 3);
  EXPECT_EQ(T(0).key, 3 * 655360);
  EXPECT_EQ(T(1).key, 3 * 1310720);
  EXPECT_EQ(T(2).key, 0x7fffffff - 1966080);
  EXPECT_EQ(T(2).mode, 2);
  EXPECT_EQ(T(2).v[0], 6);  // the third model's vertices follow the first two's
}

TEST_F(P3dScene, ListsThatWouldOverflowRefuse) {
  InitTarget(64, 64, 32);
  std::vector<float> xyz(3 * 3000);
  for (size_t i = 0; i < 3000; ++i) {
    xyz[3 * i] = static_cast<float>(i % 3) * 0.01f;
    xyz[3 * i + 1] = -static_cast<float>(i % 2) * 0.01f;
    xyz[3 * i + 2] = 10.0f;
  }
  VmAddr m = Model(xyz, {Face(0, 1, 2)});
  EXPECT_EQ(Add(m), 1);
  EXPECT_EQ(Add(m), 1);
  EXPECT_EQ(g_p3d.scene_vertex_count, 6000);
  EXPECT_EQ(Add(m), 0);  // 9000 vertices do not fit: nothing of it is added
  EXPECT_EQ(g_p3d.scene_vertex_count, 6000);
  EXPECT_EQ(g_p3d.scene_triangle_count, 2);
}

TEST_F(P3dScene, LightingValues) {
  InitTarget(640, 480, 32);
  const float n_back[3] = {0, 0, -1}, n_front[3] = {0, 0, 1}, p[3] = {0, 0, 10};
  float out[3];
  const LightDesc white{{1.0f, 0.5f, 0.25f}, 0};
  ASSERT_EQ(AddLight(white, 0.0f, 0.0f, 0.0f), 1);  // travels along +z
  SetAmbientLight(0.125f, 0.0f, 0.0f);
  ComputeLighting(out, n_back, p);
  EXPECT_EQ(out[0], 1.125f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.25f);
  ComputeLighting(out, n_front, p);
  EXPECT_EQ(out[0], 0.125f);
  EXPECT_EQ(out[1], 0.0f);

  // A point light at the camera lights a face at (0,0,10) facing it fully.
  ClearScene();
  SetAmbientLight(0, 0, 0);
  ASSERT_EQ(AddLight(LightDesc{{1, 1, 1}, 1}, 0.0f, 0.0f, 0.0f), 1);
  EXPECT_EQ(g_p3d.light_flags, 3);
  ComputeLighting(out, n_back, p);
  EXPECT_EQ(out[0], 1.0f);

  // Lights keep the camera space of the moment they were added.
  ClearScene();
  EXPECT_EQ(g_p3d.light_count, 0);
  ASSERT_EQ(AddLight(LightDesc{{1, 1, 1}, 0}, 0.0f, 0.0f, 0.0f), 1);
  const float turned[3] = {0.0f, static_cast<float>(M_PI), 0.0f};
  SetCamera(kZero, turned);
  EXPECT_EQ(g_p3d.lights[0].vector[2], 1.0f);
  // Unknown types count but add nothing; the seventeenth light is refused.
  ASSERT_EQ(AddLight(LightDesc{{5, 5, 5}, 9}, 0.0f, 0.0f, 0.0f), 1);
  ComputeLighting(out, n_back, p);
  EXPECT_EQ(out[0], 1.0f);
  for (int i = 2; i < kMaxLights; ++i) EXPECT_EQ(AddLight(white, 0, 0, 0), 1);
  EXPECT_EQ(AddLight(white, 0, 0, 0), 0);
  EXPECT_EQ(g_p3d.light_count, kMaxLights);
}

TEST_F(P3dScene, VertexLightAndEnvironmentCoordinates) {
  InitTarget(640, 480, 32);
  // Vertex light bytes from the ambient light alone.
  struct Case {
    float ambient;
    uint8_t byte;
  };
  const Case cases[] = {{1.0f, 255}, {0.5f, 127}, {0.999f, 254}, {7.0f, 255}, {0.0f, 0}, {-0.5f, 0}};
  VmAddr m = Model({0, 0, 10, 1, 0, 10, 0, -1, 10}, {Face(0, 1, 2)}, 1);
  for (const Case& c : cases) {
    ClearScene();
    SetAmbientLight(c.ambient, c.ambient, c.ambient);
    Add(m);
    EXPECT_EQ(V(0).light[0], c.byte) << c.ambient;
  }
  // Environment coordinates from the camera-space vertex normal. The triangle faces +z in model
  // space; turned half a turn it faces the camera (normal (0,0,-1)), a quarter turn gives +-x.
  VmAddr env = Model({0, 0, 0, 1, 0, 0, 1, 1, 0}, {Face(0, 1, 2)}, 6);
  struct EnvCase {
    float yaw;
    int32_t u, v;
  };
  const EnvCase env_cases[] = {{static_cast<float>(M_PI), 32768, 32768}, {static_cast<float>(M_PI / 2), 1, 32768}};
  for (const EnvCase& c : env_cases) {
    ClearScene();
    const float pos[3] = {0, 0, 10}, angles[3] = {0, c.yaw, 0};
    Add(env, pos, angles);
    EXPECT_EQ(V(0).env_u, c.u) << c.yaw;
    EXPECT_EQ(V(0).env_v, c.v) << c.yaw;
  }
}

TEST_F(P3dScene, MaterialsSetGroupsAndVertexFlags) {
  VmAddr m = Load(ModelBytes(1, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {Face(0, 1, 2, 0), Face(0, 2, 3, 1)}));
  const int slot = ResolveModel(m);
  EXPECT_EQ(SetModelMaterial(slot, 1, Material{0x123456, 0x4000, 4}), 1);
  EXPECT_EQ(FaceOf(m, 1)->mode, 4);
  EXPECT_EQ(FaceOf(m, 1)->flags, 0x18);
  EXPECT_EQ(FaceOf(m, 1)->colour, 0x123456u);
  EXPECT_EQ(FaceOf(m, 1)->texture, 0x4000u);
  EXPECT_EQ(FaceOf(m, 0)->mode, 0);
  EXPECT_EQ(VertexOf(m, 0).flags, 0x18);  // shared: both faces' flags
  EXPECT_EQ(VertexOf(m, 1).flags, 0x08);
  EXPECT_EQ(VertexOf(m, 3).flags, 0x18);

  // A group no face has changes no face but still recomputes the vertex flags.
  reinterpret_cast<ModelVertex*>(VmHost(RecordOf(m).vertices))[1].flags = 0xFF;
  EXPECT_EQ(SetModelMaterial(slot, 3, Material{0, 0, 1}), 1);
  EXPECT_EQ(FaceOf(m, 0)->mode, 0);
  EXPECT_EQ(VertexOf(m, 1).flags, 0x08);
  // Modes without a drawing routine get no flags; groups outside a byte match nothing.
  EXPECT_EQ(SetModelMaterial(slot, 0, Material{0, 0, 9}), 1);
  EXPECT_EQ(FaceOf(m, 0)->flags, 0);
  EXPECT_EQ(SetModelMaterial(slot, 256, Material{0, 0, 1}), 1);
  EXPECT_EQ(FaceOf(m, 0)->mode, 9);

  // Indexes a script rewrote outside the model are skipped, not followed.
  FaceOf(m, 0)->i[1] = 60000;
  EXPECT_EQ(SetModelMaterial(slot, 0, Material{0, 0, 0}), 1);
  InitTarget(64, 64, 32);
  m = Load(ModelBytes(1, {0, 0, 10, 1, 0, 10, 0, -1, 10}, {Face(0, 1, 2)}));
  FaceOf(m, 0)->i[2] = 3;
  EXPECT_EQ(AddModelToScene(ResolveModel(m), kZero, kZero), 1);
  EXPECT_EQ(g_p3d.scene_triangle_count, 0);
}

}  // namespace
