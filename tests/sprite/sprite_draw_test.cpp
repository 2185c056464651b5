// sp_draw: the page after each call is compared pixel for pixel with a reference drawn directly
// (background copy plus plain or stretching blits of the sprites), and the reported and dirty
// areas are checked. Turned sprites go through the rotating blits, whose pixels are theirs to
// test: for those only rectangles and flags are checked here.
#include <utility>

#include "graphics/blit/blit.h"
#include "sprite_fixture.h"
#include "tests/support/test_random.h"

namespace {

constexpr int kPage = 0, kImage = 1, kBackground = 2, kReference = 3;
constexpr int kW = 64, kH = 48;

class SpriteDrawTest : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    page_ = MakePlane(kPage, kW, kH);
    MakePlane(kImage, 8, 8, [](int x, int y) { return 0x00AA0000u | static_cast<uint32_t>(y * 8 + x + 1); });
    bg_ = MakePlane(kBackground, kW, kH, [](int x, int y) { return 0x00100000u | static_cast<uint32_t>(y << 8 | x); });
    ref_ = MakePlane(kReference, kW, kH);
    ASSERT_EQ(SetSpriteBackground(kBackground), 0);
  }

  // The reference page: the background, then each sprite's image.
  void ResetReference() { CopyBlit(ref_, 0, 0, bg_, 0, 0, kW, kH); }
  void RefCopy(int x, int y, const RECT* src = nullptr) { CopyPlane(kReference, x, y, kImage, src, nullptr); }
  void RefStretch(RECT dr, const RECT* src = nullptr) {
    StretchBlit(ref_, &dr, GetPlane(kImage), src, nullptr, nullptr);
  }
  // Pixels of the page that differ from the reference.
  int Differences(std::vector<std::pair<int, int>>* where = nullptr) const {
    int n = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (PixelAt(page_, x, y) != PixelAt(ref_, x, y)) {
          ++n;
          if (where) where->emplace_back(x, y);
        }
    return n;
  }
  RECT Draw(int mask = -1) {
    RECT out{-9, -9, -9, -9};
    EXPECT_EQ(DrawSprites(mask, &out), 1);
    return out;
  }

  Plane* page_ = nullptr;
  Plane* bg_ = nullptr;
  Plane* ref_ = nullptr;
};

#define EXPECT_RECT(r, l, t, rr, b) \
  EXPECT_TRUE(RectEqual((r), RECT{l, t, rr, b})) << (r).left << "," << (r).top << "," << (r).right << "," << (r).bottom

TEST_F(SpriteDrawTest, AlwaysRedrawPaintsEverySpriteEachCall) {
  Sprite* a = Set(0, 4, 4, kImage);
  Sprite* b = Set(1, 8, 6, kImage);
  RECT out = Draw();
  ResetReference();
  RefCopy(4, 4);
  RefCopy(8, 6);
  EXPECT_EQ(Differences(), 0);
  EXPECT_RECT(out, 0, 0, kW, kH);  // the new background counts as changed
  EXPECT_TRUE(a->flags & kSpriteDrawn);
  EXPECT_EQ(a->flags & kSpriteChanged, 0);
  // Nothing moved, yet both are repainted and reported.
  out = Draw();
  EXPECT_EQ(Differences(), 0);
  EXPECT_RECT(out, 4, 4, 16, 14);
  EXPECT_EQ(b->flags, kSpriteAlwaysRedraw | kSpriteDrawn);
}

TEST_F(SpriteDrawTest, MovingRepaintsOnlyTheOldAndNewAreas) {
  SetSpriteDefaultFlags(0);
  Sprite* a = Set(0, 4, 4, kImage);
  Sprite* b = Set(1, 8, 6, kImage);  // above a, crossed by both of a's areas
  Sprite* far = Set(1, 40, 30, kImage);
  Draw();
  // Left alone: nothing is drawn or reported.
  EXPECT_TRUE(RectIsEmpty(Draw()));
  // A mark on b outside a's areas must survive: b is redrawn only where a's areas cross it.
  const uint32_t mark = 0x00123456;
  std::memcpy(GetPixelAddressUnchecked(page_, 15, 13), &mark, 4);
  a->x = 6;
  a->flags |= kSpriteChanged;
  RECT out = Draw();
  EXPECT_RECT(out, 4, 4, 14, 12);
  ResetReference();
  RefCopy(6, 4);
  RefCopy(8, 6);
  RefCopy(40, 30);
  std::vector<std::pair<int, int>> where;
  EXPECT_EQ(Differences(&where), 1);
  ASSERT_EQ(where.size(), 1u);
  EXPECT_EQ(where[0], std::make_pair(15, 13));
  EXPECT_EQ(b->flags, kSpriteDrawn);
  EXPECT_EQ(far->flags, kSpriteDrawn);
  // b's patches were disjoint and inside its bounds.
  int patches = 0;
  RECT seen[16];
  for (VmAddr e = b->dirty.addr; e && patches < 16; ++patches) {
    SpriteDirtyRect* d = reinterpret_cast<SpriteDirtyRect*>(VmHost(e));
    seen[patches] = d->rect;
    EXPECT_TRUE(RectEqual(RectIntersect(d->rect, b->bounds), d->rect));
    for (int k = 0; k < patches; ++k) EXPECT_EQ(RectsOverlap(&seen[k], &d->rect), 0);
    e = d->next.addr;
  }
  EXPECT_GE(patches, 1);
  EXPECT_EQ(far->dirty.addr, 0u);
}

TEST_F(SpriteDrawTest, HidingResettingAndShowingAgain) {
  SetSpriteDefaultFlags(0);
  Sprite* a = Set(0, 4, 4, kImage);
  Sprite* b = Set(0, 30, 20, kImage);
  Draw();
  a->kind = 1;
  RECT out = Draw();
  EXPECT_RECT(out, 4, 4, 12, 12);
  ResetReference();
  RefCopy(30, 20);
  EXPECT_EQ(Differences(), 0);
  EXPECT_EQ(a->flags & kSpriteDrawn, 0);
  a->kind = 2;
  out = Draw();
  EXPECT_RECT(out, 4, 4, 12, 12);
  RefCopy(4, 4);
  EXPECT_EQ(Differences(), 0);
  // A reset sprite's area is restored and reported by the draw that frees it.
  ResetSprite(b);
  out = Draw();
  EXPECT_RECT(out, 30, 20, 38, 28);
  ResetReference();
  RefCopy(4, 4);
  EXPECT_EQ(Differences(), 0);
  EXPECT_EQ(CountSprites(), 1);
}

TEST_F(SpriteDrawTest, ResetOutsideTheMaskFreesWithoutRestoring) {
  SetSpriteDefaultFlags(0);
  Sprite* a = Set(3, 4, 4, kImage);
  Draw();
  ResetSprite(a);
  RECT out = Draw(1);
  EXPECT_TRUE(RectIsEmpty(out));
  EXPECT_EQ(CountSprites(), 0);
  ResetReference();
  RefCopy(4, 4);
  EXPECT_EQ(Differences(), 0);
}

TEST_F(SpriteDrawTest, SpritesOutsideTheClipWaitUntilTheyMoveIn) {
  SetSpriteDefaultFlags(0);
  Sprite* a = Set(0, 100, 4, kImage);
  RECT out = Draw();
  EXPECT_EQ(a->flags & kSpriteDrawn, 0);
  EXPECT_RECT(out, 0, 0, kW, kH);  // the background set-up of the first call
  EXPECT_TRUE(RectIsEmpty(Draw()));
  a->x = 60;  // partly in view
  out = Draw();
  EXPECT_TRUE(a->flags & kSpriteDrawn);
  EXPECT_RECT(out, 60, 4, 64, 12);
  ResetReference();
  RefCopy(60, 4);
  EXPECT_EQ(Differences(), 0);
  // The page's clip rectangle limits drawing and reporting.
  const RECT clip{0, 0, 62, kH};
  SetPlaneClip(page_, &clip);
  a->flags |= kSpriteChanged;
  out = Draw();
  EXPECT_RECT(out, 60, 4, 62, 12);
}

// A child listed before its parent takes the parent's change: it is drawn whole at its new
// place, not patched as a still sprite that the parent's areas cross.
TEST_F(SpriteDrawTest, ChildListedBeforeItsChangedParentIsDrawnWhole) {
  SetSpriteDefaultFlags(0);
  Sprite* child = Set(0, 3, 2, kImage);
  Sprite* parent = Set(1, 10, 10, kImage);
  ASSERT_EQ(LinkSprite(parent, child), 1);
  Draw();
  parent->x = 12;
  parent->flags |= kSpriteChanged;
  Draw();
  EXPECT_EQ(child->dirty.addr, 0u);
  EXPECT_EQ(child->flags, kSpriteDrawn);
  EXPECT_RECT(child->bounds, 15, 12, 23, 20);
  ResetReference();
  RefCopy(15, 12);
  RefCopy(12, 10);
  EXPECT_EQ(Differences(), 0);
}

TEST_F(SpriteDrawTest, MirroredAndScaledSpritesStretch) {
  const RECT src{0, 0, 8, 8};
  Sprite* m = Set(0, 2, 2, kImage);
  m->flip_x = 1;
  m->flags |= kSpriteSmooth;  // mirrored only: still a stretch
  Sprite* s = Set(0, 20, 10, kImage);
  s->scale_x = 0x20000;
  s->scale_y = 0x18000;
  Sprite* one = Set(0, 40, 30, kImage);
  const RECT pixel{3, 2, 4, 3};
  one->src = pixel;
  one->scale_x = one->scale_y = 0x40000;
  one->flags |= kSpriteSmooth;  // a 1 x 1 source is never sampled smoothly
  Sprite* both = Set(0, 50, 2, kImage);
  both->flip_x = both->flip_y = 1;
  Draw();
  ResetReference();
  RefStretch(RECT{10, 2, 2, 10}, &src);
  RefStretch(RECT{20, 10, 36, 22}, &src);
  RefStretch(RECT{40, 30, 44, 34}, &pixel);
  RefStretch(RECT{58, 10, 50, 2}, &src);
  EXPECT_EQ(Differences(), 0);
  EXPECT_RECT(s->bounds, 20, 10, 36, 22);
}

TEST_F(SpriteDrawTest, TurnedSpritesReportTheirBounds) {
  SetSpriteDefaultFlags(0);
  const RECT src{0, 0, 8, 4};
  Sprite* t = Set(0, 20, 20, kImage, &src);
  t->origin_x = 4;
  t->origin_y = 2;
  t->angle = 512;
  RECT out = Draw();
  EXPECT_RECT(t->dest, 16, 18, 24, 22);
  EXPECT_RECT(t->bounds, 18, 16, 22, 24);
  EXPECT_TRUE(t->flags & kSpriteDrawn);
  EXPECT_RECT(out, 0, 0, kW, kH);
  // Turning back: the old turned area and the new one are repainted.
  t->angle = 0;
  t->flags |= kSpriteChanged;
  out = Draw();
  EXPECT_RECT(out, 16, 16, 24, 24);
  ResetReference();
  RefCopy(16, 18, &src);
  EXPECT_EQ(Differences(), 0);
}

TEST_F(SpriteDrawTest, RedrawRestoresTheWholePage) {
  SetSpriteDefaultFlags(0);
  Set(0, 4, 4, kImage);
  Sprite* hidden = Set(0, 20, 4, kImage, nullptr, 1);
  Draw();
  for (int y = 0; y < kH; ++y) std::memset(GetRowAddress(page_, y), 0x5A, kW * 4);
  EXPECT_EQ(RedrawSprites(-1), 1);
  EXPECT_EQ(hidden->flags & kSpriteChanged, 0);
  RECT out = Draw();
  EXPECT_RECT(out, 4, 4, 12, 12);  // the sprites redrawn, not the restored page
  ResetReference();
  RefCopy(4, 4);
  EXPECT_EQ(Differences(), 0);
}

TEST_F(SpriteDrawTest, WithoutBackgroundTheDirtyTableIsLeftToTheScript) {
  SetSpriteBackground(2000);
  SetSpriteDefaultFlags(0);
  Sprite* a = Set(0, 4, 4, kImage);
  Draw();
  ClearDirtyRects();
  a->x = 10;
  a->flags |= kSpriteChanged;
  RECT out = Draw();
  EXPECT_RECT(out, 4, 4, 18, 12);
  ASSERT_EQ(g_dirty_rect_count, 2);
  EXPECT_RECT(g_dirty_rects[0], 4, 4, 12, 12);
  EXPECT_RECT(g_dirty_rects[1], 10, 4, 18, 12);
}

TEST_F(SpriteDrawTest, RefusalsAndOddRecords) {
  // No page: 0, out untouched, nothing freed.
  Sprite* a = Set(0, 4, 4, kImage);
  ResetSprite(a);
  ReplaceSlotPlane(kPage, nullptr);
  RECT out{1, 2, 3, 4};
  EXPECT_EQ(DrawSprites(-1, &out), 0);
  EXPECT_RECT(out, 1, 2, 3, 4);
  EXPECT_EQ(CountSprites(), 1);
  page_ = MakePlane(kPage, kW, kH);
  // Empty slots, inert kinds, bad operations and absurd scales draw nothing and break nothing.
  Sprite* empty = Set(0, 4, 4, 700, &out);
  Sprite* inert = Set(0, 4, 4, kImage, nullptr, 9);
  Sprite* badop = Set(0, 4, 4, kImage);
  badop->blit.op = 200;
  Sprite* huge = Set(0, 4, 4, kImage);
  huge->scale_x = huge->scale_y = 0xFFFFFFFFu;
  huge->shift = 200;
  Draw();
  EXPECT_TRUE(empty->flags & kSpriteDrawn);
  EXPECT_EQ(inert->flags & kSpriteDrawn, 0);
  EXPECT_EQ(DrawSprites(-1, nullptr), 1);
}

// Many sprites, most standing still while others move across them: every still sprite that a
// repainted area crosses is drawn again exactly there. Most sprites blend by their alpha, so a
// patch drawn twice shows as surely as one left out; the page after each call must equal a full
// redraw. One scaled sprite lies under the others, over many cells of the page.
class SpriteCrossingTest : public SpriteTest {
 protected:
  // Pixels where the page differs from a full redraw into plane ref_slot: the background, then every
  // sprite of every layer at its place, a scaled one stretched over its destination.
  int DifferencesFromAFullRedraw(const Plane* page, int ref_slot, int background) {
    Plane* ref = GetPlane(ref_slot);
    CopyBlit(ref, 0, 0, GetPlane(background), 0, 0, page->width, page->height);
    for (int layer = 0; layer < 3; ++layer)
      for (Sprite* s : Layer(layer)) {
        if (s->scale_x != 0x10000 || s->scale_y != 0x10000) {
          const BlitParam param = s->blit;
          StretchBlit(ref, &s->dest, GetPlane(s->slot), &s->src, nullptr, &param);
        } else {
          CopyPlane(ref_slot, s->bounds.left, s->bounds.top, s->slot, &s->src, &s->blit);
        }
      }
    int differences = 0;
    for (int y = 0; y < page->height; ++y)
      for (int x = 0; x < page->width; ++x) differences += PixelAt(page, x, y) != PixelAt(ref, x, y);
    return differences;
  }
};

TEST_F(SpriteCrossingTest, ManyCrossedSpritesRepaintLikeAFullRedraw) {
  constexpr int W = 200, H = 150, kRef = 3;
  Plane* page = MakePlane(0, W, H);
  MakePlane(1, 12, 10, [](int x, int y) {
    const uint32_t a = (x == 0 || y == 0) ? 0 : (x + y) % 3 == 0 ? 255 : static_cast<uint32_t>(20 * x + 9 * y);
    return a << 24 | static_cast<uint32_t>(x * 19 + y * 7) << 8 | static_cast<uint32_t>(y * 23);
  });
  MakePlane(2, W, H, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 3 + y * 5) << 8 | static_cast<uint32_t>(x ^ y);
  });
  MakePlane(kRef, W, H);
  ASSERT_EQ(SetSpriteBackground(2), 0);
  SetSpriteDefaultFlags(0);
  const BlitParam over{kBlitSourceAlpha, 0, 255, 0, 0, 0};
  test_support::TestRandom rnd(77);
  Sprite* big = SetSprite(0, 2, 10, 5, 1, nullptr, &over);
  big->scale_x = big->scale_y = 24 << 16;
  // Every fourth sprite is an opaque copy, whose new place needs no background under it; one of
  // them takes its picture partly from outside its plane, so it does not cover its place.
  const BlitParam copy{kBlitCopy, 0, 255, 0, 0, 0};
  std::vector<Sprite*> sprites;
  for (int i = 0; i < 90; ++i)
    sprites.push_back(SetSprite(static_cast<uint8_t>(i % 3), 2, rnd.Below(W + 10) - 10, rnd.Below(H + 10) - 10, 1,
                                nullptr, i % 4 == 0 ? &copy : &over));
  sprites[8]->src = RECT{-3, -2, 10, 9};
  for (int frame = 0; frame < 6; ++frame) {
    for (size_t i = 0; i < sprites.size(); ++i) {
      if ((i + static_cast<size_t>(frame)) % 3 != 0) continue;
      sprites[i]->x += rnd.Below(11) - 5;
      sprites[i]->y += rnd.Below(11) - 5;
      sprites[i]->flags |= kSpriteChanged;
    }
    RECT out;
    ASSERT_EQ(DrawSprites(-1, &out), 1);
    ASSERT_EQ(DifferencesFromAFullRedraw(page, kRef, 2), 0) << "frame " << frame;
  }
}

// More repainted areas than the dirty table holds: the table folds into one union, so the entries
// that opaque sprites' new places had in it name nothing any more and none may be left out of the
// copy (the union now sits in the first); the page must still equal a full redraw.
TEST_F(SpriteCrossingTest, MoreRepaintedAreasThanTheTableHoldsStillEqualAFullRedraw) {
  constexpr int W = 120, H = 90, kRef = 3, kCount = 1100;  // two areas per moved sprite: over 2048
  Plane* page = MakePlane(0, W, H);
  MakePlane(1, 6, 5, [](int x, int y) {
    const uint32_t a = x == 0 ? 0 : (x + y) % 2 == 0 ? 255 : static_cast<uint32_t>(40 * x + 11 * y);
    return a << 24 | static_cast<uint32_t>(x * 37 + y * 5) << 8 | static_cast<uint32_t>(y * 41 + 3);
  });
  MakePlane(2, W, H, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 5 + y) << 8 | static_cast<uint32_t>(x + y * 3);
  });
  MakePlane(kRef, W, H);
  ASSERT_EQ(SetSpriteBackground(2), 0);
  SetSpriteDefaultFlags(0);
  const BlitParam over{kBlitSourceAlpha, 0, 255, 0, 0, 0};
  const BlitParam copy{kBlitCopy, 0, 255, 0, 0, 0};
  test_support::TestRandom rnd(5);
  std::vector<Sprite*> sprites;
  for (int i = 0; i < kCount; ++i)
    sprites.push_back(SetSprite(0, 2, rnd.Below(W), rnd.Below(H), 1, nullptr, i % 4 == 0 ? &copy : &over));
  for (int frame = 0; frame < 3; ++frame) {
    // The first sprite, opaque, stays where it is: its place alone is repainted, as the table's
    // first entry.
    for (size_t i = 1; i < sprites.size(); ++i) {
      sprites[i]->x = (sprites[i]->x + 1 + rnd.Below(3)) % W;
      sprites[i]->y = (sprites[i]->y + rnd.Below(3)) % H;
    }
    for (Sprite* s : sprites) s->flags |= kSpriteChanged;
    ASSERT_EQ(DrawSprites(-1, nullptr), 1);
    ASSERT_EQ(DifferencesFromAFullRedraw(page, kRef, 2), 0) << "frame " << frame;
  }
}

// Opaque copies moved a few pixels along one axis leave only a strip of their old place to the
// background, since their drawing overwrites the rest: moved both ways along both axes, partly off
// the page, under and over blended sprites that move too, the page must equal a full redraw.
TEST_F(SpriteCrossingTest, OpaqueSpritesMovedAlongOneAxisEqualAFullRedraw) {
  constexpr int W = 96, H = 64, kRef = 3, kOpaque = 4;
  Plane* page = MakePlane(0, W, H);
  MakePlane(1, 12, 10, [](int x, int y) {
    const uint32_t a = (x + y) % 4 == 0 ? 255 : static_cast<uint32_t>(17 * x + 11 * y);
    return a << 24 | static_cast<uint32_t>(x * 29 + y * 3) << 8 | static_cast<uint32_t>(y * 31 + x);
  });
  MakePlane(kOpaque, 10, 8, [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 23 + y * 41) << 4; });
  MakePlane(2, W, H, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 7 + y * 3) << 8 | static_cast<uint32_t>(x ^ (y * 5));
  });
  MakePlane(kRef, W, H);
  ASSERT_EQ(SetSpriteBackground(2), 0);
  SetSpriteDefaultFlags(0);
  const BlitParam over{kBlitSourceAlpha, 0, 255, 0, 0, 0};
  const BlitParam copy{kBlitCopy, 0, 255, 0, 0, 0};
  test_support::TestRandom rnd(31);
  std::vector<Sprite*> opaque, blended;
  for (int i = 0; i < 40; ++i) {
    const bool is_copy = i % 5 != 0;
    Sprite* s = SetSprite(static_cast<uint8_t>(i % 3), 2, rnd.Below(W + 12) - 8, rnd.Below(H + 10) - 6,
                          is_copy ? kOpaque : 1, nullptr, is_copy ? &copy : &over);
    (is_copy ? opaque : blended).push_back(s);
  }
  for (int frame = 0; frame < 10; ++frame) {
    for (size_t i = 0; i < opaque.size(); ++i) {
      const int step = rnd.Below(9) - 4;  // -4 .. 4, sometimes across the whole sprite's overlap
      ((i + static_cast<size_t>(frame)) % 2 ? opaque[i]->x : opaque[i]->y) += step;
      opaque[i]->flags |= kSpriteChanged;
    }
    for (size_t i = 0; i < blended.size(); i += 2) {
      blended[i]->x += rnd.Below(5) - 2;
      blended[i]->flags |= kSpriteChanged;
    }
    ASSERT_EQ(DrawSprites(-1, nullptr), 1);
    ASSERT_EQ(DifferencesFromAFullRedraw(page, kRef, 2), 0) << "frame " << frame;
  }
}

// An opaque sprite's new place is left out of the background copy only while the copy takes the
// table: with the background's area off the page nothing is copied, and the table keeps every
// rectangle sp_draw added, as it would without the shortcut.
TEST_F(SpriteCrossingTest, CoveredPlacesStayInATableTheCopyKeeps) {
  MakePlane(0, 40, 30);
  MakePlane(1, 6, 6, [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x + 8 * y); });
  MakePlane(2, 40, 30);
  ASSERT_EQ(SetSpriteBackground(2), 0);
  ASSERT_EQ(SetSpriteBackgroundOrigin(100, 100), 1);  // the background's area misses the page
  SetSpriteDefaultFlags(0);
  const BlitParam copy{kBlitCopy, 0, 255, 0, 0, 0};
  Sprite* a = SetSprite(0, 2, 3, 4, 1, nullptr, &copy);
  ASSERT_EQ(DrawSprites(-1, nullptr), 1);
  ClearDirtyRects();
  a->x = 10;
  a->flags |= kSpriteChanged;
  ASSERT_EQ(DrawSprites(-1, nullptr), 1);
  ASSERT_EQ(g_dirty_rect_count, 2);
  EXPECT_TRUE(RectEqual(g_dirty_rects[0], RECT{3, 4, 9, 10}));
  EXPECT_TRUE(RectEqual(g_dirty_rects[1], RECT{10, 4, 16, 10}));
  ClearDirtyRects();
  // Nor is its old place cut to the strip the new one leaves.
  a->x = 12;
  a->flags |= kSpriteChanged;
  ASSERT_EQ(DrawSprites(-1, nullptr), 1);
  ASSERT_EQ(g_dirty_rect_count, 2);
  EXPECT_TRUE(RectEqual(g_dirty_rects[0], RECT{10, 4, 16, 10}));
  EXPECT_TRUE(RectEqual(g_dirty_rects[1], RECT{12, 4, 18, 10}));
  ClearDirtyRects();
}

}  // namespace

// Scaled and mirrored sprites whose sources reach past their pictures are drawn again in patches
// through the page's clip: each patch must show what the whole sprite shows there. After every
// incremental sp_draw the page is compared with a full redraw of the same scene.
class SpriteStretchSceneTest : public SpriteTest {
 protected:
  // The page after an incremental sp_draw, then after a full redraw; the differing pixels.
  int IncrementalAgainstFull(Plane* page) {
    EXPECT_EQ(DrawSprites(-1, nullptr), 1);
    std::vector<uint32_t> incremental;
    for (int y = 0; y < page->height; ++y)
      for (int x = 0; x < page->width; ++x) incremental.push_back(PixelAt(page, x, y));
    RedrawSprites(-1);
    EXPECT_EQ(DrawSprites(-1, nullptr), 1);
    int differences = 0;
    size_t k = 0;
    for (int y = 0; y < page->height; ++y)
      for (int x = 0; x < page->width; ++x) differences += incremental[k++] != PixelAt(page, x, y);
    return differences;
  }
};

TEST_F(SpriteStretchSceneTest, AnOpaqueSpritePassingOverAStretchedEdge) {
  // A 4 x 2 picture whose source takes a row above and below it, three times as high: it shows in
  // rows -3 .. 3 of its bounds (10, -6, 14, 6). An opaque 4 x 2 sprite passes over it at row 1 and
  // leaves; the patch it leaves must show the stretched picture again.
  Plane* page = MakePlane(0, 32, 16);
  MakePlane(1, 4, 2, [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(0x10 * (y + 1) + x); });
  MakePlane(2, 4, 2, [](int, int) { return 0xFF00FF00u; });
  MakePlane(3, 32, 16, [](int x, int y) { return 0xFF800000u | static_cast<uint32_t>(y << 8 | x); });
  ASSERT_EQ(SetSpriteBackground(3), 0);
  SetSpriteDefaultFlags(0);
  const BlitParam copy{kBlitCopy, 0, 255, 0, 0, 0};
  const RECT src{0, -1, 4, 3};
  Sprite* tall = SetSprite(0, 2, 10, -6, 1, &src, &copy);
  tall->scale_y = 0x30000;
  Sprite* mover = SetSprite(1, 2, 4, 1, 2, nullptr, &copy);
  EXPECT_EQ(IncrementalAgainstFull(page), 0);
  EXPECT_RECT(tall->bounds, 10, -6, 14, 6);
  for (int x : {8, 10, 12, 16, 20}) {
    mover->x = x;
    mover->flags |= kSpriteChanged;
    EXPECT_EQ(IncrementalAgainstFull(page), 0) << "mover at " << x;
  }
}

TEST_F(SpriteStretchSceneTest, RandomScenesMatchAFullRedraw) {
  constexpr int W = 96, H = 64;
  Plane* page = MakePlane(0, W, H);
  // Pictures of several sizes, opaque or with alpha edges.
  const int sizes[][2] = {{4, 2}, {7, 5}, {12, 9}, {3, 11}};
  for (int i = 0; i < 4; ++i)
    MakePlane(1 + i, sizes[i][0], sizes[i][1], [i](int x, int y) {
      const uint32_t a = (x + y + i) % 3 == 0 ? static_cast<uint32_t>(40 * x + 17 * y) & 255 : 255;
      return a << 24 | static_cast<uint32_t>(x * 37 + y * 11 + i * 50) << 8 | static_cast<uint32_t>(y * 29 + x * 3 + i);
    });
  MakePlane(5, W, H, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 5 + y * 3) << 8 | static_cast<uint32_t>(x ^ y);
  });
  ASSERT_EQ(SetSpriteBackground(5), 0);
  SetSpriteDefaultFlags(0);
  test_support::TestRandom rnd(4711);
  const BlitParam params[] = {
      {kBlitCopy, 0, 255, 0, 0, 0}, {kBlitSourceAlpha, 0, 255, 0, 0, 0}, {kBlitAlpha, 0, 140, 0, 0, 0}};
  const uint32_t scales[] = {0x8000, 0xC000, 0x10000, 0x18000, 0x20000, 0x30000, 0x2AAAB, 0x15555};
  auto reshape = [&](Sprite* s) {
    const int slot = s->slot;
    const int pw = sizes[slot - 1][0], ph = sizes[slot - 1][1];
    // A source around the picture, often reaching past its edges.
    s->src.left = rnd.Below(pw + 3) - 2;
    s->src.top = rnd.Below(ph + 3) - 2;
    s->src.right = s->src.left + 1 + rnd.Below(pw + 3);
    s->src.bottom = s->src.top + 1 + rnd.Below(ph + 3);
    s->scale_x = scales[rnd.Below(8)];
    s->scale_y = scales[rnd.Below(8)];
    s->flip_x = rnd.Below(3) == 0;
    s->flip_y = rnd.Below(3) == 0;
  };
  std::vector<Sprite*> sprites;
  for (int i = 0; i < 40; ++i) {
    Sprite* s = SetSprite(static_cast<uint8_t>(i % 4), 2, rnd.Below(W + 20) - 12, rnd.Below(H + 20) - 12,
                          1 + rnd.Below(4), nullptr, &params[rnd.Below(3)]);
    if (i % 5 != 0) reshape(s);  // a few stay plain copies, which move over the others
    sprites.push_back(s);
  }
  for (int frame = 0; frame < 60; ++frame) {
    for (Sprite* s : sprites) {
      const int what = rnd.Below(8);
      if (what == 0) {
        s->x += rnd.Below(9) - 4;
        s->flags |= kSpriteChanged;
      } else if (what == 1) {
        s->y += rnd.Below(9) - 4;
        s->flags |= kSpriteChanged;
      } else if (what == 2 && rnd.Below(4) == 0 &&
                 (s->scale_x != 0x10000 || s->scale_y != 0x10000 || s->flip_x || s->flip_y)) {
        reshape(s);
        s->flags |= kSpriteChanged;
      }
    }
    ASSERT_EQ(IncrementalAgainstFull(page), 0) << "frame " << frame;
  }
}
