// Screen 2: alpha sprites over a background, with hit areas. The ring follows the mouse (or
// circles on its own while the mouse is away); the ball it touches is named and grows.
#define BALL_COUNT 4
#define LAYER_BALLS 0
#define LAYER_RING  1
#define KIND_SHOWN  2
#define GROUP_BALLS 0
#define GROUP_RING  1

SPRITE* g_balls[BALL_COUNT];
SPRITE* g_ring;
HITAREA* g_ring_area;
int g_point[4];
int g_still;

void enter_sprites() {
  int i;
  int src[4];
  sp_init(-1);
  gcopy(PAGE, 0, 0, BACKDROP, 0, 0);
  sp_setbg(BACKDROP);
  for (i = 0; i < BALL_COUNT; i++) {
    rc_set(src, i * 64, 0, i * 64 + 64, 64);
    g_balls[i] = sp_set(LAYER_BALLS, KIND_SHOWN, 0, 0, BALLS, src, g_alpha_blit);
    g_balls[i]->origin_x = 32;
    g_balls[i]->origin_y = 32;
    // Smooth (bilinear) drawing when scaled or turned.
    g_balls[i]->flags = g_balls[i]->flags | 0x10;
    // Balls are found by the ring's group; their value is their number.
    hit_set(GROUP_BALLS, 1 << GROUP_RING, g_balls[i], 0, i + 1);
  }
  g_ring = sp_set(LAYER_RING, KIND_SHOWN, 0, 0, RING, 0, g_alpha_blit);
  g_ring->origin_x = 24;
  g_ring->origin_y = 24;
  g_ring_area = hit_set(GROUP_RING, 1 << GROUP_BALLS, g_ring, 0, 0);
}

void leave_sprites() {
  sp_init(-1);
  sp_setbg(2000);
  sp_draw(-1, 0);
}

void draw_sprites(int t) {
  int i;
  int a;
  HITAREA* hit;
  for (i = 0; i < BALL_COUNT; i++) {
    a = t * 6 + i * 420;
    g_balls[i]->x = 320 + tcos(a) * 230 / 65536;
    g_balls[i]->y = 250 + tsin(a * 3 / 2 + i * 300) * 150 / 65536;
    g_balls[i]->scale_x = 65536;
    g_balls[i]->scale_y = 65536;
  }
  getpoint(g_point);
  if (!g_still && g_point[0] >= 0 && g_point[0] < WIDTH && g_point[1] >= 40 && g_point[1] < HEIGHT - 40) {
    g_ring->x = g_point[0];
    g_ring->y = g_point[1];
  } else if (g_still) {
    // On the first ball, so the still picture shows a hit.
    g_ring->x = g_balls[0]->x + 12;
    g_ring->y = g_balls[0]->y + 8;
  } else {
    g_ring->x = 320 + tcos(t * 10) * 120 / 65536;
    g_ring->y = 250 + tsin(t * 10) * 90 / 65536;
  }
  hit = hit_check(g_ring_area);
  if (hit) {
    hit->sprite->scale_x = 80000;
    hit->sprite->scale_y = 80000;
  }
  sp_draw(-1, 0);
  gfill(PAGE, 0, 32, 330, 26, 0xFF101828);
  font_use(FONT_UI);
  if (hit) {
    gtextf(PAGE, 12, 36, INK_YELLOW, "当たり：ボール %d （値 %d）", hit->value, hit->value);
  } else {
    gtext(PAGE, 12, 36, INK_GREY, "当たりなし：輪をボールに重ねてください");
  }
}
