// Builtin handlers of the graphics family: palettes, planes, copies, drawing, pages and the screen
// update, fonts and text, dirty rectangles. Thin wrappers: slots become planes, script records are
// read into host copies, and the engine function's result is returned.
//
// Same convention as every handler: the host address of the first 32-bit argument word; pointer
// arguments are script addresses, checked before use (a bad one stops the script with the
// bad-address error and the handler returns 0). font_use lives with the script threads, which keep
// each thread's font slot.
#pragma once

#include <cstdint>

// Palettes and colours.
int32_t bi_pal_map(int32_t* args);
int32_t bi_pal_load(int32_t* args);
int32_t bi_pal_set(int32_t* args);
int32_t bi_pal_get(int32_t* args);
int32_t bi_pal_sets(int32_t* args);
int32_t bi_pal_gets(int32_t* args);
int32_t bi_pal_change(int32_t* args);
int32_t bi_getpixel(int32_t* args);
int32_t bi_rgbtohsv(int32_t* args);
int32_t bi_hsvtorgb(int32_t* args);
int32_t bi_ggetpal(int32_t* args);
int32_t bi_gsetpal(int32_t* args);

// Planes.
int32_t bi_gclip(int32_t* args);
int32_t bi_ginit(int32_t* args);
int32_t bi_galloc(int32_t* args);
int32_t bi_gfree(int32_t* args);
int32_t bi_gload(int32_t* args);
int32_t bi_gsave(int32_t* args);
int32_t bi_gattach(int32_t* args);
int32_t bi_gdetach(int32_t* args);
int32_t bi_ginfo(int32_t* args);

// Copies and drawing.
int32_t bi_gcopy(int32_t* args);
int32_t bi_gblit(int32_t* args);
int32_t bi_gblita(int32_t* args);
int32_t bi_gclear(int32_t* args);
int32_t bi_gfill(int32_t* args);
int32_t bi_gline(int32_t* args);
int32_t bi_gpoly(int32_t* args);
int32_t bi_dload(int32_t* args);
int32_t bi_dcopy(int32_t* args);

// Pages and the screen.
int32_t bi_setorg(int32_t* args);
int32_t bi_vpage(int32_t* args);
int32_t bi_apage(int32_t* args);
int32_t bi_update(int32_t* args);

// Fonts and text.
int32_t bi_font_list(int32_t* args);
int32_t bi_font_set(int32_t* args);
int32_t bi_font_get(int32_t* args);
int32_t bi_gtext(int32_t* args);
int32_t bi_gtextf(int32_t* args);  // variable argument count

// Dirty rectangles.
int32_t bi_drt_init(int32_t* args);
int32_t bi_drt_set(int32_t* args);
int32_t bi_drt_copy(int32_t* args);
