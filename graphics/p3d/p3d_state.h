// The renderer's one global scene: target and z-buffer, projection, camera, lights, the scene
// lists of the current frame, and the 512 model slots. All of it is touched only by builtins, one
// at a time under the builtin lock.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/p3d/p3d_types.h"

struct Plane;

struct RendererState {
  uint32_t target_slot = 0;
  Plane* target = nullptr;        // as resolved at init; re-checked against the slot before use
  int32_t width = 0, height = 0;  // target size at init (the z-buffer's size)
  float focal_length = 0.0f;
  float near_z = 0.0f;
  float reserved = 0.0f;
  std::vector<int32_t> zbuffer;  // width * height; empty before init and after uninit
  bool has_zbuffer = false;
  float camera_position[3] = {};
  float camera_angles[3] = {};
  float camera_matrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float ambient[3] = {};
  Light lights[kMaxLights] = {};
  int32_t light_count = 0;
  uint8_t light_flags = 0;  // bit 0: any light, bit 1: a point light
  ProjectedVertex scene_vertices[kSceneVertexLimit] = {};
  int32_t scene_vertex_count = 0;
  SceneTriangle scene_triangles[kSceneTriangleLimit] = {};
  int32_t scene_triangle_count = 0;
};
extern RendererState g_p3d;
extern const uint8_t g_material_flags[kMaterialModes];

// Scene state.
int InitRenderer(Plane* target, uint32_t slot, float focal, float near_z, float reserved);  // 0: no z-buffer memory
void TermRenderer();
void ClearScene();
void SetCamera(const float position[3], const float angles[3]);
void SetAmbientLight(float c0, float c1, float c2);
int AddLight(const LightDesc& desc, float a, float b, float c);  // 0 once the 16 lights are used
void ComputeLighting(float out[3], const float normal[3], const float point[3]);
// The target plane for drawing: the plane still in its slot, at the z-buffer's size; else null.
Plane* GetRenderTarget();
// The plane behind a texture value (what p3d_tex returned); null when that plane is gone.
Plane* ResolveTexture(VmAddr texture);
VmAddr TextureValueOf(const Plane* plane);

// Model slots. Scripts hold a model as the script address of its slot's 24-byte record; the
// engine keeps its own copy of each slot's arrays and counts and never trusts the record's.
struct ModelSlot {
  bool used = false;
  VmAddr vertices = 0;  // ModelVertex[vertex_count] in script memory
  VmAddr faces = 0;     // ModelFace[face_count] in script memory
  int32_t vertex_count = 0;
  int32_t face_count = 0;
};
VmAddr LoadModel(const char* path);  // 0 on failure
VmAddr LoadModelFromMemory(const uint8_t* data, size_t size);
// Slot index of a loaded model's address; -1 for anything else (stale, misaligned, foreign).
int ResolveModel(VmAddr model);
const ModelSlot& GetModelSlot(int slot);
Model* GetModelRecord(int slot);  // the slot's record in script memory
int FreeModel(VmAddr model);      // 0 for an address that is not a loaded model
void FreeAllModels();
int SetModelMaterial(int slot, int32_t group, const Material& material);

// Frame building and drawing.
int AddModelToScene(int slot, const float position[3], const float angles[3]);  // 0: lists full
void SortScene(SceneTriangle** order, int count);
int RenderScene();  // 0 without a target or z-buffer
