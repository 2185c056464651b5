// The media builtins on a headless frame: open, play state, nesting pauses, volume, repeat,
// placement, stop and close, and the answers without a movie.
#include "../../../scripts/include/builtins.h"

int main() {
  int rect[4];
  int a, b, c, d;
  a = media_play();
  b = media_stop();
  c = media_pause();
  d = media_replay();
  log_out("none: play %d stop %d pause %d replay %d", a, b, c, d);
  a = media_open("missing.avi");
  b = media_open("clip.avi");
  c = media_isplay();
  log_out("open missing %d clip %d isplay %d", a, b, c);
  a = media_play();
  b = media_isplay();
  log_out("play %d isplay %d", a, b);
  a = media_pause();
  b = media_pause();
  c = media_replay();
  d = media_replay();
  log_out("pause %d %d replay %d %d isplay %d", a, b, c, d, media_isplay());
  rect[0] = 8;
  rect[1] = 4;
  rect[2] = 40;
  rect[3] = 20;
  a = media_setvol(50);
  b = media_repeat(1);
  c = media_size(rect);
  d = media_size(0);
  log_out("setvol %d repeat %d size %d %d", a, b, c, d);
  a = media_stop();
  b = media_isplay();
  c = media_play();
  log_out("stop %d isplay %d play again %d", a, b, c);
  a = media_close();
  b = media_isplay();
  c = media_play();
  log_out("close %d isplay %d play %d", a, b, c);
  return 9;
}
