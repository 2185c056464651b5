/*
 * Adapts script argument words to calls of the 3D renderer. Paths and records are fetched from
 * script memory, and a bad address becomes a fault before the renderer is called. The camera,
 * lights and scene are kept behind the renderer's functions, so nothing is stored here between
 * calls. Setting up the target and rendering each run under a PageChangeReport that lives until
 * the handler returns.
 */
#include "graphics/core/page_changes.h"
#include "graphics/core/plane.h"
#include "script/builtins/builtins_p3d.h"
#include "graphics/p3d/p3d_state.h"
#include "script/builtins/builtins_args.h"

using namespace builtin_args;

namespace {

bool ReadVec3(VmAddr a, float out[3]) { return VmRead(a, out, 3 * sizeof(float)); }

}  // namespace

int32_t bi_p3d_tex(int32_t* args) {
  return static_cast<int32_t>(TextureValueOf(GetPlaneToRead(static_cast<uint32_t>(args[0]))));
}

int32_t bi_p3d_init(int32_t* args) {
  PageChangeReport report;  // the target is drawn only by p3d_render
  const uint32_t slot = static_cast<uint32_t>(args[0]);
  return InitRenderer(GetPlane(slot), slot, ArgF(args, 1), ArgF(args, 2), ArgF(args, 3));
}

int32_t bi_p3d_uninit(int32_t*) {
  TermRenderer();
  return 1;
}

int32_t bi_p3d_load(int32_t* args) {
  // A null path is an ordinary failure with result 0; only a non-null address that cannot be read
  // is a fault.
  if (!args[0]) return 0;
  const char* path = Str(ArgA(args, 0));
  if (!path) return Fault();
  return static_cast<int32_t>(LoadModel(path));
}

int32_t bi_p3d_free(int32_t* args) { return FreeModel(ArgA(args, 0)); }

int32_t bi_p3d_clear(int32_t*) {
  ClearScene();
  return 1;
}

int32_t bi_p3d_view(int32_t* args) {
  float position[3], angles[3];
  // Both vectors are read before SetCamera, so a bad second address leaves the camera as it was.
  if (!ReadVec3(ArgA(args, 0), position) || !ReadVec3(ArgA(args, 1), angles)) return Fault();
  SetCamera(position, angles);
  return 1;
}

int32_t bi_p3d_env(int32_t* args) {
  SetAmbientLight(ArgF(args, 0), ArgF(args, 1), ArgF(args, 2));
  return 1;
}

int32_t bi_p3d_light(int32_t* args) {
  LightDesc desc;
  if (!VmRead(ArgA(args, 0), &desc, sizeof desc)) return Fault();
  return AddLight(desc, ArgF(args, 1), ArgF(args, 2), ArgF(args, 3));
}

int32_t bi_p3d_material(int32_t* args) {
  const int slot = ResolveModel(ArgA(args, 0));
  Material material;
  // Read before the slot is tested, so a bad record address is a fault even when the model is not
  // a loaded one.
  if (!VmRead(ArgA(args, 2), &material, sizeof material)) return Fault();
  if (slot < 0) return 0;
  return SetModelMaterial(slot, args[1], material);
}

int32_t bi_p3d_setobj(int32_t* args) {
  const int slot = ResolveModel(ArgA(args, 0));
  float position[3], angles[3];
  if (!ReadVec3(ArgA(args, 1), position) || !ReadVec3(ArgA(args, 2), angles)) return Fault();
  // A negative slot means the address named no loaded model.
  if (slot < 0) return 0;
  return AddModelToScene(slot, position, angles);
}

int32_t bi_p3d_render(int32_t*) {
  PageChangeReport report;  // the renderer reports the rows and columns its spans covered
  return RenderScene();
}
