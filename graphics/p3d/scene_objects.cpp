// Placing a model into the frame: sphere culling, transform, lighting, projection, back-face and
// screen rejection, and the depth key of every face kept.
#include <cstring>

#include "graphics/p3d/p3d_math.h"
#include "graphics/p3d/p3d_state.h"

namespace {

// A light value to a byte: above 1.0 is full; negative (or NaN) light is dark.
uint8_t LightByte(float v) {
  if (v > 1.0f) return 255;
  if (!(v > 0.0f)) return 0;
  return static_cast<uint8_t>(TruncI32(static_cast<double>(v) * 255.0));
}

}  // namespace

int AddModelToScene(int slot, const float position[3], const float angles[3]) {
  RendererState& st = g_p3d;
  const ModelSlot& s = GetModelSlot(slot);
  const Model* record = GetModelRecord(slot);
  float radius;
  std::memcpy(&radius, &record->radius, sizeof radius);
  const ModelVertex* vertices = reinterpret_cast<const ModelVertex*>(
      VmPtrChecked(s.vertices, static_cast<uint32_t>(s.vertex_count) * static_cast<uint32_t>(sizeof(ModelVertex))));
  const ModelFace* faces = reinterpret_cast<const ModelFace*>(
      VmPtrChecked(s.faces, static_cast<uint32_t>(s.face_count) * static_cast<uint32_t>(sizeof(ModelFace))));
  if (!vertices || !faces) return 0;

  const float F = st.focal_length;
  const int32_t W2 = st.width / 2, H2 = st.height / 2;
  const float fw2 = static_cast<float>(W2), fh2 = static_cast<float>(H2);

  float R[3][3], M[3][3];
  BuildRotationMatrix(R, angles[1], angles[0], angles[2]);
  MultiplyMatrix(M, R, st.camera_matrix);
  float rel[3], c[3];
  SubVector(rel, position, st.camera_position);
  TransformVector(c, rel, st.camera_matrix);

  // The whole model is out when its bounding sphere lies beyond a side of the view.
  if (F * (c[0] + radius) < -fw2 * c[2] || fw2 * c[2] < F * (c[0] - radius) || F * (c[1] + radius) < -fh2 * c[2] ||
      F * (c[1] - radius) > fh2 * c[2])
    return 1;

  // A model that does not fit the frame's lists adds nothing (a half-placed object would draw
  // holes), and the caller hears of it.
  const int base = st.scene_vertex_count;
  if (s.vertex_count > kSceneVertexLimit - base) return 0;

  for (int i = 0; i < s.vertex_count; ++i) {
    ModelVertex mv;
    std::memcpy(&mv, &vertices[i], sizeof mv);
    ProjectedVertex& V = st.scene_vertices[base + i];
    const float pos[3] = {mv.x, mv.y, mv.z};
    float p[3];
    TransformVector(p, pos, M);
    AddVector(p, p, c);
    if (!(p[2] >= st.near_z)) {
      V.z = kVertexBehindNear;
      continue;
    }
    const float inv = 1.0f / p[2];
    V.inv_z = inv * 65536.0f;
    const float sc = F * inv;
    V.sx = WrapAdd(W2, TruncI32(p[0] * sc));
    V.sy = WrapSub(H2, TruncI32(p[1] * sc));
    V.z = TruncI32(static_cast<double>(p[2]) * 65536.0);
    if (V.z == kVertexBehindNear) V.z = kVertexBehindNear + 1;  // never the "behind" marker by accident
    if (st.light_flags & 2) {
      V.x = p[0];
      V.y = p[1];
      V.zc = p[2];
    }
    if (mv.flags & (kFaceVertexLight | kFaceEnvUv)) {
      const float nv[3] = {mv.nx, mv.ny, mv.nz};
      float n[3];
      TransformVector(n, nv, M);
      if (mv.flags & kFaceVertexLight) {
        float out[3];
        ComputeLighting(out, n, p);
        for (int k = 0; k < 3; ++k) V.light[k] = LightByte(out[k]);
      }
      if (mv.flags & kFaceEnvUv) {
        V.env_u = TruncI32(32768.0 - static_cast<double>(n[0]) * 32767.0);
        V.env_v = TruncI32(32768.0 - static_cast<double>(n[1]) * 32767.0);
      }
    }
  }

  int result = 1;
  for (int f = 0; f < s.face_count; ++f) {
    ModelFace face;
    std::memcpy(&face, &faces[f], sizeof face);
    // Scripts can rewrite the indexes between calls: a face pointing outside the model is dropped.
    if (face.i[0] >= s.vertex_count || face.i[1] >= s.vertex_count || face.i[2] >= s.vertex_count) continue;
    const ProjectedVertex& V0 = st.scene_vertices[base + face.i[0]];
    const ProjectedVertex& V1 = st.scene_vertices[base + face.i[1]];
    const ProjectedVertex& V2 = st.scene_vertices[base + face.i[2]];
    if (V0.z == kVertexBehindNear || V1.z == kVertexBehindNear || V2.z == kVertexBehindNear) continue;
    if (!(face.flags & kFaceTwoSided)) {
      const int32_t cross = WrapSub(WrapMul(WrapSub(V2.sy, V1.sy), WrapSub(V1.sx, V0.sx)),
                                    WrapMul(WrapSub(V1.sy, V0.sy), WrapSub(V2.sx, V1.sx)));
      if (cross < 0) continue;
    }
    if ((V0.sx <= 0 && V1.sx <= 0 && V2.sx <= 0) || (V0.sy <= 0 && V1.sy <= 0 && V2.sy <= 0) ||
        (V0.sx >= st.width && V1.sx >= st.width && V2.sx >= st.width) ||
        (V0.sy >= st.height && V1.sy >= st.height && V2.sy >= st.height))
      continue;
    if (st.scene_triangle_count >= kSceneTriangleLimit) {
      result = 0;  // the frame's triangle list is full: the rest of this model is left out
      break;
    }
    SceneTriangle& T = st.scene_triangles[st.scene_triangle_count];
    T.v[0] = static_cast<uint16_t>(base + face.i[0]);
    T.v[1] = static_cast<uint16_t>(base + face.i[1]);
    T.v[2] = static_cast<uint16_t>(base + face.i[2]);
    const int32_t sum = WrapAdd(WrapAdd(V2.z, V1.z), V0.z);
    T.key = (face.flags & kFaceDepthReversed) ? WrapSub(0x7fffffff, sum) : sum;
    T.mode = face.mode;
    if (face.flags & kFaceLight) {
      const float fn[3] = {face.nx, face.ny, face.nz};
      float n[3], point[3] = {0.0f, 0.0f, 0.0f};
      TransformVector(n, fn, M);
      if (st.light_flags & 2) {
        const float a[3] = {V0.x, V0.y, V0.zc}, b[3] = {V1.x, V1.y, V1.zc}, d[3] = {V2.x, V2.y, V2.zc};
        float sum3[3];
        AddVector(sum3, a, b);
        AddVector(sum3, sum3, d);
        for (int k = 0; k < 3; ++k) point[k] = sum3[k] * 0.3333333432674408f;
      }
      float out[3];
      ComputeLighting(out, n, point);
      for (int k = 0; k < 3; ++k) T.light[k] = LightByte(out[k]);
    }
    T.colour = face.colour;
    if (face.flags & kFaceTextured) {
      if (face.flags & kFaceEnvUv) {
        const int32_t uv[6] = {V0.env_u, V0.env_v, V1.env_u, V1.env_v, V2.env_u, V2.env_v};
        std::memcpy(T.uv, uv, sizeof uv);
      } else {
        std::memcpy(T.uv, face.uv, sizeof T.uv);
      }
      T.texture = face.texture;
    }
    ++st.scene_triangle_count;
  }
  st.scene_vertex_count = base + s.vertex_count;
  return result;
}
