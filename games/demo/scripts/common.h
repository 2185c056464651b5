// What every screen shares: sizes, key codes, plane slots, fonts, colours and the frame text.
#define WIDTH   640
#define HEIGHT  480
#define SCREENS 8
#define STILL_FRAME 40

// Key codes (VK_*), blit operations (BLT_*), records (SPRITE, HITAREA, FONTDESC) and the font
// flags (FONT_*) come from builtins.h.

// Plane slots: 0 is the screen page.
#define PAGE      0
#define BACKDROP  10
#define BALLS     11
#define RING      12
#define LOGO      13
#define SCENE3D   20
#define PICTURE   21
#define WORK      22
#define TEXTURE   23

// The page's bit count: filters, effects and 3D textures work between planes of one depth.
#define PAGE_BITS 24

// Fonts (index for font_set / font_use).
#define FONT_UI     1
#define FONT_BIG    2
#define FONT_MINCHO 3
#define FONT_SMALL  4
#define FONT_SLANT  5

// Text colours are indices into the screen palette (foreground in bits 0-7).
#define INK_WHITE  1
#define INK_GREY   2
#define INK_YELLOW 3
#define INK_CYAN   4
#define INK_PINK   5
#define INK_GREEN  6
#define INK_DARK   7

// The level of a blit request at full strength.
#define LEVEL_FULL      0x00FF0000

char g_keys[256];
char g_last_keys[256];
int g_alpha_blit[3];  // source alpha at full strength
int g_rect[4];
FONTDESC g_font;

// A key newly down since the last poll.
int pressed(int vk) {
  return (g_keys[vk] & 0x80) && !(g_last_keys[vk] & 0x80);
}

void set_font(int index, char* face, int height, int escapement, int flags, int weight) {
  memset(&g_font, 0, sizeof(FONTDESC));
  strcpy(g_font.face, face);
  g_font.height = height;
  g_font.escapement = escapement;
  g_font.flags = flags;
  g_font.weight = weight;
  font_set(index, &g_font);
}

// Loads a picture or reports which one is missing.
int load_picture(int slot, char* path) {
  if (gload(slot, path)) return 1;
  log_out("cannot load %s", path);
  return 0;
}

int load_common() {
  pal_set(INK_WHITE, 0xFFFFFF);
  pal_set(INK_GREY, 0xB0B8C8);
  pal_set(INK_YELLOW, 0xFFE060);
  pal_set(INK_CYAN, 0x70E0FF);
  pal_set(INK_PINK, 0xFF90C0);
  pal_set(INK_GREEN, 0x90FF90);
  pal_set(INK_DARK, 0x101828);
  pal_change();
  set_font(FONT_UI, "ＭＳ Ｐゴシック", 16, 0, FONT_ANTIALIAS, 0);
  set_font(FONT_BIG, "ＭＳ ゴシック", 32, 0, FONT_ANTIALIAS | 1, 0);
  set_font(FONT_MINCHO, "ＭＳ 明朝", 26, 0, FONT_ANTIALIAS, 0);
  set_font(FONT_SMALL, "ＭＳ ゴシック", 12, 0, 0, 0);
  set_font(FONT_SLANT, "ＭＳ Ｐゴシック", 22, 300, FONT_ANTIALIAS, 0);
  g_alpha_blit[0] = BLT_SOURCE_ALPHA | LEVEL_FULL;
  // The picture comes as 32 bits; sp_draw restores moving sprites only from a background of the
  // page's depth, so the backdrop is kept at PAGE_BITS.
  if (!load_picture(WORK, "data\\backdrop.png")) return 0;
  galloc(BACKDROP, WIDTH, HEIGHT, PAGE_BITS);
  gcopy(BACKDROP, 0, 0, WORK, 0, 0);
  gfree(WORK);
  if (!load_picture(BALLS, "data\\balls.png")) return 0;
  if (!load_picture(RING, "data\\ring.png")) return 0;
  if (!load_picture(LOGO, "data\\logo.png")) return 0;
  return 1;
}

char* screen_name(int s) {
  switch (s) {
    case 0: return "タイトル";
    case 1: return "スプライトと当たり判定";
    case 2: return "日本語のアンチエイリアス文字";
    case 3: return "回転と拡大縮小";
    case 4: return "フィルタと画面効果";
    case 5: return "３Ｄレンダラ";
    case 6: return "効果音とＭＩＤＩ";
    case 7: return "動画";
  }
  return "";
}

// Header with the screen's name, footer with the keys.
void draw_frame_text(int s) {
  font_use(FONT_UI);
  gfill(PAGE, 0, 0, WIDTH, 30, 0xFF101828);
  gtextf(PAGE, 12, 6, INK_YELLOW, "%d / %d", s + 1, SCREENS);
  gtext(PAGE, 70, 6, INK_WHITE, screen_name(s));
  gfill(PAGE, 0, HEIGHT - 28, WIDTH, 28, 0xFF101828);
  gtext(PAGE, 12, HEIGHT - 23, INK_GREY, "1～8 または ←→：画面を選ぶ　　Esc：終了　　F8：デバッグ出力");
}

// A caption under a panel.
void caption_at(int x, int y, char* text) {
  font_use(FONT_UI);
  gtext(PAGE, x, y, INK_CYAN, text);
}
