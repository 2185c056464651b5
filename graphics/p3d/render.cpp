// Drawing a frame: the triangle list sorted by depth key (ordinary faces near to far, then the
// reversed-key faces far to near), each handed to the rasteriser of its mode.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <utility>

#include "graphics/core/page_changes.h"
#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_state.h"
#include "graphics/p3d/raster.h"

namespace {

SceneTriangle* g_scene_order[kSceneTriangleLimit];

// The quicksort runs over the keys in one array and the triangles' numbers in another, so the
// scans read packed keys. A number's top bit marks a key that more than one triangle has.
int32_t g_sort_keys[kSceneTriangleLimit + 4];
uint16_t g_sort_items[kSceneTriangleLimit];
constexpr uint16_t kRepeatedKey = 0x8000;

// The list in key order by a stable radix sort, and whether the key at each place repeats.
uint16_t g_radix_order[kSceneTriangleLimit];
uint8_t g_radix_repeated[kSceneTriangleLimit];
uint64_t g_radix_a[kSceneTriangleLimit], g_radix_b[kSceneTriangleLimit];

// Scratch of one partition: the positions where the left scan can stop (key >= pivot) and where
// the right scan can stop (key <= pivot), both rising; room for one block of four past the end.
int32_t g_left_stops[kSceneTriangleLimit + 4];
int32_t g_right_stops[kSceneTriangleLimit + 4];

// Lane numbers of the set bits of a four-bit mask, packed to the front, and their count.
struct LaneLists {
  alignas(16) int32_t lanes[16][4];
  int32_t count[16];
  LaneLists() {
    for (int m = 0; m < 16; ++m) {
      int n = 0;
      for (int b = 0; b < 4; ++b)
        if (m >> b & 1) lanes[m][n++] = b;
      for (int k = n; k < 4; ++k) lanes[m][k] = 0;
      count[m] = n;
    }
  }
};
const LaneLists g_lane_lists;

void SwapItems(int a, int b) {
  std::swap(g_sort_keys[a], g_sort_keys[b]);
  std::swap(g_sort_items[a], g_sort_items[b]);
}

// One partition of the quicksort: i from lo up to a key >= pivot, j from hi down to a key <=
// pivot, swap while i < j, stepping both; returns i, one past the lower part. Untouched keys lie
// between the last two swapped places, so the k-th stop of either scan is the k-th place of its
// list unless it meets the place swapped last: the lists, gathered four keys at a time without a
// branch per key, give the very swaps of the scans while avoiding their mispredicted branches.
int PartitionWide(int lo, int hi, int32_t pivot) {
  int nl = 0, nr = 0;
  const int32_t* keys = g_sort_keys;
  int p = lo;
#if defined(__SSE2__)
  const __m128i pv = _mm_set1_epi32(pivot);
  for (; p + 3 <= hi; p += 4) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + p));
    const int ge = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(k, pv))) ^ 0xF;
    const int le = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(k, pv))) ^ 0xF;
    const __m128i base = _mm_set1_epi32(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g_left_stops + nl),
                     _mm_add_epi32(base, _mm_load_si128(reinterpret_cast<const __m128i*>(g_lane_lists.lanes[ge]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g_right_stops + nr),
                     _mm_add_epi32(base, _mm_load_si128(reinterpret_cast<const __m128i*>(g_lane_lists.lanes[le]))));
    nl += g_lane_lists.count[ge];
    nr += g_lane_lists.count[le];
  }
#endif
  for (; p <= hi; ++p) {
    const int32_t key = keys[p];
    g_left_stops[nl] = p;
    nl += key >= pivot;
    g_right_stops[nr] = p;  // rising here; read from the end
    nr += key <= pivot;
  }
  int i = g_left_stops[0], j = g_right_stops[nr - 1];
  for (int k = 1; i < j; ++k) {
    SwapItems(i, j);
    const int next_i = k < nl ? std::min(g_left_stops[k], j) : j;
    const int next_j = k < nr ? std::max(g_right_stops[nr - 1 - k], i) : i;
    i = next_i;
    j = next_j;
  }
  return i == j ? i + 1 : i;
}

// The same partition with the scans themselves, quicker on short ranges.
int PartitionScan(int lo, int hi, int32_t pivot) {
  int i = lo, j = hi;
  for (;;) {
    while (g_sort_keys[i] < pivot) ++i;
    while (g_sort_keys[j] > pivot) --j;
    if (i >= j) break;
    SwapItems(i, j);
    ++i;
    --j;
  }
  return i == j ? i + 1 : i;
}

int CountRepeated(int lo, int hi) {
  int n = 0;
  for (int p = lo; p <= hi; ++p) n += g_sort_items[p] >> 15;
  return n;
}

// A part of the quicksort holding no two equal keys can only end in key order, and the radix
// order holds exactly its triangles at its places: each key there is either single in the list
// (one triangle to take) or is the one repeated key of the part (its triangle is the part's own).
void FillFromRadixOrder(int lo, int hi, int repeated) {
  uint16_t own = 0;
  if (repeated)
    for (int p = lo; p <= hi; ++p)
      if (g_sort_items[p] & kRepeatedKey) own = g_sort_items[p];
  for (int p = lo; p <= hi; ++p) g_sort_items[p] = g_radix_repeated[p] ? own : g_radix_order[p];
}

// Quicksort with the middle key as pivot. Equal keys come out in the order this partitioning
// leaves them, which scripts see as drawing order, so the partition steps are kept exactly while a
// part holds equal keys; a part without them (fewer than two repeated keys) is taken from the
// radix order. Only the smaller side recurses, so hostile key patterns cannot run the stack deep.
void SortTriangleOrder(int lo, int hi, int repeated) {
  constexpr int kShortRange = 24;
  while (lo < hi) {
    if (repeated < 2) {
      FillFromRadixOrder(lo, hi, repeated);
      return;
    }
    const int32_t pivot = g_sort_keys[lo + (hi - lo) / 2];
    const int i = hi - lo < kShortRange ? PartitionScan(lo, hi, pivot) : PartitionWide(lo, hi, pivot);
    const bool lower_smaller = i - 1 - lo < hi - i;
    const int lower_repeated = lower_smaller ? CountRepeated(lo, i - 1) : repeated - CountRepeated(i, hi);
    if (lower_smaller) {
      if (lo < i - 1) SortTriangleOrder(lo, i - 1, lower_repeated);
      lo = i;
      repeated -= lower_repeated;
    } else {
      if (i < hi) SortTriangleOrder(i, hi, repeated - lower_repeated);
      hi = i - 1;
      repeated = lower_repeated;
    }
  }
}

// Stable least-significant-digit radix sort of the keys (as unsigned, sign bit flipped) into
// g_radix_order, with g_radix_repeated set where a key equals a neighbour's; returns how many
// triangles share their key with another. Items are key << 32 | number.
int RadixSort(const SceneTriangle* triangles, int count) {
  uint32_t histogram[4][256] = {};
  uint64_t* from = g_radix_a;
  uint64_t* to = g_radix_b;
  for (int i = 0; i < count; ++i) {
    const uint32_t u = static_cast<uint32_t>(triangles[i].key) ^ 0x80000000u;
    from[i] = static_cast<uint64_t>(u) << 32 | static_cast<uint32_t>(i);
    ++histogram[0][u & 0xFF];
    ++histogram[1][(u >> 8) & 0xFF];
    ++histogram[2][(u >> 16) & 0xFF];
    ++histogram[3][u >> 24];
  }
  for (int b = 0; b < 4; ++b) {
    const int shift = 32 + 8 * b;
    if (histogram[b][(from[0] >> shift) & 0xFF] == static_cast<uint32_t>(count)) continue;  // one digit for all
    uint32_t start[256];
    uint32_t sum = 0;
    for (int d = 0; d < 256; ++d) {
      start[d] = sum;
      sum += histogram[b][d];
    }
    for (int i = 0; i < count; ++i) to[start[(from[i] >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  int repeated = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t key = static_cast<uint32_t>(from[i] >> 32);
    const bool same = (i > 0 && static_cast<uint32_t>(from[i - 1] >> 32) == key) ||
                      (i + 1 < count && static_cast<uint32_t>(from[i + 1] >> 32) == key);
    g_radix_order[i] = static_cast<uint16_t>(from[i]) | (same ? kRepeatedKey : 0);
    g_radix_repeated[i] = same;
    repeated += same;
  }
  return repeated;
}

// Texture values resolve to the planes in the table at the time of drawing (a plane freed since
// p3d_material draws nothing). The table is indexed once, at the first textured triangle, into
// a list sorted by value; runs of triangles with one texture reuse the last answer.
class TextureCache {
 public:
  Plane* Get(VmAddr value) {
    if (value == last_value_) return last_plane_;
    if (!built_) Build();
    last_value_ = value;
    const Entry* end = g_texture_entries + count_;
    const Entry* it = std::lower_bound(static_cast<const Entry*>(g_texture_entries), end, value,
                                       [](const Entry& e, VmAddr v) { return e.value < v; });
    last_plane_ = it != end && it->value == value ? it->plane : nullptr;
    return last_plane_;
  }

 private:
  struct Entry {
    VmAddr value;
    Plane* plane;
  };
  static inline Entry g_texture_entries[kPlaneSlots];

  void Build() {
    for (int s = 0; s < kPlaneSlots; ++s)
      if (Plane* plane = g_plane_table[s].plane) g_texture_entries[count_++] = Entry{TextureValueOf(plane), plane};
    // Stable, so of two planes with one value the lower slot answers, as a scan of the table would.
    std::stable_sort(g_texture_entries, g_texture_entries + count_,
                     [](const Entry& a, const Entry& b) { return a.value < b.value; });
    built_ = true;
  }

  bool built_ = false;
  int count_ = 0;
  VmAddr last_value_ = 0;  // value 0 is no texture
  Plane* last_plane_ = nullptr;
};

// Touches the z-buffer and the target in the middle of each row of a triangle (up to 16 rows), so
// the lines are on their way before its spans need them.
void PrefetchArea(const RasterTarget& t, const SceneTriangle& T) {
  const ProjectedVertex& a = g_p3d.scene_vertices[T.v[0]];
  const ProjectedVertex& b = g_p3d.scene_vertices[T.v[1]];
  const ProjectedVertex& c = g_p3d.scene_vertices[T.v[2]];
  const int32_t top = std::max(std::min({a.sy, b.sy, c.sy}), t.clip.top);
  const int32_t bottom = std::min({std::max({a.sy, b.sy, c.sy}), t.clip.bottom, top + 16});
  const int64_t x = std::clamp<int64_t>((static_cast<int64_t>(a.sx) + b.sx + c.sx) / 3, t.clip.left,
                                        std::max(t.clip.left, t.clip.right - 1));
  const int64_t bytes = t.plane->depth / 8;
  for (int32_t y = top; y < bottom; ++y) {
    __builtin_prefetch(t.zbuffer + static_cast<int64_t>(y) * t.z_width + x, 1);
    __builtin_prefetch(GetRowAddress(t.plane, y) + x * bytes, 1);
  }
}

}  // namespace

void SortScene(SceneTriangle** order, int count) {
  if (count <= 0) return;
  SceneTriangle* triangles = g_p3d.scene_triangles;
  if (RadixSort(triangles, count) == 0) {
    // Distinct keys have one order only.
    for (int i = 0; i < count; ++i) order[i] = &triangles[g_radix_order[i]];
    return;
  }
  for (int i = 0; i < count; ++i) g_sort_keys[i] = triangles[i].key;
  int repeated = 0;
  for (int i = 0; i < count; ++i) {
    g_sort_items[g_radix_order[i] & ~kRepeatedKey] = g_radix_order[i];
    repeated += g_radix_repeated[i];
  }
  SortTriangleOrder(0, count - 1, repeated);
  for (int i = 0; i < count; ++i) order[i] = &triangles[g_sort_items[i] & ~kRepeatedKey];
}

int RenderScene() {
  Plane* target = GetRenderTarget();
  if (!target) return 0;
  RECT drawn = kNothingDrawn;
  RasterTarget t = MakeRasterTarget(target, g_p3d.zbuffer.data());
  if (PageChangesFollowed(target)) t.drawn = &drawn;
  const int count = g_p3d.scene_triangle_count;
  SortScene(g_scene_order, count);
  TextureCache textures;
  for (int n = 0; n < count; ++n) {
    // The order jumps about the lists and the target: fetch the corners of a triangle a little
    // ahead, and the depths and pixels of the one after this.
    if (n + 4 < count) {
      const SceneTriangle& ahead = *g_scene_order[n + 4];
      for (uint16_t v : ahead.v) {
        // A vertex may straddle two lines; its light bytes lie near its end.
        __builtin_prefetch(&g_p3d.scene_vertices[v]);
        __builtin_prefetch(&g_p3d.scene_vertices[v].light);
      }
    }
    if (n + 8 < count) __builtin_prefetch(g_scene_order[n + 8]);
    if (n + 1 < count) PrefetchArea(t, *g_scene_order[n + 1]);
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
  if (t.drawn) NotePageChange(target, drawn);
  return 1;
}
