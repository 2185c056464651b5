// Copies with a request record, dirty rectangles, palettes and formatted text, checked pixel by
// pixel with getpixel. The test installs a font whose glyphs fill their cells.
#include "../../../scripts/include/builtins.h"

struct BlitParam {
  char op;
  char sub;
  char level;
  char level2;
  int key_color;
  int color;
};

struct FontDesc {
  char face[32];
  int height;
  int escapement;
  int flags;
  int weight;
};

int rc[4];
struct BlitParam bp;
struct FontDesc fd;
struct FontDesc back;
int hsv;
char names[4][32];

int main() {
  int r;

  galloc(1, 16, 8, 32);
  galloc(2, 16, 8, 32);
  // Opaque colours 0xFF445566, 0xFF000000 and 0xFF0000FF.
  gfill(2, 0, 0, 16, 8, -12298906);
  gfill(2, 0, 0, 1, 1, -16777216);

  // Op 1 (source colour key, black): the black corner of the source is not copied.
  gfill(1, 0, 0, 16, 8, -16776961);
  rc[0] = 0;
  rc[1] = 0;
  rc[2] = 2;
  rc[3] = 2;
  bp.op = 1;
  bp.key_color = 0;
  r = gcopy(1, 4, 2, 2, rc, &bp);
  log_out("gcopy %d: %06x %06x %06x", r, getpixel(1, 4, 2), getpixel(1, 5, 3), getpixel(1, 3, 3));
  r = gcopy(1, 0, 0, 99, 0, 0);
  bp.op = 99;
  log_out("gcopy empty source %d, op 99 %d", r, gcopy(1, 0, 0, 2, 0, &bp));

  // Dirty rectangles: only the marked area reaches slot 3.
  galloc(3, 16, 8, 32);
  drt_init();
  rc[2] = 3;
  rc[3] = 3;
  drt_set(rc);
  r = drt_copy(3, 0, 0, 2, 0);
  log_out("drt_copy %d: %06x %06x", r, getpixel(3, 2, 2), getpixel(3, 3, 3));

  // Palettes: the script palette takes effect on pal_change, and text takes its colours from it.
  pal_set(7, 1056816);
  log_out("pal_get %06x", pal_get(7));
  pal_change();
  hsv = rgbtohsv(16711680);
  log_out("hsv %08x back %06x", hsv, hsvtorgb(hsv));

  // Text in font slot 3, eight pixels high: each digit is 4 x 8.
  strcpy(fd.face, "Box");
  fd.height = 8;
  r = font_set(3, &fd);
  log_out("font_set %d font_get %d", r, font_get(3, &back));
  log_out("back %s %d", back.face, back.height);
  font_use(3);
  galloc(4, 16, 8, 32);
  r = gtextf(4, 0, 0, 7, "%d%d", 4, 2);
  log_out("gtextf %d: %06x %06x %06x", r, getpixel(4, 0, 0), getpixel(4, 7, 7), getpixel(4, 8, 0));
  r = gtext(4, 8, 0, 7, "x");
  log_out("gtext %d: %06x", r, getpixel(4, 11, 7));
  font_use(40);
  log_out("font 40: gtext %d", gtext(4, 0, 0, 7, "x"));
  font_use(3);

  // Pages and the screen.
  r = vpage(4);
  log_out("vpage %d apage %d", r, apage(4));
  log_out("vpage empty %d", vpage(600));
  log_out("update %d", update(0));
  log_out("setorg %d", setorg(5, 6));
  log_out("font_list 0: %d", font_list(names, 0));
  vpage(0);
  apage(0);
  log_out("gfree %d %d", gfree(4), gfree(2000));
  return 0;
}
