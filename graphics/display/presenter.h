// Showing the view page: the scaled presenter (a persistent Width x Height staging image drawn into
// the frame's client area), the 1:1 presenter of the view window with its display modes, the two
// presentation locks, and the screen update behind the builtin update. The two presenters are
// backends of one interface (presenter_backend.h) sharing their staging image code (staging_image.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "graphics/core/gfx_types.h"
#include "graphics/core/plane.h"
#include "platform/present.h"
#include "platform/window.h"

struct Viewport {
  int x, y, width, height;
};

// The part of the frame's client area that shows the page (scaled mode); also read by the input
// builtins and the movie placement.
extern Viewport g_viewport;

extern std::recursive_mutex g_d3d_lock;
extern std::recursive_mutex g_gdi_lock;

// Scaled presenter. g_d3d is set while the presenter is started; g_d3d_device is the window's
// renderer (null headless: the staging image is kept but shown nowhere); g_d3d_texture is the
// staging image, Width x Height words B, G, R, X, top row first.
extern int g_d3d;
extern PresentSurface* g_d3d_device;
extern uint32_t* g_d3d_texture;
extern int g_d3d_device_lost;
extern int g_d3d_full_upload;
extern int g_d3d_clear_count;
extern PlatformRect g_d3d_saved_rect;

void LockD3DPresenter();
void UnlockD3DPresenter();
// The UI thread never waits for a presentation lock: its holder (the sprite drawer, on a script
// thread) may be waiting for the UI thread itself, which shows the error boxes. There the lock is
// only tried; when it is busy, `what` (kDeferredPaint, kDeferredReset) is noted and false returned,
// and the unlock posts the frame a WM_PAINT that does it (taking the lock clears `what` again).
// Other threads simply wait for the lock.
enum : int { kDeferredPaint = 1, kDeferredReset = 2 };
bool LockPresenterOnUiOrDefer(std::unique_lock<std::recursive_mutex>& lock, int what);
// Called after a presentation lock is released: asks for the work that had to wait.
void PostDeferredPresenterWork();
// What is waiting (tests).
int DeferredPresenterWork();
// The lock of the configured presenter; the sprite drawer holds it while it draws into pages.
void LockPresenter();
void UnlockPresenter();

int InitDirect3D();
int TermDirect3D();
int SetupD3DStates();
int ResetD3DDevice();
int RecreateD3DDevice();
int PresentPage();
int UploadPage(const Plane* page, const RECT* dirty);
int SetD3DFullScreen(int on);
// Builtin update: the view page (or rect of it) reaches the screen before this returns.
int UpdateScreen(const RECT* rect);

// The viewport for a page of page_w x page_h in a client of client_w x client_h: the whole client,
// or (letterbox) the largest centred area of the page's aspect ratio.
Viewport ComputeViewport(int page_w, int page_h, int client_w, int client_h, int letterbox);

// Converts rect (page coordinates, already clipped to the page and to the image) of a page of any
// depth into 32-bit B, G, R, X words: 32-bit copied, 24-bit without touching the fourth byte,
// 16-bit through the RGB555 table, 8-bit through the screen palette; 1- and 4-bit pages are left
// alone (returns 0 for them).
int ConvertPageRect(const Plane* page, const RECT& rect, uint32_t* image, int image_pitch_words);

// The presenters' images of the screen, B, G, R, X words.
struct FreeScreenImage {
  void operator()(uint32_t* p) const;
};
using ScreenImage = std::unique_ptr<uint32_t[], FreeScreenImage>;
// A black w x h image, or null when the memory cannot be had. It comes zeroed from the system, so
// it costs no pass over its pages until something is drawn into them.
ScreenImage NewBlackScreenImage(int w, int h);

// What the presenters did (tests and benchmarks): the last rectangle converted into a staging image,
// the number of such conversions and of presents, and whether the last scaled present filtered
// linearly.
struct UploadRecord {
  RECT rect;
  int uploads;
  int presents;
  bool linear = false;
};
extern UploadRecord g_upload_record;

// 1:1 presenter of the view window, and the display mode used for its full screen.
extern int g_ddraw;
extern int g_display_mode_width;
extern int g_display_mode_height;
extern PlatformRect g_ddraw_saved_rect;
extern PresentSurface* g_gdi_surface;
extern uint32_t* g_gdi_image;

void LockGdiPresenter();
void UnlockGdiPresenter();
int InitDirectDraw();
int TermDirectDraw();
// Called once per enumerated mode, in enumeration order; keeps the smallest fitting mode.
int PickDisplayMode(int width, int height);
int SetDirectDrawFullScreen(int on);
// Puts the view window where the frame's client, as it is now, wants it (the frame's WM_SIZE); 0
// outside GDI mode.
int PlaceGdiView();
// Paints rect of page (null: black) into the view; view window's WM_PAINT.
int PaintPageRect(const Plane* page, const RECT& rect);
int PaintPage(WindowHandle view);
// Adds r to the part of the view that the next PaintPage repaints.
void InvalidateViewRect(const RECT& r);
// Where the view window sits in the frame's client area.
extern int g_view_x;
extern int g_view_y;
