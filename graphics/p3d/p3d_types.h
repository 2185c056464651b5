// Records and state of the software 3D renderer.
//
// Model, ModelVertex and ModelFace live in script memory (scripts read them, and may scribble over
// them): their layouts are fixed and every field is re-checked when the engine reads it back. The
// scene lists, the z-buffer and the raster state are host memory that scripts never see.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/arena.h"

// Face and vertex flags.
constexpr uint8_t kFaceEnvUv = 0x01;        // texture coordinates from the camera-space normals
constexpr uint8_t kFaceVertexLight = 0x02;  // lit per vertex
constexpr uint8_t kFaceLight = 0x08;        // lit once per face
constexpr uint8_t kFaceTextured = 0x10;
constexpr uint8_t kFaceDepthReversed = 0x20;  // drawn after the others, far to near
constexpr uint8_t kFaceTwoSided = 0x40;

constexpr int kModelSlots = 512;
constexpr int kMaxLights = 16;
constexpr int kSceneVertexLimit = 8192;
constexpr int kSceneTriangleLimit = 8192;
constexpr int kMaterialModes = 7;
constexpr int32_t kVertexBehindNear = -999999;

#pragma pack(push, 1)
struct Model {
  uint8_t used;
  uint8_t pad[3];
  float radius;
  VmAddr vertices;  // ModelVertex[vertex_count]
  int32_t vertex_count;
  VmAddr faces;  // ModelFace[face_count]
  int32_t face_count;
};
struct ModelVertex {
  float x, y, z;
  float nx, ny, nz;
  uint8_t flags;
  uint8_t pad[3];
};
struct ModelFace {
  uint8_t mode;
  uint8_t flags;
  uint16_t i[3];
  int32_t uv[6];  // 16.16: u0, v0, u1, v1, u2, v2
  float nx, ny, nz;
  uint32_t colour;  // 0x00RRGGBB
  VmAddr texture;   // what p3d_tex returned, or 0
  uint8_t group;
  uint8_t pad[3];
};
// What scripts pass to p3d_light and p3d_material (read field by field: scripts pack them).
struct LightDesc {
  float c[3];    // blue, green, red
  uint8_t type;  // 0 directional, 1 point
};
struct Material {
  uint32_t colour;
  VmAddr texture;
  uint8_t mode;
};
#pragma pack(pop)

static_assert(sizeof(Model) == 24);
static_assert(offsetof(Model, radius) == 4 && offsetof(Model, vertices) == 8 && offsetof(Model, vertex_count) == 12 &&
              offsetof(Model, faces) == 16 && offsetof(Model, face_count) == 20);
static_assert(sizeof(ModelVertex) == 28 && offsetof(ModelVertex, nx) == 12 && offsetof(ModelVertex, flags) == 24);
static_assert(sizeof(ModelFace) == 56);
static_assert(offsetof(ModelFace, flags) == 1 && offsetof(ModelFace, i) == 2 && offsetof(ModelFace, uv) == 8 &&
              offsetof(ModelFace, nx) == 32 && offsetof(ModelFace, colour) == 44 &&
              offsetof(ModelFace, texture) == 48 && offsetof(ModelFace, group) == 52);
static_assert(sizeof(LightDesc) == 13 && offsetof(LightDesc, type) == 12);
static_assert(sizeof(Material) == 9 && offsetof(Material, texture) == 4 && offsetof(Material, mode) == 8);

struct Light {
  uint8_t type;
  float colour[3];
  float vector[3];  // direction of travel (type 0) or position (type 1), camera space
};

struct ProjectedVertex {
  int32_t sx, sy;
  int32_t z;       // depth * 65536, or kVertexBehindNear
  float inv_z;     // 65536 / depth
  float x, y, zc;  // camera space, kept while a point light exists
  uint8_t light[3];
  int32_t env_u, env_v;
};

struct SceneTriangle {
  uint16_t v[3];
  int32_t key;
  uint8_t mode;
  uint32_t colour;
  uint8_t light[3];
  VmAddr texture;  // resolved to a plane when drawn
  int32_t uv[6];
};

// Float to integer conversions as the x86 truncating instructions do them: toward zero, and the
// "integer indefinite" value (the lowest integer) for NaN and anything out of range. Plain casts
// would be undefined for those, and hostile models and scripts reach them.
inline int32_t TruncI32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
inline int64_t TruncI64(double v) {
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
// Depth, edge and key arithmetic wraps as 32-bit registers do.
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
