// Screen 5: filters (blur, mosaic) and a screen effect (whirl) on one composed picture.
#define PIC_W 280
#define PIC_H 180

void enter_filters() {
  int dst[4];
  int src[4];
  galloc(PICTURE, PIC_W, PIC_H, PAGE_BITS);
  galloc(WORK, PIC_W, PIC_H, PAGE_BITS);
  rc_set(src, 180, 120, 180 + PIC_W, 120 + PIC_H);
  gcopy(PICTURE, 0, 0, BACKDROP, src, 0);
  rc_set(dst, 12, 20, 268, 148);
  gblita(PICTURE, dst, LOGO, 0, g_alpha_blit, 0);
  rc_set(src, 0, 0, 64, 64);
  gcopy(PICTURE, 10, 110, BALLS, src, g_alpha_blit);
  rc_set(src, 128, 0, 192, 64);
  gcopy(PICTURE, 200, 100, BALLS, src, g_alpha_blit);
  // The effect draws from the picture into the page's lower right panel.
  rc_set(dst, 340, 264, 340 + PIC_W, 264 + PIC_H);
  ef_init(0, PAGE, dst, PICTURE, 0);
}

void leave_filters() {
  ef_free(0);
  gfree(PICTURE);
  gfree(WORK);
}

void draw_filters(int t) {
  int cell;
  gcopy(PAGE, 0, 0, BACKDROP, 0, 0);
  gcopy(PAGE, 20, 58, PICTURE, 0, 0);
  caption_at(20, 36, "元の絵");
  // A positive radius blurs along rows, a negative one along columns: both make a box blur.
  blur(WORK, 0, 0, PICTURE, 0, 1 + (t / 8) % 6);
  blur(PAGE, 340, 58, WORK, 0, -(1 + (t / 8) % 6));
  caption_at(340, 36, "blur：ぼかし");
  cell = 2 + (t / 6) % 10;
  mosaic(PAGE, 20, 264, PICTURE, 0, cell, cell);
  caption_at(20, 242, "mosaic：モザイク");
  ef_whirl(0, tsin(t * 16) * 4 / 65536);
  caption_at(340, 242, "ef_whirl：渦の画面効果");
}
