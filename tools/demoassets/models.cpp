// The demo's 3D models in the engine's model format: a cube whose six sides are material groups
// 0-5 with texture coordinates, and a torus (group 0). Every face is wound so that its normal
// points outward, which is the side the renderer draws.
#include <cmath>
#include <cstring>

#include "tools/demoassets/assets.h"

namespace demo_assets {

namespace {

struct Vec {
  float x, y, z;
};

struct Face {
  uint16_t i[3];
  float uv[3][2];
  uint8_t group;
};

struct Mesh {
  std::vector<Vec> vertices;
  std::vector<Face> faces;
};

Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Adds a triangle, swapping two corners when its normal (edge 0-1 cross edge 1-2, as the
// loader computes it) points against outward.
void AddTriangle(Mesh* m, const uint16_t idx[3], const float uv[3][2], uint8_t group, Vec outward) {
  Face f{};
  std::memcpy(f.i, idx, sizeof f.i);
  std::memcpy(f.uv, uv, sizeof f.uv);
  f.group = group;
  Vec p0 = m->vertices[idx[0]], p1 = m->vertices[idx[1]], p2 = m->vertices[idx[2]];
  if (Dot(Cross(Sub(p1, p0), Sub(p2, p1)), outward) < 0) {
    std::swap(f.i[1], f.i[2]);
    std::swap(f.uv[1][0], f.uv[2][0]);
    std::swap(f.uv[1][1], f.uv[2][1]);
  }
  m->faces.push_back(f);
}

Mesh Cube() {
  Mesh m;
  static const Vec kNormals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
  for (int side = 0; side < 6; ++side) {
    Vec n = kNormals[side];
    // Two axes across the side.
    Vec u = std::fabs(n.x) > 0 ? Vec{0, 0, 1} : Vec{1, 0, 0};
    Vec v = Cross(n, u);
    uint16_t base = static_cast<uint16_t>(m.vertices.size());
    static const float kCorner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : kCorner)
      m.vertices.push_back(
          {n.x + u.x * c[0] + v.x * c[1], n.y + u.y * c[0] + v.y * c[1], n.z + u.z * c[0] + v.z * c[1]});
    const uint16_t a[3] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)};
    const uint16_t b[3] = {base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)};
    // Just inside 1.0: the renderer repeats the texture every 1.0.
    constexpr float e = 0.998f;
    const float uva[3][2] = {{0, 0}, {e, 0}, {e, e}};
    const float uvb[3][2] = {{0, 0}, {e, e}, {0, e}};
    AddTriangle(&m, a, uva, static_cast<uint8_t>(side), n);
    AddTriangle(&m, b, uvb, static_cast<uint8_t>(side), n);
  }
  return m;
}

Mesh Torus() {
  Mesh m;
  constexpr int kRing = 24, kTube = 12;
  constexpr float kMajor = 1.2f, kMinor = 0.45f;
  const double pi = 3.14159265358979;
  for (int i = 0; i < kRing; ++i) {
    for (int j = 0; j < kTube; ++j) {
      double a = 2 * pi * i / kRing, b = 2 * pi * j / kTube;
      double r = kMajor + kMinor * std::cos(b);
      m.vertices.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(kMinor * std::sin(b)),
                            static_cast<float>(r * std::sin(a))});
    }
  }
  auto at = [](int i, int j) { return static_cast<uint16_t>((i % kRing) * kTube + j % kTube); };
  for (int i = 0; i < kRing; ++i) {
    for (int j = 0; j < kTube; ++j) {
      // Outward: from the tube's centre line toward the quad.
      double a = 2 * pi * (i + 0.5) / kRing, b = 2 * pi * (j + 0.5) / kTube;
      Vec out{static_cast<float>(std::cos(b) * std::cos(a)), static_cast<float>(std::sin(b)),
              static_cast<float>(std::cos(b) * std::sin(a))};
      const uint16_t t1[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
      const uint16_t t2[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
      const float u0 = static_cast<float>(i) / kRing, u1 = static_cast<float>(i + 1) / kRing;
      const float v0 = static_cast<float>(j) / kTube, v1 = static_cast<float>(j + 1) / kTube;
      const float uv1[3][2] = {{u0, v0}, {u1, v0}, {u1, v1}};
      const float uv2[3][2] = {{u0, v0}, {u1, v1}, {u0, v1}};
      AddTriangle(&m, t1, uv1, 0, out);
      AddTriangle(&m, t2, uv2, 0, out);
    }
  }
  return m;
}

void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(v & 0xFF);
  out->push_back(v >> 8);
}
void PutF32(std::vector<uint8_t>* out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  for (int k = 0; k < 4; ++k) out->push_back((v >> (8 * k)) & 0xFF);
}

// Vertex and face counts, bounding radius, vertices, then 31-byte faces; little-endian, packed.
std::vector<uint8_t> Encode(const Mesh& m) {
  std::vector<uint8_t> out;
  PutU16(&out, static_cast<uint16_t>(m.vertices.size()));
  PutU16(&out, static_cast<uint16_t>(m.faces.size()));
  float radius = 0;
  for (const Vec& v : m.vertices) radius = std::fmax(radius, std::sqrt(Dot(v, v)));
  PutF32(&out, radius);
  for (const Vec& v : m.vertices) {
    PutF32(&out, v.x);
    PutF32(&out, v.y);
    PutF32(&out, v.z);
  }
  for (const Face& f : m.faces) {
    for (uint16_t i : f.i) PutU16(&out, i);
    for (const auto& uv : f.uv) {
      PutF32(&out, uv[0]);
      PutF32(&out, uv[1]);
    }
    out.push_back(f.group);
  }
  return out;
}

}  // namespace

bool WriteModels(const std::filesystem::path& dir, std::string* error) {
  return WriteFileBytes(dir / "cube.p3m", Encode(Cube()), error) &&
         WriteFileBytes(dir / "torus.p3m", Encode(Torus()), error);
}

}  // namespace demo_assets
