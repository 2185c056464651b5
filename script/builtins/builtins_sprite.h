// Builtin handlers of the sprite and hit-area builtins (argument words in, result word out).
#pragma once

#include <cstdint>

// Arguments arrive as an array of words, and sprites, hit areas and rectangles travel in them as
// script addresses. A returned sprite or area is an address too, with 0 for none. An address
// outside script memory faults the script.
int32_t bi_sp_flag(int32_t* args);
int32_t bi_sp_init(int32_t* args);
int32_t bi_sp_setbg(int32_t* args);
int32_t bi_sp_getbg(int32_t* args);
int32_t bi_sp_redraw(int32_t* args);
int32_t bi_sp_set(int32_t* args);
int32_t bi_sp_reset(int32_t* args);
int32_t bi_sp_link(int32_t* args);
int32_t bi_sp_unlink(int32_t* args);
int32_t bi_sp_draw(int32_t* args);
int32_t bi_sp_bgorg(int32_t* args);
int32_t bi_sp_org(int32_t* args);
int32_t bi_sp_sort(int32_t* args);
int32_t bi_sp_rect(int32_t* args);
int32_t bi_hit_init(int32_t* args);
int32_t bi_hit_set(int32_t* args);
int32_t bi_hit_reset(int32_t* args);
int32_t bi_hit_check(int32_t* args);
int32_t bi_hit_rect(int32_t* args);
int32_t bi_hit_point(int32_t* args);
