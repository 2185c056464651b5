// The filter and effect builtins from a script: default rectangles, keys, refusals and the
// effect slots.
#include "../../../scripts/include/builtins.h"

int rc[4];
int info[3];

int set_rect(int l, int t, int r, int b) {
  rc[0] = l;
  rc[1] = t;
  rc[2] = r;
  rc[3] = b;
  return 0;
}

int main() {
  int r;
  int *grid;

  galloc(1, 16, 16, 32);
  galloc(2, 16, 16, 32);
  gclear(2, 0, 1193046);
  set_rect(4, 4, 8, 8);
  gclear(2, rc, 16711680);

  // A null quad and a null rectangle copy the whole source.
  r = freemap(1, 0, 2, 0, -1);
  log_out("freemap %d %06x %06x", r, getpixel(1, 5, 5), getpixel(1, 0, 0));
  gclear(1, 0, 0);
  r = freemap(1, 0, 2, 0, 16711680);
  log_out("keyed %d %06x %06x", r, getpixel(1, 5, 5), getpixel(1, 0, 0));
  r = freemap(1, 0, 99, 0, -2);
  log_out("freemap empty slot %d", r);
  r = rotate(1, 0, 99, 0, 512, -1);
  log_out("rotate empty slot %d", r);

  // noise and slice with nothing to do report 1 before looking at the slot.
  r = noise(99, 0, 0);
  log_out("noise 0: %d", r);
  r = slice(99, 0, -1);
  log_out("slice -1: %d", r);
  r = noise(99, 0, 5);
  log_out("noise empty slot: %d", r);

  // A negative radius blurs columns: a horizontal line spreads up and down.
  gclear(1, 0, 0);
  gclear(2, 0, 0);
  set_rect(0, 8, 16, 9);
  gclear(2, rc, 16777215);
  r = blur(1, 0, 0, 2, 0, -3);
  log_out("blur -3: %d above %06x beside %06x", r, getpixel(1, 5, 6), getpixel(1, 5, 12));
  r = blur(1, 0, 0, 2, 0, 3);
  log_out("blur 3: %d above %06x on %06x", r, getpixel(1, 5, 6), getpixel(1, 5, 8));

  // monotone on black to white makes red grey; on an empty slot it reports 0.
  gclear(1, 0, 16711680);
  r = monotone(1, 0, 0, 16777215);
  log_out("monotone %d %06x", r, getpixel(1, 3, 3));
  r = monotone(99, 0, 0, 16777215);
  log_out("monotone empty %d", r);

  // The other filters on default rectangles.
  r = scroll(2, 0, 0, 1);
  log_out("scroll %d row 7 %06x", r, getpixel(2, 5, 7));
  r = tiled(1, 0, 2, 0, 0, 65536);
  log_out("tiled %d centre %06x", r, getpixel(1, 8, 8));
  r = smooth(1, 0, 2, 0, -1);
  log_out("smooth %d %06x", r, getpixel(1, 5, 7));
  r = gradation(1, 0, 0, 2, 0);
  log_out("gradation %d %06x", r, getpixel(1, 5, 7));
  r = mosaic(1, 0, 0, 2, 0, 4, 4);
  log_out("mosaic %d %06x", r, getpixel(1, 5, 5));
  r = fire(1, 0);
  log_out("fire %d", r);

  // Effects.
  r = ef_init(8, 1, 0, 2, 0);
  log_out("ef_init 8: %d", r);
  r = ef_init(0, 1, 0, 2, 0);
  log_out("ef_init 0 made: %d", r != 0);
  r = ef_info(0, 0);
  log_out("ef_info null: %d", r);
  r = ef_info(0, info);
  log_out("ef_info %d: %d x %d grid %d", r, info[0], info[1], info[2] != 0);
  gclear(1, 0, 0);
  r = ef_rotate(0, 8, 8, 65536, 0);
  log_out("ef_rotate %d %06x", r, getpixel(1, 5, 7));
  // The grid through ef_info: point (0, 0) moved to source row 7.
  grid = info[2];
  grid[1] = 229376;
  r = ef_copy(0);
  log_out("ef_copy %d %06x", r, getpixel(1, 0, 0));
  r = ef_rotate(3, 8, 8, 65536, 0);
  log_out("ef_rotate empty slot: %d", r);
  r = ef_blob(0, 8, 8, 8, 10);
  log_out("ef_blob %d", r);
  r = ef_water(0);
  log_out("ef_water %d", r);
  r = ef_land(0, 100, 0, 256);
  log_out("ef_land %d", r);
  r = ef_ball(0, 40, 100, 200);
  log_out("ef_ball %d", r);
  r = ef_whirl(0, 2);
  log_out("ef_whirl %d", r);
  r = ef_raster(0, 3, 16, 4);
  log_out("ef_raster %d", r);
  r = ef_free(0);
  log_out("ef_free %d", r);
  r = ef_copy(0);
  log_out("ef_copy freed: %d", r);
  r = ef_free(9);
  log_out("ef_free 9: %d", r);
  // Left for the runtime's end to free.
  r = ef_init(1, 1, 0, 2, 0);
  return r != 0;
}
