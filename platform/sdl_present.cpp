// Presentation surfaces over SDL's renderer. All SDL work happens on the UI thread; the functions
// of present.h carry it there. A renderer reported reset (device reset) is made again with its
// texture, and the surface says "lost" once so the caller uploads the whole page.
#include "platform/present.h"

#include <SDL.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/window_backend.h"

// Keeps a page in a streaming texture and draws it, scaled, on a black window with an optional
// picture on top. The public calls run their work on the UI thread through OnUi, where a result of
// 0 means failure or "no". Uploading, presenting and asking about loss each first compare the
// global reset counters, raised by the event handler, with the counts the surface last saw, and
// rebuild the renderer if the device was reset. A headless surface has no renderer: uploads and
// presents succeed without drawing.
struct PresentSurface {
  // Borrowed, not owned; null once ReleasePresentSurfacesOf has run for the window, and
  // CheckResets then no longer rebuilds.
  PlatformWindow* window = nullptr;
  int width = 0, height = 0;
  // Renderer and page texture are either both set or both null between calls: MakeRenderer drops
  // the renderer again if the texture can't be made.
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t reset_seen = 0;
  uint32_t device_reset_seen = 0;
  // Stays set until TakePresentSurfaceLost reads it, however many uploads or presents come
  // between.
  bool lost = false;
  bool headless = false;
  // A picture drawn over the page (movies): kept here so a reset renderer can show it again.
  std::vector<uint32_t> overlay;
  int overlay_w = 0, overlay_h = 0;
  PlatformRect overlay_dest{};
  SDL_Texture* overlay_texture = nullptr;
  // True when the pixels in overlay have not yet reached overlay_texture.
  bool overlay_dirty = false;
};

namespace {

std::vector<PresentSurface*> g_surfaces;  // UI thread only

// Textures go before the renderer, because SDL frees a renderer's textures along with it and the
// pointers here would dangle. The overlay pixels are kept and marked dirty, so DrawOverlay can
// fill a new texture. With the pointers nulled, a second call does nothing harmful.
void ReleaseRenderer(PresentSurface* s) {
  if (s->overlay_texture) SDL_DestroyTexture(s->overlay_texture);
  s->overlay_texture = nullptr;
  s->overlay_dirty = true;
  if (s->texture) SDL_DestroyTexture(s->texture);
  if (s->renderer) SDL_DestroyRenderer(s->renderer);
  s->texture = nullptr;
  s->renderer = nullptr;
}

bool MakeRenderer(PresentSurface* s) {
  SDL_Window* win = static_cast<SDL_Window*>(s->window->os_window);
  if (win == nullptr) return false;
  // No flags: SDL takes the first driver that works (accelerated ones come first), or the one
  // named by SDL_RENDER_DRIVER.
  s->renderer = SDL_CreateRenderer(win, -1, 0);
  if (s->renderer == nullptr) s->renderer = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  if (s->renderer == nullptr) return false;
  // A renderer of another kind than the OS window was made for makes that window again, where it
  // was created: a window moved since (a box placed after its creation) goes back to its place.
  PlatformWindow* w = s->window;
  int x = 0, y = 0;
  SDL_GetWindowPosition(win, &x, &y);
  if (!w->fullscreen && (x != w->client_x || y != w->client_y)) SDL_SetWindowPosition(win, w->client_x, w->client_y);
  // The texture has the size of the page, not of the window; scaling happens when it is drawn.
  // ARGB8888 takes 4 bytes a pixel, which the upload arithmetic relies on.
  s->texture =
      SDL_CreateTexture(s->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, s->width, s->height);
  if (s->texture == nullptr) {
    ReleaseRenderer(s);
    return false;
  }
  // Pixels are copied whole whatever their alpha byte; blending would let a page with alpha 0
  // vanish into the black background.
  SDL_SetTextureBlendMode(s->texture, SDL_BLENDMODE_NONE);
  s->reset_seen = g_render_reset_count.load();
  s->device_reset_seen = g_render_device_reset_count.load();
  return true;
}

// Notes resets reported since the last look; a device reset re-creates the renderer.
void CheckResets(PresentSurface* s) {
  uint32_t device = g_render_device_reset_count.load();
  uint32_t targets = g_render_reset_count.load();
  // Without a live window there is nothing to build a renderer on. If the rebuild fails, the
  // texture stays null and uploads and presents return false.
  if (device != s->device_reset_seen && s->window && s->window->alive) {
    ReleaseRenderer(s);
    MakeRenderer(s);
    s->lost = true;
  }
  if (targets != s->reset_seen) s->lost = true;
  // These are the values read at the top, written over those MakeRenderer stored, so a count
  // raised in between still differs at the next call.
  s->device_reset_seen = device;
  s->reset_seen = targets;
}

void DrawOverlay(PresentSurface* s, bool linear) {
  if (s->overlay.empty()) return;
  if (s->overlay_texture == nullptr) {
    s->overlay_texture = SDL_CreateTexture(s->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                           s->overlay_w, s->overlay_h);
    if (s->overlay_texture == nullptr) return;
    SDL_SetTextureBlendMode(s->overlay_texture, SDL_BLENDMODE_NONE);
    // A new texture has no defined content, so the stored pixels must be sent even if they were
    // sent to an earlier one.
    s->overlay_dirty = true;
  }
  if (s->overlay_dirty) {
    // Overlay rows are packed without padding: a picture 320 wide has a pitch of 1280 bytes.
    SDL_UpdateTexture(s->overlay_texture, nullptr, s->overlay.data(), s->overlay_w * 4);
    s->overlay_dirty = false;
  }
  SDL_SetTextureScaleMode(s->overlay_texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  const PlatformRect& r = s->overlay_dest;
  SDL_Rect d{r.left, r.top, r.right - r.left, r.bottom - r.top};
  if (d.w > 0 && d.h > 0) SDL_RenderCopy(s->renderer, s->overlay_texture, nullptr, &d);
}

// Passes the address of f, which lives in this stack frame, through a plain function pointer; this
// relies on RunOnUiThread being done with it before it returns.
template <class F>
LResult OnUi(F f) {
  return RunOnUiThread([](void* p) -> LResult { return (*static_cast<F*>(p))(); }, &f);
}

}  // namespace

// Uses g_surfaces directly, so it must be called on the UI thread. The surfaces stay listed and
// allocated; their holder still has to call DestroyPresentSurface.
void ReleasePresentSurfacesOf(PlatformWindow* w) {
  for (PresentSurface* s : g_surfaces) {
    if (s->window == w) {
      ReleaseRenderer(s);
      s->window = nullptr;
    }
  }
}

PresentSurface* CreatePresentSurface(WindowHandle window, int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  return reinterpret_cast<PresentSurface*>(OnUi([=]() -> LResult {
    PlatformWindow* w = LiveWindow(window);
    if (w == nullptr || w->parent != nullptr) return 0;
    auto* s = new PresentSurface;
    s->window = w;
    s->width = width;
    s->height = height;
    s->headless = PlatformIsHeadless();
    // MakeRenderer cleans up after itself on failure, and the surface is not in the list yet, so
    // deleting the record is enough.
    if (!s->headless && !MakeRenderer(s)) {
      delete s;
      return 0;
    }
    g_surfaces.push_back(s);
    return reinterpret_cast<LResult>(s);
  }));
}

void DestroyPresentSurface(PresentSurface* surface) {
  if (surface == nullptr) return;
  // The lambda returns 1 on both paths, so 0 can only mean that it did not run.
  LResult done = OnUi([=]() -> LResult {
    auto it = std::find(g_surfaces.begin(), g_surfaces.end(), surface);
    // An unlisted pointer is left untouched, and the 1 keeps the code below from deleting it.
    if (it == g_surfaces.end()) return 1;
    g_surfaces.erase(it);
    ReleaseRenderer(surface);
    delete surface;
    return 1;
  });
  // The window system is gone: its renderers went with it, only the record is left.
  if (done == 0) {
    std::erase(g_surfaces, surface);
    delete surface;
  }
}

// The pixels pointer is the top left of the whole page, not of rect, and the buffer must reach
// down to the last row of the clipped area.
bool UploadPresentRect(PresentSurface* surface, const void* pixels, int pitch, const PlatformRect& rect) {
  if (surface == nullptr || pixels == nullptr || pitch <= 0) return false;
  return OnUi([=]() -> LResult {
           if (surface->headless) return 1;
           CheckResets(surface);
           if (surface->texture == nullptr) return 0;
           // On an 800 by 600 surface, (-10, 20)-(900, 40) becomes (0, 20)-(800, 40); the pitch
           // must then be at least 3200 and reading starts 20 rows down. A rectangle wholly
           // outside returns false.
           PlatformRect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, surface->width),
                          std::min(rect.bottom, surface->height)};
           if (r.right <= r.left || r.bottom <= r.top) return 0;
           if (static_cast<int64_t>(r.right) * 4 > pitch) return 0;
           SDL_Rect area{r.left, r.top, r.right - r.left, r.bottom - r.top};
           const uint8_t* start = static_cast<const uint8_t*>(pixels) + static_cast<size_t>(r.top) * pitch +
                                  static_cast<size_t>(r.left) * 4;
           return SDL_UpdateTexture(surface->texture, &area, start, pitch) == 0 ? 1 : 0;
         }) != 0;
}

bool PresentSurfaceTo(PresentSurface* surface, const PlatformRect& dest, bool linear) {
  if (surface == nullptr) return false;
  return OnUi([=]() -> LResult {
           if (surface->headless) return 1;
           // May replace or drop both renderer and texture, so the null test has to follow it.
           CheckResets(surface);
           if (surface->renderer == nullptr || surface->texture == nullptr) return 0;
           SDL_SetTextureScaleMode(surface->texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
           // Clearing to black paints the bars wherever dest doesn't cover the window.
           SDL_SetRenderDrawColor(surface->renderer, 0, 0, 0, 255);
           SDL_RenderClear(surface->renderer);
           SDL_Rect d{dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top};
           if (d.w > 0 && d.h > 0) SDL_RenderCopy(surface->renderer, surface->texture, nullptr, &d);
           DrawOverlay(surface, linear);
           SDL_RenderPresent(surface->renderer);
           return 1;
         }) != 0;
}

// Null pixels remove the overlay. The picture is copied, so the caller's buffer is free
// afterwards, but nothing shows until the next PresentSurfaceTo.
bool SetPresentOverlay(PresentSurface* surface, const uint32_t* pixels, int width, int height,
                       const PlatformRect& dest) {
  if (surface == nullptr) return false;
  const bool clear = pixels == nullptr;
  if (!clear && (width <= 0 || height <= 0 || width > 16384 || height > 16384)) return false;
  return OnUi([=]() -> LResult {
           // Compares the pointer with the list before reading through it, so a surface already
           // destroyed gives false.
           if (std::find(g_surfaces.begin(), g_surfaces.end(), surface) == g_surfaces.end()) return 0;
           PresentSurface* s = surface;
           // A texture can't change size, so it is dropped here and DrawOverlay makes the next
           // one; movie frames of equal size reuse it.
           if (clear || s->overlay_w != width || s->overlay_h != height) {
             if (s->overlay_texture) SDL_DestroyTexture(s->overlay_texture);
             s->overlay_texture = nullptr;
           }
           if (clear) {
             s->overlay.clear();
             s->overlay_w = s->overlay_h = 0;
             return 1;
           }
           s->overlay.assign(pixels, pixels + static_cast<size_t>(width) * height);
           s->overlay_w = width;
           s->overlay_h = height;
           s->overlay_dest = dest;
           s->overlay_dirty = true;
           return 1;
         }) != 0;
}

// Reading clears the flag: after one reset the first call returns true and the next false. A reset
// counted just before the call is included, as CheckResets runs first.
bool TakePresentSurfaceLost(PresentSurface* surface) {
  if (surface == nullptr) return false;
  return OnUi([=]() -> LResult {
           if (surface->headless) return 0;
           CheckResets(surface);
           bool lost = surface->lost;
           surface->lost = false;
           return lost ? 1 : 0;
         }) != 0;
}
