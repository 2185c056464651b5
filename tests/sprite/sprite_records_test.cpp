// Sprite records, layers, links and sorting; transforms and rectangles; hit areas; and records
// that scripts have scribbled over.
#include "sprite_fixture.h"
#include "tests/support/test_random.h"

namespace {

using SpriteRecordsTest = SpriteTest;

// A new sprite goes into its layer's list behind a head record, so the first sprite's prev names
// the head and not 0. Without a source rectangle it takes the whole plane of its slot, here 16 x
// 8.
TEST_F(SpriteRecordsTest, NewSpriteDefaultsAndRefusals) {
  MakePlane(1, 16, 8);
  Sprite* s = Set(3, 10, 20, 1);
  ASSERT_NE(s, SpriteDummy());
  EXPECT_EQ(s->kind, 2);
  EXPECT_EQ(s->layer, 3);
  EXPECT_EQ(s->flags, kSpriteAlwaysRedraw);
  EXPECT_EQ(s->scale_x, 0x10000u);
  EXPECT_EQ(s->scale_y, 0x10000u);
  EXPECT_TRUE(RectEqual(s->src, RECT{0, 0, 16, 8}));
  EXPECT_EQ(s->slot, 1);
  EXPECT_EQ(s->prev.addr, Addr(SpriteLayerHead(3)));
  EXPECT_EQ(SpriteLayerHead(3)->next.addr, Addr(s));

  // The smoothing setting is read when the sprite is made: the default 0x0100 comes out as 0x0110,
  // with the smooth bit added to the caller's default flags.
  g_smoothing = 1;
  SetSpriteDefaultFlags(0x0100);
  EXPECT_EQ(Set(3, 0, 0, 1)->flags, 0x0110);
  EXPECT_EQ(CountSprites(), 2);

  const RECT src{0, 0, 4, 4};
  // Layers end at 31, so 32 and 40 fail. Slots 1024 and -1 fail even with a source rectangle. Slot
  // 5 is a valid number but holds no plane, so without a rectangle there is no size to take.
  struct Case {
    int layer, slot;
    const RECT* src;
  } refused[] = {{40, 1, nullptr}, {32, 1, nullptr}, {0, 1024, &src}, {0, -1, &src}, {0, 5, nullptr}};
  for (const Case& c : refused) {
    // A refusal returns the dummy record and not null, so callers must compare with SpriteDummy()
    // to notice it. The count checked below shows that the dummy is not counted as a sprite.
    EXPECT_EQ(SetSprite(static_cast<uint8_t>(c.layer), 2, 0, 0, c.slot, c.src, nullptr), SpriteDummy())
        << c.layer << " " << c.slot;
  }
  EXPECT_EQ(CountSprites(), 2);
  // A source rectangle needs no plane behind it.
  EXPECT_NE(Set(0, 0, 0, 5, &src), SpriteDummy());
  // Kind 0 would leave a free record in a list: the sprite starts hidden.
  EXPECT_EQ(Set(0, 0, 0, 1, nullptr, 0)->kind, 1);
}

// The given source rectangle lets the sprites do without planes. Once each record is in use the
// next call gets the dummy, and InitSprites(-1) empties the pool at once, with no draw in between.
TEST_F(SpriteRecordsTest, FullPoolGivesTheDummy) {
  const RECT src{0, 0, 1, 1};
  for (int i = 0; i < kSpritePoolSize; ++i) ASSERT_NE(Set(i % kSpriteLayers, 0, 0, 0, &src), SpriteDummy());
  EXPECT_EQ(Set(0, 0, 0, 0, &src), SpriteDummy());
  EXPECT_EQ(CountSprites(), kSpritePoolSize);
  EXPECT_EQ(InitSprites(-1), 1);
  EXPECT_EQ(CountSprites(), 0);
}

TEST_F(SpriteRecordsTest, LinksOrderTheListAndGrowTheChildArray) {
  const RECT src{0, 0, 4, 4};
  Sprite* a = Set(0, 0, 0, 0, &src);
  Sprite* b = Set(0, 0, 0, 0, &src);
  Sprite* c = Set(0, 0, 0, 0, &src);
  Sprite* other = Set(1, 0, 0, 0, &src);
  ASSERT_EQ(LinkSprite(a, b), 1);
  ASSERT_EQ(LinkSprite(a, c), 1);
  // Linking moves the child to the place right behind its parent. The list a, b, c stays as it is
  // when b is linked, then c moves in between, so the child linked last comes first. The child
  // array checked below keeps the order of linking instead: b, c, other.
  EXPECT_EQ(Layer(0), (std::vector<Sprite*>{a, c, b}));
  EXPECT_EQ(b->parent.addr, Addr(a));
  EXPECT_EQ(a->child_count, 2);
  // Across layers only the family changes.
  ASSERT_EQ(LinkSprite(a, other), 1);
  EXPECT_EQ(Layer(1), std::vector<Sprite*>{other});
  // The list's own pointers are those of a doubly linked list.
  EXPECT_EQ(c->next.addr, Addr(b));
  EXPECT_EQ(b->prev.addr, Addr(c));
  EXPECT_EQ(b->next.addr, 0u);

  // Capacity 8, then 16 at the ninth child, 32 at the seventeenth.
  auto capacity = [&] {
    // The capacity is kept in the word just before the first child, so the block itself starts at
    // children.addr - 4.
    uint32_t v = 0;
    VmLoad32(a->children.addr - 4, &v);
    return v;
  };
  EXPECT_EQ(capacity(), 8u);
  std::vector<Sprite*> kids{b, c, other};
  while (kids.size() < 17) {
    kids.push_back(Set(2, 0, 0, 0, &src));
    ASSERT_EQ(LinkSprite(a, kids.back()), 1);
    if (kids.size() == 8) {
      EXPECT_EQ(capacity(), 8u);
    }
    if (kids.size() == 9) {
      EXPECT_EQ(capacity(), 16u);
    }
  }
  EXPECT_EQ(capacity(), 32u);
  // The array has been moved to a larger block twice by now; the addresses must have come along in
  // their old order.
  for (size_t i = 0; i < kids.size(); ++i) {
    uint32_t v;
    ASSERT_TRUE(VmLoad32(a->children.addr + 4 * static_cast<uint32_t>(i), &v));
    EXPECT_EQ(v, Addr(kids[i]));
  }
  // Unlinking closes the gap.
  EXPECT_EQ(UnlinkSprite(c), 1);
  // Seventeen children less one. The child loses its parent address as well, so both ends of the
  // link are cleared.
  EXPECT_EQ(a->child_count, 16);
  EXPECT_EQ(c->parent.addr, 0u);
  EXPECT_EQ(UnlinkSprite(nullptr), 0);
}

TEST_F(SpriteRecordsTest, CyclesAndFreeRecordsAreRefused) {
  const RECT src{0, 0, 4, 4};
  Sprite* a = Set(0, 0, 0, 0, &src);
  Sprite* b = Set(0, 0, 0, 0, &src);
  Sprite* c = Set(0, 0, 0, 0, &src);
  ASSERT_EQ(LinkSprite(a, b), 1);
  ASSERT_EQ(LinkSprite(b, c), 1);
  ::testing::internal::CaptureStderr();
  // With a above b above c, making a the child of c would close a ring, and a sprite under itself
  // is the shortest ring. Both are refused with a message on stderr, captured here so that its
  // text can be checked for the function's name.
  EXPECT_EQ(LinkSprite(a, a), 0);
  EXPECT_EQ(LinkSprite(c, a), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("LinkSprite"), std::string::npos);
  // The refused calls left the family as it was: a is still a root.
  EXPECT_EQ(GetSpriteParent(a), nullptr);
  EXPECT_EQ(LinkSprite(nullptr, a), 0);
  // A free pool record (never set) cannot join a family.
  EXPECT_EQ(LinkSprite(a, SpritePoolRecord(100)), 0);
  // The dummy may hold children; they stay in their lists.
  ASSERT_EQ(LinkSprite(SpriteDummy(), c), 1);
  // c was a child of b until now, so linking it again replaces the old parent and needs no
  // unlinking first.
  EXPECT_EQ(GetSpriteParent(c), SpriteDummy());
}

// ResetSprite only hides a family and marks it for removal; the records go back to the pool in the
// next DrawSprites, which still needs them to restore their areas. Hit areas are released at once.
// The family a, b, c spans layers 0 and 1 to show that the reset follows links and not layers.
TEST_F(SpriteRecordsTest, ResetTakesTheFamilyAndItsAreasAndDrawFreesThem) {
  MakePlane(0, 32, 32);
  const RECT src{0, 0, 4, 4};
  Sprite* a = Set(0, 0, 0, 0, &src);
  Sprite* b = Set(0, 0, 0, 0, &src);
  Sprite* c = Set(1, 0, 0, 0, &src);
  Sprite* keep = Set(0, 0, 0, 0, &src);
  LinkSprite(a, b);
  LinkSprite(b, c);
  HitArea* ha = SetHitArea(0, 1, a, nullptr, 0);
  HitArea* hc = SetHitArea(0, 1, c, nullptr, 0);
  ASSERT_EQ(ResetSprite(a), 1);
  for (Sprite* s : {a, b, c}) {
    EXPECT_EQ(s->kind, 1);
    EXPECT_TRUE(s->flags & kSpriteRemovePending);
  }
  EXPECT_EQ(a->children.addr, 0u);
  EXPECT_EQ(a->child_count, 0);
  // A prev address of 0 marks an area that is in no group list, since a listed one has at least
  // the group's head before it.
  EXPECT_EQ(ha->prev.addr, 0u);
  EXPECT_EQ(hc->prev.addr, 0u);
  EXPECT_EQ(a->hit_areas.addr, 0u);
  // Resetting a pending sprite again succeeds and changes nothing, while a released hit area
  // reports 0. The count below is still 4 because the three reset sprites wait for the draw.
  EXPECT_EQ(ResetSprite(a), 1);
  EXPECT_EQ(ResetHitArea(ha), 0);
  EXPECT_EQ(CountSprites(), 4);
  // The next draw frees them, in layers of its mask or not.
  ASSERT_EQ(DrawSprites(1, nullptr), 1);
  // Mask 1 draws layer 0 only, yet c in layer 1 is freed too. Only keep is left.
  EXPECT_EQ(CountSprites(), 1);
  EXPECT_EQ(Layer(0), std::vector<Sprite*>{keep});
  EXPECT_TRUE(Layer(1).empty());
  // A stale pointer to a freed record does not take it out of the pool.
  EXPECT_EQ(ResetSprite(c), 1);
  EXPECT_EQ(c->kind, 0);
  // The pool hands a's record out again, so from here on the old pointer a names the new sprite.
  EXPECT_EQ(Set(0, 0, 0, 0, &src), a);
  EXPECT_EQ(ResetSprite(nullptr), 0);

  // A layer mask resets only its layers; -1 also clears the origins.
  Sprite* d = Set(5, 0, 0, 0, &src);
  SetSpriteLayerOrigin(-1, 3, 4);
  // With a layer mask the sprites are only marked and wait for a draw. With -1, below, the pool is
  // empty at once and the layer origins, set to (3, 4) just above, return to 0.
  EXPECT_EQ(InitSprites(1 << 5), 1);
  EXPECT_TRUE(d->flags & kSpriteRemovePending);
  EXPECT_EQ(keep->flags & kSpriteRemovePending, 0);
  EXPECT_EQ(InitSprites(-1), 1);
  EXPECT_EQ(CountSprites(), 0);
  EXPECT_EQ(g_sprite_layer_origins[31].x, 0);
}

TEST_F(SpriteRecordsTest, SortIsStableOnKeysFromTheChainAndPriority) {
  const RECT src{0, 0, 4, 4};
  // Flag 1 sorts by y, flag 2 by priority, and with both the priority decides only between equal
  // y. In the third case records 2 and 3 have y 0 and priorities 9 and 1, so 3 comes before 2;
  // records 0 and 1 follow with y 1 and priorities 0 and 7. The order is 3, 2, 0, 1. In the first
  // case records 1 and 2 tie and keep their order.
  struct Case {
    int flags;
    std::vector<int> y, priority;
    std::vector<int> order;  // indexes of the records after the sort
  } cases[] = {
      {1, {5, 3, 3, 1}, {0, 0, 0, 0}, {3, 1, 2, 0}},
      {2, {0, 0, 0, 0}, {5, 3, 3, 1}, {3, 1, 2, 0}},
      {3, {1, 1, 0, 0}, {0, 7, 9, 1}, {3, 2, 0, 1}},
      {0, {5, 3, 3, 1}, {5, 3, 3, 1}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    InitSprites(-1);
    std::vector<Sprite*> s;
    for (size_t i = 0; i < c.y.size(); ++i) {
      s.push_back(Set(4, 0, c.y[i], 0, &src));
      s.back()->priority = c.priority[i];
    }
    ASSERT_EQ(SortSprites(1 << 4, c.flags), 1);
    std::vector<Sprite*> want;
    for (int i : c.order) want.push_back(s[static_cast<size_t>(i)]);
    EXPECT_EQ(Layer(4), want) << "flags " << c.flags;
    // The sort must also write the new order into the link fields of the records, from the head's
    // next to the 0 behind the last sprite.
    EXPECT_EQ(SpriteLayerHead(4)->next.addr, Addr(want[0]));
    EXPECT_EQ(want.back()->next.addr, 0u);
  }
  // With flag 1 a child's key adds its parent's y (each with its own shift).
  InitSprites(-1);
  Sprite* parent = Set(4, 0, 160, 0, &src);
  parent->shift = 4;  // pixel y 10
  Sprite* child = Set(4, 0, -5, 0, &src);
  Sprite* lone = Set(4, 0, 20, 0, &src);
  LinkSprite(lone, parent);  // keys: lone 20, parent 10 + 20, child -5 + 10 + 20
  LinkSprite(parent, child);
  ASSERT_EQ(Layer(4), (std::vector<Sprite*>{lone, parent, child}));
  SortSprites(-1, 1);
  // The keys are lone 20, child 25 and parent 30, so the sort puts the child before its parent
  // although linking had placed it behind.
  EXPECT_EQ(Layer(4), (std::vector<Sprite*>{lone, child, parent}));
}

TEST_F(SpriteRecordsTest, BackgroundAndLayerSettings) {
  MakePlane(0, 40, 30);
  MakePlane(2, 20, 10);
  // The setter returns the background it replaces, which is 0 after SetUp. The new background's
  // area, 20 x 10, becomes both the changed rectangle and an entry in the dirty table.
  EXPECT_EQ(SetSpriteBackground(2), 0);
  EXPECT_TRUE(RectEqual(g_sprite_changed_rect, RECT{0, 0, 20, 10}));
  EXPECT_EQ(g_dirty_rect_count, 1);
  EXPECT_EQ(SetSpriteBackgroundOrigin(3, 4), 1);
  EXPECT_EQ(g_sprite_background_origin.x, 3);
  // Slot 2000 has no plane but is stored and reported as given. The change also puts the origin
  // back to (0, 0), empties the dirty table and marks the whole 40 x 30 page as changed, which the
  // next draw reports even with no sprite to paint.
  EXPECT_EQ(SetSpriteBackground(2000), 2);
  EXPECT_EQ(GetSpriteBackground(), 2000);
  EXPECT_EQ(g_sprite_background_origin.y, 0);
  EXPECT_EQ(g_dirty_rect_count, 0);
  EXPECT_TRUE(RectEqual(g_sprite_changed_rect, RECT{0, 0, 40, 30}));
  RECT out;
  ASSERT_EQ(DrawSprites(-1, &out), 1);
  EXPECT_TRUE(RectEqual(out, RECT{0, 0, 40, 30}));
  EXPECT_EQ(SetSpriteDefaultFlags(0x1234), kSpriteAlwaysRedraw);
  EXPECT_EQ(SetSpriteDefaultFlags(kSpriteAlwaysRedraw), 0x1234);
  // The mask 0x5 has bits 0 and 2, so layer 2 gets the new origin and layer 1 keeps 0.
  EXPECT_EQ(SetSpriteLayerOrigin(0x5, 7, 8), 1);
  EXPECT_EQ(g_sprite_layer_origins[2].x, 7);
  EXPECT_EQ(g_sprite_layer_origins[1].x, 0);
}

// Transforms: the worked examples of the placement rules.
TEST_F(SpriteRecordsTest, TransformsAndRectangles) {
  // The position is shifted first, then the layer origin and the sprite's own origin are taken
  // off: 160 >> 4 is 10, less 3 is 7. Scales are 16.16 fixed point, so 0x8000 makes 64 pixels 32.
  // The angle 512 is a quarter turn. It leaves dest unturned at (68, 34, 132, 66), while bounds
  // swaps the 64 x 32 size around (100, 50): 100 - 16 = 84 and 50 - 32 = 18.
  struct Case {
    const char* name;
    RECT src;
    int x, y, shift, ox, oy;
    uint32_t sx, sy;
    int angle;
    POINT layer_origin;
    RECT dest, bounds;
  } cases[] = {
      {"plain", {0, 0, 64, 32}, 100, 50, 0, 0, 0, 0x10000, 0x10000, 0, {0, 0}, {100, 50, 164, 82}, {100, 50, 164, 82}},
      {"shift", {0, 0, 2, 2}, 160, 0, 4, 0, 0, 0x10000, 0x10000, 0, {0, 0}, {10, 0, 12, 2}, {10, 0, 12, 2}},
      {"shift and layer origin",
       {0, 0, 2, 2},
       160,
       0,
       4,
       0,
       0,
       0x10000,
       0x10000,
       0,
       {3, 0},
       {7, 0, 9, 2},
       {7, 0, 9, 2}},
      {"odd width", {0, 0, 5, 5}, 100, 0, 0, 0, 0, 0x10000, 0x10000, 0, {0, 0}, {100, 0, 105, 5}, {100, 0, 105, 5}},
      {"origin", {0, 0, 64, 32}, 100, 50, 0, 32, 16, 0x10000, 0x10000, 0, {0, 0}, {68, 34, 132, 66}, {68, 34, 132, 66}},
      {"half", {0, 0, 64, 32}, 0, 0, 0, 0, 0, 0x8000, 0x10000, 0, {0, 0}, {0, 0, 32, 32}, {0, 0, 32, 32}},
      {"double", {0, 0, 64, 32}, 0, 0, 0, 0, 0, 0x20000, 0x10000, 0, {0, 0}, {0, 0, 128, 32}, {0, 0, 128, 32}},
      {"quarter turn",
       {0, 0, 64, 32},
       100,
       50,
       0,
       32,
       16,
       0x10000,
       0x10000,
       512,
       {0, 0},
       {68, 34, 132, 66},
       {84, 18, 116, 82}},
  };
  for (const Case& c : cases) {
    InitSprites(-1);
    // The layer origin has to be set after InitSprites(-1), which clears it.
    SetSpriteLayerOrigin(1, c.layer_origin.x, c.layer_origin.y);
    Sprite* s = Set(0, c.x, c.y, 0, &c.src);
    s->shift = static_cast<uint8_t>(c.shift);
    s->origin_x = c.ox;
    s->origin_y = c.oy;
    s->scale_x = c.sx;
    s->scale_y = c.sy;
    s->angle = static_cast<uint16_t>(c.angle);
    RECT r;
    ASSERT_EQ(GetSpriteRect(s, &r), 1);
    EXPECT_TRUE(RectEqual(r, c.dest)) << c.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_TRUE(RectEqual(s->dest, RECT{})) << c.name << ": sp_rect leaves the stored rectangles alone";
    UpdateSpriteBounds(s);
    EXPECT_TRUE(RectEqual(s->dest, c.dest)) << c.name;
    EXPECT_TRUE(RectEqual(s->bounds, c.bounds)) << c.name << ": " << s->bounds.left << "," << s->bounds.top << ","
                                                << s->bounds.right << "," << s->bounds.bottom;
  }
  // Record 0 still holds the last case, the turned sprite, because the pool was emptied before
  // each case. The result is 16.16 fixed point, hence the shifts.
  FixedPoint centre = ComputeSpriteCentre(SpritePoolRecord(0));
  EXPECT_EQ(centre.x >> 16, 100);
  EXPECT_EQ(centre.y >> 16, 50);
  EXPECT_EQ(GetSpriteRect(nullptr, nullptr), 0);
}

// A child's position is turned and scaled by its parent. The root stands at (105, 55) less the
// layer origin (5, 5), so at (100, 50). A quarter turn sends the child's (10, 0) up the page to
// (100, 40); a parent scale of 2 sends it to (120, 50).
TEST_F(SpriteRecordsTest, ChildrenTakeTheParentsFrame) {
  const RECT src{0, 0, 2, 2};
  struct Case {
    const char* name;
    uint32_t parent_scale;
    int parent_angle;
    POINT want;  // child's origin point on the page
    uint32_t world_scale;
    int world_angle;
  } cases[] = {
      {"turned", 0x10000, 512, {100, 40}, 0x10000, 512 + 16},
      {"scaled", 0x20000, 0, {120, 50}, 0x10000, 16},
  };
  for (const Case& c : cases) {
    InitSprites(-1);
    SetSpriteLayerOrigin(-1, 5, 5);  // roots only
    Sprite* root = Set(0, 105, 55, 0, &src);
    root->scale_x = root->scale_y = c.parent_scale;
    root->angle = static_cast<uint16_t>(c.parent_angle);
    Sprite* child = Set(0, 10, 0, 0, &src);
    // Under the doubled parent the child is halved, so the product is 0x10000 again and shows that
    // scales multiply. Angles add: 512 + 16.
    child->scale_x = child->scale_y = c.parent_scale == 0x10000 ? 0x10000 : 0x8000;
    child->angle = 16;
    LinkSprite(root, child);
    // Working out the child also fills in the world fields of its parent, which the last check of
    // the loop reads from the root.
    FixedPoint p = ComputeSpriteWorld(child);
    EXPECT_EQ(p.x >> 16, c.want.x) << c.name;
    EXPECT_EQ(p.y >> 16, c.want.y) << c.name;
    EXPECT_EQ(child->world_scale_x, c.world_scale) << c.name;
    EXPECT_EQ(child->world_angle, c.world_angle) << c.name;
    EXPECT_EQ(root->world_angle, c.parent_angle) << c.name;
  }
}

// The comparisons are strict, so rectangles that share only an edge do not overlap. An empty
// rectangle gets no special treatment: (5, 5, 5, 5) lies strictly between the edges of (0, 0, 10,
// 10) and counts as overlapping. Callers that want empty ones left out must test for that
// themselves.
TEST_F(SpriteRecordsTest, RectsOverlapIgnoresSharedEdges) {
  struct Case {
    RECT a, b;
    int want;
  } cases[] = {
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 0}, {{0, 0, 10, 10}, {0, 10, 10, 20}, 0},
      {{0, 0, 10, 10}, {9, 9, 20, 20}, 1},  {{0, 0, 10, 10}, {5, 5, 5, 5}, 1},  // empty, strictly inside
      {{0, 0, 10, 10}, {-5, -5, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RectsOverlap(&c.a, &c.b), c.want);
    EXPECT_EQ(RectsOverlap(&c.b, &c.a), c.want);
  }
}

// Hit areas.
TEST_F(SpriteRecordsTest, HitAreaPlacementAndTests) {
  MakePlane(1, 16, 16);
  Sprite* s = Set(0, 100, 50, 1);
  s->origin_x = s->origin_y = 8;
  HitArea* whole = SetHitArea(0, 1, s, nullptr, 77);
  ASSERT_NE(whole, nullptr);
  // Without a rectangle the area is the sprite's whole source, 16 x 16, placed with its origin:
  // 100 - 8 = 92 and 50 - 8 = 42.
  EXPECT_TRUE(RectEqual(HitAreaPageRect(whole), RECT{92, 42, 108, 58}));
  EXPECT_EQ(whole->value, 77);
  EXPECT_EQ(whole->sprite.addr, Addr(s));
  EXPECT_EQ(s->hit_areas.addr, Addr(whole));

  Sprite* child = Set(0, 10, 0, 1);
  LinkSprite(s, child);
  const RECT small{0, 0, 4, 4};
  HitArea* ca = SetHitArea(1, 1, child, &small, 0);
  // The child's (10, 0) counts from the corner of the parent's image at (92, 42) and not from its
  // origin point (100, 50), which gives (102, 42).
  EXPECT_TRUE(RectEqual(HitAreaPageRect(ca), RECT{102, 42, 106, 46}));

  // Point tests: the left and top edges are inside, the right and bottom outside.
  struct PointCase {
    // The mask has one bit for each group. The point (103, 43) lies in both areas: with -1 the
    // lower group wins and whole is found, mask 2 asks group 1 alone and finds ca, and mask 4 asks
    // group 2, which is empty.
    int x, y, mask;
    HitArea* want;
  } points[] = {
      {92, 42, -1, whole},  {107, 57, -1, whole}, {108, 50, -1, nullptr}, {100, 58, -1, nullptr},
      {103, 43, -1, whole}, {103, 43, 2, ca},     {103, 43, 4, nullptr},
  };
  for (const PointCase& c : points)
    EXPECT_EQ(HitTestPoint(c.x, c.y, c.mask), c.want) << c.x << "," << c.y << " " << c.mask;

  // hit_check finds another area, never itself; touching edges do not hit.
  EXPECT_EQ(CheckHitArea(whole), nullptr);  // whole tests group 0 only, where it stands alone
  // An area's mask names the groups it looks in, whatever group it is in itself: ca stays in group
  // 1 and now looks in group 0, where it meets whole.
  ca->mask = 1;
  EXPECT_EQ(CheckHitArea(ca), whole);
  const RECT beside{108, 42, 120, 58};
  HitArea* b = SetHitArea(2, 1, nullptr, &beside, 0);
  EXPECT_EQ(CheckHitArea(b), nullptr);
  // A hidden sprite's areas are not found; mask 0 switches an area off.
  s->kind = 1;
  EXPECT_EQ(HitTestPoint(100, 50, -1), nullptr);
  s->kind = 2;
  // Mask 0 works both ways: the area is no longer found by others, and it finds nothing itself.
  whole->mask = 0;
  EXPECT_EQ(HitTestPoint(100, 50, 1), nullptr);
  EXPECT_EQ(CheckHitArea(whole), nullptr);
  // An area without sprite and rectangle is (0, 0, 0, 0): no point inside, yet inside a rectangle.
  HitArea* empty = SetHitArea(3, 1, nullptr, nullptr, 0);
  EXPECT_EQ(HitTestPoint(0, 0, 8), nullptr);
  const RECT around{-1, -1, 1, 1};
  // The strict edge comparison puts 0 between -1 and 1, so this empty area is hit by a rectangle
  // although no point can hit it.
  EXPECT_EQ(HitTestRect(&around, 8), empty);
  EXPECT_EQ(HitTestRect(nullptr, -1), nullptr);
}

TEST_F(SpriteRecordsTest, HitGroupsOrderAndPool) {
  const RECT r{0, 0, 10, 10};
  HitArea* g3 = SetHitArea(3, 1, nullptr, &r, 0);
  HitArea* g1 = SetHitArea(1, 1, nullptr, &r, 0);
  HitArea* g1b = SetHitArea(1, 1, nullptr, &r, 0);
  // Mask 0x0a asks groups 1 and 3. The lower group comes first although g3 was made earlier, and
  // within group 1 the older area g1 comes before g1b.
  EXPECT_EQ(HitTestPoint(5, 5, 0x0a), g1);
  EXPECT_EQ(HitTestPoint(5, 5, 0x08), g3);
  EXPECT_EQ(SetHitArea(32, 1, nullptr, &r, 0), nullptr);
  EXPECT_EQ(SetHitArea(-1, 1, nullptr, &r, 0), nullptr);
  EXPECT_EQ(ResetHitArea(g1), 1);
  EXPECT_EQ(ResetHitArea(g1), 0);
  EXPECT_EQ(ResetHitArea(nullptr), 0);
  EXPECT_EQ(HitTestPoint(5, 5, 0x0a), g1b);
  // Releasing g1 joins its neighbours, so g1b now follows the group's head directly.
  EXPECT_EQ(HitGroupHead(1)->next.addr, Addr(g1b));
  EXPECT_EQ(g1b->prev.addr, Addr(HitGroupHead(1)));
  // Fill the pool: the 1025th live area is refused.
  for (int i = 2; i < kHitPoolSize; ++i) ASSERT_NE(SetHitArea(i % 32, 1, nullptr, &r, 0), nullptr) << i;
  EXPECT_EQ(SetHitArea(0, 1, nullptr, &r, 0), nullptr);
  EXPECT_EQ(InitHitAreas(1 << 3), 1);
  // Unlike sprites, hit areas are released at once here, so the pool has room again for the last
  // call.
  EXPECT_EQ(g3->prev.addr, 0u);
  EXPECT_EQ(HitTestPoint(5, 5, 0x08), nullptr);
  EXPECT_NE(SetHitArea(0, 1, nullptr, &r, 0), nullptr);
}

// A script may overwrite any field. The engine follows its own links, so garbage and cycles in the
// records neither crash nor hang it, and its next change writes true values back.
TEST_F(SpriteRecordsTest, ScribbledLinksAreNotFollowed) {
  MakePlane(0, 32, 32);
  const RECT src{0, 0, 4, 4};
  Sprite* a = Set(0, 0, 0, 0, &src);
  Sprite* b = Set(0, 0, 0, 0, &src);
  Sprite* c = Set(0, 0, 0, 0, &src);
  LinkSprite(a, b);
  HitArea* h = SetHitArea(0, 1, b, nullptr, 0);
  // The fields now hold rings, addresses that lead nowhere, a huge child count and a layer out of
  // range. The lists were built before this, so what the engine answers below can only come from
  // links it keeps outside the records.
  for (Sprite* s : {a, b, c}) {
    s->next.addr = Addr(s);  // cycles
    s->prev.addr = 0xDEAD0000;
    s->parent.addr = Addr(c);
    s->children.addr = 0x40;
    s->child_count = 1000000;
    s->hit_areas.addr = 0x7FFFFFF0;
    s->dirty.addr = Addr(s);
    s->layer = 200;
  }
  h->next.addr = Addr(h);
  h->next_of_sprite.addr = Addr(h);
  h->sprite.addr = 12345;
  h->group = 99;

  RECT out;
  EXPECT_EQ(DrawSprites(-1, &out), 1);
  EXPECT_EQ(SortSprites(-1, 3), 1);
  // The area is still placed by sprite b at (0, 0, 4, 4) and found in group 0, although its own
  // fields name sprite 12345 and group 99.
  EXPECT_EQ(HitTestPoint(1, 1, -1), h);
  EXPECT_EQ(CheckHitArea(h), nullptr);
  EXPECT_EQ(Layer(0).size(), 3u);
  EXPECT_EQ(GetSpriteParent(b), a);
  EXPECT_EQ(GetSpriteParent(a), nullptr);
  RECT r;
  EXPECT_EQ(GetSpriteRect(b, &r), 1);
  // Linking c under b would not be a cycle whatever the records say.
  EXPECT_EQ(LinkSprite(b, c), 1);
  EXPECT_EQ(c->parent.addr, Addr(b));
  // The link wrote the true count over the 1000000, as it wrote c's true parent address.
  EXPECT_EQ(b->child_count, 1);
  // The real family is now a, b, c in one chain, so this one reset takes all three, and the draw
  // below empties the pool.
  EXPECT_EQ(ResetSprite(a), 1);
  EXPECT_EQ(h->prev.addr, 0u);
  EXPECT_EQ(DrawSprites(-1, nullptr), 1);
  EXPECT_EQ(CountSprites(), 0);
  EXPECT_TRUE(Layer(0).empty());
}

TEST_F(SpriteRecordsTest, ScriptFreedRecordsAndChildArrays) {
  MakePlane(0, 32, 32);
  const RECT src{0, 0, 4, 4};
  Sprite* a = Set(0, 0, 0, 0, &src);
  Sprite* b = Set(0, 0, 0, 0, &src);
  // A listed record marked free by a script is not handed out again, and the next draw frees it.
  b->kind = 0;
  Sprite* c = Set(0, 0, 0, 0, &src);
  // b is still in its layer's list, so its record is not free for the pool even though its kind
  // says so.
  EXPECT_NE(c, b);
  EXPECT_EQ(Layer(0).size(), 3u);
  DrawSprites(1, nullptr);
  EXPECT_EQ(Layer(0), (std::vector<Sprite*>{a, c}));
  // A child array the script freed is not reallocated: the engine takes a fresh one.
  LinkSprite(a, c);
  // The block starts at the capacity word, 4 bytes before the first child, and that is the address
  // the arena knows.
  ArenaFree(a->children.addr - 4);
  Sprite* d = Set(0, 0, 0, 0, &src);
  ASSERT_EQ(LinkSprite(a, d), 1);
  EXPECT_EQ(a->child_count, 2);
  uint32_t second;
  ASSERT_TRUE(VmLoad32(a->children.addr + 4, &second));
  EXPECT_EQ(second, Addr(d));
}

}  // namespace

namespace {

// Random operations mixed with random writes into every field of the records, as a careless or
// hostile script could make them: nothing may crash or hang, and the engine's own links stay a
// forest of lists and trees.
TEST_F(SpriteRecordsTest, RandomOperationsAndScribbles) {
  MakePlane(0, 96, 64);
  MakePlane(1, 16, 16);
  test_support::TestRandom rnd(2024);
  std::vector<Sprite*> sprites;
  std::vector<HitArea*> areas;
  // The vector keeps pointers to freed and reused records and to the dummy, so the calls are given
  // stale sprites as well. Before the first sprite it yields null.
  auto any_sprite = [&]() -> Sprite* {
    return sprites.empty() ? nullptr : sprites[rnd.Below(static_cast<uint32_t>(sprites.size()))];
  };
  for (int step = 0; step < 3000; ++step) {
    switch (rnd.Below(12)) {
      case 0:
      case 1: {
        const RECT src{0, 0, static_cast<int32_t>(rnd.Below(20)), static_cast<int32_t>(rnd.Below(20))};
        // Slot 2 has no plane, so a call without a rectangle is refused there and the dummy joins
        // the vector. Width and height can be 0.
        sprites.push_back(SetSprite(static_cast<uint8_t>(rnd.Below(4)), static_cast<uint8_t>(rnd.Below(3)),
                                    static_cast<int>(rnd.Below(120)) - 10, static_cast<int>(rnd.Below(90)) - 10,
                                    static_cast<int>(rnd.Below(3)), rnd.Below(2) ? &src : nullptr, nullptr));
        break;
      }
      case 2: ResetSprite(any_sprite()); break;
      case 3: LinkSprite(any_sprite(), any_sprite()); break;
      case 4: UnlinkSprite(any_sprite()); break;
      case 5: DrawSprites(static_cast<int>(rnd.Below(2)) ? -1 : 0x5, nullptr); break;
      case 6: SortSprites(-1, static_cast<int>(rnd.Below(4))); break;
      case 7: {
        const RECT r{0, 0, static_cast<int32_t>(rnd.Below(30)), static_cast<int32_t>(rnd.Below(30))};
        // Groups run from 0 to 32, so 32 is refused now and then, and only areas really made are
        // remembered.
        if (HitArea* a = SetHitArea(static_cast<int>(rnd.Below(33)), rnd.Below(4),
                                    rnd.Below(2) ? any_sprite() : nullptr, rnd.Below(2) ? &r : nullptr, 0))
          areas.push_back(a);
        break;
      }
      case 8:
        if (!areas.empty()) ResetHitArea(areas[rnd.Below(static_cast<uint32_t>(areas.size()))]);
        break;
      case 9: {
        HitTestPoint(static_cast<int>(rnd.Below(100)), static_cast<int>(rnd.Below(80)), -1);
        if (!areas.empty()) CheckHitArea(areas[rnd.Below(static_cast<uint32_t>(areas.size()))]);
        break;
      }
      case 10: {
        // A random word of a random sprite record (the pointers included).
        if (Sprite* s = any_sprite()) {
          // Half of the writes are plain noise. The others are an address 0 to 28 bytes into a
          // sprite record, which looks like a good link and so tests more than noise can.
          uint32_t word = rnd.Below(2) ? rnd.state : Addr(any_sprite()) + rnd.Below(8) * 4;
          std::memcpy(reinterpret_cast<uint8_t*>(s) + 4 * rnd.Below(36), &word, 4);
        }
        break;
      }
      default: {
        if (!areas.empty()) {
          HitArea* a = areas[rnd.Below(static_cast<uint32_t>(areas.size()))];
          // The area's own address, written into one of its link fields, makes a ring of one.
          uint32_t word = rnd.Below(2) ? rnd.state : Addr(a);
          std::memcpy(reinterpret_cast<uint8_t*>(a) + 4 * rnd.Below(11), &word, 4);
        }
        break;
      }
    }
  }
  int listed = 0;
  for (int layer = 0; layer < kSpriteLayers; ++layer) listed += static_cast<int>(Layer(layer).size());
  EXPECT_LE(listed, kSpritePoolSize);
  for (int i = 0; i < kSpritePoolSize; ++i) {
    int depth = 0;
    // The depth limit ends the walk if the parents form a ring: depth then reaches kSpritePoolSize
    // + 1 and the check fails instead of the test hanging.
    for (Sprite* p = GetSpriteParent(SpritePoolRecord(i)); p && depth <= kSpritePoolSize; p = GetSpriteParent(p))
      ++depth;
    EXPECT_LE(depth, kSpritePoolSize);
  }
  EXPECT_EQ(InitSprites(-1), 1);
  EXPECT_EQ(CountSprites(), 0);
  EXPECT_EQ(HitTestPoint(5, 5, -1), nullptr);
}

}  // namespace
