// Sprite placement up the parent chain in 16.16 fixed point, the image centre, the destination and
// bounding rectangles, and the overlap test of dirty and hit areas. All integer arithmetic with
// 32-bit wrap-around: the results decide which pixels are touched.
#include "graphics/core/math_tables.h"
#include "graphics/sprite/sprite.h"
#include "graphics/sprite/sprite_links.h"

using namespace sprite_detail;

namespace {

int32_t Sine(uint32_t a) { return g_sine_table[a & 2047]; }
int32_t Cosine(uint32_t a) { return g_sine_table[(a + 512) & 2047]; }

// (v * scale) >> bits for a signed length and an unsigned 16.16 scale, kept in 32 bits.
int32_t ScaleSigned(int32_t v, uint32_t scale, int bits) {
  return static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(v) * static_cast<int64_t>(scale)) >> bits));
}

int32_t PixelOf(int32_t v, uint8_t shift) { return v >> (shift & 31); }

// The layer whose origin a root sprite uses: the list that holds it, else its own field.
int OriginLayer(const Sprite* s, int index) {
  if (index != kNone && g_links[index].layer != kNone) return g_links[index].layer;
  return s->layer < kSpriteLayers ? s->layer : kNone;
}

struct Extent {
  int32_t w, h;
  uint32_t sw, sh;  // scaled size
};
Extent ScaledExtent(const Sprite* s) {
  Extent e;
  e.w = WrapSub(s->src.right, s->src.left);
  e.h = WrapSub(s->src.bottom, s->src.top);
  e.sw = (static_cast<uint32_t>(e.w) * s->world_scale_x) >> 16;
  e.sh = (static_cast<uint32_t>(e.h) * s->world_scale_y) >> 16;
  return e;
}

// A rectangle of size (w, h) centred on (cx, cy), halves truncated toward zero.
RECT CentredRect(int32_t cx, int32_t cy, int32_t w, int32_t h) {
  RECT r;
  r.left = WrapSub(cx, w / 2);
  r.top = WrapSub(cy, h / 2);
  r.right = WrapAdd(r.left, w);
  r.bottom = WrapAdd(r.top, h);
  return r;
}

}  // namespace

FixedPoint ComputeSpriteWorld(Sprite* sprite) {
  // The chain from the root down; the engine's own parent links are acyclic and at most one
  // record deep per pool entry.
  Sprite* chain[kSpriteIndices + 1];
  int n = 0;
  chain[n++] = sprite;
  int root_index = SpriteIndex(sprite);
  if (root_index != kNone) {
    for (int i = g_links[root_index].parent; i != kNone && n <= kSpriteIndices; i = g_links[i].parent) {
      chain[n++] = SpriteByIndex(i);
      root_index = i;
    }
  }

  Sprite* root = chain[n - 1];
  uint32_t wx = root->scale_x, wy = root->scale_y;
  uint16_t wa = root->angle;
  int32_t ox = 0, oy = 0;
  if (int layer = OriginLayer(root, root_index); layer != kNone) {
    ox = g_sprite_layer_origins[layer].x;
    oy = g_sprite_layer_origins[layer].y;
  }
  uint32_t x = (static_cast<uint32_t>(PixelOf(root->x, root->shift)) - static_cast<uint32_t>(ox)) << 16;
  uint32_t y = (static_cast<uint32_t>(PixelOf(root->y, root->shift)) - static_cast<uint32_t>(oy)) << 16;
  root->world_scale_x = wx;
  root->world_scale_y = wy;
  root->world_angle = wa;
  for (int k = n - 2; k >= 0; --k) {
    Sprite* s = chain[k];
    const uint32_t lx = static_cast<uint32_t>(ScaleSigned(PixelOf(s->x, s->shift), wx, 16));
    const uint32_t ly = static_cast<uint32_t>(ScaleSigned(PixelOf(s->y, s->shift), wy, 16));
    const uint32_t c = static_cast<uint32_t>(Cosine(wa)), sn = static_cast<uint32_t>(Sine(wa));
    x += lx * c + ly * sn;
    y += ly * c - lx * sn;
    if (s->scale_x != 0x10000) wx = static_cast<uint32_t>((static_cast<uint64_t>(wx) * s->scale_x) >> 16);
    if (s->scale_y != 0x10000) wy = static_cast<uint32_t>((static_cast<uint64_t>(wy) * s->scale_y) >> 16);
    wa = static_cast<uint16_t>(wa + s->angle);
    s->world_scale_x = wx;
    s->world_scale_y = wy;
    s->world_angle = wa;
  }
  return FixedPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)};
}

FixedPoint ComputeSpriteCentre(Sprite* sprite) {
  FixedPoint p = ComputeSpriteWorld(sprite);
  const Extent e = ScaledExtent(sprite);
  const int32_t ow = static_cast<int32_t>(static_cast<uint32_t>(e.w) - 2u * static_cast<uint32_t>(sprite->origin_x));
  const int32_t oh = static_cast<int32_t>(static_cast<uint32_t>(e.h) - 2u * static_cast<uint32_t>(sprite->origin_y));
  const uint32_t a = static_cast<uint32_t>(ScaleSigned(ow, sprite->world_scale_x, 17));
  const uint32_t b = static_cast<uint32_t>(ScaleSigned(oh, sprite->world_scale_y, 17));
  const uint32_t c = static_cast<uint32_t>(Cosine(sprite->world_angle)),
                 s = static_cast<uint32_t>(Sine(sprite->world_angle));
  p.x = static_cast<int32_t>(static_cast<uint32_t>(p.x) + a * c + b * s);
  p.y = static_cast<int32_t>(static_cast<uint32_t>(p.y) + b * c - a * s);
  return p;
}

namespace {
RECT DestRect(Sprite* sprite, int32_t* cx, int32_t* cy, Extent* e) {
  FixedPoint p = ComputeSpriteCentre(sprite);
  *cx = p.x >> 16;
  *cy = p.y >> 16;
  *e = ScaledExtent(sprite);
  return CentredRect(*cx, *cy, static_cast<int32_t>(e->sw), static_cast<int32_t>(e->sh));
}
}  // namespace

void UpdateSpriteBounds(Sprite* sprite) {
  int32_t cx, cy;
  Extent e;
  sprite->dest = DestRect(sprite, &cx, &cy, &e);
  if ((sprite->world_angle & 2047) == 0) {
    sprite->bounds = sprite->dest;
    return;
  }
  const int32_t c = Cosine(sprite->world_angle), s = Sine(sprite->world_angle);
  auto mag = [](int32_t f, uint32_t v) {
    const int32_t p = static_cast<int32_t>(static_cast<uint32_t>(f) * v);
    return p < 0 ? 0u - static_cast<uint32_t>(p) : static_cast<uint32_t>(p);
  };
  const int32_t bw = static_cast<int32_t>(mag(c, e.sw) + mag(s, e.sh) + 0x8000u) >> 16;
  const int32_t bh = static_cast<int32_t>(mag(s, e.sw) + mag(c, e.sh) + 0x8000u) >> 16;
  sprite->bounds = CentredRect(cx, cy, bw, bh);
}

int GetSpriteRect(Sprite* sprite, RECT* out) {
  if (!sprite || !out) return 0;
  int32_t cx, cy;
  Extent e;
  *out = DestRect(sprite, &cx, &cy, &e);
  return 1;
}

int RectsOverlap(const RECT* a, const RECT* b) {
  auto neg = [](int32_t p, int32_t q) {
    return static_cast<int32_t>(static_cast<uint32_t>(p) - static_cast<uint32_t>(q)) < 0;
  };
  return neg(b->top, a->bottom) && neg(a->top, b->bottom) && neg(a->left, b->right) && neg(b->left, a->right);
}
