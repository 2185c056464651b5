// update() without a rectangle converts only the areas of the view page that changed since the
// last conversion, when the engine knows them: the staging image after every update must equal a
// whole conversion of the page, whatever drew it. Both presenters: the scaled one (Direct3D mode)
// and the 1:1 one of the view window (GDI mode).
#include <cstring>
#include <vector>

#include "display_fixture.h"
#include "graphics/blit/blit.h"
#include "graphics/core/page_changes.h"
#include "graphics/sprite/sprite.h"
#include "tests/support/test_random.h"

namespace {

class UpdateChangesTest : public DisplayTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    g_screen_width = 160;
    g_screen_height = 96;
    MakeFrame(100, 50, 160, 96);
    if (GetParam()) {
      g_direct3d = 0;
      g_view_hwnd = MakeViewWindow("UPDATE_CHANGES_VIEW");
      ASSERT_NE(g_view_hwnd, nullptr);
    }
    StartPresenter();
    ASSERT_EQ(InitSprites(-1), 1);
    SetSpriteDefaultFlags(0);
  }
  void TearDown() override {
    InitSprites(-1);
    DisplayTest::TearDown();
  }

  // The presenter of the mode; headless the GDI one has no display modes but paints.
  static void StartPresenter() {
    if (g_view_hwnd) InitDirectDraw();
    else ASSERT_EQ(InitDirect3D(), 1);
    ASSERT_NE(PresenterImage(), nullptr);
  }
  static void StopPresenter() {
    if (g_view_hwnd) TermDirectDraw();
    else TermDirect3D();
  }
  // Texels whose colour differs from a whole conversion of the page (the fourth byte is not shown).
  static int Stale(const Plane* page) { return StaleTexels(page, PresenterImage()); }
};

// Sprites of every kind move about a page of each depth; updates between frames convert only
// what sp_draw reports, and a frame with one sprite moved converts far less than the page.
TEST_P(UpdateChangesTest, SpriteFramesMatchAWholeConversion) {
  for (int depth : {32, 24, 16, 8}) {
    SCOPED_TRACE(depth);
    InitSprites(-1);
    Plane* page = PatternedPlane(0, 160, 96, depth, 1);
    PatternedPlane(1, 160, 96, depth, 2);
    PatternedPlane(2, 9, 7, depth, 3);
    SetSpriteBackground(1);
    const BlitParam copy{kBlitCopy, 0, 255, 0, 0, 0}, half{kBlitAlpha, 0, 128, 0, 0, 0};
    test_support::TestRandom rnd(99);
    std::vector<Sprite*> sprites;
    for (int i = 0; i < 24; ++i) {
      Sprite* s = SetSprite(static_cast<uint8_t>(i % 3), 2, rnd.Below(180) - 10, rnd.Below(110) - 10, 2, nullptr,
                            i % 2 ? &copy : &half);
      if (i % 4 == 1) s->scale_x = s->scale_y = 0x18000;
      if (i % 5 == 2) s->flip_x = 1;
      sprites.push_back(s);
    }
    ASSERT_EQ(DrawSprites(-1, nullptr), 1);
    ASSERT_EQ(UpdateScreen(nullptr), 1);
    ASSERT_EQ(Stale(page), 0);
    for (int frame = 0; frame < 40; ++frame) {
      const bool one = frame % 4 == 3;
      for (size_t i = 0; i < sprites.size(); ++i) {
        if (one ? i != 5 : rnd.Below(3) != 0) continue;
        sprites[i]->x += rnd.Below(7) - 3;
        sprites[i]->y += rnd.Below(7) - 3;
        sprites[i]->flags |= kSpriteChanged;
      }
      ASSERT_EQ(DrawSprites(-1, nullptr), 1);
      g_upload_record = UploadRecord{};
      ASSERT_EQ(UpdateScreen(nullptr), 1);
      ASSERT_EQ(Stale(page), 0) << "frame " << frame;
      if (one) {
        // One 9 x 7 sprite moved a few pixels: a tile or a few, never the whole page.
        const RECT& r = g_upload_record.rect;
        EXPECT_LT(int64_t{r.right - r.left} * (r.bottom - r.top), 160 * 96 / 4) << "frame " << frame;
      }
    }
  }
}

// Whatever else reaches the page leaves its changes unknown: the next update converts it whole.
TEST_P(UpdateChangesTest, OtherWritesConvertTheWholePage) {
  Plane* page = PatternedPlane(0, 160, 96, 32, 5);
  PatternedPlane(1, 160, 96, 32, 6);
  Plane* other = PatternedPlane(3, 160, 96, 32, 7);
  SetSpriteBackground(1);
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  ASSERT_EQ(Stale(page), 0);
  struct Case {
    const char* what;
    void (*write)(Plane* page, Plane* other);
  };
  const Case cases[] = {
      {"a fill through the slot",
       [](Plane*, Plane*) {
         const RECT r{100, 60, 140, 90};
         ClearPlane(0, &r, 0x123456);
       }},
      {"a copy through the slot", [](Plane*, Plane*) { CopyPlane(0, 10, 10, 3, nullptr, nullptr); }},
      {"raw pixels after their address was given",
       [](Plane* p, Plane*) {
         PlaneInfo info;
         GetPlaneInfo(0, &info);
         std::memset(GetPixelAddress(p, 3, 90), 0x77, 4 * 50);
       }},
      {"raw pixels again, with no look-up between",
       [](Plane* p, Plane*) { std::memset(GetPixelAddress(p, 50, 2), 0x11, 4 * 30); }},
      {"a sprite frame", [](Plane*, Plane*) { DrawSprites(-1, nullptr); }},
      {"another view page", [](Plane*, Plane*) { SetViewPage(3); }},
      {"a new plane in the view slot", [](Plane*, Plane*) { ReplaceSlotPlane(3, NewPlane(160, 96, 32)); }},
      // The window system may have the view painted between a look-up of the page and the write.
      {"raw pixels after an exposed frame was painted",
       [](Plane*, Plane*) {
         Plane* view = GetPlane(static_cast<uint32_t>(g_view_page));
         FrameWindowProc(g_frame_hwnd, WM_PAINT, 0, 0);
         std::memset(GetPixelAddress(view, 20, 40), 0x5C, 4 * 60);
       }},
  };
  for (const Case& c : cases) {
    c.write(page, other);
    // A sprite frame between the write and the update must not hide it.
    ASSERT_EQ(DrawSprites(-1, nullptr), 1);
    ASSERT_EQ(UpdateScreen(nullptr), 1);
    // Looked up without a mark, so that each case starts from changes that are known.
    const Plane* view = g_plane_table[g_view_page].plane;
    EXPECT_EQ(Stale(view), 0) << c.what;
  }
}

// A presenter started again has a black image: the changes the page had for the one before must
// not leave the rest of it black.
TEST_P(UpdateChangesTest, APresenterStartedAgainConvertsTheWholePage) {
  Plane* page = PatternedPlane(0, 160, 96, 32, 8);
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  ASSERT_EQ(Stale(page), 0);
  StopPresenter();
  StartPresenter();
  ASSERT_EQ(UpdateScreen(nullptr), 1);
  EXPECT_EQ(Stale(page), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, UpdateChangesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gdi" : "D3D"; });

}  // namespace
