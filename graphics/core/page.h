// The view and active pages, graphics start-up and shut-down, and the dirty-rectangle table.
#pragma once

#include <mutex>

#include "graphics/core/gfx_types.h"
#include "graphics/core/plane.h"

extern int g_view_page;
extern int g_active_page;
extern int g_origin_x;
extern int g_origin_y;

constexpr int kMaxDirtyRects = 2048;
extern RECT g_dirty_rects[kMaxDirtyRects];
extern int g_dirty_rect_count;

// Held by the presenter while it reads the view page's plane, and by everything that replaces or
// destroys the plane of the view page's slot, so a picture is never freed under the presenter.
extern std::recursive_mutex g_page_lock;

int SetViewPage(uint32_t slot);    // vpage
int SetActivePage(uint32_t slot);  // apage
int GetViewPage();
int SetOrigin(int x, int y);  // setorg
int InitGraphics();
int TermGraphics();

int ClearDirtyRects();                                                                 // drt_init
int AddDirtyRect(const RECT* rect);                                                    // drt_set
int CopyDirtyRects(Plane* dst, int x, int y, const Plane* src, const RECT* src_rect);  // drt_copy

// Plain copy and fill.
int CopyBlit(Plane* dst, int dx, int dy, const Plane* src, int sx, int sy, int width, int height);
int GdiBlitPlanes(Plane* dst, int x, int y, const Plane* src, int sx, int sy, int width, int height);
int ClearPlaneRect(Plane* plane, int x, int y, int width, int height, uint32_t value);
int ClearPlane(uint32_t slot, const RECT* rect, uint32_t value);  // gclear
