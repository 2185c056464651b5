// Scene state: target and z-buffer, camera, ambient light, lights and materials.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_math.h"
#include "graphics/p3d/p3d_state.h"

// Holds the renderer state shared by the scene code, and the calls that fill it. InitRenderer ties
// it to a target and sizes the z-buffer, and ClearScene empties the frame's lists. SetCamera must
// come before AddLight, because a light is turned into camera space once, when added.
// ComputeLighting later reads those lights with normals and points in the same space.
// SetModelMaterial writes into the model's own faces and vertices, and GetRenderTarget checks the
// target again at drawing time.
RendererState g_p3d;

// Face flags by drawing mode.
const uint8_t g_material_flags[kMaterialModes] = {0x08, 0x02, 0x68, 0x62, 0x18, 0x12, 0x13};

int InitRenderer(Plane* target, uint32_t slot, float focal, float near_z, float reserved) {
  // Also clears has_zbuffer, so if the allocation below fails, GetRenderTarget gives null. All
  // models are freed too, so they must be loaded after this call.
  TermRenderer();
  g_p3d.target_slot = slot;
  g_p3d.target = target;
  g_p3d.width = target ? GetPlaneWidth(target) : 0;
  g_p3d.height = target ? GetPlaneHeight(target) : 0;
  g_p3d.focal_length = focal;
  g_p3d.near_z = near_z;
  g_p3d.reserved = reserved;
  try {
    // Cleared, so a frame that forgets p3d_clear still draws against known depths.
    g_p3d.zbuffer.assign(static_cast<size_t>(g_p3d.width) * static_cast<size_t>(g_p3d.height), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  g_p3d.has_zbuffer = true;
  return 1;
}

void TermRenderer() {
  g_p3d.zbuffer.clear();
  g_p3d.zbuffer.shrink_to_fit();
  g_p3d.has_zbuffer = false;
  FreeAllModels();
}

// Lights go with the frame and must be added again after each clear; camera and ambient light stay
// as they were.
void ClearScene() {
  std::fill(g_p3d.zbuffer.begin(), g_p3d.zbuffer.end(), 0);
  g_p3d.scene_vertex_count = 0;
  g_p3d.scene_triangle_count = 0;
  g_p3d.light_count = 0;
  g_p3d.light_flags = 0;
}

void SetCamera(const float position[3], const float angles[3]) {
  std::memcpy(g_p3d.camera_position, position, sizeof g_p3d.camera_position);
  std::memcpy(g_p3d.camera_angles, angles, sizeof g_p3d.camera_angles);
  BuildCameraMatrix(g_p3d.camera_matrix, angles[1], angles[0], angles[2]);
}

void SetAmbientLight(float c0, float c1, float c2) {
  g_p3d.ambient[0] = c0;
  g_p3d.ambient[1] = c1;
  g_p3d.ambient[2] = c2;
}

int AddLight(const LightDesc& desc, float a, float b, float c) {
  if (g_p3d.light_count >= kMaxLights) return 0;
  Light& light = g_p3d.lights[g_p3d.light_count];
  light = Light{};
  light.type = desc.type;
  std::memcpy(light.colour, desc.c, sizeof light.colour);
  // A directional light: a and b are angles in radians and c is unused. Both zero give (0, 0, 1),
  // light travelling along +z.
  if (desc.type == 0) {
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    const float v[3] = {sa * cb, -sb, ca * cb};
    TransformVector(light.vector, v, g_p3d.camera_matrix);
    g_p3d.light_flags |= 1;
  } else if (desc.type == 1) {
    const float p[3] = {a, b, c};
    float v[3];
    SubVector(v, p, g_p3d.camera_position);
    TransformVector(light.vector, v, g_p3d.camera_matrix);
    // Bit 2 makes AddModelToScene keep camera-space positions, which a positional light needs for
    // its direction at each point.
    g_p3d.light_flags |= 3;
  }
  ++g_p3d.light_count;
  return 1;
}

void ComputeLighting(float out[3], const float n[3], const float p[3]) {
  std::memcpy(out, g_p3d.ambient, 3 * sizeof(float));
  for (int i = 0; i < g_p3d.light_count; ++i) {
    const Light& light = g_p3d.lights[i];
    float d;
    if (light.type == 0) {
      d = static_cast<float>(static_cast<double>(light.vector[0]) * n[0] + static_cast<double>(light.vector[1]) * n[1] +
                             static_cast<double>(light.vector[2]) * n[2]);
    } else if (light.type == 1) {
      float r[3];
      SubVector(r, p, light.vector);
      const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      // A point exactly at the light divides 0 by 0; the NaN fails the test below and the light
      // adds nothing.
      for (float& x : r) x = x / len;
      d = static_cast<float>(static_cast<double>(n[0]) * r[0] + static_cast<double>(n[1]) * r[1] +
                             static_cast<double>(n[2]) * r[2]);
    } else {
      continue;  // other types carry no vector and add nothing
    }
    // A negative product means the surface faces the light, so subtracting brightens: ambient 0.1,
    // d -0.5 and colour 0.8 give 0.5. The sum is not clamped here; LightByte does that.
    if (d < 0.0f)
      for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(out[k] - static_cast<double>(d) * light.colour[k]);
  }
}

int SetModelMaterial(int slot, int32_t group, const Material& material) {
  const ModelSlot& s = GetModelSlot(slot);
  ModelFace* faces = reinterpret_cast<ModelFace*>(
      VmPtrChecked(s.faces, static_cast<uint32_t>(s.face_count) * static_cast<uint32_t>(sizeof(ModelFace))));
  ModelVertex* vertices = reinterpret_cast<ModelVertex*>(
      VmPtrChecked(s.vertices, static_cast<uint32_t>(s.vertex_count) * static_cast<uint32_t>(sizeof(ModelVertex))));
  if (!faces || !vertices) return 0;
  const uint8_t flags = material.mode < kMaterialModes ? g_material_flags[material.mode] : 0;
  for (int f = 0; f < s.face_count; ++f) {
    ModelFace& face = faces[f];
    if (face.group != group) continue;
    face.mode = material.mode;
    face.flags = flags;
    face.texture = material.texture;
    face.colour = material.colour;
  }
  // Vertices can be shared between groups, so their flags are rebuilt from all faces, not just the
  // changed ones. AddModelToScene reads them to decide which vertices need lighting or environment
  // coordinates.
  for (int v = 0; v < s.vertex_count; ++v) vertices[v].flags = 0;
  for (int f = 0; f < s.face_count; ++f) {
    const ModelFace& face = faces[f];
    for (uint16_t i : face.i)
      if (i < s.vertex_count) vertices[i].flags |= face.flags;
  }
  return 1;
}

Plane* GetRenderTarget() {
  if (!g_p3d.has_zbuffer || !g_p3d.target) return nullptr;
  // The plane is looked up afresh by slot, since it may have been freed or replaced. Its size must
  // still match the one the z-buffer was made for, or row offsets would run wrong.
  Plane* plane = GetPlane(g_p3d.target_slot);
  if (!plane || plane->width != g_p3d.width || plane->height != g_p3d.height) return nullptr;
  return plane;
}

VmAddr TextureValueOf(const Plane* plane) { return plane ? plane->info_addr : 0; }

// Scans the table on each call; the lowest slot with the value wins.
Plane* ResolveTexture(VmAddr texture) {
  if (!texture) return nullptr;
  for (int s = 0; s < kPlaneSlots; ++s) {
    Plane* plane = g_plane_table[s].plane;
    if (plane && plane->info_addr == texture) return plane;
  }
  return nullptr;
}
