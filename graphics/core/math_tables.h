// Precomputed tables read by the pixel kernels, sprite transforms, filters and the 3D renderer.
// Built once at start-up and read-only afterwards, so worker threads read them without locks.
// Angles are 2048 units per turn; fixed point is 16.16.
#pragma once

#include <cstdint>

extern int32_t* g_sine_table;   // [2560]: a quarter turn repeated so cos(a) = [a + 512]
extern int32_t* g_atan_table;   // [257]: atan(i / 256) in engine units, 0..256
extern uint8_t* g_table_block;  // the allocation holding the tables below (base rounded to 256)

// 256 x 256 byte tables indexed [s * 256 + d].
extern uint8_t* g_multiply_table;
extern uint8_t* g_both_alpha_table;
extern uint8_t* g_overlay_table;
extern uint8_t* g_soft_light_table;
extern uint8_t* g_hard_light_table;
extern uint8_t* g_dodge_table;
extern uint8_t* g_burn_table;
extern uint8_t* g_color_map;      // 32768 bytes, RGB555 -> palette index (filled by pal_map)
extern uint32_t* g_rgb555_table;  // 32768 entries, RGB555 -> 0x00RRGGBB
extern uint8_t* g_clamp_table;    // valid for indices -256..511

extern const int g_expand5_table[32];  // i * 255 / 31

// 1, or 0 when an allocation failed (everything built so far is freed then).
int BuildMathTables();
int FreeMathTables();  // 1

// The direction of (x, y) in engine units 0..2047; (1, 0) is 0, (0, 1) is 512.
int GetVectorAngle(int x, int y);
