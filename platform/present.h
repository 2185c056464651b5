// The presentation surface of a top-level window: one W x H streaming 32-bit texture (bytes B, G,
// R, X per pixel; the fourth byte is ignored) drawn scaled into the window's client area. The
// display code keeps the page in its own memory, uploads what changed and presents.
//
// Any thread may call these; the work runs on the UI thread (the caller waits). Headless, every
// call succeeds and shows nothing.
#pragma once

#include <cstdint>

#include "platform/window.h"

struct PresentSurface;

// Null when the window is not a live top-level window or the renderer cannot be made.
PresentSurface* CreatePresentSurface(WindowHandle window, int width, int height);
void DestroyPresentSurface(PresentSurface* surface);
// Copies rect (texture coordinates, clipped to the texture) of a 32-bit image whose row 0,
// column 0 is at pixels with pitch bytes per row into the same place of the texture.
bool UploadPresentRect(PresentSurface* surface, const void* pixels, int pitch, const PlatformRect& rect);
// Clears the client area black, draws the whole texture into dest (client coordinates; linear or
// nearest filtering) and shows the result.
bool PresentSurfaceTo(PresentSurface* surface, const PlatformRect& dest, bool linear);
// A width x height picture of 32-bit words (as the texture) drawn over the page into dest (client
// coordinates) by every later PresentSurfaceTo; null pixels take it away. The picture is copied.
bool SetPresentOverlay(PresentSurface* surface, const uint32_t* pixels, int width, int height,
                       const PlatformRect& dest);
// True once after the renderer lost the texture's contents (targets or device reset, renderer
// re-created): the caller uploads everything again.
bool TakePresentSurfaceLost(PresentSurface* surface);
