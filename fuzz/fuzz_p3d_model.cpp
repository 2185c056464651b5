// Feeds arbitrary bytes to the model loader, then places and draws whatever loaded in every drawing
// mode: a hostile file must be refused, or load and render within the target, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "graphics/core/plane.h"
#include "graphics/p3d/p3d_state.h"
#include "platform/arena.h"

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
  const VmAddr model = LoadModelFromMemory(data, size);
  if (!model) return 0;
  const int slot = ResolveModel(model);
  const VmAddr texture = TextureValueOf(GetPlane(2));
  for (uint8_t mode = 0; mode < kMaterialModes; ++mode) {
    for (int group = 0; group < 256; ++group)
      SetModelMaterial(slot, group, Material{0x00C08040u, texture, static_cast<uint8_t>((mode + group) % kMaterialModes)});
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
  return 0;
}
