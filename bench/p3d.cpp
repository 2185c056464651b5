// The 3D renderer drawing a frame of a few thousand triangles into a 640 x 480 x 32 plane, against
// a bare scanline fill of the same projected triangles (one colour, no depth test, no shading):
// the ratio fill time / render time says what the depth test, shading and set-up cost.
//   BM_BareFill        the reference fill of the same triangles
//   BM_Render/<mode>   p3d_render of the list (z-buffer cleared each time): flat, Gouraud, textured;
//                      counter "ratio" = bare fill time / render time, the fill timed in the same
//                      case just before
//   BM_ZClear          the z-buffer clear alone, to take out of the render times
//   BM_Sort            the depth sort alone
//   BM_Transform       p3d_clear + p3d_setobj of the model (transform, lighting, culling)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_state.h"
#include "platform/arena.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr int kGridX = 56, kGridY = 40;  // 2 * 55 * 39 = 4290 triangles

// A wavy sheet facing the camera, filling most of the view.
std::vector<uint8_t> GridModel() {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  const uint16_t vc = kGridX * kGridY, fc = 2 * (kGridX - 1) * (kGridY - 1);
  const float radius = 40.0f;
  put(&vc, 2);
  put(&fc, 2);
  put(&radius, 4);
  for (int j = 0; j < kGridY; ++j)
    for (int i = 0; i < kGridX; ++i) {
      const float v[3] = {(i - kGridX / 2) * 0.45f, (kGridY / 2 - j) * 0.45f, std::sin(i * 0.4f) * std::cos(j * 0.3f)};
      put(v, 12);
    }
  for (int j = 0; j + 1 < kGridY; ++j)
    for (int i = 0; i + 1 < kGridX; ++i) {
      const uint16_t a = static_cast<uint16_t>(j * kGridX + i), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + kGridX), d = static_cast<uint16_t>(c + 1);
      const uint16_t tris[2][3] = {{a, b, d}, {a, d, c}};
      for (const auto& t : tris) {
        put(t, 6);
        const float uv[6] = {i / 8.0f, j / 8.0f, (i + 1) / 8.0f, j / 8.0f, (i + 1) / 8.0f, (j + 1) / 8.0f};
        put(uv, 24);
        const uint8_t group = 0;
        put(&group, 1);
      }
    }
  return out;
}

struct Scene {
  VmAddr model = 0;
  Scene() {
    ArenaInit();
    CreatePlane(1, kW, kH, 32);
    CreatePlane(2, 64, 64, 32);
    Plane* tex = GetPlane(2);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t v = ((x ^ y) & 8) ? 0x00E0C080u : 0x00204060u;
        std::memcpy(GetPixelAddress(tex, x, y), &v, 4);
      }
    InitRenderer(GetPlane(1), 1, 400.0f, 1.0f, 0.0f);
    const std::vector<uint8_t> bytes = GridModel();
    model = LoadModelFromMemory(bytes.data(), bytes.size());
  }
  void Place(int mode) {
    SetModelMaterial(ResolveModel(model), 0,
                     Material{0x00C08040u, TextureValueOf(GetPlane(2)), static_cast<uint8_t>(mode)});
    ClearScene();
    SetAmbientLight(0.3f, 0.3f, 0.3f);
    AddLight(LightDesc{{0.8f, 0.8f, 0.8f}, 0}, 0.4f, -0.3f, 0.0f);
    const float position[3] = {0.0f, 0.0f, 30.0f}, angles[3] = {0.2f, 0.1f, 0.0f};
    AddModelToScene(ResolveModel(model), position, angles);
  }
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_ZClear(benchmark::State& state) {
  TheScene();
  for (auto _ : state) {
    std::fill(g_p3d.zbuffer.begin(), g_p3d.zbuffer.end(), 0);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ZClear)->UseRealTime();

// The reference: each projected triangle filled row by row between its exact edges, one colour.
void FillTriangle(Plane* p, const ProjectedVertex* v[3], uint32_t colour) {
  std::sort(v, v + 3, [](const ProjectedVertex* a, const ProjectedVertex* b) { return a->sy < b->sy; });
  const ProjectedVertex &t = *v[0], &m = *v[1], &b = *v[2];
  if (b.sy == t.sy) return;
  const int y0 = std::max(t.sy, 0), y1 = std::min(b.sy, kH);
  for (int y = y0; y < y1; ++y) {
    const double xl = t.sx + static_cast<double>(y - t.sy) * (b.sx - t.sx) / (b.sy - t.sy);
    const double xm = y < m.sy ? t.sx + static_cast<double>(y - t.sy) * (m.sx - t.sx) / std::max(1, m.sy - t.sy)
                               : m.sx + static_cast<double>(y - m.sy) * (b.sx - m.sx) / std::max(1, b.sy - m.sy);
    const int left = std::max(0, static_cast<int>(std::floor(std::min(xl, xm))));
    const int right = std::min(kW, static_cast<int>(std::floor(std::max(xl, xm))));
    uint32_t* row = reinterpret_cast<uint32_t*>(GetRowAddress(p, y));
    for (int x = left; x < right; ++x) row[x] = colour;
  }
}

// One bare fill of every triangle of the placed scene.
void FillScene(Plane* target) {
  for (int i = 0; i < g_p3d.scene_triangle_count; ++i) {
    const SceneTriangle& t = g_p3d.scene_triangles[i];
    const ProjectedVertex* v[3] = {&g_p3d.scene_vertices[t.v[0]], &g_p3d.scene_vertices[t.v[1]],
                                   &g_p3d.scene_vertices[t.v[2]]};
    FillTriangle(target, v, t.colour);
  }
  benchmark::ClobberMemory();
}

// Seconds per bare fill: the best of a few rounds, timed beside each render case so that both
// sides of its ratio see the same state of a noisy machine.
double BareFillSeconds() {
  Plane* target = GetPlane(1);
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) FillScene(target);
    best = std::min(best, Seconds(start) / 5);
  }
  return best;
}

void BM_BareFill(benchmark::State& state) {
  Scene& s = TheScene();
  s.Place(0);
  Plane* target = GetPlane(1);
  for (auto _ : state) FillScene(target);
  state.counters["triangles"] = g_p3d.scene_triangle_count;
  state.SetItemsProcessed(state.iterations() * g_p3d.scene_triangle_count);
}
BENCHMARK(BM_BareFill)->UseRealTime();

void BM_Render(benchmark::State& state) {
  Scene& s = TheScene();
  s.Place(static_cast<int>(state.range(0)));
  const double bare = BareFillSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::fill(g_p3d.zbuffer.begin(), g_p3d.zbuffer.end(), 0);
    RenderScene();
    benchmark::ClobberMemory();
  }
  const double seconds = Seconds(start) / static_cast<double>(state.iterations());
  state.counters["ratio"] = bare / seconds;
  state.counters["triangles"] = g_p3d.scene_triangle_count;
  state.SetItemsProcessed(state.iterations() * g_p3d.scene_triangle_count);
}
BENCHMARK(BM_Render)->ArgName("mode")->Arg(0)->Arg(1)->Arg(4)->Arg(5)->UseRealTime();

// The depth sort of the list alone, part of every render time above.
void BM_Sort(benchmark::State& state) {
  Scene& s = TheScene();
  s.Place(0);
  static SceneTriangle* order[kSceneTriangleLimit];
  for (auto _ : state) {
    SortScene(order, g_p3d.scene_triangle_count);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Sort)->UseRealTime();

void BM_Transform(benchmark::State& state) {
  Scene& s = TheScene();
  for (auto _ : state) s.Place(static_cast<int>(state.range(0)));
  state.counters["triangles"] = g_p3d.scene_triangle_count;
}
BENCHMARK(BM_Transform)->ArgName("mode")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
