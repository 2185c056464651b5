// The sprite and hit-area builtins as the dispatcher calls them: argument words, records in script
// memory, and addresses that are no record or lie outside script memory.
#include "script/builtins/builtins_sprite.h"
#include "sprite_fixture.h"

namespace {

using SpriteBuiltinsTest = SpriteTest;

// Two addresses outside script memory, one low and one high. Zero would not serve, because several
// builtins take it as "none given".
constexpr int32_t kLowAddress = 0x100;
constexpr int32_t kHighAddress = 0x7FFFFF00;

TEST_F(SpriteBuiltinsTest, ArgumentsArePassedAsTheirLowBits) {
  MakePlane(1, 16, 8);
  // 259 is 0x103 and 258 is 0x102, so their low bytes give layer 3 and kind 2.
  int32_t s = Call(bi_sp_set, {256 + 3, 258, 5, 6, 1, 0, 0});
  Sprite* sprite = SpriteFromAddress(static_cast<VmAddr>(s));
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->layer, 3);
  EXPECT_EQ(sprite->kind, 2);
  // 40 fits in a byte but is no layer, so the dummy's address comes back.
  EXPECT_EQ(Call(bi_sp_set, {40, 2, 0, 0, 1, 0, 0}), static_cast<int32_t>(Addr(SpriteDummy())));
  // The call returns the previous flags. The first one gives the starting value, and the second
  // shows that 0x12345 was stored as its low 16 bits, 0x2345.
  EXPECT_EQ(Call(bi_sp_flag, {0x12345}), kSpriteAlwaysRedraw);
  EXPECT_EQ(Call(bi_sp_flag, {0}), 0x2345);
  EXPECT_EQ(Call(bi_sp_getbg, {}), 0);
  // Also returns the previous value. Unlike the flags, the plane number keeps its sign and full
  // width.
  EXPECT_EQ(Call(bi_sp_setbg, {-5}), 0);
  EXPECT_EQ(Call(bi_sp_getbg, {}), -5);

  // Records and parameters come from script memory.
  BlitParam param{kBlitAlpha, 0, 128, 0, 0, 0};
  int32_t t =
      Call(bi_sp_set, {0, 2, 0, 0, 1, static_cast<int32_t>(Rec(RECT{1, 2, 5, 6})), static_cast<int32_t>(Rec(param))});
  Sprite* ts = SpriteFromAddress(static_cast<VmAddr>(t));
  ASSERT_NE(ts, nullptr);
  EXPECT_TRUE(RectEqual(ts->src, RECT{1, 2, 5, 6}));
  EXPECT_EQ(ts->blit.level, 128);
  VmAddr out = Rec(RECT{});
  EXPECT_EQ(Call(bi_sp_rect, {t, static_cast<int32_t>(out)}), 1);
  // The source from (1, 2) to (5, 6) is 4 by 4 and the sprite stands at (0, 0), so the rect ends
  // at (4, 4). VmHost turns the script address into a host pointer for the comparison.
  EXPECT_TRUE(RectEqual(*reinterpret_cast<RECT*>(VmHost(out)), RECT{0, 0, 4, 4}));
  EXPECT_EQ(Call(bi_sp_link, {s, t}), 1);
  EXPECT_EQ(Call(bi_sp_unlink, {t}), 1);
  EXPECT_EQ(Call(bi_sp_org, {1, 3, 4}), 1);
  EXPECT_EQ(Call(bi_sp_bgorg, {3, 4}), 1);
  EXPECT_EQ(Call(bi_sp_sort, {-1, 1}), 1);
  EXPECT_EQ(Call(bi_sp_redraw, {-1}), 1);
  EXPECT_EQ(Call(bi_sp_reset, {t}), 1);
  EXPECT_EQ(Call(bi_sp_init, {-1}), 1);
  EXPECT_FALSE(Faulted());
}

TEST_F(SpriteBuiltinsTest, HitAreasThroughTheBuiltins) {
  MakePlane(1, 16, 16);
  int32_t s = Call(bi_sp_set, {0, 2, 100, 50, 1, 0, 0});
  int32_t a = Call(bi_hit_set, {0, 1, s, 0, 9});
  ASSERT_NE(a, 0);
  int32_t b = Call(bi_hit_set, {1, 1, 0, static_cast<int32_t>(Rec(RECT{110, 60, 130, 70})), 0});
  ASSERT_NE(b, 0);
  // The sprite's area covers x 100 to 116 and y 50 to 66, and b starts at (110, 60), so this point
  // lies in a alone.
  EXPECT_EQ(Call(bi_hit_point, {101, 51, -1}), a);
  // x = 120 is past the sprite's right edge, 116, which leaves b.
  EXPECT_EQ(Call(bi_hit_rect, {static_cast<int32_t>(Rec(RECT{120, 65, 121, 66})), -1}), b);
  // The two areas share x 110 to 116 and y 60 to 66, so checking b finds a.
  EXPECT_EQ(Call(bi_hit_check, {b}), a);
  // Address 0 for the rect is answered with no hit and doesn't stop the script.
  EXPECT_EQ(Call(bi_hit_rect, {0, -1}), 0);
  EXPECT_EQ(Call(bi_hit_reset, {a}), 1);
  // The first reset released the record, so the same address is no longer one.
  EXPECT_EQ(Call(bi_hit_reset, {a}), 0);
  EXPECT_EQ(Call(bi_hit_init, {-1}), 1);
  EXPECT_EQ(Call(bi_hit_set, {32, 1, 0, 0, 0}), 0);
  EXPECT_FALSE(Faulted());
}

TEST_F(SpriteBuiltinsTest, PointersThatAreNoRecord) {
  MakePlane(1, 16, 16);
  int32_t s = Call(bi_sp_set, {0, 2, 0, 0, 1, 0, 0});
  int32_t a = Call(bi_hit_set, {0, 1, 0, static_cast<int32_t>(Rec(RECT{0, 0, 4, 4})), 0});
  // Inside script memory but not the start of a record: 0, and the script goes on.
  const int32_t inside_sprite = s + 4, inside_area = a + 8, other = static_cast<int32_t>(Rec(RECT{}));
  struct Case {
    int32_t (*handler)(int32_t*);
    std::vector<int32_t> args;
  } zero[] = {
      {bi_sp_reset, {inside_sprite}}, {bi_sp_reset, {other}},       {bi_sp_unlink, {0}},  {bi_sp_link, {s, other}},
      {bi_sp_link, {a, s}},           {bi_sp_rect, {other, other}}, {bi_sp_rect, {s, 0}}, {bi_hit_set, {0, 1, a, 0, 0}},
      {bi_hit_reset, {inside_area}},  {bi_hit_reset, {s}},          {bi_hit_check, {0}},  {bi_hit_check, {s}},
  };
  // The table also crosses the two record types: a hit area passed as a sprite, and a sprite as a
  // hit area, count as no record.
  for (const Case& c : zero) {
    EXPECT_EQ(Call(c.handler, c.args), 0) << c.args[0];
    EXPECT_FALSE(Faulted());
  }
  // Only s is left, so no refused call created or released a sprite.
  EXPECT_EQ(CountSprites(), 1);
  // Outside script memory: the script stops with the bad-address error.
  struct Bad {
    int32_t (*handler)(int32_t*);
    std::vector<int32_t> args;
  } bad[] = {
      {bi_sp_set, {0, 2, 0, 0, 1, kLowAddress, 0}},
      {bi_sp_set, {0, 2, 0, 0, 1, 0, kHighAddress}},
      {bi_sp_reset, {kHighAddress}},
      {bi_sp_link, {s, kLowAddress}},
      {bi_sp_draw, {-1, kHighAddress}},
      {bi_sp_rect, {s, kHighAddress}},
      {bi_hit_set, {0, 1, 0, kLowAddress, 0}},
      {bi_hit_set, {0, 1, kLowAddress, 0, 0}},
      {bi_hit_rect, {kHighAddress, -1}},
      {bi_hit_check, {kLowAddress}},
  };
  for (const Bad& c : bad) {
    // The result is ignored, since the script stops here and only the fault matters.
    Call(c.handler, c.args);
    EXPECT_TRUE(Faulted()) << c.args[0];
  }
  // The first two bad cases are sp_set calls, so this also shows that a bad rect or parameter
  // address leaves no new sprite behind.
  EXPECT_EQ(CountSprites(), 1);
}

TEST_F(SpriteBuiltinsTest, DrawWritesOutOnlyWhenItDraws) {
  VmAddr out = Rec(RECT{7, 7, 7, 7});
  EXPECT_EQ(Call(bi_sp_draw, {-1, static_cast<int32_t>(out)}), 0);  // no page
  // The sevens survive, so a caller must look at the return value before using the rect.
  EXPECT_TRUE(RectEqual(*reinterpret_cast<RECT*>(VmHost(out)), RECT{7, 7, 7, 7}));
  MakePlane(0, 32, 32);
  MakePlane(1, 4, 4);
  Call(bi_sp_set, {0, 2, 2, 3, 1, 0, 0});
  EXPECT_EQ(Call(bi_sp_draw, {-1, static_cast<int32_t>(out)}), 1);
  // The sprite at (2, 3) shows the whole 4 by 4 plane, which ends at (6, 7).
  EXPECT_TRUE(RectEqual(*reinterpret_cast<RECT*>(VmHost(out)), RECT{2, 3, 6, 7}));
  // Address 0 means that the caller wants no rect; the draw still answers 1.
  EXPECT_EQ(Call(bi_sp_draw, {-1, 0}), 1);
  EXPECT_FALSE(Faulted());
}

// The words of the layer and background builtins reach their layers in order: a mask of layers,
// then x and y.
TEST_F(SpriteBuiltinsTest, OriginsSortAndRedrawReachTheMaskedLayers) {
  // Plane 0 is the page drawn to, plane 1 the sprites' image, and plane 2 serves later as the
  // background. The different sizes tell which plane a reported rect came from.
  MakePlane(0, 32, 32);
  MakePlane(1, 4, 4);
  MakePlane(2, 16, 8);
  // Bits 0 and 2 are set, so layers 0 and 2 take the origin and the others stay at zero.
  EXPECT_EQ(Call(bi_sp_org, {0b101, 3, -4}), 1);
  for (int layer = 0; layer < kSpriteLayers; ++layer) {
    const bool set = layer == 0 || layer == 2;
    EXPECT_EQ(g_sprite_layer_origins[layer].x, set ? 3 : 0) << layer;
    EXPECT_EQ(g_sprite_layer_origins[layer].y, set ? -4 : 0) << layer;
  }
  // The origin is taken from the position of the layer's root sprites.
  Call(bi_sp_set, {2, 2, 10, 10, 1, 0, 0});
  VmAddr out = Rec(RECT{});
  EXPECT_EQ(Call(bi_sp_draw, {1 << 2, static_cast<int32_t>(out)}), 1);
  // The origin is subtracted: 10 - 3 = 7 and 10 - (-4) = 14, and the 4 by 4 image ends at (11,
  // 18).
  EXPECT_TRUE(RectEqual(*reinterpret_cast<RECT*>(VmHost(out)), RECT{7, 14, 11, 18}));
  // -1 has each bit set, so the mask reaches all the layers.
  EXPECT_EQ(Call(bi_sp_org, {-1, 0, 0}), 1);
  for (const POINT& o : g_sprite_layer_origins) EXPECT_TRUE(o.x == 0 && o.y == 0);

  // The background origin, and the whole background marked for its next restore.
  EXPECT_EQ(Call(bi_sp_setbg, {2}), 0);
  EXPECT_EQ(Call(bi_sp_getbg, {}), 2);
  // Emptied so that the single rect counted below can only come from bi_sp_bgorg.
  ClearDirtyRects();
  EXPECT_EQ(Call(bi_sp_bgorg, {5, 6}), 1);
  EXPECT_EQ(g_sprite_background_origin.x, 5);
  EXPECT_EQ(g_sprite_background_origin.y, 6);
  // The rect has the size of plane 2, 16 by 8, and starts at zero: the new origin (5, 6) doesn't
  // shift it.
  EXPECT_TRUE(RectEqual(g_sprite_changed_rect, RECT{0, 0, 16, 8}));
  ASSERT_EQ(g_dirty_rect_count, 1);
  EXPECT_TRUE(RectEqual(g_dirty_rects[0], RECT{0, 0, 16, 8}));

  // Redraw adds the whole page with a background, and marks the masked layers' sprites only.
  Sprite* in_mask = SpriteFromAddress(static_cast<VmAddr>(Call(bi_sp_set, {3, 2, 0, 0, 1, 0, 0})));
  Sprite* outside = SpriteFromAddress(static_cast<VmAddr>(Call(bi_sp_set, {4, 2, 0, 0, 1, 0, 0})));
  ASSERT_TRUE(in_mask && outside);
  // The flag is cleared on both sprites, so finding it set afterwards proves that the redraw did
  // it.
  in_mask->flags &= ~kSpriteChanged;
  outside->flags &= ~kSpriteChanged;
  ClearDirtyRects();
  EXPECT_EQ(Call(bi_sp_redraw, {1 << 3}), 1);
  EXPECT_NE(in_mask->flags & kSpriteChanged, 0);
  EXPECT_EQ(outside->flags & kSpriteChanged, 0);
  ASSERT_EQ(g_dirty_rect_count, 1);
  // This time the rect has the size of the page, plane 0, not of the background.
  EXPECT_TRUE(RectEqual(g_dirty_rects[0], RECT{0, 0, 32, 32}));

  // Sorting by y (flag 1) and by priority (flag 2) in the masked layer only.
  const int ys[] = {30, 10, 20};
  // Both layers get the same unsorted sprites; layer 6 is left out of the first mask and shows
  // that its order stays.
  for (int layer : {5, 6})
    for (int y : ys) Call(bi_sp_set, {layer, 2, 0, y, 1, 0, 0});
  EXPECT_EQ(Call(bi_sp_sort, {1 << 5, 1}), 1);
  std::vector<int> sorted, kept;
  for (Sprite* s : Layer(5)) sorted.push_back(s->y);
  for (Sprite* s : Layer(6)) kept.push_back(s->y);
  EXPECT_EQ(sorted, (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(kept, (std::vector<int>{30, 10, 20}));
  // These pointers follow the list order, so the ys 30, 10, 20 get priorities 2, 3, 1. A sort by y
  // would give 3, 1, 2, which the check below tells apart from 1, 2, 3.
  std::vector<Sprite*> six = Layer(6);
  six[0]->priority = 2;
  six[1]->priority = 3;
  six[2]->priority = 1;
  EXPECT_EQ(Call(bi_sp_sort, {1 << 6, 2}), 1);
  std::vector<int> by_priority;
  for (Sprite* s : Layer(6)) by_priority.push_back(s->priority);
  EXPECT_EQ(by_priority, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(Faulted());
}

}  // namespace
