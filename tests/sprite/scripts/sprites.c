// Sprites from a script: fields written through the record, drawing reports, links and hit areas.
#include "../../../scripts/include/builtins.h"

// The script reads and writes the engine's records directly through this struct and HitArea, so
// field order and widths must match the engine's. The sizes logged first in main reveal a change
// in either.
struct Sprite {
  unsigned char kind, layer;
  unsigned short flags;
  unsigned char flip_x, flip_y, shift, reserved0;
  int priority, slot, x, y, origin_x, origin_y;
  int scale_x, scale_y, world_scale_x, world_scale_y;
  unsigned short angle, world_angle;
  int src[4];
  int blit[3];
  int bounds[4], dest[4];
  int child_count;
  int *children;
  struct Sprite *parent, *prev, *next;
  void *hit_areas, *dirty;
  int reserved1;
};

struct HitArea {
  int group, mask;
  int rect[4];
  struct Sprite *sprite;
  int value;
  struct HitArea *prev, *next, *next_of_sprite;
};

int out[4];
int area[4];

int main() {
  struct Sprite *a;
  struct Sprite *b;
  struct Sprite *dummy;
  struct HitArea *h;
  int r;

  log_out("sizes %d %d", sizeof(struct Sprite), sizeof(struct HitArea));
  setsystem("smoothing", 0);
  galloc(0, 64, 32, 32);
  galloc(1, 8, 8, 32);
  sp_setbg(2000);
  sp_flag(0);
  // The words are layer, kind, x, y, plane, source rect and blit parameters. With no rect the
  // source is the whole of plane 1, 8 by 8.
  a = sp_set(0, 2, 10, 4, 1, 0, 0);
  b = sp_set(0, 2, 2, 2, 1, 0, 0);
  r = getsystem("sp_count");
  log_out("new: kind %d flags %d scale %x src %d %d count %d", a->kind, a->flags, a->scale_x, a->src[2], a->src[3], r);
  // The call stands apart from the log because C doesn't fix the order in which arguments are
  // evaluated, and out must be filled before it is read.
  r = sp_draw(-1, out);
  log_out("draw %d: %d %d %d %d", r, out[0], out[1], out[2], out[3]);
  r = sp_draw(-1, out);
  log_out("again %d: %d %d %d %d", r, out[0], out[1], out[2], out[3]);
  a->x = 20;
  // Writing x calls nothing in the engine, so the bit is set by hand before the next draw.
  a->flags = a->flags | 1;
  sp_draw(-1, out);
  log_out("moved: %d %d %d %d", out[0], out[1], out[2], out[3]);

  a->origin_x = 4;
  a->scale_x = 131072;
  sp_rect(a, out);
  log_out("rect: %d %d %d %d", out[0], out[1], out[2], out[3]);

  r = sp_link(a, b);
  log_out("link %d parent ok %d count %d", r, b->parent == a, a->child_count);
  log_out("first %d second %d", a->prev->next == a, a->next == b);
  log_out("cycle %d", sp_link(b, a));

  // No rect is given, so the area takes its place from b. The point tests below ask with the same
  // mask, 4.
  h = hit_set(2, 4, b, 0, 77);
  log_out("hit area %d %d %d %d value %d", h->rect[0], h->rect[1], h->rect[2], h->rect[3], h->value);
  log_out("point %d miss %d", hit_point(18, 6, 4) == h, hit_point(26, 6, 4));
  area[0] = 0; area[1] = 0; area[2] = 19; area[3] = 7;
  log_out("rect hit %d", hit_rect(area, -1) == h);
  // With an exclusive right edge, 19 still covers x = 18, the point probed above, and 18 no longer
  // does.
  area[2] = 18;
  log_out("edge %d", hit_rect(area, -1));
  // Only the sprite's kind changes, not its area, so a different answer for the same point comes
  // from the kind.
  b->kind = 1;
  log_out("hidden %d", hit_point(18, 6, 4));

  // A layer out of range gives the dummy record instead of null, so the script can still write to
  // its fields.
  dummy = sp_set(99, 2, 0, 0, 1, 0, 0);
  dummy->x = 1000;
  log_out("dummy count %d", getsystem("sp_count"));

  log_out("reset %d %d", sp_reset(a), sp_reset(a));
  log_out("area freed %d", h->prev == 0);
  sp_draw(-1, 0);
  log_out("after draw %d", getsystem("sp_count"));
  return 0;
}
