// The blit engine's entry points: the same-size dispatcher behind gcopy, the stretch dispatcher
// behind scaled sprites and the fallback of CopyPlane, and the same-size drivers.
#pragma once

#include <cstdint>

#include "graphics/blit/blit_request.h"
#include "graphics/core/plane.h"

// Copies src_rect of plane src_slot (null: the whole plane) to (x, y) of plane dst_slot under the
// request (null: Copy). 0 when refused or nothing was drawn for want of area.
int CopyPlane(int dst_slot, int x, int y, int src_slot, const RECT* src_rect, const BlitParam* param);

// Scales src_rect onto dst_rect (either null: the whole plane; a reversed rectangle mirrors that
// axis). mask may be null. 1 when done (also when the depth pair has no kernel), 0 when refused.
int StretchBlit(Plane* dst, const RECT* dst_rect, Plane* src, const RECT* src_rect, Plane* mask,
                const BlitParam* param);

// Same-size drivers: (dst, dx, dy, src, sx, sy, w, h, ...). Each clips itself; 0 when a plane is
// null or nothing is left after clipping, else 1 (also when the depth pair is not served).
int SourceKeyBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, uint32_t key);
int DestKeyBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, uint32_t key);
int AlphaBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int level, uint32_t key);
int TintBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int level2, uint32_t colour,
             uint32_t key);
int AlphaChannelBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int flags, int level);
int SourceAlphaMaskedBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, Plane* mask, int level);
int RuleBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int level, int level2);
int RuleMaskedBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, Plane* mask, int level,
                   int level2);
int RuleSoftBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int level, int level2);
int RuleSoftMaskedBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, Plane* mask, int level,
                       int level2);
int ArithmeticBlit(Plane* dst, int dx, int dy, Plane* src, int sx, int sy, int w, int h, int mode, int level);
// 24-bit out/back from 32-bit src, weight floor(a * (level + (level >> 7)) / 256); calling thread only.
void MmxSourceAlphaBlend(int level, int w, int h, uint8_t* out, int out_row_step, const uint8_t* back,
                         int back_row_step, const uint8_t* src, int src_row_step);

// Colour table a kernel reads for a plane: its own for 8-bit planes; deeper planes carry none, so
// the index byte of a 16-bit alpha pixel is looked up in the screen palette.
const RGBQUAD* BlitPalette(const Plane* plane);
