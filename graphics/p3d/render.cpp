// Drawing a frame: the triangle list sorted by depth key (ordinary faces near to far, then the
// reversed-key faces far to near), each handed to the rasteriser of its mode.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_state.h"
#include "graphics/p3d/raster.h"

namespace {

SceneTriangle* g_scene_order[kSceneTriangleLimit];

// The sort runs over keys held beside their triangles, so comparisons read one array instead of
// chasing pointers into the triangle list.
struct KeyedTriangle {
  int32_t key;
  SceneTriangle* triangle;
};
KeyedTriangle g_keyed[kSceneTriangleLimit];

// Scratch of one partition: the positions where the left scan can stop (key >= pivot) and where
// the right scan can stop (key <= pivot), both rising.
int g_left_stops[kSceneTriangleLimit];
int g_right_stops[kSceneTriangleLimit];

// One partition of the quicksort: i from lo up to a key >= pivot, j from hi down to a key <=
// pivot, swap while i < j, stepping both; returns i, one past the lower part. Untouched keys lie
// between the last two swapped places, so the k-th stop of either scan is the k-th place of its
// list unless it meets the place swapped last: the lists, gathered without a branch per key, give
// the very swaps of the scans while avoiding their mispredicted branches.
int PartitionWide(KeyedTriangle* a, int lo, int hi, int32_t pivot) {
  int nl = 0, nr = 0;
  for (int p = lo; p <= hi; ++p) {
    const int32_t key = a[p].key;
    g_left_stops[nl] = p;
    nl += key >= pivot;
    g_right_stops[nr] = p;  // rising here; read from the end
    nr += key <= pivot;
  }
  int i = g_left_stops[0], j = g_right_stops[nr - 1];
  for (int k = 1; i < j; ++k) {
    std::swap(a[i], a[j]);
    const int next_i = k < nl ? std::min(g_left_stops[k], j) : j;
    const int next_j = k < nr ? std::max(g_right_stops[nr - 1 - k], i) : i;
    i = next_i;
    j = next_j;
  }
  return i == j ? i + 1 : i;
}

// The same partition with the scans themselves, quicker on short ranges.
int PartitionScan(KeyedTriangle* a, int lo, int hi, int32_t pivot) {
  int i = lo, j = hi;
  for (;;) {
    while (a[i].key < pivot) ++i;
    while (a[j].key > pivot) --j;
    if (i >= j) break;
    std::swap(a[i], a[j]);
    ++i;
    --j;
  }
  return i == j ? i + 1 : i;
}

// Quicksort with the middle key as pivot. Equal keys come out in the order this partitioning
// leaves them, which scripts see as drawing order, so the partition steps are kept exactly; only
// the smaller side recurses, so hostile key patterns cannot run the stack deep.
void SortTriangleOrder(KeyedTriangle* order, int lo, int hi) {
  constexpr int kShortRange = 24;
  while (lo < hi) {
    const int32_t pivot = order[lo + (hi - lo) / 2].key;
    const int i = hi - lo < kShortRange ? PartitionScan(order, lo, hi, pivot) : PartitionWide(order, lo, hi, pivot);
    if (i - 1 - lo < hi - i) {
      if (lo < i - 1) SortTriangleOrder(order, lo, i - 1);
      lo = i;
    } else {
      if (i < hi) SortTriangleOrder(order, i, hi);
      hi = i - 1;
    }
  }
}

// Texture values resolve to the planes in the table at the time of drawing (a plane freed since
// p3d_material draws nothing). The table is indexed once, at the first textured triangle.
class TextureCache {
 public:
  Plane* Get(VmAddr value) {
    if (!value) return nullptr;
    if (!built_) {
      for (int s = 0; s < kPlaneSlots; ++s)
        if (Plane* plane = g_plane_table[s].plane) planes_.emplace(TextureValueOf(plane), plane);
      built_ = true;
    }
    auto it = planes_.find(value);
    return it == planes_.end() ? nullptr : it->second;
  }

 private:
  bool built_ = false;
  std::unordered_map<VmAddr, Plane*> planes_;
};

}  // namespace

void SortScene(SceneTriangle** order, int count) {
  for (int i = 0; i < count; ++i) g_keyed[i] = KeyedTriangle{g_p3d.scene_triangles[i].key, &g_p3d.scene_triangles[i]};
  SortTriangleOrder(g_keyed, 0, count - 1);
  for (int i = 0; i < count; ++i) order[i] = g_keyed[i].triangle;
}

int RenderScene() {
  Plane* target = GetRenderTarget();
  if (!target) return 0;
  const RasterTarget t = MakeRasterTarget(target, g_p3d.zbuffer.data());
  const int count = g_p3d.scene_triangle_count;
  SortScene(g_scene_order, count);
  TextureCache textures;
  for (int n = 0; n < count; ++n) {
    const SceneTriangle& T = *g_scene_order[n];
    const ProjectedVertex& V0 = g_p3d.scene_vertices[T.v[0]];
    const ProjectedVertex& V1 = g_p3d.scene_vertices[T.v[1]];
    const ProjectedVertex& V2 = g_p3d.scene_vertices[T.v[2]];
    const uint32_t light = T.light[0] | T.light[1] << 8 | T.light[2] << 16;
    switch (T.mode) {
      case 0: DrawFlatTriangle(t, V0, V1, V2, light, T.colour, 0); break;
      case 1: DrawGouraudTriangle(t, V0, V1, V2, T.colour, 0); break;
      case 2: DrawFlatTriangle(t, V0, V1, V2, light, T.colour, 1); break;
      case 3: DrawGouraudTriangle(t, V0, V1, V2, T.colour, 1); break;
      case 4: DrawTexturedTriangle(t, V0, V1, V2, T.uv, light, T.colour, textures.Get(T.texture)); break;
      case 5:
      case 6: DrawTexturedGouraudTriangle(t, V0, V1, V2, T.uv, T.colour, textures.Get(T.texture)); break;
      default: break;  // modes without a drawing routine
    }
  }
  return 1;
}
