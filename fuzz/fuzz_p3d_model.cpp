// Feeds arbitrary bytes to the model loader, then places and draws whatever loaded in every drawing
// mode: a hostile file must be refused, or load and render within the target, never crash. Most
// mutations break the length or an index and are refused, so each input is also tried once more
// with its counts cut to what the bytes hold and its indexes wrapped into range: that sends
// arbitrary floats (NaN, infinities, huge and tiny values) through transform and rasteriser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_state.h"
#include "platform/arena.h"

namespace {

void PlaceAndDraw(VmAddr model) {
  const int slot = ResolveModel(model);
  const VmAddr texture = TextureValueOf(GetPlane(2));
  for (uint8_t mode = 0; mode < kMaterialModes; ++mode) {
    for (int group = 0; group < 256; ++group)
      SetModelMaterial(slot, group,
                       Material{0x00C08040u, texture, static_cast<uint8_t>((mode + group) % kMaterialModes)});
    ClearScene();
    SetAmbientLight(0.5f, 0.25f, 1.0f);
    AddLight(LightDesc{{1.0f, 1.0f, 1.0f}, 0}, 0.3f, -0.2f, 0.0f);
    AddLight(LightDesc{{0.5f, 0.5f, 0.5f}, 1}, 1.0f, 2.0f, -3.0f);
    const float position[3] = {0.0f, 0.0f, 4.0f};
    const float angles[3] = {0.1f * mode, 0.7f, -0.3f};
    AddModelToScene(slot, position, angles);
    RenderScene();
  }
  FreeModel(model);
}

// The input made loadable: counts that fit the bytes, indexes below the vertex count.
std::vector<uint8_t> Repaired(const uint8_t* data, size_t size) {
  if (size < 8) return {};
  std::vector<uint8_t> out(data, data + size);
  uint16_t vc = static_cast<uint16_t>(out[0] | out[1] << 8), fc = static_cast<uint16_t>(out[2] | out[3] << 8);
  vc = static_cast<uint16_t>(std::min<size_t>(vc, (size - 8) / 12));
  fc = vc ? static_cast<uint16_t>(std::min<size_t>(fc, (size - 8 - 12 * size_t{vc}) / 31)) : 0;
  out[0] = static_cast<uint8_t>(vc);
  out[1] = static_cast<uint8_t>(vc >> 8);
  out[2] = static_cast<uint8_t>(fc);
  out[3] = static_cast<uint8_t>(fc >> 8);
  for (size_t f = 0; f < fc; ++f)
    for (size_t k = 0; k < 3; ++k) {
      uint8_t* p = out.data() + 8 + 12 * size_t{vc} + 31 * f + 2 * k;
      uint16_t i = static_cast<uint16_t>(p[0] | p[1] << 8);
      i = static_cast<uint16_t>(i % vc);
      p[0] = static_cast<uint8_t>(i);
      p[1] = static_cast<uint8_t>(i >> 8);
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    bool ok = ArenaInit() && CreatePlane(1, 40, 30, 32) == 1 && CreatePlane(2, 16, 16, 32) == 1;
    std::atexit([] {
      TermRenderer();
      ReplaceSlotPlane(1, nullptr);
      ReplaceSlotPlane(2, nullptr);
      ArenaTerm();
    });
    return ok && InitRenderer(GetPlane(1), 1, 32.0f, 0.5f, 0.0f) == 1;
  }();
  if (!ready) return 0;
  if (const VmAddr model = LoadModelFromMemory(data, size)) PlaceAndDraw(model);
  const std::vector<uint8_t> repaired = Repaired(data, size);
  if (repaired.empty()) return 0;
  const VmAddr model = LoadModelFromMemory(repaired.data(), repaired.size());
  if (!model) std::abort();  // a file that fits its counts and indexes must load
  PlaceAndDraw(model);
  return 0;
}
