// The demo's main script: a few translucent shapes bounce around the screen with a frame counter.
// Esc ends the demo; F8 shows or hides the Debug Output window.
#include "builtins.h"

#define WIDTH   640
#define HEIGHT  480
#define BOXES   6
#define VK_ESCAPE 27
// Text colours are indices into the screen palette.
#define TEXT_WHITE 1
#define TEXT_GREY  2

int bx[BOXES];
int by[BOXES];
int dx[BOXES];
int dy[BOXES];
int colours[BOXES];

void move_boxes() {
  int i;
  for (i = 0; i < BOXES; i++) {
    bx[i] += dx[i];
    by[i] += dy[i];
    if (bx[i] < 0 || bx[i] > WIDTH - 120) dx[i] = -dx[i];
    if (by[i] < 40 || by[i] > HEIGHT - 90) dy[i] = -dy[i];
  }
}

void draw_frame(int frame) {
  int i;
  int points[6];
  gclear(0, 0, 0x102040);
  for (i = 0; i < 16; i++)
    gline(0, 0, HEIGHT - 1 - i * 30, WIDTH - 1, i * 30, 0x60FFFFFF);
  for (i = 0; i < BOXES; i++)
    gfill(0, bx[i], by[i], 120, 90, colours[i]);
  points[0] = 320 + (frame * 3) % 200 - 100; points[1] = 60;
  points[2] = 420; points[3] = 420;
  points[4] = 220; points[5] = 420;
  gpoly(0, points, 3, 0x80FFD040);
  gtextf(0, 12, 10, TEXT_WHITE, "Demo  frame %d  fps %d", frame, fps());
  gtext(0, 12, HEIGHT - 28, TEXT_GREY, "Esc: quit   F8: debug output");
}

int main() {
  int i;
  int frame;
  char keys[256];
  pal_set(TEXT_WHITE, 0xFFFFFF);
  pal_set(TEXT_GREY, 0xC0C0C0);
  pal_change();
  srand(12345);
  for (i = 0; i < BOXES; i++) {
    bx[i] = rand() % (WIDTH - 120);
    by[i] = 40 + rand() % (HEIGHT - 130);
    dx[i] = 1 + rand() % 4;
    dy[i] = 1 + rand() % 3;
    colours[i] = 0x90000000 | (rand() & 0xFFFFFF);
  }
  log_out("Demo started: %d x %d.", WIDTH, HEIGHT);
  for (frame = 0;; frame++) {
    move_boxes();
    draw_frame(frame);
    update(0);
    sleep(16);
    getkey(keys);
    if (keys[VK_ESCAPE] & 0x80) break;
  }
  log_out("Demo ended after %d frames.", frame);
  exit();
  return 0;
}
