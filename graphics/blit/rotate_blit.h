// The rotating blits: a rectangle scaled onto another, mirrored where either rectangle is given
// reversed, and turned by an angle (2048 units per turn, counter-clockwise on screen) about the
// destination rectangle's centre, under any of the 37 blit operations. RotateBlit samples the
// nearest source pixel, RotateBlitSmooth interpolates between four. Null rectangles are whole
// planes, a null request is a plain copy, mask may be null. 1 when carried out (also when the depth
// pair has no kernel), 0 when refused or nothing of it is visible.
#pragma once

#include "graphics/blit/blit_request.h"
#include "graphics/core/gfx_types.h"
#include "graphics/core/plane.h"

int RotateBlit(Plane* dst, const RECT* dst_rect, Plane* src, const RECT* src_rect, Plane* mask, const BlitParam* param,
               int angle);
int RotateBlitSmooth(Plane* dst, const RECT* dst_rect, Plane* src, const RECT* src_rect, Plane* mask,
                     const BlitParam* param, int angle);
