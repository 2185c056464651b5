// What the two presenters share: the persistent Width x Height image of the screen that the view
// page is converted into (B, G, R, X words), the frame's surface that shows it, and the way from
// the page's change map to that surface. Each presenter keeps one, used under its own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/core/gfx_types.h"
#include "graphics/core/page_changes.h"
#include "graphics/core/plane.h"
#include "graphics/display/presenter.h"
#include "platform/present.h"

struct StagingImage {
  // surface and pixels: the presenter's own globals that show them (null while absent).
  StagingImage(PresentSurface** surface, uint32_t** pixels) : surface(surface), pixels(pixels) {}
  PresentSurface** surface;
  uint32_t** pixels;
  ScreenImage image;
  int width = 0, height = 0;
  RECT pending = {0, 0, 0, 0};  // part of the image the surface has not had yet
  std::vector<RECT> areas;      // the change map's areas of the last update
};

// A black width x height image. The page's changes so far are of no use to it: the next update of
// the whole page converts all of it. False, and nothing changed, for a size no screen has (each
// side 1 to 16384); false when the memory cannot be had.
bool StartStagingImage(StagingImage* s, int width, int height);
// Lets go of the surface and the image.
void StopStagingImage(StagingImage* s);

// Makes the frame's surface anew; the new one gets the whole image at the next show. Headless or
// without a frame there is none, and that is no failure; false when it cannot be had.
bool OpenStagingSurface(StagingImage* s);
void CloseStagingSurface(StagingImage* s);

// The part of the image a page of page's size covers.
RECT StagingArea(const StagingImage& s, const Plane* page);
// Converts rect of page (cut to StagingArea) into the image (ConvertPageRect) and notes it for the
// surface and in g_upload_record; 0 when nothing was converted.
int ConvertIntoStagingImage(StagingImage* s, const Plane* page, const RECT& rect);

// Calls convert(area) for each area of the view page that changed since the image last took it,
// or convert(null) once for the whole page when the changes are not known or whole is set.
// Either way the page counts as taken from then on.
template <typename Convert>
void ForEachChangedArea(StagingImage* s, const Plane* page, bool whole, Convert convert) {
  if (!TakeViewPageChanges(page, &s->areas) || whole) {
    convert(nullptr);
    return;
  }
  for (const RECT& r : s->areas) convert(&r);
}

// What ShowStagingImage met.
enum : int { kStagingLost = 1, kStagingUploadFailed = 2, kStagingPresentFailed = 4 };
// Hands the pending part of the image to the surface (all of it when the surface lost its copy)
// and shows the image in dest (client coordinates), filtered linearly or not. Without a surface
// nothing is shown; when the present fails the pending part stays pending.
int ShowStagingImage(StagingImage* s, const Viewport& dest, bool linear);
