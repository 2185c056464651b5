// gblit and gblita: scaled, mirrored and turned copies, a blend request, a mask attached to the
// source slot, bilinear sampling and refusals.
#include "../../../scripts/include/builtins.h"

int rect[4];
int param[3];

void setrect(int l, int t, int r, int b) {
  rect[0] = l;
  rect[1] = t;
  rect[2] = r;
  rect[3] = b;
}

void row(char* what, int slot, int y, int w) {
  char line[128];
  int x;
  sprintf(line, "%s:", what);
  for (x = 0; x < w; x++) sprintf(line + strlen(line), " %06x", getpixel(slot, x, y) & 0xffffff);
  log_out("%s", line);
}

int main() {
  // A 4 x 2 source: blue, green, red, white columns.
  galloc(1, 4, 2, 32);
  gfill(1, 0, 0, 1, 2, 0xff0000ff);
  gfill(1, 1, 0, 1, 2, 0xff00ff00);
  gfill(1, 2, 0, 1, 2, 0xffff0000);
  gfill(1, 3, 0, 1, 2, 0xffffffff);
  galloc(2, 8, 2, 32);

  log_out("copy: %d", gblit(2, 0, 1, 0, 0, 0));
  row("stretched", 2, 0, 8);
  setrect(8, 0, 0, 2);
  gblit(2, rect, 1, 0, 0, 0);
  row("mirrored", 2, 1, 8);
  setrect(0, 0, 4, 2);
  gfill(2, 0, 0, 8, 2, 0xff000000);
  gblit(2, rect, 1, 0, 0, 1024);
  row("half turn", 2, 1, 4);

  // Alpha at level 128 over black.
  param[0] = 3 | 128 << 16;
  gfill(2, 0, 0, 8, 2, 0xff000000);
  log_out("alpha: %d", gblit(2, rect, 1, 0, param, 0));
  row("alpha", 2, 0, 4);

  // Source alpha through an 8-bit mask attached to the source: opaque on the right half only.
  galloc(3, 4, 2, 8);
  setrect(2, 0, 4, 2);
  gclear(3, rect, 255);
  setrect(0, 0, 4, 2);
  gattach(1, 3);
  param[0] = 7 | 255 << 16;
  gfill(2, 0, 0, 8, 2, 0xff123456);
  log_out("masked: %d", gblit(2, rect, 1, 0, param, 0));
  row("masked", 2, 0, 4);
  gdetach(1);

  // Bilinear: black and white stretched to four pixels.
  galloc(4, 2, 1, 32);
  gfill(4, 1, 0, 1, 1, 0xffffffff);
  setrect(0, 0, 4, 1);
  gfill(2, 0, 0, 8, 2, 0xff000000);
  log_out("smooth: %d", gblita(2, rect, 4, 0, 0, 0));
  row("smooth", 2, 0, 4);
  gblit(2, rect, 4, 0, 0, 0);
  row("nearest", 2, 0, 4);

  // Refusals.
  param[0] = 40;
  log_out("op 40: %d", gblit(2, 0, 1, 0, param, 0));
  param[0] = 3;
  log_out("level 0: %d", gblita(2, 0, 1, 0, param, 0));
  log_out("empty slot: %d", gblit(2, 0, 9, 0, 0, 0));
  setrect(100, 100, 120, 120);
  log_out("outside: %d", gblit(2, rect, 1, 0, 0, 0));
  return 0;
}
