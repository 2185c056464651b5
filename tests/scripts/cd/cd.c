// The CD builtins over a scripted drive: a data track, then audio tracks of 100, 150, 240, 200
// and 180 seconds.
#include "../../../scripts/include/builtins.h"

int main() {
  int a, b, c, d;
  a = cd_getlen(0);
  b = cd_getlen(2);
  // The audio tracks are 2 to 6, behind the data track, so 7 is past the end of the disc.
  c = cd_getlen(7);
  log_out("len %d %d %d", a, b, c);
  a = cd_play(0, 0);
  b = cd_play(2, 0);
  c = cd_isplay();
  log_out("play %d %d isplay %d", a, b, c);
  a = cd_pause();
  b = cd_isplay();
  c = cd_replay();
  d = cd_isplay();
  log_out("pause %d %d replay %d %d", a, b, c, d);
  a = cd_repeat(2);
  b = cd_repeat(1);
  log_out("repeat %d %d", a, b);
  // Each volume is read back at once, before the next set can replace it.
  a = cd_setvol(150);
  b = cd_getvol();
  c = cd_setvol(40);
  d = cd_getvol();
  log_out("vol %d %d %d %d", a, b, c, d);
  a = cd_getpos(0);
  b = cd_getpos(1);
  c = cd_getpos(3);
  log_out("pos %d %d %d", a, b, c);
  a = cd_stop(0);
  b = cd_isplay();
  // Repeated on a drive already told to stop, so the answer to a second stop is logged too.
  c = cd_stop(0);
  log_out("stop %d %d %d", a, b, c);
  a = cd_eject();
  b = cd_eject();
  log_out("eject %d %d", a, b);
  return 7;
}
