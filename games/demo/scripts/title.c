// Screen 1: the title, with the list of screens.
void enter_title() {}

void draw_title(int t) {
  int i;
  int dst[4];
  gcopy(PAGE, 0, 0, BACKDROP, 0, 0);
  // The logo swings gently about its centre (2048 units a turn).
  rc_set(dst, 192, 44, 448, 172);
  gblita(PAGE, dst, LOGO, 0, g_alpha_blit, tsin(t * 16) * 60 / 65536);
  font_use(FONT_BIG);
  gtext(PAGE, 120, 186, INK_WHITE, "エンジン　デモンストレーション");
  font_use(FONT_UI);
  for (i = 1; i < SCREENS; i++)
    gtextf(PAGE, 180, 232 + (i - 1) * 24, INK_GREY, "%d　%s", i + 1, screen_name(i));
  font_use(FONT_SMALL);
  gtext(PAGE, 150, 412, INK_GREEN, "絵・モデル・音・曲は data.bin（arcpack で作った書庫）から読んでいます");
}
