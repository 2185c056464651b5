// The one interface of the two presenters: the scaled one drawing the page into the frame
// (d3d_presenter.cpp) and the 1:1 one of the view window (gdi_presenter.cpp). presenter.cpp does
// what is the same for both (the screen update's rectangle, the presentation lock, the deferred
// work of the UI thread) once, and asks the backend for the rest. Their common parts (the staging
// image, the change map, the upload) are in staging_image.h.
#pragma once

#include "graphics/core/gfx_types.h"
#include "platform/window.h"

struct PresenterBackend {
  // Takes and releases the backend's presentation lock.
  void (*lock)();
  void (*unlock)();
  // True while the next update takes the whole page whatever rectangle it is given.
  bool (*whole_page_due)();
  // The screen update: part of the page (page coordinates, cut to the page already) or, for null,
  // the whole page, on the screen before it returns.
  int (*update)(const RECT* part);
};

extern const PresenterBackend kD3DPresenter;
extern const PresenterBackend kGdiPresenter;

// After a switch into or out of full screen: takes the frame's client size as it now is and shows
// the frame on top. Null (no frame) does nothing.
void ShowFrameAfterModeSwitch(WindowHandle frame);

// The UI thread's deferred work (LockPresenterOnUiOrDefer): takes a waiting reset, or drops all.
bool TakeDeferredReset();
void ClearDeferredPresenterWork();
