// Screen 4: turned, scaled and mirrored copies of the logo.
void enter_turn() {}

void draw_turn(int t) {
  int dst[4];
  int w;
  int h;
  gcopy(PAGE, 0, 0, BACKDROP, 0, 0);
  // Turned about its centre: 2048 units a turn, counter-clockwise.
  rc_set(dst, 32, 100, 288, 228);
  gblit(PAGE, dst, LOGO, 0, g_alpha_blit, t * 12);
  // Scaled between half and one and a half times, with bilinear sampling.
  w = 256 * (65536 + tsin(t * 20) / 2) / 65536;
  h = w / 2;
  rc_set(dst, 480 - w / 2, 140 - h / 2, 480 + w / 2, 140 + h / 2);
  gblita(PAGE, dst, LOGO, 0, g_alpha_blit, 0);
  // A rectangle given right to left mirrors the picture; both at once, turned the other way.
  rc_set(dst, 608, 290, 352, 418);
  gblita(PAGE, dst, LOGO, 0, g_alpha_blit, -t * 6);
  rc_set(dst, 40, 330, 296, 394);
  gblit(PAGE, dst, LOGO, 0, g_alpha_blit, 0);
  // Captions last, over the pictures.
  caption_at(40, 40, "gblitF‰ñ“]iÅ‹ß–Tj");
  caption_at(370, 40, "gblitaFŠg‘åk¬i‘oüŒ`j");
  caption_at(370, 420, "gblitaF¶‰E”½“]‚µ‚Ä‹t‰ñ“]");
  caption_at(40, 420, "gblitFc‚ğ”¼•ª‚Ék¬");
}
