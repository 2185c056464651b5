// Screen 3: Japanese text in several fonts, anti-aliased and plain, turned, and as an alpha mask.
void enter_text() {}

void draw_text(int t) {
  int shadow[3];
  gcopy(PAGE, 0, 0, BACKDROP, 0, 0);
  font_use(FONT_BIG);
  gtext(PAGE, 30, 50, INK_WHITE, "日本語の文字もなめらかに");
  font_use(FONT_MINCHO);
  gtext(PAGE, 30, 104, INK_YELLOW, "吾輩は猫である。名前はまだ無い。");
  font_use(FONT_UI);
  gtext(PAGE, 30, 150, INK_CYAN, "アンチエイリアス：８×８の標本から濃淡を作ります（ゴシック 16）");
  font_use(FONT_SMALL);
  gtext(PAGE, 30, 180, INK_GREY, "比較：アンチエイリアスなしの 12 ドット ABCabc 0123");
  font_use(FONT_SLANT);
  gtext(PAGE, 380, 330, INK_PINK, "斜め 30 度の文字");
  // Coverage as alpha into a clear 32-bit plane, then drawn twice: a dark shadow, then the text.
  galloc(WORK, 340, 48, 32);
  gclear(WORK, 0, 0);
  font_use(FONT_BIG);
  gtext(WORK, 0, 4, INK_GREEN | 0x80000000, "影付きの文字");
  shadow[0] = 10 | LEVEL_FULL | 0xFF000000;  // tint fully toward the colour, source alpha
  shadow[1] = 0;
  shadow[2] = 0x000000;
  gcopy(PAGE, 34, 234, WORK, 0, shadow);
  gcopy(PAGE, 30, 230, WORK, 0, g_alpha_blit);
  gfree(WORK);
  font_use(FONT_UI);
  gtext(PAGE, 30, 290, INK_GREY, "↑ 文字の濃淡をアルファとして書き、影と本体を合成");
  gtextf(PAGE, 30, 400, INK_WHITE, "ひらがな・カタカナ・漢字・全角ＡＢＣ・半角ｶﾀｶﾅ　%d", t);
}
