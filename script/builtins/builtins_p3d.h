// Builtin handlers of the 3D renderer. Record arguments (positions, angles, lights, materials) are
// copied out of script memory before use (a bad address stops the script); a model argument must
// be the address of a loaded model's slot, anything else gives 0.
#pragma once

#include <cstdint>

int32_t bi_p3d_tex(int32_t* args);
int32_t bi_p3d_init(int32_t* args);
int32_t bi_p3d_uninit(int32_t* args);
int32_t bi_p3d_load(int32_t* args);
int32_t bi_p3d_free(int32_t* args);
int32_t bi_p3d_clear(int32_t* args);
int32_t bi_p3d_view(int32_t* args);
int32_t bi_p3d_env(int32_t* args);
int32_t bi_p3d_light(int32_t* args);
int32_t bi_p3d_material(int32_t* args);
int32_t bi_p3d_setobj(int32_t* args);
int32_t bi_p3d_render(int32_t* args);
