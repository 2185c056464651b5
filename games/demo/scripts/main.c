// The demo's main script: a tour of the engine, one screen per subsystem.
// Keys: 1-8 or Left/Right choose a screen, Esc ends the demo, F8 shows the Debug Output window.
// The pictures, model, sounds and music come from data.bin (packed with arcpack); the movie is a
// loose file. [Demo] Still=1 in demo.cfg draws each screen once, as it looks at frame 40, so
// screenshots are repeatable; [Demo] Tour=N shows every screen for N frames and exits.
#include "builtins.h"
#include "common.h"
#include "title.c"
#include "sprites.c"
#include "text.c"
#include "turn.c"
#include "filters.c"
#include "model3d.c"
#include "sound.c"
#include "movie.c"

// Sets a screen up as it is entered.
void enter_screen(int s) {
  switch (s) {
    case 0: enter_title(); break;
    case 1: enter_sprites(); break;
    case 2: enter_text(); break;
    case 3: enter_turn(); break;
    case 4: enter_filters(); break;
    case 5: enter_3d(); break;
    case 6: enter_sound(); break;
    case 7: enter_movie(); break;
  }
}

// Undoes what entering set up.
void leave_screen(int s) {
  switch (s) {
    case 1: leave_sprites(); break;
    case 4: leave_filters(); break;
    case 5: leave_3d(); break;
    case 7: leave_movie(); break;
  }
}

void draw_screen(int s, int t) {
  switch (s) {
    case 0: draw_title(t); break;
    case 1: draw_sprites(t); break;
    case 2: draw_text(t); break;
    case 3: draw_turn(t); break;
    case 4: draw_filters(t); break;
    case 5: draw_3d(t); break;
    case 6: draw_sound(t); break;
    case 7: draw_movie(t); break;
  }
  draw_frame_text(s);
}

// The screen the keys ask for, or -1.
void handle_screen_keys(int s) {
  if (s == 6) sound_keys();
}

int screen_from_keys(int s) {
  int i;
  for (i = 0; i < SCREENS; i++)
    if (pressed('1' + i)) return i;
  if (pressed(VK_RIGHT)) return (s + 1) % SCREENS;
  if (pressed(VK_LEFT)) return (s + SCREENS - 1) % SCREENS;
  return -1;
}

int main() {
  int s;
  int next;
  int t;
  int tour;
  int still;
  int drawn;
  still = ini_geti("Demo", "Still", 0, "demo.cfg");
  tour = ini_geti("Demo", "Tour", 0, "demo.cfg");
  g_still = still;
  if (!load_common()) {
    exit();
    return 1;
  }
  log_out("Demo started: %d screens.", SCREENS);
  s = 0;
  enter_screen(s);
  drawn = 0;
  for (t = 0;; t++) {
    getkey(g_keys);
    if (g_keys[VK_ESCAPE] & 0x80) break;
    handle_screen_keys(s);
    next = screen_from_keys(s);
    if (tour && t >= tour) next = s + 1;
    memcpy(g_last_keys, g_keys, 256);
    if (next >= SCREENS) break;
    if (next >= 0 && next != s) {
      leave_screen(s);
      s = next;
      enter_screen(s);
      t = 0;
      drawn = 0;
    }
    if (!still || !drawn) {
      draw_screen(s, still ? STILL_FRAME : t);
      update(0);
      if (!drawn) log_out("screen %d: %s", s + 1, screen_name(s));
      drawn = 1;
    }
    sleep(16);
  }
  leave_screen(s);
  log_out("Demo ended.");
  exit();
  return 0;
}
