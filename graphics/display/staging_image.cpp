// The staging image both presenters convert the view page into, and its way to the frame's surface.
#include "graphics/display/staging_image.h"

#include "core/config.h"
#include "platform/window.h"

// Keeps a 32-bit picture of the view page in memory and carries it to a surface on the frame.
// ConvertIntoStagingImage writes page pixels into the image and grows the pending rectangle;
// ShowStagingImage uploads that rectangle and presents the surface. The image must be started
// before anything is converted, while the surface may be closed and opened again without losing
// the picture.
bool StartStagingImage(StagingImage* s, int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  s->image = NewBlackScreenImage(width, height);
  *s->pixels = s->image.get();
  s->width = s->image ? width : 0;
  s->height = s->image ? height : 0;
  s->pending = RECT{0, 0, s->width, s->height};
  NoteViewPageUnknown();
  return s->image != nullptr;
}

void StopStagingImage(StagingImage* s) {
  CloseStagingSurface(s);
  s->image.reset();
  *s->pixels = nullptr;
  s->width = s->height = 0;
  s->pending = RECT{0, 0, 0, 0};
}

bool OpenStagingSurface(StagingImage* s) {
  CloseStagingSurface(s);
  // No surface is wanted here, so this counts as success; callers must still expect a null
  // surface.
  if (PlatformIsHeadless() || !g_frame_hwnd) return true;
  *s->surface = CreatePresentSurface(g_frame_hwnd, s->width, s->height);
  if (!*s->surface) return false;
  // A new surface holds nothing of the picture yet, so the whole image has to go up.
  s->pending = RECT{0, 0, s->width, s->height};
  return true;
}

void CloseStagingSurface(StagingImage* s) {
  if (*s->surface) DestroyPresentSurface(*s->surface);
  *s->surface = nullptr;
}

RECT StagingArea(const StagingImage& s, const Plane* page) {
  return RectIntersect(RECT{0, 0, page->width, page->height}, RECT{0, 0, s.width, s.height});
}

int ConvertIntoStagingImage(StagingImage* s, const Plane* page, const RECT& rect) {
  if (!*s->pixels || !page) return 0;
  // ConvertPageRect does no clipping of its own: a 640x480 page in an 800x600 image is converted
  // only within 640x480.
  const RECT r = RectIntersect(rect, StagingArea(*s, page));
  if (RectIsEmpty(r) || !ConvertPageRect(page, r, s->image.get(), s->width)) return 0;
  s->pending = RectUnion(s->pending, r);
  g_upload_record.rect = r;
  g_upload_record.uploads++;
  return 1;
}

int ShowStagingImage(StagingImage* s, const Viewport& dest, bool linear) {
  PresentSurface* surface = *s->surface;
  if (!surface) {
    // Nothing is lost by forgetting this: opening a surface marks the whole image pending again.
    s->pending = RECT{0, 0, 0, 0};
    return 0;
  }
  int met = 0;
  if (TakePresentSurfaceLost(surface)) {
    s->pending = RECT{0, 0, s->width, s->height};
    met |= kStagingLost;
  }
  const RECT& p = s->pending;
  if (!RectIsEmpty(p) &&
      !UploadPresentRect(surface, s->image.get(), s->width * 4, PlatformRect{p.left, p.top, p.right, p.bottom}))
    met |= kStagingUploadFailed;
  if (!PresentSurfaceTo(surface, PlatformRect{dest.x, dest.y, dest.x + dest.width, dest.y + dest.height}, linear))
    return met | kStagingPresentFailed;
  s->pending = RECT{0, 0, 0, 0};
  return met;
}
