// The presenter of either mode for the display benchmarks, headless: the scaled one (Direct3D
// mode), or the 1:1 one of a view window (GDI mode), whose paint runs at once on the calling
// thread. Neither has a surface, so what is measured is the update up to the staging image.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/config.h"
#include "core/frame_state.h"
#include "graphics/core/page_changes.h"
#include "graphics/display/presenter.h"
#include "platform/window.h"

// Starts the presenter of the given mode in place of the other one, for a screen of the current
// g_screen_width x g_screen_height.
inline void UsePresenter(bool gdi) {
  static const WindowHandle view = [] {
    setenv("ENGINE_HEADLESS", "1", 1);
    PlatformInit();
    WindowCreateInfo info;
    info.class_name = "BenchView";
    info.client_width = g_screen_width;
    info.client_height = g_screen_height;
    info.proc = DefWindowProc;
    return CreatePlatformWindow(info);
  }();
  TermDirect3D();
  TermDirectDraw();
  g_direct3d = gdi ? 0 : 1;
  g_view_hwnd = gdi ? view : nullptr;
  if (gdi) InitDirectDraw();
  else InitDirect3D();
}

// The image the presenter keeps of the screen.
inline const uint32_t* PresenterImage() { return g_view_hwnd ? g_gdi_image : g_d3d_texture; }

// The next update converts the whole page, whatever changed.
inline void ForceWholeConversion() {
  if (g_view_hwnd) NoteViewPageUnknown();
  else g_d3d_full_upload = 1;
}
