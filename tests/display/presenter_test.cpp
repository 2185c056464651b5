#include <atomic>
#include <thread>

#include "display_fixture.h"

namespace {

// A script thread in the middle of drawing: holds the presenter's lock from construction (once the
// constructor returns) until Finish.
class DrawingThread {
 public:
  DrawingThread()
      : thread_([this] {
          LockPresenter();
          step_ = 1;
          while (step_.load() != 2) std::this_thread::yield();
          UnlockPresenter();
        }) {
    while (step_.load() != 1) std::this_thread::yield();
  }
  ~DrawingThread() { Finish(); }
  void Finish() {
    step_ = 2;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<int> step_{0};
  std::thread thread_;
};

TEST(ViewportTest, LetterboxTable) {
  const struct {
    int page_w, page_h, client_w, client_h, letterbox;
    Viewport want;
  } cases[] = {
      {1280, 720, 1280, 1024, 1, {0, 152, 1280, 720}},
      {1280, 720, 1280, 1024, 0, {0, 0, 1280, 1024}},
      {1280, 720, 1920, 1080, 1, {0, 0, 1920, 1080}},
      {640, 480, 1920, 1080, 1, {240, 0, 1440, 1080}},  // pillarbox
      // The ratio is single precision, a little above 16/9: 1000 / a + 0.5 truncates to 562.
      {1280, 720, 1000, 1000, 1, {0, 219, 1000, 562}},
      {1280, 720, 0, 0, 1, {0, 0, 0, 0}},       // no client: nothing, no division
      {0, 720, 800, 600, 1, {0, 0, 800, 600}},  // no page
  };
  for (const auto& c : cases) {
    Viewport v = ComputeViewport(c.page_w, c.page_h, c.client_w, c.client_h, c.letterbox);
    EXPECT_EQ(v.x, c.want.x) << c.page_w << "x" << c.page_h << " in " << c.client_w << "x" << c.client_h;
    EXPECT_EQ(v.y, c.want.y);
    EXPECT_EQ(v.width, c.want.width);
    EXPECT_EQ(v.height, c.want.height);
  }
}

TEST_F(DisplayTest, ViewportFollowsFullScreenAndAspectSetting) {
  MakeFrame();
  g_screen_width = 1280;
  g_screen_height = 720;
  ASSERT_EQ(InitDirect3D(), 1);
  g_client_width = 1280;
  g_client_height = 1024;
  g_full_screen_state = 1;
  g_fixed_aspect_ratio = 1;
  SetupD3DStates();
  EXPECT_EQ(g_viewport.y, 152);
  EXPECT_EQ(g_viewport.height, 720);
  g_fixed_aspect_ratio = 0;
  SetupD3DStates();
  EXPECT_EQ(g_viewport.y, 0);
  EXPECT_EQ(g_viewport.height, 1024);
  const struct {
    int full, fixed, client_w, client_h;
    Viewport want;
  } windowed[] = {
      {0, 1, 1280, 720, {0, 0, 1280, 720}},
      {0, 1, 1000, 562, {0, 0, 1000, 562}},  // the shape the sizing keeps: used whole
      {0, 1, 800, 600, {0, 75, 800, 450}},   // sized freely: letterboxed
      {0, 0, 800, 600, {0, 0, 800, 600}},    // stretched
      // Full screen asked for but not given (no window manager): the window's own client.
      {1, 1, 640, 480, {0, 60, 640, 360}},
      {1, 1, 320, 180, {0, 0, 320, 180}},
  };
  for (const auto& c : windowed) {
    SCOPED_TRACE(c.client_w);
    g_full_screen_state = c.full;
    g_fixed_aspect_ratio = c.fixed;
    g_client_width = c.client_w;
    g_client_height = c.client_h;
    SetupD3DStates();
    EXPECT_EQ(g_viewport.x, c.want.x);
    EXPECT_EQ(g_viewport.y, c.want.y);
    EXPECT_EQ(g_viewport.width, c.want.width);
    EXPECT_EQ(g_viewport.height, c.want.height);
  }
}

// Fills every pixel of the page from its coordinates.
void FillPattern(Plane* p) {
  for (int y = 0; y < p->height; ++y)
    for (int x = 0; x < p->width; ++x) {
      uint8_t* px = GetPixelAddress(p, x, y);
      for (int b = 0; b < p->depth / 8; ++b) px[b] = static_cast<uint8_t>(x * 7 + y * 13 + b * 31);
    }
}

TEST_F(DisplayTest, UpdateConvertsEachDepth) {
  MakeFrame();
  ASSERT_EQ(InitDirect3D(), 1);
  for (int depth : {32, 24, 16, 8}) {
    SCOPED_TRACE(depth);
    Plane* p = MakeViewPage(depth);
    FillPattern(p);
    // Marks in the fourth bytes show what a 24-bit page must not touch.
    for (int i = 0; i < g_screen_width * g_screen_height; ++i) g_d3d_texture[i] = 0x5A000000u;
    g_d3d_full_upload = 0;
    ASSERT_EQ(UpdateScreen(nullptr), 1);
    for (int y = 0; y < p->height; y += 5)
      for (int x = 0; x < p->width; x += 3) {
        const uint8_t* px = GetPixelAddress(p, x, y);
        uint32_t want = 0;
        switch (depth) {
          case 32: std::memcpy(&want, px, 4); break;
          case 24: want = 0x5A000000u | px[2] << 16 | px[1] << 8 | px[0]; break;
          case 16: want = g_rgb555_table[(px[0] | px[1] << 8) & 0x7FFF]; break;
          case 8: std::memcpy(&want, &g_screen_palette[px[0]], 4); break;
        }
        ASSERT_EQ(Texel(x, y), want) << x << "," << y;
      }
  }
}

TEST_F(DisplayTest, TwentyFourBitPageLeavesFourthByteBlack) {
  MakeFrame();
  ASSERT_EQ(InitDirect3D(), 1);
  Plane* p = MakeViewPage(24);
  std::memset(p->bits, 0xFF, static_cast<size_t>(p->pitch) * p->height);
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(Texel(0, 0), 0x00FFFFFFu);
  EXPECT_EQ(Texel(63, 31), 0x00FFFFFFu);
}

TEST_F(DisplayTest, EightBitPageFollowsThePaletteChange) {
  MakeFrame();
  ASSERT_EQ(InitDirect3D(), 1);
  Plane* p = MakeViewPage(8);
  std::memset(p->bits, 5, static_cast<size_t>(p->pitch) * p->height);
  g_screen_palette[5] = RGBQUAD{0x30, 0x20, 0x10, 0};
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(Texel(10, 10), 0x00102030u);
  g_screen_palette[5] = RGBQUAD{0x01, 0x02, 0x03, 0};
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(Texel(10, 10), 0x00030201u);
}

TEST_F(DisplayTest, UpdateRectangles) {
  MakeFrame();
  ASSERT_EQ(InitDirect3D(), 1);
  MakeViewPage(32);
  ASSERT_EQ(UpdateScreen(nullptr), 1);  // the first upload is a full one
  const int presents = g_upload_record.presents;
  const int uploads = g_upload_record.uploads;
  RECT outside{100, 100, 120, 120};
  EXPECT_EQ(UpdateScreen(&outside), 0);
  EXPECT_EQ(g_upload_record.presents, presents);
  EXPECT_EQ(g_upload_record.uploads, uploads);
  RECT partial{-5, 4, 10, 50};
  EXPECT_EQ(UpdateScreen(&partial), 1);
  EXPECT_EQ(g_upload_record.rect.left, 0);
  EXPECT_EQ(g_upload_record.rect.top, 4);
  EXPECT_EQ(g_upload_record.rect.right, 10);
  EXPECT_EQ(g_upload_record.rect.bottom, 32);
  EXPECT_EQ(g_upload_record.presents, presents + 1);
}

TEST_F(DisplayTest, DeviceLossForcesAFullUpload) {
  MakeFrame();
  ASSERT_EQ(InitDirect3D(), 1);
  MakeViewPage(32);
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  const int uploads = g_upload_record.uploads;
  g_d3d_device_lost = 1;
  RECT small{1, 1, 3, 3};
  EXPECT_EQ(UpdateScreen(&small), 1);
  EXPECT_EQ(g_upload_record.uploads, uploads);  // nothing uploaded while lost
  EXPECT_EQ(g_d3d_device_lost, 0);              // the present brought the device back
  EXPECT_EQ(g_d3d_full_upload, 1);
  EXPECT_EQ(UpdateScreen(&small), 1);
  EXPECT_EQ(g_upload_record.uploads, uploads + 1);
  EXPECT_EQ(g_upload_record.rect.right, 64);
  EXPECT_EQ(g_upload_record.rect.bottom, 32);
  EXPECT_EQ(UpdateScreen(&small), 1);
  EXPECT_EQ(g_upload_record.rect.right, 3);
}

// The sprite drawer holds the presentation lock on a script thread; the UI thread must not wait
// for it (the holder may be waiting for an error box on the UI thread) and catches up afterwards.
TEST_F(DisplayTest, UiThreadDefersWhatTheHeldLockBlocks) {
  MakeFrame(100, 50, 64, 32, [](WindowHandle w, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == WM_PAINT) return PresentPage();
    return DefWindowProc(w, m, wp, lp);
  });
  ASSERT_EQ(InitDirect3D(), 1);
  MakeViewPage(32);
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  g_d3d_full_upload = 0;
  const int presents = g_upload_record.presents;
  DrawingThread drawer;
  EXPECT_EQ(PresentPage(), 1);     // returns at once
  EXPECT_EQ(ResetD3DDevice(), 1);  // a resize meanwhile
  EXPECT_EQ(g_upload_record.presents, presents);
  EXPECT_EQ(DeferredPresenterWork(), kDeferredPaint | kDeferredReset);
  drawer.Finish();
  Message msg;
  while (PeekMessage(&msg, true)) DispatchMessage(msg);  // the paint the unlock posted
  EXPECT_EQ(g_upload_record.presents, presents + 1);
  EXPECT_EQ(DeferredPresenterWork(), 0);
  EXPECT_EQ(g_d3d_full_upload, 1);  // the reset was done too
}

TEST_F(DisplayTest, PagesWithoutUploadStillPresent) {
  MakeFrame();
  ASSERT_EQ(InitDirect3D(), 1);
  const int uploads = g_upload_record.uploads;
  EXPECT_EQ(UpdateScreen(nullptr), 1);  // empty view slot
  MakeViewPage(4);
  EXPECT_EQ(UpdateScreen(nullptr), 1);  // 4-bit pages are shown as they were
  EXPECT_EQ(g_upload_record.uploads, uploads);
  EXPECT_EQ(g_upload_record.presents, 2);
  // Their upload copies nothing, yet is done: 1, and a pending full upload is cleared.
  for (int depth : {1, 4}) {
    Plane* page = MakeViewPage(depth);
    g_d3d_full_upload = 1;
    EXPECT_EQ(UploadPage(page, nullptr), 1) << depth;
    EXPECT_EQ(g_d3d_full_upload, 0) << depth;
  }
  EXPECT_EQ(g_upload_record.uploads, uploads);
}

TEST_F(DisplayTest, WithoutPresenterUpdateDoesNothing) {
  MakeViewPage(32);
  EXPECT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(g_upload_record.uploads, 0);
  EXPECT_EQ(PresentPage(), 0);
}

TEST_F(DisplayTest, ViewPageReplacedWhileUpdating) {
  MakeFrame();
  ASSERT_EQ(InitDirect3D(), 1);
  MakeViewPage(32);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop.load(); ++i) {
      ReplaceSlotPlane(0, (i & 1) ? NewPlane(g_screen_width, g_screen_height, (i & 2) ? 8 : 24) : nullptr);
    }
  });
  for (int i = 0; i < 300; ++i) UpdateScreen(nullptr);
  stop = true;
  swapper.join();
}

TEST_F(DisplayTest, FullScreenToggleKeepsWindowBounds) {
  WindowHandle frame = MakeFrame(120, 80, 64, 32);
  ASSERT_EQ(InitDirect3D(), 1);
  PlatformRect before{};
  ASSERT_TRUE(GetWindowOuterRect(frame, &before));
  EXPECT_EQ(SetD3DFullScreen(2), 1);  // any non-zero value is on
  EXPECT_EQ(g_full_screen_state, 1);
  EXPECT_EQ(g_d3d_clear_count, 2);
  EXPECT_EQ(SetD3DFullScreen(1), 1);  // no change
  EXPECT_EQ(SetD3DFullScreen(0), 1);
  EXPECT_EQ(g_full_screen_state, 0);
  PlatformRect after{};
  ASSERT_TRUE(GetWindowOuterRect(frame, &after));
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
}

TEST(DisplayModeTest, PicksTheSmallestFittingModeInEnumerationOrder) {
  const struct {
    std::vector<std::pair<int, int>> modes;
    int want_w, want_h;
  } cases[] = {
      {{{1366, 768}, {1280, 768}, {1280, 720}}, 1280, 720},
      {{{1280, 800}, {1360, 768}}, 1280, 800},
      {{{1360, 768}, {1280, 800}}, 1360, 768},
      {{{1024, 768}, {800, 600}}, 0, 0},
      {{{1920, 1080}, {1024, 768}, {1600, 900}}, 1600, 900},
  };
  g_screen_width = 1280;
  g_screen_height = 720;
  for (const auto& c : cases) {
    g_display_mode_width = g_display_mode_height = 0;
    for (auto [w, h] : c.modes) EXPECT_EQ(PickDisplayMode(w, h), 1);
    EXPECT_EQ(g_display_mode_width, c.want_w);
    EXPECT_EQ(g_display_mode_height, c.want_h);
  }
  SetConfigDefaults();
}

class GdiDisplayTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    g_direct3d = 0;
    MakeFrame();
    g_view_hwnd = MakeViewWindow("DISPLAY_VIEW");
    ASSERT_NE(g_view_hwnd, nullptr);
    InitDirectDraw();
  }
  static uint32_t Pixel(int x, int y) { return g_gdi_image[static_cast<size_t>(y) * g_screen_width + x]; }
};

TEST_F(GdiDisplayTest, PaintsThePageThroughTheScreenPaletteAndWritesItIntoItsTable) {
  Plane* p = MakeViewPage(8);
  std::memset(p->bits, 7, static_cast<size_t>(p->pitch) * p->height);
  RGBQUAD* own = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(p->info) + 40);
  for (int i = 0; i < 256; ++i) own[i] = RGBQUAD{1, 2, 3, 0};
  g_screen_palette[7] = RGBQUAD{9, 8, 7, 0};
  g_screen_palette[200] = RGBQUAD{40, 50, 60, 0};
  EXPECT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(Pixel(3, 3), 0x00070809u);
  // The painted palette is now the page's own table, every entry of it, so a copy out of the view
  // page (here onto a 32-bit plane) shows the colours that were on screen.
  EXPECT_EQ(std::memcmp(own, g_screen_palette, 256 * sizeof(RGBQUAD)), 0);
  Plane* deep = NewPlane(4, 4, 32);
  ASSERT_EQ(CopyBlit(deep, 0, 0, p, 0, 0, 4, 4), 1);
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(GetPixelAddress(deep, 1, 1)) & 0xFFFFFF, 0x00070809u);
  DeletePlane(deep);
  RECT outside{-20, -20, -1, -1};
  EXPECT_EQ(UpdateScreen(&outside), 0);
}

TEST_F(GdiDisplayTest, MissingPagePaintsBlackAndFullScreenNeedsAMode) {
  std::fill_n(g_gdi_image, g_screen_width * g_screen_height, 0xFFFFFFFFu);
  EXPECT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(Pixel(0, 0), 0u);
  g_ddraw = 1;
  g_display_mode_width = g_display_mode_height = 0;
  EXPECT_EQ(SetDirectDrawFullScreen(1), 1);  // no fitting mode: stays windowed
  EXPECT_EQ(g_full_screen_state, 0);
  EXPECT_EQ(g_view_x, 0);
  g_ddraw = 0;
  EXPECT_EQ(SetDirectDrawFullScreen(1), 0);
}

TEST_F(GdiDisplayTest, ExposedFrameShowsTheViewAgain) {
  MakeViewPage(32);
  const int presents = g_upload_record.presents;
  EXPECT_EQ(FrameWindowProc(g_frame_hwnd, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(g_upload_record.presents, presents + 1);
  // While a script thread draws, the paint waits for the lock's release instead of the lock.
  DrawingThread drawer;
  EXPECT_EQ(FrameWindowProc(g_frame_hwnd, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(g_upload_record.presents, presents + 1);
  EXPECT_EQ(DeferredPresenterWork(), kDeferredPaint);
  drawer.Finish();
  EXPECT_EQ(FrameWindowProc(g_frame_hwnd, WM_PAINT, 0, 0), 0);
  EXPECT_EQ(g_upload_record.presents, presents + 2);
  EXPECT_EQ(DeferredPresenterWork(), 0);
}

TEST_F(GdiDisplayTest, PresenterLockFollowsTheMode) {
  g_direct3d = 0;
  LockPresenter();
  std::thread other([] {
    EXPECT_FALSE(g_gdi_lock.try_lock());
    EXPECT_TRUE(g_d3d_lock.try_lock());
    g_d3d_lock.unlock();
  });
  other.join();
  UnlockPresenter();
}

}  // namespace
