// Colour values, the system palettes, colour matching and the palette builtins.
#pragma once

#include <cstdint>

#include "graphics/core/gfx_types.h"
#include "graphics/core/plane.h"

extern uint32_t g_script_palette[256];  // the palette scripts edit (0x00RRGGBB words)
extern RGBQUAD g_screen_palette[256];   // the effective palette
extern int g_match_weight_r[128];
extern int g_match_weight_g[128];
extern int g_match_weight_b[128];

uint32_t ColorToRgb(ColorValue color);
uint32_t ColorToIndex(ColorValue color);
int FindNearestColor(const RGBQUAD* palette, int red, int green, int blue);
void InitColorMatch();
// Fills the 3-3-2 palette into g_screen_palette and g_script_palette.
void ResetSystemPalettes();
int BuildColorMap(uint8_t* map, const uint32_t* palette);  // pal_map

int GetPlanePalette(const Plane* plane, int first, uint32_t count, uint32_t* out);
int SetPlanePalette(Plane* plane, int first, uint32_t count, const uint32_t* in);
int LoadPaletteFromPlane(uint32_t slot, int index, int first, int count);  // pal_load
int SetPaletteColor(uint32_t index, ColorValue color);                     // pal_set
uint32_t GetPaletteColor(uint32_t index);                                  // pal_get
// Script buffers are script addresses: they are checked against script memory.
int SetPaletteColors(uint32_t first, int count, VmAddr colors);               // pal_sets
int GetPaletteColors(uint32_t first, int count, VmAddr out);                  // pal_gets
int ChangePalette();                                                          // pal_change
int SetSlotPalette(uint32_t slot, uint32_t first, int count, VmAddr colors);  // gsetpal
int GetSlotPalette(uint32_t slot, uint32_t first, int count, VmAddr out);     // ggetpal
uint32_t RgbToHsv(uint32_t rgb);
uint32_t HsvToRgb(uint32_t hsv);

// Called by pal_change when the view page is palettised: the presenter repaints (set by the
// display module; may stay null).
extern void (*g_palette_changed_hook)();
