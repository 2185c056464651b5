// The rotating blits: a source rectangle scaled onto a destination rectangle, mirrored when either
// rectangle is reversed, and turned by an angle (2048 units per turn) about the destination's
// centre; nearest sampling, or bilinear sampling for the smooth one.
#pragma once

#include "graphics/blit/blit_request.h"
#include "graphics/core/gfx_types.h"
#include "graphics/core/plane.h"

int RotateBlit(Plane* dst, const RECT* dst_rect, Plane* src, const RECT* src_rect, Plane* mask, const BlitParam* param, int angle);
int RotateBlitSmooth(Plane* dst, const RECT* dst_rect, Plane* src, const RECT* src_rect, Plane* mask, const BlitParam* param, int angle);
