// Builtin handlers of the image filters and screen effects: slots become planes, null rectangles
// the whole plane, colour keys the source's form; the engine function's result is returned.
#pragma once

#include <cstdint>

int32_t bi_freemap(int32_t* args);
int32_t bi_smooth(int32_t* args);
int32_t bi_rotate(int32_t* args);
int32_t bi_tiled(int32_t* args);
int32_t bi_scroll(int32_t* args);
int32_t bi_noise(int32_t* args);
int32_t bi_slice(int32_t* args);
int32_t bi_gradation(int32_t* args);
int32_t bi_mosaic(int32_t* args);
int32_t bi_monotone(int32_t* args);
int32_t bi_blur(int32_t* args);
int32_t bi_fire(int32_t* args);

int32_t bi_ef_init(int32_t* args);
int32_t bi_ef_free(int32_t* args);
int32_t bi_ef_copy(int32_t* args);
int32_t bi_ef_info(int32_t* args);
int32_t bi_ef_rotate(int32_t* args);
int32_t bi_ef_land(int32_t* args);
int32_t bi_ef_ball(int32_t* args);
int32_t bi_ef_whirl(int32_t* args);
int32_t bi_ef_raster(int32_t* args);
int32_t bi_ef_blob(int32_t* args);
int32_t bi_ef_water(int32_t* args);
